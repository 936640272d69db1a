#include "platform/audio/echo/CoherenceSuppressor.h"

#include <QTest>

#include <cmath>
#include <random>

using namespace brelta::platform::echo;

namespace {

using Bin = std::complex<float>;

Bin randomBin(std::mt19937 &random)
{
    std::normal_distribution<float> normal;
    return {normal(random), normal(random)};
}

} // namespace

class TestCoherenceSuppressor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Band 0 holds the source through a path (echo alone), band 1 a voice of its own (the user), band 2 both at
    // once with the user ten times stronger: the echo's band goes, the others stay, whatever the path's gain.
    void takesOutTheBandsThatFollowTheSource_data()
    {
        QTest::addColumn<float>("pathGain");
        QTest::newRow("a quiet echo") << 0.05f;
        QTest::newRow("a loud echo") << 3.0f;
    }

    void takesOutTheBandsThatFollowTheSource()
    {
        QFETCH(float, pathGain);
        std::mt19937 random(7);
        CoherenceSuppressor suppressor(3);
        std::span<const float> gains;
        for (int frame = 0; frame < 30; ++frame) {
            const std::vector<Bin> source{randomBin(random), randomBin(random), randomBin(random)};
            const Bin user1 = randomBin(random);
            const Bin user2 = randomBin(random);
            const std::vector<Bin> microphone{pathGain * Bin(0.6f, 0.8f) * source[0], user1,
                                              pathGain * source[2] + 10.0f * pathGain * user2};
            gains = suppressor.update(microphone, source);
        }
        QCOMPARE(gains[0], 0.0f);
        QVERIFY2(gains[1] > 0.9f, qPrintable(QString::number(gains[1])));
        QVERIFY2(gains[2] > 0.9f, qPrintable(QString::number(gains[2])));
        QVERIFY2(suppressor.coherentShare() < 0.1f, qPrintable(QString::number(suppressor.coherentShare())));
        QVERIFY(!suppressor.holdsEchoOnly());
    }

    // A frame of echo alone follows its source in all its power; after a reset nothing is known.
    void echoAloneFollowsTheSourceThroughout()
    {
        std::mt19937 random(3);
        CoherenceSuppressor suppressor(8);
        for (int frame = 0; frame < 10; ++frame) {
            std::vector<Bin> source(8);
            std::vector<Bin> microphone(8);
            for (std::size_t k = 0; k < 8; ++k) {
                source[k] = randomBin(random);
                microphone[k] = float(k + 1) * 0.1f * source[k];
            }
            for (const float gain : suppressor.update(microphone, source))
                QCOMPARE(gain, 0.0f);
        }
        QCOMPARE(suppressor.coherentShare(), 1.0f);
        QVERIFY(suppressor.holdsEchoOnly());
        suppressor.reset();
        QCOMPARE(suppressor.coherentShare(), 0.0f);
    }
};

QTEST_GUILESS_MAIN(TestCoherenceSuppressor)
#include "tst_coherencesuppressor.moc"
