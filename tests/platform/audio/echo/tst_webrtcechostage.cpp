/*
 * Checks WebRtcEchoStage in two ways: against a synthetic echo, and through the reference shift
 * that follow() picks for a given lag. In the echo case the microphone holds the reference noise
 * delayed and halved. update() is fed frame by frame, and the test measures how much energy leaves
 * the output. In both tests follow() is called once, before shift() or update().
 */
#include "platform/audio/echo/WebRtcEchoStage.h"

#include <QTest>

#include <cmath>
#include <random>
#include <vector>

using namespace brelta::platform::echo;

namespace {

constexpr int kRate = 16000;
constexpr int kFrame = 160;

} // namespace

class TestWebRtcEchoStage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void removesAnEchoAtTheLagItIsGiven()
    {
        std::mt19937 random(1);
        std::normal_distribution<float> noise(0.0f, 0.1f);
        SampleStream reference;
        SampleStream microphone;
        std::vector<float> far(6 * kRate);
        for (float &sample : far)
            sample = noise(random);
        std::vector<float> near(far.size(), 0.0f);
        // 800 samples at 16 kHz are 50 ms, the same lag given to follow() and update() below.
        for (std::size_t i = 800; i < near.size(); ++i)
            near[i] = 0.5f * far[i - 800];
        reference.append(far);
        microphone.append(near);

        WebRtcEchoStage stage(kRate, kFrame);
        stage.follow(50, true);
        QCOMPARE(stage.shift(), std::int64_t(0)); // 50 ms is within the library's reach
        std::vector<float> out(kFrame);
        double in = 0;
        double left = 0;
        for (std::int64_t from = 0; from + kFrame <= std::int64_t(near.size()); from += kFrame) {
            stage.update(microphone, reference, from, 50.0, out);
            // Only the last two of the six seconds are measured, after the stage has had four
            // seconds of echo to adapt to.
            if (from < 4 * kRate)
                continue;
            for (int i = 0; i < kFrame; ++i) {
                in += double(near[std::size_t(from + i)]) * near[std::size_t(from + i)];
                left += double(out[std::size_t(i)]) * out[std::size_t(i)];
            }
        }
        QVERIFY(!stage.failed());
        // The ratio is of energies, so 20 dB means the output keeps at most 1/100 of the echo's
        // energy.
        const double removedDb = 10 * std::log10(in / left);
        QVERIFY2(removedDb >= 20, qPrintable(QString::number(removedDb)));
    }

    void movesTheReferenceInWholeFramesWhereTheEchoIsOutOfReach()
    {
        WebRtcEchoStage stage(kRate, kFrame);
        // At 16 kHz the expected shift of 740 ms is 11840 samples, or 74 frames of 160.
        stage.follow(800, true);
        // 60 ms short of the echo, in whole frames.
        QCOMPARE(stage.shift(), std::int64_t(740 * kRate / 1000));
        stage.follow(100, false);
        // A lag of 100 ms gives 40 ms, which is 640 samples or 4 frames.
        QCOMPARE(stage.shift(), std::int64_t(40 * kRate / 1000));
        // A lead within the captures' skew: the reference is moved the other way.
        stage.follow(-80, false);
        // -140 ms is -2240 samples, or -14 frames.
        QCOMPARE(stage.shift(), std::int64_t(-140 * kRate / 1000));
    }
};

QTEST_GUILESS_MAIN(TestWebRtcEchoStage)
#include "tst_webrtcechostage.moc"
