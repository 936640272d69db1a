#include "recording/web/LeadSeam.h"

#include <QTest>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

using namespace brelta::recording;

namespace {

constexpr int kRate = 44100;

// What the microphone heard: noise shaped like speech's loudness, the same for both captures.
std::vector<std::int16_t> heard(std::size_t samples, double level, unsigned seed = 7)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0, level * 32767);
    std::vector<std::int16_t> out(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        const double syllables = 0.6 + 0.4 * std::sin(2 * M_PI * 4 * double(i) / kRate);
        out[i] = std::int16_t(std::clamp(noise(random) * syllables, -32767.0, 32767.0));
    }
    return out;
}

std::vector<std::int16_t> tone(std::size_t samples)
{
    std::vector<std::int16_t> out(samples);
    for (std::size_t i = 0; i < samples; ++i)
        out[i] = std::int16_t(std::lround(8000 * std::sin(2 * M_PI * 440 * double(i) / kRate)));
    return out;
}

} // namespace

// Where the microphone captured before the page took over gives way to the page's own capture.
class TestLeadSeam : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void theSeamIsFoundInTheSound_data()
    {
        QTest::addColumn<QString>("sound");
        QTest::addColumn<int>("pageStartsAt"); // in the lead, samples
        QTest::addColumn<int>("timedCut");     // where the clocks put it
        QTest::addColumn<int>("expected");
        const int lead = kRate * 2;
        // The browser delivers late: the clocks put the page's start 180 ms after it.
        QTest::newRow("speech, the clocks late")
            << "speech" << lead - kRate / 2 << lead - kRate / 2 + 7938 << lead - kRate / 2;
        QTest::newRow("speech, the clocks early")
            << "speech" << lead - kRate / 2 << lead - kRate / 2 - 2205 << lead - kRate / 2;
        QTest::newRow("quiet speech") << "quiet" << lead - kRate / 4 << lead - kRate / 4 + 4410 << lead - kRate / 4;
        // Nothing to go by: the clocks stand.
        QTest::newRow("silence") << "silence" << lead - kRate / 2 << lead - kRate / 2 + 7938 << lead - kRate / 2 + 7938;
        QTest::newRow("another microphone")
            << "other" << lead - kRate / 2 << lead - kRate / 2 + 7938 << lead - kRate / 2 + 7938;
        // A held note matches once a period: the match nearest the clocks, never one far from them.
        QTest::newRow("a held note") << "tone" << lead - kRate / 2 << lead - kRate / 2 + 441 << lead - kRate / 2 + 441;
    }

    void theSeamIsFoundInTheSound()
    {
        QFETCH(QString, sound);
        QFETCH(int, pageStartsAt);
        QFETCH(int, timedCut);
        QFETCH(int, expected);
        const std::size_t leadLength = kRate * 2;
        const std::size_t total = leadLength + kRate * 2;
        const std::vector<std::int16_t> microphone = sound == QLatin1String("tone") ? tone(total)
                                                     : sound == QLatin1String("silence")
                                                         ? std::vector<std::int16_t>(total)
                                                         : heard(total, sound == QLatin1String("quiet") ? 0.01 : 0.2);
        const std::vector<std::int16_t> lead(microphone.begin(), microphone.begin() + std::ptrdiff_t(leadLength));
        std::vector<std::int16_t> page(microphone.begin() + pageStartsAt, microphone.end());
        if (sound == QLatin1String("other"))
            page = heard(page.size(), 0.2, 99);

        const std::size_t cut = leadCut(lead, page, std::size_t(timedCut), kRate);
        const std::size_t period = sound == QLatin1String("tone") ? kRate / 440 + 1 : 0;
        QVERIFY2(cut + period >= std::size_t(expected) && cut <= std::size_t(expected) + period,
                 qPrintable(QStringLiteral("cut at %1, expected %2").arg(cut).arg(expected)));
    }

    void aLeadShorterThanItsWindowKeepsTheClocksCut()
    {
        const std::vector<std::int16_t> sound = heard(kRate, 0.2);
        const std::vector<std::int16_t> lead(sound.begin(), sound.begin() + 100);
        QCOMPARE(leadCut(lead, sound, 80, kRate), std::size_t(80));
        QCOMPARE(leadCut(lead, sound, 500, kRate), std::size_t(100)); // never past the lead's end
    }
};

QTEST_GUILESS_MAIN(TestLeadSeam)
#include "tst_leadseam.moc"
