// The meetings panel in its frame on the main popover's background, with a connected calendar holding a
// day of meetings: the local backend's fake Google, connected through its consent page as a browser would.

#include "GoogleBrowser.h"
#include "ScreenData.h"
#include "Shots.h"

#include "calendar/GoogleAuthenticator.h"
#include "calendar/GoogleCalendarEventsProvider.h"
#include "calendar/GoogleCalendarManager.h"
#include "calendar/NudgeScheduler.h"
#include "calendar/panel/CalendarWidgetView.h"
#include "calendar/panel/MeetingsShell.h"
#include "designsystem/components/WidgetContainerView.h"
#include "designsystem/foundation/GradientContainer.h"
#include "devserver/GoogleService.h"
#include "shell/PopoverSizes.h"

#include <QNetworkAccessManager>

#include <memory>
#include <stdexcept>

namespace brelta::screenshots {

namespace {

// Scheduler that drops every nudge and every cancellation, so the manager's reminders go nowhere.
class NoNudges final : public calendar::NudgeScheduler
{
public:
    void processNudge(const backend::ApiMessages::Message &, const QDateTime &, const QDateTime &) override {}
    void cancelScheduledMessage(const QString &) override {}
};

// Recorder that always reports Stopped; a practice start finishes at once without changing that
// state.
class StoppedRecorder final : public calendar::MeetingRecorder
{
public:
    using MeetingRecorder::MeetingRecorder;
    AudioRecordingState state() const override { return AudioRecordingState::Stopped; }
    QCoro::Task<> startPracticeRecording() override { co_return; }
    void setHasDisplayedRecordingPopover(bool) override {}
};

// Every request the panel makes to the application (closing, showing panels, alerts, opening
// links) is dropped.
class QuietMeetingsShell final : public calendar::MeetingsShell
{
public:
    void closeMainPopover() override {}
    void showRecorderPanel() override {}
    void showRecordingStartedPopover() override {}
    void showModalAlert(const QString &, const QString &) override {}
    void openUrl(const QUrl &) override {}
};

// The calendar as the program assembles it, over the local backend; lives as long as the shot's window.
class ConnectedCalendar : public QObject
{
public:
    // Builds the chain in dependency order: the authenticator against the local backend's auth and
    // token paths with the dev client id, then the events provider over it, then the manager over
    // both; each later step takes raw pointers to the earlier ones.
    explicit ConnectedCalendar(ScreenData &data, QObject *parent) : QObject(parent)
    {
        const QUrl base = data.server.baseUrl();
        calendar::GoogleClientConfig config;
        config.authUrl = base.resolved(QUrl(devserver::GoogleService::authPath));
        config.tokenUrl = base.resolved(QUrl(devserver::GoogleService::tokenPath));
        config.clientId = devserver::GoogleService::devClientId;
        m_auth = std::make_unique<calendar::GoogleAuthenticator>(config, &data.secrets, &m_network, &data.clock);
        // Consent pages the authenticator wants opened go to m_browser rather than a system
        // browser, and the opener returns whatever m_browser.open returns.
        m_auth->setUrlOpener([this](const QUrl &url) { return m_browser.open(url); });
        m_auth->setUserId(data.server.seededUser().id);
        QUrl api = base;
        // setPath replaces the base URL's whole path, whereas the auth and token URLs are resolved
        // against the base.
        api.setPath(devserver::GoogleService::calendarApiPath);
        m_events = std::make_unique<calendar::GoogleCalendarEventsProvider>(m_auth.get(), &m_network, &data.clock, api);
        backend::ApiClient *client = data.client.get();
        // The coaching-tip callback captures the raw client pointer, so `data` must outlive the
        // manager.
        manager = std::make_unique<calendar::GoogleCalendarManager>(calendar::GoogleCalendarManagerServices{
            m_auth.get(), m_events.get(), &m_nudges, [client] { return client->generateCoachingTip(); }, &data.clock,
            &data.settings});
    }

    ~ConnectedCalendar() override
    {
        // The manager uses the account and the reader: it goes first.
        manager.reset();
    }

    // Declared first, so it is destroyed last and outlives the authenticator and the events
    // provider that point to it.
    QNetworkAccessManager m_network;
    testsupport::calendar::Browser m_browser;
    NoNudges m_nudges;
    std::unique_ptr<calendar::GoogleAuthenticator> m_auth;
    std::unique_ptr<calendar::GoogleCalendarEventsProvider> m_events;
    std::unique_ptr<calendar::GoogleCalendarManager> manager;
    StoppedRecorder recorder;
    QuietMeetingsShell shell;
};

QWidget *meetingsPanel(ScreenData &data)
{
    // The fake Google gets a demo day around the fixed clock's time before connecting, so the
    // first sync already fetches these meetings.
    data.server.google().setEvents(devserver::GoogleService::demoDay(data.clock.now()));
    // Held in a unique_ptr until the window exists, so the throw below still destroys the
    // calendar.
    auto world = std::make_unique<ConnectedCalendar>(data, nullptr);
    bool synced = false;
    // Connected before connectCalendar so an early eventsSynced is not missed; using world as the
    // context drops the connection along with it.
    QObject::connect(world->manager.get(), &calendar::GoogleCalendarManager::eventsSynced, world.get(),
                     [&synced] { synced = true; });
    world->manager->connectCalendar();
    // Up to 20 s, because the consent and token round trip runs through the event loop.
    if (!ScreenData::waitUntil([&synced] { return synced; }, 20000))
        throw std::runtime_error("the fake Google calendar did not connect");
    auto *panel = new calendar::CalendarWidgetView(calendar::CalendarWidgetServices{
        world->manager.get(), &world->recorder, &world->shell, &data.clock, nullptr, nullptr});
    auto *frame = new designsystem::WidgetContainerView(calendar::CalendarWidgetView::title(), panel);
    panel->setFrame(frame);
    auto *window = new designsystem::BackgroundGradientContainer(frame);
    // After the frame among the window's children, so the panel goes before the calendar it reads.
    world.release()->setParent(window);
    window->resize(shell::sizes::kMainPopoverWidth, shell::sizes::kMainPopoverSettingsHeight);
    return window;
}

} // namespace

QList<Shot> meetingShots()
{
    // After the window is built, waits (default 5 s, result ignored) until the panel has left
    // loading and shows its meeting list.
    return {Shot{QStringLiteral("panel-meetings"), meetingsPanel, [](QWidget *root, ScreenData &) {
                     auto *panel = child<calendar::CalendarWidgetView>(root);
                     ScreenData::waitUntil(
                         [panel] { return panel->state() == calendar::CalendarWidgetView::State::List; });
                 }}};
}

} // namespace brelta::screenshots
