/*
 * Polls the messaging service and sends each message it has not yet handled down one route: show
 * now, wait on a deadline timer, or drop. Each waiting message sits in m_scheduled under its id
 * with its own DeadlineTimer, and m_slots lets only one message per slot wait at a time. When a
 * timer fires, the message's window is checked again before it is shown. showMessage() queues
 * every shown message in the store, adds it to the history and adds its id to the saved processed
 * ids, which later polls skip. clearProcessedMessageIds() bumps m_generation, so coroutines that
 * resume after a sign-out see a stale session and change nothing; coaching tips run on their own
 * timer, which re-arms itself.
 */
#include "messages/NotificationManager.h"

#include "analytics/AnalyticsManager.h"
#include "analytics/Event.h"
#include "backend/client/ApiClient.h"
#include "messages/CalendarLookahead.h"
#include "messages/CoachingTips.h"
#include "messages/MessagesShell.h"
#include "messages/NotificationStore.h"
#include "messages/RecordingControl.h"
#include "platform/Clock.h"
#include "platform/DeadlineTimer.h"
#include "platform/SettingsStore.h"
#include "platform/StoredSettings.h"
#include "platform/WireTime.h"
#include "platform/telemetry/ErrorTracker.h"

#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QTimeZone>

Q_LOGGING_CATEGORY(lcNotificationManager, "brelta.messages.NotificationManager")

namespace brelta::messages {

namespace Api = backend::ApiMessages;
namespace settings = platform::settings;
using Api::Message;

// Kept in m_scheduled through a shared_ptr, so a caller that takes it out of the hash can keep
// using it; the entry owns its timer until cancelScheduledMessage() hands the timer to
// deleteLater().
struct NotificationManager::Scheduled
{
    Message message;
    std::optional<Window> fixed; // instants that no change of zone moves; none: the message's local texts
    std::unique_ptr<platform::DeadlineTimer> timer;
};

namespace {

// One message of a poll; a fetch that fails yields nothing and the others go on.
QCoro::Task<std::optional<Message>> fetchOne(backend::ApiClient *client, QString messageId)
{
    try {
        // An exception raised while this fetch is awaited ends up in the catch below, so the
        // poll's loop over its fetches only ever receives an empty result.
        QCoro::Task<Message> fetch = client->getUserMessage(messageId);
        Message message = co_await std::move(fetch);
        co_return message;
    } catch (const std::exception &error) {
        qCInfo(lcNotificationManager) << "message" << messageId << "could not be fetched:" << error.what();
        co_return std::nullopt;
    }
}

} // namespace

NotificationManager::NotificationManager(NotificationManagerServices services, QObject *parent)
    : QObject(parent)
    , m_services(services)
    , m_zoneId(QTimeZone::systemTimeZoneId())
    , m_pollTimer(services.clock->createTimer())
    , m_usualPaceTimer(services.clock->createTimer())
    , m_tipTimer(std::make_unique<platform::DeadlineTimer>(services.clock))
{
    connect(m_pollTimer.get(), &platform::Timer::timeout, this, &NotificationManager::onPollTick);
    // A single-shot timer: when it fires it restarts polling at the usual pace with no usualAfter,
    // so it is not armed again.
    connect(m_usualPaceTimer.get(), &platform::Timer::timeout, this, [this] {
        qCInfo(lcNotificationManager) << "the short polling ran its course; polling at the usual pace again";
        startMessagesPolling(kDefaultPollInterval);
    });
    // The next deadline is set before this attempt runs, so a tip that returns early, finds the
    // calendar busy or fails still leaves the following tip scheduled.
    connect(m_tipTimer.get(), &platform::DeadlineTimer::fired, this, [this] {
        m_tipTimer->start(m_services.clock->now().addSecs(kCoachingTipInterval.count()));
        triggerCoachingTip();
    });
}

NotificationManager::~NotificationManager() = default;

// Polling ------------------------------------------------------------------------------------------------

void NotificationManager::startMessagesPolling(std::chrono::seconds interval,
                                               std::optional<std::chrono::seconds> usualAfter)
{
    // A later interval holds until the next change: an earlier short pace's deadline is dropped.
    m_usualPaceTimer->stop();
    // Starting a repeating timer restarts it, so the first tick comes a full interval after this
    // call, however close the previous tick was.
    m_pollTimer->start(interval, platform::Timer::Mode::Repeating);
    if (usualAfter)
        m_usualPaceTimer->start(*usualAfter, platform::Timer::Mode::SingleShot);
}

std::optional<std::chrono::seconds> NotificationManager::pollInterval() const
{
    // None when the poll timer has stopped, for example after stopAllTimers() or signOut().
    if (!m_pollTimer->isActive())
        return std::nullopt;
    return std::chrono::duration_cast<std::chrono::seconds>(m_pollTimer->interval());
}

bool NotificationManager::isPolling() const
{
    // An empty m_pollGeneration, or one left by an earlier session, compares unequal, so a poll
    // abandoned by a sign-out never blocks polls in the new session.
    return m_pollGeneration == m_generation;
}

void NotificationManager::onPollTick()
{
    // The zone is checked first, so scheduled local times are re-timed even on a tick that is
    // skipped because a poll is still running.
    followTimeZone();
    if (isPolling()) {
        qCDebug(lcNotificationManager) << "a poll is still running; this tick is skipped";
        return;
    }
    fetchMessages();
}

QCoro::Task<> NotificationManager::fetchMessages()
{
    // The same guard as onPollTick(), for callers that start a poll directly.
    if (isPolling())
        co_return;
    const quint64 generation = m_generation;
    m_pollGeneration = generation;
    // The manager may be destroyed while the coroutine is suspended; the QPointer then reads null
    // and every later check bails out.
    QPointer<NotificationManager> self(this);
    // Ends the poll however the coroutine ends, unless a newer session has taken over.
    struct PollEnd
    {
        QPointer<NotificationManager> self;
        quint64 generation;
        // Runs on every way out of the coroutine, including its early co_returns. It clears the
        // running mark only when that mark still belongs to this session, so a newer session's
        // poll keeps its own mark.
        ~PollEnd()
        {
            if (self && self->m_pollGeneration == generation)
                self->m_pollGeneration.reset();
        }
    } pollEnd{self, generation};
    // True only while the manager is alive and no sign-out has happened since this poll began.
    const auto current = [&self, generation] { return self && self->m_generation == generation; };

    backend::ApiClient *client = m_services.client;
    std::vector<Api::MessagesListEntry> entries;
    try {
        QCoro::Task<std::vector<Api::MessagesListEntry>> listing = client->listActiveUserMessages();
        entries = co_await std::move(listing);
    } catch (const std::exception &error) {
        // A failure from an abandoned session is neither logged nor reported.
        if (current()) {
            qCWarning(lcNotificationManager) << "listing the messages failed:" << error.what();
            captureError(error);
        }
        co_return;
    }
    if (!current())
        co_return;

    std::vector<QCoro::Task<std::optional<Message>>> fetches;
    for (const Api::MessagesListEntry &entry : entries) {
        // isHandled() reads the saved ids and the history for each entry, so messages that were
        // already shown are never fetched again.
        if (!isHandled(entry.messageId))
            fetches.push_back(fetchOne(client, entry.messageId));
    }
    // The fetches run side by side; their messages are routed in the service's order.
    std::vector<Message> messages;
    for (QCoro::Task<std::optional<Message>> &fetch : fetches) {
        std::optional<Message> message = co_await std::move(fetch);
        if (message)
            messages.push_back(std::move(*message));
    }
    // Checked again because the fetches suspended the coroutine, and a sign-out may have happened
    // in between.
    if (!current())
        co_return;
    routeMessages(messages);
}

void NotificationManager::routeMessages(const std::vector<Message> &messages)
{
    // Two passes. The first pass decides every message and records, for each slot, the index of
    // the last message that decides to schedule. For example, if A and B both hold slot "s" and
    // both have future times, lastScheduledInSlot["s"] is 1, so only B gets a timer.
    std::vector<Decision> decisions;
    QHash<QString, std::size_t> lastScheduledInSlot;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        decisions.push_back(decide(messages[i]));
        if (decisions.back().route == Route::Schedule && messages[i].slot)
            lastScheduledInSlot.insert(*messages[i].slot, i);
    }
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const Message &message = messages[i];
        // Shown meanwhile (by a scheduled timer, or listed twice): never shown again.
        if (isHandled(message.messageId))
            continue;
        switch (decisions[i].route) {
        case Route::Show:
            // Its timer, if it had one (a change of zone brought its time forward), is done with.
            cancelScheduledMessage(message.messageId);
            showMessage(message);
            break;
        case Route::Schedule:
            // Of the messages for one slot only the last one listed is scheduled, so a poll that finds the
            // same holder changes nothing.
            if (!message.slot || lastScheduledInSlot.value(*message.slot) == i)
                scheduleNotificationMessage(decisions[i].date, message);
            break;
        // Nothing is stored for these routes: a dropped message is not marked as processed, so a
        // later poll that still lists it decides it again.
        case Route::Drop:
        case Route::Ignore:
            break;
        }
    }
}

std::optional<NotificationManager::Window> NotificationManager::localWindow(const Message &message)
{
    if (!message.schedule.localInterval)
        return std::nullopt;
    const Api::LocalIntervalMessageSchedule &texts = *message.schedule.localInterval;
    // The zone is read at each call, so the same texts give different instants after the system
    // zone changes.
    const QTimeZone zone = QTimeZone::systemTimeZone();
    const std::optional<QDateTime> earliest = platform::wiretime::parseLocal(texts.earliestLocalIso, zone);
    if (!earliest)
        return std::nullopt;
    // A latest text that fails to parse becomes none, which decide() treats as a window with no
    // end.
    return Window{*earliest,
                  texts.latestLocalIso ? platform::wiretime::parseLocal(*texts.latestLocalIso, zone) : std::nullopt};
}

NotificationManager::Decision NotificationManager::decide(const Message &message) const
{
    // An asap schedule wins over any local interval the message also carries.
    if (message.schedule.asap)
        return {Route::Show, {}};
    if (!message.schedule.localInterval)
        return {Route::Ignore, {}};
    const std::optional<Window> window = localWindow(message);
    if (!window) {
        qCInfo(lcNotificationManager) << "message" << message.messageId << "has an unreadable earliest time"
                                      << message.schedule.localInterval->earliestLocalIso;
        return {Route::Drop, {}};
    }
    return decide(*window);
}

NotificationManager::Decision NotificationManager::decide(const Window &window) const
{
    const QDateTime now = m_services.clock->now();
    // Both ends of the window are inclusive. With earliest 10:00 and latest 10:30: at 09:00 the
    // message is scheduled for 10:00, at 10:00 or 10:30 it is shown, and at 10:31 it is dropped.
    if (now < window.earliest)
        return {Route::Schedule, window.earliest};
    if (window.latest && now > *window.latest)
        return {Route::Drop, {}};
    return {Route::Show, {}};
}

// Coaching tips -----------------------------------------------------------------------------------------

void NotificationManager::scheduleCoachingTips()
{
    // The first tip deadline comes one full interval of wall-clock time from now; after that, the
    // fired handler sets each following deadline.
    m_tipTimer->start(m_services.clock->now().addSecs(kCoachingTipInterval.count()));
}

QCoro::Task<> NotificationManager::triggerCoachingTip()
{
    const quint64 generation = m_generation;
    QPointer<NotificationManager> self(this);
    const auto current = [&self, generation] { return self && self->m_generation == generation; };

    // Working hours are judged on the local time in the system's current zone.
    if (!isCoachingTipTime(m_services.clock->now().toTimeZone(QTimeZone::systemTimeZone())))
        co_return;
    // The calendar is read only when a lookahead is set and reports itself connected and synced;
    // otherwise the tip goes ahead without that check.
    if (CalendarLookahead *lookahead = m_lookahead; lookahead && lookahead->isConnectedAndSynced()) {
        try {
            QCoro::Task<bool> reading = lookahead->hasEventWithin(kCoachingTipLookahead);
            const bool busy = co_await std::move(reading);
            if (!current() || busy)
                co_return;
        } catch (const std::exception &error) {
            if (current())
                captureError(error);
            co_return;
        }
    }
    backend::ApiClient *client = m_services.client;
    QString tip;
    try {
        QCoro::Task<QString> request = client->generateCoachingTip();
        tip = co_await std::move(request);
    } catch (const std::exception &error) {
        if (current())
            captureError(error);
        co_return;
    }
    if (!current())
        co_return;
    // The second argument is a random 64-bit number drawn for each tip.
    showMessage(coachingTipMessage(tip, qint64(QRandomGenerator::global()->generate64())));
}

// Scheduling and showing ----------------------------------------------------------------------------------

void NotificationManager::processMessage(const Message &message)
{
    // Only messages with a local interval are handled here; any other message is left alone.
    if (!message.schedule.localInterval)
        return;
    // A copy with asap cleared, so decide() always takes the local-interval path, even for a
    // message that also carries asap.
    const Decision decision = decide(Message{message.messageId, message.slot, message.content,
                                             Api::MessageSchedule{std::nullopt, message.schedule.localInterval}});
    if (decision.route == Route::Schedule)
        schedule(decision.date, message, std::nullopt);
    else if (decision.route == Route::Show)
        showMessage(message);
}

void NotificationManager::processMessage(const Message &message, const Window &window)
{
    const Decision decision = decide(window);
    if (decision.route == Route::Schedule)
        schedule(decision.date, message, window);
    else if (decision.route == Route::Show)
        showMessage(message);
}

void NotificationManager::scheduleNotificationMessage(const QDateTime &date, const Message &message)
{
    schedule(date, message, std::nullopt);
}

void NotificationManager::schedule(const QDateTime &date, const Message &message, const std::optional<Window> &fixed)
{
    // The first schedule for an id wins: a later call with another date is ignored until the id is
    // cancelled.
    if (m_scheduled.contains(message.messageId))
        return;
    // A date already past arms nothing; the message then waits for a later poll or call to route
    // it again.
    if (date < m_services.clock->now())
        return;
    if (message.slot) {
        // A new holder replaces the slot's old one. With "s" held by A, scheduling B cancels A's
        // timer, and "s" then points to B.
        const QString holder = m_slots.value(*message.slot);
        if (!holder.isEmpty() && holder != message.messageId)
            cancelScheduledMessage(holder);
        m_slots.insert(*message.slot, message.messageId);
    }

    analytics::event::ScheduleNotificationMessage event;
    event.messageId = message.messageId;
    event.messageSlot = message.slot;
    const QTimeZone zone = QTimeZone::systemTimeZone();
    // The same instant is sent both with its UTC offset and as local wall-clock text in the
    // current system zone.
    event.scheduleDate = platform::wiretime::formatWithOffset(date, zone);
    event.scheduleLocalDate = platform::wiretime::formatLocal(date, zone);
    m_services.analytics->send(event);

    auto scheduled = std::make_shared<Scheduled>();
    scheduled->message = message;
    scheduled->fixed = fixed;
    scheduled->timer = std::make_unique<platform::DeadlineTimer>(m_services.clock);
    const QString id = message.messageId;
    // The lambda captures the id rather than the entry, so a timer that fires after its entry was
    // cancelled finds nothing and does nothing.
    connect(scheduled->timer.get(), &platform::DeadlineTimer::fired, this, [this, id] { onScheduledFired(id); });
    scheduled->timer->start(date);
    m_scheduled.insert(id, scheduled);
}

bool NotificationManager::hasScheduledMessage(const QString &messageId) const
{
    return m_scheduled.contains(messageId);
}

void NotificationManager::cancelScheduledMessage(const QString &messageId)
{
    // take() removes the entry from the hash, and the local shared_ptr keeps it alive for the
    // steps below.
    const std::shared_ptr<Scheduled> scheduled = m_scheduled.take(messageId);
    if (!scheduled)
        return;
    scheduled->timer->stop();
    // The timer is released and deleted later rather than destroyed now, because this can run
    // inside that timer's own fired signal.
    scheduled->timer.release()->deleteLater();
    // The slot is freed only when this id still holds it, so cancelling A after B took A's slot
    // leaves B in place.
    if (scheduled->message.slot && m_slots.value(*scheduled->message.slot) == messageId)
        m_slots.remove(*scheduled->message.slot);
}

void NotificationManager::onScheduledFired(const QString &messageId)
{
    // None when the message was cancelled or shown after its timer was armed.
    const std::shared_ptr<Scheduled> scheduled = m_scheduled.value(messageId);
    if (!scheduled)
        return;
    const Message message = scheduled->message;
    // A fixed window keeps its instants; otherwise the local texts are read again in the zone in
    // force now.
    const std::optional<Window> window = scheduled->fixed ? scheduled->fixed : localWindow(message);
    const QDateTime now = m_services.clock->now();
    // Timed in a zone the user has since left westwards: the local time has not come here yet.
    if (!scheduled->fixed && window && now < window->earliest) {
        // The entry stays in m_scheduled with its timer re-armed, so the message still holds its
        // id and its slot.
        scheduled->timer->start(window->earliest);
        return;
    }
    // Removed before showing: this runs inside the timer's own signal.
    cancelScheduledMessage(messageId);

    // A timer that fires after the window closed (the machine slept through it) shows nothing: the
    // message is dropped as a late poll would drop it, and offered again while the service lists it.
    if (window && window->latest && now > *window->latest) {
        qCInfo(lcNotificationManager) << "scheduled message" << messageId << "is dropped: its window closed at"
                                      << window->latest->toString(Qt::ISODate);
        return;
    }
    analytics::event::ShowScheduledNotificationMessage event;
    event.messageId = message.messageId;
    event.messageSlot = message.slot;
    m_services.analytics->send(event);
    showMessage(message);
}

bool NotificationManager::showMessage(const Message &message)
{
    // Refused before anything is stored: the reminder is not queued, not added to the history and
    // not marked as processed.
    if (message.content.eventEndReminder && m_services.recording->state() != recording::AudioRecordingState::Recording)
        return false;
    m_services.store->enqueue(message);
    m_services.store->addToHistory(message);
    markProcessed(message.messageId);
    // Without a shell the message is still queued, and it shows when the popover next opens.
    if (m_shell && !m_shell->isNotificationPopoverShown())
        m_shell->showNotificationPopover();
    if (message.content.meetingReport)
        startMessagesPolling(kDefaultPollInterval);
    if (message.content.eventStartReminder) {
        analytics::event::ComponentShown event;
        event.componentName = analytics::event::ComponentName::PreMeetingNudge;
        event.screenName = analytics::event::ScreenName::NotificationsPopover;
        event.componentValue = message.content.eventStartReminder->title;
        m_services.analytics->send(event);
    }
    emit messageShown(message.messageId);
    return true;
}

QStringList NotificationManager::processedMessageIds() const
{
    QStringList ids;
    for (const QString &id : m_services.settings->readArray<QString>(settings::kProcessedNotificationIds).items)
        ids << id;
    return ids;
}

bool NotificationManager::isHandled(const QString &messageId) const
{
    // Either record is enough, so a message still in the history counts as handled even after its
    // processed id has gone.
    return processedMessageIds().contains(messageId) || m_services.store->historyMessageIds().contains(messageId);
}

void NotificationManager::markProcessed(const QString &messageId)
{
    const auto stored = m_services.settings->readArray<QString>(settings::kProcessedNotificationIds);
    // An id is stored once; showing the same message again does not grow the list.
    if (std::find(stored.items.begin(), stored.items.end(), messageId) != stored.items.end())
        return;
    std::vector<QString> ids = stored.items;
    ids.push_back(messageId);
    if (!m_services.settings->writeArray(settings::kProcessedNotificationIds, ids, stored.failedRawItems()))
        qCWarning(lcNotificationManager) << "the processed message ids could not be saved";
}

void NotificationManager::captureError(const std::exception &error) const
{
    // With no tracker the error is not reported; the callers that log do so before calling this.
    if (m_services.errorTracker)
        m_services.errorTracker->captureError(error);
}

// Session ------------------------------------------------------------------------------------------------

void NotificationManager::stopAllTimers()
{
    m_pollTimer->stop();
    m_usualPaceTimer->stop();
    m_tipTimer->stop();
    // The keys are copied first because cancelScheduledMessage() removes entries from the hash
    // while the loop runs.
    const QStringList ids = m_scheduled.keys();
    for (const QString &id : ids)
        cancelScheduledMessage(id);
    m_slots.clear();
}

void NotificationManager::clearProcessedMessageIds()
{
    // Bumping the generation makes current() false in every coroutine under way. Resetting the
    // poll mark lets the new session poll at once rather than wait for the abandoned poll to end.
    ++m_generation;
    m_pollGeneration.reset();
    m_services.settings->remove(settings::kProcessedNotificationIds);
}

void NotificationManager::signOut()
{
    // The session is ended first, and then the timers, the queue and the history are emptied.
    clearProcessedMessageIds();
    stopAllTimers();
    m_services.store->clear();
    m_services.store->clearHistory();
}

void NotificationManager::handleWake()
{
    for (const std::shared_ptr<Scheduled> &scheduled : std::as_const(m_scheduled))
        scheduled->timer->rearm();
    m_tipTimer->rearm();
    startMessagesPolling(kDefaultPollInterval);
}

void NotificationManager::handleTimeZoneChange()
{
    // Stored first, so followTimeZone() stops seeing a change once this has run.
    m_zoneId = QTimeZone::systemTimeZoneId();
    for (const std::shared_ptr<Scheduled> &scheduled : std::as_const(m_scheduled)) {
        // Pre-meeting nudges and other fixed windows are instants that no change of zone moves.
        if (scheduled->fixed)
            continue;
        // A time that has passed in the new zone fires at once and is shown, or dropped when its window closed.
        if (const std::optional<Window> window = localWindow(scheduled->message))
            scheduled->timer->start(window->earliest);
    }
}

void NotificationManager::followTimeZone()
{
    // Compared with the zone the timers were last set in, so a change missed by
    // handleTimeZoneChange() is still caught by the next poll tick.
    if (QTimeZone::systemTimeZoneId() != m_zoneId)
        handleTimeZoneChange();
}

} // namespace brelta::messages
