/*
 * The view model behind the settings panel: it loads preferences through the backend client, keeps
 * the goal and language selections, saves them, and stores the privacy-control choice in the local
 * settings store. Loads and saves are coroutines that, after their request returns, check that the
 * model still exists and that the epoch (raised by reset at sign-out) is unchanged; a load also
 * checks that it is still the newest, so stale answers are dropped. Goal toggles are debounced by
 * m_goalTimer, while a language choice is saved at once. Each kind has a SaveState, so one request
 * runs at a time and a newer selection queues behind it. A save slower than kSpinnerDelay raises
 * the change-loading flag, and failures raise an error flag shared with failed privacy-control
 * writes.
 */
#include "screens/settings/SettingsWidgetViewModel.h"

#include "backend/client/ApiClient.h"
#include "platform/Clock.h"
#include "platform/SettingsStore.h"
#include "platform/StoredSettings.h"
#include "platform/telemetry/ErrorTracker.h"
#include "recording/recorders/RecorderErrors.h"
#include "screens/settings/LanguageResolution.h"

#include <QLoggingCategory>
#include <QPointer>

namespace brelta::screens {

Q_LOGGING_CATEGORY(lcSettingsModel, "brelta.screens.SettingsWidgetViewModel")

using backend::ApiPreferences::AvailableGoal;
using backend::ApiPreferences::GetPreferencesResponse;
using backend::ApiPreferences::LanguageSpecification;
using platform::settings::kUseWebViewRecorderNewest;

// One kind of save (goals or language): at most one request in flight, and whether a newer selection
// waits to be sent after it.
struct SettingsWidgetViewModel::SaveState
{
    // Set from the start of a request until its answer is handled or reset runs; while set, a
    // further save of this kind is queued rather than started.
    bool running = false;
    // However many changes arrive during one request, the running save's end starts just one more
    // save, with the selection current at that moment.
    bool queued = false;
    // Fires when the running save has taken kSpinnerDelay; each kind keeps its own, so one save ending
    // does not hide the spinner of another still running.
    std::unique_ptr<platform::Timer> spinnerTimer;
    // Set when spinnerTimer fires; updateChangeLoading ORs the flags of both kinds.
    bool spinnerDue = false;
};

SettingsWidgetViewModel::SettingsWidgetViewModel(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_deps(dependencies)
    , m_goalTimer(m_deps.clock->createTimer())
    , m_tooltipTimer(m_deps.clock->createTimer())
    , m_goalSave(std::make_unique<SaveState>())
    , m_languageSave(std::make_unique<SaveState>())
{
    connect(m_goalTimer.get(), &platform::Timer::timeout, this, &SettingsWidgetViewModel::saveGoals);
    connect(m_tooltipTimer.get(), &platform::Timer::timeout, this, [this] {
        m_isTooltipShown = false;
        emit tooltipShownChanged();
    });
    // The lambda keeps a raw SaveState pointer; it cannot outlive it, since the timer it is
    // connected to is owned by that same SaveState.
    for (SaveState *save : {m_goalSave.get(), m_languageSave.get()}) {
        save->spinnerTimer = m_deps.clock->createTimer();
        connect(save->spinnerTimer.get(), &platform::Timer::timeout, this, [this, save] {
            save->spinnerDue = true;
            updateChangeLoading();
        });
    }
}

SettingsWidgetViewModel::~SettingsWidgetViewModel() = default;

bool SettingsWidgetViewModel::isUseWebViewRecorder() const
{
    return m_deps.settings->value(kUseWebViewRecorderNewest);
}

// Loading --------------------------------------------------------------------------------------------

void SettingsWidgetViewModel::loadPreferences()
{
    // A new number per load: runLoad applies an answer only while its number is still the newest,
    // so of overlapping loads the last one started wins. Starting a load also clears a previous
    // load error.
    const quint64 load = ++m_latestLoad;
    m_loadRunning = true;
    setLoading(true, false);
    runLoad(load, m_epoch);
}

void SettingsWidgetViewModel::cancelLoad()
{
    if (!m_loadRunning)
        return;
    m_loadRunning = false;
    // The request itself runs on to its end; a different number makes its answer leave the model alone.
    ++m_latestLoad;
    // Before any load has succeeded the model stays loading, so the panel keeps its first-load
    // page instead of an empty list.
    setLoading(!m_hasLoadedOnce, false);
}

QCoro::Task<> SettingsWidgetViewModel::runLoad(quint64 load, quint64 epoch)
{
    // The model may be destroyed while the request is awaited; self is checked before any member
    // is touched again.
    QPointer<SettingsWidgetViewModel> self(this);
    backend::ApiClient *client = m_deps.client;
    std::optional<GetPreferencesResponse> response;
    std::exception_ptr failure;
    // Any exception from the request is kept as an exception_ptr for report rather than leaving
    // the coroutine.
    try {
        QCoro::Task<GetPreferencesResponse> request = client->getPreferences();
        response = co_await std::move(request);
    } catch (...) {
        failure = std::current_exception();
    }
    // An older load answering after a newer one started must not overwrite what the newer one brings.
    if (!self || epoch != m_epoch || load != m_latestLoad)
        co_return;
    m_loadRunning = false;
    if (failure) {
        report(QStringLiteral("loading the preferences"), failure);
        setLoading(false, true);
        co_return;
    }
    // response is set here, since only a failed request leaves it empty.
    applyPreferences(*response);
    m_hasLoadedOnce = true;
    setLoading(false, false);
}

void SettingsWidgetViewModel::applyPreferences(const GetPreferencesResponse &response)
{
    m_availableGoals = response.globalGoalSpecification.availableGoals;
    // A kind with a save waiting or running keeps the user's newer selection; its save decides.
    if (!goalSaveBusy()) {
        // Both the goal preferences and their list are optional; if either is missing the user has
        // no goal selected.
        const auto &goals = response.userPreferences.goalPreferences;
        m_selectedGoals.clear();
        if (goals && goals->goals) {
            for (const QString &goal : *goals->goals)
                m_selectedGoals.append(goal);
        }
        // The baseline a failed goal save rolls back to.
        m_prevSelectedGoals = m_selectedGoals;
    }
    emit goalsChanged();

    const auto &global = response.globalLanguageSpecification;
    m_availableLanguages = offeredLanguages(global);
    if (!m_languageSave->running && !m_languageSave->queued) {
        // The current selection goes in alongside the response.
        m_selectedLanguage = resolveSelectedLanguage(global, response.userPreferences, m_selectedLanguage);
        m_prevSelectedLanguage = m_selectedLanguage;
    }
    emit languagesChanged();
}

void SettingsWidgetViewModel::setLoading(bool loading, bool error)
{
    // Emits only when one of the two flags changes.
    if (m_isLoading == loading && m_errorLoading == error)
        return;
    m_isLoading = loading;
    m_errorLoading = error;
    emit loadingChanged();
}

// Goals ----------------------------------------------------------------------------------------------

void SettingsWidgetViewModel::toggleGoal(const AvailableGoal &goal)
{
    // Removing a goal is always allowed; adding one when kMaxGoals are already selected returns
    // with no signal and no save.
    if (m_selectedGoals.contains(goal.goal)) {
        m_selectedGoals.removeAll(goal.goal);
    } else if (m_selectedGoals.size() >= kMaxGoals) {
        return;
    } else {
        m_selectedGoals.append(goal.goal);
    }
    emit goalsChanged();
    // Each toggle restarts the single-shot timer, so a burst of toggles within kGoalSaveDelay
    // sends one save.
    m_goalTimer->start(kGoalSaveDelay, platform::Timer::Mode::SingleShot);
}

bool SettingsWidgetViewModel::goalSaveBusy() const
{
    // A selection still waiting on the debounce timer counts as busy too, so applyPreferences does
    // not overwrite changes not yet sent.
    return m_goalTimer->isActive() || m_goalSave->running || m_goalSave->queued;
}

void SettingsWidgetViewModel::saveGoals()
{
    if (m_goalSave->running) {
        m_goalSave->queued = true;
        return;
    }
    startGoalSave();
}

void SettingsWidgetViewModel::startGoalSave()
{
    m_goalSave->running = true;
    setErrorLoadingChange(false);
    beginSave(*m_goalSave);
    // The selection is copied into the parameter, so toggles made during the request do not change
    // what is sent.
    runGoalSave(m_selectedGoals, m_epoch);
}

QCoro::Task<> SettingsWidgetViewModel::runGoalSave(QStringList sent, quint64 epoch)
{
    QPointer<SettingsWidgetViewModel> self(this);
    backend::ApiClient *client = m_deps.client;
    std::exception_ptr failure;
    try {
        QCoro::Task<> request = client->setGoals(sent);
        co_await std::move(request);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || epoch != m_epoch)
        co_return;
    SaveState &save = *m_goalSave;
    save.running = false;
    endSave(save);
    // On success the sent list becomes the new baseline.
    if (!failure)
        m_prevSelectedGoals = sent;
    else
        report(QStringLiteral("saving the goals"), failure);

    // A newer selection is waiting: its save alone decides what the screen ends with.
    if (save.queued) {
        save.queued = false;
        startGoalSave();
        co_return;
    }
    // No rollback while a newer toggle waits on the timer, since its save will decide. Example:
    // saved [A], user picks [A, B], the save fails and nothing else is pending, so the selection
    // returns to [A] and the error shows.
    if (m_goalTimer->isActive() || !failure)
        co_return;
    m_selectedGoals = m_prevSelectedGoals;
    emit goalsChanged();
    setErrorLoadingChange(true);
}

// Language -------------------------------------------------------------------------------------------

void SettingsWidgetViewModel::selectLanguage(const LanguageSpecification &language)
{
    // Shown at once, before any save; a running save makes this one wait in the queue.
    m_selectedLanguage = language;
    emit languagesChanged();
    if (m_languageSave->running) {
        m_languageSave->queued = true;
        return;
    }
    startLanguageSave();
}

void SettingsWidgetViewModel::startLanguageSave()
{
    m_languageSave->running = true;
    setErrorLoadingChange(false);
    beginSave(*m_languageSave);
    // m_selectedLanguage holds a value here: selectLanguage set it, and a queued restart only
    // follows a save of the same epoch.
    runLanguageSave(*m_selectedLanguage, m_epoch);
}

QCoro::Task<> SettingsWidgetViewModel::runLanguageSave(LanguageSpecification sent, quint64 epoch)
{
    QPointer<SettingsWidgetViewModel> self(this);
    backend::ApiClient *client = m_deps.client;
    std::exception_ptr failure;
    try {
        QCoro::Task<> request = client->setFeedbackLanguage(sent.language);
        co_await std::move(request);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || epoch != m_epoch)
        co_return;
    SaveState &save = *m_languageSave;
    save.running = false;
    endSave(save);
    if (!failure)
        m_prevSelectedLanguage = sent;
    else
        report(QStringLiteral("saving the feedback language"), failure);

    if (save.queued) {
        save.queued = false;
        startLanguageSave();
        co_return;
    }
    // Unlike goals there is no debounce timer to wait for: any failure with nothing queued rolls
    // back.
    if (!failure)
        co_return;
    setErrorLoadingChange(true);
    m_selectedLanguage = m_prevSelectedLanguage;
    emit languagesChanged();
}

// Save feedback --------------------------------------------------------------------------------------

void SettingsWidgetViewModel::beginSave(SaveState &save)
{
    // The spinner shows only if this save is still running when kSpinnerDelay ends.
    save.spinnerDue = false;
    save.spinnerTimer->start(kSpinnerDelay, platform::Timer::Mode::SingleShot);
}

void SettingsWidgetViewModel::endSave(SaveState &save)
{
    // Stopping the timer keeps a quick save from ever showing the spinner.
    save.spinnerTimer->stop();
    save.spinnerDue = false;
    updateChangeLoading();
}

void SettingsWidgetViewModel::updateChangeLoading()
{
    const bool loading = m_goalSave->spinnerDue || m_languageSave->spinnerDue;
    if (loading == m_isChangeLoading)
        return;
    m_isChangeLoading = loading;
    emit changeLoadingChanged();
}

void SettingsWidgetViewModel::setErrorLoadingChange(bool error)
{
    // The save error and the privacy-store error are kept apart so clearing one leaves the other
    // shown.
    setErrorFlags(error, m_privacyStoreFailed);
}

void SettingsWidgetViewModel::setPrivacyStoreFailed(bool failed)
{
    setErrorFlags(m_saveFailed, failed);
}

void SettingsWidgetViewModel::setErrorFlags(bool saveFailed, bool privacyStoreFailed)
{
    const bool before = isErrorLoadingChange();
    m_saveFailed = saveFailed;
    m_privacyStoreFailed = privacyStoreFailed;
    // isErrorLoadingChange is computed from both flags; the signal fires only when that combined
    // value changes.
    if (isErrorLoadingChange() != before)
        emit errorLoadingChangeChanged();
}

void SettingsWidgetViewModel::report(const QString &what, const std::exception_ptr &failure)
{
    reportFailure(m_deps.errorTracker, what, failure);
}

void SettingsWidgetViewModel::reportFailure(platform::ErrorTracker *errorTracker, const QString &what,
                                            const std::exception_ptr &failure)
{
    // Always logged; sent to the error tracker only when one is given.
    const QString description = recording::describeFailure(failure);
    qCWarning(lcSettingsModel).noquote() << what << "failed:" << description;
    if (errorTracker)
        errorTracker->captureError(QStringLiteral("SettingsError"), what + QStringLiteral(" failed: ") + description);
}

// Privacy control ------------------------------------------------------------------------------------

bool SettingsWidgetViewModel::setUseWebViewRecorder(bool on)
{
    const QString key = kUseWebViewRecorderNewest.key.storedName();
    // Read as a raw optional, so a key that was absent before can be removed again on failure.
    const std::optional<bool> before = m_deps.settings->boolValue(key);
    // Storing the value it already has counts as success and changes nothing.
    if (m_deps.settings->value(kUseWebViewRecorderNewest) == on)
        return true;
    if (m_deps.settings->setValue(kUseWebViewRecorderNewest, on)) {
        // A goal or language save that failed has still not been retried: its error stays.
        setPrivacyStoreFailed(false);
        // Turning the control off shows the tooltip; turning it on hides it.
        setEchoCancellationTooltip(on);
        emit useWebViewRecorderChanged();
        return true;
    }
    // The store keeps an unsaved value in memory; put the old one back there too, or the next recording
    // would follow a choice that the next launch forgets.
    if (before)
        m_deps.settings->setBool(key, *before);
    else
        m_deps.settings->remove(key);
    // The store gives no exception, so one is built to give report a description.
    report(QStringLiteral("storing privacy control"),
           std::make_exception_ptr(std::runtime_error("the settings file could not be written")));
    setPrivacyStoreFailed(true);
    // Emitted on failure too, so listeners read the value again, now the restored one.
    emit useWebViewRecorderChanged();
    return false;
}

void SettingsWidgetViewModel::setEchoCancellationTooltip(bool on)
{
    // Each call restarts the tooltip's time, so a second switch-off shows it for a full
    // kTooltipDuration again.
    m_tooltipTimer->stop();
    const bool shown = !on;
    if (shown)
        m_tooltipTimer->start(kTooltipDuration, platform::Timer::Mode::SingleShot);
    if (shown == m_isTooltipShown)
        return;
    m_isTooltipShown = shown;
    emit tooltipShownChanged();
}

// Sign-out -------------------------------------------------------------------------------------------

void SettingsWidgetViewModel::reset()
{
    // A new epoch makes every load and save still in flight drop its answer.
    ++m_epoch;
    m_loadRunning = false;
    m_goalTimer->stop();
    m_tooltipTimer->stop();
    for (SaveState *save : {m_goalSave.get(), m_languageSave.get()}) {
        save->spinnerTimer->stop();
        save->running = false;
        save->queued = false;
        save->spinnerDue = false;
    }
    m_availableGoals.clear();
    m_selectedGoals.clear();
    m_prevSelectedGoals.clear();
    m_availableLanguages.clear();
    m_selectedLanguage.reset();
    m_prevSelectedLanguage.reset();
    m_hasLoadedOnce = false;
    m_isTooltipShown = false;
    updateChangeLoading();
    setErrorFlags(false, false);
    // After a sign-out the model is back in its first-load state until the next load answers.
    setLoading(true, false);
    // Emitted unconditionally so views drop the last user's lists.
    emit goalsChanged();
    emit languagesChanged();
    emit tooltipShownChanged();
}

} // namespace brelta::screens
