/*
 * Tests the update-check path: version text formatting, numeric parsing and ordering of version
 * numbers, appcast XML reading, and `UpdateChecker::check` against a feed served over loopback
 * HTTP. `FeedServer` serves whatever `body` holds when each request arrives, and `awaitTask` runs
 * a check to completion. Every checker here is built as version 1.4.0, build 52, so "newer" is
 * judged against that pair. A failed check still comes back as a successful task: the failure is
 * carried in `Status::Failed` together with a non-empty error text.
 */
#include "platform/update/AppVersion.h"
#include "platform/update/Appcast.h"
#include "platform/update/UpdateChecker.h"
#include "testsupport/CheckedWait.h"

#include <QHttpServer>
#include <QHttpServerResponse>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTest>

#include <algorithm>

using namespace brelta::platform::update;
using brelta::testsupport::awaitTask;
using Status = UpdateCheckResult::Status;

Q_DECLARE_METATYPE(Status)

namespace {

// Wraps item elements in an RSS 2.0 channel that declares the `x` prefix used by the item
// attributes. An empty argument yields a valid feed with no items.
QByteArray appcast(const QByteArray &items)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<rss version=\"2.0\" xmlns:x=\"http://example.org/appcast-ns\">\n<channel><title>Brelta</title>\n"
           + items + "</channel></rss>\n";
}

// Puts the version and build into namespaced enclosure attributes and uses the link as the item's
// page. An empty build still writes the attribute, with an empty value.
QByteArray item(const QByteArray &shortVersion, const QByteArray &build, const QByteArray &link)
{
    return "<item><title>Brelta " + shortVersion + "</title><link>" + link + "</link>"
           + "<enclosure url=\"https://downloads.example.org/brelta.tar.gz\" x:version=\"" + build
           + "\" x:shortVersionString=\"" + shortVersion + "\" length=\"1\" type=\"application/octet-stream\"/>"
           + "</item>\n";
}

// Serves one appcast body at /appcast.xml on loopback.
struct FeedServer
{
    FeedServer()
    {
        // The handler captures `this` and reads `body` on each request, so `body` may be set after
        // construction but before a check runs.
        server.route(QStringLiteral("/appcast.xml"),
                     [this] { return QHttpServerResponse("application/rss+xml", body); });
        // No port is given, so the server takes any free loopback port; failing to listen aborts
        // the whole test run.
        if (!tcp.listen(QHostAddress::LocalHost))
            qFatal("the feed server could not listen");
        server.bind(&tcp);
    }
    // The URL uses the port chosen by `listen`, so it is only meaningful after construction
    // succeeded.
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/appcast.xml").arg(tcp.serverPort())); }

    QHttpServer server;
    QTcpServer tcp;
    QByteArray body;
};

} // namespace

class UpdateCheckerTest : public QObject
{
    Q_OBJECT

private slots:
    void versionText_data()
    {
        QTest::addColumn<QString>("shortVersion");
        QTest::addColumn<QString>("build");
        QTest::addColumn<QString>("expected");
        // The build is appended in parentheses only when present. With no short version the result
        // is "Unknown" even if a build exists.
        QTest::newRow("version and build") << "1.4.0"
                                           << "52"
                                           << "1.4.0 (52)";
        QTest::newRow("no build") << "1.4.0"
                                  << ""
                                  << "1.4.0";
        QTest::newRow("no version") << ""
                                    << "52"
                                    << "Unknown";
    }

    void versionText()
    {
        QFETCH(QString, shortVersion);
        QFETCH(QString, build);
        QFETCH(QString, expected);
        QCOMPARE(brelta::platform::update::versionText(shortVersion, build), expected);
    }

    void bundleInfoFallsBackToTheWarningSign()
    {
        // An empty info string becomes the warning sign; the size check pins it to two UTF-16
        // units, the sign plus its variation selector.
        QCOMPARE(infoStringOrWarning(QString()), QString::fromUtf8("\u26A0\uFE0F"));
        QCOMPARE(infoStringOrWarning(QString()).size(), 2);
        QCOMPARE(infoStringOrWarning(QStringLiteral("52")), QStringLiteral("52"));
        // Requires the test binary to carry a short version in its bundle info. `currentVersion`
        // must equal the "short (build)" form built from both keys.
        QVERIFY(!bundleInfoString(BundleInfoKey::ShortVersion).isEmpty());
        QCOMPARE(currentVersion(), bundleInfoString(BundleInfoKey::ShortVersion) + QStringLiteral(" (")
                                       + bundleInfoString(BundleInfoKey::BuildNumber) + QStringLiteral(")"));
    }

    void versionsCompareAsNumbers_data()
    {
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("right");
        QTest::addColumn<int>("order"); // -1, 0, 1
        // Parts compare as numbers, not text: 10 > 9 puts 1.10 after 1.9. Missing trailing parts
        // count as zero, so 1.4 equals 1.4.0.
        QTest::newRow("1.10 after 1.9") << "1.10"
                                        << "1.9" << 1;
        QTest::newRow("1.4 equals 1.4.0") << "1.4"
                                          << "1.4.0" << 0;
        QTest::newRow("2 after 1.99.99") << "2"
                                         << "1.99.99" << 1;
        QTest::newRow("1.4.0 before 1.4.1") << "1.4.0"
                                            << "1.4.1" << -1;
        QTest::newRow("spaces around are ignored") << " 1.2 "
                                                   << "1.2" << 0;
    }

    void versionsCompareAsNumbers()
    {
        QFETCH(QString, left);
        QFETCH(QString, right);
        QFETCH(int, order);
        const auto a = VersionNumber::parse(left);
        const auto b = VersionNumber::parse(right);
        QVERIFY(a && b);
        const auto comparison = *a <=> *b;
        // The three-way result is folded to -1, 0 or 1 so one int column can hold the expected
        // order.
        QCOMPARE(comparison < 0 ? -1 : comparison > 0 ? 1 : 0, order);
    }

    void versionsThatAreNotNumbersAreRefused_data()
    {
        QTest::addColumn<QString>("text");
        // Parsing refuses a suffix, an empty string, an empty part, a letter prefix, and digits
        // outside ASCII. It also refuses a part too long to fit its number type, instead of
        // wrapping it.
        QTest::newRow("pre-release") << "1.5.0-beta";
        QTest::newRow("empty") << "";
        QTest::newRow("empty part") << "1..2";
        QTest::newRow("prefix") << "v1.2";
        QTest::newRow("other digits") << QString::fromUtf8("١.٢");
        QTest::newRow("too long to be a number") << "1.99999999999999999999";
    }

    void versionsThatAreNotNumbersAreRefused()
    {
        QFETCH(QString, text);
        QVERIFY(!VersionNumber::parse(text));
    }

    void appcastItemsAreRead()
    {
        // Versions are read from enclosure attributes in the first item and from child elements in
        // the second. The third item, with no version, is dropped, which leaves two items.
        const AppcastReading reading =
            readAppcast(appcast(item("1.5.0", "60", "https://brelta.example/releases/1.5.0")
                                + "<item><title>child elements</title><x:version>61</x:version>"
                                  "<x:shortVersionString>1.5.1</x:shortVersionString></item>"
                                + "<item><title>no version at all</title></item>"));
        QVERIFY2(reading.error.isEmpty(), qPrintable(reading.error));
        QCOMPARE(reading.items.size(), std::size_t(2));
        QCOMPARE(reading.items[0].shortVersion, QStringLiteral("1.5.0"));
        QCOMPARE(reading.items[0].buildVersion, QStringLiteral("60"));
        QCOMPARE(reading.items[0].page, QUrl(QStringLiteral("https://brelta.example/releases/1.5.0")));
        QCOMPARE(reading.items[1].shortVersion, QStringLiteral("1.5.1"));
        QCOMPARE(reading.items[1].buildVersion, QStringLiteral("61"));
    }

    void unreadableAppcastsAreErrors_data()
    {
        QTest::addColumn<QByteArray>("xml");
        // The cases cover a body that is not XML, a feed truncated to 120 bytes, a root other than
        // rss, and a body one byte over `kMaxAppcastBytes`.
        QTest::newRow("not XML") << QByteArray("{\"version\": \"9.9\"}");
        QTest::newRow("cut off") << appcast(item("9.0", "1", "https://x.example/")).left(120);
        QTest::newRow("not an rss feed") << QByteArray("<feed><entry/></feed>");
        QTest::newRow("too large") << QByteArray(kMaxAppcastBytes + 1, ' ');
    }

    void unreadableAppcastsAreErrors()
    {
        QFETCH(QByteArray, xml);
        const AppcastReading reading = readAppcast(xml);
        QVERIFY(!reading.error.isEmpty());
        // For each of these inputs an error comes with no partial items.
        QVERIFY(reading.items.empty());
    }

    void noFeedIsNotConfiguredNeverUpToDate()
    {
        QNetworkAccessManager network;
        // An empty feed URL reports NotConfigured as a successful result, never UpToDate.
        UpdateChecker checker(&network, QUrl(), QStringLiteral("1.4.0"), QStringLiteral("52"));
        const auto result = awaitTask(checker.check());
        QVERIFY(result.succeeded());
        QCOMPARE(result.value->status, Status::NotConfigured);
    }

    void checks_data()
    {
        QTest::addColumn<QByteArray>("feed");
        QTest::addColumn<Status>("status");
        QTest::addColumn<QString>("latest");
        QTest::addColumn<QUrl>("page");

        const QUrl page(QStringLiteral("https://brelta.example/releases/1.10.0"));
        // The newest item wins whatever its position in the feed. An equal version with a higher
        // build (53 > 52) also counts as newer.
        QTest::newRow("1.10.0 is newer than 1.4.0")
            << appcast(item("1.9.0", "50", "https://brelta.example/releases/1.9.0")
                       + item("1.10.0", "70", "https://brelta.example/releases/1.10.0"))
            << Status::NewerAvailable << "1.10.0 (70)" << page;
        QTest::newRow("the same version is up to date")
            << appcast(item("1.4.0", "52", "https://x.example/")) << Status::UpToDate << "" << QUrl();
        QTest::newRow("a newer build of the same version")
            << appcast(item("1.4.0", "53", "https://x.example/b53")) << Status::NewerAvailable << "1.4.0 (53)"
            << QUrl(QStringLiteral("https://x.example/b53"));
        QTest::newRow("older only") << appcast(item("1.3.9", "99", "https://x.example/")) << Status::UpToDate << ""
                                    << QUrl();
        QTest::newRow("an empty feed is up to date") << appcast("") << Status::UpToDate << "" << QUrl();
        // A page that is not https, or a script URL, still reports the newer version but leaves
        // `page` empty.
        QTest::newRow("a page that is not https is not offered")
            << appcast(item("2.0", "1", "http://brelta.example/releases/2.0")) << Status::NewerAvailable << "2.0 (1)"
            << QUrl();
        QTest::newRow("a javascript page is not offered")
            << appcast(item("2.0", "1", "javascript:alert(1)")) << Status::NewerAvailable << "2.0 (1)" << QUrl();
        // The `3.0-beta` item cannot be parsed and is skipped, so 1.5 is reported even though 3.0
        // would be higher.
        QTest::newRow("items with odd versions are skipped")
            << appcast(item("3.0-beta", "1", "https://x.example/beta") + item("1.5", "1", "https://x.example/1.5"))
            << Status::NewerAvailable << "1.5 (1)" << QUrl(QStringLiteral("https://x.example/1.5"));
        // A body that cannot be read yields Failed; the task itself still succeeds.
        QTest::newRow("garbage fails") << QByteArray("<html>oops") << Status::Failed << "" << QUrl();
    }

    void checks()
    {
        QFETCH(QByteArray, feed);
        QFETCH(Status, status);
        QFETCH(QString, latest);
        QFETCH(QUrl, page);
        FeedServer server;
        server.body = feed;
        QNetworkAccessManager network;
        UpdateChecker checker(&network, server.url(), QStringLiteral("1.4.0"), QStringLiteral("52"));
        const auto result = awaitTask(checker.check());
        QVERIFY(result.succeeded());
        QCOMPARE(result.value->status, status);
        QCOMPARE(result.value->latestVersion, latest);
        QCOMPARE(result.value->page, page);
        // The error text is non-empty exactly when the status is Failed.
        QCOMPARE(result.value->error.isEmpty(), status != Status::Failed);
    }

    // This build is 1.4.0 (52). Each feed is read in the order given and reversed.
    void theNewestReleaseDoesNotDependOnTheFeedsOrder_data()
    {
        QTest::addColumn<QByteArrayList>("items");
        QTest::addColumn<QString>("latest"); // empty: up to date

        const QByteArray link("https://x.example/");
        // An item with an empty build, or with a build that is not a number, never outranks a
        // numbered build of the same version.
        QTest::newRow("an item without a build beside a newer build")
            << QByteArrayList{item("1.4.0", "", link), item("1.4.0", "60", link)} << "1.4.0 (60)";
        QTest::newRow("an item whose build is no number beside a newer build")
            << QByteArrayList{item("1.4.0", "rc1", link), item("1.4.0", "53", link), item("1.3.0", "", link)}
            << "1.4.0 (53)";
        // A higher version wins even without a build; its text then has no parenthesised part.
        QTest::newRow("a newer version without a build beside an older numbered one")
            << QByteArrayList{item("1.5.0", "", link), item("1.4.0", "60", link)} << "1.5.0";
        // Builds compare numerically, so 100 beats 99.
        QTest::newRow("builds compare as numbers")
            << QByteArrayList{item("1.4.0", "100", link), item("1.4.0", "99", link), item("1.4.0", "", link)}
            << "1.4.0 (100)";
        QTest::newRow("the newest of many versions")
            << QByteArrayList{item("1.6.0", "2", link), item("1.10.0", "", link), item("1.9.0", "90", link)}
            << "1.10.0";
        // Our own version with no usable build is not newer than build 52, so the check reports up
        // to date.
        QTest::newRow("only our version without a build")
            << QByteArrayList{item("1.4.0", "", link), item("1.4.0", "x", link)} << "";
    }

    void theNewestReleaseDoesNotDependOnTheFeedsOrder()
    {
        QFETCH(QByteArrayList, items);
        QFETCH(QString, latest);
        QNetworkAccessManager network;
        // Each pass gets a fresh server and checker but shares one network manager. A result that
        // depended on item order would differ between the two passes.
        for (const bool reversed : {false, true}) {
            QByteArrayList ordered = items;
            if (reversed)
                std::reverse(ordered.begin(), ordered.end());
            FeedServer server;
            server.body = appcast(ordered.join());
            UpdateChecker checker(&network, server.url(), QStringLiteral("1.4.0"), QStringLiteral("52"));
            const auto result = awaitTask(checker.check());
            QVERIFY(result.succeeded());
            QCOMPARE(result.value->status, latest.isEmpty() ? Status::UpToDate : Status::NewerAvailable);
            QCOMPARE(result.value->latestVersion, latest);
        }
    }

    void unreachableOrUnsafeFeedsFail_data()
    {
        QTest::addColumn<QUrl>("feed");
        // Plain http to a non-loopback host fails here, while the loopback http feeds in `checks`
        // are accepted. Port 9 on loopback is expected to have no listener, and a file URL is
        // refused.
        QTest::newRow("plain http to another host") << QUrl(QStringLiteral("http://updates.example/appcast.xml"));
        QTest::newRow("not served") << QUrl(QStringLiteral("http://127.0.0.1:9/appcast.xml"));
        QTest::newRow("a file") << QUrl(QStringLiteral("file:///etc/passwd"));
    }

    void unreachableOrUnsafeFeedsFail()
    {
        QFETCH(QUrl, feed);
        QNetworkAccessManager network;
        // The three-second limit bounds how long an unreachable feed can hold up the test.
        UpdateChecker checker(&network, feed, QStringLiteral("1.4.0"), QStringLiteral("52"), std::chrono::seconds(3));
        const auto result = awaitTask(checker.check());
        QVERIFY(result.succeeded());
        QCOMPARE(result.value->status, Status::Failed);
        QVERIFY(!result.value->error.isEmpty());
    }

    void onlyHttpsPagesOpen_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<bool>("openable");
        QTest::newRow("https") << QUrl(QStringLiteral("https://brelta.example/x")) << true;
        QTest::newRow("http") << QUrl(QStringLiteral("http://brelta.example/x")) << false;
        QTest::newRow("file") << QUrl(QStringLiteral("file:///tmp/x")) << false;
        // Only https URLs with a non-empty host are openable.
        QTest::newRow("https without a host") << QUrl(QStringLiteral("https:///x")) << false;
    }

    void onlyHttpsPagesOpen()
    {
        QFETCH(QUrl, url);
        QFETCH(bool, openable);
        QCOMPARE(isOpenableWebPage(url), openable);
    }
};

// The tests run without a GUI, but still need an event loop for the server, the network requests
// and the awaited tasks.
QTEST_GUILESS_MAIN(UpdateCheckerTest)
#include "tst_updatechecker.moc"
