/*
 * Fetches events in a time window from the user's primary Google calendar and turns them into
 * CalendarEvent values. getEvents takes a token from the GoogleAccess and builds the events-list
 * URL. It then loops over send: a 401 earns one token refresh, while transport failures, 429 and
 * 5xx answers are retried with a doubling delay up to the policy's number of tries, and any other
 * status ends the loop. From the last answer, the "items" array is read and each item goes through
 * map, which drops what it cannot use. A QPointer guard is checked after every suspension, because
 * the provider may be destroyed while a request is under way.
 */
#include "calendar/GoogleCalendarEventsProvider.h"

#include "platform/AppError.h"

#include <QCoroNetworkReply>
#include <QCoroSignal>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QUrlQuery>

Q_LOGGING_CATEGORY(lcEvents, "brelta.calendar.GoogleCalendarEventsProvider")

namespace brelta::calendar {
namespace {

using platform::AppError;

// Every failure thrown from this file goes through here, so each one is of the General kind and
// differs only by its message.
AppError generalError(const QString &message)
{
    return AppError(AppError::Kind::General, message);
}

// Google writes "Z" or a numeric offset and sometimes a fraction; a time without an offset would be read
// as local time, so it is refused rather than guessed.
std::optional<QDateTime> parseDateTime(const nlohmann::json &dateTime)
{
    // Anchored at both ends of the whole text: "$" would also match before a final line break.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral(R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)(\.\d+)?(Z|[+-]\d\d:\d\d))")));
    // A null or numeric value yields nullopt instead of letting get<std::string> throw.
    if (!dateTime.is_string())
        return std::nullopt;
    const QRegularExpressionMatch match = pattern.match(QString::fromStdString(dateTime.get<std::string>()));
    if (!match.hasMatch())
        return std::nullopt;
    // Milliseconds are all this app keeps; longer fractions are cut, not rounded into the next second.
    const QString fraction = match.captured(2).left(4);
    const QDateTime parsed = QDateTime::fromString(match.captured(1) + fraction + match.captured(3), Qt::ISODateWithMs);
    // Text of the right shape can still name an impossible date, such as month 13, which Qt
    // returns as an invalid QDateTime.
    if (!parsed.isValid())
        return std::nullopt;
    // Whatever offset Google wrote, the instant comes back in UTC: 10:00:00+02:00 becomes
    // 08:00:00Z.
    return parsed.toUTC();
}

// A boundary that is missing, is not an object, or has no dateTime field (for instance, one that
// carries only a date) yields nullopt, and map then drops the item.
std::optional<QDateTime> timedInstant(const nlohmann::json &item, const char *key)
{
    const auto boundary = item.find(key);
    if (boundary == item.end() || !boundary->is_object())
        return std::nullopt;
    const auto dateTime = boundary->find("dateTime");
    return dateTime == boundary->end() ? std::nullopt : parseDateTime(*dateTime);
}

// No status means no HTTP answer came at all (a transport failure), which is retried like 429 and
// 5xx; any other status, such as 404, is final.
bool worthRetrying(const std::optional<int> &status)
{
    return !status || *status == 429 || *status >= 500;
}

} // namespace

GoogleCalendarEventsProvider::GoogleCalendarEventsProvider(GoogleAccess *access, QNetworkAccessManager *network,
                                                           platform::Clock *clock, QUrl calendarApi,
                                                           CalendarRequestPolicy policy, QObject *parent)
    : QObject(parent)
    , m_access(access)
    , m_network(network)
    , m_clock(clock)
    , m_calendarApi(std::move(calendarApi))
    , m_policy(policy)
{}

// Fractions of a second are dropped, and the zone is written as a literal Z after conversion:
// 09:30:15.700+02:00 is written as 07:30:15Z.
QString GoogleCalendarEventsProvider::rfc3339(const QDateTime &instant)
{
    return instant.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('Z');
}

// Returns nullopt for anything unusable as a timed meeting: a non-object, a missing or empty
// iCalUID, a cancelled status, or a start or end without a parseable dateTime.
std::optional<CalendarEvent> GoogleCalendarEventsProvider::map(const nlohmann::json &item)
{
    if (!item.is_object())
        return std::nullopt;
    const auto uid = item.find("iCalUID");
    if (uid == item.end() || !uid->is_string() || uid->get<std::string>().empty())
        return std::nullopt;
    // A cancelled occurrence of a series still carries its times; the meeting will not take place.
    if (const auto status = item.find("status"); status != item.end() && *status == "cancelled")
        return std::nullopt;
    const std::optional<QDateTime> start = timedInstant(item, "start");
    const std::optional<QDateTime> end = timedInstant(item, "end");
    if (!start || !end)
        return std::nullopt;

    CalendarEvent event;
    event.id = QString::fromStdString(uid->get<std::string>());
    const auto summary = item.find("summary");
    // An event without a string summary gets the title "Summary".
    event.title = summary != item.end() && summary->is_string() ? QString::fromStdString(summary->get<std::string>())
                                                                : QStringLiteral("Summary");
    const auto link = item.find("hangoutLink");
    if (link != item.end() && link->is_string()) {
        // In StrictMode, malformed link text gives an invalid QUrl, and the link is then left out
        // instead of being stored.
        const QUrl url(QString::fromStdString(link->get<std::string>()), QUrl::StrictMode);
        if (url.isValid() && !url.isEmpty())
            event.eventUrl = url;
    }
    event.startDate = start;
    event.endDate = end;
    return event;
}

QCoro::Task<QList<CalendarEvent>> GoogleCalendarEventsProvider::getEvents(QDateTime from, QDateTime until)
{
    // Checked after every co_await below, because the provider may be deleted while a request or a
    // wait is suspended.
    QPointer<GoogleCalendarEventsProvider> self(this);
    QCoro::Task<std::optional<QString>> tokenTask = m_access->accessToken();
    std::optional<QString> token = co_await std::move(tokenTask);
    if (!token)
        throw generalError(QStringLiteral("Could not create google calendar service"));

    QUrl url = m_calendarApi;
    // The base path is kept and the events path is appended, so a base with path /calendar/v3
    // becomes /calendar/v3/calendars/primary/events.
    url.setPath(url.path() + QStringLiteral("/calendars/primary/events"));
    QUrlQuery query;
    // At most 30 occurrences come back. singleEvents expands a series into separate occurrences,
    // and orderBy=startTime keeps them earliest first.
    query.addQueryItem(QStringLiteral("maxResults"), QStringLiteral("30"));
    query.addQueryItem(QStringLiteral("timeMin"), rfc3339(from));
    query.addQueryItem(QStringLiteral("timeMax"), rfc3339(until));
    query.addQueryItem(QStringLiteral("singleEvents"), QStringLiteral("true"));
    query.addQueryItem(QStringLiteral("orderBy"), QStringLiteral("startTime"));
    url.setQuery(query);

    bool refreshed = false;
    std::chrono::milliseconds delay = m_policy.firstRetryDelay;
    Attempt attempt;
    for (int tried = 0;;) {
        if (!self)
            throw generalError(QStringLiteral("The calendar was closed during the request"));
        QCoro::Task<Attempt> sending = self->send(url, *token);
        attempt = co_await std::move(sending);
        if (!self)
            throw generalError(QStringLiteral("The calendar was closed during the request"));

        // A 401 that leads to a refresh does not count toward the tries; the loop sends again with
        // the new token.
        if (attempt.status == 401 && !refreshed) {
            // One refresh per call: a token refused right after a refresh means the grant itself is gone.
            refreshed = true;
            QCoro::Task<std::optional<QString>> refreshing = self->m_access->refreshedAccessToken(*token);
            token = co_await std::move(refreshing);
            if (!token)
                throw generalError(QStringLiteral("Could not create google calendar service"));
            continue;
        }
        // With 3 tries, a 1000 ms first delay and a 4000 ms cap, three 503 answers lead to: send,
        // wait 1000, send, wait 2000, send, then stop. A second 401 is counted and ends the loop,
        // since it is not worth retrying.
        ++tried;
        if (!worthRetrying(attempt.status) || tried >= self->m_policy.tries)
            break;
        qCInfo(lcEvents) << "events list failed, trying again in" << delay.count() << "ms";
        QCoro::Task<> waiting = self->wait(delay);
        co_await std::move(waiting);
        if (!self)
            throw generalError(QStringLiteral("The calendar was closed during the request"));
        delay = std::min(delay * 2, self->m_policy.maxRetryDelay);
    }

    if (!attempt.status)
        throw generalError(QStringLiteral("Could not reach Google Calendar: %1").arg(attempt.transportError));
    if (*attempt.status < 200 || *attempt.status > 299)
        throw generalError(QStringLiteral("Google Calendar refused the request (HTTP %1)").arg(*attempt.status));

    // With exceptions off, malformed JSON parses to a discarded value, which is not an object, so
    // it ends in the same error as any non-object answer.
    const nlohmann::json answer = nlohmann::json::parse(attempt.body.begin(), attempt.body.end(), nullptr, false);
    if (!answer.is_object())
        throw generalError(QStringLiteral("Could not get calendarEntriesResponse"));
    const auto items = answer.find("items");
    if (items == answer.end() || !items->is_array())
        throw generalError(QStringLiteral("Could not get calendarEntriesResponse.items"));

    QList<CalendarEvent> events;
    // Unusable items are skipped without an error; an empty items array yields an empty list.
    for (const nlohmann::json &item : *items) {
        if (std::optional<CalendarEvent> event = map(item))
            events.append(std::move(*event));
    }
    co_return events;
}

QCoro::Task<GoogleCalendarEventsProvider::Attempt> GoogleCalendarEventsProvider::send(QUrl url, QString token)
{
    // Without a network manager, an attempt with no status is returned, which the caller treats as
    // a retryable transport failure.
    if (!m_network)
        co_return Attempt{std::nullopt, QStringLiteral("no network"), {}};
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    // Qt aborts the transfer once it stays idle for this many milliseconds.
    request.setTransferTimeout(int(m_policy.transferTimeout.count()));
    // The reply is owned here and deleted when this coroutine ends.
    std::unique_ptr<QNetworkReply> reply(m_network->get(request));
    co_await qCoro(reply.get()).waitForFinished();

    Attempt attempt;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Any HTTP status, including 4xx and 5xx, counts as an answer and keeps its body; only a reply
    // without a status records the transport error text.
    if (status.isValid()) {
        attempt.status = status.toInt();
        attempt.body = reply->readAll();
    } else {
        attempt.transportError = reply->errorString();
    }
    co_return attempt;
}

QCoro::Task<> GoogleCalendarEventsProvider::wait(std::chrono::milliseconds delay)
{
    // Waits on a timer from the injected Clock; the timer is owned by this frame and destroyed
    // once the wait ends.
    std::unique_ptr<platform::Timer> timer = m_clock->createTimer();
    timer->start(delay, platform::Timer::Mode::SingleShot);
    co_await qCoro(timer.get(), &platform::Timer::timeout);
}

} // namespace brelta::calendar
