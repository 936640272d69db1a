#include "platform/audio/echo/LinearEchoRemoval.h"

#include "platform/audio/echo/DelayEstimator.h"

#include "EchoTestSignals.h"

#include <QTest>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

using namespace brelta::platform::echo;

using brelta::platform::echo::testing::noise;

namespace {

constexpr int kRate = 16000;
constexpr int kFrame = 160;
constexpr double kLagMs = 10;

// Echo-alone frames through the removal; returns how much of the echo the last second of them lost, and
// whether the room's stage put that second out.
std::pair<double, bool> removeEcho(const std::vector<std::pair<int, float>> &pathAfterLag, bool reverberant = false)
{
    const std::vector<float> reference = noise(8 * kRate, 1, 0.1f);
    std::vector<float> microphone(reference.size(), 0.0f);
    const int lag = int(kLagMs * kRate / 1000);
    for (const auto &[after, gain] : pathAfterLag)
        for (std::size_t i = std::size_t(lag + after); i < microphone.size(); ++i)
            microphone[i] += gain * reference[i - std::size_t(lag + after)];
    EchoTimeline timeline(kFrame);
    timeline.addReference(reference);
    timeline.addMicrophone(microphone);
    timeline.update();
    LinearEchoRemoval removal(kRate, kFrame);
    removal.reset(kLagMs, reverberant);
    std::vector<float> out(kFrame);
    double in = 0;
    double left = 0;
    bool room = true;
    const int frames = 7 * kRate / kFrame;
    for (int f = 0; f < frames; ++f) {
        const LinearEchoRemoval::Frame frame{.from = std::int64_t(f) * kFrame,
                                             .lagMs = kLagMs,
                                             .echoAlone = true,
                                             .mayLearn = true,
                                             .delaySettled = true,
                                             .referenceSound = true,
                                             .heldEcho = true};
        const LinearEchoRemoval::Result result = removal.update(timeline, frame, out);
        if (f < frames - 100)
            continue;
        room = room && result.roomOutput;
        for (int i = 0; i < kFrame; ++i) {
            in += double(microphone[std::size_t(f * kFrame + i)]) * microphone[std::size_t(f * kFrame + i)];
            left += double(out[std::size_t(i)]) * out[std::size_t(i)];
        }
    }
    return {10 * std::log10(in / left), room};
}

// A room without a direct path: reflections every half millisecond from 2 ms to 250 ms, dying away as in a room
// whose reverberation time is half a second.
std::vector<std::pair<int, float>> reflections()
{
    std::mt19937 random(5);
    std::normal_distribution<float> tap(0.0f, 0.1f);
    std::vector<std::pair<int, float>> path;
    for (int after = 32; after < 4000; after += 8)
        path.emplace_back(after, tap(random) * std::pow(10.0f, -3.0f * float(after) / (0.5f * kRate)));
    return path;
}

// The reference read at a position between its samples (a Hann-windowed sinc over 32 of them).
float at(const std::vector<float> &samples, double position)
{
    const auto whole = std::ptrdiff_t(std::floor(position));
    double sum = 0;
    for (std::ptrdiff_t i = whole - 15; i <= whole + 16; ++i) {
        if (i < 0 || i >= std::ptrdiff_t(samples.size()))
            continue;
        const double x = position - double(i);
        const double sinc = std::abs(x) < 1e-9 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
        sum += samples[std::size_t(i)] * sinc * (0.5 + 0.5 * std::cos(std::numbers::pi * x / 16));
    }
    return float(sum);
}

// The microphone's clock runs 100 parts per million fast: the echo, 10 ms behind at first, comes 0.1 ms sooner
// every second, 2 ms over the 20 seconds. The lag the frames are given moves in the delay estimator's steps, as
// the tracker follows it, and with `followDrift` the drifted lag to a fraction of a sample comes with it.
// Returns how much of the echo the last two seconds lost.
double removeDriftingEcho(bool followDrift)
{
    constexpr double kDriftMsPerSecond = -0.1;
    const std::vector<float> reference = noise(20 * kRate, 6, 0.1f);
    const std::vector<std::pair<int, float>> path{{2, 0.5f}, {300, -0.3f}, {700, 0.2f}};
    const auto lagAt = [](std::int64_t sample) { return kLagMs + kDriftMsPerSecond * double(sample) / kRate; };
    std::vector<float> microphone(reference.size(), 0.0f);
    for (std::size_t n = 0; n < microphone.size(); ++n)
        for (const auto &[after, gain] : path)
            microphone[n] += gain * at(reference, double(n) - lagAt(std::int64_t(n)) * kRate / 1000 - after);
    EchoTimeline timeline(kFrame);
    timeline.addReference(reference);
    timeline.addMicrophone(microphone);
    timeline.update();
    LinearEchoRemoval removal(kRate, kFrame);
    double steppedLag = kLagMs;
    removal.reset(steppedLag);
    std::vector<float> out(kFrame);
    double in = 0;
    double left = 0;
    const int frames = 20 * kRate / kFrame - 2;
    for (int f = 0; f < frames; ++f) {
        const std::int64_t from = std::int64_t(f) * kFrame;
        if (std::abs(lagAt(from) - steppedLag) > 1.5 * DelayEstimator::kLagStepMs)
            steppedLag = std::round(lagAt(from) / DelayEstimator::kLagStepMs) * DelayEstimator::kLagStepMs;
        const LinearEchoRemoval::Frame frame{.from = from,
                                             .lagMs = steppedLag,
                                             .driftedLagMs =
                                                 followDrift ? std::optional<double>(lagAt(from)) : std::nullopt,
                                             .echoAlone = true,
                                             .mayLearn = true,
                                             .delaySettled = true,
                                             .referenceSound = true,
                                             .heldEcho = true};
        removal.update(timeline, frame, out);
        if (f < frames - 200)
            continue;
        for (int i = 0; i < kFrame; ++i) {
            in += double(microphone[std::size_t(from + i)]) * microphone[std::size_t(from + i)];
            left += double(out[std::size_t(i)]) * out[std::size_t(i)];
        }
    }
    return 10 * std::log10(in / left);
}

} // namespace

class TestLinearEchoRemoval : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void theBandsHoldAShortPath()
    {
        const auto [removedDb, room] = removeEcho({{2, 0.5f}});
        QVERIFY2(removedDb >= 30, qPrintable(QString::number(removedDb)));
        QVERIFY(!room);
    }

    void theRoomsStageHoldsReflectionsBeyondTheBandsWindow()
    {
        const auto [removedDb, room] = removeEcho({{2, 0.5f}, {300, -0.3f}, {700, 0.2f}, {1000, -0.1f}});
        QVERIFY2(removedDb >= 20, qPrintable(QString::number(removedDb)));
        QVERIFY(room);
    }

    // Where the echo comes by the walls alone, the room's stage models its whole tail; the span that serves a
    // direct path leaves most of it.
    void aReverberantRoomsTailIsHeldOverItsSpan()
    {
        const auto [shortSpanDb, shortRoom] = removeEcho(reflections(), false);
        const auto [reverberantDb, room] = removeEcho(reflections(), true);
        QVERIFY(room);
        QVERIFY2(reverberantDb >= 25 && reverberantDb >= shortSpanDb + 10,
                 qPrintable(QStringLiteral("%1 dB over the reverberant span, %2 over the short one")
                                .arg(reverberantDb)
                                .arg(shortSpanDb)));
    }

    // Where the clocks drift, the stages follow the drifted lag and keep the path they learnt; following the lag
    // in the estimator's steps, they learn it anew at every step and remove much less.
    void aDriftingEchoIsFollowedBetweenTheLagsSteps()
    {
        const double followedDb = removeDriftingEcho(true);
        const double steppedDb = removeDriftingEcho(false);
        QVERIFY2(followedDb >= 25 && followedDb >= steppedDb + 8,
                 qPrintable(QStringLiteral("%1 dB following the drift, %2 dB following the lag's steps")
                                .arg(followedDb)
                                .arg(steppedDb)));
    }

    void framesWhoseResidueDoesNotFollowTheEchoConfirmAMove()
    {
        const std::vector<float> reference = noise(3 * kRate, 2, 0.1f);
        EchoTimeline timeline(kFrame);
        timeline.addReference(reference);
        timeline.addMicrophone(noise(3 * kRate, 3, 0.05f));
        timeline.update();
        LinearEchoRemoval removal(kRate, kFrame);
        removal.followMove(kLagMs);
        QVERIFY(removal.confirmingMove());
        QVERIFY(removal.pathMayHaveChanged(false));
        std::vector<float> out(kFrame);
        int confirmedAt = -1;
        for (int f = 0; f < 50 && confirmedAt < 0; ++f) {
            const LinearEchoRemoval::Frame frame{
                .from = std::int64_t(f) * kFrame, .lagMs = kLagMs, .referenceSound = true, .heldEcho = true};
            QVERIFY(!removal.update(timeline, frame, out).learnAnew);
            if (!removal.confirmingMove())
                confirmedAt = f;
        }
        QCOMPARE(confirmedAt, 9);
        QVERIFY(!removal.pathMayHaveChanged(false));
    }
};

QTEST_GUILESS_MAIN(TestLinearEchoRemoval)
#include "tst_linearechoremoval.moc"
