/*
 * Drives the onboarding steps: which page the popover shows, what each button does and how the
 * flow ends. Every step change goes through goToStep, which counts it in m_stepChange, and shown
 * counts showings in m_showing. The two coroutines compare the counts they captured with the
 * current ones after each await and drop answers the flow has moved past. Finishing closes the
 * popover and waits kFinishDelay on the clock's timer. It then stores completion, resets to
 * welcome, shows the hint and starts the calendar sync when a Google user is connected.
 * m_signInWait tracks browser sign-ins and is finished when a user id is stored or the flow leaves
 * welcome.
 */
#include "screens/onboarding/OnboardingViewModel.h"

#include "platform/Clock.h"
#include "platform/SettingsStore.h"
#include "platform/StoredSettings.h"
#include "platform/permissions/PermissionManager.h"
#include "screens/WebAddress.h"
#include "screens/onboarding/OnboardingSeams.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QUrlQuery>

#include <utility>

Q_LOGGING_CATEGORY(lcOnboardingViewModel, "brelta.screens.OnboardingViewModel")

namespace brelta::screens {

namespace settings = platform::settings;
using platform::MicrophoneAuthorization;

// Names for the debug log; a value outside the enum gives "unknown".
const char *onboardingStepName(OnboardingStep step)
{
    switch (step) {
    case OnboardingStep::Welcome:
        return "welcome";
    case OnboardingStep::SetGoals:
        return "setGoals";
    case OnboardingStep::CalendarSync:
        return "calendarSync";
    case OnboardingStep::MicrophonePermission:
        return "microphonePermission";
    case OnboardingStep::SystemAudioPermission:
        return "systemAudioPermission";
    case OnboardingStep::TryRecording:
        return "tryRecording";
    case OnboardingStep::PostRecording:
        return "postRecording";
    }
    return "unknown";
}

namespace {

// Example: a token of a&b=c makes the query redirect=a%26b%3Dc, a single item. When pageAt gives
// no valid address, the result is an empty QUrl, which openWebPage refuses.
QUrl webPage(const QUrl &webBase, const QString &path, const QString &redirectToken)
{
    QUrl page = web::pageAt(webBase, path);
    if (!page.isValid())
        return {};
    // The token goes in percent-encoded whatever it holds: it must not add query items of its own.
    page.setQuery(QStringLiteral("redirect=") + QString::fromLatin1(QUrl::toPercentEncoding(redirectToken)),
                  QUrl::StrictMode);
    return page;
}

} // namespace

OnboardingViewModel::OnboardingViewModel(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    , m_finishTimer(m_deps.clock->createTimer())
    , m_signInWait(m_deps.clock)
{
    // Registered so OnboardingStep can travel through queued signal connections.
    qRegisterMetaType<OnboardingStep>();
    connect(m_finishTimer.get(), &platform::Timer::timeout, this, &OnboardingViewModel::completeOnboarding);
    // The hand-over signs the user in, whichever page the flow then shows.
    connect(m_deps.settings, &platform::SettingsStore::changed, this, [this](const QString &key) {
        // Only the user id key matters, and only once it holds a value; clearing it at sign-out
        // does not end a wait.
        if (key == settings::kUserId.storedName() && hasStoredUser())
            m_signInWait.finish();
    });
}

OnboardingViewModel::~OnboardingViewModel() = default;

bool OnboardingViewModel::hasStoredUser() const
{
    return !m_deps.settings->value(settings::kUserId).isEmpty();
}

void OnboardingViewModel::goToStep(OnboardingStep step)
{
    // Bumped even when the step stays the same, so any probe awaiting an answer becomes stale.
    ++m_stepChange;
    qCDebug(lcOnboardingViewModel) << "step" << onboardingStepName(m_step) << "->" << onboardingStepName(step);
    m_step = step;
    // Leaving welcome ends a pending browser sign-in wait, so the welcome page's overdue note no
    // longer applies.
    if (step != OnboardingStep::Welcome)
        m_signInWait.finish();
    // Emitted also when the step stays: the view slides the page in again, as on every showing.
    emit stepChanged(step);
}

void OnboardingViewModel::shown()
{
    // Captured before anything else, so a second showing while the probes run makes this one's
    // answer stale.
    const quint64 showing = ++m_showing;
    // A finished onboarding that shows again is a new one (after a sign-out).
    if (m_finish == Finish::Done)
        m_finish = Finish::None;
    // The welcome path is synchronous, and its goToStep also bumps m_stepChange, which invalidates
    // probes still running from an earlier showing.
    if (!hasStoredUser()) {
        goToStep(OnboardingStep::Welcome);
        return;
    }
    // The task is not awaited: the coroutine runs up to its first await and resumes on its own
    // when the probes answer.
    applyInitialStep(showing, m_stepChange);
}

QCoro::Task<> OnboardingViewModel::applyInitialStep(quint64 showing, quint64 stepChange)
{
    // Guards against the view model being destroyed while the probe is pending.
    QPointer<OnboardingViewModel> self(this);
    QCoro::Task<> refresh = m_deps.permissions->refresh();
    co_await std::move(refresh);
    if (!self)
        co_return;
    // Example: shown at m_showing 3; if the popover is shown again (4) before refresh ends, this
    // answer is dropped. Otherwise: no user goes to welcome, and an unauthorized microphone goes
    // to goals, the path on through calendar and microphone. Granted system audio goes straight to
    // the trial; anything else goes to the system audio page.
    if (showing != m_showing || stepChange != m_stepChange) {
        qCDebug(lcOnboardingViewModel) << "the permission answer came after the flow moved on; dropped";
        co_return;
    }
    // The user may have gone while the probes ran.
    if (!hasStoredUser())
        goToStep(OnboardingStep::Welcome);
    else if (m_deps.permissions->microphoneAuthStatus() != MicrophoneAuthorization::Authorized)
        goToStep(OnboardingStep::SetGoals);
    else if (m_deps.permissions->hasSystemAudioAccess())
        goToStep(OnboardingStep::TryRecording);
    else
        goToStep(OnboardingStep::SystemAudioPermission);
}

// Static so the address can be built without an instance; sign-in and sign-up share webPage's
// encoding.
QUrl OnboardingViewModel::signInPage(const QUrl &webBase, const QString &redirectToken)
{
    return webPage(webBase, QStringLiteral("/coach/auth"), redirectToken);
}

QUrl OnboardingViewModel::signUpPage(const QUrl &webBase, const QString &redirectToken)
{
    return webPage(webBase, QStringLiteral("/coach/signup"), redirectToken);
}

void OnboardingViewModel::signInPressed()
{
    openWebPage(signInPage(m_deps.webBase, m_deps.redirectToken));
}

void OnboardingViewModel::signUpPressed()
{
    openWebPage(signUpPage(m_deps.webBase, m_deps.redirectToken));
}

void OnboardingViewModel::retryWebSignIn()
{
    // Does nothing once the wait has ended, for example after the user id was stored.
    if (m_signInWait.isWaiting())
        openWebPage(m_signInWait.page());
}

void OnboardingViewModel::openWebPage(const QUrl &page)
{
    // An invalid page never reaches the browser, and no wait is started for it.
    if (!page.isValid()) {
        qCWarning(lcOnboardingViewModel) << "this build has no valid web address; nothing to open";
        return;
    }
    const bool opened = m_deps.shell->openInBrowser(page);
    if (!opened)
        qCWarning(lcOnboardingViewModel).noquote() << "the browser could not be asked to open" << page.path();
    // The wait starts even when the browser could not be asked, and it is told whether it was.
    m_signInWait.start(page, opened);
}

void OnboardingViewModel::goalsDone()
{
    // A second press after the step moved would otherwise skip the calendar page.
    if (m_step == OnboardingStep::SetGoals)
        goToStep(OnboardingStep::CalendarSync);
}

void OnboardingViewModel::calendarDone()
{
    // The calendar page's hand-over comes 1.5 s after the connection: by then the user may be elsewhere.
    if (m_step == OnboardingStep::CalendarSync)
        goToStep(OnboardingStep::MicrophonePermission);
}

void OnboardingViewModel::continueAtMicrophoneStep()
{
    // Unlike the button handlers this moves the flow from any step, and as a step change it drops
    // pending probes.
    goToStep(OnboardingStep::MicrophonePermission);
}

void OnboardingViewModel::turnOnMicrophone()
{
    // The flag keeps a second press from starting a second system request while one is pending.
    if (m_step != OnboardingStep::MicrophonePermission || m_microphoneRequestRunning)
        return;
    m_microphoneRequestRunning = true;
    // The step count is captured so the answer can be dropped if the flow moves on meanwhile.
    requestMicrophone(m_stepChange);
}

QCoro::Task<> OnboardingViewModel::requestMicrophone(quint64 stepChange)
{
    QPointer<OnboardingViewModel> self(this);
    QCoro::Task<bool> request = m_deps.permissions->requestMicrophoneAccess();
    const bool granted = co_await std::move(request);
    if (!self)
        co_return;
    // A refusal ends onboarding whatever step now shows; only the granted path checks stepChange.
    // finishOnboarding ignores a repeat.
    if (!granted) {
        m_microphoneRequestRunning = false;
        qCInfo(lcOnboardingViewModel) << "the microphone cannot be recorded; onboarding ends without the trial";
        finishOnboarding();
        co_return;
    }
    m_deps.shell->showOnboardingPopover();
    QCoro::Task<> refresh = m_deps.permissions->refresh();
    co_await std::move(refresh);
    if (!self)
        co_return;
    // Cleared before the stale check, so a dropped answer still lets a later press ask again.
    m_microphoneRequestRunning = false;
    if (stepChange != m_stepChange) {
        qCDebug(lcOnboardingViewModel) << "the microphone answer came after the flow moved on; dropped";
        co_return;
    }
    // Skips the system audio page when access is already there.
    goToStep(m_deps.permissions->hasSystemAudioAccess() ? OnboardingStep::TryRecording
                                                        : OnboardingStep::SystemAudioPermission);
}

void OnboardingViewModel::giveSystemAudioAccess()
{
    // Nothing here changes the step: the page stays until something else moves the flow.
    m_deps.permissions->refreshSystemAudioAccess();
    m_deps.permissions->openScreenCapturePrivacySettings();
}

void OnboardingViewModel::trialRecordingFinished()
{
    if (m_step != OnboardingStep::TryRecording)
        return;
    goToStep(OnboardingStep::PostRecording);
    // The session posts its own outcome (which sets its polling interval) to the event loop; ours must come
    // after it, or the trial's report would be polled for at the slower pace.
    QMetaObject::invokeMethod(
        this, [this] { m_deps.shell->startTrialPolling(kTrialPollingInterval, kTrialPollingLimit); },
        Qt::QueuedConnection);
}

void OnboardingViewModel::finishOnboarding()
{
    // A second "Skip" or "Got it", or a skip after a refusal, must not show a second hint.
    if (m_finish != Finish::None)
        return;
    // Pending lasts until the timer fires; isFinishing reports this window.
    m_finish = Finish::Pending;
    m_deps.shell->closeOnboardingPopover();
    // 500 ms after the close, the timer calls completeOnboarding.
    m_finishTimer->start(kFinishDelay, platform::Timer::Mode::SingleShot);
}

void OnboardingViewModel::completeOnboarding()
{
    // Done keeps finishOnboarding a no-op until shown() resets it for a new onboarding after a
    // sign-out.
    m_finish = Finish::Done;
    // A failed store is only logged; the rest of the finish still runs.
    if (!m_deps.settings->setValue(settings::kOnboardingCompleted, true))
        qCWarning(lcOnboardingViewModel) << "the finished onboarding could not be stored";
    // Resets to welcome so the view holds that page while the popover is closed.
    goToStep(OnboardingStep::Welcome);
    m_deps.shell->showPostOnboardingHint();
    // A null connection or no connected user skips the calendar sync.
    if (m_deps.google && m_deps.google->hasConnectedUser())
        m_deps.shell->connectCalendar();
}

} // namespace brelta::screens
