/*
 * Tests a band echo subtractor fed two-frame windows of a synthetic microphone and reference, one
 * frame at a time, through `run`. Each test first learns a short echo path from echo alone. The
 * first test then checks how much echo is removed, that a user talking over the echo passes at its
 * own level, and that reset forgets the path. The second checks that a saved snapshot brings back
 * what was learnt after a reset.
 */
#include "platform/audio/echo/BandEchoSubtractor.h"

#include "EchoTestSignals.h"

#include <QTest>

#include <cmath>
#include <random>
#include <span>
#include <vector>

using namespace brelta::platform::echo;

using brelta::platform::echo::testing::noise;

namespace {

constexpr int kFrame = 160;

// Sum of squares, not a mean, so the energies of equally long spans can be compared directly as
// ratios in dB.
double energy(std::span<const float> samples)
{
    double sum = 0;
    for (const float s : samples)
        sum += double(s) * s;
    return sum;
}

// Runs the bands over frames [from, to) of the streams; returns the output's and the microphone's energy.
std::pair<double, double> run(BandEchoSubtractor &bands, const std::vector<float> &microphone,
                              const std::vector<float> &reference, int from, int to, bool echoAlone)
{
    std::vector<float> out(kFrame);
    double outEnergy = 0;
    double micEnergy = 0;
    // Each update reads 2 * kFrame samples from frame f's start but yields one frame, so `to` must
    // leave one frame of stream after it (390 of 400 here).
    for (int f = from; f < to; ++f) {
        const auto at = std::size_t(f * kFrame);
        bands.update(std::span(microphone).subspan(at, 2 * kFrame), std::span(reference).subspan(at, 2 * kFrame),
                     echoAlone, out);
        outEnergy += energy(out);
        // Only the frame the output stands for is counted, not the whole window, so the two
        // energies cover the same samples.
        micEnergy += energy(std::span(microphone).subspan(at, kFrame));
    }
    return {outEnergy, micEnergy};
}

} // namespace

class TestBandEchoSubtractor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void learnsTheEchoPathAndKeepsTheUser()
    {
        const std::vector<float> reference = noise(400 * kFrame, 1, 0.1f);
        const std::vector<float> user = noise(400 * kFrame, 2, 0.05f);
        // A short path: 3 samples late at half the level.
        std::vector<float> echo(reference.size(), 0.0f);
        // The first 40 samples stay silent; the path itself is echo[i] = 0.5 * reference[i - 3].
        for (std::size_t i = 40; i < echo.size(); ++i)
            echo[i] = 0.5f * reference[i - 3];
        BandEchoSubtractor bands(kFrame);
        run(bands, echo, reference, 0, 150, true);
        QVERIFY(bands.learnt());
        const auto [echoOut, echoIn] = run(bands, echo, reference, 150, 250, true);
        // The microphone's energy over the output's: a ratio of 100 gives 20 dB, the least
        // accepted.
        const double removedDb = 10 * std::log10(echoIn / echoOut);
        QVERIFY2(removedDb >= 20, qPrintable(QString::number(removedDb)));
        QVERIFY(!bands.heldMoreThanEcho());

        // The user talks over it: what the bands leave is the user, at the user's level.
        std::vector<float> both(echo.size());
        for (std::size_t i = 0; i < both.size(); ++i)
            both[i] = echo[i] + user[i];
        // echoAlone is false here, which the check below expects to leave the subtractor holding
        // more than echo.
        const auto [bothOut, bothIn] = run(bands, both, reference, 250, 390, false);
        QVERIFY(bands.heldMoreThanEcho());
        const double userEnergy = energy(std::span(user).subspan(250 * kFrame, 140 * kFrame));
        // Measured against the user alone over the same 140 frames, so ±1 dB means the output's
        // energy is within about 0.79 to 1.26 of the user's.
        const double userChangeDb = 10 * std::log10(bothOut / userEnergy);
        QVERIFY2(std::abs(userChangeDb) <= 1, qPrintable(QString::number(userChangeDb)));
        Q_UNUSED(bothIn);

        bands.reset();
        QVERIFY(!bands.learnt());
        QCOMPARE(bands.removal(), 0.0);
    }

    void goesBackToWhatItHeld()
    {
        const std::vector<float> reference = noise(200 * kFrame, 3, 0.1f);
        std::vector<float> echo(reference.size(), 0.0f);
        for (std::size_t i = 5; i < echo.size(); ++i)
            echo[i] = 0.5f * reference[i - 5];
        BandEchoSubtractor bands(kFrame);
        run(bands, echo, reference, 0, 150, true);
        // Compared exactly after the restore, so the snapshot must carry the removal figure
        // without any loss.
        const double learnt = bands.removal();
        BandEchoSubtractor::Snapshot snapshot;
        bands.save(snapshot);
        bands.reset();
        bands.restore(snapshot);
        QCOMPARE(bands.removal(), learnt);
        QVERIFY(bands.learnt());
    }
};

QTEST_GUILESS_MAIN(TestBandEchoSubtractor)
#include "tst_bandechosubtractor.moc"
