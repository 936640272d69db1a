// Google sign-in against the fake Google of the local backend and the private Secret Service: the consent
// in a "browser" (a test that follows the redirect), restore from the stored item, refresh and sign-out.
#include "GoogleBrowser.h"
#include "calendar/GoogleAuthenticator.h"
#include "devserver/DevServer.h"
#include "platform/AppError.h"
#include "platform/keyring/SecretStore.h"
#include "testsupport/CheckedWait.h"

#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace brelta;
using namespace brelta::calendar;
using brelta::devserver::CannedResponse;
using brelta::devserver::DevServer;
using brelta::devserver::GoogleService;
using brelta::devserver::ReceivedRequest;
using brelta::testsupport::awaitTask;
using brelta::testsupport::calendar::Browser;

namespace {

// The Secret Service item in which the authenticator stores the Google account; init removes it so
// no test starts with an account.
const platform::SecretItem kItem{QStringLiteral("com.brelta.desktop-googleAccount"), QStringLiteral("brelta")};

// Counts how often control is handed back after a consent in the browser.
class CountingReturn final : public ConsentReturn
{
public:
    void showMainOrOnboarding() override { ++shown; }
    int shown = 0;
};

// What the loopback listener answers a request for `pathAndQuery`: the HTTP status, 0 when none came.
int loopbackStatus(const QUrl &redirect, const QString &pathAndQuery)
{
    // Uses a separate network manager; the redirect's scheme, host and port are kept and the given
    // path and query are appended. A refused connection also finishes, with no status attribute,
    // and so reads as 0.
    QNetworkAccessManager network;
    QUrl url = redirect;
    url.setPath(QString());
    url.setQuery(QString());
    std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(QUrl(url.toString() + pathAndQuery))));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    if (!finished.wait(5000))
        return 0;
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

} // namespace

class TestGoogleAuthenticator : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<DevServer> m_server;
    // The start time is fixed; token expiries and the sign-in wait are measured on this clock, so
    // tests advance it instead of sleeping.
    platform::ManualClock m_clock{QDateTime(QDate(2024, 3, 5), QTime(10, 0), Qt::UTC)};
    QNetworkAccessManager m_network;
    std::unique_ptr<platform::SecretStore> m_secrets;
    Browser m_browser;
    QString m_clientSecret; // of the client the authenticators are built with
    std::chrono::milliseconds m_requestTimeout{30000};

    // The URLs resolve against the port the dev server is listening on.
    GoogleClientConfig config(const QString &clientId = GoogleService::devClientId)
    {
        const QUrl base = m_server->baseUrl();
        GoogleClientConfig config;
        config.authUrl = base.resolved(QUrl(GoogleService::authPath));
        config.tokenUrl = base.resolved(QUrl(GoogleService::tokenPath));
        config.revocationUrl = base.resolved(QUrl(GoogleService::revocationPath));
        config.userInfoUrl = base.resolved(QUrl(GoogleService::userInfoPath));
        config.clientId = clientId;
        config.clientSecret = m_clientSecret;
        config.requestTimeout = m_requestTimeout;
        config.storeRetryDelay = std::chrono::milliseconds(10);
        return config;
    }

    // Every authenticator shares the store, network manager, clock and browser, so a second one
    // made in a test acts as a relaunch that reads the same stored item.
    std::unique_ptr<GoogleAuthenticator> make(const QString &clientId = GoogleService::devClientId)
    {
        auto authenticator =
            std::make_unique<GoogleAuthenticator>(config(clientId), m_secrets.get(), &m_network, &m_clock);
        authenticator->setUrlOpener([this](const QUrl &url) { return m_browser.open(url); });
        authenticator->setUserId(QStringLiteral("user-1"));
        return authenticator;
    }

    // Blocks until the read ends; status tells whether the item is Found or Absent.
    platform::SecretRead stored() { return *awaitTask(m_secrets->read(kItem)).value; }

    // The refresh token of the stored account.
    QString storedRefreshToken()
    {
        // Parsed without exceptions: unreadable text is discarded and is not an object, so the
        // result is empty, as it is when refreshToken is missing.
        const QByteArray value = stored().value.toUtf8();
        const auto json = nlohmann::json::parse(value.begin(), value.end(), nullptr, false);
        return json.is_object() ? QString::fromStdString(json.value("refreshToken", std::string())) : QString();
    }

    // What Google's token endpoint answers a refresh with `refreshToken`: the HTTP status.
    int refreshStatus(const QString &refreshToken)
    {
        // Redeems the token directly at the fake Google, outside the authenticator, to see whether
        // the grant is still live: 200 while it is, 400 once it has been revoked, as
        // signingOutRevokesTheGrant expects.
        QNetworkRequest request(m_server->baseUrl().resolved(QUrl(GoogleService::tokenPath)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
        QUrlQuery form;
        form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("refresh_token"));
        form.addQueryItem(QStringLiteral("client_id"), GoogleService::devClientId);
        // The secret and token are percent-encoded by hand so that characters such as + & = stay
        // data in the form body; the secret is sent only for a client that has one.
        if (!m_clientSecret.isEmpty())
            form.addQueryItem(QStringLiteral("client_secret"),
                              QString::fromLatin1(QUrl::toPercentEncoding(m_clientSecret)));
        form.addQueryItem(QStringLiteral("refresh_token"), QString::fromLatin1(QUrl::toPercentEncoding(refreshToken)));
        std::unique_ptr<QNetworkReply> reply(m_network.post(request, form.toString(QUrl::FullyEncoded).toLatin1()));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        if (!finished.wait(5000))
            return 0;
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }

    // The consent page the browser was sent to: where its redirect goes, and the state it carries (encoded
    // for a query).
    struct ConsentPage
    {
        QUrl redirect;
        QString state;
    };
    // Reads the first page opened; state is re-encoded so tests can append it to a query string as
    // it stands.
    ConsentPage consentPage() const
    {
        const QUrlQuery page(m_browser.opened.first());
        return {QUrl(page.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded)),
                QString::fromLatin1(
                    QUrl::toPercentEncoding(page.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded)))};
    }

private slots:
    // By default the browser follows redirects and opens pages; the secret and timeout go back to
    // a public client and 30 s.
    void init()
    {
        m_server = std::make_unique<DevServer>();
        QVERIFY(m_server->listen());
        m_secrets = std::make_unique<platform::SecretStore>();
        QVERIFY(awaitTask(m_secrets->remove(kItem)).succeeded());
        m_browser.follow = true;
        m_browser.works = true;
        m_browser.opened.clear();
        m_clientSecret.clear();
        m_requestTimeout = std::chrono::milliseconds(30000);
    }

    void connectsThenRestoresFromTheStoredItem()
    {
        auto authenticator = make();
        // Twenty seconds covers the full browser round trip to the loopback listener.
        const auto signedIn = awaitTask(authenticator->signIn(), std::chrono::seconds(20));
        QVERIFY2(signedIn.succeeded(), qPrintable(signedIn.errorText()));
        QVERIFY(authenticator->hasAccount());
        QCOMPARE(authenticator->email(), m_server->google().accountEmail());
        QCOMPARE(m_browser.opened.size(), 1);
        const QUrlQuery consent(m_browser.opened.first());
        // Offline access with a forced consent prompt is what makes Google hand out a refresh
        // token; the redirect goes to the loopback address.
        QCOMPARE(consent.queryItemValue(QStringLiteral("access_type")), QStringLiteral("offline"));
        QCOMPARE(consent.queryItemValue(QStringLiteral("prompt")), QStringLiteral("consent"));
        QCOMPARE(QUrl(consent.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded)).host(),
                 QStringLiteral("127.0.0.1"));

        // The access token from the consent reads the calendar at once.
        const auto token = awaitTask(authenticator->accessToken());
        QVERIFY(token.succeeded() && token.value->has_value());

        // The item may be written after signIn returns, hence the retrying compare.
        QTRY_COMPARE(stored().status, platform::SecretRead::Status::Found);
        QVERIFY(!stored().value.contains(token.value->value())); // the access token is never stored

        // A new launch: restored from the item alone, then the first request refreshes.
        auto next = make();
        // A restore reads only the stored item and holds no access token, so the next accessToken
        // call refreshes and returns a different token from the first.
        const auto restored = awaitTask(next->trySilentSignIn());
        QVERIFY(restored.succeeded() && *restored.value);
        QCOMPARE(next->email(), m_server->google().accountEmail());
        const auto refreshed = awaitTask(next->accessToken());
        QVERIFY2(refreshed.succeeded(), qPrintable(refreshed.errorText()));
        QVERIFY(refreshed.value->has_value());
        QVERIFY(**refreshed.value != **token.value);
        // Signed in already: no second consent page.
        QVERIFY(awaitTask(next->signIn()).succeeded());
        // A signIn while an account is already present opens no page.
        QCOMPARE(m_browser.opened.size(), 1);

        QVERIFY(awaitTask(next->signOut()).succeeded());
        QVERIFY(!next->hasAccount());
        // Afterwards, a fresh authenticator finds nothing to restore.
        QCOMPARE(stored().status, platform::SecretRead::Status::Absent);
        QVERIFY(!*awaitTask(make()->trySilentSignIn()).value);
    }

    void failedConnects_data()
    {
        // Each row names the failure the fake Google or the browser is set up with, and the exact
        // error the sign-in throws.
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("error");
        QTest::newRow("user denies") << "deny"
                                     << "Google Calendar access was declined.";
        QTest::newRow("calendar unticked")
            << "dropScope"
            << "Brelta was not allowed to see your calendar. Connect again and allow it.";
        QTest::newRow("no client id") << "noClient" << GoogleAuthenticator::kNoClientMessage;
        QTest::newRow("token endpoint fails") << "token500"
                                              << "Google refused the sign-in (HTTP 500, failure set by the test).";
        QTest::newRow("captive portal answers the exchange")
            << "portal"
            << "Google refused the sign-in (HTTP 200, no access token).";
        QTest::newRow("error in a 200 answer") << "error200"
                                               << "Google refused the sign-in (HTTP 200, invalid_grant).";
        QTest::newRow("browser closed") << "timeout"
                                        << "The Google sign-in was not finished in time.";
        QTest::newRow("no browser") << "noBrowser"
                                    << "There is no presenting window!";
    }

    void failedConnects()
    {
        QFETCH(QString, failure);
        QFETCH(QString, error);
        GoogleService &google = m_server->google();
        // Each flag is set only for its own row, so every other row runs against a normal fake
        // Google.
        google.setDenyConsent(failure == QLatin1String("deny"));
        google.setDropCalendarScope(failure == QLatin1String("dropScope"));
        if (failure == QLatin1String("token500"))
            m_server->setFailure(GoogleService::tokenPath, 500);
        // A 200 HTML answer, such as a captive portal gives, carries no access token.
        if (failure == QLatin1String("portal"))
            m_server->setResponse(GoogleService::tokenPath,
                                  CannedResponse{200, "text/html", "<html><body>Log in to the Wi-Fi</body></html>"});
        // A 200 JSON answer can still be an error, and its error code is reported.
        if (failure == QLatin1String("error200"))
            m_server->setResponse(GoogleService::tokenPath,
                                  CannedResponse{200, "application/json", R"({"error":"invalid_grant"})"});
        // For timeout the page opens but no redirect follows; for noBrowser the opener reports
        // failure.
        m_browser.follow = failure != QLatin1String("timeout");
        m_browser.works = failure != QLatin1String("noBrowser");

        auto authenticator = make(failure == QLatin1String("noClient") ? QString() : GoogleService::devClientId);
        auto task = authenticator->signIn();
        if (failure == QLatin1String("timeout")) {
            // The sign-in wait runs on the manual clock: once the page is open, moving 300 s
            // forward ends it without any real waiting.
            QTRY_COMPARE(m_browser.opened.size(), 1);
            m_clock.advance(std::chrono::seconds(300));
        }
        const auto signedIn = awaitTask(std::move(task), std::chrono::seconds(20));
        QVERIFY(signedIn.threw());
        QCOMPARE(signedIn.errorText(), error);
        // Every failure leaves no account and no stored item.
        QVERIFY(!authenticator->hasAccount());
        QCOMPARE(stored().status, platform::SecretRead::Status::Absent);
        // Without a client id, the sign-in fails before any consent page opens.
        if (failure == QLatin1String("noClient"))
            QVERIFY(m_browser.opened.isEmpty());
        // A grant Brelta cannot use (the calendar unticked) is given back, not left in the user's account.
        QTRY_COMPARE(google.liveGrantCount(), 0);
    }

    // Disconnecting gives the grant back to Google, the client authenticating as it does for tokens; when
    // Google cannot be told, the account is forgotten here all the same and the failure is logged.
    void signingOutRevokesTheGrant_data()
    {
        QTest::addColumn<QString>("clientSecret"); // empty: a public client
        QTest::addColumn<int>("revocationStatus"); // 0: the fake's own answer
        QTest::newRow("revoked") << QString() << 0;
        QTest::newRow("revoked, client with a secret") << QStringLiteral("GOCSPX-dev_Secret-1") << 0;
        QTest::newRow("revoked, secret of reserved characters") << QStringLiteral("s+cr/t&x=1 %") << 0;
        QTest::newRow("revocation fails") << QString() << 503;
    }

    void signingOutRevokesTheGrant()
    {
        QFETCH(QString, clientSecret);
        QFETCH(int, revocationStatus);
        m_clientSecret = clientSecret;
        // The fake Google checks for the same secret, so both sides agree.
        m_server->google().setClientSecret(clientSecret);
        auto authenticator = make();
        const auto signedIn = awaitTask(authenticator->signIn(), std::chrono::seconds(20));
        QVERIFY2(signedIn.succeeded(), qPrintable(signedIn.errorText()));
        QTRY_COMPARE(stored().status, platform::SecretRead::Status::Found);
        const QString refreshToken = storedRefreshToken();
        QVERIFY(!refreshToken.isEmpty());
        QCOMPARE(m_server->google().liveGrantCount(), 1);
        if (revocationStatus) {
            // With revocation failing, the warning logged during signOut is declared expected, so
            // the test does not fail on it.
            m_server->setFailure(GoogleService::revocationPath, revocationStatus);
            QTest::ignoreMessage(QtWarningMsg, "could not revoke the Google grant: HTTP 503");
        }

        // signOut succeeds even when revocation fails; the account and the item are gone either
        // way.
        QVERIFY(awaitTask(authenticator->signOut(), std::chrono::seconds(10)).succeeded());
        QVERIFY(!authenticator->hasAccount());
        QCOMPARE(stored().status, platform::SecretRead::Status::Absent);
        const QList<ReceivedRequest> revocations = m_server->receivedRequests(GoogleService::revocationPath);
        QCOMPARE(revocations.size(), 1);
        // The revocation names the stored refresh token, percent-encoded in the form body.
        QVERIFY(revocations.first().body.contains(QUrl::toPercentEncoding(refreshToken)));
        QCOMPARE(m_server->google().liveGrantCount(), revocationStatus ? 1 : 0);
        // A revoked grant refuses the old refresh token with 400; when revocation failed, the
        // token still works.
        QCOMPARE(refreshStatus(refreshToken), revocationStatus ? 200 : 400);
    }

    // A refresh that fails reaches every caller that waited on it with its own error, while the account
    // is kept.
    void everyCallerOfAFailedRefreshGetsItsError()
    {
        auto authenticator = make();
        QVERIFY(awaitTask(authenticator->signIn(), std::chrono::seconds(20)).succeeded());
        const QString first = **awaitTask(authenticator->accessToken()).value;
        m_server->setFailure(GoogleService::tokenPath, 500);
        // Both requests start before either is awaited, so they overlap; the token endpoint sees a
        // single refresh, shared by both callers.
        auto a = authenticator->refreshedAccessToken(first);
        auto b = authenticator->refreshedAccessToken(first);
        const auto ta = awaitTask(std::move(a));
        const auto tb = awaitTask(std::move(b));
        for (const auto *outcome : {&ta, &tb}) {
            QVERIFY(outcome->threw());
            QCOMPARE(outcome->errorText(), QStringLiteral("Google refused to renew calendar access (HTTP 500)."));
        }
        QCOMPARE(m_server->receivedRequests(GoogleService::tokenPath).size(), 2); // the exchange, one refresh
        // A 500 from the token endpoint does not drop the account.
        QVERIFY(authenticator->hasAccount());
    }

    // A provider that names the e-mail only at userinfo: the connected account has it all the same, and
    // an account stored without one gets it at its next refresh.
    void theEmailComesFromUserInfoWhenTheIdTokenLacksIt()
    {
        GoogleService &google = m_server->google();
        google.setEmailInIdToken(false);
        google.setAccountEmail(QStringLiteral("only.at.userinfo@brelta.test"));
        auto authenticator = make();
        QVERIFY(awaitTask(authenticator->signIn(), std::chrono::seconds(20)).succeeded());
        QCOMPARE(authenticator->email(), QStringLiteral("only.at.userinfo@brelta.test"));
        QTRY_VERIFY(stored().value.contains(QStringLiteral("only.at.userinfo@brelta.test")));

        // Overwrites the item with an account whose e-mail is empty, like one stored before the
        // e-mail was known.
        const nlohmann::json withoutEmail{
            {"refreshToken", storedRefreshToken().toStdString()}, {"email", ""}, {"userId", "user-1"}};
        QVERIFY(!awaitTask(m_secrets->write(kItem, QString::fromStdString(withoutEmail.dump()))).value->failed());
        auto relaunched = make();
        QSignalSpy changed(relaunched.get(), &GoogleAuthenticator::accountChanged);
        QVERIFY(*awaitTask(relaunched->trySilentSignIn()).value);
        // The account is restored with an empty e-mail; the refresh at the next accessToken call
        // fetches the e-mail from userinfo.
        QCOMPARE(relaunched->email(), QString());
        const auto token = awaitTask(relaunched->accessToken(), std::chrono::seconds(10));
        QVERIFY2(token.succeeded() && token.value->has_value(), qPrintable(token.errorText()));
        QCOMPARE(relaunched->email(), QStringLiteral("only.at.userinfo@brelta.test"));
        QCOMPARE(changed.size(), 2); // restored, then completed
        QTRY_VERIFY(stored().value.contains(QStringLiteral("only.at.userinfo@brelta.test")));
    }

    // The token answer names the granted scope (RFC 6749 section 5.1); only Google adds it to the redirect
    // too, which may write spaces as "+" (Appendix B). An answer that names none granted what was asked.
    void grantedScope_data()
    {
        // The columns are how the redirect names the scope, whether the token answer names it, and
        // whether the calendar was granted.
        QTest::addColumn<int>("redirect");
        QTest::addColumn<bool>("inTokenAnswer");
        QTest::addColumn<bool>("calendarGranted");
        using Form = GoogleService::RedirectScope;
        QTest::newRow("as Google") << int(Form::PercentEncoded) << true << true;
        QTest::newRow("standard server: token answer only") << int(Form::Absent) << true << true;
        QTest::newRow("redirect with plus, token answer silent") << int(Form::PlusForSpace) << false << true;
        QTest::newRow("named nowhere") << int(Form::Absent) << false << true;
        QTest::newRow("unticked, token answer only") << int(Form::Absent) << true << false;
        QTest::newRow("unticked, redirect with plus only") << int(Form::PlusForSpace) << false << false;
    }

    void grantedScope()
    {
        QFETCH(int, redirect);
        QFETCH(bool, inTokenAnswer);
        QFETCH(bool, calendarGranted);
        GoogleService &google = m_server->google();
        google.setRedirectScope(GoogleService::RedirectScope(redirect));
        google.setScopeInTokenAnswer(inTokenAnswer);
        // When the calendar is unticked, the fake grants the access without the calendar scope.
        google.setDropCalendarScope(!calendarGranted);
        auto authenticator = make();
        const auto signedIn = awaitTask(authenticator->signIn(), std::chrono::seconds(20));
        // With the calendar granted, the sign-in succeeds however the scope is reported, even when
        // it is reported nowhere.
        QCOMPARE(signedIn.succeeded(), calendarGranted);
        QCOMPARE(authenticator->hasAccount(), calendarGranted);
        if (!calendarGranted)
            QCOMPARE(signedIn.errorText(),
                     QStringLiteral("Brelta was not allowed to see your calendar. Connect again and allow it."));
    }

    // Whatever else reaches the loopback port before Google's redirect gets 404 and ends nothing: the
    // redirect's state is checked before its error.
    void strayLoopbackRequestsAreRefused()
    {
        // The page opens but the browser does not follow, so the listener keeps waiting while the
        // test probes it.
        m_browser.follow = false;
        auto authenticator = make();
        auto signingIn = authenticator->signIn();
        QTRY_COMPARE(m_browser.opened.size(), 1);
        const auto [redirect, state] = consentPage();
        QCOMPARE(redirect.host(), QStringLiteral("127.0.0.1"));
        QVERIFY(!state.isEmpty());
        const QString path = redirect.path();
        // Refused in turn: another path, the right path with no query, an error with no state, an
        // error with the wrong state, and the right state on the wrong path.
        QCOMPARE(loopbackStatus(redirect, QStringLiteral("/favicon.ico")), 404);
        QCOMPARE(loopbackStatus(redirect, path), 404);
        QCOMPARE(loopbackStatus(redirect, path + QStringLiteral("?error=access_denied")), 404);
        QCOMPARE(loopbackStatus(redirect, path + QStringLiteral("?state=other&error=access_denied")), 404);
        QCOMPARE(loopbackStatus(redirect, QStringLiteral("/elsewhere?state=") + state + QStringLiteral("&code=4/x")),
                 404);

        // The real redirect still finds the listener.
        m_browser.follow = true;
        // Reopening the first page with following switched on delivers the real redirect.
        m_browser.open(m_browser.opened.first());
        const auto signedIn = awaitTask(std::move(signingIn), std::chrono::seconds(20));
        QVERIFY2(signedIn.succeeded(), qPrintable(signedIn.errorText()));
        QVERIFY(authenticator->hasAccount());
        // Answered once, the listener is gone.
        QCOMPARE(loopbackStatus(redirect, path + QStringLiteral("?state=") + state), 0);
    }

    // The user's own refusal comes back with the page's state, and ends the sign-in at once.
    void aRefusalWithTheRightStateEndsTheSignIn()
    {
        m_browser.follow = false;
        auto authenticator = make();
        auto signingIn = authenticator->signIn();
        QTRY_COMPARE(m_browser.opened.size(), 1);
        const auto [redirect, state] = consentPage();
        // The right state with an error gets 200 and ends the sign-in; the 5 s limit shows that it
        // ends without waiting out the consent.
        QCOMPARE(loopbackStatus(redirect, redirect.path() + QStringLiteral("?state=") + state
                                              + QStringLiteral("&error=access_denied")),
                 200);
        const auto signedIn = awaitTask(std::move(signingIn), std::chrono::seconds(5));
        QVERIFY(signedIn.threw());
        QCOMPARE(signedIn.errorText(), QStringLiteral("Google Calendar access was declined."));
    }

    // A server that rotates refresh tokens: each new one is used next time and kept in the Secret Service,
    // so the grant survives refreshes and relaunches.
    void rotatedRefreshTokensAreKept()
    {
        // The fake issues a new refresh token at each refresh.
        m_server->google().setRotateRefreshTokens(true);
        auto authenticator = make();
        QSignalSpy lost(authenticator.get(), &GoogleAuthenticator::accountLost);
        QVERIFY(awaitTask(authenticator->signIn(), std::chrono::seconds(20)).succeeded());
        QTRY_COMPARE(stored().status, platform::SecretRead::Status::Found);
        const QString before = stored().value;
        for (int refresh = 1; refresh <= 2; ++refresh) {
            // Moving an hour forward expires the access token, so each call refreshes: two
            // refreshes, no lost account, and the stored item changes.
            m_clock.advance(std::chrono::hours(1));
            const auto token = awaitTask(authenticator->accessToken(), std::chrono::seconds(10));
            QVERIFY2(token.succeeded() && token.value->has_value(), qPrintable(token.errorText()));
        }
        QCOMPARE(m_server->google().refreshCount(), 2);
        QCOMPARE(lost.size(), 0);
        QTRY_VERIFY(stored().value != before);

        // The relaunched authenticator restores the latest rotated token and can still refresh
        // with it.
        auto relaunched = make();
        QVERIFY(*awaitTask(relaunched->trySilentSignIn()).value);
        const auto token = awaitTask(relaunched->accessToken(), std::chrono::seconds(10));
        QVERIFY2(token.succeeded() && token.value->has_value(), qPrintable(token.errorText()));
        QVERIFY(relaunched->hasAccount());
    }

    // A refresh whose answer never came: Google may have rotated the token and consumed the one we hold. It
    // is asked once more at once, with the same token. Where Google had taken the first request, its reuse
    // detection ends the grant, and the user is told so now, with why and what to do; where the request
    // never reached it, the account goes on with the rotated token.
    void aRefreshWhoseAnswerWasLost_data()
    {
        QTest::addColumn<bool>("takenByGoogle");
        QTest::newRow("Google rotated the token, the answer was lost") << true;
        QTest::newRow("the request was lost on its way") << false;
    }

    void aRefreshWhoseAnswerWasLost()
    {
        QFETCH(bool, takenByGoogle);
        GoogleService &google = m_server->google();
        google.setRotateRefreshTokens(true);
        // A 500 ms request timeout lets the hung refresh be abandoned quickly.
        m_requestTimeout = std::chrono::milliseconds(500);
        auto authenticator = make();
        QSignalSpy lost(authenticator.get(), &GoogleAuthenticator::accountLost);
        QVERIFY(awaitTask(authenticator->signIn(), std::chrono::seconds(20)).succeeded());
        QTRY_COMPARE(stored().status, platform::SecretRead::Status::Found);
        const QString sent = storedRefreshToken();

        m_server->setHang(GoogleService::tokenPath, true);
        m_clock.advance(std::chrono::hours(1)); // the access token expires
        auto refreshing = authenticator->accessToken();
        // Waits until the fake holds the refresh request, then stops hanging new ones.
        QTRY_COMPARE(m_server->heldRequestCount(), 1);
        m_server->setHang(GoogleService::tokenPath, false);
        // What Google did with the request whose answer never reaches the app.
        if (takenByGoogle)
            QCOMPARE(refreshStatus(sent), 200);
        // The warnings the authenticator logs on the lost answer, and on the ended grant, are
        // declared expected so they do not fail the test.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^no answer to a Google token refresh")));
        if (takenByGoogle)
            QTest::ignoreMessage(QtWarningMsg, "Google refused the stored grant; the account is disconnected");
        const auto token = awaitTask(std::move(refreshing), std::chrono::seconds(10));
        QVERIFY2(token.succeeded(), qPrintable(token.errorText()));
        // The lost request, then the same token once more.
        const QList<ReceivedRequest> refreshes = m_server->receivedRequests(GoogleService::tokenPath);
        // The requests are the exchange, the lost refresh, the test's own refresh when taken, then
        // the repeat, whose body matches the lost one.
        QCOMPARE(refreshes.size(), takenByGoogle ? 4 : 3); // the exchange first, the test's own request
        QCOMPARE(refreshes.constLast().body, refreshes.at(1).body);
        QVERIFY(refreshes.constLast().body.contains(QUrl::toPercentEncoding(sent)));
        if (takenByGoogle) {
            // A reused token ends the grant: accessToken succeeds with no token, accountLost fires
            // once with the renewal message, and the item is removed.
            QVERIFY(!token.value->has_value());
            QCOMPARE(lost.size(), 1);
            QCOMPARE(lost.first().first().toString(), GoogleAuthenticator::kGrantLostInRenewalMessage);
            QVERIFY(!authenticator->hasAccount());
            QCOMPARE(google.liveGrantCount(), 0);
            QTRY_COMPARE(stored().status, platform::SecretRead::Status::Absent);
        } else {
            // The repeat went through: a new rotated token is stored and the grant stays live.
            QVERIFY(token.value->has_value());
            QCOMPARE(lost.size(), 0);
            QVERIFY(authenticator->hasAccount());
            QTRY_VERIFY(storedRefreshToken() != sent);
            QCOMPARE(google.liveGrantCount(), 1);
        }
    }

    // After a consent in the browser the popover comes back, whether it granted or not; a sign-in that
    // needs no consent shows nothing.
    void theConsentHandsControlBack()
    {
        CountingReturn back;
        auto authenticator = make();
        // Denied and then granted consent each hand control back once; the third signIn, already
        // signed in, opens no page, and the 50 ms wait gives a late call time to show up.
        authenticator->setConsentReturn(&back);
        m_server->google().setDenyConsent(true);
        QVERIFY(awaitTask(authenticator->signIn(), std::chrono::seconds(20)).threw());
        QTRY_COMPARE(back.shown, 1);
        m_server->google().setDenyConsent(false);
        QVERIFY(awaitTask(authenticator->signIn(), std::chrono::seconds(20)).succeeded());
        QTRY_COMPARE(back.shown, 2);
        QVERIFY(awaitTask(authenticator->signIn()).succeeded());
        QTest::qWait(50);
        QCOMPARE(back.shown, 2);
    }

    void secondConnectReopensTheSamePage()
    {
        // The first sign-in waits on an unfollowed page; the second reopens the very same URL, and
        // its redirect completes both.
        m_browser.follow = false;
        auto authenticator = make();
        auto first = authenticator->signIn();
        QTRY_COMPARE(m_browser.opened.size(), 1);
        m_browser.follow = true;
        const auto second = awaitTask(authenticator->signIn(), std::chrono::seconds(20));
        QVERIFY2(second.succeeded(), qPrintable(second.errorText()));
        QCOMPARE(m_browser.opened.size(), 2);
        QCOMPARE(m_browser.opened.at(1), m_browser.opened.at(0));
        QVERIFY(awaitTask(std::move(first)).succeeded());
    }

    void revokedGrantDisconnects()
    {
        auto authenticator = make();
        QVERIFY(awaitTask(authenticator->signIn(), std::chrono::seconds(20)).succeeded());
        QSignalSpy lost(authenticator.get(), &GoogleAuthenticator::accountLost);
        // The fake revokes every grant; an hour later the refresh is refused, accessToken succeeds
        // with no token, and accountLost carries the revoked-grant message.
        m_server->google().revokeGrants();
        m_clock.advance(std::chrono::hours(1)); // the access token expires
        const auto token = awaitTask(authenticator->accessToken());
        QVERIFY(token.succeeded());
        QVERIFY(!token.value->has_value());
        QCOMPARE(lost.size(), 1);
        QCOMPARE(lost.first().first().toString(), GoogleAuthenticator::kGrantRevokedMessage);
        QVERIFY(!authenticator->hasAccount());
        QTRY_COMPARE(stored().status, platform::SecretRead::Status::Absent);
    }

    void refreshesOnceForConcurrentCallers()
    {
        auto authenticator = make();
        QVERIFY(awaitTask(authenticator->signIn(), std::chrono::seconds(20)).succeeded());
        const QString first = **awaitTask(authenticator->accessToken()).value;
        // Overlapping refreshes of the same token share one answer, so both callers get the same
        // new token.
        auto a = authenticator->refreshedAccessToken(first);
        auto b = authenticator->refreshedAccessToken(first);
        const auto ta = awaitTask(std::move(a));
        const auto tb = awaitTask(std::move(b));
        QVERIFY(ta.succeeded() && tb.succeeded());
        QCOMPARE(**ta.value, **tb.value);
        QVERIFY(**ta.value != first);
    }

    void restoreKeepsAnotherUsersAccountOut_data()
    {
        // The columns are the stored text, whether it is restored, and whether the item remains.
        // Another user's account is not restored and its item is deleted; unreadable text or a
        // missing refresh token only fails to restore.
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("restored");
        QTest::addColumn<bool>("kept");
        QTest::newRow("same user") << R"({"refreshToken":"1//r","email":"a@b.c","userId":"user-1"})" << true << true;
        QTest::newRow("other user") << R"({"refreshToken":"1//r","email":"a@b.c","userId":"user-2"})" << false << false;
        QTest::newRow("unreadable") << "not json" << false << true;
        QTest::newRow("no refresh token") << R"({"email":"a@b.c","userId":"user-1"})" << false << true;
    }

    void restoreKeepsAnotherUsersAccountOut()
    {
        QFETCH(QString, value);
        QFETCH(bool, restored);
        QFETCH(bool, kept);
        // Writes the row's text as the stored item before the authenticator reads it.
        QVERIFY(!awaitTask(m_secrets->write(kItem, value)).value->failed());
        auto authenticator = make();
        QCOMPARE(*awaitTask(authenticator->trySilentSignIn()).value, restored);
        QCOMPARE(authenticator->hasAccount(), restored);
        QCOMPARE(stored().status == platform::SecretRead::Status::Found, kept);
    }
};

QTEST_GUILESS_MAIN(TestGoogleAuthenticator)
#include "tst_googleauthenticator.moc"
