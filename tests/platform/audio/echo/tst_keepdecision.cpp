/*
 * Tests KeepDecision, which turns one Evidence record per frame into Keep or Blank and reports
 * whether a blank was made only because coupling is unknown. Table rows each run on a fresh
 * instance. The other tests feed one instance repeated frames, because the outcome depends on how
 * many frames in a row the bands or the room stage held the user, and reset() clears that count.
 */
#include "platform/audio/echo/KeepDecision.h"

#include <QTest>

using namespace brelta::platform::echo;

namespace {

using Decision = KeepDecision::Decision;
using State = EchoCoupling::State;

} // namespace

// Evidence must be registered as a metatype before QTest can use it as a data column and QFETCH
// it.
Q_DECLARE_METATYPE(KeepDecision::Evidence)

class TestKeepDecision : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decidesFromTheStagesAnswers_data()
    {
        QTest::addColumn<KeepDecision::Evidence>("evidence");
        QTest::addColumn<bool>("kept");
        // Blanked only for want of knowing whether the output reaches the microphone: the bands the reference
        // fills may go instead of the whole frame.
        QTest::addColumn<bool>("forUnknownCoupling");
        // Privacy first: nothing shows yet whether the output reaches the microphone.
        QTest::newRow("unknown coupling, reference sound")
            << KeepDecision::Evidence{.coupling = State::Unknown, .referenceSound = true} << false << true;
        // When nothing plays, unknown coupling gives no reason to blank.
        QTest::newRow("unknown coupling, nothing plays")
            << KeepDecision::Evidence{.coupling = State::Unknown, .referenceSound = false} << true << false;
        // The canceller's 35 dB on echo alone blanks the frame on its own, so the blank is not put
        // down to unknown coupling.
        QTest::newRow("unknown coupling, the canceller empties the frame")
            << KeepDecision::Evidence{.coupling = State::Unknown,
                                      .referenceSound = true,
                                      .echoAlone = true,
                                      .cancellerRemovedDb = 35}
            << false << false;
        // A reference that never arrived blanks the frame, but blankedForUnknownCoupling() stays
        // false.
        QTest::newRow("unknown coupling, reference that never arrived")
            << KeepDecision::Evidence{.coupling = State::Unknown, .referenceSound = true, .unknownReference = true}
            << false << false;
        // When the output is known not to reach the microphone, reference sound alone does not
        // blank.
        QTest::newRow("headphones: the microphone passes")
            << KeepDecision::Evidence{.coupling = State::Uncoupled, .referenceSound = true} << true << false;
        QTest::newRow("coupled, the gate blanks")
            << KeepDecision::Evidence{.coupling = State::Coupled, .gated = Decision::Blank, .referenceSound = true}
            << false << false;
        // The gate says Blank, but learnt bands that hold more than the echo keep the frame at
        // once. Without echoAlone, no run of frames is needed, unlike the three-frame test below.
        QTest::newRow("coupled, learnt bands find the user") << KeepDecision::Evidence{.coupling = State::Coupled,
                                                                                       .gated = Decision::Blank,
                                                                                       .converged = true,
                                                                                       .referenceSound = true,
                                                                                       .bandsLearnt = true,
                                                                                       .bandsHeldMoreThanEcho = true}
                                                             << true << false;
        // A possible path change outweighs both the gate's Keep and the learnt bands.
        QTest::newRow("coupled, the path may have changed under the bands")
            << KeepDecision::Evidence{.coupling = State::Coupled,
                                      .gated = Decision::Keep,
                                      .converged = true,
                                      .referenceSound = true,
                                      .pathMayHaveChanged = true,
                                      .bandsLearnt = true,
                                      .bandsHeldMoreThanEcho = true}
            << false << false;
        // Here the frame is blanked even though the output is known not to reach the microphone.
        QTest::newRow("reference that never arrived")
            << KeepDecision::Evidence{.coupling = State::Uncoupled, .unknownReference = true} << false << false;
        // A canceller failure under reference sound blanks the frame despite the gate's Keep.
        QTest::newRow("the canceller failed under reference sound")
            << KeepDecision::Evidence{.coupling = State::Coupled,
                                      .gated = Decision::Keep,
                                      .referenceSound = true,
                                      .cancellerFailed = true}
            << false << false;
    }

    void decidesFromTheStagesAnswers()
    {
        QFETCH(KeepDecision::Evidence, evidence);
        QFETCH(bool, kept);
        QFETCH(bool, forUnknownCoupling);
        // Default thresholds. The object is new for each row, so no count or hold carries over
        // from an earlier row.
        KeepDecision decision(EchoGate::Thresholds{});
        QCOMPARE(decision.update(evidence) == Decision::Keep, kept);
        QCOMPARE(decision.blankedForUnknownCoupling(), forUnknownCoupling);
    }

    void theBandsMustFindTheUserOnAFewFramesInARowWhileTheCancellerFindsEcho()
    {
        KeepDecision decision(EchoGate::Thresholds{});
        const KeepDecision::Evidence user{.coupling = State::Coupled,
                                          .gated = Decision::Blank,
                                          .converged = true,
                                          .referenceSound = true,
                                          .echoAlone = true,
                                          .bandsLearnt = true,
                                          .bandsHeldMoreThanEcho = true};
        // With echoAlone set, the bands must find the user on three frames in a row: the first two
        // are still blanked, and the third is kept.
        QCOMPARE(decision.update(user), Decision::Blank);
        QCOMPARE(decision.update(user), Decision::Blank);
        QCOMPARE(decision.update(user), Decision::Keep);
    }

    // The correlation has not shown the output reaching the microphone (the user talks over the other side's
    // first turn), yet WebRTC's canceller takes 30 dB or more out at the echo's delay: that is echo alone, and it
    // goes. Where the output is known to reach the microphone, the bands decide (a quiet user under a loud echo
    // lets the canceller take as much out).
    void echoTheCancellerTookNearlyAllOfIsBlanked_data()
    {
        QTest::addColumn<int>("coupling");
        QTest::addColumn<double>("removedDb");
        QTest::addColumn<bool>("kept");
        // For frames that are not coupled, the cut lies between 25 dB, which is kept, and 30 dB,
        // which is blanked.
        QTest::newRow("not coupled, 25 dB removed") << int(State::Uncoupled) << 25.0 << true;
        QTest::newRow("not coupled, 30 dB removed") << int(State::Uncoupled) << 30.0 << false;
        // When coupled, even 50 dB removed does not blank, because the bands decide.
        QTest::newRow("coupled, 50 dB removed, the bands find the user") << int(State::Coupled) << 50.0 << true;
    }

    void echoTheCancellerTookNearlyAllOfIsBlanked()
    {
        QFETCH(int, coupling);
        QFETCH(double, removedDb);
        QFETCH(bool, kept);
        KeepDecision decision(EchoGate::Thresholds{});
        const KeepDecision::Evidence frame{.coupling = State(coupling),
                                           .gated = Decision::Keep,
                                           .converged = true,
                                           .referenceSound = true,
                                           .echoAlone = true,
                                           .cancellerRemovedDb = removedDb,
                                           .bandsLearnt = true,
                                           .bandsHeldMoreThanEcho = true};
        // Ten frames first, so the three-frame run-in is over and only removedDb and coupling
        // decide the eleventh.
        for (int i = 0; i < 10; ++i)
            decision.update(frame);
        QCOMPARE(decision.update(frame) == Decision::Keep, kept);
    }

    void theRoomStageHoldsTheUserThroughTheGapsBetweenWords()
    {
        KeepDecision decision(EchoGate::Thresholds{});
        KeepDecision::Evidence frame{.coupling = State::Coupled,
                                     .gated = Decision::Blank,
                                     .converged = true,
                                     .referenceSound = true,
                                     .roomOutput = true,
                                     .roomLearnt = true,
                                     .roomHeldMoreThanEcho = true};
        // The room stage keeps a gated frame from the first frame on.
        QCOMPARE(decision.update(frame), Decision::Keep);
        QCOMPARE(decision.update(frame), Decision::Keep);
        // Once the room stage stops finding the user, its hold keeps ten more frames, and the
        // eleventh is blanked.
        frame.roomHeldMoreThanEcho = false;
        for (int i = 0; i < 10; ++i)
            QCOMPARE(decision.update(frame), Decision::Keep);
        QCOMPARE(decision.update(frame), Decision::Blank);
        // Starting over forgets the hold.
        frame.roomHeldMoreThanEcho = true;
        decision.update(frame);
        decision.update(frame);
        // reset() clears the hold, so the next frame without the room stage's finding is blanked
        // at once.
        decision.reset();
        frame.roomHeldMoreThanEcho = false;
        QCOMPARE(decision.update(frame), Decision::Blank);
    }
};

QTEST_GUILESS_MAIN(TestKeepDecision)
#include "tst_keepdecision.moc"
