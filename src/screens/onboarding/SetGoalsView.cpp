/*
 * Builds the onboarding goals page as three stacked states (a spinner, a load failure with a retry
 * button, and the goal chips with Continue), each chosen from the signals of a per-visit
 * SettingsWidgetViewModel. Showing the page calls load(), which first waits for the previous
 * visit's GoalsSaveHandOff to settle so it reads the newest saved list. A chip click toggles the
 * goal in the model and then re-reads the selection. leave() blocks further choices, detaches and
 * resets the model, and sends any still-unsaved selection through a new hand-off that deletes
 * itself once it has settled.
 */
#include "screens/onboarding/SetGoalsView.h"

#include "backend/client/ApiClient.h"
#include "designsystem/components/Banners.h"
#include "designsystem/components/BrandButton.h"
#include "designsystem/components/LoaderView.h"
#include "designsystem/layout/FlexibleView.h"
#include "platform/telemetry/ErrorTracker.h"
#include "screens/frames/OnboardingIconElement.h"
#include "screens/settings/SettingsWidgetViewModel.h"

#include <QStackedLayout>
#include <QVBoxLayout>

namespace brelta::screens {

using designsystem::BrandButton;

namespace {

constexpr int kChipSpacing = 4;
constexpr int kChipsSidePadding = 8;

// Frame-owned: the hand-off may go (the program quits) while the request runs.
QCoro::Task<> sendGoals(QPointer<GoalsSaveHandOff> handOff, backend::ApiClient *client, QStringList goals,
                        QPointer<platform::ErrorTracker> errorTracker)
{
    // A thrown request is reported and then falls through to settled(), so a load waiting on this
    // hand-off is released whatever the answer.
    try {
        QCoro::Task<> request = client->setGoals(goals);
        co_await std::move(request);
    } catch (...) {
        SettingsWidgetViewModel::reportFailure(errorTracker, QStringLiteral("saving the goals chosen before leaving"),
                                               std::current_exception());
    }
    // The owner may destroy the hand-off while the request is suspended; the QPointer is then null
    // and no signal is emitted on a dead object.
    if (handOff)
        emit handOff->settled();
}

} // namespace

void GoalsSaveHandOff::send(backend::ApiClient *client, QStringList goals, platform::ErrorTracker *errorTracker)
{
    m_pending = true;
    // This is connected before sendGoals starts, because the coroutine can reach settled() before
    // send returns, and m_pending must still be cleared then.
    connect(this, &GoalsSaveHandOff::settled, this, [this] { m_pending = false; });
    sendGoals(QPointer<GoalsSaveHandOff>(this), client, std::move(goals),
              QPointer<platform::ErrorTracker>(errorTracker));
}

// Page --------------------------------------------------------------------------------------------------

SetGoalsView::SetGoalsView(std::unique_ptr<SettingsWidgetViewModel> model, std::function<void()> onSkipPress,
                           std::function<void()> onNextPress, QPointer<GoalsSaveHandOff> previous, QWidget *parent)
    : QWidget(parent)
    , m_model(std::move(model))
    , m_previous(std::move(previous))
{
    // stateArea becomes the content of the OnboardingIconElement below; m_states shows one of its
    // three pages at a time.
    auto *stateArea = new QWidget;
    m_states = new QStackedLayout(stateArea);

    m_loading = new QWidget;
    auto *loadingLayout = new QVBoxLayout(m_loading);
    loadingLayout->setContentsMargins(0, 0, 0, 0);
    loadingLayout->addStretch();
    loadingLayout->addWidget(new designsystem::LoaderView, 0, Qt::AlignHCenter);
    loadingLayout->addStretch();
    m_states->addWidget(m_loading);

    m_loadFailed = new QWidget;
    auto *failedLayout = new QVBoxLayout(m_loadFailed);
    failedLayout->setContentsMargins(0, 0, 0, 0);
    failedLayout->addWidget(new designsystem::ErrorBanner(kLoadError));
    m_tryAgain = new BrandButton(QStringLiteral("Try again"), std::nullopt, BrandButton::Type::Text,
                                 BrandButton::Shape::Smooth, BrandButton::Size::Small);
    failedLayout->addWidget(m_tryAgain, 0, Qt::AlignHCenter);
    failedLayout->addStretch();
    // The retry only asks the model to load; the model's loadingChanged then brings the stack back
    // to the spinner through refreshState.
    connect(m_tryAgain, &BrandButton::clicked, this, [this] { m_model->loadPreferences(); });
    m_states->addWidget(m_loadFailed);

    m_goals = new QWidget;
    auto *goalsLayout = new QVBoxLayout(m_goals);
    goalsLayout->setContentsMargins(0, 0, 0, 0);
    goalsLayout->setSpacing(0);
    // The chips flow in centred rows at the width of their names, as many to a row as fit: in two even
    // columns a name like "Use fewer filler words" would not fit its half of the page. They start at the
    // top of the area: a negative spacing above them would not move them up but squeeze their rows.
    auto *chipsHost = new QWidget;
    // The chips are spaced 4 px apart, with 8 px side padding on the host.
    m_chipsLayout = new designsystem::FlexibleView(kChipSpacing, Qt::AlignHCenter, chipsHost);
    m_chipsLayout->setContentsMargins(kChipsSidePadding, 0, kChipsSidePadding, 0);
    goalsLayout->addWidget(chipsHost);
    goalsLayout->addStretch();
    m_saveError = new designsystem::ErrorBanner(kSaveError);
    goalsLayout->addWidget(m_saveError);
    goalsLayout->addSpacing(4);
    m_continue = new BrandButton(QStringLiteral("Continue"), std::nullopt, BrandButton::Type::Primary,
                                 BrandButton::Shape::Smooth, BrandButton::Size::Medium);
    m_continue->setFullSize(true);
    goalsLayout->addWidget(m_continue);
    // onNextPress is captured by value and may be empty; the click is then ignored.
    connect(m_continue, &BrandButton::clicked, this, [onNextPress] {
        if (onNextPress)
            onNextPress();
    });
    m_states->addWidget(m_goals);

    auto *page = new OnboardingIconElement(kTitle, kSubtitle, designsystem::IconName::Progress, std::move(onSkipPress),
                                           stateArea);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page);

    // Both loading signals lead to refreshState, which also rebuilds the chips, so a finished load
    // refreshes the list and its selection together.
    connect(m_model.get(), &SettingsWidgetViewModel::loadingChanged, this, &SetGoalsView::refreshState);
    connect(m_model.get(), &SettingsWidgetViewModel::goalsChanged, this, &SetGoalsView::rebuildChips);
    connect(m_model.get(), &SettingsWidgetViewModel::errorLoadingChangeChanged, this, &SetGoalsView::refreshState);
    // These calls match the page to the model's current state before any signal has arrived.
    rebuildChips();
    refreshState();
}

SetGoalsView::~SetGoalsView() = default;

void SetGoalsView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Only Qt's own show (from setVisible) loads; a window-system re-expose, such as restoring a
    // minimised window, does not reload.
    if (!event->spontaneous())
        load();
}

void SetGoalsView::load()
{
    if (m_previous && m_previous->isPending()) {
        // Reading now would bring back the list from before the last visit's choice.
        connect(m_previous, &GoalsSaveHandOff::settled, this, &SetGoalsView::load, Qt::SingleShotConnection);
        return;
    }
    m_model->loadPreferences();
}

GoalsSaveHandOff *SetGoalsView::leave(backend::ApiClient *client, QObject *owner)
{
    // leave() acts once; a second call returns null and sends nothing.
    if (std::exchange(m_left, true))
        return nullptr;
    const QStringList chosen = m_model->selectedGoals();
    // QStringList compares in order, so [a,b] against a stored [b,a] counts as pending. Before the
    // first load, nothing counts as chosen.
    const bool pending = m_model->hasLoadedOnce() && chosen != m_model->prevSelectedGoals();
    // The emptied model would turn the page into a spinner with no goals as it slides out.
    m_model->disconnect(this);
    // Its own timer and answers die with it; ours carries the newest list.
    m_model->reset();
    if (!pending)
        return nullptr;
    // The parent is owner, so the hand-off outlives this page and can be passed to the next visit.
    auto *handOff = new GoalsSaveHandOff(owner);
    handOff->send(client, chosen, m_model->errorTracker());
    connect(handOff, &GoalsSaveHandOff::settled, handOff, &QObject::deleteLater);
    return handOff;
}

void SetGoalsView::refreshState()
{
    // Loading wins over an error, so a retry shows the spinner even while the old error is still
    // set.
    if (m_model->isLoading())
        m_states->setCurrentWidget(m_loading);
    else if (m_model->errorLoading())
        m_states->setCurrentWidget(m_loadFailed);
    else
        m_states->setCurrentWidget(m_goals);
    // The save-error banner is independent of the stacked state.
    m_saveError->setVisible(m_model->isErrorLoadingChange());
    rebuildChips();
}

void SetGoalsView::rebuildChips()
{
    const auto &goals = m_model->availableGoals();
    // Chips are rebuilt only when the count or order of titles differs; a reload with the same
    // list keeps the existing chip widgets.
    bool same = qsizetype(goals.size()) == m_chips.size();
    for (qsizetype i = 0; same && i < m_chips.size(); ++i)
        same = m_chips[i]->title() == goals[size_t(i)].humanReadableGoalName;
    if (!same) {
        qDeleteAll(m_chips);
        m_chips.clear();
        for (size_t i = 0; i < goals.size(); ++i) {
            auto *chip = new GoalChip(goals[i].humanReadableGoalName, GoalChip::Style::Onboarding);
            // The goal is copied into the lambda, so the click does not depend on the model's list
            // staying put.
            const backend::ApiPreferences::AvailableGoal goal = goals[i];
            // The model decides; the chip shows what it decided.
            connect(chip, &GoalChip::clicked, this, [this, goal] {
                // After leave() the model has been reset, so clicks are dropped.
                if (m_left)
                    return;
                m_model->toggleGoal(goal);
                // The selection is re-read right after the toggle, so the chips follow the model's
                // decision.
                refreshChips();
            });
            m_chipsLayout->addWidget(chip);
            m_chips << chip;
        }
        // The rows the chips take decide the host's height; its column must ask again.
        m_chipsLayout->parentWidget()->updateGeometry();
    }
    refreshChips();
}

void SetGoalsView::refreshChips()
{
    const auto &goals = m_model->availableGoals();
    const QStringList &selected = m_model->selectedGoals();
    // Bounded by both sizes in case the model's list changed without a rebuild.
    for (qsizetype i = 0; i < m_chips.size() && size_t(i) < goals.size(); ++i) {
        const bool isSelected = selected.contains(goals[size_t(i)].goal);
        m_chips[i]->setSelected(isSelected);
        // Once the limit is reached, selected chips stay enabled so they can be deselected, and
        // every other chip is disabled.
        m_chips[i]->setEnabled(isSelected || selected.size() < SettingsWidgetViewModel::kMaxGoals);
    }
}

} // namespace brelta::screens
