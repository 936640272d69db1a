/*
 * Tests the API client's sign-in against the local backend and the test run's Secret Service:
 * password sign-in, sign-in with a one-time code, the bare token exchange, and loading stored
 * tokens at launch. init gives each slot a fresh ClientFixture and cleanup drops it, so server
 * state, settings and the report list start empty each time. Tests drive the client's coroutines
 * with awaitTask and check the tokens in three places that must agree: the client's getters, the
 * interceptor's copies and the keychain. Failures are compared by failureOf's text, such as
 * "badConnection" or "status 401".
 */
#include "testsupport/backend/ClientFixture.h"

#include "platform/keyring/KeyringControl.h"

#include <QSignalSpy>

using namespace brelta;
using namespace brelta::testsupport;
using namespace brelta::testsupport::client;
using backend::KeychainKey;
using platform::SecretRead;

// Sign-in, the token exchange and the tokens' life in the test run's real Secret Service.
class SignInTest : public QObject
{
    Q_OBJECT

private:
    // Holds the backend, the client under test, its settings, keychain, session and reported
    // errors; every slot reaches them through it.
    std::unique_ptr<ClientFixture> f;

    // Awaits one keychain read and returns it whole; callers check status for presence and value
    // for the token itself.
    SecretRead stored(KeychainKey key) { return *awaitTask(f->keychain.getString(key)).value; }

private slots:
    void init() { f = std::make_unique<ClientFixture>(); }
    void cleanup() { f.reset(); }

    void signingInKeepsAndStoresTheTokens()
    {
        const auto &user = f->server.seededUser();
        const auto identity = awaitTask(f->client->signIn(user.email, user.password));
        QVERIFY2(identity.succeeded(), qPrintable(identity.errorText()));
        QCOMPARE(identity.value->id, user.id);
        QCOMPARE(identity.value->email, user.email);

        // value(0) yields an empty request when none was received, so a missing call fails the
        // comparisons below instead of crashing.
        const auto login = f->requestsTo(kPasswordPath).value(0);
        QCOMPARE(login.query.queryItemValue(QStringLiteral("realm")), QStringLiteral("tarvelo"));
        // The password goes only in this two-field body; the exchange that follows sends just the
        // code, so no password reaches the token endpoint.
        QCOMPARE(login.body,
                 QStringLiteral(R"({"username":"%1","password":"%2"})").arg(user.email, user.password).toUtf8());
        const auto exchange = f->requestsTo(kTokenPath).value(0);
        QCOMPARE(exchange.json().size(), size_t(1));
        QVERIFY(exchange.json().contains("code"));

        QVERIFY(f->client->accessToken() && f->client->refreshToken());
        QCOMPARE(f->client->interceptor()->accessToken(), *f->client->accessToken());
        QCOMPARE(f->client->interceptor()->refreshToken(), *f->client->refreshToken());
        QCOMPARE(stored(KeychainKey::AccessToken).value, *f->client->accessToken());
        QCOMPARE(stored(KeychainKey::RefreshToken).value, *f->client->refreshToken());
        // A clean sign-in with working keychain writes reports nothing.
        QVERIFY(f->reported.isEmpty());
    }

    void theItemsAreNamedAfterTheBundleAndKey()
    {
        // itemFor maps a key to the service and account under which its Secret Service item is
        // kept.
        const auto item = f->keychain.itemFor(KeychainKey::AccessToken);
        QVERIFY(item.service.endsWith(QStringLiteral("-accessCode")));
        QCOMPARE(item.account, QStringLiteral("brelta"));
        // A store built straight over the secrets names the refresh token's item the same way, so
        // the name depends only on the key.
        QCOMPARE(backend::KeychainStore(&f->secrets).itemFor(KeychainKey::RefreshToken).service,
                 QStringLiteral("com.brelta.desktop-refreshToken"));
    }

    void signInFailures_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("expected");
        QTest::newRow("wrong password") << "wrong password"
                                        << "signInWrongCredentials";
        QTest::newRow("unreachable host") << "unreachable"
                                          << "badConnection";
        QTest::newRow("no answer in time") << "hang"
                                           << "badConnection";
    }

    void signInFailures()
    {
        QFETCH(QString, how);
        QFETCH(QString, expected);

        const auto &user = f->server.seededUser();
        QString password = user.password;
        // The transfer timeout is cut to 800 ms so the hanging password request fails well inside
        // the 5 s await below.
        auto options = ClientFixture::shortTimeouts();
        options.transferTimeout = std::chrono::milliseconds(800);
        std::unique_ptr<backend::ApiClient> client;
        // The unreachable row builds its own client on a closed port, so the connection fails
        // before any request; the other rows use the live backend.
        if (how == QLatin1String("unreachable")) {
            client = std::make_unique<backend::ApiClient>(backend::BackendHosts::loopback(closedPort()), &f->keychain,
                                                          &f->settings, &f->session, options);
        } else {
            client = f->makeClient(options);
            if (how == QLatin1String("hang"))
                f->server.setHang(kPasswordPath, true);
            else
                password = QStringLiteral("not the password");
        }

        const auto result = awaitTask(client->signIn(user.email, password), std::chrono::seconds(5));
        QCOMPARE(failureOf(result), expected);
        // Each failure stops before the exchange: no token request, no token in memory, nothing
        // stored.
        QVERIFY(f->requestsTo(kTokenPath).isEmpty());
        QVERIFY(!client->accessToken());
        QCOMPARE(stored(KeychainKey::AccessToken).status, SecretRead::Status::Absent);
    }

    void aCodeFromTheWebSignInSignsIn()
    {
        const auto identity = awaitTask(f->client->signInWithCode(f->server.issueSignInCode()));
        QVERIFY2(identity.succeeded(), qPrintable(identity.errorText()));
        QCOMPARE(identity.value->email, f->server.seededUser().email);
        QCOMPARE(f->client->interceptor()->accessToken(), *f->client->accessToken());
        // A code is good once.
        const QString code = f->server.issueSignInCode();
        QVERIFY(awaitTask(f->client->signInWithCode(code)).succeeded());
        // The second use of the same code is refused by the exchange with 401.
        QCOMPARE(failureOf(awaitTask(f->client->signInWithCode(code))), QStringLiteral("status 401"));
    }

    void aBareExchangeLeavesTheInterceptorAlone()
    {
        f->signIn();
        const auto interceptor = f->client->interceptor();
        const QString before = interceptor->accessToken();
        // getToken with false updates the client's tokens but neither replaces the interceptor nor
        // changes its token, as the checks below show.
        QVERIFY(awaitTask(f->client->getToken(false, f->server.issueSignInCode())).succeeded());
        QVERIFY(*f->client->accessToken() != before);
        QCOMPARE(f->client->interceptor(), interceptor);
        QCOMPARE(interceptor->accessToken(), before);
    }

    void theLastExchangeIsTheOneStored()
    {
        const auto &user = f->server.seededUser();
        auto first = f->client->signIn(user.email, user.password);
        // Both sign-ins start before either is awaited, so their exchanges and keychain writes
        // overlap; the keychain must end up holding the client's final tokens.
        auto second = f->client->signInWithCode(f->server.issueSignInCode());
        QVERIFY(awaitTask(std::move(first)).succeeded());
        QVERIFY(awaitTask(std::move(second)).succeeded());
        QCOMPARE(stored(KeychainKey::AccessToken).value, *f->client->accessToken());
        QCOMPARE(stored(KeychainKey::RefreshToken).value, *f->client->refreshToken());
    }

    void theNextLaunchFindsTheTokens()
    {
        f->signIn();
        // A second client on the same keychain and settings stands in for the next launch.
        auto relaunched = f->makeClient();
        QVERIFY(awaitTask(relaunched->loadTokensFromKeychain()).succeeded());
        QCOMPARE(relaunched->accessToken(), f->client->accessToken());
        QCOMPARE(relaunched->refreshToken(), f->client->refreshToken());
        // Loading also feeds the interceptor, so the first request after launch is authenticated
        // without a new sign-in.
        QCOMPARE(relaunched->interceptor()->accessToken(), *f->client->accessToken());
        QVERIFY(awaitTask(relaunched->getUserInfo()).succeeded());
    }

    void storedTokensAtLaunch_data()
    {
        QTest::addColumn<bool>("accessStored");
        QTest::addColumn<bool>("refreshStored");
        QTest::addColumn<bool>("userStored");
        QTest::newRow("none") << false << false << true;
        QTest::newRow("only the access token") << true << false << true;
        // Same tokens as the row above, but with an empty user name, which marks nobody as signed
        // in.
        QTest::newRow("nobody signed in: the left tokens are deleted") << true << false << false;
    }

    void storedTokensAtLaunch()
    {
        QFETCH(bool, accessStored);
        QFETCH(bool, refreshStored);
        QFETCH(bool, userStored);
        f->settings.setText(brelta::platform::settings::kUsername,
                            userStored ? QStringLiteral("dev@brelta.test") : QString());
        if (accessStored)
            QVERIFY(*awaitTask(f->keychain.setString(QStringLiteral("stored-access"), KeychainKey::AccessToken)).value);
        if (refreshStored)
            QVERIFY(
                *awaitTask(f->keychain.setString(QStringLiteral("stored-refresh"), KeychainKey::RefreshToken)).value);

        // The load succeeds in every row, even with nothing stored.
        QVERIFY(awaitTask(f->client->loadTokensFromKeychain()).succeeded());
        if (!userStored) {
            QVERIFY(!f->client->accessToken());
            QVERIFY(f->client->interceptor()->accessToken().isEmpty());
            // The deletion may land after the load returns, so the read is polled until it reports
            // the token absent.
            QTRY_COMPARE(awaitTask(f->keychain.getString(KeychainKey::AccessToken)).value->status,
                         brelta::platform::SecretRead::Status::Absent);
            return;
        }
        QCOMPARE(f->client->accessToken().has_value(), accessStored);
        QCOMPARE(f->client->refreshToken().has_value(), refreshStored);
        // With only an access token, the interceptor gets it and its refresh token stays empty; a
        // missing token is not reported as an error.
        QCOMPARE(f->client->interceptor()->accessToken(), accessStored ? QStringLiteral("stored-access") : QString());
        QVERIFY(f->client->interceptor()->refreshToken().isEmpty());
        QVERIFY(f->reported.isEmpty());
    }

    // A settings file damaged while the user was signed in: the user name is gone from it, which is not a
    // sign-out. The tokens stay and the backend's answer to them names the user again.
    void aDamagedSettingsFileKeepsTheTokensAndLearnsTheUser_data()
    {
        QTest::addColumn<QByteArray>("damaged");
        QTest::newRow("24 garbled bytes over its start")
            << QByteArray("\x8f[\x03\xd1\x1b\xee\x90\x7f[\x02\xa5\x11"
                          "\xc3\x28\xa0\xa1\xe2\x28\xa1\xf0\x28\x8c\xbc\x01");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("random bytes") << QByteArray::fromHex("1337fe5bca0ababe3d00deadbeef0a8081");
    }

    void aDamagedSettingsFileKeepsTheTokensAndLearnsTheUser()
    {
        QFETCH(QByteArray, damaged);
        f->signIn();
        QCOMPARE(stored(KeychainKey::RefreshToken).value, *f->client->refreshToken());

        // The next launch finds the file damaged: the start of it overwritten, or all of it.
        const QString path = f->settingsDir.filePath(QStringLiteral("damaged.ini"));
        QVERIFY(QFile::copy(f->settings.filePath(), path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        const QByteArray before = file.readAll();
        QVERIFY(file.resize(0));
        file.seek(0);
        // A 24-byte row overwrites just the file's start and keeps the rest; any other length
        // replaces the whole file. For example, the empty row leaves a zero-length file.
        file.write(damaged.size() == 24 ? damaged + before.mid(24) : damaged);
        file.close();
        // The damaged file makes the store warn; listing either warning keeps it from failing the
        // test, and QTest fails the slot if neither comes.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("damaged lines|is empty")));
        platform::SettingsStore settings(path);
        // The lost user name is the premise: the tokens alone must lead back to the user.
        QVERIFY(!settings.contains(platform::settings::kUsername));
        backend::ApiClient relaunched(backend::BackendHosts::loopback(f->server.port()), &f->keychain, &settings,
                                      &f->session, ClientFixture::shortTimeouts());
        f->session.client = &relaunched;

        QVERIFY(awaitTask(relaunched.loadTokensFromKeychain()).succeeded());
        // The user's name arrives from the backend after the load returns, hence the polling.
        QTRY_COMPARE(f->session.lastUsername, f->server.seededUser().email);
        QCOMPARE(f->session.logOutCount, 0);
        QVERIFY(relaunched.accessToken());
        QCOMPARE(stored(KeychainKey::AccessToken).status, SecretRead::Status::Found);
        QCOMPARE(stored(KeychainKey::RefreshToken).value, *relaunched.refreshToken());
    }

    // A locked keyring at launch is not "signed out": the tokens are read once it opens.
    void aLockedKeyringAtLaunchIsReadLater()
    {
        f->signIn();
        // Reads queue behind the sign-in's writes: once they answer, the tokens are stored.
        QCOMPARE(stored(KeychainKey::AccessToken).value, *f->client->accessToken());
        QCOMPARE(stored(KeychainKey::RefreshToken).value, *f->client->refreshToken());
        auto relaunched = f->makeClient();
        QStringList reported;
        connect(relaunched.get(), &backend::ApiClient::errorReported, this,
                [&reported](const platform::AppError &error) { reported << error.message(); });
        QSignalSpy restored(relaunched.get(), &backend::ApiClient::tokensRestored);

        // While the keyring is locked, the load cannot read: it reports once and leaves the client
        // without tokens, yet its task still succeeds.
        keyring::LockedKeyring locked;
        QVERIFY(locked.isLocked());
        QVERIFY(awaitTask(relaunched->loadTokensFromKeychain()).succeeded());
        QVERIFY(!relaunched->accessToken());
        QCOMPARE(reported.size(), 1);
        QVERIFY2(reported.first().startsWith(QStringLiteral("failed to read the tokens from the keychain")),
                 qPrintable(reported.first()));

        QVERIFY(locked.unlock());
        // After unlocking, the client reads again by itself and signals tokensRestored exactly
        // once; the wait allows up to 5 s for that.
        QTRY_COMPARE_WITH_TIMEOUT(restored.size(), 1, 5000);
        QCOMPARE(relaunched->accessToken(), f->client->accessToken());
        QCOMPARE(relaunched->interceptor()->refreshToken(), *f->client->refreshToken());
    }

    // The application quits while the launch still reads the tokens: the read ends quietly, and what is
    // stored stays stored.
    void aClientClosedWhileItReadsItsTokensLeavesThemStored()
    {
        f->signIn();
        const QString access = *f->client->accessToken();
        const QString refresh = *f->client->refreshToken();
        auto relaunched = f->makeClient();
        f->session.client = f->client.get();
        // The load is started and the client destroyed before it finishes; awaiting the orphaned
        // task must still end, and succeed.
        QCoro::Task<> loading = relaunched->loadTokensFromKeychain();
        relaunched.reset();
        QVERIFY(awaitTask(std::move(loading)).succeeded());
        QCOMPARE(stored(KeychainKey::AccessToken).value, access);
        QCOMPARE(stored(KeychainKey::RefreshToken).value, refresh);
        QVERIFY(f->reported.isEmpty());
    }

    void aFailedKeychainWriteStillSignsIn()
    {
        // The keyring stays locked for the whole sign-in: the keychain writes fail, but the
        // sign-in completes with the tokens held in memory.
        keyring::LockedKeyring locked;
        QVERIFY(locked.isLocked());
        const auto &user = f->server.seededUser();
        const auto identity = awaitTask(f->client->signIn(user.email, user.password));
        QVERIFY2(identity.succeeded(), qPrintable(identity.errorText()));
        QVERIFY(f->client->accessToken());
        // Each failed write is reported under its own key; both reports are polled for up to 8 s.
        QTRY_VERIFY_WITH_TIMEOUT(f->reported.contains(QStringLiteral("failed to set accessToken to keychain")), 8000);
        QTRY_VERIFY_WITH_TIMEOUT(f->reported.contains(QStringLiteral("failed to set refreshToken to keychain")), 8000);
    }

    void signingOutForgetsTheTokensEverywhere()
    {
        f->signIn();
        // Sign-out clears the tokens in the client, the interceptor and the keychain; the reads
        // below are queued behind its deletions.
        f->session.logOut();
        QVERIFY(!f->client->accessToken());
        QVERIFY(!f->client->refreshToken());
        QVERIFY(f->client->interceptor()->accessToken().isEmpty());
        QCOMPARE(stored(KeychainKey::AccessToken).status, SecretRead::Status::Absent);
        QCOMPARE(stored(KeychainKey::RefreshToken).status, SecretRead::Status::Absent);
    }
};

QTEST_GUILESS_MAIN(SignInTest)
#include "tst_signin.moc"
