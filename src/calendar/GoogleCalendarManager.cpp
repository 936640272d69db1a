/*
 * Keeps the user's Google Calendar meetings turned into pre-meeting nudges, and reminds a user
 * without a connected calendar to connect one. A connect through the consent, a silent restore, or
 * a wake starts syncing; each sync fetches events up to the end of the day, filters the eligible
 * ones, cancels all scheduled nudges and schedules fresh ones one at a time, each with a coaching
 * tip. m_generation is raised on a disconnect or a lost account, and every coroutine compares the
 * value it captured, so work for an old account drops its results; QPointer guards cover
 * destruction during an await. toggleReminder turns one meeting's nudge off or on, and per-id
 * counters discard answers that arrive for stale toggles.
 */
#include "calendar/GoogleCalendarManager.h"

#include "analytics/AnalyticsManager.h"
#include "analytics/Event.h"
#include "calendar/GoogleAuthenticator.h"
#include "calendar/GoogleCalendarEventsProvider.h"
#include "calendar/NudgeScheduler.h"
#include "platform/AppError.h"
#include "platform/Clock.h"
#include "platform/DeadlineTimer.h"
#include "platform/SettingsStore.h"
#include "platform/WireTime.h"
#include "platform/format/DateFormatters.h"
#include "platform/telemetry/ErrorTracker.h"
#include "recording/recorders/RecorderErrors.h"

#include <QCoroSignal>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimeZone>

Q_LOGGING_CATEGORY(lcCalendar, "brelta.calendar.GoogleCalendarManager")

namespace brelta::calendar {
namespace {

using platform::AppError;

} // namespace

GoogleCalendarManager::GoogleCalendarManager(GoogleCalendarManagerServices services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_syncTimer(std::make_unique<platform::DeadlineTimer>(m_services.clock))
    , m_reminderTimer(std::make_unique<platform::DeadlineTimer>(m_services.clock))
{
    // The next deadline is set before this sync runs, so a slow or failing sync neither delays nor
    // drops the next one.
    connect(m_syncTimer.get(), &platform::DeadlineTimer::fired, this, [this] {
        m_syncTimer->start(m_services.clock->now().addSecs(kSyncInterval.count()));
        syncInBackground();
    });
    // The timer re-arms itself on every firing and reads the sped-up and declined settings at that
    // moment, so changes take effect without restarting it.
    connect(m_reminderTimer.get(), &platform::DeadlineTimer::fired, this, [this] {
        const bool spedUp = m_services.settings->boolValue(kReminderSpedUpKey).value_or(false);
        m_reminderTimer->start(
            m_services.clock->now().addSecs((spedUp ? kSpedUpReminderInterval : kReminderInterval).count()));
        if (!m_synced && !m_services.settings->boolValue(kReminderCanceledKey).value_or(false))
            emit integrationReminderDue();
    });
    // This is ignored while not syncing. Raising the generation first makes any sync or nudge
    // coroutine still running for the lost account drop its results.
    connect(m_services.authenticator, &GoogleAuthenticator::accountLost, this, [this](const QString &message) {
        if (!m_synced)
            return;
        ++m_generation;
        stopSyncing();
        cancelAllNudges();
        report(QStringLiteral("Google access"), std::make_exception_ptr(AppError(AppError::Kind::General, message)));
        // Nothing is connected any more: the user is reminded to connect again, as before the first connect.
        scheduleIntegrationReminder();
        emit calendarLost(message);
    });
}

GoogleCalendarManager::~GoogleCalendarManager() = default;

void GoogleCalendarManager::connectCalendar()
{
    // The returned task is not awaited; runConnect catches its own failures, and the generation
    // captured now keeps a disconnect during the consent from starting a sync afterwards.
    runConnect(m_generation);
}

QCoro::Task<> GoogleCalendarManager::runConnect(quint64 generation)
{
    QPointer<GoogleCalendarManager> self(this);
    try {
        QCoro::Task<> signingIn = m_services.authenticator->signIn();
        co_await std::move(signingIn);
    } catch (const AppError &error) {
        // Only the missing-client failure reaches the UI through connectFailed; refusals, timeouts
        // and other failures are only logged.
        if (self && error.message() == GoogleAuthenticator::kNoClientMessage)
            emit self->connectFailed(error.message());
        qCInfo(lcCalendar) << "Google sign-in ended without a connection:" << error.message();
        co_return;
    } catch (const std::exception &error) {
        qCInfo(lcCalendar) << "Google sign-in ended without a connection:" << error.what();
        co_return;
    }
    if (!self || generation != self->m_generation)
        co_return;
    self->startSyncing();
}

void GoogleCalendarManager::restore()
{
    runRestore(m_generation);
}

QCoro::Task<> GoogleCalendarManager::runRestore(quint64 generation)
{
    QPointer<GoogleCalendarManager> self(this);
    QCoro::Task<bool> restoring = m_services.authenticator->trySilentSignIn();
    const bool restored = co_await std::move(restoring);
    // A false result (no stored account, or no restore) leaves the manager unsynced; a generation
    // raised meanwhile also stops the restore from starting a sync.
    if (!restored || !self || generation != self->m_generation)
        co_return;
    self->startSyncing();
}

void GoogleCalendarManager::startSyncing()
{
    // Once synced, the connect reminder has nothing left to ask for.
    m_reminderTimer->stop();
    m_syncTimer->start(m_services.clock->now().addSecs(kSyncInterval.count()));
    if (!m_synced) {
        m_synced = true;
        emit syncedChanged(true);
    }
    syncInBackground();
}

void GoogleCalendarManager::stopSyncing()
{
    m_syncTimer->stop();
    if (m_synced) {
        m_synced = false;
        emit syncedChanged(false);
    }
}

void GoogleCalendarManager::disconnectAccount()
{
    ++m_generation;
    // The generation is raised first, so work already under way for this account discards its
    // results whatever signOut does.
    m_services.authenticator->signOut();
    stopSyncing();
    cancelAllNudges();
    // Toggles that are still waiting for a tip are dropped, so hasNudge reports none for them.
    m_pendingOn.clear();
}

void GoogleCalendarManager::disconnectCalendar()
{
    disconnectAccount();
    m_reminderTimer->stop();
    // Unlike disconnectAccount alone, the declined and sped-up flags are cleared, so a later
    // scheduleIntegrationReminder arms at the normal interval.
    m_services.settings->setBool(kReminderCanceledKey, false);
    m_services.settings->setBool(kReminderSpedUpKey, false);
}

void GoogleCalendarManager::handleWake()
{
    m_reminderTimer->rearm();
    if (m_synced) {
        // A sync now, and the hourly deadline from here, so a long sleep does not bring two.
        m_syncTimer->start(m_services.clock->now().addSecs(kSyncInterval.count()));
        syncInBackground();
    } else {
        // Not synced when the machine wakes, so a silent restore is tried again.
        restore();
    }
}

void GoogleCalendarManager::syncInBackground()
{
    // The guard is a parameter rather than a lambda capture, so it lives in the coroutine frame
    // and stays valid after the temporary lambda is gone. Failures are reported, never thrown.
    [](QPointer<GoogleCalendarManager> self) -> QCoro::Task<> {
        try {
            QCoro::Task<QList<CalendarEvent>> syncing = self->sync(false);
            co_await std::move(syncing);
            if (self)
                emit self->eventsSynced();
        } catch (...) {
            if (self)
                self->report(QStringLiteral("calendar sync"), std::current_exception());
        }
    }(QPointer<GoogleCalendarManager>(this));
}

QCoro::Task<QList<CalendarEvent>> GoogleCalendarManager::sync(bool onlyUpcoming)
{
    QPointer<GoogleCalendarManager> self(this);
    // Syncs run one at a time. The loop checks again after each syncIdle because another waiter
    // may have started its sync first.
    while (m_syncRunning) {
        co_await qCoro(this, &GoogleCalendarManager::syncIdle);
        if (!self)
            throw AppError(AppError::Kind::General, QStringLiteral("The calendar was closed."));
    }
    m_syncRunning = true;
    std::exception_ptr failure;
    QList<CalendarEvent> events;
    try {
        QCoro::Task<QList<CalendarEvent>> running = runSync(onlyUpcoming, m_generation);
        events = co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        self->m_syncRunning = false;
        emit self->syncIdle();
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return events;
}

QCoro::Task<QList<CalendarEvent>> GoogleCalendarManager::runSync(bool onlyUpcoming, quint64 generation)
{
    QPointer<GoogleCalendarManager> self(this);
    if (m_services.analytics)
        m_services.analytics->send(analytics::event::SyncGoogleCalendarEvents{});
    QCoro::Task<QList<CalendarEvent>> fetching = fetchEvents();
    QList<CalendarEvent> events = co_await std::move(fetching);
    // If the generation changed, the fetched events are still returned, but no nudges are
    // scheduled.
    if (!self || generation != self->m_generation)
        co_return events;

    QList<CalendarEvent> kept;
    for (const CalendarEvent &event : events) {
        if (self->isEligible(event, onlyUpcoming))
            kept.append(event);
    }
    // Everything is cancelled and then rebuilt from the fresh list, so meetings that were removed
    // or moved lose their old nudge.
    self->cancelAllNudges();
    for (const CalendarEvent &event : kept) {
        if (!self || generation != self->m_generation)
            break;
        // Toggle 0 marks a nudge scheduled by a sync, which skips the per-id toggle checks.
        QCoro::Task<> scheduling = self->scheduleNudge(event, generation, 0);
        co_await std::move(scheduling);
    }
    co_return events;
}

QCoro::Task<QList<CalendarEvent>> GoogleCalendarManager::fetchEvents(QDateTime from, QDateTime until)
{
    // Without an account, this throws before any request is made.
    if (!m_services.authenticator->hasAccount())
        throw AppError(AppError::Kind::General, QStringLiteral("Could not Google Sign in"));
    const QDateTime now = m_services.clock->now();
    if (!from.isValid())
        from = now;
    // "Today" is the zone's of this moment: after travel it is the new one.
    if (!until.isValid())
        until = platform::format::endOfDay(now, QTimeZone::systemTimeZone());
    QCoro::Task<QList<CalendarEvent>> reading = m_services.events->getEvents(from, until);
    co_return co_await std::move(reading);
}

// An event is eligible unless it is ignored or has already ended. With onlyUpcoming, it must also
// not have started yet, though an event missing a start or an end still passes. A 10:00–11:00
// meeting checked at 10:30 passes only when onlyUpcoming is false.
bool GoogleCalendarManager::isEligible(const CalendarEvent &event, bool onlyUpcoming) const
{
    const QDateTime now = m_services.clock->now();
    if (m_ignored.contains(reminderId(event)))
        return false;
    if (event.endDate && *event.endDate < now)
        return false;
    if (!onlyUpcoming || !event.startDate || !event.endDate)
        return true;
    return now < *event.startDate;
}

QCoro::Task<> GoogleCalendarManager::scheduleNudge(CalendarEvent event, quint64 generation, quint64 toggle)
{
    if (!event.startDate)
        co_return;
    QPointer<GoogleCalendarManager> self(this);
    const QString id = reminderId(event);
    QString tip;
    try {
        QCoro::Task<QString> asking = m_services.coachingTip();
        tip = co_await std::move(asking);
    } catch (...) {
        if (self) {
            self->report(QStringLiteral("coaching tip for a nudge (the nudge is left out)"), std::current_exception());
            if (toggle)
                self->m_pendingOn.remove(id);
        }
        co_return;
    }
    // The user, a sign-out or a newer toggle may have changed their mind while the tip was on its way.
    if (!self || generation != self->m_generation || self->m_ignored.contains(id))
        co_return;
    if (toggle) {
        // Only the newest toggle may schedule. Toggling on, off and on again sets the counter to
        // 1, 2 and 3, so the tip that arrives for toggle 1 is dropped.
        if (self->m_toggles.value(id) != toggle)
            co_return;
        self->m_pendingOn.remove(id);
    }
    // A nudge already shown for this occurrence is never scheduled again.
    if (self->m_shown.contains(id))
        co_return;

    // The window runs from kNudgeLead before the start until kNudgeGrace after it.
    const QDateTime earliest = event.startDate->addSecs(-kNudgeLead.count());
    const QDateTime latest = event.startDate->addSecs(kNudgeGrace.count());
    backend::ApiMessages::Message message;
    message.messageId = id;
    backend::ApiMessages::EventStartReminderMessageContent content;
    content.title = event.title;
    content.body = kNudgeBody;
    content.tip = tip;
    if (event.eventUrl)
        content.googleMeetUrl = event.eventUrl->toString(QUrl::FullyEncoded);
    message.content.eventStartReminder = content;
    // The local texts are for people reading the message; the engine is handed the instants.
    const QTimeZone zone = QTimeZone::systemTimeZone();
    backend::ApiMessages::LocalIntervalMessageSchedule window;
    window.earliestLocalIso = platform::wiretime::formatLocal(earliest, zone);
    window.latestLocalIso = platform::wiretime::formatLocal(latest, zone);
    message.schedule.localInterval = window;

    self->m_services.nudges->processNudge(message, earliest, latest);
    if (self->m_services.analytics) {
        // The meeting's title stays on this machine.
        analytics::event::SchedulePreMeetingNudge scheduled;
        scheduled.eventName = QStringLiteral("<unknown>");
        scheduled.eventStartTime = window.earliestLocalIso;
        self->m_services.analytics->send(scheduled);
    }
    // Recorded so that cancelAllNudges and toggleReminder can cancel the nudge, and so its
    // earliest time can mark it as shown.
    self->m_scheduledIds.append(id);
    self->m_earliest.insert(id, earliest);
    // Within its window the engine shows it at once: never again for this occurrence.
    if (self->m_services.clock->now() >= earliest)
        self->m_shown.insert(id);
}

void GoogleCalendarManager::report(const QString &what, const std::exception_ptr &failure) const
{
    // Failures are always logged, and also sent to the error tracker when one is set.
    const QString description = recording::describeFailure(failure);
    qCWarning(lcCalendar).noquote() << what << "failed:" << description;
    if (m_services.errorTracker)
        m_services.errorTracker->captureError(QStringLiteral("CalendarError"),
                                              what + QStringLiteral(": ") + description);
}

void GoogleCalendarManager::cancelAllNudges()
{
    const QDateTime now = m_services.clock->now();
    // A nudge whose earliest time has already passed is counted as shown before it is cancelled,
    // so the next sync does not schedule it again.
    for (const QString &id : std::as_const(m_scheduledIds)) {
        const auto earliest = m_earliest.constFind(id);
        // Its time came while scheduled: the engine has shown it.
        if (earliest != m_earliest.cend() && now >= *earliest)
            m_shown.insert(id);
        m_services.nudges->cancelScheduledMessage(id);
    }
    m_scheduledIds.clear();
    m_earliest.clear();
}

bool GoogleCalendarManager::toggleReminder(const CalendarEvent &event)
{
    const QString id = reminderId(event);
    // Every toggle, on or off, raises this id's counter, so any earlier scheduleNudge still
    // waiting for its tip finds a stale number and stops.
    const quint64 toggle = ++m_toggles[id];
    // A nudge that is scheduled or on its way is turned off, and the id is marked ignored so later
    // syncs skip it. Otherwise, it is turned on without waiting: m_pendingOn makes hasNudge true
    // until the tip arrives.
    if (m_scheduledIds.contains(id) || m_pendingOn.contains(id)) {
        m_services.nudges->cancelScheduledMessage(id);
        m_scheduledIds.removeAll(id);
        m_earliest.remove(id);
        m_pendingOn.remove(id);
        m_ignored.insert(id);
        return false;
    }
    m_ignored.remove(id);
    m_pendingOn.insert(id);
    scheduleNudge(event, m_generation, toggle);
    return true;
}

bool GoogleCalendarManager::hasNudge(const CalendarEvent &event) const
{
    const QString id = reminderId(event);
    return m_scheduledIds.contains(id) || m_pendingOn.contains(id);
}

QStringList GoogleCalendarManager::scheduledEventReminderIds() const
{
    return m_scheduledIds;
}

// The id is "event;", the event id and ";start", followed by the start instant in UTC when there
// is one, so each occurrence of a series and each moved meeting gets its own id.
QString GoogleCalendarManager::reminderId(const CalendarEvent &event)
{
    QString id = QStringLiteral("event;") + event.id + QStringLiteral(";start");
    if (event.startDate)
        id += QLatin1Char(';') + platform::wiretime::formatWithOffset(*event.startDate, QTimeZone::utc());
    return id;
}

// Reads back the second part: "event;abc;start" gives "abc", and fewer than three parts give an
// empty string.
QString GoogleCalendarManager::eventId(const QString &reminderId)
{
    const QStringList parts = reminderId.split(QLatin1Char(';'));
    return parts.size() < 3 ? QString() : parts.at(1);
}

void GoogleCalendarManager::scheduleIntegrationReminder()
{
    // Does nothing while synced or after the user declined. The timer is stopped before being
    // armed again so calls do not stack, and a build without a client leaves it stopped.
    if (m_synced || m_services.settings->boolValue(kReminderCanceledKey).value_or(false))
        return;
    m_reminderTimer->stop();
    // A build that cannot connect has nothing to offer.
    if (!m_services.authenticator->isClientConfigured())
        return;
    const bool spedUp = m_services.settings->boolValue(kReminderSpedUpKey).value_or(false);
    m_reminderTimer->start(
        m_services.clock->now().addSecs((spedUp ? kSpedUpReminderInterval : kReminderInterval).count()));
}

void GoogleCalendarManager::declineIntegrationReminder()
{
    m_reminderTimer->stop();
    // The flag is kept in settings, where both the timer handler and scheduleIntegrationReminder
    // read it.
    m_services.settings->setBool(kReminderCanceledKey, true);
}

bool GoogleCalendarManager::isIntegrationReminderArmed() const
{
    return m_reminderTimer->isActive();
}

} // namespace brelta::calendar
