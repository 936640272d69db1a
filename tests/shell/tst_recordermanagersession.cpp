// The shell over the parts main hands it: the real session adapter over the real recording session (the
// microphone recorder on the test run's PulseAudio, the real upload queue against the local backend), the
// real permission manager, the screens and the onboarding flow. What reaches the user from the session
// (the tray image, the reminder, the outcome of a recording) and what a sign-out leaves for the next user.

#include "ShellTestSupport.h"

#include "designsystem/components/BrandToggle.h"
#include "designsystem/foundation/TextView.h"
#include "platform/permissions/PermissionManager.h"
#include "recording/session/AudioRecorderManager.h"
#include "recording/upload/AudioUploadManager.h"
#include "screens/onboarding/OnboardingViewModel.h"
#include "screens/settings/SettingsBlock.h"
#include "screens/settings/SettingsWidgetView.h"
#include "shell/MainViewViewModel.h"
#include "shell/RecorderManagerSession.h"
#include "shell/RecorderPermissions.h"
#include "shell/popovers/PopoverSurface.h"
#include "shell/routes/UrlRouter.h"
#include "shell/tray/StatusItem.h"

#include <QAbstractButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

using namespace brelta;
using namespace brelta::testsupport::shell;
using namespace std::chrono_literals;
using brelta::shell::MainViewMode;
namespace settings = brelta::platform::settings;

namespace {

QString alertTitle(const AppDelegate &delegate)
{
    auto *root = qobject_cast<brelta::shell::AlertRoot *>(delegate.popovers()->window(PopoverKind::Alert)->root());
    return root ? root->title() : QString();
}

} // namespace

class RecorderManagerSessionTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ShellFixture> f;
    std::unique_ptr<platform::PermissionManager> permissions;
    std::unique_ptr<brelta::shell::RecorderPermissions> recorderPermissions;
    std::unique_ptr<brelta::shell::ScreensWiring> screens;
    std::unique_ptr<brelta::shell::OnboardingWiring> onboarding;
    std::unique_ptr<recording::AudioUploadManager> uploads;
    std::unique_ptr<recording::AudioRecorderManager> manager;
    std::unique_ptr<brelta::shell::RecorderManagerSession> session;

    QString recordingsFolder() const { return f->storage.filePath(QStringLiteral("recordings")); }

    // The program as main builds it, for a user signed in on an earlier run (or nobody), launched.
    void launch(bool signedIn, bool microphoneAllowedBefore)
    {
        f = std::make_unique<ShellFixture>();
        if (signedIn)
            f->storeSignedInUser();
        // Privacy control off: the microphone recorder records from the test run's PulseAudio.
        QVERIFY(f->settings.setValue(settings::kUseWebViewRecorderNewest, false));
        QVERIFY(f->settings.setValue(settings::kMicrophoneConsentGiven, microphoneAllowedBefore));
        permissions = std::make_unique<platform::PermissionManager>(&f->settings);
        recorderPermissions = std::make_unique<brelta::shell::RecorderPermissions>(permissions.get());
        f->permissions = permissions.get();
        f->recorderPermissions = recorderPermissions.get();
        screens = std::make_unique<brelta::shell::ScreensWiring>(
            brelta::shell::ScreensWiring::Dependencies{f->api.get(), &f->settings, &f->clock});
        f->screens = screens.get();
        onboarding = std::make_unique<brelta::shell::OnboardingWiring>(brelta::shell::OnboardingWiring::Parts{
            &f->settings, &f->clock, permissions.get(), f->api.get(), &f->analytics, &f->calendar, &f->messages});
        f->onboardingWiring = onboarding.get();
        f->panelsOfTheDelegate = true;

        f->makeDelegate(false);
        uploads = std::make_unique<recording::AudioUploadManager>(
            recording::AudioUploadManagerServices{f->api.get(), &f->settings, &f->analytics,
                                                  f->delegate->errorTracker(), &f->clock},
            recordingsFolder());
        f->delegate->setUploadQueue(uploads.get());
        recording::AudioRecorderManager::Options options;
        options.recordingsFolder = recordingsFolder();
        manager = std::make_unique<recording::AudioRecorderManager>(
            recording::AudioRecorderManager::Services{f->clock, f->settings, *uploads, &f->analytics,
                                                      f->delegate->errorTracker()},
            options);
        session = std::make_unique<brelta::shell::RecorderManagerSession>(manager.get());
        screens->setRecorder(manager.get());
        f->delegate->setRecordingSession(session.get());
        onboarding->attach(f->delegate.get(), manager.get());
        QVERIFY(f->launchAndWaitForServices());
    }

    QWidget *recorderControl(const char *name) const
    {
        return f->delegate->popovers()->window(PopoverKind::Main)->findChild<QWidget *>(QString::fromLatin1(name));
    }

    bool run(QCoro::Task<> operation)
    {
        const auto done = testsupport::awaitTask(std::move(operation), std::chrono::seconds(20));
        if (!done.succeeded())
            qWarning("%s", qPrintable(done.errorText()));
        return done.succeeded();
    }

private slots:
    void cleanup()
    {
        if (f)
            f->delegate.reset(); // the popovers hold content made over the parts below
        session.reset();
        manager.reset();
        uploads.reset();
        onboarding.reset();
        screens.reset();
        recorderPermissions.reset();
        permissions.reset();
        f.reset();
    }

    // A user who allowed everything on an earlier run gets "Record" straight away after a restart, not the
    // two permission pills.
    void theRecorderRowOffersRecordAfterALaunchWithConsentStored()
    {
        launch(true, true);
        f->delegate->showMainPopover();
        QVERIFY(f->shown(PopoverKind::Main));
        QTRY_VERIFY_WITH_TIMEOUT(recorderControl("recordButton")->isVisible(), 7000);
        QVERIFY(!recorderControl("allowMicrophoneButton")->isVisible());
        QVERIFY(!recorderControl("allowSystemAudioButton")->isVisible());
        QCOMPARE(permissions->microphoneAuthStatus(), platform::MicrophoneAuthorization::Authorized);
    }

    // The session's state drives the tray image; its reminder opens the reminder popover.
    void stateAndReminderReachTheShell()
    {
        launch(true, true);
        QVERIFY(!f->delegate->statusItem()->showsRecordingImage());
        QVERIFY(run(session->startRecording()));
        QVERIFY(f->delegate->statusItem()->showsRecordingImage());
        f->clock.advance(300s);
        QVERIFY(f->shown(PopoverKind::RecordingReminder));
        QVERIFY(run(session->pauseRecording()));
        QVERIFY(!f->delegate->statusItem()->showsRecordingImage());
        QVERIFY(run(session->resumeRecording()));
        QVERIFY(f->delegate->statusItem()->showsRecordingImage());
        QVERIFY(run(session->stopRecording()));
        QVERIFY(!f->delegate->statusItem()->showsRecordingImage());
    }

    // A stopped recording's outcome: too short, the alert; queued for upload, the recording-ended popover.
    void theOutcomeOfARecording_data()
    {
        QTest::addColumn<int>("recordForMs");
        QTest::addColumn<PopoverKind>("popover");
        QTest::addColumn<QString>("alert");
        QTest::newRow("too short: alert") << 800 << PopoverKind::Alert << "The session was too short";
        QTest::newRow("queued: recording ended") << 6000 << PopoverKind::RecordingEnded << "";
    }

    void theOutcomeOfARecording()
    {
        QFETCH(int, recordForMs);
        QFETCH(PopoverKind, popover);
        QFETCH(QString, alert);
        launch(true, true);
        QVERIFY(run(session->startRecording()));
        QTest::qWait(recordForMs);
        QVERIFY(run(session->stopRecording()));
        QTRY_VERIFY(f->shown(popover));
        QCOMPARE(alertTitle(*f->delegate), alert);
        QCOMPARE(f->shown(PopoverKind::RecordingEnded), alert.isEmpty());
    }

    // Signing out with a paused recording hands it to its owner; the next user starts with "Record", can
    // resume nothing, and never gets it.
    void aPausedRecordingGoesToItsOwnerAtSignOut()
    {
        launch(true, true);
        const QString owner = f->server.seededUser().email;
        QVERIFY(run(session->startRecording()));
        QTest::qWait(5000);
        QVERIFY(run(session->pauseRecording()));

        QSignalSpy signedOut(f->delegate.get(), &AppDelegate::signedOut);
        f->delegate->logOut();
        f->clock.advance(500ms);
        QVERIFY(waitUntil([&] { return signedOut.size() == 1; }, 20000));
        QCOMPARE(session->state(), recording::AudioRecordingState::Stopped);

        f->delegate->setUser(QStringLiteral("grace-id"), QStringLiteral("grace@example.com"));
        f->delegate->showMainPopover();
        QVERIFY(recorderControl("recordButton")->isVisible() || recorderControl("allowMicrophoneButton")->isVisible());
        QVERIFY(!recorderControl("continueButton")->isVisible());
        QVERIFY(waitUntil([&] { return uploads->isIdle(); }, 20000));
        // Sent before the sign-out took its token, or set aside for its owner; never anyone else's.
        const auto sent = f->server.uploads();
        for (const devserver::ReceivedUpload &upload : sent)
            QCOMPARE(upload.part("username")->body, owner.toUtf8());
        const QDir parked(recording::RecordingsFolder(recordingsFolder()).parkingFolder(owner));
        QCOMPARE(sent.size() + parked.entryList({QStringLiteral("practice_*.m4a")}, QDir::Files).size(), 1);
    }

    // While a recording runs, the settings panel's privacy switch ignores clicks and is dimmed as a whole:
    // its title as much as its track.
    void aRunningRecordingLocksThePrivacySwitch()
    {
        launch(true, true);
        f->delegate->showMainPopover();
        f->delegate->mainViewModel()->switchMode(MainViewMode::Settings, false);
        auto *panel = f->delegate->popovers()->window(PopoverKind::Main)->findChild<screens::SettingsWidgetView *>();
        QVERIFY(panel);
        QTRY_COMPARE(panel->shownPage(), screens::SettingsWidgetView::Page::List);
        designsystem::BrandToggle *toggle = panel->privacySwitch();
        // The brightest pixel of the switch's title, beside its track, on the popover's ground.
        const auto titleBrightness = [&] {
            QTest::qWait(50);
            panel->scrollArea()->verticalScrollBar()->setValue(panel->privacyBlock()->y());
            QTest::qWait(50);
            const QImage image = toggle->window()->grab().toImage();
            const QRect title(toggle->mapTo(toggle->window(), QPoint(0, 0)),
                              QSize(toggle->width() - toggle->trackRect().width() - 8, toggle->height()));
            int brightest = 0;
            for (int y = title.top(); y <= title.bottom(); ++y)
                for (int x = title.left(); x <= title.right(); ++x)
                    brightest = std::max(brightest, qGray(image.pixel(x, y)));
            return brightest;
        };
        const int free = titleBrightness();
        QVERIFY(!panel->isPrivacySwitchLocked());

        QVERIFY(run(session->startRecording()));
        QVERIFY(panel->isPrivacySwitchLocked());
        QVERIFY(panel->stopRecordingNote()->isVisible());
        const int locked = titleBrightness();
        QVERIFY2(locked < free * 0.7, qPrintable(QStringLiteral("title %1 free, %2 locked").arg(free).arg(locked)));
        const bool before = toggle->isChecked();
        QTest::mouseClick(toggle, Qt::LeftButton, {}, toggle->trackRect().center());
        QCOMPARE(toggle->isChecked(), before);

        QVERIFY(run(session->stopRecording()));
        QVERIFY(!panel->isPrivacySwitchLocked());
        QCOMPARE(titleBrightness(), free);
    }

    // A sign-out forced by a refused refresh leaves the settings panel open and scrolled down; the next
    // user's main popover opens on the recording panel at its top, at the size set after their sign-in, and a
    // "Go to settings" request the last user left pending is not carried out for the next one.
    void aForcedSignOutResetsThePanelAndItsScroll()
    {
        launch(true, true);
        f->delegate->showMainPopover();
        f->delegate->mainViewModel()->switchMode(MainViewMode::Settings, false);
        auto *settingsPanel =
            f->delegate->popovers()->window(PopoverKind::Main)->findChild<screens::SettingsWidgetView *>();
        QVERIFY(settingsPanel);
        QScrollBar *scroll = settingsPanel->scrollArea()->verticalScrollBar();
        QTRY_VERIFY(scroll->maximum() > 0);
        scroll->setValue(scroll->maximum());
        settingsPanel->focusPrivacySettings();

        f->server.failNext(QStringLiteral("/quombler/v2/GetUserInfo"), 401);
        f->server.failNext(QStringLiteral("/token"), 401);
        QSignalSpy signedOut(f->delegate.get(), &AppDelegate::signedOut);
        // Refused, its refresh refused too: the client signs out (the main popover's own feature refresh
        // may be the request that meets the refusal first).
        testsupport::awaitTask(f->api->getUserInfo());
        QVERIFY(waitUntil([&] { return f->delegate->isSigningOut(); }));
        f->clock.advance(500ms);
        QVERIFY(waitUntil([&] { return signedOut.size() == 1; }));
        QCOMPARE(f->delegate->mainViewModel()->currentMode(), MainViewMode::Recording);
        QCOMPARE(scroll->value(), 0);
        QVERIFY(!settingsPanel->isFocusPending());

        f->delegate->closePopover(PopoverKind::Onboarding);
        f->delegate->didSignIn(f->server.seededUser().id, f->server.seededUser().email);
        f->clock.advance(500ms);
        QVERIFY(f->shown(PopoverKind::Main));
        QCOMPARE(f->delegate->mainViewModel()->currentMode(), MainViewMode::Recording);
        QCOMPARE(f->delegate->popovers()->window(PopoverKind::Main)->contentSize(), QSize(355, 180));
    }

    // "/auth?…&onboarding=true" opens onboarding at the microphone step, which holds once the permission
    // probes of the opening answer (the microphone not allowed yet would make it the goals step).
    void theOnboardingLinkHoldsTheMicrophoneStep()
    {
        launch(false, false);
        f->clock.advance(1s);
        f->delegate->closePopover(PopoverKind::Onboarding);
        QSignalSpy finished(f->delegate->router(), &brelta::shell::UrlRouter::taskFinished);
        f->delegate->handleOpenUrls(
            {QUrl(QStringLiteral("brelta://app/auth?code=%1&onboarding=true").arg(f->server.issueSignInCode()))});
        QVERIFY(waitUntil([&] { return finished.size() == 1; }));
        QVERIFY(f->shown(PopoverKind::Onboarding));
        QCOMPARE(onboarding->flow()->step(), screens::OnboardingStep::MicrophonePermission);
        // The probes answer within their limit.
        QTest::qWait(int(platform::PermissionManager::kProbeLimit.count()) + 500);
        QCOMPARE(onboarding->flow()->step(), screens::OnboardingStep::MicrophonePermission);
    }
};

BRELTA_SHELL_TEST_MAIN(RecorderManagerSessionTest, None)
#include "tst_recordermanagersession.moc"
