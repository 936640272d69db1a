// The fake Google: consent, token exchange and the events list, spoken to over real HTTP.
#include "HttpProbe.h"

#include "devserver/DevServer.h"

#include <QCryptographicHash>
#include <QTest>

using namespace brelta::devserver;
using namespace brelta::devserver::test;

namespace {

constexpr auto kBase64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
// 66 characters, inside the length a PKCE verifier may have.
const QByteArray kVerifier = "a-verifier-that-is-long-enough-to-be-accepted-by-anyone-0123456789";
// A plain-http loopback address. The consent refuses remote and https loopback redirects
// (consentRefusesBadRequests_data).
const QString kRedirect = QStringLiteral("http://127.0.0.1:45678/");

// S256 challenge: base64url, with no padding, of the SHA-256 of the verifier.
QString challengeOf(const QByteArray &verifier)
{
    return QString::fromLatin1(QCryptographicHash::hash(verifier, QCryptographicHash::Sha256).toBase64(kBase64Url));
}

// Joins percent-encoded key=value pairs with '&'. No fields give an empty body.
QByteArray form(const QList<QPair<QString, QString>> &fields)
{
    QByteArray body;
    for (const auto &[key, value] : fields)
        body += (body.isEmpty() ? "" : "&") + QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
    return body;
}

// An event with dateTime start and end, as opposed to an all-day event, which uses "date".
Json timed(const char *id, const char *start, const char *end)
{
    return Json{{"iCalUID", id}, {"start", {{"dateTime", start}}}, {"end", {{"dateTime", end}}}};
}

} // namespace

// Each test starts a new DevServer with default options and speaks to its fake Google over HTTP.
// Tests that need a different server build a new one themselves.
class TestGoogleService : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<DevServer> m_server;

    GoogleService &google() { return m_server->google(); }

    // A consent request that passes every check. The state holds '/' and '+', so the test sees it
    // come back unchanged after being encoded.
    QUrlQuery consentQuery() const
    {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
        query.addQueryItem(QStringLiteral("client_id"), GoogleService::devClientId);
        query.addQueryItem(QStringLiteral("redirect_uri"), kRedirect);
        query.addQueryItem(QStringLiteral("scope"), QStringLiteral("openid email ") + GoogleService::calendarScope);
        query.addQueryItem(QStringLiteral("code_challenge"), challengeOf(kVerifier));
        query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
        query.addQueryItem(QStringLiteral("state"), QStringLiteral("st/ate+1"));
        return query;
    }

    // The consent page's answer without following its redirect: the status and the Location.
    std::pair<int, QUrl> consent(const QUrlQuery &query)
    {
        // setPath replaces the whole path of the base URL with the consent path.
        QNetworkAccessManager network;
        QUrl url = m_server->baseUrl();
        url.setPath(GoogleService::authPath);
        // The query is handed over already encoded and in StrictMode, so it goes out as written.
        url.setQuery(query.toString(QUrl::FullyEncoded), QUrl::StrictMode);
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        const ProbeReply reply = HttpProbe::finish(network.get(request));
        return {reply.status, QUrl::fromEncoded(reply.header("Location"), QUrl::StrictMode)};
    }

    // A refused or denied consent gives an empty code, which the token endpoint then refuses.
    QString consentCode()
    {
        const auto [status, location] = consent(consentQuery());
        return status == 302 ? QUrlQuery(location).queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded)
                             : QString();
    }

    // Sends no bearer and no client authentication other than what the body holds.
    ProbeReply postToken(const QByteArray &body)
    {
        HttpProbe probe(m_server->baseUrl());
        return probe.send("POST", GoogleService::tokenPath, body,
                          {{"Content-Type", "application/x-www-form-urlencoded"}});
    }

    // By default the exchange matches consentQuery(): the same verifier and the same redirect
    // address.
    ProbeReply exchange(const QString &code, const QByteArray &verifier = kVerifier,
                        const QString &redirect = kRedirect)
    {
        return postToken(form({{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                               {QStringLiteral("client_id"), GoogleService::devClientId},
                               {QStringLiteral("code"), code},
                               {QStringLiteral("code_verifier"), QString::fromLatin1(verifier)},
                               {QStringLiteral("redirect_uri"), redirect}}));
    }

    // An empty bearer is still set. eventsNeedAValidBearer expects 401 for it.
    ProbeReply listEvents(const QString &bearer, const QString &query)
    {
        HttpProbe probe(m_server->baseUrl());
        probe.setBearer(bearer);
        return probe.send("GET", GoogleService::eventsPath + QLatin1Char('?') + query);
    }

    // Consent plus exchange. An empty string means either step failed.
    QString accessToken()
    {
        const ProbeReply reply = exchange(consentCode());
        return QString::fromStdString(reply.json().value("access_token", std::string()));
    }

private Q_SLOTS:
    void init()
    {
        m_server = std::make_unique<DevServer>();
        QVERIFY(m_server->listen());
    }

    void cleanup() { m_server.reset(); }

    void consentRedirectsBackWithStateAndCode()
    {
        const auto [status, location] = consent(consentQuery());
        QCOMPARE(status, 302);
        QCOMPARE(location.adjusted(QUrl::RemoveQuery).toString(), kRedirect);
        const QUrlQuery back(location);
        QCOMPARE(back.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded), QStringLiteral("st/ate+1"));
        const QString code = back.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
        // The code holds both '/' and '+'.
        QVERIFY(code.contains(QLatin1Char('/')) && code.contains(QLatin1Char('+')));
        // Sent encoded, so a client that forgets to decode it sends a code the token endpoint refuses.
        QVERIFY(location.toEncoded().contains("%2F") && location.toEncoded().contains("%2B"));
        // A consent that succeeds is counted once.
        QCOMPARE(google().authorizationCount(), quint64(1));
    }

    // Each row replaces one field of a valid consent. Only the unknown client is answered 401;
    // every other bad field gets 400.
    void consentRefusesBadRequests_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("status");

        QTest::newRow("unknown client") << "client_id"
                                        << "someone-else" << 401;
        QTest::newRow("remote redirect") << "redirect_uri"
                                         << "http://example.com:8080/" << 400;
        QTest::newRow("https loopback redirect") << "redirect_uri"
                                                 << "https://127.0.0.1:8080/" << 400;
        QTest::newRow("no calendar scope") << "scope"
                                           << "openid email" << 400;
        QTest::newRow("plain challenge") << "code_challenge_method"
                                         << "plain" << 400;
        QTest::newRow("short challenge") << "code_challenge"
                                         << "abc" << 400;
    }

    void consentRefusesBadRequests()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(int, status);
        QUrlQuery query = consentQuery();
        // Removing first leaves only the bad value, not two values for the same key.
        query.removeAllQueryItems(key);
        query.addQueryItem(key, value);
        QCOMPARE(consent(query).first, status);
        // A refused consent is not counted.
        QCOMPARE(google().authorizationCount(), quint64(0));
    }

    void consentControls()
    {
        google().setDenyConsent(true);
        auto [status, location] = consent(consentQuery());
        QCOMPARE(status, 302);
        // A denied consent still redirects, but with error=access_denied and no code.
        QCOMPARE(QUrlQuery(location).queryItemValue(QStringLiteral("error")), QStringLiteral("access_denied"));
        QVERIFY(!QUrlQuery(location).hasQueryItem(QStringLiteral("code")));

        google().setDenyConsent(false);
        google().setDropCalendarScope(true);
        // The consent asks for the calendar scope, yet the grant reports only "openid email", as
        // if the user had not ticked it.
        const ProbeReply granted = exchange(consentCode());
        QCOMPARE(granted.status, 200);
        QCOMPARE(granted.json().value("scope", std::string()), std::string("openid email"));
    }

    void tokenExchange_data()
    {
        QTest::addColumn<QByteArray>("verifier");
        QTest::addColumn<QString>("redirect");
        QTest::addColumn<bool>("encodeCode"); // false: the raw code, "+" and all, as a double-encoding fault sends it
        QTest::addColumn<QByteArray>("error");

        // An empty error means the exchange is expected to succeed.
        QTest::newRow("matching") << kVerifier << kRedirect << true << QByteArray();
        QTest::newRow("wrong verifier") << QByteArray("not-the-verifier") << kRedirect << true
                                        << QByteArray("invalid_grant");
        QTest::newRow("no verifier") << QByteArray() << kRedirect << true << QByteArray("invalid_grant");
        QTest::newRow("other redirect") << kVerifier << "http://127.0.0.1:1/" << true
                                        << QByteArray("redirect_uri_mismatch");
        QTest::newRow("code sent unencoded") << kVerifier << kRedirect << false << QByteArray("invalid_grant");
    }

    void tokenExchange()
    {
        QFETCH(QByteArray, verifier);
        QFETCH(QString, redirect);
        QFETCH(bool, encodeCode);
        QFETCH(QByteArray, error);
        // Set before the consent, so the id_token of this grant names this address.
        google().setAccountEmail(QStringLiteral("someone@example.com"));
        const QString code = consentCode();
        QVERIFY(!code.isEmpty());

        QByteArray body = form({{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                                {QStringLiteral("client_id"), GoogleService::devClientId},
                                {QStringLiteral("code_verifier"), QString::fromLatin1(verifier)},
                                {QStringLiteral("redirect_uri"), redirect}});
        // The code is appended after the other fields. Unencoded, its '+' reads as a space in a
        // form body, so the server gets a different code and answers invalid_grant.
        body += "&code=" + (encodeCode ? QUrl::toPercentEncoding(code) : code.toLatin1());
        const ProbeReply reply = postToken(body);

        if (!error.isEmpty()) {
            QCOMPARE(reply.status, 400);
            QCOMPARE(reply.json().value("error", std::string()), error.toStdString());
            return;
        }
        QCOMPARE(reply.status, 200);
        const nlohmann::json json = reply.json();
        QVERIFY(!json.value("access_token", std::string()).empty());
        QVERIFY(!json.value("refresh_token", std::string()).empty());
        // A JWT has three dot-separated parts; the middle one is base64url JSON holding the
        // claims.
        const QList<QByteArray> idToken = QByteArray::fromStdString(json.value("id_token", std::string())).split('.');
        QCOMPARE(idToken.size(), 3);
        const QByteArray claims = QByteArray::fromBase64(idToken.at(1), kBase64Url);
        QCOMPARE(nlohmann::json::parse(claims.begin(), claims.end()).at("email").get<std::string>(),
                 std::string("someone@example.com"));
        // The same code is refused a second time, even after a successful exchange.
        QCOMPARE(exchange(code).status, 400); // a code is good for one exchange
    }

    void refreshUntilRevoked()
    {
        const ProbeReply granted = exchange(consentCode());
        const QString refreshToken = QString::fromStdString(granted.json().value("refresh_token", std::string()));
        const QByteArray refresh = form({{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                                         {QStringLiteral("client_id"), GoogleService::devClientId},
                                         {QStringLiteral("refresh_token"), refreshToken}});
        const ProbeReply refreshed = postToken(refresh);
        QCOMPARE(refreshed.status, 200);
        // Without rotation the refresh answer brings no new refresh token, though it does bring an
        // id_token.
        QVERIFY(!refreshed.json().contains("refresh_token"));
        QVERIFY(!refreshed.json().value("id_token", std::string()).empty());

        // After the grants are revoked, the same refresh request fails with invalid_grant.
        google().revokeGrants();
        const ProbeReply revoked = postToken(refresh);
        QCOMPARE(revoked.status, 400);
        QCOMPARE(revoked.json().value("error", std::string()), std::string("invalid_grant"));
    }

    // Rotation: each refresh answer brings a new token and consumes the one sent; a consumed one sent again
    // costs the whole grant, the newest token included.
    void rotatedRefreshTokensAreSingleUse()
    {
        google().setRotateRefreshTokens(true);
        const auto refreshWith = [this](const std::string &token) {
            return postToken(form({{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                                   {QStringLiteral("client_id"), GoogleService::devClientId},
                                   {QStringLiteral("refresh_token"), QString::fromStdString(token)}}));
        };
        // Rotation is on. Each refresh that succeeds returns a new refresh token and uses up the
        // one sent.
        const std::string first = exchange(consentCode()).json().value("refresh_token", std::string());
        const ProbeReply rotated = refreshWith(first);
        QCOMPARE(rotated.status, 200);
        const std::string second = rotated.json().value("refresh_token", std::string());
        QVERIFY(!second.empty() && second != first);
        // Using `second` uses it up and issues a third token, which is never read.
        QCOMPARE(refreshWith(second).status, 200);

        // `first` is already used up. Sending it again is refused and ends the grant.
        const ProbeReply reused = refreshWith(first);
        QCOMPARE(reused.status, 400);
        QCOMPARE(reused.json().value("error", std::string()), std::string("invalid_grant"));
        // Four refresh requests were made: the ones with `first` and `second`, then `first` again
        // and `second` again. refreshCount() is 4, so requests that are refused are counted too.
        QCOMPARE(refreshWith(second).status, 400);
        QCOMPARE(google().refreshCount(), 4);
    }

    void scopeReporting_data()
    {
        // The RedirectScope value is stored as an int so it fits a QTest column.
        QTest::addColumn<int>("redirect");
        QTest::addColumn<bool>("inTokenAnswer");
        QTest::addColumn<QByteArray>("redirectScope"); // as the query carries it; empty: absent
        // For example, "openid email X" becomes "openid%20email%20" followed by X percent-encoded.
        // The plus variant replaces every %20 with '+'.
        const QByteArray encoded = "openid%20email%20" + QUrl::toPercentEncoding(GoogleService::calendarScope);
        QByteArray plus = encoded;
        plus.replace("%20", "+");
        QTest::newRow("as Google") << int(GoogleService::RedirectScope::PercentEncoded) << true << encoded;
        QTest::newRow("plus for space") << int(GoogleService::RedirectScope::PlusForSpace) << true << plus;
        // The redirect names no scope, but the token answer still does.
        QTest::newRow("standard server") << int(GoogleService::RedirectScope::Absent) << true << QByteArray();
        QTest::newRow("named nowhere") << int(GoogleService::RedirectScope::Absent) << false << QByteArray();
    }

    void scopeReporting()
    {
        QFETCH(int, redirect);
        QFETCH(bool, inTokenAnswer);
        QFETCH(QByteArray, redirectScope);
        google().setRedirectScope(GoogleService::RedirectScope(redirect));
        google().setScopeInTokenAnswer(inTokenAnswer);
        const auto [status, location] = consent(consentQuery());
        QCOMPARE(status, 302);
        QByteArray carried;
        // The raw encoded query is searched, so the scope is compared byte for byte as sent and
        // not after QUrlQuery has decoded it. mid(6) skips "scope=".
        for (const QByteArray &pair : location.query(QUrl::FullyEncoded).toLatin1().split('&')) {
            if (pair.startsWith("scope="))
                carried = pair.mid(6);
        }
        QCOMPARE(carried, redirectScope);
        const QString code = QUrlQuery(location).queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
        const nlohmann::json answer = exchange(code).json();
        // The token answer carries "scope" exactly when the row asks for it, and then names the
        // full requested scope.
        QCOMPARE(answer.contains("scope"), inTokenAnswer);
        if (inTokenAnswer)
            QCOMPARE(QString::fromStdString(answer.at("scope").get<std::string>()),
                     QStringLiteral("openid email ") + GoogleService::calendarScope);
    }

    void eventsNeedAValidBearer()
    {
        const QString query = QStringLiteral("timeMin=2024-03-05T00:00:00Z&timeMax=2024-03-06T00:00:00Z");
        // A missing bearer and an unknown one are both answered 401.
        QCOMPARE(listEvents(QString(), query).status, 401);
        QCOMPARE(listEvents(QStringLiteral("made-up"), query).status, 401);
        const QString token = accessToken();
        QCOMPARE(listEvents(token, query).status, 200);
        // After expiry, the token that worked a moment ago is refused.
        google().expireAccessTokens();
        QCOMPARE(listEvents(token, query).status, 401);
        // Of the four requests, only the accepted one is recorded as a query.
        QCOMPARE(google().eventsQueries().size(), 1);
    }

    void eventsServeTheWindowInOrder()
    {
        // Traced against the 10:00 to 18:00 window below. "ended-at-min" ends at 10:00 and
        // "starts-at-max" starts at 18:00, so both touch the window only at an edge and are left
        // out. "offset" starts at 11:00Z (12:00+01:00) and ends at 11:30Z. "early" starts before
        // 10:00 but runs into the window.
        google().setEvents(
            {timed("late", "2024-03-05T15:00:00Z", "2024-03-05T16:00:00Z"),
             timed("ended-at-min", "2024-03-05T09:00:00Z", "2024-03-05T10:00:00Z"),
             timed("offset", "2024-03-05T12:00:00+01:00", "2024-03-05T11:30:00Z"),
             timed("starts-at-max", "2024-03-05T18:00:00Z", "2024-03-05T19:00:00Z"),
             Json{{"iCalUID", "all-day"}, {"start", {{"date", "2024-03-05"}}}, {"end", {{"date", "2024-03-06"}}}},
             timed("early", "2024-03-05T09:30:00.500Z", "2024-03-05T10:30:00Z")});
        const QString token = accessToken();
        const QString window = QStringLiteral("timeMin=2024-03-05T10:00:00Z&timeMax=2024-03-05T18:00:00Z");

        auto ids = [&](const QString &query) {
            QStringList seen;
            const nlohmann::json answer = listEvents(token, query).json();
            for (const auto &item : answer.at("items"))
                seen << QString::fromStdString(item.at("iCalUID").get<std::string>());
            return seen;
        };
        // The all-day event comes first, then the timed ones by start: early at 09:30, offset at
        // 11:00Z, late at 15:00.
        QCOMPARE(ids(window), QStringList({"all-day", "early", "offset", "late"}));
        // maxResults keeps the first two in the same order, and the recorded query keeps the value
        // sent.
        QCOMPARE(ids(window + QStringLiteral("&maxResults=2")), QStringList({"all-day", "early"}));
        QCOMPARE(google().eventsQueries().constLast().queryItemValue(QStringLiteral("maxResults")),
                 QStringLiteral("2"));
        // A timeMin that is not a date-time is answered 400.
        QCOMPARE(listEvents(token, QStringLiteral("timeMin=yesterday&timeMax=2024-03-05T18:00:00Z")).status, 400);
    }

    void demoDayFillsTheCalendarAtTheFirstConsentOnly()
    {
        // A server without the option keeps an empty calendar through a consent.
        QVERIFY(!accessToken().isEmpty());
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QString today = QStringLiteral("timeMin=%1&timeMax=%2")
                                  .arg(now.toString(Qt::ISODate), now.addSecs(86400).toString(Qt::ISODate));
        // The token comes straight from the service, without a consent, so the check does not
        // itself change the calendar.
        QVERIFY(listEvents(google().issueAccessToken(), today).json().at("items").empty());

        DevServer::Options options;
        options.demoCalendarDay = true;
        // The replaced server is destroyed here. The new one starts with the demo option and has
        // had no consent yet.
        m_server = std::make_unique<DevServer>(options);
        QVERIFY(m_server->listen());
        const QString token = accessToken();
        const nlohmann::json items = listEvents(token, today).json().at("items");
        QStringList ids;
        for (const auto &item : items)
            ids << QString::fromStdString(item.at("iCalUID").get<std::string>());
        // At least three events fall within the next 24 hours. On failure their ids are printed.
        QVERIFY2(ids.size() >= 3, qPrintable(ids.join(QLatin1Char(' '))));
        QVERIFY(ids.contains(QStringLiteral("demo-now@demo.brelta.test")));
        QVERIFY(ids.contains(QStringLiteral("demo-soon@demo.brelta.test")));
        for (const auto &item : items) {
            if (item.at("iCalUID") != "demo-soon@demo.brelta.test")
                continue;
            QCOMPARE(QString::fromStdString(item.at("hangoutLink").get<std::string>()).left(24),
                     QStringLiteral("https://meet.google.com/"));
            const QDateTime start = QDateTime::fromString(
                QString::fromStdString(item.at("start").at("dateTime").get<std::string>()), Qt::ISODate);
            // The "soon" event starts about 180 seconds after now, within 5 seconds.
            QVERIFY(qAbs(now.secsTo(start) - 180) <= 5);
        }

        // A later consent leaves what is there: the user's own changes stay.
        google().setEvents({});
        QVERIFY(!accessToken().isEmpty());
        QVERIFY(listEvents(token, today).json().at("items").empty());
    }

    void demoDayShape()
    {
        // A fixed local morning, so the shape checks do not depend on when the test runs.
        const QDateTime now(QDate(2024, 3, 5), QTime(10, 0), Qt::LocalTime);
        const std::vector<Json> day = GoogleService::demoDay(now);
        // Four events: one all-day event on that date and three timed ones, each starting on the
        // same local date.
        QCOMPARE(day.size(), size_t(4));
        int timed = 0;
        for (const Json &event : day) {
            if (event.at("start").contains("date")) {
                QCOMPARE(QString::fromStdString(event.at("start").at("date").get<std::string>()),
                         QStringLiteral("2024-03-05"));
                continue;
            }
            ++timed;
            const QDateTime start = QDateTime::fromString(
                QString::fromStdString(event.at("start").at("dateTime").get<std::string>()), Qt::ISODate);
            QVERIFY(start.isValid());
            QCOMPARE(start.toLocalTime().date(), now.date());
        }
        QCOMPARE(timed, 3);
    }
    // Either token of a grant revokes the whole grant (RFC 7009); a token no longer known is refused as
    // Google refuses it.
    void revokingEndsTheWholeGrant_data()
    {
        // The grant is revoked through its refresh token in one row and through its access token
        // in the other.
        QTest::addColumn<bool>("byRefreshToken");
        QTest::newRow("refresh token") << true;
        QTest::newRow("access token") << false;
    }

    void revokingEndsTheWholeGrant()
    {
        QFETCH(bool, byRefreshToken);
        const ProbeReply granted = exchange(consentCode());
        const QString refresh = QString::fromStdString(granted.json().value("refresh_token", std::string()));
        const QString access = QString::fromStdString(granted.json().value("access_token", std::string()));
        QCOMPARE(google().liveGrantCount(), 1);
        HttpProbe probe(m_server->baseUrl());
        const QList<QNetworkReply::RawHeaderPair> formType{{"Content-Type", "application/x-www-form-urlencoded"}};
        const QByteArray body = form({{QStringLiteral("token"), byRefreshToken ? refresh : access},
                                      {QStringLiteral("client_id"), GoogleService::devClientId}});
        // Either token ends the whole grant: afterwards the refresh token gets 400 and the access
        // token 401.
        QCOMPARE(probe.send("POST", GoogleService::revocationPath, body, formType).status, 200);
        QCOMPARE(google().liveGrantCount(), 0);
        QCOMPARE(postToken(form({{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                                 {QStringLiteral("client_id"), GoogleService::devClientId},
                                 {QStringLiteral("refresh_token"), refresh}}))
                     .status,
                 400);
        QCOMPARE(listEvents(access, QStringLiteral("timeMin=2024-01-01T00:00:00Z&timeMax=2024-01-02T00:00:00Z")).status,
                 401);
        // The token is no longer known, so a second revocation is refused with invalid_token.
        const ProbeReply again = probe.send("POST", GoogleService::revocationPath, body, formType);
        QCOMPARE(again.status, 400);
        QCOMPARE(again.json().value("error", std::string()), std::string("invalid_token"));
    }

    // A client authenticates at the revocation endpoint as at the token endpoint (RFC 7009 section 2.1): a
    // confidential one with its secret, in the form or as HTTP Basic; a public one by its client id. A
    // refused revocation leaves the grant alive.
    void theClientAuthenticatesAtBothEndpoints_data()
    {
        // The secret the service expects. Empty means a public client.
        QTest::addColumn<QString>("registeredSecret");
        QTest::addColumn<QString>("clientId");
        QTest::addColumn<QString>("formSecret");
        QTest::addColumn<QByteArray>("basic"); // "id:secret", empty: none
        QTest::addColumn<int>("status");
        const QString id = GoogleService::devClientId;
        // The secret holds '+', so the form has to encode it.
        QTest::newRow("confidential, secret in the form") << "s3cr+t" << id << "s3cr+t" << QByteArray() << 200;
        // HTTP Basic carries the client id and the secret with its '+' percent-encoded, as OAuth
        // 2.0 asks of Basic credentials.
        QTest::newRow("confidential, HTTP Basic")
            << "s3cr+t" << QString() << QString() << QByteArray("brelta-dev.apps.googleusercontent.com:s3cr%2Bt")
            << 200;
        QTest::newRow("confidential, client id only") << "s3cr+t" << id << QString() << QByteArray() << 401;
        QTest::newRow("confidential, wrong secret") << "s3cr+t" << id << "other" << QByteArray() << 401;
        // Authenticating in the form and by Basic in the same request is refused with 400, not
        // 401.
        QTest::newRow("confidential, both ways at once")
            << "s3cr+t" << id << "s3cr+t" << QByteArray("brelta-dev.apps.googleusercontent.com:s3cr%2Bt") << 400;
        QTest::newRow("public, client id") << QString() << id << QString() << QByteArray() << 200;
        QTest::newRow("public, no client id") << QString() << QString() << QString() << QByteArray() << 401;
        QTest::newRow("public, other client id")
            << QString() << "other.apps.googleusercontent.com" << QString() << QByteArray() << 401;
    }

    void theClientAuthenticatesAtBothEndpoints()
    {
        QFETCH(QString, registeredSecret);
        QFETCH(QString, clientId);
        QFETCH(QString, formSecret);
        QFETCH(QByteArray, basic);
        QFETCH(int, status);
        google().setClientSecret(registeredSecret);
        // The grant is made with the registered secret (or none) in the form, so it exists in
        // every row before the checks.
        const std::string refreshToken =
            postToken(form({{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                            {QStringLiteral("client_id"), GoogleService::devClientId},
                            {QStringLiteral("client_secret"), registeredSecret},
                            {QStringLiteral("code"), consentCode()},
                            {QStringLiteral("code_verifier"), QString::fromLatin1(kVerifier)},
                            {QStringLiteral("redirect_uri"), kRedirect}}))
                .json()
                .value("refresh_token", std::string());
        QVERIFY(!refreshToken.empty());
        QCOMPARE(google().liveGrantCount(), 1);

        // A field is sent only when the row gives it a value. An empty column means the field is
        // left out.
        QList<QPair<QString, QString>> client;
        if (!clientId.isEmpty())
            client.append({QStringLiteral("client_id"), clientId});
        if (!formSecret.isEmpty())
            client.append({QStringLiteral("client_secret"), formSecret});
        QList<QNetworkReply::RawHeaderPair> headers{{"Content-Type", "application/x-www-form-urlencoded"}};
        // The "id:secret" text is base64-encoded into the Authorization header.
        if (!basic.isEmpty())
            headers.append({"Authorization", "Basic " + basic.toBase64()});
        HttpProbe probe(m_server->baseUrl());
        // Refresh and revocation get the same client authentication and are expected to answer
        // with the same status.
        const ProbeReply refreshed = probe.send(
            "POST", GoogleService::tokenPath,
            form(QList<QPair<QString, QString>>{{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                                                {QStringLiteral("refresh_token"), QString::fromStdString(refreshToken)}}
                 + client),
            headers);
        QCOMPARE(refreshed.status, status);
        const ProbeReply revoked = probe.send(
            "POST", GoogleService::revocationPath,
            form(QList<QPair<QString, QString>>{{QStringLiteral("token"), QString::fromStdString(refreshToken)}}
                 + client),
            headers);
        QCOMPARE(revoked.status, status);
        // A refused client gets invalid_client from the revocation endpoint.
        if (status == 401)
            QCOMPARE(revoked.json().value("error", std::string()), std::string("invalid_client"));
        // The grant ends only when the revocation is accepted.
        QCOMPARE(google().liveGrantCount(), status == 200 ? 0 : 1);
    }

    void userInfoNamesTheAccountToItsBearer()
    {
        // The id_token then names no email, so the userinfo endpoint is the only place that gives
        // the account.
        google().setEmailInIdToken(false);
        const ProbeReply granted = exchange(consentCode());
        const QByteArray idToken = QByteArray::fromStdString(granted.json().value("id_token", std::string()));
        QVERIFY(!QByteArray::fromBase64(idToken.split('.').value(1), QByteArray::Base64UrlEncoding).contains("email"));
        HttpProbe probe(m_server->baseUrl());
        // Without a bearer the endpoint answers 401.
        QCOMPARE(probe.send("GET", GoogleService::userInfoPath).status, 401);
        probe.setBearer(QString::fromStdString(granted.json().value("access_token", std::string())));
        const ProbeReply info = probe.send("GET", GoogleService::userInfoPath);
        QCOMPARE(info.status, 200);
        QCOMPARE(QString::fromStdString(info.json().value("email", std::string())), google().accountEmail());
    }
};

// Runs the tests under a QCoreApplication, whose event loop the network calls need.
QTEST_GUILESS_MAIN(TestGoogleService)
#include "tst_googleservice.moc"
