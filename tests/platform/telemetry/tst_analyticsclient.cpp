/*
 * Drives AnalyticsClient against the local collector of TelemetryFixture, with a ManualClock that
 * the tests advance by hand so that flush intervals and Retry-After pauses pass on demand. track()
 * and identify() queue messages, and each queued message is kept as one file in the queue folder
 * under the storage directory. A batch request goes out when the queue reaches flushAt, when
 * flush() is called or when the interval passes on the clock. Several cases destroy a client and
 * build another over the same storage, to show that queued messages, set-aside entries and the
 * identity carry over to the next run.
 */
#include "platform/telemetry/AnalyticsClient.h"

#include "platform/BuildInfo.h"
#include "platform/telemetry/Delivery.h"
#include "platform/telemetry/TelemetryFixture.h"

#include <QDir>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

using namespace std::chrono_literals;
using brelta::platform::AnalyticsClient;
using brelta::platform::AnalyticsConfiguration;
using brelta::platform::ManualClock;
using brelta::testsupport::CountingNetworkAccessManager;
using brelta::testsupport::jsonText;
using brelta::testsupport::TelemetryFixture;

namespace {

// Names each message by its event, or by its type in angle brackets when it has no event: an
// identify message becomes "<identify>". A message with neither becomes "<>", so lists of messages
// of any type can be compared.
QStringList eventNames(const QList<nlohmann::json> &messages)
{
    QStringList names;
    for (const nlohmann::json &message : messages)
        names << QString::fromStdString(message.value("event", std::string("<") + message.value("type", "") + ">"));
    return names;
}

} // namespace

class AnalyticsClientTest : public QObject
{
    Q_OBJECT

private slots:
    void threeEventsGoOutAsOneBatchRequest()
    {
        TelemetryFixture f;
        AnalyticsClient client(f.analyticsConfiguration(), &f.network, &f.clock);

        client.track(QStringLiteral("First"), {{QStringLiteral("count"), qint64(1)}});
        client.track(QStringLiteral("Second"), {{QStringLiteral("flag"), true}});
        QTest::qWait(50);
        // The fixture's configuration sends at three queued messages: after two tracks and a short
        // wait nothing has gone out, and the third track starts the single batch.
        QCOMPARE(f.collector.batches().size(), 0);
        // A null property and a non-ASCII string check that values keep their JSON type and their
        // UTF-8 text in the request.
        client.track(QStringLiteral("Third"),
                     {{QStringLiteral("missing"), nullptr}, {QStringLiteral("text"), QStringLiteral("ä")}});

        QTRY_COMPARE(f.collector.batches().size(), 1);
        const QList<nlohmann::json> messages = f.collector.batchMessages();
        QCOMPARE(eventNames(messages), (QStringList{"First", "Second", "Third"}));
        const nlohmann::json &third = messages.at(2);
        QCOMPARE(jsonText(third.at("type")), "track");
        QVERIFY(third.at("properties").at("missing").is_null());
        QCOMPARE(jsonText(third.at("properties").at("text")), QStringLiteral("ä"));
        QCOMPARE(jsonText(messages.at(0).at("properties").at("count")), "1");
        QCOMPARE(jsonText(messages.at(1).at("properties").at("flag")), "true");
        // The timestamp comes from the ManualClock rather than the wall clock, so it can be
        // compared exactly.
        QCOMPARE(jsonText(third.at("timestamp")), "2024-01-01T09:00:00.000Z");
        QVERIFY(!third.at("messageId").get<std::string>().empty());
        QVERIFY(!third.at("anonymousId").get<std::string>().empty());
        // sentAt is checked on the batch body, not on each message.
        QVERIFY(f.collector.batches().first().contains("sentAt"));
        // The queue empties only after the collector has answered, so this must be retried and not
        // compared once.
        QTRY_COMPARE(client.queuedCount(), 0);
    }

    void oneEventGoesOutWhenTheIntervalElapses()
    {
        TelemetryFixture f;
        AnalyticsClient client(f.analyticsConfiguration(), &f.network, &f.clock);

        client.track(QStringLiteral("Lonely"), {});
        // The fixture's interval is ten seconds: 9999 ms on the manual clock sends nothing, and
        // one more millisecond sends the lone event.
        f.clock.advance(9999ms);
        QTest::qWait(100);
        QCOMPARE(f.collector.batches().size(), 0);

        f.clock.advance(1ms);
        QTRY_COMPARE(f.collector.batches().size(), 1);
        QCOMPARE(eventNames(f.collector.batchMessages()), QStringList{"Lonely"});
    }

    void unsentEventsSurviveARestart()
    {
        TelemetryFixture f;
        AnalyticsConfiguration offline = f.analyticsConfiguration();
        // An unreachable host makes the first batch fail while its messages stay queued on disk.
        offline.host = brelta::testsupport::unreachableUrl();
        {
            AnalyticsClient client(offline, &f.network, &f.clock);
            QSignalSpy finished(&client, &AnalyticsClient::batchFinished);
            client.track(QStringLiteral("One"), {});
            client.track(QStringLiteral("Two"), {});
            client.track(QStringLiteral("Three"), {});
            QVERIFY(finished.wait());
            // The second argument of batchFinished tells whether the batch was delivered.
            QCOMPARE(finished.first().at(1).toBool(), false);
            // Held back after a failure: a fourth event does not try the collector again at once.
            client.track(QStringLiteral("Four"), {});
            QTest::qWait(100);
            QCOMPARE(finished.size(), 1);
            // All four remain queued, the three from the failed batch among them.
            QCOMPARE(client.queuedCount(), 4);
        }

        // A new client over the same storage, now with the reachable host, loads the queue at
        // construction. It sends all four in their original order without any flush() call.
        AnalyticsClient restarted(f.analyticsConfiguration(), &f.network, &f.clock);
        QTRY_COMPARE(f.collector.batches().size(), 1);
        QCOMPARE(eventNames(f.collector.batchMessages()), (QStringList{"One", "Two", "Three", "Four"}));
        QTRY_COMPARE(restarted.queuedCount(), 0);
    }

    void afterAFailureTheNextIntervalTriesAgain()
    {
        TelemetryFixture f;
        AnalyticsConfiguration configuration = f.analyticsConfiguration();
        // With a wrong write key the collector refuses the batch, so the collector records no
        // batch at all.
        configuration.writeKey = QStringLiteral("wrong-key");
        AnalyticsClient client(configuration, &f.network, &f.clock);
        QSignalSpy finished(&client, &AnalyticsClient::batchFinished);
        for (int i = 0; i < 3; ++i)
            client.track(QStringLiteral("Retried"), {});
        QVERIFY(finished.wait());
        QCOMPARE(finished.first().at(1).toBool(), false);

        // A full interval on the clock starts a second attempt, which also fails.
        f.clock.advance(10s);
        QVERIFY(finished.wait());
        QCOMPARE(finished.size(), 2);
        QCOMPARE(f.collector.batches().size(), 0);
        // A wrong key may be fixed by the next release: the messages wait instead of being dropped.
        QCOMPARE(client.queuedCount(), 3);
    }

    void aFullQueueDropsTheOldestEvents()
    {
        TelemetryFixture f;
        AnalyticsConfiguration configuration = f.analyticsConfiguration();
        // flushAt 100 keeps the five events from starting a send, so only the cap of three decides
        // what stays. e1 and e2 are dropped both from memory and from the queue folder.
        configuration.flushAt = 100;
        configuration.maxQueuedMessages = 3;
        AnalyticsClient client(configuration, &f.network, &f.clock);

        for (const char *name : {"e1", "e2", "e3", "e4", "e5"})
            client.track(QString::fromLatin1(name), {});
        QCOMPARE(client.queuedCount(), 3);
        QCOMPARE(
            QDir(f.analyticsConfiguration().storageDirectory + QStringLiteral("/queue")).entryList(QDir::Files).size(),
            3);

        // flush() sends whatever is queued, even below flushAt.
        client.flush();
        QTRY_COMPARE(f.collector.batches().size(), 1);
        QCOMPARE(eventNames(f.collector.batchMessages()), (QStringList{"e3", "e4", "e5"}));
    }

    // One entry the collector would refuse, among others: only it is set aside, the others go.
    void aDamagedQueueEntryIsSetAsideAndTheRestIsSent_data()
    {
        QTest::addColumn<QByteArray>("damaged");
        QTest::newRow("not JSON") << QByteArray("{not json");
        QTest::newRow("no type") << QByteArray(R"({"event":"Damaged","properties":{}})");
        QTest::newRow("a type that is no text") << QByteArray(R"({"type":7,"event":"Damaged"})");
        QTest::newRow("a track message without an event") << QByteArray(R"({"type":"track","properties":{}})");
    }

    void aDamagedQueueEntryIsSetAsideAndTheRestIsSent()
    {
        QFETCH(QByteArray, damaged);
        TelemetryFixture f;
        {
            auto holding = f.analyticsConfiguration();
            holding.flushAt = 100; // all seven stay queued for the next run
            AnalyticsClient client(holding, &f.network, &f.clock);
            for (const char *name : {"e1", "e2", "e3", "Damaged", "e5", "e6", "e7"})
                client.track(QString::fromLatin1(name), {});
        }
        const QDir queue(f.analyticsConfiguration().storageDirectory + QStringLiteral("/queue"));
        const QStringList entries = queue.entryList(QDir::Files, QDir::Name);
        QCOMPARE(entries.size(), 7);
        // The entries sorted by name follow the queue order, so index 3 is the file that held
        // Damaged, and its content is overwritten with the row's bytes.
        QFile file(queue.filePath(entries.at(3)));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(damaged);
        file.close();

        // The restarted client sends the six valid messages in order. The damaged file is renamed
        // with a .rejected suffix rather than deleted, and it no longer counts in queuedCount.
        AnalyticsClient restarted(f.analyticsConfiguration(), &f.network, &f.clock);
        restarted.flush();
        QTRY_COMPARE(restarted.queuedCount(), 0);
        QCOMPARE(eventNames(f.collector.batchMessages()), (QStringList{"e1", "e2", "e3", "e5", "e6", "e7"}));
        QCOMPARE(queue.entryList({QStringLiteral("*.rejected")}, QDir::Files),
                 QStringList{entries.at(3) + ".rejected"});
    }

    void anOversizeEventIsRefusedAndTheOthersGoOut()
    {
        TelemetryFixture f;
        AnalyticsClient client(f.analyticsConfiguration(), &f.network, &f.clock);

        // ignoreMessage both silences the warning and requires it: the test fails if the client
        // never logs it.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("not sending the track message Huge")));
        client.track(QStringLiteral("Before"), {});
        // A text of kMaxMessageBytes characters, plus the message's other fields, exceeds the
        // limit, so track() refuses it and never queues it. The remaining three still reach the
        // fixture's batch size together.
        client.track(QStringLiteral("Huge"),
                     {{QStringLiteral("text"), QString(AnalyticsClient::kMaxMessageBytes, QLatin1Char('x'))}});
        client.track(QStringLiteral("After"), {});
        client.track(QStringLiteral("Last"), {});

        QTRY_COMPARE(f.collector.batches().size(), 1);
        QCOMPARE(eventNames(f.collector.batchMessages()), (QStringList{"Before", "After", "Last"}));
        QTRY_COMPARE(client.queuedCount(), 0);
    }

    void anOversizeMessageLeftByAnEarlierRunIsSetAside()
    {
        TelemetryFixture f;
        const QDir queue(f.analyticsConfiguration().storageDirectory + QStringLiteral("/queue"));
        QVERIFY(queue.mkpath(QStringLiteral(".")));
        // Writes a message file straight into the queue, as an earlier run would have left it. The
        // zero-padded names sort in queue order.
        const auto plant = [&queue](const char *name, const nlohmann::json &message) {
            QFile file(queue.filePath(QLatin1String(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray::fromStdString(message.dump()));
        };
        plant("0000000000000001.entry", {{"type", "track"}, {"event", "Earlier"}});
        // The same oversize text as above, but already on disk, so the restarted client has to
        // catch it while loading or sending its queue.
        plant("0000000000000002.entry",
              {{"type", "track"},
               {"event", "Oversize"},
               {"properties", {{"text", std::string(AnalyticsClient::kMaxMessageBytes, 'x')}}}});

        // The warning must name the file and say that it was set aside.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("0000000000000002.*set aside")));
        AnalyticsClient restarted(f.analyticsConfiguration(), &f.network, &f.clock);

        QTRY_COMPARE(f.collector.batches().size(), 1);
        QCOMPARE(eventNames(f.collector.batchMessages()), QStringList{"Earlier"});
        QVERIFY(QFile::exists(queue.filePath(QStringLiteral("0000000000000002.entry.rejected"))));
        QTRY_COMPARE(restarted.queuedCount(), 0);
    }

    void theCollectorsRetryAfterHoldsTheNextBatch()
    {
        TelemetryFixture f;
        // The collector answers the first batch request with 429 and asks for a 25-second wait.
        brelta::devserver::CannedResponse busy = brelta::devserver::CannedResponse::failure(429);
        busy.headers = {{"Retry-After", "25"}};
        f.server.respondNext(f.collector.batchPath(), busy);
        AnalyticsClient client(f.analyticsConfiguration(), &f.network, &f.clock);
        QSignalSpy finished(&client, &AnalyticsClient::batchFinished);
        for (const char *name : {"One", "Two", "Three"})
            client.track(QString::fromLatin1(name), {});
        QVERIFY(finished.wait());
        QCOMPARE(finished.last().at(1).toBool(), false);

        // Two flush intervals pass inside the pause, and a full queue asks too: nothing is sent.
        client.track(QStringLiteral("Four"), {});
        client.flush();
        // Twenty seconds on the manual clock is still inside the 25-second pause, so only the one
        // refused request has reached the server.
        f.clock.advance(20s);
        QTest::qWait(100);
        QCOMPARE(f.server.receivedRequests(f.collector.batchPath()).size(), 1);

        // After 30 seconds in all the pause is over, and the next attempt delivers all four
        // messages in one batch.
        f.clock.advance(10s);
        QVERIFY(finished.wait());
        QCOMPARE(finished.last().at(1).toBool(), true);
        QCOMPARE(eventNames(f.collector.batchMessages()), (QStringList{"One", "Two", "Three", "Four"}));
    }

    void retryAfterReadsSecondsAndDates_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("seconds"); // -1: no wait named

        // The rows show a cap at 3600 seconds for large and overflowing numbers alike, and dates
        // measured from the clock's current time, with past dates giving zero. A negative,
        // unparsable or absent value gives no wait at all.
        QTest::newRow("seconds") << QByteArray("25") << 25;
        QTest::newRow("seconds with spaces") << QByteArray(" 7 ") << 7;
        QTest::newRow("an HTTP date 90 s ahead") << QByteArray("Mon, 01 Jan 2024 09:01:30 GMT") << 90;
        QTest::newRow("an HTTP date in the past") << QByteArray("Mon, 01 Jan 2024 08:00:00 GMT") << 0;
        QTest::newRow("more than the longest wait") << QByteArray("86400") << 3600;
        QTest::newRow("more digits than a number holds") << QByteArray("99999999999999999999999") << 3600;
        QTest::newRow("negative") << QByteArray("-5") << -1;
        QTest::newRow("not a wait") << QByteArray("soon") << -1;
        QTest::newRow("absent") << QByteArray() << -1;
    }

    void retryAfterReadsSecondsAndDates()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, seconds);
        const ManualClock clock;
        // retryAfter takes the current time so that a date can be turned into seconds, and the
        // ManualClock supplies a fixed now.
        const auto wait = brelta::platform::telemetry::retryAfter(value, clock.now());
        // A row with -1 expects no value at all, which is not the same as a zero wait.
        QCOMPARE(wait.has_value(), seconds >= 0);
        if (wait)
            QCOMPARE(wait->count(), seconds);
    }

    void identifyNamesTheUserUntilReset()
    {
        TelemetryFixture f;
        AnalyticsConfiguration configuration = f.analyticsConfiguration();
        // flushAt 4 holds the identify message and the three tracks for a single batch.
        configuration.flushAt = 4;
        AnalyticsClient client(configuration, &f.network, &f.clock);
        const QString anonymousBefore = client.anonymousId();

        client.identify(QStringLiteral("user-7"), {{QStringLiteral("username"), QStringLiteral("ada@example.com")}});
        client.track(QStringLiteral("Signed In Event"), {});
        // reset() drops the user and makes a new anonymous id. Messages queued before it keep the
        // identity they were made with.
        client.reset();
        client.track(QStringLiteral("Signed Out Event"), {});
        QVERIFY(client.anonymousId() != anonymousBefore);
        client.track(QStringLiteral("Filler"), {});

        QTRY_COMPARE(f.collector.batches().size(), 1);
        const QList<nlohmann::json> messages = f.collector.batchMessages();
        QCOMPARE(messages.size(), 4);
        QCOMPARE(jsonText(messages.at(0).at("type")), "identify");
        QCOMPARE(jsonText(messages.at(0).at("userId")), "user-7");
        QCOMPARE(jsonText(messages.at(0).at("traits")), R"({"username":"ada@example.com"})");
        QCOMPARE(jsonText(messages.at(1).at("userId")), "user-7");
        // The signed-in event carries the user id beside the anonymous id from before the reset.
        QCOMPARE(jsonText(messages.at(1).at("anonymousId")), anonymousBefore);
        QVERIFY(!messages.at(2).contains("userId"));
        QCOMPARE(jsonText(messages.at(2).at("anonymousId")), client.anonymousId());
    }

    void theIdentitySurvivesARestart()
    {
        TelemetryFixture f;
        QString anonymousId;
        {
            AnalyticsClient client(f.analyticsConfiguration(), &f.network, &f.clock);
            client.identify(QStringLiteral("user-9"), {});
            anonymousId = client.anonymousId();
        }
        // A new client made with the same configuration reads back both the user id and the
        // anonymous id.
        AnalyticsClient restarted(f.analyticsConfiguration(), &f.network, &f.clock);
        QCOMPARE(restarted.userId(), QStringLiteral("user-9"));
        QCOMPARE(restarted.anonymousId(), anonymousId);
    }

    void trackIsAcceptedFromAnyThread()
    {
        TelemetryFixture f;
        AnalyticsClient client(f.analyticsConfiguration(), &f.network, &f.clock);

        // track() is called from a plain std::thread that has no Qt event loop. The three events
        // still arrive in call order, as their index property shows.
        std::thread worker([&client] {
            for (int i = 0; i < 3; ++i)
                client.track(QStringLiteral("From Worker"), {{QStringLiteral("index"), qint64(i)}});
        });
        // Joining first guarantees that all three calls have returned before the batch is awaited.
        worker.join();

        QTRY_COMPARE(f.collector.batches().size(), 1);
        const QList<nlohmann::json> messages = f.collector.batchMessages();
        QCOMPARE(messages.size(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(jsonText(messages.at(i).at("properties").at("index")), QString::number(i));
    }

    void lifecycleEventsReportTheApplicationOpening()
    {
        TelemetryFixture f;
        AnalyticsConfiguration configuration = f.analyticsConfiguration();
        // With lifecycle tracking on and flushAt 1, construction alone queues and sends
        // Application Opened. It carries the build's version and bundle identifier.
        configuration.trackApplicationLifecycleEvents = true;
        configuration.flushAt = 1;
        AnalyticsClient client(configuration, &f.network, &f.clock);

        QTRY_COMPARE(f.collector.batches().size(), 1);
        const nlohmann::json opened = f.collector.batchMessages().first();
        QCOMPARE(jsonText(opened.at("event")), "Application Opened");
        QCOMPARE(jsonText(opened.at("properties").at("from_background")), "false");
        QCOMPARE(jsonText(opened.at("properties").at("version")), QString::fromLatin1(brelta::buildinfo::kVersion));
        QCOMPARE(jsonText(opened.at("context").at("app").at("namespace")),
                 QString::fromLatin1(brelta::buildinfo::kBundleIdentifier));
    }

    void withoutEndpointsNothingIsSentOrKept()
    {
        QTemporaryDir storage;
        ManualClock clock;
        CountingNetworkAccessManager network;
        // A configuration with only storage, flushAt and lifecycle tracking set counts as having
        // no endpoints. Despite flushAt 1, an identify, a track, a flush and sixty seconds on the
        // clock, there is no request, no queued message and not even a created storage directory.
        AnalyticsConfiguration configuration;
        configuration.flushAt = 1;
        configuration.storageDirectory = storage.path() + QStringLiteral("/analytics");
        configuration.trackApplicationLifecycleEvents = true;
        AnalyticsClient client(configuration, &network, &clock);

        client.identify(QStringLiteral("user-1"), {});
        client.track(QStringLiteral("Nowhere"), {{QStringLiteral("n"), qint64(1)}});
        client.flush();
        clock.advance(60s);
        QTest::qWait(50);

        QCOMPARE(network.requestCount(), 0);
        QCOMPARE(client.queuedCount(), 0);
        QVERIFY(!QDir(configuration.storageDirectory).exists());
    }
};

// QTEST_GUILESS_MAIN supplies a QCoreApplication, whose event loop the QTRY macros and signal
// spies run while the requests complete.
QTEST_GUILESS_MAIN(AnalyticsClientTest)
#include "tst_analyticsclient.moc"
