#include "ShellTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

using brelta::backend::ApiClient;
using brelta::backend::KeychainKey;
using brelta::shell::PopoverKind;
using brelta::testsupport::awaitTask;
using brelta::testsupport::shell::ShellFixture;
using brelta::testsupport::shell::waitUntil;
namespace settings = brelta::platform::settings;
using Status = brelta::platform::SecretRead::Status;

// A launch over a settings file whose stored user name cannot be read, with the user's tokens in the
// keyring: the real settings store, the test run's Secret Service and the local backend.
class DamagedUsernameTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ShellFixture> f;
    QByteArray m_file;

    // The user's tokens as a sign-in on an earlier run stored them, over the settings file `line` damaged.
    void signedInEarlierWith(const QByteArray &line)
    {
        // Said once, when the store opens the file.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("stored value of username .* cannot be "
                                                                             "read as text")));
        m_file = QByteArray("[General]\nisOnboardingCompleted=true\nuserId=u-earlier\n") + line + '\n';
        f = std::make_unique<ShellFixture>(m_file);
        auto earlier = f->makeClient();
        const auto identity = awaitTask(earlier->signIn(f->server.seededUser().email, f->server.seededUser().password));
        QVERIFY2(identity.succeeded(), qPrintable(identity.errorText()));
        // Reads queue behind the sign-in's writes: once this answers, the tokens are stored.
        QCOMPARE(storedToken(KeychainKey::AccessToken), Status::Found);
        f->server.clearReceived();
    }

    Status storedToken(KeychainKey key)
    {
        const auto read = awaitTask(f->keychain.getString(key));
        return read.value ? read.value->status : Status::Failed;
    }

    void tokensAreKept()
    {
        QCOMPARE(f->api->accessTokenState(), ApiClient::TokenState::Held);
        QCOMPARE(storedToken(KeychainKey::AccessToken), Status::Found);
        QCOMPARE(storedToken(KeychainKey::RefreshToken), Status::Found);
    }

    // The damaged file as it was, copied beside it before anything was written over it.
    void damagedBytesAreSetAside()
    {
        const QFileInfo file(f->settings.filePath());
        const QStringList copies = file.dir().entryList({file.fileName() + QStringLiteral(".unreadable-*")});
        QCOMPARE(copies.size(), 1);
        QFile copy(file.dir().filePath(copies.first()));
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), m_file);
    }

    static void damage_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("a comma makes it a list") << QByteArray("username=dev@brelta.test, old@brelta.test");
        QTest::newRow("a typed value that lost a backslash")
            << QByteArray("username=@Variant(0\\0\\0\\n\\0\\0\\0\\x1e\\0\\x61\\0n\\0n)");
        QTest::newRow("a typed value of an unknown type")
            << QByteArray("username=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\vNoSuchType\\0)");
        QTest::newRow("a typed value of another type") << QByteArray("username=@Variant(\\0\\0\\0\\x11\\0\\0\\0\\x1)");
        QTest::newRow("bytes") << QByteArray("username=@ByteArray(dev@brelta.test)");
        QTest::newRow("an invalid value") << QByteArray("username=@Invalid()");
    }

    // Launches over the damaged file (with a backend that answers no token request, unless `backendAnswers`)
    // and checks the tokens are still there once they were read. False when the test failed.
    bool launchedWithTheTokensKept(const QByteArray &line, bool backendAnswers)
    {
        signedInEarlierWith(line);
        if (QTest::currentTestFailed())
            return false;
        if (!backendAnswers)
            f->server.setFailure(QStringLiteral("/token"), 503);
        f->makeDelegate();
        if (!f->launchAndWaitForServices()) {
            QTest::qFail("the launch did not start the services", __FILE__, __LINE__);
            return false;
        }
        tokensAreKept();
        return !QTest::currentTestFailed();
    }

private slots:
    void cleanup() { f.reset(); }

    // The tokens stay, the backend's token answer says who the user is, and the user goes on signed in.
    void theTokensStayAndTheUserIsLearntAgain_data() { damage_data(); }
    void theTokensStayAndTheUserIsLearntAgain()
    {
        QFETCH(QByteArray, line);
        if (!launchedWithTheTokensKept(line, true))
            return;

        QVERIFY(waitUntil([this] { return f->settings.text(settings::kUsername).has_value(); }));
        QCOMPARE(f->settings.text(settings::kUsername), std::optional(f->server.seededUser().email));
        tokensAreKept();
        // The token answer's tokens are the ones kept: the next request is sent with them.
        QCOMPARE(f->api->accessToken(), awaitTask(f->keychain.getString(KeychainKey::AccessToken)).value->value);
        QCOMPARE(f->recording.usernames.last(), f->server.seededUser().email);
        damagedBytesAreSetAside();

        f->delegate->showMainOrOnboarding();
        QVERIFY(f->shown(PopoverKind::Main));
        QVERIFY(!f->shown(PopoverKind::Onboarding));
    }

    // Without an answer from the backend the tokens stay all the same: signed in, without a user name, and
    // the damaged value left for a later answer to replace.
    void theTokensStayWhenTheBackendCannotSayWho_data() { damage_data(); }
    void theTokensStayWhenTheBackendCannotSayWho()
    {
        QFETCH(QByteArray, line);
        if (!launchedWithTheTokensKept(line, false))
            return;

        QVERIFY(waitUntil([this] { return !f->server.receivedRequests(QStringLiteral("/token")).isEmpty(); }));
        QTest::qWait(200);
        tokensAreKept();
        QVERIFY(f->settings.holdsUnreadableText(settings::kUsername));
        damagedBytesAreSetAside();

        QSignalSpy signedOut(f->delegate.get(), &brelta::shell::AppDelegate::signedOut);
        f->delegate->showMainOrOnboarding();
        QVERIFY(f->shown(PopoverKind::Main));
        f->clock.advance(std::chrono::seconds(1));
        QCOMPARE(signedOut.size(), 0);
    }
};

BRELTA_SHELL_TEST_MAIN(DamagedUsernameTest, None)

#include "tst_damagedusername.moc"
