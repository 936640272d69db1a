/*
 * Turns an incoming app link into one outcome: it parses the first link, logs every item the
 * parser left out, then picks a route from the stored onboarding state and the path. Once
 * onboarded, "/settings" and "/calendar" switch the main popover's panel and "/record" runs a
 * coroutine that probes permissions before it starts a practice recording. Before onboarding,
 * "/auth" with a code runs a coroutine that exchanges the code for tokens. Every other case ends
 * by showing the main or onboarding popover, after a held single-shot timer when the link arrived
 * during launch. The coroutines re-check through QPointers after each await and emit taskFinished
 * once they have shown an outcome.
 */
#include "shell/routes/UrlRouter.h"

#include "backend/client/ApiClient.h"
#include "platform/Clock.h"
#include "platform/SettingsStore.h"
#include "platform/StoredSettings.h"
#include "platform/permissions/PermissionManager.h"
#include "platform/telemetry/ErrorTracker.h"
#include "recording/recorders/RecorderErrors.h"
#include "shell/AppShell.h"
#include "shell/RecordingSession.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcUrlRouter, "brelta.shell.UrlRouter")

namespace brelta::shell {

namespace settings = platform::settings;

namespace {

const QString kRecordFailedTitle = QStringLiteral("Could not start the recording");
const QString kRecordFailedMessage = QStringLiteral("Please try starting the recording manually.");
const QString kRecordPausedMessage =
    QStringLiteral("A recording is paused. Continue or stop it in Brelta, then start the new one.");
const QString kAuthFailedTitle = QStringLiteral("Failed to authenticate");
const QString kAuthFailedMessage = QStringLiteral("Something went wrong, please try again later.");

} // namespace

UrlRouter::UrlRouter(UrlRouterParts parts, QObject *parent) : QObject(parent), m_parts(parts) {}

UrlRouter::~UrlRouter() = default;

void UrlRouter::handleOpenUrls(const QList<QUrl> &urls, bool arrivedDuringLaunch)
{
    if (urls.size() > 1)
        qCInfo(lcUrlRouter) << "routing the first of" << urls.size() << "links; the others are ignored";
    RouteParse parse = parseRouteUrls(urls);
    if (!parse.request) {
        qCWarning(lcUrlRouter).noquote() << "ignoring" << parse.error;
        return;
    }
    const RouteRequest &request = *parse.request;
    for (const QString &dropped : request.droppedItems)
        qCWarning(lcUrlRouter).noquote() << "a link item left out:" << dropped;

    // The onboarding flag decides which paths count. Before onboarding only "/auth" with a code is
    // acted on. After it, "/auth" is ignored like any unknown path and ends with the main or
    // onboarding popover.
    const bool onboarded = m_parts.settings->value(settings::kOnboardingCompleted);
    if (onboarded) {
        if (request.pathStartsWith(QLatin1String("/settings")) || request.pathStartsWith(QLatin1String("/calendar"))) {
            // This is a prefix match, so "/settings/account" and "/settingsx" both choose
            // Settings. A panel switch still falls through to the ending below, which opens the
            // popover on that panel.
            const RoutePanel panel =
                request.pathStartsWith(QLatin1String("/settings")) ? RoutePanel::Settings : RoutePanel::Calendar;
            if (m_parts.panels)
                m_parts.panels->switchToPanel(panel);
            else
                qCInfo(lcUrlRouter) << "no panel switch in this build; the main popover opens as it is";
        } else if (request.pathStartsWith(QLatin1String("/record"))) {
            // The return skips the shared ending because the coroutine shows its own outcome: the
            // recording-started popover, an alert, or the main or onboarding popover.
            startRecordingFromUrl(request.queryDictionary);
            return;
        }
    } else if (request.pathStartsWith(QLatin1String("/auth")) && request.code) {
        // The coroutine takes the request by value, so its copy lives in the coroutine frame and
        // outlives the local parse.
        exchangeSignInCode(request);
        return;
    }
    endWithMainOrOnboarding(arrivedDuringLaunch);
}

void UrlRouter::endWithMainOrOnboarding(bool arrivedDuringLaunch)
{
    if (!arrivedDuringLaunch) {
        m_parts.delegate->showMainOrOnboarding();
        return;
    }
    // The timer is kept in m_endings so that it lives until it fires. Each link that arrives
    // during launch gets its own timer. Because the connection's context is this router, no ending
    // runs after the router is gone, and the router destroys any timers it still holds.
    std::unique_ptr<platform::Timer> timer = m_parts.clock->createTimer();
    platform::Timer *raw = timer.get();
    connect(raw, &platform::Timer::timeout, this, [this, raw] {
        // The handler first drops its own timer from m_endings and only then shows the popover, so
        // a fired timer is not held any longer.
        std::erase_if(m_endings, [raw](const auto &held) { return held.get() == raw; });
        m_parts.delegate->showMainOrOnboarding();
    });
    raw->start(kEndingDelayDuringLaunch, platform::Timer::Mode::SingleShot);
    m_endings.push_back(std::move(timer));
}

QCoro::Task<> UrlRouter::startRecordingFromUrl(QMap<QString, QString> sourceParams)
{
    // The router may be destroyed while the coroutine is suspended, so every resume checks self
    // before it touches a member.
    QPointer<UrlRouter> self(this);
    // Read afresh: at launch nothing is known yet, and a microphone plugged in since counts.
    bool allowed = false;
    if (m_parts.permissions) {
        QPointer<platform::PermissionManager> permissions(m_parts.permissions);
        QCoro::Task<> probing = permissions->refresh();
        co_await std::move(probing);
        // If the router or the permission manager went away during the probe, the coroutine ends
        // silently, with no popover and no taskFinished.
        if (!self || !permissions)
            co_return;
        // Both are required: an authorized microphone and system audio access. Without a
        // permission manager, allowed stays false and the recording is refused.
        allowed = permissions->microphoneAuthStatus() == platform::MicrophoneAuthorization::Authorized
                  && permissions->hasSystemAudioAccess();
    }
    if (!allowed || !m_parts.recording) {
        qCInfo(lcUrlRouter) << "the link's recording does not start: the microphone or system audio is not available";
        m_parts.delegate->showMainOrOnboarding();
        emit taskFinished();
        co_return;
    }

    // This pointer is kept so that the flag set after a successful start is skipped if the session
    // was destroyed during the start.
    QPointer<RecordingSession> recording(m_parts.recording);
    // The session refuses a start while one is paused, which would be left unfinished and never sent. The
    // user is told what is in the way; nothing failed, so nothing is reported.
    if (recording->state() == recording::AudioRecordingState::Paused) {
        qCInfo(lcUrlRouter) << "the link's recording does not start: a recording is paused";
        m_parts.delegate->showAlert(kRecordFailedTitle, kRecordPausedMessage);
        emit taskFinished();
        co_return;
    }
    // The exception is only stored here. It is handled after the coroutine has checked that the
    // router still exists, because handling it needs m_parts.
    std::exception_ptr failure;
    try {
        QCoro::Task<> starting = recording->startPracticeRecording(std::move(sourceParams));
        co_await std::move(starting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        // describeFailure turns the stored exception into text. That text is used for the log, for
        // the "RecordingStartError" report and for the alert.
        const QString why = recording::describeFailure(failure);
        qCWarning(lcUrlRouter).noquote() << "startRecording error:" << why;
        m_parts.delegate->errorTracker()->captureError(QStringLiteral("RecordingStartError"), why);
        m_parts.delegate->showAlert(kRecordFailedTitle, kRecordFailedMessage);
    } else {
        m_parts.delegate->showRecordingStartedPopover();
        if (recording)
            recording->setHasDisplayedRecordingPopover(true);
    }
    emit taskFinished();
}

QCoro::Task<> UrlRouter::exchangeSignInCode(RouteRequest request)
{
    // A code that fails this check is never sent. request.code is present here, because
    // handleOpenUrls only routes to this coroutine when the link has one.
    if (!request.hasSendableCode()) {
        // Not sent: a code like this came from no sign-in page of ours.
        failSignIn(
            QStringLiteral("the link's code is empty, longer than %1 characters or not printable (%2 characters)")
                .arg(RouteRequest::kMaxCodeLength)
                .arg(request.code->size()));
        co_return;
    }
    QPointer<UrlRouter> self(this);
    QPointer<backend::ApiClient> api(m_parts.api);
    std::optional<backend::ApiAuth::UserIdentity> identity;
    std::exception_ptr failure;
    try {
        // getToken may throw; the catch below turns a failure into an alert through failSignIn.
        QCoro::Task<backend::ApiAuth::UserIdentity> exchange = api->getToken(false, *request.code);
        identity = co_await std::move(exchange);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !api)
        co_return;
    if (failure) {
        failSignIn(recording::describeFailure(failure));
        co_return;
    }
    // The interceptor is given the tokens the exchange stored. A missing token becomes an empty
    // string.
    api->configureInterceptor(api->accessToken().value_or(QString()), api->refreshToken().value_or(QString()));
    // Only the exact value "true" continues onboarding. For example, "True" or "1" counts as
    // finished and marks onboarding completed.
    const bool continueOnboarding = request.onboarding == QLatin1String("true");
    m_parts.delegate->setUser(identity->id, identity->email);
    if (continueOnboarding) {
        if (m_parts.onboarding)
            m_parts.onboarding->continueAtMicrophoneStep();
        else
            qCInfo(lcUrlRouter) << "no onboarding flow in this build; onboarding opens where it was";
    } else if (!m_parts.settings->setValue(settings::kOnboardingCompleted, true)) {
        // A failed write is only logged; the popover below is still shown.
        qCWarning(lcUrlRouter) << "the completed onboarding could not be stored";
    }
    m_parts.delegate->showMainOrOnboarding();
    emit taskFinished();
}

// This is used both for a code that is refused before sending and for a failed exchange. Each path
// logs, reports under "SignInCodeError", shows the alert and emits taskFinished once.
void UrlRouter::failSignIn(const QString &why)
{
    qCWarning(lcUrlRouter).noquote() << "signing in with the link's code failed:" << why;
    m_parts.delegate->errorTracker()->captureError(QStringLiteral("SignInCodeError"), why);
    m_parts.delegate->showAlert(kAuthFailedTitle, kAuthFailedMessage);
    emit taskFinished();
}

} // namespace brelta::shell
