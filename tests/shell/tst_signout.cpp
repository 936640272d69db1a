/*
 * Tests of sign-out and sign-in through the shell delegate, using the fixture's fake recording,
 * clock, settings, keychain and local server. launchSignedIn builds the delegate for a stored
 * user, gives it a real AudioUploadManager as its upload queue, launches, and only then routes the
 * recording's calls into the fixture trace. Sign-out first stops a running or paused recording and
 * waits for its hand-off, which the tests trigger by hand, before clearing the user in a fixed
 * order. Sign-in writes the user after 300 ms and reopens the main popover 200 ms later.
 */
#include "ShellTestSupport.h"

#include "recording/upload/AudioUploadManager.h"

#include <QSignalSpy>

using namespace std::chrono_literals;
using brelta::recording::AudioRecordingState;
using brelta::recording::AudioUploadManager;
using brelta::shell::AppDelegate;
using brelta::shell::PopoverKind;
using brelta::testsupport::awaitTask;
using brelta::testsupport::shell::ShellFixture;
using brelta::testsupport::shell::waitUntil;
namespace settings = brelta::platform::settings;
using Status = brelta::platform::SecretRead::Status;

Q_DECLARE_METATYPE(AudioRecordingState)

class SignOutTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ShellFixture> f;
    // Owned by the test while the delegate holds a pointer to it; cleanup destroys the delegate
    // before this queue.
    std::unique_ptr<AudioUploadManager> uploads;

    void launchSignedIn()
    {
        f->storeSignedInUser();
        f->makeDelegate();
        // Created after f->makeDelegate because it takes the delegate's error tracker; the queue
        // then stores files under the fixture's recordings folder.
        uploads = std::make_unique<AudioUploadManager>(
            brelta::recording::AudioUploadManagerServices{f->api.get(), &f->settings, &f->analytics,
                                                          f->delegate->errorTracker(), &f->clock},
            f->storage.filePath(QStringLiteral("recordings")));
        f->delegate->setUploadQueue(uploads.get());
        QVERIFY(f->launchAndWaitForServices());
        f->recording.trace = &f->trace;
    }

    // Reads the keychain entry synchronously through awaitTask. A read that yields no value counts
    // as Failed, so it never passes as Absent.
    Status storedToken(brelta::backend::KeychainKey key)
    {
        const auto read = awaitTask(f->keychain.getString(key));
        return read.value ? read.value->status : Status::Failed;
    }

private slots:
    void init() { f = std::make_unique<ShellFixture>(); }
    // The delegate goes first because it holds the upload queue, which goes before the fixture
    // whose api, settings and clock it uses.
    void cleanup()
    {
        f->delegate.reset();
        uploads.reset();
        f.reset();
    }

    // The running recording stops and is handed off first, under its owner; then every piece of the
    // user's state goes, in order, and onboarding shows.
    void signOutStopsTheRecordingFirstThenClearsEverything()
    {
        launchSignedIn();
        f->recording.setState(AudioRecordingState::Recording);
        f->delegate->showMainPopover();
        f->trace.clear();
        QSignalSpy signedOut(f->delegate.get(), &AppDelegate::signedOut);

        f->delegate->logOut();
        // The second call during the pending sign-out must not stop again or sign out twice, as
        // stopCount and the spy show at the end.
        f->delegate->logOut(); // a second one while pending adds nothing
        QVERIFY(!f->shown(PopoverKind::Main));
        // Even after 500 ms only the stop has happened, and the user stays until the recording is
        // handed off.
        f->clock.advance(500ms);
        QCOMPARE(f->trace, QStringList{QStringLiteral("recording.stop")});
        // The user is still there while the recording is handed to the queue.
        QCOMPARE(f->settings.text(settings::kUsername), f->server.seededUser().email);
        f->recording.handOff();
        QVERIFY(waitUntil([&] { return signedOut.size() == 1; }));

        // The hand-off comes before any user state is cleared, then the messages service and the
        // calendar sign-out follow in this order.
        const QStringList expected{
            QStringLiteral("recording.stop"),
            QStringLiteral("recording.handedOff"),
            QStringLiteral("messages.clearProcessedMessageIds"),
            QStringLiteral("messages.stopTimers"),
            QStringLiteral("messages.clearMessagesAndHistory"),
            QStringLiteral("calendar.disconnect"),
            QStringLiteral("calendar.signOutOfGoogle"),
        };
        QCOMPARE(f->trace, expected);
        QCOMPARE(f->recording.stopCount, 1);
        // The recording's last username is blank, so later recordings are not tied to the
        // signed-out user.
        QCOMPARE(f->recording.usernames.last(), QString());
        QCOMPARE(f->settings.text(settings::kUsername), QString());
        QCOMPARE(f->settings.text(settings::kUserId), QString());
        QVERIFY(!f->settings.value(settings::kOnboardingCompleted));
        QCOMPARE(f->api->accessTokenState(), brelta::backend::ApiClient::TokenState::Absent);
        QVERIFY(f->delegate->analyticsClient()->userId().isEmpty());
        QVERIFY(f->shown(PopoverKind::Onboarding));
        // Token deletion in the keychain completes asynchronously, so it is awaited instead of
        // checked at once.
        QVERIFY(waitUntil([&] { return storedToken(brelta::backend::KeychainKey::AccessToken) == Status::Absent; }));
        QCOMPARE(storedToken(brelta::backend::KeychainKey::RefreshToken), Status::Absent);
        // Two more seconds bring no second signedOut, which shows the repeated logOut left nothing
        // pending.
        f->clock.advance(2s);
        QCOMPARE(signedOut.size(), 1);
    }

    // A paused recording is stopped and handed off too, before the user goes: left paused, it would offer
    // the next user "Continue" on someone else's recording.
    void aPausedRecordingIsStoppedFirstToo()
    {
        launchSignedIn();
        f->recording.setState(AudioRecordingState::Paused);
        f->trace.clear();
        QSignalSpy signedOut(f->delegate.get(), &AppDelegate::signedOut);
        f->delegate->logOut();
        f->clock.advance(500ms);
        QCOMPARE(f->trace, QStringList{QStringLiteral("recording.stop")});
        QCOMPARE(f->settings.text(settings::kUsername), f->server.seededUser().email);
        f->recording.handOff();
        QVERIFY(waitUntil([&] { return signedOut.size() == 1; }));
        QCOMPARE(f->recording.stopCount, 1);
        // The paused recording ends Stopped, not paused, once sign-out is done.
        QCOMPARE(f->recording.state(), AudioRecordingState::Stopped);
    }

    // Tokens a sign-out could not delete are deleted at the next launch instead of being loaded.
    void tokensLeftWithoutAUserAreDeletedAtLaunch()
    {
        f->storeSignedInUser();
        // Tokens exist but the username is blank, which is the state a sign-out that failed to
        // delete them leaves behind.
        f->settings.setText(settings::kUsername, QString());
        f->makeDelegate();
        QVERIFY(f->launchAndWaitForServices());
        QCOMPARE(f->api->accessTokenState(), brelta::backend::ApiClient::TokenState::Absent);
        QVERIFY(waitUntil([&] { return storedToken(brelta::backend::KeychainKey::AccessToken) == Status::Absent; }));
        QCOMPARE(storedToken(brelta::backend::KeychainKey::RefreshToken), Status::Absent);
    }

    void didSignInReopensTheMainPopover()
    {
        f->makeDelegate();
        QVERIFY(f->launchAndWaitForServices());
        f->delegate->showMainPopover();
        // Before sign-in the main popover is expected at 355 by 515.
        QCOMPARE(f->delegate->popovers()->window(PopoverKind::Main)->size(), QSize(355, 515));
        f->trace.clear();
        f->delegate->didSignIn(QStringLiteral("id-7"), QStringLiteral("seven@brelta.test"));
        // didSignIn closes the main popover at once; the user is written only when the clock
        // reaches 300 ms, not at 299 ms.
        QVERIFY(!f->shown(PopoverKind::Main));
        f->clock.advance(299ms);
        QCOMPARE(f->settings.text(settings::kUsername).value_or(QString()), QString());
        f->clock.advance(1ms);
        QCOMPARE(f->settings.text(settings::kUsername), QStringLiteral("seven@brelta.test"));
        QCOMPARE(f->settings.text(settings::kUserId), QStringLiteral("id-7"));
        // Setting the user starts polling every 900 s and schedules coaching tips and the
        // integration reminder, in this order.
        const QStringList setUser{QStringLiteral("messages.startMessagesPolling 900"),
                                  QStringLiteral("messages.scheduleCoachingTips"),
                                  QStringLiteral("calendar.scheduleIntegrationReminder")};
        QCOMPARE(f->trace, setUser);
        QCOMPARE(f->recording.usernames.last(), QStringLiteral("seven@brelta.test"));
        QCOMPARE(f->delegate->analyticsClient()->userId(), QStringLiteral("id-7"));
        QVERIFY(!f->shown(PopoverKind::Main));
        // The popover returns 200 ms after the user is set, 500 ms after didSignIn, at the smaller
        // 355 by 180.
        f->clock.advance(200ms);
        QVERIFY(f->shown(PopoverKind::Main));
        QCOMPARE(f->delegate->popovers()->window(PopoverKind::Main)->size(), QSize(355, 180));
    }
};

BRELTA_SHELL_TEST_MAIN(SignOutTest, StatusNotifierItem)
#include "tst_signout.moc"
