/*
 * Builds the onboarding popover's content and swaps its pages as the flow's step changes. The
 * constructor wires one animation whose 0-to-1 value positions both the incoming page and the
 * leaving one, then shows the flow's current step at once. showStep builds the new page inside the
 * stage and keeps the old one in m_leaving. It starts the slide only when the view is visible and
 * a page was already there. finishSlide ends any slide, deletes the leaving page later and lays
 * the current page over the whole stage. makePage builds each step's page with callbacks into the
 * flow.
 */
#include "screens/onboarding/OnboardingView.h"

#include "designsystem/components/HighlightBlurView.h"
#include "designsystem/components/Transition.h"
#include "screens/frames/OnboardingBackgroundView.h"
#include "screens/onboarding/OnboardingPages.h"
#include "screens/onboarding/OnboardingViewModel.h"
#include "screens/onboarding/SetGoalsView.h"
#include "screens/onboarding/TrialRecording.h"

#include <QLoggingCategory>
#include <QShowEvent>

Q_LOGGING_CATEGORY(lcOnboardingView, "brelta.screens.OnboardingView")

namespace brelta::screens {

OnboardingView::OnboardingView(Dependencies dependencies, QWidget *parent)
    : QWidget(parent)
    , m_deps(std::move(dependencies))
    , m_stage(new QWidget)
{
    m_background = new OnboardingBackgroundView(true, m_stage, this);
    m_slide.setDuration(int(kSlideDuration.count()));
    m_slide.setEasingCurve(designsystem::easing::easeInOut());
    m_slide.setStartValue(0.0);
    m_slide.setEndValue(1.0);
    // Example: at progress 0.4 on a 400-pixel stage in a left-to-right layout, the new page sits
    // at x=240 and the old one at x=-160. At 1 the new page rests at 0 and the old one is a full
    // width off the leading edge.
    connect(&m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        const int width = m_stage->width();
        const qreal progress = value.toReal();
        // Trailing edge in, leading edge out, mirrored for right-to-left layouts.
        const int direction = layoutDirection() == Qt::RightToLeft ? -1 : 1;
        if (m_page)
            m_page->move(direction * int((1 - progress) * width), 0);
        if (m_leaving)
            m_leaving->move(-direction * int(progress * width), 0);
    });
    connect(&m_slide, &QVariantAnimation::finished, this, &OnboardingView::finishSlide);
    connect(m_deps.flow, &OnboardingViewModel::stepChanged, this, &OnboardingView::showStep);
    // The first page comes straight from the flow's current step. With no earlier page, m_leaving
    // is null and showStep settles it without a slide.
    showStep(m_deps.flow->step());
}

OnboardingView::~OnboardingView() = default;

void OnboardingView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Only a show the program asks for counts; spontaneous show events come from the window system
    // and must not restart the flow.
    if (!event->spontaneous())
        m_deps.flow->shown();
}

void OnboardingView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_background->setGeometry(rect());
    // While sliding, the animation owns the page's position; setting the geometry here would snap
    // it to its resting place mid-slide.
    if (!isSliding() && m_page)
        m_page->setGeometry(m_stage->rect());
}

void OnboardingView::showStep(OnboardingStep step)
{
    if (m_background->highlight())
        m_background->highlight()->setVisible(step == OnboardingStep::Welcome);
    // Ends a slide still running so its leaving page is dropped now; otherwise m_leaving would be
    // overwritten below and that page left showing on the stage.
    finishSlide();
    // The goals page is told it is leaving before it is replaced. A hand-off it returns is kept
    // for the next goals page that makePage builds; a null return keeps the earlier one.
    if (auto *goals = qobject_cast<SetGoalsView *>(m_page.data())) {
        if (GoalsSaveHandOff *handOff = goals->leave(m_deps.settingsModel.client, this))
            m_goalsHandOff = handOff;
    }
    m_leaving = m_page;
    m_page = makePage(step);
    m_page->setParent(m_stage);
    m_page->setGeometry(m_stage->rect());
    m_page->show();
    // Without an old page, or while the view is hidden, there is nothing to watch slide, so the
    // old page goes at once.
    if (!m_leaving || !isVisible()) {
        finishSlide();
        return;
    }
    m_slide.stop();
    m_slide.start();
}

void OnboardingView::finishSlide()
{
    m_slide.stop();
    if (m_leaving) {
        m_leaving->hide();
        // deleteLater rather than delete: the step change often starts in a button callback of the
        // leaving page, which is still on the stack.
        m_leaving->deleteLater();
        m_leaving = nullptr;
    }
    // Also clears any offset a stopped slide left on the current page.
    if (m_page)
        m_page->setGeometry(m_stage->rect());
}

QWidget *OnboardingView::makePage(OnboardingStep step)
{
    OnboardingViewModel *flow = m_deps.flow;
    switch (step) {
    case OnboardingStep::Welcome:
        return makeWelcomePage([flow] { flow->signInPressed(); }, [flow] { flow->signUpPressed(); },
                               [this] { emit quitRequested(); }, flow->webSignInWait(),
                               [flow] { flow->retryWebSignIn(); });
    case OnboardingStep::SetGoals:
        // Both of the page's actions lead to goalsDone. The hand-off kept from an earlier goals
        // visit goes to the new page.
        return new SetGoalsView(
            std::make_unique<SettingsWidgetViewModel>(m_deps.settingsModel), [flow] { flow->goalsDone(); },
            [flow] { flow->goalsDone(); }, m_goalsHandOff);
    case OnboardingStep::CalendarSync:
        return new CalendarSyncPage(m_deps.google, m_deps.analytics, [flow] { flow->calendarDone(); });
    case OnboardingStep::MicrophonePermission:
        return makeMicrophonePermissionPage([flow] { flow->turnOnMicrophone(); });
    case OnboardingStep::SystemAudioPermission:
        return makeSystemAudioPermissionPage([flow] { flow->giveSystemAudioAccess(); });
    case OnboardingStep::TryRecording: {
        // The control is parented to the page, so it is deleted when the page leaves. Its finished
        // signal only moves the flow while the step is still TryRecording.
        auto *control = new TrialRecordingControl(TrialRecordingControl::Dependencies{
            m_deps.recorder, m_deps.alerts, m_deps.analytics, m_deps.settingsModel.errorTracker});
        connect(control, &TrialRecordingControl::finished, flow, &OnboardingViewModel::trialRecordingFinished);
        auto *page = new TryRecordingPage(m_deps.recorder, control, [flow] { flow->finishOnboarding(); });
        control->setParent(page);
        return page;
    }
    case OnboardingStep::PostRecording:
        return makePostRecordingPage([flow] { flow->finishOnboarding(); });
    }
    // Reached only for a value outside the enum; an empty widget keeps m_page non-null for the
    // calls that follow in showStep.
    qCWarning(lcOnboardingView) << "no page for step" << int(step);
    return new QWidget;
}

} // namespace brelta::screens
