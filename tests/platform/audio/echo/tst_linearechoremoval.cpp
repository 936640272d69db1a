#include "platform/audio/echo/LinearEchoRemoval.h"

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
constexpr double kLagMs = 10;

// Echo-alone frames through the removal; returns how much of the echo the last second of them lost, and
// whether the room's stage put that second out.
std::pair<double, bool> removeEcho(const std::vector<std::pair<int, float>> &pathAfterLag)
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
    removal.reset(kLagMs);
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
