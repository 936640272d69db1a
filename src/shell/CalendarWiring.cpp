/*
 * Builds the calendar stack in dependency order: authenticator, events reader, nudge sink, then
 * manager. It then adds the small adapters through which the shell's sync state, the message
 * engine's lookahead and the meetings panel see that manager. The message engine and the panel are
 * attached later, through setMessageEngine and attachMeetingsPanel, and the panel is only mounted
 * once the delegate emits popoversSetUp. The CalendarService methods pass session actions to the
 * manager and authenticator. Where a stored Google account is involved, they set the stored Brelta
 * user id on the authenticator first.
 */
#include "shell/CalendarWiring.h"

#include "backend/client/ApiClient.h"
#include "calendar/GoogleEndpoints.h"
#include "calendar/panel/CalendarWidgetView.h"
#include "calendar/panel/MeetingsShell.h"
#include "designsystem/components/Alert.h"
#include "messages/NotificationManager.h"
#include "messages/RecordingControl.h"
#include "platform/Clock.h"
#include "platform/SettingsStore.h"
#include "platform/StoredSettings.h"
#include "shell/AppShell.h"
#include "shell/MainView.h"
#include "shell/MainViewViewModel.h"
#include "shell/popovers/MainRoot.h"
#include "shell/popovers/Popovers.h"

#include <QDesktopServices>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcCalendarWiring, "brelta.shell.CalendarWiring")

namespace brelta::shell {

// Receives the manager's nudges and passes them to the message engine if one is set. The engine is
// held by QPointer, so a destroyed engine reads as null: the nudge is then logged and left out,
// not sent to a dead object.
class CalendarWiring::Nudges final : public calendar::NudgeScheduler
{
public:
    void processNudge(const backend::ApiMessages::Message &message, const QDateTime &earliest,
                      const QDateTime &latest) override
    {
        if (engine)
            engine->processMessage(message, messages::NotificationManager::Window{earliest, latest});
        else
            qCInfo(lcCalendarWiring) << "no message engine in this build; a meeting nudge is left out";
    }
    // With no engine a cancel does nothing and, unlike processNudge, logs nothing.
    void cancelScheduledMessage(const QString &messageId) override
    {
        if (engine)
            engine->cancelScheduledMessage(messageId);
    }

    // Null until setMessageEngine sets it, and null again if that engine is destroyed.
    QPointer<messages::NotificationManager> engine;
};

// Re-emits the manager's syncedChanged as the shell's CalendarSyncState signal, so the shell
// depends only on that interface.
class CalendarWiring::SyncState final : public CalendarSyncState
{
public:
    explicit SyncState(calendar::GoogleCalendarManager *manager) : m_manager(manager)
    {
        connect(manager, &calendar::GoogleCalendarManager::syncedChanged, this, &CalendarSyncState::syncedChanged);
    }
    bool isSynced() const override { return m_manager->isSynced(); }

private:
    calendar::GoogleCalendarManager *m_manager;
};

class CalendarWiring::Lookahead final : public messages::CalendarLookahead
{
public:
    Lookahead(calendar::GoogleCalendarManager *manager, platform::Clock *clock) : m_manager(manager), m_clock(clock) {}

    bool isConnectedAndSynced() const override { return m_manager->isSynced(); }
    QCoro::Task<bool> hasEventWithin(std::chrono::seconds window) override
    {
        // Uses the injected clock rather than the system time and fetches the span from now to now
        // plus the window. For example, a 900-second window at 10:00 reads 10:00 to 10:15. The
        // result is true when the fetch returns at least one event.
        const QDateTime now = m_clock->now();
        QCoro::Task<QList<calendar::CalendarEvent>> reading = m_manager->fetchEvents(now, now.addSecs(window.count()));
        const QList<calendar::CalendarEvent> events = co_await std::move(reading);
        co_return !events.isEmpty();
    }

private:
    calendar::GoogleCalendarManager *m_manager;
    platform::Clock *m_clock;
};

// The application as the meetings panel reaches it.
class CalendarWiring::PanelShell final : public calendar::MeetingsShell
{
public:
    PanelShell(AppShell *delegate, designsystem::AlertPresenter *alerts, std::function<bool(const QUrl &)> openUrl)
        : m_delegate(delegate)
        , m_alerts(alerts)
        , m_openUrl(std::move(openUrl))
    {}

    void closeMainPopover() override
    {
        // Closes only when shown, so a panel action with the main popover already hidden never
        // reaches closePopover.
        if (m_delegate->isPopoverShown(PopoverKind::Main))
            m_delegate->closePopover(PopoverKind::Main);
    }
    void showRecorderPanel() override { m_delegate->mainViewModel()->switchMode(MainViewMode::Recording, true); }
    void showRecordingStartedPopover() override { m_delegate->showRecordingStartedPopover(); }
    void showModalAlert(const QString &title, const QString &message) override { m_alerts->showAlert(title, message); }
    void openUrl(const QUrl &url) override
    {
        // The open callback returns false when no browser could be opened; that failure is only
        // logged and the panel is not told.
        if (!m_openUrl(url))
            qCWarning(lcCalendarWiring) << "the browser could not be opened for a meeting's link";
    }

private:
    AppShell *m_delegate;
    designsystem::AlertPresenter *m_alerts;
    std::function<bool(const QUrl &)> m_openUrl;
};

// The recording session as the meetings panel sees it: the control the message cards use.
class CalendarWiring::PanelRecorder final : public calendar::MeetingRecorder
{
public:
    explicit PanelRecorder(messages::RecordingControl *recording) : m_recording(recording)
    {
        // Recording state changes are re-emitted as the recorder's stateChanged so the meetings
        // panel refreshes with them.
        connect(recording, &messages::RecordingControl::stateChanged, this, &MeetingRecorder::stateChanged);
    }

    recording::AudioRecordingState state() const override { return m_recording->state(); }
    // Returns the recording control's own task, so awaiting it awaits the practice recording's
    // start.
    QCoro::Task<> startPracticeRecording() override { return m_recording->startPracticeRecording(); }
    void setHasDisplayedRecordingPopover(bool shown) override { m_recording->setHasDisplayedRecordingPopover(shown); }

private:
    messages::RecordingControl *m_recording;
};

// The application as a Google consent hands control back to it.
class CalendarWiring::ConsentBack final : public calendar::ConsentReturn
{
public:
    explicit ConsentBack(AppShell *delegate) : m_delegate(delegate) {}
    void showMainOrOnboarding() override { m_delegate->showMainOrOnboarding(); }

private:
    AppShell *m_delegate;
};

// Fills every field from the build's compiled-in constants, each decoded as UTF-8. These are the
// constructor's defaults when no Google is passed.
CalendarWiring::Google CalendarWiring::Google::compiledIn()
{
    Google google;
    google.client.authUrl = QUrl(QString::fromUtf8(calendar::google::kAuthUrl));
    google.client.tokenUrl = QUrl(QString::fromUtf8(calendar::google::kTokenUrl));
    google.client.revocationUrl = QUrl(QString::fromUtf8(calendar::google::kRevocationUrl));
    google.client.userInfoUrl = QUrl(QString::fromUtf8(calendar::google::kUserInfoUrl));
    google.client.clientId = QString::fromUtf8(calendar::google::kClientId);
    google.client.clientSecret = QString::fromUtf8(calendar::google::kClientSecret);
    google.calendarApi = QUrl(QString::fromUtf8(calendar::google::kCalendarApi));
    return google;
}

CalendarWiring::CalendarWiring(platform::Clock *clock, QNetworkAccessManager *network,
                               platform::SettingsStore *settings, platform::SecretStore *secrets,
                               backend::ApiClient *api, Google google)
    : m_clock(clock)
    , m_settings(settings)
{
    // Each part is made after the parts it is given. The members are declared in this same order,
    // so destruction runs in reverse and the manager goes before the nudges, events reader and
    // authenticator it holds.
    m_authenticator = std::make_unique<calendar::GoogleAuthenticator>(google.client, secrets, network, clock);
    m_events = std::make_unique<calendar::GoogleCalendarEventsProvider>(m_authenticator.get(), network, clock,
                                                                        google.calendarApi);
    m_nudges = std::make_unique<Nudges>();
    // The manager gets coaching tips through a callable that asks the api for a new tip on each
    // call; the api must therefore outlive the wiring.
    m_manager = std::make_unique<calendar::GoogleCalendarManager>(
        calendar::GoogleCalendarManagerServices{m_authenticator.get(), m_events.get(), m_nudges.get(),
                                                [api] { return api->generateCoachingTip(); }, clock, settings});
    // Both adapters wrap the manager, so they can only be built once it exists.
    m_syncState = std::make_unique<SyncState>(m_manager.get());
    m_lookahead = std::make_unique<Lookahead>(m_manager.get(), clock);
}

CalendarWiring::~CalendarWiring() = default;

CalendarSyncState *CalendarWiring::syncState()
{
    return m_syncState.get();
}

void CalendarWiring::setMessageEngine(messages::NotificationManager *engine)
{
    // A null engine clears the nudge target, so later nudges are logged and left out. The
    // lookahead is handed only to a non-null engine; a null call does not take it back from an
    // earlier engine.
    m_nudges->engine = engine;
    if (engine)
        engine->setCalendarLookahead(m_lookahead.get());
}

void CalendarWiring::attachMeetingsPanel(MeetingsPanelParts parts)
{
    // Attaching is one-time: a second call logs a warning and keeps the first panel's parts,
    // adapters and connection.
    if (m_panelShell) {
        qCWarning(lcCalendarWiring) << "the meetings panel is already attached";
        return;
    }
    m_panelParts = std::move(parts);
    // The fallback presenter is owned by m_ownAlerts, so it lives as long as the wiring and the
    // PanelShell that points at it.
    if (!m_panelParts.alerts) {
        m_ownAlerts = std::make_unique<designsystem::ModalAlertPresenter>();
        m_panelParts.alerts = m_ownAlerts.get();
    }
    if (!m_panelParts.openUrl)
        m_panelParts.openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    m_panelShell = std::make_unique<PanelShell>(m_panelParts.delegate, m_panelParts.alerts, m_panelParts.openUrl);
    m_panelRecorder = std::make_unique<PanelRecorder>(m_panelParts.recording);
    m_consentBack = std::make_unique<ConsentBack>(m_panelParts.delegate);
    // From here on, a finished Google consent calls showMainOrOnboarding on the delegate.
    m_authenticator->setConsentReturn(m_consentBack.get());
    // The main view exists once the launch has set up the popovers.
    QObject::connect(m_panelParts.delegate, &AppShell::popoversSetUp, m_manager.get(),
                     [this] { mountMeetingsPanel(); });
}

void CalendarWiring::mountMeetingsPanel()
{
    AppShell *delegate = m_panelParts.delegate;
    // Walks from the main popover's window to its root, then to that root's main view. If the root
    // is not a MainRoot, or its main view is not a MainView, the method warns and no panel is
    // made.
    auto *mainRoot = qobject_cast<MainRoot *>(delegate->popovers()->window(PopoverKind::Main)->root());
    auto *mainView = mainRoot ? qobject_cast<MainView *>(mainRoot->mainView()) : nullptr;
    if (!mainView) {
        qCWarning(lcCalendarWiring) << "the main popover has no main view; the meetings panel is not shown";
        return;
    }
    // The panel is made with new and handed to setPanelContent for the calendar mode. The frame
    // that call returns is then set on the panel.
    auto *panel = new calendar::CalendarWidgetView(
        calendar::CalendarWidgetServices{m_manager.get(), m_panelRecorder.get(), m_panelShell.get(), m_clock,
                                         m_panelParts.analytics, delegate->errorTracker()});
    panel->setFrame(mainView->setPanelContent(MainViewMode::Calendar, calendar::CalendarWidgetView::title(), panel));
}

void CalendarWiring::restoreSession()
{
    // Only the signed-in Brelta user's own Google account comes back.
    m_authenticator->setUserId(m_settings->value(platform::settings::kUserId));
    // At launch this restores; after a wake it also syncs a calendar already connected.
    m_manager->handleWake();
}

void CalendarWiring::scheduleIntegrationReminder()
{
    // As in restoreSession, the stored Brelta user id is set on the authenticator before the
    // manager schedules the reminder.
    m_authenticator->setUserId(m_settings->value(platform::settings::kUserId));
    m_manager->scheduleIntegrationReminder();
}

void CalendarWiring::disconnect()
{
    m_manager->disconnectCalendar();
}

void CalendarWiring::signOutOfGoogle()
{
    // disconnect() has signed out of Google already; a second sign-out would only remove nothing again.
    if (m_authenticator->hasAccount())
        m_authenticator->signOut();
}

} // namespace brelta::shell
