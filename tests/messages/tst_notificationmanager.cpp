/*
 * Tests a notification manager that polls a messaging service, routes each message by its schedule
 * (shown now, held for later, or dropped), and asks a backend for coaching tips during working
 * hours. Each test builds a MessagesFixture with a fake clock, server, store and shell. It then
 * queues messages on the server and drives polls, timers, wakes or sign-outs. Finally it checks
 * the store's ids, the manager's scheduled and processed ids, the logged event names and the
 * requests the server received. Data-driven tests pair a _data function of rows with a test that
 * fetches each row. Zone tests move the process time zone mid-test to check which zone local times
 * are read in.
 */
#include "MessagesFixture.h"
#include "messages/CoachingTips.h"
#include "platform/WireTime.h"

#include <QSignalSpy>

using namespace std::chrono_literals;
using namespace brelta::testsupport::messages;
using brelta::devserver::CannedResponse;
using brelta::devserver::MessagingService;
using brelta::messages::NotificationManager;
using brelta::recording::AudioRecordingState;
using Json = nlohmann::json;

// QTest data columns and QFETCH need these types registered as metatypes, or the rows holding json
// and optional seconds would not compile.
Q_DECLARE_METATYPE(nlohmann::json)
Q_DECLARE_METATYPE(std::optional<std::chrono::seconds>)

namespace {

// Event name the tests count in eventNames() to see how often a message was scheduled rather than
// shown.
const QString kScheduleEvent = QStringLiteral("Schedule Notification Message");
// Path of the coaching-tip request on the fake server; counting requests there tells whether a tip
// was asked for.
const QString kTipsPath = QStringLiteral("/quombler/v2/GenerateCoachingTips");

// Wraps a message as {"userMessage": message}, the body a held get request is released with in the
// polling tests.
QByteArray messageBody(const Json &message)
{
    return QByteArray::fromStdString(Json{{"userMessage", message}}.dump());
}

} // namespace

class NotificationManagerTest : public QObject
{
    Q_OBJECT

private slots:
    // Routing of one message by its schedule, from the clock's now (Tuesday 10:00 UTC).
    void routesByTheSchedule_data()
    {
        // shown means stored and popped up at once, scheduled means held for a later time, and
        // scheduleEvents counts kScheduleEvent; a row can be neither shown nor scheduled, which
        // means dropped.
        QTest::addColumn<Json>("schedule");
        QTest::addColumn<Json>("content");
        QTest::addColumn<bool>("recording");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("scheduled");
        QTest::addColumn<int>("scheduleEvents");

        const Json text{{"simpleText", {{"title", "Hello"}, {"body", "World"}}}};
        const Json end{{"eventEndReminder", Json::object()}};
        // Local ISO text offset from the fixture's now, with no zone suffix: at(3600) is
        // "2024-03-05T11:00:00" and at(-1) is "2024-03-05T09:59:59".
        const auto at = [](qint64 seconds) {
            return QDateTime(QDate(2024, 3, 5), QTime(10, 0), Qt::UTC)
                .addSecs(seconds)
                .toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"))
                .toStdString();
        };
        // Builds a localInterval schedule; with no latest the window has no end.
        const auto window = [](const std::string &earliest, std::optional<std::string> latest = {}) {
            Json interval{{"earliestLocalIso", earliest}};
            if (latest)
                interval["latestLocalIso"] = *latest;
            return Json{{"localInterval", interval}};
        };
        // asap shows the message at once without scheduling it.
        QTest::newRow("asap") << Json{{"asap", Json::object()}} << text << false << true << false << 0;
        // Both bounds are inclusive: earliest equal to now shows, and latest equal to now still
        // shows, while a latest one second in the past drops the message.
        QTest::newRow("earliest = now") << window(at(0)) << text << false << true << false << 0;
        QTest::newRow("latest = now") << window(at(-3600), at(0)) << text << false << true << false << 0;
        QTest::newRow("latest + 1 s") << window(at(-3600), at(-1)) << text << false << false << false << 0;
        // Only an earliest still in the future schedules the message, logging one schedule event.
        QTest::newRow("earliest in an hour") << window(at(3600)) << text << false << false << true << 1;
        // With both keys present asap wins, so the message shows now even though the interval
        // would start in an hour.
        QTest::newRow("both schedules") << Json{{"asap", Json::object()},
                                                {"localInterval", window(at(3600))["localInterval"]}}
                                        << text << false << true << false << 0;
        // A schedule with neither key is dropped.
        QTest::newRow("neither") << Json::object() << text << false << false << false << 0;
        // An unparsable earliest drops the message, but an unparsable latest counts as no end, so
        // that row shows because its earliest was a minute ago.
        QTest::newRow("unparsable earliest") << window("tomorrow") << text << false << false << false << 0;
        QTest::newRow("unparsable latest") << window(at(-60), "soon") << text << false << true << false << 0;
        QTest::newRow("earliest yesterday") << window(at(-86400)) << text << false << true << false << 0;
        // An event-end reminder shows only while the recording state is Recording.
        QTest::newRow("meeting end, stopped") << Json{{"asap", Json::object()}} << end << false << false << false << 0;
        QTest::newRow("meeting end, recording") << Json{{"asap", Json::object()}} << end << true << true << false << 0;
    }

    void routesByTheSchedule()
    {
        QFETCH(Json, schedule);
        QFETCH(Json, content);
        QFETCH(bool, recording);
        QFETCH(bool, shown);
        QFETCH(bool, scheduled);
        QFETCH(int, scheduleEvents);
        MessagesFixture f;
        if (recording)
            f.recording.setState(AudioRecordingState::Recording);
        f.queue({{"messageId", "m"}, {"content", content}, {"schedule", schedule}});

        // poll() returns true once a whole poll has finished.
        QVERIFY(f.poll());
        QCOMPARE(f.store.currentIds(), shown ? QStringList{"m"} : QStringList{});
        QCOMPARE(f.shell.popoverShown, shown);
        QCOMPARE(f.manager->processedMessageIds(), shown ? QStringList{"m"} : QStringList{});
        QCOMPARE(f.manager->hasScheduledMessage(QStringLiteral("m")), scheduled);
        QCOMPARE(f.eventNames().count(kScheduleEvent), scheduleEvents);

        // A shown message is not offered again; one that was not shown is fetched again at the next poll.
        f.server().clearReceived();
        QVERIFY(f.poll());
        // After clearReceived, zero get requests on the second poll when the message was shown,
        // one when it was scheduled or dropped, since only unshown messages are fetched again.
        QCOMPARE(f.server().receivedRequests(MessagingService::getPath).size(), shown ? 0 : 1);
        // The repeat poll adds no copy of a shown message and does not show a scheduled one early.
        QCOMPARE(f.store.currentIds().size(), shown ? 1 : 0);
    }

    // Two messages in one slot over three polls: the one listed last holds it, scheduled once.
    void slotKeepsTheLastListedMessage()
    {
        MessagesFixture f;
        // Both messages share the slot "daily" and are due an hour from now.
        for (const char *id : {"a", "b"}) {
            f.queue({{"messageId", id},
                     {"slot", "daily"},
                     {"content", {{"simpleText", {{"title", "T"}, {"body", "B"}}}}},
                     {"schedule", {{"localInterval", {{"earliestLocalIso", f.local(3600).toStdString()}}}}}});
        }
        // Three polls reroute both messages each time, yet the single schedule event shows the
        // slot's holder is not rescheduled.
        for (int i = 0; i < 3; ++i)
            QVERIFY(f.poll());
        QVERIFY(f.manager->hasScheduledMessage(QStringLiteral("b")));
        QVERIFY(!f.manager->hasScheduledMessage(QStringLiteral("a")));
        QCOMPARE(f.eventNames().count(kScheduleEvent), 1);

        // One hour later only b, the slot's holder, is shown.
        f.clock.advance(1h);
        QCOMPARE(f.store.currentIds(), (QStringList{"b"}));
        QVERIFY(f.eventNames().contains(QStringLiteral("Show Scheduled Notification Message")));
    }

    void calendarCancelsItsScheduledMessage()
    {
        MessagesFixture f;
        Json nudge = simpleText("event;42;start");
        nudge["schedule"] = {{"localInterval", {{"earliestLocalIso", f.local(600).toStdString()}}}};
        // processMessage routes one decoded message without a poll; its earliest is ten minutes
        // away, so it is only scheduled.
        f.manager->processMessage(brelta::platform::decodeJson<brelta::backend::ApiMessages::Message>(nudge));
        QVERIFY(f.manager->hasScheduledMessage(QStringLiteral("event;42;start")));
        f.manager->cancelScheduledMessage(QStringLiteral("event;42;start"));
        QVERIFY(!f.manager->hasScheduledMessage(QStringLiteral("event;42;start")));
        // An hour past the due time nothing shows, so cancelling removed the pending show as well
        // as the id.
        f.clock.advance(1h);
        QVERIFY(f.store.currentIds().isEmpty());
    }

    // A pre-meeting nudge's window comes as instants: it shows 30 s before the meeting in every zone, the
    // first 02:30 of a fall-back night included (read back from local text it would be the second, an hour
    // late).
    void nudgeWindowAcrossZones_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QDateTime>("start");
        const auto utc = [](const char *text) { return QDateTime::fromString(QLatin1String(text), Qt::ISODate); };
        // Each row's start is a few hours after now. In Berlin the repeated-hour start is 02:30
        // CEST, before the 03:00→02:00 fall-back, and the skipped-hour start is 03:00 CEST, just
        // after the jump.
        QTest::newRow("UTC") << QByteArray("UTC") << utc("2024-03-05T10:00:00Z") << utc("2024-03-05T12:00:00Z");
        QTest::newRow("Berlin, the repeated hour")
            << QByteArray("Europe/Berlin") << utc("2024-10-26T22:00:00Z") << utc("2024-10-27T00:30:00Z");
        QTest::newRow("Berlin, the skipped hour")
            << QByteArray("Europe/Berlin") << utc("2024-03-30T23:00:00Z") << utc("2024-03-31T01:00:00Z");
        QTest::newRow("New York, across midnight")
            << QByteArray("America/New_York") << utc("2024-03-05T15:00:00Z") << utc("2024-03-06T05:00:00Z");
        QTest::newRow("Kolkata") << QByteArray("Asia/Kolkata") << utc("2024-03-05T04:30:00Z")
                                 << utc("2024-03-05T09:00:00Z");
        QTest::newRow("Chatham") << QByteArray("Pacific/Chatham") << utc("2024-03-04T21:15:00Z")
                                 << utc("2024-03-05T01:00:00Z");
    }

    void nudgeWindowAcrossZones()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QDateTime, now);
        QFETCH(QDateTime, start);
        MessagesFixture f;
        // The zone changes after the fixture, and with it the manager, was made.
        brelta::testsupport::TimeZoneScope::moveTo(zone);
        f.clock.setWallClock(now);
        const QDateTime earliest = start.addSecs(-30);
        Json nudge = simpleText("event;m;start");
        nudge["schedule"] = {
            {"localInterval", {{"earliestLocalIso", brelta::platform::wiretime::formatLocal(earliest).toStdString()}}}};
        // The Window passes earliest and latest as instants: 30 s before start, and 10 minutes
        // after it.
        f.manager->processMessage(brelta::platform::decodeJson<brelta::backend::ApiMessages::Message>(nudge),
                                  NotificationManager::Window{earliest, start.addSecs(600)});
        QVERIFY(f.manager->hasScheduledMessage(QStringLiteral("event;m;start")));
        // Advance to one second before earliest and check nothing shows, then one more second
        // shows it; in the UTC row now is 10:00 and earliest 11:59:30, so the first step is 7169
        // s.
        f.clock.advance(std::chrono::seconds(now.secsTo(earliest) - 1));
        QVERIFY(f.store.currentIds().isEmpty());
        f.clock.advance(1s);
        QCOMPARE(f.store.currentIds(), QStringList{"event;m;start"});
    }

    // A message for 12:00 local time comes at 12:00 in the zone the user is in when it is due: after a
    // move east it is due at once (the next poll notices the change), after a move west later.
    void localTimesFollowAZoneChange_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QDateTime>("shownAt");
        // Kolkata is UTC+5:30, so at 10:00 UTC it is already 15:30 there and the message is due at
        // the first 30 s tick. New York is UTC−5 on this date, so noon there is 17:00 UTC.
        QTest::newRow("east, past noon there")
            << QByteArray("Asia/Kolkata") << QDateTime(QDate(2024, 3, 5), QTime(10, 0, 30), Qt::UTC);
        QTest::newRow("west, before noon there")
            << QByteArray("America/New_York") << QDateTime(QDate(2024, 3, 5), QTime(17, 0), Qt::UTC);
    }

    void localTimesFollowAZoneChange()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QDateTime, shownAt);
        MessagesFixture f; // 10:00 UTC
        Json noon = simpleText("noon");
        noon["schedule"] = {{"localInterval", {{"earliestLocalIso", "2024-03-05T12:00:00"}}}};
        f.queue(noon);
        QVERIFY(f.poll());
        QVERIFY(f.manager->hasScheduledMessage(QStringLiteral("noon")));
        // Polling every 30 s gives the manager ticks at which to notice the zone change.
        f.manager->startMessagesPolling(30s);

        brelta::testsupport::TimeZoneScope::moveTo(zone);
        f.clock.advance(std::chrono::seconds(f.clock.now().secsTo(shownAt) - 1));
        QVERIFY(f.store.currentIds().isEmpty());
        f.clock.advance(1s);
        QTRY_COMPARE(f.store.currentIds(), QStringList{"noon"});
        // Once shown the message is no longer scheduled, and an hour later it has not shown a
        // second time.
        QVERIFY(!f.manager->hasScheduledMessage(QStringLiteral("noon")));
        f.clock.advance(1h);
        QCOMPARE(f.store.currentIds(), QStringList{"noon"});
    }

    // Working hours are the user's zone's of the moment.
    void coachingTipHoursAreLocal_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<bool>("requested");
        const auto utc = [](const char *text) { return QDateTime::fromString(QLatin1String(text), Qt::ISODate); };
        // Each now is 09:00 or just before it in the row's zone, e.g. 03:30 UTC is 09:00 in
        // Kolkata. The Chatham row falls on Monday in UTC but Tuesday locally, and the New York
        // rows on Saturday in UTC.
        QTest::newRow("Kolkata, Tue 08:59:59") << QByteArray("Asia/Kolkata") << utc("2024-03-05T03:29:59Z") << false;
        QTest::newRow("Kolkata, Tue 09:00") << QByteArray("Asia/Kolkata") << utc("2024-03-05T03:30:00Z") << true;
        QTest::newRow("Chatham, Tue 09:00 (Mon in UTC)")
            << QByteArray("Pacific/Chatham") << utc("2024-03-04T19:15:00Z") << true;
        QTest::newRow("New York, Sat 10:00 (Sat in UTC)")
            << QByteArray("America/New_York") << utc("2024-03-09T15:00:00Z") << false;
        QTest::newRow("New York, Fri 17:59 (Sat in UTC)")
            << QByteArray("America/New_York") << utc("2024-03-08T22:59:00Z") << true;
        QTest::newRow("Berlin, first summer-time morning 09:00")
            << QByteArray("Europe/Berlin") << utc("2024-04-02T07:00:00Z") << true;
    }

    void coachingTipHoursAreLocal()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QDateTime, now);
        QFETCH(bool, requested);
        MessagesFixture f;
        f.clock.setWallClock(now);
        // The zone changes while the program runs: the manager was made in UTC.
        brelta::testsupport::TimeZoneScope::moveTo(zone);
        // awaitTask waits for the task triggerCoachingTip returns; the task succeeds even when no
        // request is sent.
        QVERIFY(brelta::testsupport::awaitTask(f.manager->triggerCoachingTip()).succeeded());
        QCOMPARE(f.server().receivedRequests(kTipsPath).size(), requested ? 1 : 0);
    }

    // A tick during a poll is dropped, so a message is never routed by two polls at once.
    void overlappingTicksShowAMessageOnce()
    {
        MessagesFixture f;
        Json message = simpleText("m");
        message["schedule"] = {{"asap", Json::object()}};
        f.queue(message);
        // Get requests are held by the server until released, so the first poll stays under way.
        f.server().setHang(MessagingService::getPath, true);
        f.manager->startMessagesPolling(30s);
        f.clock.advance(30s);
        QTRY_COMPARE(f.server().heldRequestCount(), 1);
        // This second tick arrives while the first poll still waits on its get request.
        f.clock.advance(30s);
        QTest::qWait(200);
        // A single list request shows the second tick was dropped rather than queued or run
        // alongside.
        QCOMPARE(f.server().receivedRequests(MessagingService::listPath).size(), 1);

        f.server().setHang(MessagingService::getPath, false);
        f.server().releaseHeld({200, "application/json", messageBody(message)});
        QTRY_VERIFY(!f.manager->isPolling());
        QCOMPARE(f.store.currentIds(), (QStringList{"m"}));
        // A later tick polls again, but the already processed message is not shown a second time.
        f.clock.advance(30s);
        QTRY_COMPARE(f.server().receivedRequests(MessagingService::listPath).size(), 2);
        QTRY_VERIFY(!f.manager->isPolling());
        QCOMPARE(f.store.currentIds(), (QStringList{"m"}));
        QCOMPARE(f.manager->processedMessageIds(), (QStringList{"m"}));
    }

    // Work that began before a sign-out leaves nothing behind for the next user.
    void signOutAbandonsAPollUnderWay()
    {
        MessagesFixture f;
        Json message = simpleText("m");
        message["schedule"] = {{"asap", Json::object()}};
        f.queue(message);
        f.server().setHang(MessagingService::getPath, true);
        f.manager->fetchMessages();
        QTRY_COMPARE(f.server().heldRequestCount(), 1);
        // The sign-out comes while the poll's get request is held.
        f.manager->signOut();
        // The reply arrives after sign-out; the checks below require that it shows, stores and
        // records nothing.
        f.server().releaseHeld({200, "application/json", messageBody(message)});
        QTest::qWait(300);
        QVERIFY(f.store.currentIds().isEmpty());
        QVERIFY(f.store.history().empty());
        QVERIFY(f.manager->processedMessageIds().isEmpty());
        QVERIFY(!f.shell.popoverShown);
        // The next session polls at once, not blocked by the abandoned poll.
        f.server().setHang(MessagingService::getPath, false);
        // A poll right after sign-out finishes and shows the message.
        QVERIFY(f.poll());
        QCOMPARE(f.store.currentIds(), (QStringList{"m"}));
    }

    void signOutAbandonsATipRequest()
    {
        MessagesFixture f;
        f.server().setHang(kTipsPath, true);
        f.manager->triggerCoachingTip();
        QTRY_COMPARE(f.server().heldRequestCount(), 1);
        f.manager->signOut();
        // A valid tip body released after sign-out must still leave nothing stored or processed.
        f.server().releaseHeld({200, "application/json", R"({"generatedCoachingTips":[{"tipText":"Slow down"}]})"});
        QTest::qWait(300);
        QVERIFY(f.store.currentIds().isEmpty());
        QVERIFY(f.manager->processedMessageIds().isEmpty());
    }

    // The machine sleeps through two scheduled times: the one whose window closed is dropped, the other
    // shows once on wake.
    void wakeDropsWhatClosedInSleepAndShowsTheRestOnce()
    {
        MessagesFixture f;
        Json closing = simpleText("closing");
        // closing may show from 12:00 to 12:10, two hours after the fixture's 10:00, while open
        // has no end.
        closing["schedule"] = {
            {"localInterval",
             {{"earliestLocalIso", f.local(7200).toStdString()}, {"latestLocalIso", f.local(7800).toStdString()}}}};
        Json open = simpleText("open");
        open["schedule"] = {{"localInterval", {{"earliestLocalIso", f.local(7200).toStdString()}}}};
        f.queue(closing);
        f.queue(open);
        QVERIFY(f.poll());
        QVERIFY(f.manager->hasScheduledMessage(QStringLiteral("closing")));
        QVERIFY(f.manager->hasScheduledMessage(QStringLiteral("open")));

        f.clock.advance(30min);
        // After 30 minutes the wall clock is set to 13:00, past both due times and past closing's
        // end, as after a sleep.
        f.clock.setWallClock(QDateTime(QDate(2024, 3, 5), QTime(13, 0), Qt::UTC));
        f.manager->handleWake();
        // Advancing by zero lets timers already due run, so whatever handleWake queued is shown
        // before the checks.
        f.clock.advance(0ms);
        QCOMPARE(f.store.currentIds(), (QStringList{"open"}));
        QVERIFY(!f.manager->hasScheduledMessage(QStringLiteral("closing")));
        // After a wake the poll interval is 900 s.
        QCOMPARE(f.manager->pollInterval(), std::optional(900s));
        // A second wake and two more hours still leave a single copy of open.
        f.manager->handleWake();
        f.clock.advance(2h);
        QCOMPARE(f.store.currentIds().count(QStringLiteral("open")), 1);
    }

    void meetingReportRestoresTheLongPollInterval()
    {
        MessagesFixture f;
        // Polling at 30 s first, so the check below sees the report switch it back to 900 s.
        f.manager->startMessagesPolling(30s);
        Json report{{"messageId", "r"},
                    {"content", {{"meetingReport", {{"messageTitle", "Report"}, {"summary", "Good"}}}}},
                    {"schedule", {{"asap", Json::object()}}}};
        f.queue(report);
        QVERIFY(f.poll());
        QCOMPARE(f.manager->pollInterval(), std::optional(900s));
        QCOMPARE(f.store.history().size(), size_t(1));
    }

    // The trial recording's 5 s pace falls back to 900 s after 30 minutes, unless the interval changed or
    // the user signed out meanwhile: a later interval holds until its own next change.
    void shortPollingFallsBackOnlyIfStillCurrent_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<std::optional<std::chrono::seconds>>("after");
        QTest::newRow("nothing") << "" << std::optional<std::chrono::seconds>(900s);
        QTest::newRow("a recording's 30 s") << "recording" << std::optional<std::chrono::seconds>(30s);
        QTest::newRow("sign-out") << "signOut" << std::optional<std::chrono::seconds>();
    }

    void shortPollingFallsBackOnlyIfStillCurrent()
    {
        QFETCH(QString, meanwhile);
        QFETCH(std::optional<std::chrono::seconds>, after);
        MessagesFixture f;
        // Polls every 5 s, with a fallback to 900 s due 30 minutes from now.
        f.manager->startMessagesPolling(5s, 30min);
        QCOMPARE(f.manager->pollInterval(), std::optional(5s));
        f.clock.advance(10min);
        // Ten minutes in, either a new 30 s interval starts or the user signs out, which leaves no
        // interval at all.
        if (meanwhile == QLatin1String("recording"))
            f.manager->startMessagesPolling(30s);
        else if (meanwhile == QLatin1String("signOut"))
            f.manager->signOut();
        f.clock.advance(20min);
        QCOMPARE(f.manager->pollInterval(), after);
        // An hour later the value still holds, so the stale fallback did not fire later either.
        f.clock.advance(1h);
        QCOMPARE(f.manager->pollInterval(), after);
    }

    void processedIdsHoldEachIdOnce()
    {
        MessagesFixture f;
        auto nudge = brelta::platform::decodeJson<brelta::backend::ApiMessages::Message>(
            Json{{"messageId", "n"},
                 {"content", {{"eventStartReminder", {{"title", "Standup"}, {"body", "Soon"}, {"tip", "Breathe"}}}}},
                 {"schedule", {{"asap", Json::object()}}}});
        // Showing the same nudge twice stores two copies but records its id once. An event-start
        // reminder is not added to history, and each show logs its own Component Shown event.
        QVERIFY(f.manager->showMessage(nudge));
        QVERIFY(f.manager->showMessage(nudge));
        QCOMPARE(f.manager->processedMessageIds(), (QStringList{"n"}));
        QCOMPARE(f.store.currentIds(), (QStringList{"n", "n"}));
        QVERIFY(f.store.history().empty());
        QCOMPARE(f.eventNames().count(QStringLiteral("Component Shown")), 2);
    }

    // Whether a tip attempt asks the backend, and whether a tip is shown.
    void coachingTipTimes_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<int>("lookahead"); // -1: none, else FakeLookahead::Answer
        QTest::addColumn<bool>("requested");
        QTest::addColumn<bool>("shown");
        const auto tuesday = [](int h, int m, int s) { return QDateTime(QDate(2024, 3, 5), QTime(h, m, s), Qt::UTC); };
        const int none = -1;
        // Tips are asked for on weekdays from 09:00 to before 18:00. A busy calendar, or one that
        // throws, stops the request, while a free one lets it through.
        QTest::newRow("Tue 08:59:59") << tuesday(8, 59, 59) << none << false << false;
        QTest::newRow("Tue 09:00:00") << tuesday(9, 0, 0) << none << true << true;
        QTest::newRow("Tue 17:59:59") << tuesday(17, 59, 59) << none << true << true;
        QTest::newRow("Tue 18:00:00") << tuesday(18, 0, 0) << none << false << false;
        QTest::newRow("Sat 12:00") << QDateTime(QDate(2024, 3, 9), QTime(12, 0), Qt::UTC) << none << false << false;
        QTest::newRow("Sun 12:00") << QDateTime(QDate(2024, 3, 10), QTime(12, 0), Qt::UTC) << none << false << false;
        QTest::newRow("calendar busy") << tuesday(12, 0, 0) << int(FakeLookahead::Answer::Busy) << false << false;
        QTest::newRow("calendar free") << tuesday(12, 0, 0) << int(FakeLookahead::Answer::Free) << true << true;
        QTest::newRow("calendar throws") << tuesday(12, 0, 0) << int(FakeLookahead::Answer::Throws) << false << false;
    }

    void coachingTipTimes()
    {
        QFETCH(QDateTime, now);
        QFETCH(int, lookahead);
        QFETCH(bool, requested);
        QFETCH(bool, shown);
        MessagesFixture f;
        FakeLookahead calendar;
        if (lookahead >= 0) {
            calendar.answer = FakeLookahead::Answer(lookahead);
            f.manager->setCalendarLookahead(&calendar);
        }
        f.clock.setWallClock(now);
        QVERIFY(brelta::testsupport::awaitTask(f.manager->triggerCoachingTip()).succeeded());
        QCOMPARE(f.server().receivedRequests(kTipsPath).size(), requested ? 1 : 0);
        QCOMPARE(f.store.currentIds().size(), shown ? 1 : 0);
        if (lookahead >= 0)
            QCOMPARE(calendar.lastWindow, 3600s);
        if (shown) {
            const auto tip = f.store.currentMessages().first();
            // A shown tip gets an id starting with "coaching-tip-" and the title "Coaching tip",
            // and it is kept in history.
            QVERIFY(tip.messageId.startsWith(QStringLiteral("coaching-tip-")));
            QCOMPARE(tip.content.simpleText->title, QStringLiteral("Coaching tip"));
            QCOMPARE(f.store.history().size(), size_t(1));
        }
        if (lookahead == int(FakeLookahead::Answer::Throws))
            QTRY_VERIFY(!f.server().collector().errorEvents().isEmpty());
    }

    void tipsComeEveryNinetyMinutesWithTheirOwnIds()
    {
        MessagesFixture f;
        f.manager->scheduleCoachingTips();
        // One millisecond short of 90 minutes no tip request has been sent; qWait gives any stray
        // request time to arrive.
        f.clock.advance(5400s - 1ms);
        QTest::qWait(100);
        QVERIFY(f.server().receivedRequests(kTipsPath).isEmpty());
        f.clock.advance(1ms);
        QTRY_COMPARE(f.store.currentIds().size(), 1);
        f.clock.advance(5400s);
        QTRY_COMPARE(f.store.currentIds().size(), 2);
        // The two tips have different ids, so the second is not treated as a repeat of the first.
        QVERIFY(f.store.currentIds().at(0) != f.store.currentIds().at(1));
        QCOMPARE(f.store.history().size(), size_t(2));
    }

    void failedTipRequestLeavesNothing()
    {
        MessagesFixture f;
        // The tip request fails with HTTP 500; the task still succeeds, nothing is stored, and an
        // error event is recorded.
        f.server().setFailure(kTipsPath, 500);
        QVERIFY(brelta::testsupport::awaitTask(f.manager->triggerCoachingTip()).succeeded());
        QVERIFY(f.store.currentIds().isEmpty());
        QVERIFY(f.manager->processedMessageIds().isEmpty());
        QTRY_VERIFY(!f.server().collector().errorEvents().isEmpty());
    }
};

// Runs the tests without a GUI application.
QTEST_GUILESS_MAIN(NotificationManagerTest)
#include "tst_notificationmanager.moc"
