/*
 * Builds the in-app messages subsystem once and acts as its MessageService front. assemble() first
 * fills in a default alert presenter and URL opener when none are given. It then creates the shell
 * adapter that routes message actions to the application delegate, then the store, then the
 * notification manager over them. Finally it installs the notification popover's root and connects
 * the delegate's wake and popovers-set-up signals, the latter mounting the notifications panel
 * into the main view. Until a calendar lookahead is set, the manager uses one that reports no
 * connected calendar. Before assemble, the MessageService calls do nothing, some of them with a
 * warning.
 */
#include "shell/MessagesWiring.h"

#include "designsystem/components/Alert.h"
#include "messages/CalendarLookahead.h"
#include "messages/MessagesShell.h"
#include "messages/NotificationManager.h"
#include "messages/NotificationStore.h"
#include "messages/NotificationsPanel.h"
#include "platform/AppError.h"
#include "shell/AppShell.h"
#include "shell/MainView.h"
#include "shell/MainViewViewModel.h"
#include "shell/popovers/MainRoot.h"
#include "shell/popovers/NotificationRoot.h"
#include "shell/popovers/Popovers.h"

#include <QDesktopServices>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcMessagesWiring, "brelta.shell.MessagesWiring")

namespace brelta::shell {

namespace {

// The calendar while no calendar service is joined to the messages: not connected, so the tips do not
// wait for it; reading it is refused rather than answered with an invented "free".
class NotConnectedCalendar final : public messages::CalendarLookahead
{
public:
    // Reports no calendar, so the coaching tips go ahead without waiting for one.
    bool isConnectedAndSynced() const override { return false; }
    QCoro::Task<bool> hasEventWithin(std::chrono::seconds) override
    {
        // Awaiting this always fails with a general AppError; callers must handle the exception
        // and never receive false.
        throw platform::AppError(platform::AppError::Kind::General, QStringLiteral("no calendar is connected"));
        co_return false;
    }
};

// The application as the message services and cards reach it.
class DelegateMessagesShell final : public messages::MessagesShell
{
public:
    DelegateMessagesShell(AppShell *delegate, designsystem::AlertPresenter *alerts,
                          std::function<bool(const QUrl &)> openUrl)
        : m_delegate(delegate)
        , m_alerts(alerts)
        , m_openUrl(std::move(openUrl))
    {}

    // Each call forwards straight to the delegate, which is not checked for null.
    bool isNotificationPopoverShown() const override { return m_delegate->isPopoverShown(PopoverKind::Notification); }
    void showNotificationPopover() override { m_delegate->showPopover(PopoverKind::Notification, false); }
    void closeNotificationPopover() override { m_delegate->closeNotificationPopover(); }
    void showRecorderPanel() override
    {
        // Switches without animation before showing, so the popover opens already at the recording
        // size.
        m_delegate->mainViewModel()->switchMode(MainViewMode::Recording, false);
        m_delegate->showMainPopover();
    }
    void showRecordingStartedPopover() override { m_delegate->showRecordingStartedPopover(); }
    void showModalAlert(const QString &title, const QString &message) override { m_alerts->showAlert(title, message); }
    void openUrl(const QUrl &url) override
    {
        // A refusal is only logged; the message's flow continues either way.
        if (!m_openUrl(url))
            qCWarning(lcMessagesWiring) << "the browser could not be opened for a message's link";
    }

private:
    AppShell *m_delegate;
    designsystem::AlertPresenter *m_alerts;
    std::function<bool(const QUrl &)> m_openUrl;
};

} // namespace

MessagesWiring::MessagesWiring() : m_notConnected(std::make_unique<NotConnectedCalendar>()) {}

MessagesWiring::~MessagesWiring() = default;

void MessagesWiring::assemble(MessagesWiringParts parts)
{
    // m_manager is set only in assemble, so it marks a finished assembly; a second call keeps the
    // first call's parts.
    if (m_manager) {
        qCWarning(lcMessagesWiring) << "the messages are already assembled";
        return;
    }
    m_parts = std::move(parts);
    AppShell *delegate = m_parts.delegate;
    if (!m_parts.alerts) {
        // The wiring owns the default presenter, and m_parts.alerts points into it.
        m_ownAlerts = std::make_unique<designsystem::ModalAlertPresenter>();
        m_parts.alerts = m_ownAlerts.get();
    }
    // Filled in before the shell is built; the shell copies this function and calls it without
    // checking.
    if (!m_parts.openUrl)
        m_parts.openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    m_shell = std::make_unique<DelegateMessagesShell>(delegate, m_parts.alerts, m_parts.openUrl);
    m_store = std::make_unique<messages::NotificationStore>(m_parts.settings, m_parts.clock);
    m_manager = std::make_unique<messages::NotificationManager>(
        messages::NotificationManagerServices{m_parts.client, m_parts.settings, m_parts.clock, m_parts.analytics,
                                              delegate->errorTracker(), m_store.get(), m_parts.recording});
    // The manager gets the shell and the no-calendar lookahead right away, so both are in place
    // before any polling or tips start.
    m_manager->setShell(m_shell.get());
    m_manager->setCalendarLookahead(m_notConnected.get());

    NotificationRootServices root;
    root.store = m_store.get();
    root.client = m_parts.client;
    root.clock = m_parts.clock;
    root.cards = messages::CardServices{m_shell.get(), m_parts.recording, m_parts.analytics, delegate->errorTracker()};
    // The root reaches its popover only through these callbacks on the delegate.
    root.isPopoverShown = [delegate] { return delegate->isPopoverShown(PopoverKind::Notification); };
    root.closePopover = [delegate] { delegate->closePopover(PopoverKind::Notification); };
    root.setContentSize = [delegate](QSize size) {
        delegate->popovers()->setContentSize(PopoverKind::Notification, size);
    };
    // Before the launch sets up the popovers, which then keep this content.
    delegate->popovers()->setRoot(PopoverKind::Notification, new NotificationRoot(std::move(root)));

    // Timers that keep wall-clock times re-arm on wake; polling restarts there too.
    QObject::connect(delegate, &AppShell::systemWoke, m_manager.get(), &messages::NotificationManager::handleWake);
    // The main view exists once the launch has set up the popovers.
    QObject::connect(delegate, &AppShell::popoversSetUp, m_manager.get(), [this] { mountNotificationsPanel(); });
}

void MessagesWiring::mountNotificationsPanel()
{
    // Walks from the main popover window's root to its MainView; either cast gives null when the
    // content is of another type.
    auto *mainRoot = qobject_cast<MainRoot *>(m_parts.delegate->popovers()->window(PopoverKind::Main)->root());
    auto *mainView = mainRoot ? qobject_cast<MainView *>(mainRoot->mainView()) : nullptr;
    if (!mainView) {
        qCWarning(lcMessagesWiring) << "the main popover has no main view; the notifications panel is not shown";
        return;
    }
    mainView->setPanelContent(MainViewMode::Notifications, messages::NotificationsPanelContent::title(),
                              new messages::NotificationsPanelContent(m_store.get(), m_shell.get()));
}

void MessagesWiring::setCalendarLookahead(messages::CalendarLookahead *lookahead)
{
    // Before assemble there is no manager, so the lookahead is dropped; passing null restores the
    // no-calendar lookahead.
    if (m_manager)
        m_manager->setCalendarLookahead(lookahead ? lookahead : m_notConnected.get());
}

NotificationRoot *MessagesWiring::notificationRoot() const
{
    // Null before assemble, when no delegate is known yet.
    if (!m_parts.delegate)
        return nullptr;
    return qobject_cast<NotificationRoot *>(m_parts.delegate->popovers()->window(PopoverKind::Notification)->root());
}

// MessageService -----------------------------------------------------------------------------------------

void MessagesWiring::startMessagesPolling(std::chrono::seconds interval)
{
    if (!m_manager) {
        qCWarning(lcMessagesWiring) << "messages are not assembled yet; polling does not start";
        return;
    }
    m_manager->startMessagesPolling(interval);
}

void MessagesWiring::startTrialPolling(std::chrono::seconds interval, std::chrono::seconds usualAfter)
{
    if (!m_manager) {
        qCWarning(lcMessagesWiring) << "messages are not assembled yet; polling does not start";
        return;
    }
    // Same guard as startMessagesPolling; only the extra usualAfter argument differs at the
    // manager.
    m_manager->startMessagesPolling(interval, usualAfter);
}

void MessagesWiring::scheduleCoachingTips()
{
    if (!m_manager) {
        qCWarning(lcMessagesWiring) << "messages are not assembled yet; no coaching tips";
        return;
    }
    m_manager->scheduleCoachingTips();
}

void MessagesWiring::stopTimers()
{
    // Does nothing before assemble.
    if (m_manager)
        m_manager->stopAllTimers();
}

void MessagesWiring::clearProcessedMessageIds()
{
    if (m_manager)
        m_manager->clearProcessedMessageIds();
}

void MessagesWiring::clearMessagesAndHistory()
{
    // Before assemble there is no store and nothing to clear.
    if (!m_store)
        return;
    // The next user must not find the last one's message open by the icon.
    if (m_parts.delegate->isPopoverShown(PopoverKind::Notification))
        m_parts.delegate->closePopover(PopoverKind::Notification);
    m_store->clear();
    m_store->clearHistory();
}

} // namespace brelta::shell
