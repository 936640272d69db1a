/*
 * Provides the helpers the shell tests share: process settings for the test X display, a recording
 * session the test scripts, calendar, message and route services that only log their calls, and a
 * fixture that builds an API client and application delegate over a local backend. The fixture's
 * `trace` list is the shared state. The tracing services, the fake session (when its `trace`
 * pointer is set) and the delegate's `launchStepDone` handler all append to it, so a test can
 * compare one ordered log. A test constructs ShellFixture, may store a signed-in user and set the
 * optional pointer fields, then calls makeDelegate() before launching.
 */
#include "ShellTestSupport.h"

#include "shell/popovers/PopoverSurface.h"

#include <QEventLoop>
#include <QFile>
#include <QMetaEnum>

namespace brelta::testsupport::shell {

bool useTestDisplay()
{
    // An unset variable and an empty one are treated alike: both refuse to run.
    const QByteArray display = qgetenv("BRELTA_TEST_DISPLAY");
    if (display.isEmpty()) {
        std::fprintf(stderr, "this test needs the X display that scripts/test starts (BRELTA_TEST_DISPLAY)\n");
        return false;
    }
    // QT_QPA_PLATFORM and DISPLAY only take effect if they are set before the QApplication is
    // created. Unsetting WAYLAND_DISPLAY stops anything started later from choosing a Wayland
    // session over the X display.
    qputenv("DISPLAY", display);
    qputenv("QT_QPA_PLATFORM", "xcb");
    qunsetenv("WAYLAND_DISPLAY");
    return true;
}

bool saveScreenshot(const QWidget *window, const QString &name)
{
    // Window id 0 grabs from the whole screen, so the rectangle at the window's position captures
    // whatever the X server shows there, including anything that overlaps the window.
    const QPixmap shot = window->screen()->grabWindow(0, window->x(), window->y(), window->width(), window->height());
    // Returns false when the grab is empty or the save fails. `name` gets ".png" appended, and the
    // file goes into the test's output folder.
    return !shot.isNull() && shot.save(QDir(outputFolder()).filePath(name + QStringLiteral(".png")));
}

void FakeRecordingSession::setState(AudioRecordingState state)
{
    // Emits even when the state does not change, so a test can force listeners to re-read the same
    // state.
    m_state = state;
    emit stateChanged();
}

QCoro::Task<> FakeRecordingSession::startPracticeRecording(QMap<QString, QString> sourceParams)
{
    // Recorded before the failure check, so a start that throws still appears in `startedWith`.
    startedWith.append(sourceParams);
    // The exception leaves through the coroutine to whoever awaits the task, and the state stays
    // as it was.
    if (!startFailure.isEmpty())
        throw std::runtime_error(startFailure.toStdString());
    setState(AudioRecordingState::Recording);
    co_return;
}

QCoro::Task<> FakeRecordingSession::stopRecording()
{
    // Counted and logged before any failure or wait, so a stop that throws or never finishes still
    // shows up in `stopCount` and `calls`.
    ++stopCount;
    calls << QStringLiteral("stop");
    if (trace)
        *trace << QStringLiteral("recording.stop");
    // The coroutine may stay suspended on `handedOff` until the session is destroyed; the QPointer
    // lets it tell afterwards whether `this` is still alive.
    QPointer<FakeRecordingSession> self(this);
    // std::exchange reads and clears the flag in one step, so each `failNext = true` fails exactly
    // one call. A failing stop leaves the state untouched and writes no "recording.handedOff".
    if (std::exchange(failNext, false))
        throw std::runtime_error("the recorder did not stop");
    if (!stopsAtOnce)
        co_await qCoro(this, &FakeRecordingSession::handedOff);
    if (self) {
        setState(AudioRecordingState::Stopped);
        if (trace)
            *trace << QStringLiteral("recording.handedOff");
    }
}

QCoro::Task<> FakeRecordingSession::startRecording()
{
    // Start, pause and resume share operate(); they differ only in the name logged and the state
    // reached.
    return operate(QStringLiteral("start"), AudioRecordingState::Recording);
}

QCoro::Task<> FakeRecordingSession::pauseRecording()
{
    return operate(QStringLiteral("pause"), AudioRecordingState::Paused);
}

QCoro::Task<> FakeRecordingSession::resumeRecording()
{
    return operate(QStringLiteral("resume"), AudioRecordingState::Recording);
}

void FakeRecordingSession::setRecordingDuration(qint64 seconds)
{
    m_duration = seconds;
    emit durationChanged();
}

void FakeRecordingSession::setMaxRecordingDuration(double seconds)
{
    // The value is logged as formatted by QString::arg(double), for example "max 7200".
    calls << QStringLiteral("max %1").arg(seconds);
    m_max = seconds;
    // Both the duration and the maximum report through the same durationChanged signal.
    emit durationChanged();
}

QCoro::Task<> FakeRecordingSession::operate(QString name, AudioRecordingState after)
{
    // Logged before any hold, so a held operation is already visible in `calls` while it waits.
    calls << name;
    QPointer<FakeRecordingSession> self(this);
    // `holdOperations` is read when the call begins. A single release() resumes every operation
    // waiting at that moment.
    if (holdOperations)
        co_await qCoro(this, &FakeRecordingSession::released);
    // A session destroyed during the hold ends the task quietly: no exception and no state change.
    if (!self)
        co_return;
    // Checked after the hold, so `failNext` hits whichever operation or stop reaches its check
    // first.
    if (std::exchange(failNext, false))
        throw std::runtime_error(qPrintable(name + QStringLiteral(" failed")));
    // The new state, and so stateChanged, arrives only after any hold. Listeners therefore never
    // see the target state early.
    setState(after);
}

QString tokenStateName(backend::ApiClient::TokenState state)
{
    // Gives the four known states the names used in trace entries. Any other value falls through
    // to the empty string.
    switch (state) {
    case backend::ApiClient::TokenState::NotRead:
        return QStringLiteral("not read");
    case backend::ApiClient::TokenState::Held:
        return QStringLiteral("held");
    case backend::ApiClient::TokenState::Absent:
        return QStringLiteral("absent");
    case backend::ApiClient::TokenState::Unreadable:
        return QStringLiteral("unreadable");
    }
    return {};
}

// The token callback runs when the call happens, so the entry records what the client knew at that
// moment, e.g. "calendar.restoreSession (held)".
void TracingCalendar::restoreSession()
{
    *m_trace << QStringLiteral("calendar.restoreSession (%1)").arg(m_tokens());
}

void TracingCalendar::scheduleIntegrationReminder()
{
    *m_trace << QStringLiteral("calendar.scheduleIntegrationReminder");
}

void TracingCalendar::disconnect()
{
    *m_trace << QStringLiteral("calendar.disconnect");
}

void TracingCalendar::signOutOfGoogle()
{
    *m_trace << QStringLiteral("calendar.signOutOfGoogle");
}

// The interval is logged in whole seconds: a 15-minute interval reads
// "messages.startMessagesPolling 900".
void TracingMessages::startMessagesPolling(std::chrono::seconds interval)
{
    *m_trace << QStringLiteral("messages.startMessagesPolling %1").arg(interval.count());
}

void TracingMessages::startTrialPolling(std::chrono::seconds interval, std::chrono::seconds usualAfter)
{
    *m_trace << QStringLiteral("messages.startTrialPolling %1 %2").arg(interval.count()).arg(usualAfter.count());
}

void TracingMessages::scheduleCoachingTips()
{
    *m_trace << QStringLiteral("messages.scheduleCoachingTips");
}

void TracingMessages::stopTimers()
{
    *m_trace << QStringLiteral("messages.stopTimers");
}

void TracingMessages::clearProcessedMessageIds()
{
    *m_trace << QStringLiteral("messages.clearProcessedMessageIds");
}

void TracingMessages::clearMessagesAndHistory()
{
    *m_trace << QStringLiteral("messages.clearMessagesAndHistory");
}

// Any panel other than Settings is logged as "panels.calendar".
void TracingRouteSeams::switchToPanel(brelta::shell::RoutePanel panel)
{
    *m_trace << (panel == brelta::shell::RoutePanel::Settings ? QStringLiteral("panels.settings")
                                                              : QStringLiteral("panels.calendar"));
}

void TracingRouteSeams::continueAtMicrophoneStep()
{
    *m_trace << QStringLiteral("onboarding.microphoneStep");
}

bool waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    // A nested event loop keeps timers, sockets and other event sources served while it waits,
    // unlike a busy wait.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition())
            loop.quit();
    });
    // The condition is polled every 10 ms. Each poll that finds it true quits the loop.
    poll.start(10);
    // The timeout quits the loop unconditionally. Because the timer uses `loop` as its context, it
    // is dropped once `loop` goes out of scope.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    // An already true condition skips the loop entirely.
    if (!condition())
        loop.exec();
    // Evaluated once more so the result reflects the end state: a timeout with the condition still
    // false returns false.
    return condition();
}

namespace {

QString settingsFileIn(const QTemporaryDir &storage, const QByteArray &content, const QByteArray &backup)
{
    // The path is returned even when nothing is written, so the settings store is always pointed
    // at this file inside the temporary directory.
    const QString path = storage.filePath(QStringLiteral("brelta.ini"));
    const auto write = [](const QString &to, const QByteArray &bytes) {
        QFile file(to);
        // Any failure to open the file, or a short write, aborts the whole test process through
        // qFatal rather than letting a test run on half-written settings.
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("could not write %s", qPrintable(to));
    };
    // With a backup beside it, the file is there even when empty: an emptied file.
    if (!backup.isEmpty()) {
        write(path + QStringLiteral(".backup"), backup);
        write(path, content);
    } else if (!content.isEmpty()) {
        // Without a backup, empty content writes no file at all. The store then starts from a
        // missing file rather than an empty one.
        write(path, content);
    }
    return path;
}

} // namespace

ShellFixture::ShellFixture(const QByteArray &settingsFile, const QByteArray &settingsBackup)
    : settings(settingsFileIn(storage, settingsFile, settingsBackup))
    , keychain(&secrets, QStringLiteral("com.brelta.test-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
    , calendar(&trace, [this] { return tokenStateName(api->accessTokenState()); })
    , messages(&trace)
    , routeSeams(&trace)
{
    // The server must be listening before makeClient(), which builds the client from
    // `server.port()`.
    if (!server.listen())
        qFatal("the local backend could not listen");
    // Replaced only by the test. makeDelegate() hands the delegate this client by raw pointer.
    api = makeClient();
}

ShellFixture::~ShellFixture()
{
    // Windows first: they may still be shown.
    delegate.reset();
}

std::unique_ptr<backend::ApiClient> ShellFixture::makeClient()
{
    backend::ApiClientOptions options;
    // Short timeouts and keychain retry delays keep failing cases within the tests' wait limits.
    options.transferTimeout = std::chrono::seconds(3);
    options.keychainRetryDelay = std::chrono::milliseconds(200);
    options.launchArguments = {QStringLiteral("/usr/bin/brelta")};
    // The client is given the fixture's keychain, settings and shared delegate by pointer, so it
    // must not outlive the fixture.
    return std::make_unique<backend::ApiClient>(backend::BackendHosts::loopback(server.port()), &keychain, &settings,
                                                &shared, options);
}

void ShellFixture::storeSignedInUser()
{
    // A separate client stands for the earlier run. It is destroyed when this function returns,
    // and the tokens it stored stay in the keychain.
    auto earlier = makeClient();
    const auto identity = awaitTask(earlier->signIn(server.seededUser().email, server.seededUser().password));
    if (!identity.succeeded())
        qFatal("signing in failed: %s", qPrintable(identity.errorText()));
    // Reads queue behind the sign-in's writes: once this answers, the tokens are stored.
    awaitTask(keychain.getString(backend::KeychainKey::AccessToken));
    settings.setText(platform::settings::kUsername, identity.value->email);
    settings.setText(platform::settings::kUserId, identity.value->id);
    settings.setValue(platform::settings::kOnboardingCompleted, true);
    // Clearing the server's record means tests count only the requests that the delegate itself
    // makes.
    server.clearReceived();
}

AppDelegate &ShellFixture::makeDelegate(bool withRecordingSession)
{
    brelta::shell::AppDelegateDependencies deps;
    deps.settings = &settings;
    deps.clock = &clock;
    deps.network = &network;
    deps.api = api.get();
    deps.analytics = &analytics;
    deps.shared = &shared;
    deps.calendar = &calendar;
    deps.messages = messageService ? messageService : &messages;
    // Passing null means the delegate is built with no recording session at all.
    deps.recording = withRecordingSession ? &recording : nullptr;
    deps.sleepWake = sleepMonitor ? sleepMonitor : &sleepWake;
    deps.loginItem = loginItem.get();
    deps.permissions = permissions;
    // When `panelsOfTheDelegate` is set, panels are left null, which the header comment ties to
    // the delegate switching its own main view.
    deps.panels = panelsOfTheDelegate ? nullptr : &routeSeams;
    // The cast picks the OnboardingNavigator base, so both branches of the conditional have the
    // same pointer type.
    deps.onboarding =
        onboardingWiring ? static_cast<brelta::shell::OnboardingNavigator *>(onboardingWiring) : &routeSeams;
    // Tests of the shell alone have no onboarding screens or messages: a bare ground stands in for them.
    if (onboardingWiring)
        deps.onboardingRoot = [this] { return onboardingWiring->makeRoot(); };
    else
        deps.onboardingRoot = [] { return new brelta::shell::PopoverSurface; };
    deps.recorderPermissions = recorderPermissions;
    // Screens are built only when the test supplied none. `ownScreens` keeps them alive, and
    // `screens` then points at them.
    if (!screens) {
        ownScreens = std::make_unique<brelta::shell::ScreensWiring>(brelta::shell::ScreensWiring::Dependencies{
            .client = api.get(), .settings = &settings, .clock = &clock, .analytics = &analytics, .network = &network});
        screens = ownScreens.get();
    }
    deps.screens = screens;
    deps.calendarManager = calendarManager;
    deps.errorTracking.dsn = server.collector().errorDsn(server.baseUrl());
    deps.errorTracking.storageDirectory = storage.filePath(QStringLiteral("errors"));
    // The crash handler stays off, so a crash in one test is not caught by the tracker.
    deps.errorTracking.installCrashHandler = false;
    deps.analyticsConfiguration.storageDirectory = storage.filePath(QStringLiteral("analytics"));
    delegate = std::make_unique<AppDelegate>(std::move(deps));
    // This mirrors how sign-outs reach the screens in the running program: each `signedOut` from
    // the delegate is passed on to them.
    if (screens)
        QObject::connect(delegate.get(), &AppDelegate::signedOut, screens, &brelta::shell::ScreensWiring::signedOut);
    // With the tracing message service there is no notification content, so the notification
    // popover gets a bare surface to show.
    if (!messageService)
        delegate->popovers()->setRoot(PopoverKind::Notification, new brelta::shell::PopoverSurface);
    QObject::connect(
        delegate.get(), &AppDelegate::launchStepDone, delegate.get(), [this](AppDelegate::LaunchStep step) {
            // Each launch step is logged by its enum key name, e.g. "Published" or
            // "ServicesStarted". This places the steps in the same trace as the service calls, in
            // the order they happen.
            trace << QString::fromLatin1(QMetaEnum::fromType<AppDelegate::LaunchStep>().valueToKey(int(step)));
        });
    // The reference stays valid until `delegate` is reset or the fixture is destroyed.
    return *delegate;
}

bool ShellFixture::launchAndWaitForServices()
{
    delegate->launch();
    return waitUntil([this] {
        // Both markers are required because the popovers may be built before or after the token
        // read finishes.
        return trace.contains(QStringLiteral("ServicesStarted")) && trace.contains(QStringLiteral("Popovers"));
    });
}

QList<PopoverKind> ShellFixture::shownPopovers() const
{
    QList<PopoverKind> kinds;
    // The result follows the order of kAllPopoverKinds, not the order the popovers were shown in,
    // so expected lists must use that order.
    for (const PopoverKind kind : brelta::shell::kAllPopoverKinds) {
        if (shown(kind))
            kinds.append(kind);
    }
    return kinds;
}

bool startTrayHost(TrayHost host, TrayHostProcess &process)
{
    bool started = true;
    // With TrayHost::None no process is started, and `started` stays true.
    if (host == TrayHost::StatusNotifierItem)
        started = process.startStatusNotifierWatcher();
    else if (host == TrayHost::XEmbed)
        started = process.startXEmbedTray();
    if (!started)
        std::fprintf(stderr, "%s\n", qPrintable(process.errorString()));
    return started;
}

} // namespace brelta::testsupport::shell
