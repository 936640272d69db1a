/*
 * Exercises EchoTimeline with 160-sample frames. It checks the reference's level and sound share
 * over sample ranges after update(), how microphone samples are cleaned as they are added, and
 * gaps, breaks and stalls that are each taken once where they were marked. It also checks that
 * reset() drops only the samples before the given position.
 */
#include "platform/audio/echo/EchoTimeline.h"

#include <QTest>

#include <vector>

using namespace brelta::platform::echo;

namespace {

constexpr int kFrame = 160;

} // namespace

class TestEchoTimeline : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void knowsHowLoudTheReferenceWasAnywhere()
    {
        EchoTimeline timeline(kFrame);
        timeline.addReferenceSilence(10 * kFrame);
        timeline.addReference(std::vector<float>(10 * kFrame, 0.1f)); // -20 dBFS
        timeline.update();
        QVERIFY(timeline.referenceLevelIn(0, 10 * kFrame) < -100);
        // The range holds five silent frames and one at -20 dBFS, yet the expected level is -20
        // rather than about -28 (0.01 energy averaged over six frames), so the louder part sets
        // the answer.
        QCOMPARE(qRound(timeline.referenceLevelIn(5 * kFrame, 11 * kFrame)), -20);
        // Ten of the twenty frames stand above -60 dBFS, so the share is 0.5.
        QCOMPARE(*timeline.soundShareIn(0, 20 * kFrame, -60), 0.5);
        // Frames not yet arrived count for nothing.
        QVERIFY(!timeline.soundShareIn(30 * kFrame, 40 * kFrame, -60));
    }

    void badSamplesAreSilenceAndLoudOnesAreClipped()
    {
        EchoTimeline timeline(kFrame);
        // The NaN reads back as 0, 5.0 is clipped to 1.0, and -0.5 passes unchanged.
        timeline.addMicrophone(std::vector<float>{std::numeric_limits<float>::quiet_NaN(), 5.0f, -0.5f});
        std::vector<float> read(4, 1.0f);
        timeline.microphone().copy(0, read);
        // The fourth slot was filled with 1.0 but reads 0, so reading past the three samples added
        // gives silence.
        QCOMPARE(read, (std::vector<float>{0.0f, 1.0f, -0.5f, 0.0f}));
    }

    void gapsBreaksAndStallsAreWhereTheyWereMarked()
    {
        EchoTimeline timeline(kFrame);
        timeline.addReference(std::vector<float>(kFrame, 0.1f));
        timeline.markBreak();
        timeline.addReferenceGap(2 * kFrame);
        timeline.markMicrophoneStall(5 * kFrame, 300);
        timeline.markMicrophoneStall(6 * kFrame, 0); // nothing filled: no stall
        // One frame of sound plus a two-frame gap gives a total of 480 samples.
        QCOMPARE(timeline.referenceTotal(), std::int64_t(3 * kFrame));
        // The gap lies over [160, 480) because it was added after the first frame, so [320, 640)
        // overlaps it and [0, 160) does not.
        QVERIFY(timeline.overlapsGap(2 * kFrame, 4 * kFrame));
        QVERIFY(!timeline.overlapsGap(0, kFrame));
        // The break was marked when the reference reached 160, so it is not taken at 159.
        QVERIFY(!timeline.takeBreak(kFrame - 1));
        QVERIFY(timeline.takeBreak(kFrame));
        QVERIFY(!timeline.takeBreak(kFrame)); // once
        QCOMPARE(*timeline.nextStall(), std::int64_t(5 * kFrame));
        QVERIFY(!timeline.takeStall(4 * kFrame));
        QCOMPARE(*timeline.takeStall(5 * kFrame), std::int64_t(300));
        QVERIFY(!timeline.nextStall());
    }

    void forgetsOnlyWhatLiesBefore()
    {
        EchoTimeline timeline(kFrame);
        // Frame i holds i/1000, so sample 250 * kFrame reads 0.25 after the reset and tells the
        // frames apart.
        for (int i = 0; i < 300; ++i) {
            timeline.addMicrophone(std::vector<float>(kFrame, float(i) / 1000));
            timeline.addReference(std::vector<float>(kFrame, 0.1f));
        }
        timeline.update();
        timeline.reset(250 * kFrame);
        std::vector<float> read(1);
        timeline.microphone().copy(250 * kFrame, read);
        QCOMPARE(read[0], 0.25f);
        timeline.microphone().copy(0, read);
        QCOMPARE(read[0], 0.0f);
        QCOMPARE(qRound(timeline.referenceLevelIn(250 * kFrame, 251 * kFrame)), -20);
        // All 300 frames are whole, so no padding is needed; ten more samples then need 150 to
        // fill the frame.
        QCOMPARE(timeline.padMicrophone(), std::int64_t(0));
        timeline.addMicrophone(std::vector<float>(10, 0.1f));
        QCOMPARE(timeline.padMicrophone(), std::int64_t(kFrame - 10));
    }
};

QTEST_GUILESS_MAIN(TestEchoTimeline)
#include "tst_echotimeline.moc"
