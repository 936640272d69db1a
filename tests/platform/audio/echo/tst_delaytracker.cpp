#include "platform/audio/EchoCanceller.h"
#include "platform/audio/echo/DelayEstimator.h"
#include "platform/audio/echo/DelayTracker.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

using namespace brelta::platform;
using namespace brelta::platform::echo;

namespace {

constexpr int kRate = 16000;
constexpr int kFrame = 160;

// Noise in bursts of 300 ms with 100 ms pauses: sound enough for every window, onsets for the correlation.
std::vector<float> bursts(std::size_t length, unsigned seed, float level)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, level);
    std::vector<float> samples(length, 0.0f);
    for (std::size_t i = 0; i < length; ++i)
        samples[i] = (i % 6400) < 4800 ? noise(random) : 0.0f;
    return samples;
}

// `path`: the echo's taps, sample delays (negative: the echo leads) and gains.
std::vector<float> through(const std::vector<float> &reference, const std::vector<std::pair<int, float>> &path)
{
    std::vector<float> out(reference.size(), 0.0f);
    for (const auto &[delay, gain] : path)
        for (std::size_t i = 0; i < out.size(); ++i) {
            const std::ptrdiff_t source = std::ptrdiff_t(i) - delay;
            if (source >= 0 && source < std::ptrdiff_t(reference.size()))
                out[i] += reference[std::size_t(source)] * gain;
        }
    return out;
}

DelayTracker::Settings settings()
{
    const EchoCancellerOptions options;
    return {.sampleRate = kRate,
            .frame = kFrame,
            .maxEchoLagMs = int(options.maxEchoLag.count()),
            .maxEchoLeadMs = int(options.maxEchoLead.count()),
            .referenceSoundDbfs = options.gate.referenceSoundDbfs,
            .coupling = options.coupling};
}

// Runs the tracker over the streams' first `seconds`, as the canceller does, and follows what it adopts.
struct Run
{
    EchoTimeline timeline{kFrame};
    DelayTracker tracker{settings()};
    int adoptions = 0;

    Run(const std::vector<float> &reference, const std::vector<float> &microphone, double seconds)
    {
        timeline.addReference(reference);
        timeline.addMicrophone(microphone);
        timeline.update();
        for (std::int64_t at = 0; at < std::int64_t(seconds * kRate); at += kFrame) {
            if (tracker.due(at) && tracker.update(timeline, at).adoption)
                ++adoptions;
        }
    }
};

} // namespace

class TestDelayTracker : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void findsTheEcho_data()
    {
        QTest::addColumn<int>("delaySamples");
        QTest::newRow("50 ms behind") << 800;
        QTest::newRow("400 ms behind") << 6400;
        // The two captures' dates may miss by a few milliseconds either way.
        QTest::newRow("5 ms ahead, within the dates' margin") << -80;
    }

    void findsTheEcho()
    {
        QFETCH(int, delaySamples);
        const std::vector<float> reference = bursts(8 * kRate, 1, 0.1f);
        Run run(reference, through(reference, {{delaySamples, 0.5f}}), 5);
        QCOMPARE(run.tracker.coupling().state(), EchoCoupling::State::Coupled);
        QVERIFY(run.tracker.lagMs());
        QVERIFY2(std::abs(*run.tracker.lagMs() - delaySamples * 1000.0 / kRate) <= 0.5,
                 qPrintable(QString::number(*run.tracker.lagMs())));
        QCOMPARE(run.adoptions, 1);
    }

    // A loudspeaker's path turns the phase of the low frequencies around: there the waveform follows the
    // reference upside down, while every other frequency lines up at the echo's lag. A hum the reference holds
    // makes the low frequencies carry most of the level.
    void anEchoWhoseLowFrequenciesAreTurnedAroundIsFound()
    {
        std::vector<float> reference = bursts(8 * kRate, 9, 0.02f);
        for (std::size_t i = 0; i < reference.size(); ++i)
            reference[i] += 0.2f * float(std::sin(2 * std::numbers::pi * 60.0 * double(i) / kRate));
        // The echo 50 ms late, less twice its average over 5 ms: the hum comes back inverted, the rest as it was.
        std::vector<std::pair<int, float>> path{{800, 1.0f}};
        for (int k = 0; k < 80; ++k)
            path.emplace_back(800 - 40 + k, -2.0f / 80);
        Run run(reference, through(reference, path), 5);
        QCOMPARE(run.tracker.coupling().state(), EchoCoupling::State::Coupled);
        QVERIFY(run.tracker.lagMs());
        QVERIFY2(std::abs(*run.tracker.lagMs() - 50) <= 0.5, qPrintable(QString::number(*run.tracker.lagMs())));
    }

    // The echo was found, but before any frame has shown it the user talks over it: a room smears the echo over
    // 50 ms, so that no one lag of the correlation follows the microphone any more, though the echo is as loud as
    // ever. The output still reaches the microphone.
    void anEchoLostToTheCorrelationInDoubleTalkStaysCoupled()
    {
        constexpr std::size_t kUserFrom = 4 * kRate;
        constexpr std::size_t kEnd = 12 * kRate;
        const std::vector<float> reference = bursts(kEnd, 10, 0.1f);
        std::vector<std::pair<int, float>> room;
        for (int k = 0; k < 40; ++k)
            room.emplace_back(800 + 20 * k, k % 2 ? 0.1f : -0.1f);
        std::vector<float> microphone = through(reference, room);
        const std::vector<float> user = bursts(kEnd, 11, 0.09f);
        for (std::size_t i = kUserFrom; i < kEnd; ++i)
            microphone[i] += user[i];

        Run run(reference, microphone, 11);
        QVERIFY(run.tracker.lagMs());
        QCOMPARE(run.tracker.coupling().state(), EchoCoupling::State::Coupled);
    }

    void theUsersVoiceComingBackLaterIsNoEcho()
    {
        // The output plays what the microphone heard 300 ms before: the microphone leads it by far more than the
        // captures' skew, which no echo does.
        const std::vector<float> user = bursts(8 * kRate, 2, 0.1f);
        Run run(through(user, {{4800, 0.5f}}), user, 5);
        QVERIFY(!run.tracker.lagMs());
        QCOMPARE(run.tracker.coupling().state(), EchoCoupling::State::Uncoupled);
    }

    void musicThroughALoudspeakerIsCoupled()
    {
        // A chord: its whitened correlation repeats with every period and shows no one peak, but a filter on the
        // reference explains the microphone all the same.
        std::vector<float> chord(std::size_t(8 * kRate), 0.0f);
        for (std::size_t i = 0; i < chord.size(); ++i)
            for (const double hz : {220.0, 277.2, 329.6})
                chord[i] += 0.05f * float(std::sin(2 * std::numbers::pi * hz * double(i) / kRate));
        Run run(chord, through(chord, {{800, 0.5f}, {880, -0.3f}, {1200, 0.2f}}), 4);
        QCOMPARE(run.tracker.coupling().state(), EchoCoupling::State::Coupled);
    }

    void anEchoBeyondTheLongFilterIsNeverJudgedAbsent()
    {
        // The echo 600 ms behind, faint under the room's own noise: the correlation's first peaks are of middling
        // height, and the long filter, which reaches 300 ms, explains nothing. That silence says nothing about an
        // echo beyond its reach, so the far end is never let through as "not reaching the microphone".
        const std::vector<float> reference = bursts(8 * kRate, 9, 0.1f);
        std::vector<float> microphone = through(reference, {{9600, 0.03f}});
        std::mt19937 random(10);
        std::normal_distribution<float> noise(0.0f, 0.01f);
        for (float &sample : microphone)
            sample += noise(random);
        EchoTimeline timeline{kFrame};
        DelayTracker tracker{settings()};
        timeline.addReference(reference);
        timeline.addMicrophone(microphone);
        timeline.update();
        for (std::int64_t at = 0; at < std::int64_t(6 * kRate); at += kFrame) {
            if (!tracker.due(at))
                continue;
            tracker.update(timeline, at);
            QVERIFY2(tracker.coupling().state() != EchoCoupling::State::Uncoupled,
                     qPrintable(QStringLiteral("judged absent at %1 s").arg(double(at) / kRate)));
        }
    }

    // A room without a direct path spreads the echo over its reflections, here hundreds of them of equal
    // strength from 52 ms behind on: no one lag of the correlation stands out from window to window, but the
    // probe's filter holds their sum, and the lag is where that path begins.
    void aRoomWithoutADirectPathIsFoundWhereItsReflectionsBegin()
    {
        const std::vector<float> reference = bursts(10 * kRate, 12, 0.1f);
        std::mt19937 random(13);
        std::bernoulli_distribution sign;
        std::vector<std::pair<int, float>> room;
        for (int after = 32; after < 3200; after += 2)
            room.emplace_back(800 + after, sign(random) ? 0.02f : -0.02f);
        Run run(reference, through(reference, room), 8);
        QCOMPARE(run.tracker.coupling().state(), EchoCoupling::State::Coupled);
        QVERIFY(run.tracker.lagMs());
        QVERIFY2(*run.tracker.lagMs() >= 50 && *run.tracker.lagMs() <= 56,
                 qPrintable(QString::number(*run.tracker.lagMs())));
        QVERIFY(run.tracker.reverberant());
        QCOMPARE(run.adoptions, 1);
    }

    // The microphone's clock runs 100 parts per million slow: the echo comes 0.1 ms later every second. The lag
    // moves in the estimator's steps; the drifted lag follows the echo to a fraction of a sample once a few
    // windows show the drift, and not before.
    void theDriftIsFollowedBetweenTheLagsSteps()
    {
        constexpr double kSeconds = 30;
        const std::vector<float> reference = bursts(std::size_t(kSeconds * kRate), 14, 0.1f);
        const auto lagAt = [](double seconds) { return 50 + 0.1 * seconds; };
        std::vector<float> microphone(reference.size(), 0.0f);
        for (std::size_t n = 0; n < microphone.size(); ++n) {
            // Linear interpolation is enough for the correlation.
            const double position = double(n) - lagAt(double(n) / kRate) * kRate / 1000;
            const auto whole = std::ptrdiff_t(std::floor(position));
            const double fraction = position - double(whole);
            if (whole >= 0 && whole + 1 < std::ptrdiff_t(reference.size()))
                microphone[n] = 0.5f
                                * float((1 - fraction) * reference[std::size_t(whole)]
                                        + fraction * reference[std::size_t(whole + 1)]);
        }
        EchoTimeline timeline{kFrame};
        timeline.addReference(reference);
        timeline.addMicrophone(microphone);
        timeline.update();
        DelayTracker tracker{settings()};
        int adoptions = 0;
        double worstMs = 0;
        for (std::int64_t at = 0; at < std::int64_t((kSeconds - 2) * kRate); at += kFrame) {
            if (tracker.due(at) && tracker.update(timeline, at).adoption)
                ++adoptions;
            const std::optional<double> drifted = tracker.driftedLagMs(at);
            if (at < 2 * kRate)
                QVERIFY(!drifted);
            if (at >= 15 * kRate) {
                QVERIFY(drifted);
                worstMs = std::max(worstMs, std::abs(*drifted - lagAt(double(at) / kRate)));
            }
        }
        QCOMPARE(adoptions, 1);
        // Within a third of the estimator's step, where the lag itself strays by up to one and a half.
        QVERIFY2(worstMs <= DelayEstimator::kLagStepMs / 3, qPrintable(QString::number(worstMs)));
    }

    void headphonesAreNotCoupled()
    {
        const std::vector<float> reference = bursts(8 * kRate, 5, 0.1f);
        Run run(reference, bursts(8 * kRate, 6, 0.05f), 3);
        QCOMPARE(run.tracker.coupling().state(), EchoCoupling::State::Uncoupled);
        QVERIFY(!run.tracker.lagMs());
    }

    // Long in headphones, the probe looks at few windows; a loudspeaker that then plays music, which shows the
    // correlation no peak, is still found by it within seconds.
    void theOutputReachingTheMicrophoneLateInACallIsFound()
    {
        constexpr std::size_t kSwitch = 40 * kRate;
        constexpr std::size_t kEnd = 60 * kRate;
        std::vector<float> reference = bursts(kEnd, 7, 0.1f);
        for (std::size_t i = kSwitch; i < kEnd; ++i) {
            reference[i] = 0;
            for (const double hz : {220.0, 277.2, 329.6})
                reference[i] += 0.05f * float(std::sin(2 * std::numbers::pi * hz * double(i) / kRate));
        }
        std::vector<float> microphone = through(reference, {{800, 0.5f}, {880, -0.3f}, {1200, 0.2f}});
        const std::vector<float> user = bursts(kSwitch, 8, 0.05f);
        std::copy(user.begin(), user.end(), microphone.begin());

        Run before(reference, microphone, 39);
        QCOMPARE(before.tracker.coupling().state(), EchoCoupling::State::Uncoupled);
        Run after(reference, microphone, 52);
        QCOMPARE(after.tracker.coupling().state(), EchoCoupling::State::Coupled);
    }

    void aStallMovesTheEchoWhereTheFramesShowIt()
    {
        const std::vector<float> reference = bursts(8 * kRate, 7, 0.1f);
        // From 3 s on the microphone hears everything 200 samples later.
        std::vector<float> microphone = through(reference, {{800, 0.5f}});
        microphone.insert(microphone.begin() + 3 * kRate, 200, 0.0f);
        EchoTimeline timeline(kFrame);
        DelayTracker tracker(settings());
        timeline.addReference(reference);
        timeline.addMicrophone(microphone);
        timeline.markMicrophoneStall(3 * kRate, 200);
        timeline.update();
        bool stallAdopted = false;
        for (std::int64_t at = 0; at < 6 * kRate; at += kFrame) {
            if (const auto stall = timeline.takeStall(at))
                tracker.stalled(*stall, at);
            tracker.keepWindowOffStall(at, timeline);
            DelayTracker::Change change;
            if (tracker.due(at))
                change = tracker.update(timeline, at);
            if (!change.adoption && tracker.watching())
                change = tracker.watch(timeline, at);
            stallAdopted = stallAdopted || (change.adoption && change.adoption->stall);
        }
        QVERIFY(stallAdopted);
        QVERIFY(std::abs(*tracker.lagMs() - 1000.0 * 1000 / kRate) <= 0.5);
    }
};

QTEST_GUILESS_MAIN(TestDelayTracker)
#include "tst_delaytracker.moc"
