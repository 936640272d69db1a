// The settings panel in its frame on the main popover's background: loaded (with the language list open,
// scrolled to the goals, and the answer to "Check for updates"), loading, failed, and the calendar connected.

#include "ScreenData.h"
#include "Shots.h"

#include "designsystem/components/BrandButton.h"
#include "designsystem/components/BrandDropdownMenu.h"
#include "designsystem/components/WidgetContainerView.h"
#include "designsystem/foundation/GradientContainer.h"
#include "devserver/GatewayService.h"
#include "recording/recorders/IAudioRecorder.h"
#include "recording/session/AudioRecorderManager.h"
#include "recording/upload/RecordingHandOff.h"
#include "screens/settings/CalendarConnection.h"
#include "screens/settings/SettingsBlock.h"
#include "screens/settings/SettingsWidgetView.h"
#include "screens/settings/SettingsWidgetViewModel.h"
#include "shell/PopoverSizes.h"

#include <QScrollArea>
#include <QScrollBar>

namespace brelta::screenshots {

namespace {

// The connection state is fixed at construction; an email exists only when connected, and
// connecting or disconnecting does nothing.
class FixedCalendar final : public screens::CalendarConnection
{
public:
    explicit FixedCalendar(bool connected) : m_connected(connected) {}
    bool isSynced() const override { return m_connected; }
    std::optional<QString> accountEmail() const override
    {
        return m_connected ? std::optional<QString>(QStringLiteral("dev@brelta.test")) : std::nullopt;
    }
    void connectCalendar() override {}
    void disconnectCalendar() override {}

private:
    bool m_connected;
};

// A recorder that runs as soon as it is asked and hears nothing: enough for the session to be recording.
class SilentRecorder final : public recording::IAudioRecorder
{
public:
    // The state changes only through start, stop, pause and resume; the stored delegate is never
    // called.
    AudioRecordingState recordingState() const override { return m_state; }
    recording::AudioRecorderDelegate *delegate() const override { return m_delegate; }
    void setDelegate(recording::AudioRecorderDelegate *delegate) override { m_delegate = delegate; }
    QCoro::Task<> start(QUrl) override
    {
        m_state = AudioRecordingState::Recording;
        co_return;
    }
    QCoro::Task<> stop() override
    {
        m_state = AudioRecordingState::Stopped;
        co_return;
    }
    QCoro::Task<> pause() override
    {
        m_state = AudioRecordingState::Paused;
        co_return;
    }
    QCoro::Task<> resume() override
    {
        m_state = AudioRecordingState::Recording;
        co_return;
    }

private:
    AudioRecordingState m_state = AudioRecordingState::Stopped;
    recording::AudioRecorderDelegate *m_delegate = nullptr;
};

class NoUploads final : public recording::RecordingHandOff
{
public:
    // Finished recordings are dropped, so nothing is uploaded.
    void enqueue(const recording::FinishedRecording &) override {}
};

// The program's recording session, over silent recorders, with a recording running.
class RunningSession : public QObject
{
public:
    explicit RunningSession(ScreenData &data)
    {
        // Recordings go into the temporary storage, and both recorder factories make silent
        // recorders.
        recording::AudioRecorderManager::Options options;
        options.recordingsFolder = data.storage.filePath(QStringLiteral("Recordings"));
        options.microphoneRecorder = [] { return std::make_unique<SilentRecorder>(); };
        options.filteredRecorder = [] { return std::make_unique<SilentRecorder>(); };
        manager = std::make_unique<recording::AudioRecorderManager>(
            recording::AudioRecorderManager::Services{data.clock, data.settings, m_uploads}, options);
        // The task is held in a local while the loop runs; waitUntil drives it until the manager
        // reports Recording, up to the default 5 s.
        QCoro::Task<> start = manager->startRecording(recording::RecordingPurpose::Practice);
        const bool started =
            ScreenData::waitUntil([this] { return manager->recordingState() == AudioRecordingState::Recording; });
        if (!started)
            throw std::runtime_error("the recording session did not start");
    }

    // Declared before manager, so it exists before the manager gets a reference to it and is
    // destroyed after the manager.
    NoUploads m_uploads;
    std::unique_ptr<recording::AudioRecorderManager> manager;
};

// The panel with its own model, calendar link and frame; everything is a child of the returned widget.
// With `session` (made a child too) the panel sees its recording.
QWidget *settingsPanel(ScreenData &data, bool calendarConnected = false, RunningSession *session = nullptr)
{
    // The model and the calendar start without a parent and are reparented to the window below, so
    // deleting the window frees everything.
    auto *model = new screens::SettingsWidgetViewModel(
        screens::SettingsWidgetViewModel::Dependencies{data.client.get(), &data.settings, &data.clock, nullptr});
    auto *calendar = new FixedCalendar(calendarConnected);
    screens::SettingsWidgetView::Dependencies deps;
    deps.model = model;
    deps.clock = &data.clock;
    deps.calendar = calendar;
    // With no session the panel gets no recorder.
    deps.recorder = session ? session->manager.get() : nullptr;
    deps.username = [] { return QStringLiteral("dev@brelta.test"); };
    deps.webBase = data.server.baseUrl();
    // Reports every link as opened without opening anything.
    deps.openUrl = [](const QUrl &) { return true; };
    auto *panel = new screens::SettingsWidgetView(deps);
    auto *frame = new designsystem::WidgetContainerView(QStringLiteral("Settings"), panel);
    // The panel learns its frame after the frame has taken the panel.
    panel->setContainer(frame);
    auto *window = new designsystem::BackgroundGradientContainer(frame);
    model->setParent(window);
    calendar->setParent(window);
    if (session)
        session->setParent(window);
    window->resize(shell::sizes::kMainPopoverWidth, shell::sizes::kMainPopoverSettingsHeight);
    return window;
}

screens::SettingsWidgetView *panelIn(QWidget *root)
{
    return child<screens::SettingsWidgetView>(root);
}

// Waits up to 5 s for the panel to leave its first-load page, whether to the loaded or the failed
// page; callers ignore the result.
bool waitForLoad(QWidget *root)
{
    auto *panel = panelIn(root);
    return ScreenData::waitUntil(
        [panel] { return panel->shownPage() != screens::SettingsWidgetView::Page::FirstLoad; });
}

void scrollTo(QWidget *root, screens::SettingsBlock *block)
{
    // Uses the block's y within its parent as the scroll offset; the scroll bar clamps values
    // beyond its maximum.
    panelIn(root)->scrollArea()->verticalScrollBar()->setValue(block->y());
}

} // namespace

QList<Shot> settingsShots()
{
    // The preferences path whose answers the loading and failed shots hang or fail.
    const QString preferences = devserver::GatewayService::preferencesPath;
    QList<Shot> shots;
    shots << Shot{QStringLiteral("settings-loaded"), [](ScreenData &data) { return settingsPanel(data); },
                  [](QWidget *root, ScreenData &) { waitForLoad(root); }};
    shots << Shot{QStringLiteral("settings-loaded-calendar"),
                  [](ScreenData &data) { return settingsPanel(data, true); },
                  [](QWidget *root, ScreenData &) { waitForLoad(root); }};
    shots << Shot{QStringLiteral("settings-language-open"), [](ScreenData &data) { return settingsPanel(data); },
                  [](QWidget *root, ScreenData &) {
                      waitForLoad(root);
                      auto *panel = panelIn(root);
                      scrollTo(root, panel->calendarBlock());
                      // Opens the language list after scrolling to the calendar block.
                      panel->languageMenu()->setExpanded(true);
                  }};
    shots << Shot{QStringLiteral("settings-goals"), [](ScreenData &data) { return settingsPanel(data); },
                  [](QWidget *root, ScreenData &) {
                      waitForLoad(root);
                      scrollTo(root, panelIn(root)->goalsBlock());
                  }};
    shots << Shot{QStringLiteral("settings-account"), [](ScreenData &data) { return settingsPanel(data); },
                  [](QWidget *root, ScreenData &) {
                      waitForLoad(root);
                      scrollTo(root, panelIn(root)->accountBlock());
                  }};
    // "Check for updates", pressed where the user finds it: at the end of the list.
    shots << Shot{QStringLiteral("settings-update-checked"), [](ScreenData &data) { return settingsPanel(data); },
                  [](QWidget *root, ScreenData &) {
                      waitForLoad(root);
                      QScrollBar *scroll = panelIn(root)->scrollArea()->verticalScrollBar();
                      // Scrolls to the end before clicking, so the result below the button is in
                      // view.
                      scroll->setValue(scroll->maximum());
                      panelIn(root)->updateButton()->click();
                  }};
    // While a recording runs, privacy control cannot change.
    shots << Shot{QStringLiteral("settings-locked"),
                  [](ScreenData &data) { return settingsPanel(data, false, new RunningSession(data)); },
                  [](QWidget *root, ScreenData &) {
                      waitForLoad(root);
                      // Settles first, then scrolls to the privacy block, which the running
                      // session locks.
                      scrollTo(root, panelIn(root)->privacyBlock());
                  }};
    shots << Shot{QStringLiteral("settings-loading"),
                  [preferences](ScreenData &data) {
                      // Preferences requests hang, so the panel stays on its first-load page.
                      data.server.setHang(preferences, true);
                      return settingsPanel(data);
                  },
                  [preferences](QWidget *, ScreenData &data) { data.server.setHang(preferences, false); }};
    shots << Shot{QStringLiteral("settings-failed"),
                  [preferences](ScreenData &data) {
                      // Preferences answers with 500, so the first load fails.
                      data.server.setFailure(preferences, 500);
                      return settingsPanel(data);
                  },
                  [preferences](QWidget *root, ScreenData &data) {
                      waitForLoad(root);
                      // Cleared only after the panel has left its first-load page, so the failure
                      // is shown before the server recovers.
                      data.server.clearFailure(preferences);
                  }};
    return shots;
}

} // namespace brelta::screenshots
