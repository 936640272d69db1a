/*
 * Tests a coupling probe, which reads an echo timeline of reference and microphone and reports how
 * much of the microphone the reference explains and where the echo's path begins. `room` makes a
 * diffuse tail with no direct sound, and `explained` runs a fresh probe over a whole stream. The
 * tests check that a room is explained while headphones are not, and that the path's onset is
 * found at a shifted delay, including a microphone that leads. They also check that a silent
 * microphone yields no figure, and that a reset drops what was learnt and moves the position.
 */
#include "platform/audio/echo/CouplingProbe.h"

#include "EchoTestSignals.h"

#include <QTest>

#include <cmath>
#include <random>
#include <vector>

using namespace brelta::platform::echo;

using brelta::platform::echo::testing::noise;

namespace {

constexpr int kRate = 16000;
constexpr int kFrame = 160;

// A room's diffuse tail from 10 ms to 250 ms, no direct sound.
std::vector<float> room(const std::vector<float> &reference)
{
    // A fixed seed, so every call builds the same room whatever reference it is given.
    std::mt19937 random(9);
    std::normal_distribution<float> tap(0.0f, 1.0f);
    std::vector<float> out(reference.size(), 0.0f);
    // Taps every 8 samples from 160 (10 ms at 16 kHz) up to 4000 (250 ms); the factor
    // 10^(-3·delay/4000) falls to 10^-3, or -60 dB, by 4000 samples.
    for (int delay = 160; delay < 4000; delay += 8) {
        const float gain = 0.1f * tap(random) * std::pow(10.0f, -3.0f * float(delay) / 4000);
        for (std::size_t i = std::size_t(delay); i < out.size(); ++i)
            out[i] += reference[i - std::size_t(delay)] * gain;
    }
    return out;
}

// Runs the probe once over the whole stream, then asks for the figure from `from` to the end; -100
// stands for no figure at all.
double explained(const std::vector<float> &reference, const std::vector<float> &microphone, std::int64_t from)
{
    EchoTimeline timeline(kFrame);
    timeline.addReference(reference);
    timeline.addMicrophone(microphone);
    timeline.update();
    CouplingProbe probe(kRate, kFrame, 100, 300, -60, -50);
    probe.update(timeline, std::int64_t(microphone.size()));
    // The empty case becomes -100, so the headphones check below fails if the probe gives no
    // figure there.
    return probe.explainedDb(from, std::int64_t(microphone.size())).value_or(-100);
}

} // namespace

class TestCouplingProbe : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void explainsARoomsTailAndNothingElse()
    {
        const std::vector<float> reference = noise(6 * kRate, 1, 0.1f);
        const std::vector<float> echo = room(reference);
        const double roomDb = explained(reference, echo, 3 * kRate);
        QVERIFY2(roomDb >= 10, qPrintable(QString::number(roomDb)));
        // Headphones: the microphone hears the user alone.
        const double headphonesDb = explained(reference, noise(6 * kRate, 2, 0.05f), 3 * kRate);
        // Within 1 dB of 0 means the reference explains none of the user's noise.
        QVERIFY2(std::abs(headphonesDb) < 1, qPrintable(QString::number(headphonesDb)));
    }

    void findsWhereTheRoomsPathBegins_data()
    {
        QTest::addColumn<int>("delaySamples");
        QTest::newRow("at once") << 0;
        QTest::newRow("60 ms behind") << 960;
        // The captures' skew: the microphone's timeline runs late against the reference's.
        QTest::newRow("40 ms ahead") << -640;
    }

    // The room's tail begins 10 ms after the delay; the probe learns where over three seconds of it.
    void findsWhereTheRoomsPathBegins()
    {
        QFETCH(int, delaySamples);
        const std::vector<float> reference = noise(4 * kRate, 5, 0.1f);
        const std::vector<float> echo = room(reference);
        std::vector<float> microphone(echo.size(), 0.0f);
        for (std::size_t i = 0; i < microphone.size(); ++i) {
            // A negative delay reads later echo samples, so the microphone leads the reference.
            const std::ptrdiff_t source = std::ptrdiff_t(i) - delaySamples;
            if (source >= 0 && source < std::ptrdiff_t(echo.size()))
                microphone[i] = echo[std::size_t(source)];
        }
        EchoTimeline timeline(kFrame);
        timeline.addReference(reference);
        timeline.addMicrophone(microphone);
        timeline.update();
        CouplingProbe probe(kRate, kFrame, 100, 300, -60, -50);
        // Before any update the probe is still learning and has no onset to give.
        QVERIFY(probe.learning());
        QVERIFY(!probe.echoOnsetMs());
        // Stops 2000 samples short of the stream's end; the probe must have finished learning by
        // then.
        probe.update(timeline, 4 * kRate - 2000);
        QVERIFY(!probe.learning());
        const std::optional<double> onset = probe.echoOnsetMs();
        QVERIFY(onset);
        // The tail starts 10 ms after the shift: 960 samples give 60 + 10 = 70 ms, accepted from
        // 69 to 74; -640 gives -40 + 10 = -30 ms.
        const double expected = delaySamples * 1000.0 / kRate + 10;
        QVERIFY2(*onset >= expected - 1 && *onset <= expected + 4, qPrintable(QString::number(*onset)));
    }

    void aSilentMicrophoneShowsNothing()
    {
        EchoTimeline timeline(kFrame);
        timeline.addReference(noise(2 * kRate, 3, 0.1f));
        timeline.addMicrophone(std::vector<float>(2 * kRate, 0.0f));
        timeline.update();
        CouplingProbe probe(kRate, kFrame, 100, 300, -60, -50);
        probe.update(timeline, 2 * kRate);
        // The position reaches the end even though the microphone held nothing to explain.
        QCOMPARE(probe.position(), std::int64_t(2 * kRate));
        QVERIFY(!probe.explainedDb(0, 2 * kRate));
    }

    void startsOverWhereItIsReset()
    {
        const std::vector<float> reference = noise(4 * kRate, 4, 0.1f);
        EchoTimeline timeline(kFrame);
        timeline.addReference(reference);
        timeline.addMicrophone(room(reference));
        timeline.update();
        CouplingProbe probe(kRate, kFrame, 100, 300, -60, -50);
        probe.update(timeline, 2 * kRate);
        QVERIFY(probe.explainedDb(0, 2 * kRate));
        // 48050 reads back as 48000, a whole number of 160-sample frames.
        probe.reset(3 * kRate + 50);
        QCOMPARE(probe.position(), std::int64_t(3 * kRate));
        // Asked over the whole stream, the probe has nothing left from before the reset.
        QVERIFY(!probe.explainedDb(0, 4 * kRate));
    }
};

QTEST_GUILESS_MAIN(TestCouplingProbe)
#include "tst_couplingprobe.moc"
