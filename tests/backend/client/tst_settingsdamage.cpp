#include "testsupport/backend/ClientFixture.h"

#include <QDir>
#include <QFile>

using namespace brelta;
using namespace brelta::testsupport;
using namespace brelta::testsupport::client;
using backend::KeychainKey;
using platform::SecretRead;
namespace settings = platform::settings;

namespace {

// The settings file of a signed-in user as the store writes it; the id is the local backend's user's.
const QString kFixtures = QStringLiteral("/tests/backend/client/data/settings/");
const QByteArray kFixtureUserId = "00000000-0000-4000-8000-000000000000";

QByteArray fixture(const QString &name)
{
    QFile file(qEnvironmentVariable("BRELTA_SOURCE_DIR") + kFixtures + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("no fixture %s", qPrintable(file.fileName()));
    return file.readAll();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("could not write %s", qPrintable(path));
}

QString shown(char byte)
{
    switch (byte) {
    case '\n':
        return QStringLiteral("a line break");
    case '\0':
        return QStringLiteral("NUL");
    default:
        return QStringLiteral("'%1'").arg(QLatin1Char(byte));
    }
}

} // namespace

// A launch over a settings file one byte away from a signed-in user's, with the user's tokens in the test
// run's Secret Service and the local backend to ask: whatever the byte, the user stays signed in and the
// tokens stay in the keyring. With the backup a save leaves beside the file, every value comes back as it
// was stored; without one (a file of an older version), the backend names the user again.
class SettingsDamageTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ClientFixture> f;
    QByteArray m_signedIn;
    int m_file = 0;

    SecretRead stored(KeychainKey key) { return *awaitTask(f->keychain.getString(key)).value; }

    static void addRows(bool withBackup, const QByteArray &signedIn)
    {
        const QString mode = withBackup ? QStringLiteral("with the backup") : QStringLiteral("without a backup");
        const QStringList found{QStringLiteral("quote-in-list.ini"), QStringLiteral("quote-in-key.ini"),
                                QStringLiteral("cut-in-user-id.ini"),
                                QStringLiteral("backslash-before-line-break-in-list.ini"),
                                QStringLiteral("emptied.ini")};
        for (const QString &name : found)
            QTest::addRow("%s, %s", qPrintable(name), qPrintable(mode)) << name << -1 << '\0' << withBackup;
        for (qsizetype at = 0; at < signedIn.size(); ++at) {
            for (const char byte : {'"', '\\', '\n', '\0'}) {
                if (signedIn.at(at) != byte)
                    QTest::addRow("byte %d to %s, %s", int(at), qPrintable(shown(byte)), qPrintable(mode))
                        << QStringLiteral("signed-in.ini") << int(at) << byte << withBackup;
            }
        }
    }

    QByteArray withTheBackendsUser(QByteArray bytes) const
    {
        return bytes.replace(kFixtureUserId, f->server.seededUser().id.toLatin1());
    }

private slots:
    void initTestCase()
    {
        f = std::make_unique<ClientFixture>();
        // A user id of the fixture's length, so that every byte position names the same place.
        QCOMPARE(f->server.seededUser().id.size(), kFixtureUserId.size());
        f->signIn();
        m_signedIn = withTheBackendsUser(fixture(QStringLiteral("signed-in.ini")));
    }

    void cleanupTestCase() { f.reset(); }

    void theUndamagedFileIsWhatTheStoreWrites()
    {
        const QString path = f->settingsDir.filePath(QStringLiteral("written.ini"));
        {
            platform::SettingsStore store(path);
            QVERIFY(store.setValue(settings::kMicrophoneConsentGiven, true));
            QVERIFY(store.setValue(settings::kOnboardingCompleted, true));
            QVERIFY(store.writeArray(settings::kProcessedNotificationIds,
                                     std::vector<QString>{QStringLiteral("m-1"), QStringLiteral("m-2")}));
            QVERIFY(store.setText(settings::kUserId, f->server.seededUser().id));
            QVERIFY(store.setText(settings::kUsername, f->server.seededUser().email));
        }
        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), m_signedIn);
        QVERIFY(!platform::SettingsStore(path).wasDamaged());
    }

    void oneBadByteSignsNobodyOut_data()
    {
        QTest::addColumn<QString>("fixtureName");
        QTest::addColumn<int>("at");
        QTest::addColumn<char>("byte");
        QTest::addColumn<bool>("withBackup");
        const QByteArray signedIn = fixture(QStringLiteral("signed-in.ini"));
        addRows(true, signedIn);
        addRows(false, signedIn);
    }

    void oneBadByteSignsNobodyOut()
    {
        QFETCH(QString, fixtureName);
        QFETCH(int, at);
        QFETCH(char, byte);
        QFETCH(bool, withBackup);
        // A row that failed must not leave the next without tokens.
        if (stored(KeychainKey::AccessToken).status != SecretRead::Status::Found)
            f->signIn();
        QByteArray damaged = withTheBackendsUser(fixture(fixtureName));
        if (at >= 0)
            damaged[at] = byte;
        const QString path = f->settingsDir.filePath(QStringLiteral("launch-%1.ini").arg(++m_file));
        writeFile(path, damaged);
        if (withBackup)
            writeFile(path + QStringLiteral(".backup"), m_signedIn);
        f->session.lastUserId.clear();
        f->session.lastUsername.clear();
        f->session.logOutCount = 0;

        platform::SettingsStore store(path);
        backend::ApiClient relaunched(backend::BackendHosts::loopback(f->server.port()), &f->keychain, &store,
                                      &f->session, ClientFixture::shortTimeouts());
        f->session.client = &relaunched;
        const auto unhook = qScopeGuard([this] { f->session.client = nullptr; });
        QVERIFY(awaitTask(relaunched.loadTokensFromKeychain()).succeeded());

        // The user as stored where the store vouches for it, else as the backend names them again.
        const auto &user = f->server.seededUser();
        if (store.mayHaveLost(settings::kUsername) || store.mayHaveLost(settings::kUserId)) {
            QTRY_COMPARE_WITH_TIMEOUT(f->session.lastUsername, user.email, 3000);
            QCOMPARE(f->session.lastUserId, user.id);
        } else {
            QCOMPARE(store.text(settings::kUsername), std::optional(user.email));
            QCOMPARE(store.text(settings::kUserId), std::optional(user.id));
        }
        QCOMPARE(relaunched.accessTokenState(), backend::ApiClient::TokenState::Held);
        QCOMPARE(f->session.logOutCount, 0);
        // Reads queue behind deletions: a token deleted at launch reads as absent here.
        QCOMPARE(stored(KeychainKey::AccessToken).status, SecretRead::Status::Found);
        QCOMPARE(stored(KeychainKey::RefreshToken).status, SecretRead::Status::Found);
        // Counted as damage, and the damaged bytes kept beside the file.
        QVERIFY(store.wasDamaged());
        QVERIFY(
            !QDir(f->settingsDir.path()).entryList({QFileInfo(path).fileName() + QStringLiteral(".*-*")}).isEmpty());

        if (withBackup) {
            QCOMPARE(store.text(settings::kUsername), std::optional(user.email));
            QCOMPARE(store.text(settings::kUserId), std::optional(user.id));
            QCOMPARE(store.value(settings::kOnboardingCompleted), true);
            QCOMPARE(store.value(settings::kMicrophoneConsentGiven), true);
            QCOMPARE(store.readArray<QString>(settings::kProcessedNotificationIds).items,
                     (std::vector<QString>{QStringLiteral("m-1"), QStringLiteral("m-2")}));
        }
    }
};

QTEST_GUILESS_MAIN(SettingsDamageTest)
#include "tst_settingsdamage.moc"
