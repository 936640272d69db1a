// The local backend restarted on the same data folder, as every new `scripts/run` does: what the program
// told it before is still there, and nothing it hands out repeats what the program has seen.
#include "HttpProbe.h"

#include "devserver/DevServer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHttpMultiPart>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

using namespace brelta::devserver;
using namespace brelta::devserver::test;

namespace {

// URL-safe base64 with no '=' padding. This is how an S256 code challenge is written from the
// SHA-256 of the verifier.
constexpr auto kBase64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

// Builds one multipart/form-data part. A filename attribute is added only when fileName is
// non-empty, so the same helper makes both plain fields and the file field of an upload.
QHttpPart textPart(const QByteArray &name, const QByteArray &value, const QByteArray &fileName = {})
{
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentDispositionHeader,
                   "form-data; name=\"" + name + "\"" + (fileName.isEmpty() ? "" : "; filename=\"" + fileName + "\""));
    part.setBody(value);
    return part;
}

// Builds an application/x-www-form-urlencoded body. Each value is percent-encoded before it is
// added, so characters that mean something in a form body travel encoded instead of ending or
// splitting a field.
QByteArray formBody(const QList<QPair<QString, QString>> &fields)
{
    QUrlQuery form;
    for (const auto &[key, value] : fields)
        form.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    return form.toString(QUrl::FullyEncoded).toLatin1();
}

} // namespace

// Each test starts on a new temporary data folder and signs in (init). It then calls start() again
// to replace the server while keeping the same folder, and checks what the new server still knows.
class TestDevServerRestart : public QObject
{
    Q_OBJECT

private:
    // Lives through every start() within a test. cleanup() deletes it only after the server is
    // gone. One test replaces it to get a second, empty folder.
    std::unique_ptr<QTemporaryDir> m_data;
    std::unique_ptr<DevServer> m_server;
    QString m_accessToken; // the seeded user's; accounts outlive a restart, so it stays good

    // The running server is destroyed before the new one is built, so the two never run on the
    // folder at the same time; the new one loads what the old one left there. The upload folder
    // lies inside the data folder, so it is kept too. A failed listen() fails the test, but
    // QVERIFY returns only from this helper, so the calling test carries on.
    void start()
    {
        m_server.reset();
        DevServerOptions options;
        options.dataDirectory = m_data->path();
        options.uploadDirectory = m_data->filePath(QStringLiteral("uploads"));
        m_server = std::make_unique<DevServer>(options);
        QVERIFY(m_server->listen());
    }

    // Only a null bearer (the default) falls back to the signed-in token. A non-null empty string
    // sends an empty bearer instead.
    std::unique_ptr<HttpProbe> probe(const QString &bearer = {}) const
    {
        auto http = std::make_unique<HttpProbe>(m_server->baseUrl());
        http->setBearer(bearer.isNull() ? m_accessToken : bearer);
        return http;
    }

    // Two steps: the password post answers with a code, and the token endpoint trades that code
    // for an access token. A missing field gives an empty string, which init() checks.
    QString signIn()
    {
        const User &user = m_server->seededUser();
        const ProbeReply code =
            probe()->post(AuthService::passwordPath + QStringLiteral("?realm=tarvelo"),
                          {{"username", user.email.toStdString()}, {"password", user.password.toStdString()}});
        const ProbeReply tokens = probe()->post(AuthService::tokenPath, {{"code", code.json().value("code", "")}});
        return QString::fromStdString(tokens.json().value("accessToken", ""));
    }

    // Every upload sends the same user, times and session type; only the Idempotency-Key and the
    // file name vary. The same key sent again is answered without being stored twice
    // (anUploadSentAgainAfterARestartIsKnown). The probe is held in a local so it lives until
    // finish() has the reply.
    ProbeReply upload(const QByteArray &key, const QByteArray &fileName = "practice_1.m4a")
    {
        auto *form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        form->append(textPart("files", "not really audio", fileName));
        form->append(textPart("username", m_server->seededUser().email.toUtf8()));
        form->append(textPart("startTime", "2026-12-11T09:30:00+0100"));
        form->append(textPart("endTime", "2026-12-11T09:45:10+0100"));
        form->append(textPart("sessionType", "default"));
        const auto http = probe();
        return HttpProbe::finish(http->startMultipart(UploadService::path, form, {{"Idempotency-Key", key}}));
    }

    // Lists the seeded user's reports and collects their messageId fields, in the order the server
    // returns them. An answer with no "entries" gives an empty list.
    QStringList activeMessageIds()
    {
        const ProbeReply listed = probe()->send(
            "POST", MessagingService::listPath,
            QByteArray::fromStdString(Json{{"user_id", m_server->seededUser().email.toStdString()}}.dump()));
        QStringList ids;
        for (const auto &entry : listed.json().value("entries", nlohmann::json::array()))
            ids.append(QString::fromStdString(entry.value("messageId", "")));
        return ids;
    }

    // A consent and its token exchange with the fake Google: the refresh and access tokens it grants.
    std::pair<QString, QString> googleGrant()
    {
        // 64 characters, inside the 43 to 128 that a PKCE verifier may have.
        const QByteArray verifier(64, 'v');
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
        query.addQueryItem(QStringLiteral("client_id"), GoogleService::devClientId);
        query.addQueryItem(QStringLiteral("redirect_uri"), QStringLiteral("http://127.0.0.1:45678/"));
        query.addQueryItem(QStringLiteral("scope"),
                           QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral("openid email ")
                                                                       + GoogleService::calendarScope)));
        // S256: base64url of the SHA-256 of the verifier, which the token exchange below must
        // match.
        query.addQueryItem(
            QStringLiteral("code_challenge"),
            QString::fromLatin1(QCryptographicHash::hash(verifier, QCryptographicHash::Sha256).toBase64(kBase64Url)));
        query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
        query.addQueryItem(QStringLiteral("state"), QStringLiteral("s"));
        QNetworkAccessManager network;
        QUrl url = m_server->baseUrl().resolved(QUrl(GoogleService::authPath));
        url.setQuery(query);
        QNetworkRequest consent(url);
        // The 302 is not followed, so the reply keeps the Location that carries the code; nothing
        // in this test serves the redirect address.
        consent.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        const ProbeReply redirect = HttpProbe::finish(network.get(consent));
        const QString code = QUrlQuery(QUrl::fromEncoded(redirect.header("Location")))
                                 .queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
        // Sends the same verifier and redirect_uri as the consent; a mismatch in either would be
        // refused.
        const ProbeReply tokens =
            probe()->send("POST", GoogleService::tokenPath,
                          formBody({{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                                    {QStringLiteral("client_id"), GoogleService::devClientId},
                                    {QStringLiteral("code"), code},
                                    {QStringLiteral("code_verifier"), QString::fromLatin1(verifier)},
                                    {QStringLiteral("redirect_uri"), QStringLiteral("http://127.0.0.1:45678/")}}),
                          {{"Content-Type", "application/x-www-form-urlencoded"}});
        // Missing fields come back as empty strings, so a caller can test for failure with
        // isEmpty().
        return {QString::fromStdString(tokens.json().value("refresh_token", "")),
                QString::fromStdString(tokens.json().value("access_token", ""))};
    }

private Q_SLOTS:
    // Each test gets a new folder and server. The sign-in creates the account data that later
    // restarts must keep.
    void init()
    {
        m_data = std::make_unique<QTemporaryDir>();
        start();
        m_accessToken = signIn();
        QVERIFY(!m_accessToken.isEmpty());
    }

    // The server goes first, so it never runs on a folder that has already been deleted.
    void cleanup()
    {
        m_server.reset();
        m_data.reset();
    }

    // nlohmann::json keeps object keys sorted, so comparing the dump of the answer with the dump
    // of the parsed expectation compares content, not the order of keys in the text.
    void preferencesOutliveARestart()
    {
        QCOMPARE(probe()->send("PUT", GatewayService::goalsPath, R"({"goals":["GOAL_LISTEN_ACTIVELY"]})").status, 200);
        QCOMPARE(
            probe()
                ->send("PUT", GatewayService::languagePath, R"({"language_preferences":{"feedback_language":"de"}})")
                .status,
            200);
        start();
        const auto preferences = probe()->send("GET", GatewayService::preferencesPath).json().at("userPreferences");
        QCOMPARE(preferences.dump(), nlohmann::json::parse(R"({"languagePreferences":{"feedbackLanguage":"de"},)"
                                                           R"("goalPreferences":{"goals":["GOAL_LISTEN_ACTIVELY"]}})")
                                         .dump());
    }

    void theGoogleGrantAndCalendarOutliveARestart()
    {
        const auto [refresh, access] = googleGrant();
        QVERIFY(!refresh.isEmpty() && !access.isEmpty());
        // The stored event fills exactly the hour that the events query below asks for.
        const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
        const QString later = QDateTime::currentDateTimeUtc().addSecs(3600).toString(Qt::ISODate);
        m_server->google().setEvents({Json{{"iCalUID", "kept@brelta.test"},
                                           {"start", {{"dateTime", now.toStdString()}}},
                                           {"end", {{"dateTime", later.toStdString()}}}}});
        start();
        // The one grant made by googleGrant() was read back from the folder.
        QCOMPARE(m_server->google().liveGrantCount(), 1);
        // The access token issued before the restart still opens the calendar, and the stored
        // event is still there.
        const ProbeReply events = probe(access)->send(
            "GET", GoogleService::eventsPath + QStringLiteral("?timeMin=%1&timeMax=%2").arg(now, later));
        QCOMPARE(events.status, 200);
        QCOMPARE(events.json().at("items").size(), size_t(1));
        const ProbeReply refreshed =
            probe()->send("POST", GoogleService::tokenPath,
                          formBody({{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                                    {QStringLiteral("client_id"), GoogleService::devClientId},
                                    {QStringLiteral("refresh_token"), refresh}}),
                          {{"Content-Type", "application/x-www-form-urlencoded"}});
        QCOMPARE(refreshed.status, 200);
        // A refresh with the old refresh token works and hands out a different access token.
        QVERIFY(refreshed.json().value("access_token", "") != access.toStdString());
    }

    // The consent counter of a long-lived data folder, past what 32 bits hold: read and written back as it
    // is, so the grants of the same file outlive the next restart.
    void aLargeConsentCountKeepsTheGrants_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<quint64>("afterAConsent");
        // 2147483648 is 2^31, one more than a signed 32-bit value can hold; one consent makes it
        // 2147483649.
        QTest::newRow("past 32 bits") << QByteArray("2147483648") << quint64(2147483649);
        // 18446744073709551615 is 2^64 - 1. The count after a consent is expected to stay at that
        // value, not wrap to zero.
        QTest::newRow("largest unsigned") << QByteArray("18446744073709551615") << std::numeric_limits<quint64>::max();
    }

    void aLargeConsentCountKeepsTheGrants()
    {
        QFETCH(QByteArray, stored);
        QFETCH(quint64, afterAConsent);
        // The server is stopped before the file is rewritten, so the next start() loads this text.
        m_server.reset();
        {
            QFile file(m_data->filePath(QStringLiteral("google.json")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            // One stored grant, grant-1, reachable by the refresh token 1//kept, with the counter
            // under test as "authorizations".
            file.write(
                R"({"version":1,"serial":7,"authorizations":)" + stored
                + R"(,"codes":{},"grantScopes":{"grant-1":"openid email"},"refreshTokens":{"1//kept":"grant-1"},)"
                  R"("consumedRefreshTokens":{},"accessTokens":{},"events":[]})");
        }
        start();
        // No problem is reported, so the large number was accepted as it is.
        QCOMPARE(m_server->dataProblems(), QStringList());
        QVERIFY(!googleGrant().first.isEmpty());
        QCOMPARE(m_server->google().authorizationCount(), afterAConsent);

        start();
        QCOMPARE(m_server->dataProblems(), QStringList());
        QCOMPARE(m_server->google().authorizationCount(), afterAConsent);
        // Two grants: the hand-written grant-1 and the one googleGrant() just added.
        QCOMPARE(m_server->google().liveGrantCount(), 2);
        // The hand-written refresh token still refreshes after two restarts.
        const ProbeReply refreshed =
            probe()->send("POST", GoogleService::tokenPath,
                          formBody({{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                                    {QStringLiteral("client_id"), GoogleService::devClientId},
                                    {QStringLiteral("refresh_token"), QStringLiteral("1//kept")}}),
                          {{"Content-Type", "application/x-www-form-urlencoded"}});
        QCOMPARE(refreshed.status, 200);
    }

    // A report id the program has processed is never handed out again, even from a new data folder; the
    // reports not yet shown are still there after a restart.
    void meetingReportsKeepIdsThatNeverRepeat()
    {
        // The first upload produces exactly one report.
        QCOMPARE(upload("first").status, 200);
        const QStringList before = activeMessageIds();
        QCOMPARE(before.size(), 1);
        start();
        QCOMPARE(activeMessageIds(), before);
        QCOMPARE(upload("second").status, 200);
        const QStringList after = activeMessageIds();
        QCOMPARE(after.size(), 2);

        // A second, empty folder. The old access token belongs to the old data, so the user signs
        // in again.
        m_data = std::make_unique<QTemporaryDir>();
        start();
        m_accessToken = signIn();
        // The key "first" is new to this folder, so the upload is taken and not answered as a
        // repeat.
        QCOMPARE(upload("first").status, 200);
        const QStringList fresh = activeMessageIds();
        QCOMPARE(fresh.size(), 1);
        // The new report's id is not one of the two the program saw in the old folder.
        QVERIFY(!after.contains(fresh.first()));
    }

    // An upload whose answer was lost comes again after the restart: it is answered, not stored twice.
    void anUploadSentAgainAfterARestartIsKnown()
    {
        QCOMPARE(upload("practice_1").status, 200);
        start();
        // Same key as before the restart: answered with 200 as a known upload.
        const ProbeReply again = upload("practice_1");
        QCOMPARE(again.status, 200);
        // This run records no upload, there is still only one saved file and one report, so
        // nothing was stored twice.
        QVERIFY(m_server->uploads().isEmpty());
        QCOMPARE(QDir(m_server->uploadDirectory()).entryList(QDir::Files).size(), 1);
        QCOMPARE(activeMessageIds().size(), 1);
    }

    // Each saved upload has a number of its own, counted on from the files of earlier runs.
    void uploadsAreNumberedOnAfterARestart()
    {
        // The first upload uses the default name practice_1.m4a.
        QCOMPARE(upload("first").status, 200);
        QCOMPARE(upload("second", "meeting.m4a").status, 200);
        start();
        QCOMPARE(upload("third", "meeting.m4a").status, 200);
        QCOMPARE(upload("fourth", "call.m4a").status, 200);
        // Numbers run on across the restart as four-digit prefixes. The two files named
        // meeting.m4a get 0002 and 0003, so neither overwrites the other. Sorting by name puts
        // them in number order.
        QCOMPARE(QDir(m_server->uploadDirectory()).entryList(QDir::Files, QDir::Name),
                 (QStringList{QStringLiteral("0001-practice_1.m4a"), QStringLiteral("0002-meeting.m4a"),
                              QStringLiteral("0003-meeting.m4a"), QStringLiteral("0004-call.m4a")}));
    }

    void thePrivacyPageSaysWhereThingsAreKept()
    {
        const QByteArray page = probe()->send("GET", QStringLiteral("/privacy")).body;
        // On failure the page text is printed.
        QVERIFY2(page.contains("data folder"), page.constData());
        QVERIFY(!page.contains("in memory"));
    }

    // One row for each file the server keeps in the data folder.
    void aDamagedFileIsSetAsideAndSaid_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::newRow("preferences") << "preferences.json";
        QTest::newRow("messages") << "messages.json";
        QTest::newRow("uploads") << "uploads.json";
        QTest::newRow("google") << "google.json";
    }

    void aDamagedFileIsSetAsideAndSaid()
    {
        QFETCH(QString, fileName);
        QCOMPARE(upload("practice_1").status, 200); // a report and a taken upload: every file has something
        m_server.reset();
        QFile file(m_data->filePath(fileName));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Cut off in the middle, so the file is no longer valid JSON.
        file.write("{\"version\":1,\"cut sh");
        file.close();
        start();
        // Exactly one problem, for the one damaged file.
        QCOMPARE(m_server->dataProblems().size(), 1);
        const QString problem = m_server->dataProblems().first();
        QVERIFY2(problem.contains(QStringLiteral("is damaged (it is not JSON")), qPrintable(problem));
        // The damaged file is kept beside the others under a ".damaged-" name, exactly once.
        QCOMPARE(QDir(m_data->path()).entryList({fileName + QStringLiteral(".damaged-*")}).size(), 1);
        // The rest is still there: the account, and the server answers.
        QCOMPARE(probe()->send("GET", GatewayService::preferencesPath).status, 200);
    }
};

// Runs the tests under a QCoreApplication, whose event loop the network calls need.
QTEST_GUILESS_MAIN(TestDevServerRestart)
#include "tst_devserverrestart.moc"
