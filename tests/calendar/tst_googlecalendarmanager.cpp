// The calendar manager over real parts: the fake Google and the backend's tips in the local backend, the
// private Secret Service, a hand-driven clock in UTC. The message engine is the one stand-in: a recorder
// of the nudges handed to it, as the shell wires the engine in.
#include "CalendarStack.h"
#include "testsupport/CheckedWait.h"
#include "testsupport/backend/CollectorTelemetry.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace brelta;
using namespace brelta::calendar;
using brelta::devserver::GoogleService;
using brelta::testsupport::awaitTask;
using Json = nlohmann::ordered_json;

namespace {

// Drives GoogleCalendarManager end to end against a fake Google calendar and tip endpoint, with a
// hand-advanced clock, and records everything handed to the message engine. Each test gets a fresh
// CalendarStack from init and a manager wired to the recording scheduler. Tests set the fake
// calendar's events, connect or sync, then check the handed nudges, their ids and windows,
// cancellations, scheduled ids, settings and signals. Hourly syncs, nudge times and the
// integration reminder come due only as a test steps the stack's clock. Tip requests at kTipsPath
// can be failed or held to force races, and held ones are released with tipAnswer.
const QString kTipsPath = QStringLiteral("/quombler/v2/GenerateCoachingTips");

// Stands in for the message engine: it keeps every nudge and cancellation it receives so tests can
// count and inspect them.
class RecordingNudges final : public NudgeScheduler
{
public:
    // Appends to handed and windows together, so windows[i] holds the earliest and latest instants
    // passed with handed[i].
    void processNudge(const backend::ApiMessages::Message &message, const QDateTime &earliest,
                      const QDateTime &latest) override
    {
        handed.append(message);
        windows.append({earliest, latest});
    }
    void cancelScheduledMessage(const QString &id) override { cancelled.append(id); }

    // Counts the handed nudges with one message id, which is how tests tell a single hand-over
    // from a repeat across syncs.
    int handedCount(const QString &id) const
    {
        return int(std::count_if(handed.begin(), handed.end(), [&](const auto &m) { return m.messageId == id; }));
    }

    QList<backend::ApiMessages::Message> handed;
    QList<std::pair<QDateTime, QDateTime>> windows; // the instants each nudge was handed with
    QStringList cancelled;
};

} // namespace

// QTest fixture whose test functions each run on a stack rebuilt by init at 10:00 UTC, with a
// manager pointing at m_nudges, and torn down by cleanup.
class TestGoogleCalendarManager : public QObject
{
    Q_OBJECT

private:
    // Before the stack: its manager hands nudges here until it goes.
    RecordingNudges m_nudges;
    std::unique_ptr<testsupport::calendar::CalendarStack> m_stack;

    devserver::DevServer &server() { return m_stack->server(); }

    // Canned tip reply with a single tip text, used to release tip requests the server was told to
    // hold.
    static devserver::CannedResponse tipAnswer()
    {
        devserver::CannedResponse answer;
        answer.body = QByteArrayLiteral(R"({"generatedCoachingTips":[{"tipText":"Breathe."}]})");
        return answer;
    }
    // Builds a fake calendar event starting startIn seconds after the stack clock's current time
    // and lasting length seconds, with a meeting link ending in the id. For example, "later" set
    // 5400 s after 10:01:40 starts at 11:31:40, as its message id shows.
    Json event(const QString &id, qint64 startIn, qint64 length) const
    {
        return m_stack->event(id, startIn, length, "https://meet.example.com/" + id.toStdString());
    }

    // An empty clientId builds a manager with no client, which the "no client" reminder row uses.
    void makeManager(const QString &clientId = GoogleService::devClientId)
    {
        m_stack->makeManager(&m_nudges, clientId);
    }

    // Connects and waits for the first sync to hand over its nudges.
    void connectAndSync(int nudges)
    {
        // The spy is made before connectCalendar so the first eventsSynced cannot be missed.
        QSignalSpy synced(m_stack->manager.get(), &GoogleCalendarManager::eventsSynced);
        m_stack->manager->connectCalendar();
        QTRY_VERIFY_WITH_TIMEOUT(synced.size() == 1, 20000);
        QVERIFY(m_stack->manager->isSynced());
        QCOMPARE(m_nudges.handed.size(), nudges);
    }

private slots:
    void init()
    {
        // The clock starts at 10:00 UTC, so an event at +7200 s starts at 12:00 UTC.
        m_stack =
            std::make_unique<testsupport::calendar::CalendarStack>(QDateTime(QDate(2024, 3, 5), QTime(10, 0), Qt::UTC));
        // Cleared after the old stack is gone, so nothing the previous test's manager recorded,
        // including cancellations made as it was torn down, leaks into this test.
        m_nudges = RecordingNudges();
        makeManager();
    }

    // Destroys the manager before the next init resets m_nudges, which it points at.
    void cleanup() { m_stack.reset(); }

    void nudgeOfAMeetingInTwoHours()
    {
        server().google().setEvents({event(QStringLiteral("m1"), 7200, 1800)});
        connectAndSync(1);
        const backend::ApiMessages::Message &nudge = m_nudges.handed.first();
        // The id is "event;<event id>;start;<start in UTC>": 10:00 + 7200 s gives 12:00:00+0000.
        QCOMPARE(nudge.messageId, QStringLiteral("event;m1;start;2024-03-05T12:00:00+0000"));
        QVERIFY(!nudge.slot);
        QVERIFY(nudge.content.eventStartReminder);
        QCOMPARE(nudge.content.eventStartReminder->title, QStringLiteral("Meeting m1"));
        QCOMPARE(nudge.content.eventStartReminder->body, QStringLiteral("Click record to let Brelta listen."));
        QVERIFY(!nudge.content.eventStartReminder->tip.isEmpty());
        QCOMPARE(nudge.content.eventStartReminder->googleMeetUrl, QStringLiteral("https://meet.example.com/m1"));
        QVERIFY(nudge.schedule.localInterval);
        // The window runs from 30 s before the start (11:59:30) to 10 minutes after it (12:10:00),
        // written in local time without an offset.
        QCOMPARE(nudge.schedule.localInterval->earliestLocalIso, QStringLiteral("2024-03-05T11:59:30"));
        QCOMPARE(nudge.schedule.localInterval->latestLocalIso, QStringLiteral("2024-03-05T12:10:00"));
        QCOMPARE(m_stack->manager->scheduledEventReminderIds(),
                 QStringList{QStringLiteral("event;m1;start;2024-03-05T12:00:00+0000")});
        // eventId takes the second ';' field. Both the full id and "event;abc;start" yield the
        // event id, while the two-field "event;abc" yields an empty string.
        QCOMPARE(GoogleCalendarManager::eventId(nudge.messageId), QStringLiteral("m1"));
        QCOMPARE(GoogleCalendarManager::eventId(QStringLiteral("event;abc;start")), QStringLiteral("abc"));
        QCOMPARE(GoogleCalendarManager::eventId(QStringLiteral("event;abc")), QString());
    }

    // onlyUpcoming is the sync argument: false stands for the hourly sync, true for the panel
    // refresh. A meeting under way is nudged by the hourly sync but not by the panel refresh, and
    // a meeting that has ended gets no nudge.
    void eligibility_data()
    {
        QTest::addColumn<qint64>("startIn");
        QTest::addColumn<bool>("onlyUpcoming");
        QTest::addColumn<bool>("nudged");
        QTest::newRow("ended, hourly") << qint64(-3600) << false << false;
        QTest::newRow("under way, hourly") << qint64(-300) << false << true;
        QTest::newRow("under way, panel refresh") << qint64(-300) << true << false;
        QTest::newRow("coming, panel refresh") << qint64(600) << true << true;
    }

    void eligibility()
    {
        QFETCH(qint64, startIn);
        QFETCH(bool, onlyUpcoming);
        QFETCH(bool, nudged);
        // An ended meeting is still listed by Google when it ends within the window: make it end 1 s ago.
        const qint64 length = startIn == -3600 ? 3599 : 1800;
        server().google().setEvents({event(QStringLiteral("m1"), startIn, length)});
        QVERIFY(awaitTask(m_stack->auth->signIn(), std::chrono::seconds(20)).succeeded());
        m_stack->clock.advance(std::chrono::milliseconds(1));
        const auto synced = awaitTask(m_stack->manager->sync(onlyUpcoming), std::chrono::seconds(20));
        QVERIFY2(synced.succeeded(), qPrintable(synced.errorText()));
        // Only the ended meeting is left out of the returned list. The rows differ only in whether
        // the listed event is also nudged.
        QCOMPARE(synced.value->size(), startIn == -3600 ? 0 : 1);
        QCOMPARE(m_nudges.handed.size(), nudged ? 1 : 0);
    }

    void tipFailureLeavesOutOneNudge()
    {
        // Three 10-minute meetings starting at 11:00, 12:00 and 12:30 UTC.
        server().google().setEvents({event(QStringLiteral("a"), 3600, 600), event(QStringLiteral("b"), 7200, 600),
                                     event(QStringLiteral("c"), 9000, 600)});
        // Gives the telemetry collector a directory of its own that is removed when the test ends.
        QTemporaryDir storage;
        testsupport::CollectorTelemetry telemetry(server(), &m_stack->clock, storage.path());
        m_stack->manager->setReporting(&telemetry.analytics, telemetry.errorTracker.get());
        // Exactly one tip request fails with 400. The scheduled ids below show that the 11:00
        // meeting "a" is the one left without a nudge, while its neighbours still get theirs.
        server().failNext(kTipsPath, 400);
        connectAndSync(2);
        QCOMPARE(m_stack->manager->scheduledEventReminderIds(),
                 (QStringList{QStringLiteral("event;b;start;2024-03-05T12:00:00+0000"),
                              QStringLiteral("event;c;start;2024-03-05T12:30:00+0000")}));

        // The left-out nudge is reported; the sync and the two scheduled nudges are counted, without titles.
        QTRY_COMPARE_WITH_TIMEOUT(server().collector().errorEvents().size(), 1, 10000);
        // Joins each matching analytics message's event_start_time and event_name. A name of
        // "<unknown>" shows the meeting title is not sent.
        const auto sent = [&](const std::string &name) {
            QStringList found;
            for (const nlohmann::json &message : server().collector().batchMessages()) {
                if (message.value("event", std::string()) == name)
                    found << QString::fromStdString(message.at("properties").value("event_start_time", std::string())
                                                    + message.at("properties").value("event_name", std::string()));
            }
            return found;
        };
        // The reported times are the local earliest instants, 30 s before the 12:00 and 12:30
        // starts.
        QTRY_COMPARE_WITH_TIMEOUT(sent("Schedule Pre-Meeting Nudge"),
                                  (QStringList{QStringLiteral("2024-03-05T11:59:30<unknown>"),
                                               QStringLiteral("2024-03-05T12:29:30<unknown>")}),
                                  10000);
        QCOMPARE(sent("Sync Google Calendar Events").size(), 1);
        // Detaches the reporting objects before the local telemetry is destroyed, because the
        // manager lives on until cleanup.
        m_stack->manager->setReporting(nullptr, nullptr);
    }

    void toggleOffOnOn()
    {
        server().google().setEvents({event(QStringLiteral("m1"), 7200, 1800)});
        connectAndSync(1);
        const CalendarEvent meeting = (*awaitTask(m_stack->manager->fetchEvents()).value).first();
        QVERIFY(m_stack->manager->hasNudge(meeting));
        // toggleReminder returns the new state, so false means the nudge is now off and its
        // scheduled message was cancelled.
        QVERIFY(!m_stack->manager->toggleReminder(meeting));
        QVERIFY(m_nudges.cancelled.contains(QStringLiteral("event;m1;start;2024-03-05T12:00:00+0000")));
        QVERIFY(!m_stack->manager->hasNudge(meeting));
        // Kept out of later syncs.
        QVERIFY(awaitTask(m_stack->manager->sync(false), std::chrono::seconds(20)).succeeded());
        // Still one handed nudge: a switched-off meeting stays switched off through later syncs.
        QCOMPARE(m_nudges.handed.size(), 1);

        // On, off, on before the tips arrive: one nudge, from the last toggle.
        server().setHang(kTipsPath, true);
        QVERIFY(m_stack->manager->toggleReminder(meeting));
        QVERIFY(!m_stack->manager->toggleReminder(meeting));
        QVERIFY(m_stack->manager->toggleReminder(meeting));
        // Two tip requests are held, one for each switch-on. The switch-off between them sends no
        // request.
        QTRY_COMPARE(server().heldRequestCount(), 2);
        server().setHang(kTipsPath, false);
        server().releaseHeld(tipAnswer());
        QTRY_COMPARE(m_nudges.handed.size(), 2);
        // Waits a little longer to show the superseded tip request does not hand over a late
        // second nudge.
        QTest::qWait(200);
        QCOMPARE(m_nudges.handed.size(), 2);
        QCOMPARE(m_stack->manager->scheduledEventReminderIds().size(), 1);
    }

    void noRepeatAcrossSyncsAndWake()
    {
        // Starts at 10:02, so its window opens at 10:01:30.
        server().google().setEvents({event(QStringLiteral("soon"), 120, 1800)});
        connectAndSync(1);
        // The nudge's time comes (the engine shows it), then the hourly tick and a wake sync again.
        m_stack->clock.advance(std::chrono::seconds(100));
        QSignalSpy synced(m_stack->manager.get(), &GoogleCalendarManager::eventsSynced);
        m_stack->manager->handleWake();
        QTRY_VERIFY_WITH_TIMEOUT(synced.size() == 1, 20000);
        const auto refresh = awaitTask(m_stack->manager->sync(true), std::chrono::seconds(20));
        QVERIFY(refresh.succeeded());
        // Across the first sync, the wake sync and the refresh, this nudge was handed over once.
        QCOMPARE(m_nudges.handedCount(QStringLiteral("event;soon;start;2024-03-05T10:02:00+0000")), 1);

        // The hourly sync counts from the wake, and comes once.
        m_nudges.handed.clear();
        server().google().setEvents({event(QStringLiteral("later"), 5400, 600)});
        // 3599 s after the wake the hourly sync has not run yet. The next second brings the clock
        // to 11:01:40, and "later" (+5400 s from 10:01:40) starts at 11:31:40.
        m_stack->clock.advance(std::chrono::seconds(3599));
        QTest::qWait(100);
        QCOMPARE(synced.size(), 1);
        m_stack->clock.advance(std::chrono::seconds(1));
        QTRY_VERIFY_WITH_TIMEOUT(synced.size() == 2, 20000);
        QTRY_COMPARE(m_nudges.handedCount(QStringLiteral("event;later;start;2024-03-05T11:31:40+0000")), 1);
        QTest::qWait(100);
        // A second check after a short wait shows no extra sync followed the hourly one.
        QCOMPARE(synced.size(), 2);
    }

    void signOutMidSyncSchedulesNothing()
    {
        server().google().setEvents({event(QStringLiteral("m1"), 7200, 1800)});
        // Holding the tip request freezes the first sync before it hands over any nudge.
        server().setHang(kTipsPath, true);
        m_stack->manager->connectCalendar();
        QTRY_VERIFY_WITH_TIMEOUT(server().heldRequestCount() == 1, 20000);
        m_stack->manager->disconnectCalendar();
        QVERIFY(!m_stack->manager->isSynced());
        server().setHang(kTipsPath, false);
        // The tip arrives after disconnectCalendar has removed the account, so the sync must hand
        // over nothing and must not restore the account.
        server().releaseHeld(tipAnswer());
        QTest::qWait(300);
        QVERIFY(m_nudges.handed.isEmpty());
        QVERIFY(!m_stack->auth->hasAccount());
    }

    // From the settings panel: the account and its nudges go, the connect reminder's flags stay.
    void userDisconnectKeepsTheReminderFlags()
    {
        server().google().setEvents({event(QStringLiteral("m1"), 7200, 1800)});
        connectAndSync(1);
        m_stack->backend.settings.setBool(GoogleCalendarManager::kReminderSpedUpKey, true);
        m_stack->manager->disconnectAccount();
        QVERIFY(!m_stack->manager->isSynced());
        QVERIFY(m_stack->manager->scheduledEventReminderIds().isEmpty());
        QVERIFY(m_nudges.cancelled.contains(QStringLiteral("event;m1;start;2024-03-05T12:00:00+0000")));
        QTRY_VERIFY(!m_stack->auth->hasAccount());
        QCOMPARE(m_stack->backend.settings.boolValue(GoogleCalendarManager::kReminderSpedUpKey),
                 std::optional<bool>(true));
        // After disconnectAccount the sped-up flag still applies: the reminder fires 60 s later,
        // the same delay as the "sped up" reminder row.
        QSignalSpy due(m_stack->manager.get(), &GoogleCalendarManager::integrationReminderDue);
        m_stack->manager->scheduleIntegrationReminder();
        m_stack->clock.advance(std::chrono::seconds(60));
        QTRY_COMPARE(due.size(), 1);
    }

    void overlappingSyncsRunOneAfterTheOther()
    {
        server().google().setEvents({event(QStringLiteral("m1"), 7200, 1800)});
        // The first sync stops at its tip request, so sync(true) below starts while that sync is
        // still running.
        server().setHang(kTipsPath, true);
        m_stack->manager->connectCalendar();
        QTRY_VERIFY_WITH_TIMEOUT(server().heldRequestCount() == 1, 20000);
        auto second = m_stack->manager->sync(true);
        QTest::qWait(200);
        // While the first sync is held, the second sync issues no tip request of its own.
        QCOMPARE(server().heldRequestCount(), 1); // the second waits for the first
        server().setHang(kTipsPath, false);
        server().releaseHeld(tipAnswer());
        const auto done = awaitTask(std::move(second), std::chrono::seconds(20));
        QVERIFY(done.succeeded());
        // Once both syncs finish there is one scheduled id, not two.
        QCOMPARE(m_stack->manager->scheduledEventReminderIds(),
                 QStringList{QStringLiteral("event;m1;start;2024-03-05T12:00:00+0000")});
    }

    void revokedGrantDisconnects()
    {
        server().google().setEvents({event(QStringLiteral("m1"), 7200, 1800)});
        connectAndSync(1);
        QSignalSpy lost(m_stack->manager.get(), &GoogleCalendarManager::calendarLost);
        // With grants revoked, the hourly sync that the 3600 s step triggers fails. That failure
        // emits calendarLost and clears all scheduled nudges.
        server().google().revokeGrants();
        m_stack->clock.advance(std::chrono::seconds(3600));
        QTRY_VERIFY_WITH_TIMEOUT(lost.size() == 1, 20000);
        QVERIFY(!m_stack->manager->isSynced());
        QVERIFY(m_stack->manager->scheduledEventReminderIds().isEmpty());
        QVERIFY(m_nudges.cancelled.contains(QStringLiteral("event;m1;start;2024-03-05T12:00:00+0000")));
        // Nothing is connected any more: the user is reminded to connect again.
        QVERIFY(m_stack->manager->isIntegrationReminderArmed());
    }

    // Every occurrence of a daily series carries the series' id: each has a nudge of its own, and
    // switching one off leaves the other.
    void recurringSeriesNudgesEachOccurrence()
    {
        // Two occurrences sharing the id "daily", at 10:30 and 14:00 UTC.
        server().google().setEvents(
            {event(QStringLiteral("daily"), 1800, 900), event(QStringLiteral("daily"), 14400, 900)});
        connectAndSync(2);
        const QStringList ids = m_stack->manager->scheduledEventReminderIds();
        // The start in each message id keeps the two occurrences apart.
        QCOMPARE(ids, (QStringList{QStringLiteral("event;daily;start;2024-03-05T10:30:00+0000"),
                                   QStringLiteral("event;daily;start;2024-03-05T14:00:00+0000")}));
        QCOMPARE(GoogleCalendarManager::eventId(ids.at(1)), QStringLiteral("daily"));

        const QList<CalendarEvent> series = *awaitTask(m_stack->manager->fetchEvents()).value;
        QCOMPARE(series.size(), 2);
        QVERIFY(!m_stack->manager->toggleReminder(series.at(0)));
        QVERIFY(!m_stack->manager->hasNudge(series.at(0)));
        QVERIFY(m_stack->manager->hasNudge(series.at(1)));
        // A sync brings back only the occurrence still switched on.
        QVERIFY(awaitTask(m_stack->manager->sync(false), std::chrono::seconds(20)).succeeded());
        QCOMPARE(m_stack->manager->scheduledEventReminderIds(), QStringList{ids.at(1)});
    }

    // The nudge's window reaches the message engine as instants, whatever the zone (the local texts are for
    // reading), and "today" ends at the zone's midnight: a meeting across it is nudged.
    void nudgesAcrossZones_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QDateTime>("start");
        QTest::addColumn<QString>("earliestText");
        QTest::addColumn<QString>("endOfToday");
        // Parses ISO text ending in Z as a UTC QDateTime.
        const auto utc = [](const char *text) { return QDateTime::fromString(QLatin1String(text), Qt::ISODate); };
        QTest::newRow("UTC") << QByteArray("UTC") << utc("2024-03-05T10:00:00Z") << utc("2024-03-05T12:00:00Z")
                             << "2024-03-05T11:59:30"
                             << "2024-03-05T23:59:59Z";
        // 02:30 on the night clocks go back from 03:00 to 02:00: the first 02:30, in summer time.
        QTest::newRow("Berlin, the repeated hour") << QByteArray("Europe/Berlin") << utc("2024-10-26T22:00:00Z")
                                                   << utc("2024-10-27T00:30:00Z") << "2024-10-27T02:29:30"
                                                   << "2024-10-27T22:59:59Z";
        // now 23:00Z is local midnight on winter time. The start at 01:00Z is 03:00 summer time,
        // but the window opens at 00:59:30Z = 01:59:30 winter time. Today ends at 23:59:59 UTC+2 =
        // 21:59:59Z.
        QTest::newRow("Berlin, spring forward") << QByteArray("Europe/Berlin") << utc("2024-03-30T23:00:00Z")
                                                << utc("2024-03-31T01:00:00Z") << "2024-03-31T01:59:30"
                                                << "2024-03-31T21:59:59Z";
        // 04:30Z is 23:30 the previous evening at UTC−5, and the hour-long meeting runs past local
        // midnight. It is still nudged because it starts before today's end, 23:59:59 local =
        // 04:59:59Z.
        QTest::newRow("New York, across midnight") << QByteArray("America/New_York") << utc("2024-03-05T15:00:00Z")
                                                   << utc("2024-03-06T04:30:00Z") << "2024-03-05T23:29:30"
                                                   << "2024-03-06T04:59:59Z";
        // At UTC+5:30, 09:00Z is 14:30, so earliest is 14:29:30. Local midnight ends today at
        // 18:29:59Z.
        QTest::newRow("Kolkata") << QByteArray("Asia/Kolkata") << utc("2024-03-05T04:30:00Z")
                                 << utc("2024-03-05T09:00:00Z") << "2024-03-05T14:29:30"
                                 << "2024-03-05T18:29:59Z";
        // At UTC+13:45, 01:00Z is 14:45, so earliest is 14:44:30. Today ends at 23:59:59 local =
        // 10:14:59Z.
        QTest::newRow("Chatham") << QByteArray("Pacific/Chatham") << utc("2024-03-04T21:15:00Z")
                                 << utc("2024-03-05T01:00:00Z") << "2024-03-05T14:44:30"
                                 << "2024-03-05T10:14:59Z";
    }

    void nudgesAcrossZones()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QDateTime, now);
        QFETCH(QDateTime, start);
        QFETCH(QString, earliestText);
        QFETCH(QString, endOfToday);
        // The stack from init is dropped before m_nudges is reset, so records made during its
        // teardown are cleared. A new stack is then built at this row's time and zone.
        m_stack.reset();
        m_nudges = RecordingNudges();
        m_stack = std::make_unique<testsupport::calendar::CalendarStack>(now, zone);
        makeManager();
        server().google().setEvents({event(QStringLiteral("m1"), now.secsTo(start), 3600)});
        connectAndSync(1);
        // The engine receives instants 30 s before and 600 s after the start, whatever the local
        // zone.
        QCOMPARE(m_nudges.windows.first().first, start.addSecs(-30));
        QCOMPARE(m_nudges.windows.first().second, start.addSecs(600));
        QCOMPARE(m_nudges.handed.first().schedule.localInterval->earliestLocalIso, earliestText);
        // timeMax of the last events query is today's end in the zone, expressed in UTC.
        QCOMPARE(server().google().eventsQueries().last().queryItemValue(QStringLiteral("timeMax")), endOfToday);
    }

    // After travel "today" is the new zone's: the next hourly sync reads up to its midnight.
    void todayFollowsAZoneChange()
    {
        m_stack.reset();
        m_nudges = RecordingNudges();
        m_stack = std::make_unique<testsupport::calendar::CalendarStack>(
            QDateTime(QDate(2024, 3, 5), QTime(20, 0), Qt::UTC), "UTC");
        makeManager();
        connectAndSync(0);
        QCOMPARE(server().google().eventsQueries().last().queryItemValue(QStringLiteral("timeMax")),
                 QStringLiteral("2024-03-05T23:59:59Z"));
        // After the move, "today" for the next sync is the Kolkata date, ending at 18:29:59Z.
        testsupport::TimeZoneScope::moveTo("Asia/Kolkata"); // 01:30 on the 6th there
        QSignalSpy synced(m_stack->manager.get(), &GoogleCalendarManager::eventsSynced);
        // Advancing by kSyncInterval brings the next periodic sync.
        m_stack->clock.advance(GoogleCalendarManager::kSyncInterval);
        QTRY_VERIFY_WITH_TIMEOUT(synced.size() == 1, 20000);
        QCOMPARE(server().google().eventsQueries().last().queryItemValue(QStringLiteral("timeMax")),
                 QStringLiteral("2024-03-06T18:29:59Z"));
    }

    void integrationReminder_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<qint64>("firstAfter"); // 0: never
        QTest::newRow("unconnected") << "none" << qint64(259200);
        QTest::newRow("sped up") << "spedUp" << qint64(60);
        QTest::newRow("declined") << "declined" << qint64(0);
        QTest::newRow("connected") << "connected" << qint64(0);
        QTest::newRow("no client") << "noClient" << qint64(0);
    }

    void integrationReminder()
    {
        QFETCH(QString, state);
        QFETCH(qint64, firstAfter);
        // Both flags are written on every row, false unless the row names them, so no earlier
        // value decides the result.
        m_stack->backend.settings.setBool(GoogleCalendarManager::kReminderSpedUpKey, state == QLatin1String("spedUp"));
        m_stack->backend.settings.setBool(GoogleCalendarManager::kReminderCanceledKey,
                                          state == QLatin1String("declined"));
        if (state == QLatin1String("noClient"))
            makeManager(QString());
        if (state == QLatin1String("connected"))
            connectAndSync(0);
        QSignalSpy due(m_stack->manager.get(), &GoogleCalendarManager::integrationReminderDue);
        m_stack->manager->scheduleIntegrationReminder();
        // Armed exactly for the rows with a delay. Unarmed rows are then stepped a full 259200 s
        // to show nothing fires.
        QCOMPARE(m_stack->manager->isIntegrationReminderArmed(), firstAfter > 0);
        if (firstAfter == 0) {
            m_stack->clock.advance(std::chrono::seconds(259200));
            QTest::qWait(50);
            QCOMPARE(due.size(), 0);
            return;
        }
        // Nothing fires one second early. The last second fires it, and after another firstAfter
        // seconds it fires again.
        m_stack->clock.advance(std::chrono::seconds(firstAfter - 1));
        QTest::qWait(50);
        QCOMPARE(due.size(), 0);
        m_stack->clock.advance(std::chrono::seconds(1));
        QTRY_COMPARE(due.size(), 1);
        m_stack->clock.advance(std::chrono::seconds(firstAfter));
        QTRY_COMPARE(due.size(), 2);
        // Declining disarms the reminder. Once disconnectCalendar has also run, the stored
        // canceled flag reads false.
        m_stack->manager->declineIntegrationReminder();
        QVERIFY(!m_stack->manager->isIntegrationReminderArmed());
        m_stack->manager->disconnectCalendar();
        QCOMPARE(m_stack->backend.settings.boolValue(GoogleCalendarManager::kReminderCanceledKey),
                 std::optional<bool>(false));
    }
};

// Runs the test object under a non-GUI application, so the event loop drives timers and network
// replies.
QTEST_GUILESS_MAIN(TestGoogleCalendarManager)
#include "tst_googlecalendarmanager.moc"
