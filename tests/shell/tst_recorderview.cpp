/*
 * Tests the recorder row (RecorderView) against the session and permissions that RecorderFixture
 * hands it: which controls show for each recording state and permission answer, how the duration
 * reads, when the other-side banner shows, that the running row is centred, and what each press
 * reports and runs. Each test sets the fixture's session state and permissions, builds the view
 * over `f.dependencies()`, shows it, then clicks and inspects `f.session.calls`,
 * `f.interactions()`, `f.alerts.shown` and `f.permissions.calls`. With `holdOperations` set, an
 * operation stays pending until `release()`, so presses can land while the view is busy.
 * `isBusy()` turning false marks the end of an operation.
 */
#include "RecorderTestSupport.h"

#include "designsystem/components/Banners.h"
#include "designsystem/components/MediaPill.h"
#include "designsystem/foundation/TextView.h"

using namespace brelta::testsupport::shell;
using brelta::shell::RecorderView;
using Status = brelta::shell::MicrophonePermissions::MicrophoneStatus;

// Both enums travel through QTest data columns and QFETCH, which need them registered as
// metatypes.
Q_DECLARE_METATYPE(AudioRecordingState)
Q_DECLARE_METATYPE(Status)

namespace {

// The object names the view gives its controls; their order here is the order visibleControls
// reports, so each expected list in the data rows must follow it, e.g. stop, pause, then duration.
const QStringList kControls{
    QStringLiteral("recordButton"),
    QStringLiteral("allowMicrophoneButton"),
    QStringLiteral("allowSystemAudioButton"),
    QStringLiteral("stopButton"),
    QStringLiteral("pauseButton"),
    QStringLiteral("continueButton"),
    QStringLiteral("stopPausedButton"),
    QStringLiteral("durationText"),
};

// Collects the names of the controls that exist and are visible, in kControls order; a name with
// no matching child is skipped rather than failing. isVisible is false for any child of a hidden
// window, so the view must be shown before this is called.
QStringList visibleControls(const QWidget *view)
{
    QStringList visible;
    for (const QString &name : kControls) {
        const auto *control = view->findChild<QWidget *>(name);
        if (control && control->isVisible())
            visible << name;
    }
    return visible;
}

// findChild searches all descendants by default, so a pill nested in layouts or containers is
// still found by its object name.
QAbstractButton *button(const QWidget *view, const QString &name)
{
    return view->findChild<QAbstractButton *>(name);
}

} // namespace

class RecorderViewTest : public QObject
{
    Q_OBJECT

private slots:
    // Hours are not capped at two digits: 3725 s is 1 h, 2 min (120 s) and 5 s, so "01:02:05";
    // 360000 s is 100 h, so "100:00:00".
    void durationText_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing yet") << qint64(0) << "00:00:00";
        QTest::newRow("an hour, two minutes, five seconds") << qint64(3725) << "01:02:05";
        QTest::newRow("a hundred hours") << qint64(360000) << "100:00:00";
    }

    void durationText()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(RecorderView::durationText(seconds), text);
    }

    // While stopped, a microphone that is not Authorized (Denied, Restricted or NotDetermined)
    // shows only the microphone pill, even without system audio; the system-audio pill shows only
    // once the microphone is allowed, and Record only when both are. While recording or paused,
    // permissions change nothing.
    void controlsFollowStateAndPermissions_data()
    {
        QTest::addColumn<AudioRecordingState>("state");
        QTest::addColumn<Status>("microphone");
        QTest::addColumn<bool>("systemAudio");
        QTest::addColumn<QStringList>("visible");
        const auto stopped = AudioRecordingState::Stopped;
        QTest::newRow("stopped, all allowed") << stopped << Status::Authorized << true << QStringList{"recordButton"};
        QTest::newRow("stopped, microphone not asked yet")
            << stopped << Status::NotDetermined << true << QStringList{"allowMicrophoneButton"};
        QTest::newRow("stopped, microphone denied, no system audio")
            << stopped << Status::Denied << false << QStringList{"allowMicrophoneButton"};
        QTest::newRow("stopped, microphone restricted")
            << stopped << Status::Restricted << true << QStringList{"allowMicrophoneButton"};
        QTest::newRow("stopped, microphone but no system audio")
            << stopped << Status::Authorized << false << QStringList{"allowSystemAudioButton"};
        QTest::newRow("recording") << AudioRecordingState::Recording << Status::Authorized << true
                                   << QStringList{"stopButton", "pauseButton", "durationText"};
        QTest::newRow("recording, permission lost meanwhile")
            << AudioRecordingState::Recording << Status::Denied << false
            << QStringList{"stopButton", "pauseButton", "durationText"};
        QTest::newRow("paused") << AudioRecordingState::Paused << Status::Authorized << true
                                << QStringList{"continueButton", "stopPausedButton", "durationText"};
    }

    void controlsFollowStateAndPermissions()
    {
        QFETCH(AudioRecordingState, state);
        QFETCH(Status, microphone);
        QFETCH(bool, systemAudio);
        QFETCH(QStringList, visible);
        // State and permissions are set before the view is built, so its first layout already
        // reflects them.
        RecorderFixture f;
        f.session.setState(state);
        f.permissions.set(microphone, systemAudio);
        RecorderView view(f.dependencies());
        view.resize(323, 100);
        view.show();
        QCOMPARE(visibleControls(&view), visible);
        // The duration text is visible only while running, so only those rows push a duration:
        // 3725 s must read "01:02:05", as in durationText.
        if (state != AudioRecordingState::Stopped) {
            f.session.setRecordingDuration(3725);
            QCOMPARE(view.findChild<brelta::designsystem::BodyView *>("durationText")->text(), "01:02:05");
        }
    }

    // A recording that cannot keep the other side of a call out says so for as long as it runs.
    void otherSideHeardShowsABannerWhileRecording_data()
    {
        // The banner follows both the heard flag and the state: paused still counts as running,
        // stopped never shows it.
        QTest::addColumn<AudioRecordingState>("state");
        QTest::addColumn<bool>("heard");
        QTest::addColumn<bool>("shown");
        QTest::newRow("recording, kept out") << AudioRecordingState::Recording << false << false;
        QTest::newRow("recording, heard") << AudioRecordingState::Recording << true << true;
        QTest::newRow("paused, heard") << AudioRecordingState::Paused << true << true;
        QTest::newRow("stopped") << AudioRecordingState::Stopped << true << false;
    }

    void otherSideHeardShowsABannerWhileRecording()
    {
        QFETCH(AudioRecordingState, state);
        QFETCH(bool, heard);
        QFETCH(bool, shown);
        RecorderFixture f;
        f.session.setState(state);
        f.permissions.set(Status::Authorized, true);
        RecorderView view(f.dependencies());
        view.resize(323, 200);
        view.show();
        auto *banner = view.findChild<brelta::designsystem::ErrorBanner *>("otherSideHeardBanner");
        QVERIFY(banner);
        // At construction the banner is hidden even in heard rows, since the session tells the
        // view only afterwards.
        QVERIFY(!banner->isVisible());
        f.session.setOtherSideHeard(heard); // told after the start, as the session learns it
        QCOMPARE(banner->isVisible(), shown);
        QCOMPARE(banner->message(), brelta::shell::RecordingSession::kOtherSideHeardText);
        // For rows that show it, stopping must hide it again without the heard flag changing.
        if (shown) {
            f.session.setState(AudioRecordingState::Stopped);
            QVERIFY(!banner->isVisible());
        }
    }

    // The pill and the time sit on the row's middle line in both running states, so a click at the row's
    // centre lands on the pill.
    void runningRowIsCentred_data()
    {
        QTest::addColumn<AudioRecordingState>("state");
        QTest::addColumn<QString>("pill");
        QTest::newRow("recording") << AudioRecordingState::Recording << "stopButton";
        QTest::newRow("paused") << AudioRecordingState::Paused << "continueButton";
    }

    void runningRowIsCentred()
    {
        QFETCH(AudioRecordingState, state);
        QFETCH(QString, pill);
        RecorderFixture f;
        f.session.setState(state);
        RecorderView view(f.dependencies());
        view.resize(323, 100);
        view.show();
        // Waiting for the exposed window makes sure the layout has placed the children before
        // their positions are measured.
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const int middle = view.rect().center().y();
        auto centreOf = [&view](QWidget *child) {
            return QRect(child->mapTo(&view, QPoint()), child->size()).center();
        };
        auto *button = view.findChild<QWidget *>(pill);
        auto *time = view.findChild<QWidget *>(QStringLiteral("durationText"));
        QVERIFY(button && button->isVisible() && time && time->isVisible());
        // A tolerance of one pixel allows for rounding when an odd height is split around the
        // centre.
        QVERIFY(std::abs(centreOf(button).y() - middle) <= 1);
        QVERIFY(std::abs(centreOf(time).y() - middle) <= 1);
        // The hit at the pill's x on the row's middle line may be a child of the pill, such as its
        // label, so an ancestor match also counts.
        QWidget *hit = view.childAt(centreOf(button).x(), middle);
        QVERIFY(hit == button || button->isAncestorOf(hit));
    }

    // Each control reports its component, then runs its own operation: stop always stops, "Continue"
    // always resumes.
    void controlsReportAndRun_data()
    {
        QTest::addColumn<AudioRecordingState>("state");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("component");
        QTest::addColumn<QString>("call");
        QTest::addColumn<AudioRecordingState>("after");
        QTest::newRow("Record") << AudioRecordingState::Stopped << "recordButton"
                                << "Start Recording Button"
                                << "start" << AudioRecordingState::Recording;
        QTest::newRow("stop while recording") << AudioRecordingState::Recording << "stopButton"
                                              << "Stop Recording Button"
                                              << "stop" << AudioRecordingState::Stopped;
        QTest::newRow("pause") << AudioRecordingState::Recording << "pauseButton"
                               << "Pause Recording Button"
                               << "pause" << AudioRecordingState::Paused;
        QTest::newRow("Continue") << AudioRecordingState::Paused << "continueButton"
                                  << "Resume Recording Button"
                                  << "resume" << AudioRecordingState::Recording;
        QTest::newRow("stop while paused") << AudioRecordingState::Paused << "stopPausedButton"
                                           << "Stop Recording Button"
                                           << "stop" << AudioRecordingState::Stopped;
    }

    void controlsReportAndRun()
    {
        QFETCH(AudioRecordingState, state);
        QFETCH(QString, control);
        QFETCH(QString, component);
        QFETCH(QString, call);
        QFETCH(AudioRecordingState, after);
        RecorderFixture f;
        // With stopsAtOnce set, the stop rows are expected to end in Stopped once the click's
        // operation finishes.
        f.session.stopsAtOnce = true;
        f.session.setState(state);
        RecorderView view(f.dependencies());
        view.resize(323, 100);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QTest::mouseClick(button(&view, control), Qt::LeftButton, {}, button(&view, control)->rect().center());
        // The operation runs asynchronously; the view is busy until it ends, so the checks below
        // wait for that first.
        QTRY_VERIFY(!view.isBusy());
        QCOMPARE(f.session.calls, QStringList{call});
        QCOMPARE(f.session.state(), after);
        // The interaction report can arrive after the call, hence the retrying compare; exactly
        // one component is expected per click.
        QTRY_COMPARE(f.interactions(), QStringList{component});
        // A successful operation shows no alert.
        QVERIFY(f.alerts.shown.isEmpty());
    }

    // A second press while the start runs does nothing: no stop right after the start, no second event.
    void aDoubleClickStartsOnce()
    {
        RecorderFixture f;
        // The start is held, so the double click and the extra click all land while it is still
        // running; release() then lets it finish.
        f.session.holdOperations = true;
        RecorderView view(f.dependencies());
        view.resize(323, 100);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QAbstractButton *record = button(&view, QStringLiteral("recordButton"));
        QTest::mouseDClick(record, Qt::LeftButton, {}, record->rect().center());
        QTest::mouseClick(record, Qt::LeftButton, {}, record->rect().center());
        QVERIFY(view.isBusy());
        f.session.release();
        QTRY_VERIFY(!view.isBusy());
        // Exactly one start and one reported interaction prove the extra presses were ignored, not
        // queued.
        QCOMPARE(f.session.calls, QStringList{QStringLiteral("start")});
        QCOMPARE(f.session.state(), AudioRecordingState::Recording);
        QTRY_COMPARE(f.interactions(), QStringList{QStringLiteral("Start Recording Button")});
    }

    // Stop wins over pause in either order, so "pause, then stop" and "stop, then pause" both end
    // in one stop; pause alone runs pause. When the start fails, nothing pressed meanwhile runs,
    // leaving only the start call.
    void aStopOrPausePressedWhileTheStartRunsIsDoneAfterIt_data()
    {
        QTest::addColumn<QStringList>("pressed");
        QTest::addColumn<bool>("startFails");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<AudioRecordingState>("after");
        const QString start = QStringLiteral("start");
        QTest::newRow("stop") << QStringList{"stopButton"} << false << QStringList{start, "stop"}
                              << AudioRecordingState::Stopped;
        QTest::newRow("pause") << QStringList{"pauseButton"} << false << QStringList{start, "pause"}
                               << AudioRecordingState::Paused;
        QTest::newRow("pause, then stop") << QStringList{"pauseButton", "stopButton"} << false
                                          << QStringList{start, "stop"} << AudioRecordingState::Stopped;
        QTest::newRow("stop, then pause") << QStringList{"stopButton", "pauseButton"} << false
                                          << QStringList{start, "stop"} << AudioRecordingState::Stopped;
        QTest::newRow("the start fails") << QStringList{"stopButton"} << true << QStringList{start}
                                         << AudioRecordingState::Stopped;
    }

    // The session shows the recording from the press of Record on, while the recorder may take seconds to
    // start: a stop or pause pressed meanwhile is done once the start has ended.
    void aStopOrPausePressedWhileTheStartRunsIsDoneAfterIt()
    {
        QFETCH(QStringList, pressed);
        QFETCH(bool, startFails);
        QFETCH(QStringList, calls);
        QFETCH(AudioRecordingState, after);
        RecorderFixture f;
        f.session.holdOperations = true;
        f.session.stopsAtOnce = true;
        f.session.failNext = startFails;
        RecorderView view(f.dependencies());
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QAbstractButton *record = button(&view, QStringLiteral("recordButton"));
        QTest::mouseClick(record, Qt::LeftButton, {}, record->rect().center());
        // Setting Recording here is what brings up the stop and pause pills that the loop below
        // presses.
        f.session.setState(AudioRecordingState::Recording); // as the session announces it at the press
        for (const QString &name : pressed) {
            QAbstractButton *control = button(&view, name);
            // A press is only meaningful on a visible pill; the failure message names the one that
            // was hidden.
            QVERIFY2(control->isVisible(), qPrintable(name));
            QTest::mouseClick(control, Qt::LeftButton, {}, control->rect().center());
        }
        QVERIFY(view.isBusy());
        // The state goes back to Stopped before the release, so the view sees the failure in the
        // state as well as in the start's result.
        if (startFails)
            f.session.setState(AudioRecordingState::Stopped); // as the session does when its start fails
        // Clearing the hold before release lets the stop or pause queued behind the start run at
        // once instead of being held in turn.
        f.session.holdOperations = false;
        f.session.release();
        QTRY_COMPARE(f.session.calls, calls);
        QTRY_VERIFY(!view.isBusy());
        QCOMPARE(f.session.state(), after);
        // One alert appears only when the start fails, and none for the queued stop or pause.
        QCOMPARE(f.alerts.shown.size(), startFails ? 1 : 0);
    }

    void aFailedStartShowsTheAlertOnce()
    {
        RecorderFixture f;
        f.session.failNext = true;
        RecorderView view(f.dependencies());
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QAbstractButton *record = button(&view, QStringLiteral("recordButton"));
        QTest::mouseClick(record, Qt::LeftButton, {}, record->rect().center());
        // After the failed start the alert is expected once, the row still offers Record, and a
        // second press succeeds since only the next operation was set to fail; the alert count
        // stays at one.
        QTRY_VERIFY(!view.isBusy());
        QCOMPARE(f.alerts.shown, QStringList{QStringLiteral("Something went wrong. Please try again|")});
        // The row shows what the session says: still stopped, and ready for another try.
        QCOMPARE(visibleControls(&view), QStringList{QStringLiteral("recordButton")});
        QTest::mouseClick(record, Qt::LeftButton, {}, record->rect().center());
        QTRY_COMPARE(f.session.state(), AudioRecordingState::Recording);
        QCOMPARE(f.alerts.shown.size(), 1);
    }

    // Each status maps to at most one permissions call: Denied opens the settings, NotDetermined
    // requests, Restricted calls nothing, yet every row still reports the click.
    void microphonePill_data()
    {
        QTest::addColumn<Status>("status");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("denied opens the sound settings")
            << Status::Denied << QStringList{QStringLiteral("openMicrophoneSettings")};
        QTest::newRow("restricted does nothing") << Status::Restricted << QStringList{};
        QTest::newRow("not asked yet asks") << Status::NotDetermined << QStringList{QStringLiteral("request")};
    }

    void microphonePill()
    {
        QFETCH(Status, status);
        QFETCH(QStringList, calls);
        RecorderFixture f;
        f.permissions.set(status, true);
        RecorderView view(f.dependencies());
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QAbstractButton *pill = button(&view, QStringLiteral("allowMicrophoneButton"));
        QTest::mouseClick(pill, Qt::LeftButton, {}, pill->rect().center());
        QCOMPARE(f.permissions.calls, calls);
        QTRY_COMPARE(f.interactions(), QStringList{QStringLiteral("Allow Microphone Permission")});
        // None of these presses reopens the main popover; only a refused request does that.
        QCOMPARE(f.mainPopoverShown, 0);
    }

    // Granting turns the pill into Record with no reopen; refusing keeps the microphone pill and
    // reopens the main popover exactly once.
    void aRefusedPromptReopensTheMainPopover_data()
    {
        QTest::addColumn<bool>("granted");
        QTest::addColumn<int>("reopened");
        QTest::addColumn<QString>("offered");
        QTest::newRow("granted") << true << 0 << "recordButton";
        QTest::newRow("refused") << false << 1 << "allowMicrophoneButton";
    }

    void aRefusedPromptReopensTheMainPopover()
    {
        QFETCH(bool, granted);
        QFETCH(int, reopened);
        QFETCH(QString, offered);
        RecorderFixture f;
        f.permissions.set(Status::NotDetermined, true);
        RecorderView view(f.dependencies());
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QAbstractButton *pill = button(&view, QStringLiteral("allowMicrophoneButton"));
        QTest::mouseClick(pill, Qt::LeftButton, {}, pill->rect().center());
        // The answer comes after the click, as the request's outcome, so the checks below retry
        // until the view catches up.
        f.permissions.answer(granted);
        QTRY_COMPARE(visibleControls(&view), QStringList{offered});
        QTRY_COMPARE(f.mainPopoverShown, reopened);
    }

    void systemAudioPillProbesThenOpensSettings()
    {
        RecorderFixture f;
        f.permissions.set(Status::Authorized, false);
        RecorderView view(f.dependencies());
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QAbstractButton *pill = button(&view, QStringLiteral("allowSystemAudioButton"));
        QTest::mouseClick(pill, Qt::LeftButton, {}, pill->rect().center());
        // The system-audio pill refreshes the probe first and opens the settings after it, in this
        // order.
        QCOMPARE(f.permissions.calls,
                 (QStringList{QStringLiteral("refreshSystemAudio"), QStringLiteral("openSystemAudioSettings")}));
        QTRY_COMPARE(f.interactions(), QStringList{QStringLiteral("Allow SystemAudio Permmission")});
        // Once system audio is reported allowed, the row switches to Record without waiting, so a
        // plain compare suffices.
        f.permissions.set(Status::Authorized, true);
        QCOMPARE(visibleControls(&view), QStringList{QStringLiteral("recordButton")});
    }
};

BRELTA_SHELL_TEST_MAIN(RecorderViewTest, None)
#include "tst_recorderview.moc"
