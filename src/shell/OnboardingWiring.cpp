/*
 * Builds the onboarding view model from the parts handed in, then carries out what that model asks
 * of the shell by forwarding each request to the attached delegate, the calendar or message
 * service, or the desktop's URL handler. The constructor gives the model a pointer back to this
 * object, so the model's shell calls land in the overrides below. `attach` supplies the delegate
 * and the recorder that `makeRoot` reads, so `attach` has to come before `makeRoot`. The delegate
 * is held in a QPointer and checked on each popover call, so those calls do nothing before
 * `attach` or after the delegate is gone.
 */
#include "shell/OnboardingWiring.h"

#include "backend/Hosts.h"
#include "designsystem/components/Alert.h"
#include "screens/RedirectToken.h"
#include "screens/onboarding/OnboardingView.h"
#include "screens/onboarding/OnboardingViewModel.h"
#include "screens/onboarding/TrialRecording.h"
#include "shell/AppShell.h"
#include "shell/Services.h"

#include <QDesktopServices>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcOnboardingWiring, "brelta.shell.OnboardingWiring")

namespace brelta::shell {

OnboardingWiring::OnboardingWiring(Parts parts)
    : m_parts(parts)
    , m_alerts(std::make_unique<designsystem::ModalAlertPresenter>())
{
    screens::OnboardingViewModel::Dependencies deps;
    deps.settings = m_parts.settings;
    deps.clock = m_parts.clock;
    deps.permissions = m_parts.permissions;
    // The view model keeps this object as its shell, so it must not outlive this wiring; `m_flow`
    // is owned here, which holds that.
    deps.shell = this;
    deps.google = m_parts.google;
    if (*backend::hosts::kWebApplication)
        deps.webBase = QUrl(QString::fromLatin1(backend::hosts::kScheme) + QStringLiteral("://")
                            + QString::fromLatin1(backend::hosts::kWebApplication));
    deps.redirectToken = QString::fromLatin1(screens::web::kRedirectToken);
    m_flow = std::make_unique<screens::OnboardingViewModel>(std::move(deps));
}

OnboardingWiring::~OnboardingWiring() = default;

void OnboardingWiring::attach(AppShell *delegate, recording::AudioRecorderManager *recorder)
{
    m_delegate = delegate;
    // The raw manager is wrapped once per attach; `makeRoot` passes the wrapper's pointer to the
    // view, so before any attach the view gets a null recorder.
    m_recorder = std::make_unique<screens::ManagerTrialRecorder>(recorder);
}

QWidget *OnboardingWiring::makeRoot()
{
    screens::OnboardingView::Dependencies deps;
    deps.flow = m_flow.get();
    // The error tracker is read from the delegate at this moment: null before `attach`.
    deps.settingsModel = {m_parts.api, m_parts.settings, m_parts.clock,
                          m_delegate ? m_delegate->errorTracker() : nullptr};
    deps.recorder = m_recorder.get();
    deps.alerts = m_alerts.get();
    deps.google = m_parts.google;
    deps.analytics = m_parts.analytics;
    auto *view = new screens::OnboardingView(std::move(deps));
    // The view is the connection's context, so the lambda stops firing when the view is destroyed;
    // the delegate may already be gone, hence the check.
    QObject::connect(view, &screens::OnboardingView::quitRequested, view, [this] {
        if (m_delegate)
            m_delegate->quit();
    });
    return view;
}

void OnboardingWiring::showOnboardingPopover()
{
    // The popover of a running onboarding stays as it is: showing it again would take the step back.
    if (m_delegate && !m_delegate->isPopoverShown(PopoverKind::Onboarding))
        m_delegate->showOnboardingPopover();
}

void OnboardingWiring::closeOnboardingPopover()
{
    // Closing happens only while this popover kind is shown, so a close never touches another
    // popover.
    if (m_delegate && m_delegate->isPopoverShown(PopoverKind::Onboarding))
        m_delegate->closePopover(PopoverKind::Onboarding);
}

void OnboardingWiring::showPostOnboardingHint()
{
    if (m_delegate)
        m_delegate->showPopover(PopoverKind::PostOnboarding, true);
}

bool OnboardingWiring::openInBrowser(const QUrl &url)
{
    // Returns false when the desktop could not open the URL; the result goes back to the view
    // model unchanged.
    return QDesktopServices::openUrl(url);
}

void OnboardingWiring::connectCalendar()
{
    // Restoring the Google session is what starts the hourly sync for the account connected meanwhile.
    m_parts.calendar->restoreSession();
}

void OnboardingWiring::startTrialPolling(std::chrono::seconds interval, std::chrono::seconds usualAfter)
{
    // Both durations go to the message service as they are; this object keeps no polling state of
    // its own.
    m_parts.messages->startTrialPolling(interval, usualAfter);
}

void OnboardingWiring::continueAtMicrophoneStep()
{
    // Opening the popover sets the first step from the permissions once their probes answer; the link's
    // step, taken after that opening, outdates that answer and holds.
    showOnboardingPopover();
    m_flow->continueAtMicrophoneStep();
}

} // namespace brelta::shell
