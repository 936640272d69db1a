/*
 * Exercises the application delegate through ShellFixture on the test X display. It covers the
 * launch sequence and the token read, the status item click with and without a session, feature
 * refreshes against the local backend, popovers raised by the recording session's signals, sleep
 * and wake, and quitting. Each test builds a fresh fixture in init() and destroys it in cleanup(),
 * so no settings file, keychain identifier or trace passes between tests. Shell timers move only
 * when a test advances the fixture's manual clock. Network and keyring answers are awaited on the
 * real event loop through waitUntil or QTRY_*.
 */
#include "ShellTestSupport.h"

#include "platform/keyring/KeyringControl.h"
#include "platform/telemetry/AnalyticsClient.h"
#include "shell/PopoverSizes.h"
#include "shell/popovers/PopoverSurface.h"
#include "shell/popovers/RecordingPopovers.h"
#include "shell/popovers/SettingsWindow.h"
#include "shell/tray/StatusItem.h"

#include <QSignalSpy>

using namespace std::chrono_literals;
using brelta::recording::AudioRecordingState;
using brelta::shell::AlertRoot;
using brelta::shell::AppDelegate;
using brelta::shell::PopoverKind;
using brelta::testsupport::awaitTask;
using brelta::testsupport::shell::ShellFixture;
using brelta::testsupport::shell::waitUntil;
namespace settings = brelta::platform::settings;
namespace keyring = brelta::testsupport::keyring;

// These declarations let QTest data columns and QFETCH carry popover kinds, recording states,
// optionals and durations.
Q_DECLARE_METATYPE(PopoverKind)
Q_DECLARE_METATYPE(AudioRecordingState)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<bool>)
Q_DECLARE_METATYPE(std::chrono::milliseconds)

namespace {

// The user-info request triggers a feature refresh. The feature tests count requests to this path
// and make it fail or hang.
const QString kUserInfoPath = QStringLiteral("/quombler/v2/GetUserInfo");

QString alertTitle(const AppDelegate &delegate)
{
    // The alert window's root is cast to AlertRoot. Anything else yields an empty title, which
    // then fails the comparison instead of crashing.
    auto *root = qobject_cast<AlertRoot *>(delegate.popovers()->window(PopoverKind::Alert)->root());
    return root ? root->title() : QString();
}

QString alertMessage(const AppDelegate &delegate)
{
    auto *root = qobject_cast<AlertRoot *>(delegate.popovers()->window(PopoverKind::Alert)->root());
    return root ? root->message() : QString();
}

} // namespace

class AppDelegateTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ShellFixture> f;

private slots:
    // A new fixture per test function, and per data row of each data-driven test.
    void init() { f = std::make_unique<ShellFixture>(); }
    void cleanup() { f.reset(); }

    // Launch -----------------------------------------------------------------------------------------

    void launchRunsItsStepsInOrderAndTheServicesAfterTheTokenRead()
    {
        f->storeSignedInUser();
        f->makeDelegate();
        QVERIFY(f->launchAndWaitForServices());
        const QStringList expected{
            QStringLiteral("Published"),
            QStringLiteral("ErrorReporting"),
            QStringLiteral("StatusItem"),
            QStringLiteral("TokenLoadStarted"),
            QStringLiteral("Analytics"),
            QStringLiteral("WebRecorderHost"),
            QStringLiteral("SleepWake"),
            QStringLiteral("RecordingDelegate"),
            QStringLiteral("StatusImage"),
            QStringLiteral("RecordingUsername"),
            QStringLiteral("OnboardingScheduled"),
            QStringLiteral("Initialized"),
            QStringLiteral("LoginItem"),
            QStringLiteral("calendar.restoreSession (held)"),
            QStringLiteral("calendar.scheduleIntegrationReminder"),
            QStringLiteral("messages.startMessagesPolling 900"),
            QStringLiteral("messages.scheduleCoachingTips"),
            QStringLiteral("ServicesStarted"),
        };
        // The popovers and then the settings window come after the launch, before or after the tokens are read.
        QStringList steps = f->trace;
        // The popovers and the settings window are created after the launch steps, but they race
        // the token read. The test only checks that they follow "LoginItem" as an adjacent pair,
        // then removes both so the rest can be compared exactly.
        const qsizetype popovers = steps.indexOf(QStringLiteral("Popovers"));
        QVERIFY(popovers > steps.indexOf(QStringLiteral("LoginItem")));
        QCOMPARE(steps.value(popovers + 1), QStringLiteral("SettingsWindow"));
        steps.remove(popovers, 2);
        QCOMPARE(steps, expected);
        QVERIFY(f->delegate->isAppInitialized());
        QCOMPARE(f->shared.delegate(), f->delegate.get());
        // The session is given the stored user name once, namely the email used when signing in.
        QCOMPARE(f->recording.usernames, QStringList{f->server.seededUser().email});
        QCOMPARE(f->delegate->analyticsClient()->userId(), *f->settings.text(settings::kUserId));
        QCOMPARE(f->analytics.client(), f->delegate->analyticsClient());
        QVERIFY(!f->delegate->settingsWindow()->isVisible());
        QCOMPARE(f->delegate->settingsWindow()->size(), QSize(480, 320));
        QCOMPARE(f->delegate->settingsWindow()->windowTitle(), QStringLiteral("Brelta"));
        // A launch with onboarding done opens nothing by itself.
        f->clock.advance(2s);
        QVERIFY(f->shownPopovers().isEmpty());
    }

    // Without storeSignedInUser() onboarding is not completed, so this is a first launch.
    void aFirstLaunchOpensOnboardingAfterOneSecond()
    {
        f->makeDelegate();
        f->delegate->launch();
        QVERIFY(f->analytics.client());
        QVERIFY(f->delegate->analyticsClient()->userId().isEmpty());
        // The boundary sits at exactly 1000 ms: nothing at 999 ms, and onboarding shows on the
        // last millisecond.
        f->clock.advance(999ms);
        QVERIFY(!f->shown(PopoverKind::Onboarding));
        f->clock.advance(1ms);
        QVERIFY(f->shown(PopoverKind::Onboarding));
        // Activation depends on the window manager answering over X, so it is polled rather than
        // checked once.
        QTRY_VERIFY(f->delegate->popovers()->window(PopoverKind::Onboarding)->isActiveWindow());
    }

    void theDelayedOnboardingChecksAgain()
    {
        f->makeDelegate();
        f->delegate->launch();
        f->clock.advance(500ms);
        // Completing onboarding before the one-second timer fires shows that the timer checks the
        // setting again when it runs, rather than deciding at launch.
        f->settings.setValue(settings::kOnboardingCompleted, true);
        f->clock.advance(1s);
        QVERIFY(!f->shown(PopoverKind::Onboarding));
    }

    // The backend client's own reports (here: a keyring it cannot read) reach the error tracker, with the
    // stored user.
    void theClientsReportsReachTheErrorTracker()
    {
        f->storeSignedInUser();
        f->makeDelegate();
        // The keyring stays locked for the lifetime of `locked`. It is locked after
        // storeSignedInUser() stored the tokens but before the launch reads them.
        keyring::LockedKeyring locked;
        QVERIFY(locked.isLocked());
        QVERIFY(f->launchAndWaitForServices());
        // The longer 15 s limit allows the keychain retries to give up and the report to be sent
        // to the collector.
        QVERIFY(waitUntil([this] { return !f->server.collector().errorEvents().isEmpty(); }, 15000));
        const nlohmann::json event = f->server.collector().errorEvents().first();
        QVERIFY2(event.dump().find("failed to read the tokens from the keychain") != std::string::npos,
                 event.dump().c_str());
        // The event carries the stored user's id, so reports are tied to the user even when the
        // tokens could not be read.
        QCOMPARE(QString::fromStdString(event["user"]["id"].get<std::string>()), *f->settings.text(settings::kUserId));
    }

    // Each launch writes the autostart entry; a refusal goes to the error tracker and the launch goes on.
    void theLoginItemIsRegisteredOnEachLaunch_data()
    {
        QTest::addColumn<bool>("writable");
        QTest::newRow("written") << true;
        QTest::newRow("refused: reported") << false;
    }

    void theLoginItemIsRegisteredOnEachLaunch()
    {
        QFETCH(bool, writable);
        const QString folder = f->storage.filePath(QStringLiteral("autostart"));
        if (!writable) {
            // A regular file at the folder's path makes it impossible to create the autostart
            // directory, so writing the entry fails.
            QFile blocker(folder);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        f->loginItem = std::make_unique<brelta::platform::desktop::LoginItem>(
            QStringLiteral("com.brelta.desktop"), QStringLiteral("/usr/bin/brelta"), folder);
        f->makeDelegate();
        QVERIFY(f->launchAndWaitForServices());
        QVERIFY(f->delegate->isAppInitialized());
        QCOMPARE(QFile::exists(f->loginItem->entryPath()), writable);
        if (writable)
            return;
        QVERIFY(waitUntil([this] { return !f->server.collector().errorEvents().isEmpty(); }));
        const std::string event = f->server.collector().errorEvents().first().dump();
        QVERIFY2(event.find("LoginItemError") != std::string::npos, event.c_str());
    }

    // Clicks and the session ------------------------------------------------------------------------

    // A click before the stored tokens were read waits for them instead of signing the user out.
    void aClickBeforeTheTokensAreReadWaits()
    {
        f->storeSignedInUser();
        f->makeDelegate();
        f->delegate->launch();
        // Right after launch() the keyring read is still pending, which is the window this test
        // clicks in.
        QCOMPARE(f->api->accessTokenState(), brelta::backend::ApiClient::TokenState::NotRead);
        f->delegate->handleStatusItemClick();
        // The click opens nothing yet. The main popover appears only once the tokens have been
        // read.
        QVERIFY(!f->shown(PopoverKind::Main));
        QVERIFY(waitUntil([this] { return f->shown(PopoverKind::Main); }));
        f->clock.advance(1s);
        // The absence of "messages.stopTimers" shows that no sign-out ran while the read was
        // pending.
        QVERIFY(!f->trace.contains(QStringLiteral("messages.stopTimers")));
        QCOMPARE(f->settings.text(settings::kUsername), f->server.seededUser().email);
    }

    // A locked keyring is no sign-out: the click opens the main popover and the user's data stays.
    void aLockedKeyringDoesNotSignOut()
    {
        f->storeSignedInUser();
        f->makeDelegate();
        keyring::LockedKeyring locked;
        QVERIFY(locked.isLocked());
        QVERIFY(f->launchAndWaitForServices());
        QCOMPARE(f->api->accessTokenState(), brelta::backend::ApiClient::TokenState::Unreadable);
        // The calendar is still restored at launch, with the token state recorded as unreadable.
        QVERIFY(f->trace.contains(QStringLiteral("calendar.restoreSession (unreadable)")));

        f->delegate->handleStatusItemClick();
        QVERIFY(f->shown(PopoverKind::Main));
        f->clock.advance(1s);
        QVERIFY(f->shown(PopoverKind::Main));
        QVERIFY(!f->shown(PopoverKind::Onboarding));
        QCOMPARE(f->settings.text(settings::kUsername), f->server.seededUser().email);
        QVERIFY(f->settings.value(settings::kOnboardingCompleted));

        // Once the keyring opens, the tokens are there again.
        QVERIFY(locked.unlock());
        // There is no new launch and no click. The client alone has to reach Held after the
        // unlock, so the limit is a generous 20 s.
        QVERIFY(waitUntil([this] { return f->api->accessTokenState() == brelta::backend::ApiClient::TokenState::Held; },
                          20000));
    }

    // Only the keyring's own "not found" signs out: then the user's state goes and onboarding shows.
    void noStoredTokenSignsOut()
    {
        // The settings claim a signed-in user, but the fixture's fresh keychain identifier holds
        // no tokens, so the read comes back Absent.
        f->settings.setText(settings::kUsername, QStringLiteral("someone@brelta.test"));
        f->settings.setText(settings::kUserId, QStringLiteral("user-1"));
        f->settings.setValue(settings::kOnboardingCompleted, true);
        f->makeDelegate();
        QVERIFY(f->launchAndWaitForServices());
        QCOMPARE(f->api->accessTokenState(), brelta::backend::ApiClient::TokenState::Absent);

        f->delegate->handleStatusItemClick();
        QVERIFY(!f->shown(PopoverKind::Main));
        // Onboarding follows a sign-out after 500 ms, half the first-launch delay: nothing at 499
        // ms, and shown at 500 ms.
        f->clock.advance(499ms);
        QVERIFY(!f->shown(PopoverKind::Onboarding));
        f->clock.advance(1ms);
        QVERIFY(f->shown(PopoverKind::Onboarding));
        // The sign-out clears the name, the id and the onboarding flag, stops the message timers
        // and disconnects the calendar.
        QCOMPARE(f->settings.text(settings::kUsername), QString());
        QCOMPARE(f->settings.text(settings::kUserId), QString());
        QVERIFY(!f->settings.value(settings::kOnboardingCompleted));
        QVERIFY(f->trace.contains(QStringLiteral("messages.stopTimers")));
        QVERIFY(f->trace.contains(QStringLiteral("calendar.disconnect")));
        // The recording session is told of the sign-out through an empty user name.
        QCOMPARE(f->recording.usernames.last(), QString());
    }

    // The backend client signs out through the shared delegate, which reaches the shell once it is published.
    void aSignOutFromTheBackendClientReachesTheShell()
    {
        f->storeSignedInUser();
        // No delegate has been published yet, so this call must leave the stored user untouched.
        f->shared.logOut(); // before the launch: no shell yet, nothing happens
        QCOMPARE(f->settings.text(settings::kUsername), f->server.seededUser().email);

        f->makeDelegate();
        QVERIFY(f->launchAndWaitForServices());
        f->delegate->handleStatusItemClick();
        QVERIFY(f->shown(PopoverKind::Main));
        // `stopsAtOnce` makes the stop finish without a hand-off, and the Recording state means
        // the sign-out has to stop it.
        f->recording.stopsAtOnce = true;
        f->recording.setState(AudioRecordingState::Recording);

        f->shared.logOut();
        // The main popover closes at once. Onboarding follows on the 500 ms timer.
        QVERIFY(!f->shown(PopoverKind::Main));
        f->clock.advance(500ms);
        QVERIFY(f->shown(PopoverKind::Onboarding));
        QCOMPARE(f->api->accessTokenState(), brelta::backend::ApiClient::TokenState::Absent);
        QCOMPARE(f->recording.stopCount, 1);
        // The tokens are gone from the keyring itself, not only from the client: a fresh read
        // reports Absent.
        QVERIFY(waitUntil([this] { return awaitTaskStatus() == brelta::platform::SecretRead::Status::Absent; }));
    }

    // Left click: what is open before, what is open after.
    void leftClick_data()
    {
        // `onboarded` decides whether a signed-in user is stored before the launch. `before` is
        // what the test opens, and `after` is what must be showing after one click.
        QTest::addColumn<bool>("onboarded");
        QTest::addColumn<QList<PopoverKind>>("before");
        QTest::addColumn<QList<PopoverKind>>("after");
        using K = PopoverKind;

        QTest::newRow("nothing open: main") << true << QList<K>{} << QList<K>{K::Main};
        QTest::newRow("nothing open before onboarding: onboarding") << false << QList<K>{} << QList<K>{K::Onboarding};
        QTest::newRow("recording-ended open: main in its place")
            << true << QList<K>{K::RecordingEnded} << QList<K>{K::Main};
        QTest::newRow("post-onboarding hint open: main in its place")
            << true << QList<K>{K::PostOnboarding} << QList<K>{K::Main};
        QTest::newRow("alert open before onboarding: onboarding alone")
            << false << QList<K>{K::Alert} << QList<K>{K::Onboarding};
        // The lists here follow kAllPopoverKinds order, because shownPopovers() reports in that
        // order.
        QTest::newRow("several open: one main")
            << true << QList<K>{K::RecordingStarted, K::Notification, K::Alert} << QList<K>{K::Main};
        // The recording reminder is the one popover the click leaves open alongside main.
        QTest::newRow("the recording reminder stays")
            << true << QList<K>{K::RecordingReminder} << QList<K>{K::Main, K::RecordingReminder};
        QTest::newRow("main open: stays open") << true << QList<K>{K::Main} << QList<K>{K::Main};
    }

    void leftClick()
    {
        QFETCH(bool, onboarded);
        QFETCH(QList<PopoverKind>, before);
        QFETCH(QList<PopoverKind>, after);
        if (onboarded)
            f->storeSignedInUser();
        f->makeDelegate();
        QVERIFY(f->launchAndWaitForServices());
        for (const PopoverKind kind : before)
            f->delegate->showPopover(kind);
        // This confirms the setup took effect, so a difference after the click is caused by the
        // click alone.
        QCOMPARE(f->shownPopovers(), before);

        f->delegate->handleStatusItemClick();
        QCOMPARE(f->shownPopovers(), after);
        // Nothing more follows a moment later.
        f->clock.advance(2s);
        QCOMPARE(f->shownPopovers(), after);
    }

    void theMainPopoverIsTheSignInSizeWhileSignedOut()
    {
        // A session is held but no user name is stored (tokens found that way at launch are deleted, so
        // the name goes after the launch).
        f->storeSignedInUser();
        f->makeDelegate();
        QVERIFY(f->launchAndWaitForServices());
        // The name is cleared only after the launch. A launch that finds tokens without a name
        // deletes them, which would leave nothing to size.
        f->settings.setText(settings::kUsername, QString());
        f->delegate->handleStatusItemClick();
        QVERIFY(f->shown(PopoverKind::Main));
        // 355×515 is the sign-in size. With a name stored, the main popover has a different size.
        QCOMPARE(f->delegate->popovers()->window(PopoverKind::Main)->size(), QSize(355, 515));
    }

    // Feature refresh ---------------------------------------------------------------------------------

    void theFeatureListSetsTheRecorderChoice()
    {
        f->storeSignedInUser();
        // The feature list the server returns names the experimental recorder, and the refresh
        // triggered by the popover writes that choice to settings.
        f->server.setEnabledFeatures({QStringLiteral("FEATURE_USE_EXPERIMENT_AUDIO_RECORDER")});
        f->makeDelegate();
        QVERIFY(f->launchAndWaitForServices());
        f->delegate->showMainPopover();
        // value_or(false) treats a missing key as off, so the loop waits until the refresh has
        // actually written true.
        QTRY_VERIFY(f->settings.boolValue(settings::kUseExperimentAudioRecorder.key.storedName()).value_or(false));

        // A failed request leaves the choice as it was.
        f->server.setFailure(kUserInfoPath, 500);
        f->delegate->showMainPopover();
        // Waiting for the second request ensures the failed refresh was made. The extra 100 ms
        // lets any late write land before the check.
        QTRY_COMPARE(f->server.receivedRequests(kUserInfoPath).size(), 2);
        QTest::qWait(100);
        QVERIFY(f->settings.value(settings::kUseExperimentAudioRecorder));
    }

    void oneFeatureRefreshAtATime()
    {
        f->storeSignedInUser();
        f->makeDelegate();
        QVERIFY(f->launchAndWaitForServices());
        // With the server holding the request unanswered, three refresh triggers in a row must
        // lead to a single request.
        f->server.setHang(kUserInfoPath, true);
        f->delegate->showMainPopover();
        f->delegate->showMainPopover();
        f->delegate->handleStatusItemClick();
        QTRY_COMPARE(f->server.heldRequestCount(), 1);
        // Waiting 200 ms leaves time for any second request to arrive before the count is checked.
        QTest::qWait(200);
        QCOMPARE(f->server.receivedRequests(kUserInfoPath).size(), 1);
    }

    void noFeatureRefreshWhileSignedOut()
    {
        f->makeDelegate();
        QVERIFY(f->launchAndWaitForServices());
        f->delegate->showMainPopover();
        QVERIFY(f->shown(PopoverKind::Main));
        // No user is stored, so opening main must send no user-info request within 300 ms.
        QTest::qWait(300);
        QCOMPARE(f->server.receivedRequests(kUserInfoPath).size(), 0);
    }

    // Recording ----------------------------------------------------------------------------------------

    void theStatusImageFollowsTheRecordingState()
    {
        f->makeDelegate();
        f->delegate->launch();
        // The status item exists as soon as launch() returns. The test needs neither the token
        // read nor the popovers.
        auto *item = f->delegate->statusItem();
        QVERIFY(!item->showsRecordingImage());
        f->recording.setState(AudioRecordingState::Recording);
        QVERIFY(item->showsRecordingImage());
        f->recording.setState(AudioRecordingState::Paused);
        // Paused shows the idle image, the same as Stopped.
        QVERIFY(!item->showsRecordingImage());
        f->recording.setState(AudioRecordingState::Recording);
        QVERIFY(item->showsRecordingImage());
        f->recording.setState(AudioRecordingState::Stopped);
        QVERIFY(!item->showsRecordingImage());
    }

    void aProcessedRecordingEndsInThePopoverOrAnAlert_data()
    {
        QTest::addColumn<bool>("isTooShort");
        QTest::addColumn<std::optional<QString>>("errorMessage");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        // With no error message the recording counts as queued, and the ended popover shows. Any
        // error message leads to an alert with fixed text for the too-short and failed cases; the
        // error string itself is not shown.
        QTest::newRow("queued for upload") << false << std::optional<QString>() << ""
                                           << "";
        QTest::newRow("too short") << true << std::optional(QStringLiteral("recording too short: 1.2 s"))
                                   << "The session was too short"
                                   << "Please record at least 2 seconds";
        QTest::newRow("failed") << false << std::optional(QStringLiteral("<b>disk full</b>"))
                                << "Unable to process your recording"
                                << "Something went wrong. Please try again";
    }

    void aProcessedRecordingEndsInThePopoverOrAnAlert()
    {
        QFETCH(bool, isTooShort);
        QFETCH(std::optional<QString>, errorMessage);
        QFETCH(QString, title);
        QFETCH(QString, message);
        f->storeSignedInUser();
        f->makeDelegate();
        QVERIFY(f->launchAndWaitForServices());
        f->delegate->showMainPopover();
        // The trace is cleared so that only what the finish causes is compared.
        f->trace.clear();

        // The test emits the session's signal directly, standing in for the recorder.
        emit f->recording.recordingFinished(isTooShort, errorMessage);
        if (!errorMessage) {
            QVERIFY(!f->shown(PopoverKind::Main));
            QVERIFY(f->shown(PopoverKind::RecordingEnded));
            // After a recording, messages are polled every 30 s, against 900 s at launch.
            QCOMPARE(f->trace, QStringList{QStringLiteral("messages.startMessagesPolling 30")});
            // The recording-ended popover closes on its own after 3 s.
            f->clock.advance(3s);
            QVERIFY(!f->shown(PopoverKind::RecordingEnded));
            return;
        }
        QVERIFY(f->shown(PopoverKind::Alert));
        // The alert shows without becoming the active window.
        QVERIFY(!f->delegate->popovers()->window(PopoverKind::Alert)->isActiveWindow());
        QCOMPARE(alertTitle(*f->delegate), title);
        QCOMPARE(alertMessage(*f->delegate), message);
        QCOMPARE(f->delegate->popovers()->window(PopoverKind::Alert)->width(), 285);
        // The alert has no timer: it waits for the user.
        f->clock.advance(1h);
        QVERIFY(f->shown(PopoverKind::Alert));
    }

    void aRecordingStoppedByAFullDiskIsToldInAnAlert_data()
    {
        QTest::addColumn<bool>("queued");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("trace");
        // Only a queued recording restarts message polling. One kept until there is space adds
        // nothing to the trace.
        QTest::newRow("sent at once") << true
                                      << "The recording was stopped. What was recorded is kept and is being sent."
                                      << QStringList{QStringLiteral("messages.startMessagesPolling 30")};
        QTest::newRow("kept until there is space")
            << false
            << "The recording was stopped. What was recorded is kept and will be sent once there is free space on "
               "the disk."
            << QStringList();
    }

    // The tray does not just go idle: the user learns why the recording ended, and that it is not lost.
    void aRecordingStoppedByAFullDiskIsToldInAnAlert()
    {
        QFETCH(bool, queued);
        QFETCH(QString, message);
        QFETCH(QStringList, trace);
        f->storeSignedInUser();
        f->makeDelegate();
        QVERIFY(f->launchAndWaitForServices());
        f->trace.clear();

        emit f->recording.stoppedByFullDisk(queued);
        QVERIFY(f->shown(PopoverKind::Alert));
        // The full-disk alert replaces the ended popover; the two do not show together.
        QVERIFY(!f->shown(PopoverKind::RecordingEnded));
        QCOMPARE(alertTitle(*f->delegate), QStringLiteral("Your disk is full"));
        QCOMPARE(alertMessage(*f->delegate), message);
        QCOMPARE(f->trace, trace);
        f->clock.advance(1h);
        QVERIFY(f->shown(PopoverKind::Alert));
    }

    // A recording its recorder ended early (it crashed, the sound server went away) is kept and sent: the
    // user hears that the session finished, and that it holds only what was recorded until then. The next
    // whole session says nothing of it.
    void aRecordingEndedEarlyIsToldSo()
    {
        f->storeSignedInUser();
        f->makeDelegate();
        QVERIFY(f->launchAndWaitForServices());
        f->trace.clear();
        // The root is fetched before the signals fire. The same root object is reused across
        // shows, so the flag can be checked after each one.
        auto *ended = qobject_cast<brelta::shell::RecordingEndedRoot *>(
            f->delegate->popovers()->window(PopoverKind::RecordingEnded)->root());
        QVERIFY(ended);

        emit f->recording.stoppedEarly();
        QVERIFY(f->shown(PopoverKind::RecordingEnded));
        QVERIFY(ended->isStoppedEarlyShown());
        QCOMPARE(f->trace, QStringList{QStringLiteral("messages.startMessagesPolling 30")});
        f->clock.advance(3s);
        QVERIFY(!f->shown(PopoverKind::RecordingEnded));

        emit f->recording.recordingFinished(false, std::nullopt);
        QVERIFY(f->shown(PopoverKind::RecordingEnded));
        // A normal finish clears the early-stop note that the previous show set.
        QVERIFY(!ended->isStoppedEarlyShown());
    }

    // After the trial recording the onboarding popover is still open on its closing page: the
    // recording-ended notice sits clear of it, and still closes after its time.
    void theRecordingEndedNoticeLeavesOnboardingUncovered()
    {
        // No user is stored, so onboarding opens one second after launch.
        f->makeDelegate();
        f->delegate->launch();
        f->clock.advance(1s);
        QVERIFY(f->shown(PopoverKind::Onboarding));
        emit f->recording.recordingFinished(false, std::nullopt);
        QVERIFY(f->shown(PopoverKind::Onboarding));
        QVERIFY(f->shown(PopoverKind::RecordingEnded));
        // Frame geometry includes the window decoration, so not even the frames overlap.
        const QRect onboarding = f->delegate->popovers()->window(PopoverKind::Onboarding)->frameGeometry();
        const QRect ended = f->delegate->popovers()->window(PopoverKind::RecordingEnded)->frameGeometry();
        QVERIFY2(!onboarding.intersects(ended), qPrintable(QStringLiteral("onboarding %1,%2 %3x%4; ended %5,%6 %7x%8")
                                                               .arg(onboarding.x())
                                                               .arg(onboarding.y())
                                                               .arg(onboarding.width())
                                                               .arg(onboarding.height())
                                                               .arg(ended.x())
                                                               .arg(ended.y())
                                                               .arg(ended.width())
                                                               .arg(ended.height())));
        f->clock.advance(3s);
        QVERIFY(!f->shown(PopoverKind::RecordingEnded));
    }

    void twoAlertsInARowLeaveTheSecond()
    {
        f->makeDelegate();
        f->delegate->launch();
        f->delegate->showAlert(QStringLiteral("First"), QStringLiteral("short"));
        const QString longMessage = QString(300, QLatin1Char('w'));
        // 300 characters force a message that wraps. The second alert replaces the first rather
        // than queuing behind it.
        f->delegate->showAlert(QStringLiteral("Second"), longMessage);
        QCOMPARE(alertTitle(*f->delegate), QStringLiteral("Second"));
        QCOMPARE(f->delegate->popovers()->window(PopoverKind::Alert)->size(),
                 QSize(285, AlertRoot::heightFor(QStringLiteral("Second"), longMessage)));
        QVERIFY(f->delegate->popovers()->window(PopoverKind::Alert)->height() > 75);
    }

    void theReminderPopoverComesFromTheSession()
    {
        f->makeDelegate();
        f->delegate->launch();
        emit f->recording.reminderDue();
        QVERIFY(f->shown(PopoverKind::RecordingReminder));
        // The reminder popover closes after 5 s.
        f->clock.advance(5s);
        QVERIFY(!f->shown(PopoverKind::RecordingReminder));
    }

    void recordingStartedSizeFollowsPrivacyControl_data()
    {
        QTest::addColumn<std::optional<bool>>("privacyControl");
        QTest::addColumn<QSize>("size");
        // A missing setting counts as on, giving the small 235×64 size. Only an explicit false
        // brings the 328×156 headset warning.
        QTest::newRow("never written: on") << std::optional<bool>() << QSize(235, 64);
        QTest::newRow("on") << std::optional(true) << QSize(235, 64);
        QTest::newRow("off: the headset warning") << std::optional(false) << QSize(328, 156);
    }

    void recordingStartedSizeFollowsPrivacyControl()
    {
        QFETCH(std::optional<bool>, privacyControl);
        QFETCH(QSize, size);
        if (privacyControl)
            f->settings.setValue(settings::kUseWebViewRecorderNewest, *privacyControl);
        f->makeDelegate();
        f->delegate->launch();
        f->delegate->showRecordingStartedPopover();
        QCOMPARE(f->delegate->popovers()->window(PopoverKind::RecordingStarted)->size(), size);
    }

    // Turning away from the open main popover while recording shows the recording-started popover once.
    void leavingTheMainPopoverWhileRecordingShowsTheStartedPopoverOnce()
    {
        f->storeSignedInUser();
        f->makeDelegate();
        QVERIFY(f->launchAndWaitForServices());
        f->recording.setState(AudioRecordingState::Recording);
        // A second window takes focus from the main popover. It must be exposed first, or
        // activating it does nothing.
        QWidget elsewhere;
        elsewhere.setGeometry(40, 500, 200, 100);
        elsewhere.show();
        QVERIFY(QTest::qWaitForWindowExposed(&elsewhere));

        // In round 0 the started popover shows 300 ms after main loses focus. In round 1 the
        // session's displayed flag, already set, suppresses it.
        for (int round = 0; round < 2; ++round) {
            f->delegate->showMainPopover();
            QTRY_VERIFY(f->delegate->popovers()->window(PopoverKind::Main)->isActiveWindow());
            elsewhere.activateWindow();
            QTRY_VERIFY(!f->shown(PopoverKind::Main));
            // 299 ms shows nothing; the popover appears only at the full 300 ms.
            f->clock.advance(299ms);
            QVERIFY(!f->shown(PopoverKind::RecordingStarted));
            f->clock.advance(1ms);
            QCOMPARE(f->shown(PopoverKind::RecordingStarted), round == 0);
            // The flag is set in both rounds, so the second round sees it and skips the popover.
            QVERIFY(f->recording.hasDisplayedRecordingPopover());
            // The clock is moved on before the next round.
            f->clock.advance(5s);
        }
    }

    // Going to sleep stops a running recording (a paused one stays); waking restarts the services.
    void sleepAndWake_data()
    {
        QTest::addColumn<AudioRecordingState>("state");
        QTest::addColumn<int>("stops");
        QTest::newRow("recording: stopped") << AudioRecordingState::Recording << 1;
        QTest::newRow("paused: left alone") << AudioRecordingState::Paused << 0;
        QTest::newRow("idle") << AudioRecordingState::Stopped << 0;
    }

    void sleepAndWake()
    {
        QFETCH(AudioRecordingState, state);
        QFETCH(int, stops);
        // No user is stored here, which is why the wake trace reads "(absent)".
        f->makeDelegate();
        QVERIFY(f->launchAndWaitForServices());
        // With `stopsAtOnce`, a stop triggered by sleep completes without a hand-off.
        f->recording.stopsAtOnce = true;
        f->recording.setState(state);
        f->trace.clear();

        emit f->sleepWake.aboutToSleep();
        // Only a running recording is stopped by sleep. Paused and idle sessions see no stop.
        QCOMPARE(f->recording.stopCount, stops);
        emit f->sleepWake.woke();
        // Waking restores the calendar and restarts polling at 900 s, as a launch does.
        QCOMPARE(f->trace, (QStringList{QStringLiteral("calendar.restoreSession (absent)"),
                                        QStringLiteral("messages.startMessagesPolling 900")}));
    }

    // Quit ---------------------------------------------------------------------------------------------

    void quit_data()
    {
        QTest::addColumn<AudioRecordingState>("state");
        QTest::addColumn<bool>("handsOff");
        QTest::addColumn<std::chrono::milliseconds>("quitsAfter");
        // `quitsAfter` is both the expected delay and how far the clock is moved before the
        // hand-off. Both hand-off rows stay under the 5 s limit.
        QTest::newRow("idle: at once") << AudioRecordingState::Stopped << true << 0ms;
        QTest::newRow("recording: once handed off") << AudioRecordingState::Recording << true << 1200ms;
        QTest::newRow("paused: stopped and handed off too") << AudioRecordingState::Paused << true << 800ms;
        QTest::newRow("a stop that hangs: after 5 s") << AudioRecordingState::Recording << false << 5000ms;
    }

    void quit()
    {
        QFETCH(AudioRecordingState, state);
        QFETCH(bool, handsOff);
        QFETCH(std::chrono::milliseconds, quitsAfter);
        f->makeDelegate();
        f->delegate->launch();
        f->recording.setState(state);
        QSignalSpy ready(f->delegate.get(), &AppDelegate::quitReady);
        if (handsOff && quitsAfter > 0ms)
            QTimer::singleShot(0, [this, quitsAfter] {
                f->clock.advance(quitsAfter);
                f->recording.handOff();
            });

        f->delegate->quit();
        // The second quit must not start another stop or emit a second quitReady.
        f->delegate->quit(); // asked twice: one quit
        // An idle session quits synchronously without calling stop.
        if (quitsAfter == 0ms) {
            QCOMPARE(ready.size(), 1);
            QCOMPARE(f->recording.stopCount, 0);
            return;
        }
        // Recording and paused sessions are stopped once, and quitReady waits for that stop to
        // end.
        QCOMPARE(ready.size(), 0);
        QCOMPARE(f->recording.stopCount, 1);
        if (handsOff) {
            QTRY_COMPARE(ready.size(), 1);
        } else {
            // A stop that never hands off is cut off at 5 s: nothing at 4999 ms, and one quitReady
            // at 5000 ms.
            f->clock.advance(quitsAfter - 1ms);
            QCOMPARE(ready.size(), 0);
            f->clock.advance(1ms);
            QCOMPARE(ready.size(), 1);
            // The hand-off arriving late changes nothing.
            f->recording.handOff();
        }
        // The short wait delivers any queued signal, so a late second quitReady would be counted.
        QTest::qWait(10);
        QCOMPARE(ready.size(), 1);
    }

    void quitFromTheMenuAndWithCtrlQ_data()
    {
        QTest::addColumn<bool>("shortcut");
        QTest::newRow("Quit Brelta in the menu") << false;
        QTest::newRow("Ctrl+Q in the main popover") << true;
    }

    void quitFromTheMenuAndWithCtrlQ()
    {
        QFETCH(bool, shortcut);
        f->storeSignedInUser();
        f->makeDelegate();
        QVERIFY(f->launchAndWaitForServices());
        QSignalSpy ready(f->delegate.get(), &AppDelegate::quitReady);
        // The status item's menu must carry the quit action under this text.
        QCOMPARE(f->delegate->statusItem()->quitAction()->text(), QStringLiteral("Quit Brelta"));
        if (shortcut) {
            f->delegate->showMainPopover();
            auto *main = f->delegate->popovers()->window(PopoverKind::Main);
            QTRY_VERIFY(main->isActiveWindow());
            QTest::keyClick(main, Qt::Key_Q, Qt::ControlModifier);
        } else {
            f->delegate->statusItem()->quitAction()->trigger();
        }
        // Both paths quit through the same quitReady, once.
        QTRY_COMPARE(ready.size(), 1);
    }

    // The popovers come a moment after the icon; a second start before then opens its popover, content and
    // all, at once.
    void aSecondStartDuringTheLaunchOpensThePopoverWithItsContent()
    {
        f->makeDelegate();
        f->delegate->launch();
        // Right after launch() the status item exists, but the popovers have not been built yet.
        QVERIFY(f->trace.contains(QStringLiteral("StatusItem")));
        QVERIFY(!f->trace.contains(QStringLiteral("Popovers")));
        // With no user stored, a second start opens onboarding. The popovers are built on the
        // spot, with their root and the settings window.
        f->delegate->handleArgumentsFromAnotherStart({QStringLiteral("brelta")});
        QVERIFY(f->shown(PopoverKind::Onboarding));
        QVERIFY(f->delegate->popovers()->window(PopoverKind::Onboarding)->root());
        QVERIFY(f->delegate->settingsWindow());
        // "Popovers" appears once, so the popovers were built only one time.
        QCOMPARE(f->trace.count(QStringLiteral("Popovers")), 1);
    }

    void anotherStartOpensThePopover()
    {
        f->makeDelegate();
        QVERIFY(f->launchAndWaitForServices());
        // Once launched, a second start with no user stored reopens onboarding.
        f->delegate->handleArgumentsFromAnotherStart({QStringLiteral("brelta")});
        QVERIFY(f->shown(PopoverKind::Onboarding));
    }

private:
    brelta::platform::SecretRead::Status awaitTaskStatus()
    {
        // Reads the access token straight from the keychain. A read that returned no value is
        // reported as Failed.
        const auto read = awaitTask(f->keychain.getString(brelta::backend::KeychainKey::AccessToken));
        return read.value ? read.value->status : brelta::platform::SecretRead::Status::Failed;
    }
};

// Runs on the test display with a StatusNotifierItem host started before the QApplication.
BRELTA_SHELL_TEST_MAIN(AppDelegateTest, StatusNotifierItem)
#include "tst_appdelegate.moc"
