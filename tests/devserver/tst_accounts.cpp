// The local backend's accounts across restarts: users, sessions and rotated refresh tokens come back from
// its data folder; a damaged file is set aside with a clear reason, never emptied.
#include "devserver/Accounts.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace brelta::devserver;

namespace {

// Returns the file's bytes, or an empty array when the file cannot be opened, so a missing file
// never matches non-empty content.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class AccountsTest : public QObject
{
    Q_OBJECT

    QTemporaryDir folder;
    // Every test uses the same accounts.json inside one temporary folder, which lives as long as
    // the test object.
    QString path() const { return folder.filePath(QStringLiteral("accounts.json")); }

private slots:
    // Runs before each test function, so every test starts with no accounts file.
    void init() { QFile::remove(path()); }

    void usersAndSessionsOutliveARestart()
    {
        TokenGrant grant;
        {
            // The inner scope destroys this instance before the next one reads the file, so only
            // what was written to the file can come back.
            Accounts before;
            // An empty string from useFile means the file was read, or started, without a problem.
            QCOMPARE(before.useFile(path()), QString());
            const auto user = before.addUser(QStringLiteral("ana@brelta.test"), QStringLiteral("pw"));
            QVERIFY(user);
            // A grant of access and refresh tokens comes from issuing a code and then redeeming
            // it.
            const auto granted = before.redeemCode(before.issueCode(*user));
            QVERIFY(granted);
            grant = *granted;
        }
        // The saved file must have both the group-read and the other-read bits clear.
        QCOMPARE(QFile(path()).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

        Accounts after;
        QCOMPARE(after.useFile(path()), QString());
        QCOMPARE(after.userForAccessToken(grant.accessToken)->email, QStringLiteral("ana@brelta.test"));
        // Lookup by e-mail ignores case: ANA@ finds the user that was added as ana@.
        QCOMPARE(after.userWithPassword(QStringLiteral("ANA@brelta.test"), QStringLiteral("pw"))->id, grant.user.id);
        // A second account under an address already taken is refused, even after a restart.
        QVERIFY(!after.addUser(QStringLiteral("ana@brelta.test"), QStringLiteral("other")));
        const auto refreshed = after.redeemRefreshToken(grant.refreshToken);
        QVERIFY(refreshed);

        // The refresh token was used up, and that too is kept.
        Accounts third;
        QCOMPARE(third.useFile(path()), QString());
        QVERIFY(!third.redeemRefreshToken(grant.refreshToken));
        // After the rotation, only the newest refresh token still works.
        QVERIFY(third.redeemRefreshToken(refreshed->refreshToken));
    }

    void anExpiredAccessTokenStaysExpired()
    {
        QString token;
        {
            Accounts before;
            before.useFile(path());
            // A zero lifetime makes the token expire as soon as it is issued, and it must still be
            // refused after the restart.
            before.setAccessTokenLifetime(std::chrono::seconds(0));
            const auto user = before.addUser(QStringLiteral("ana@brelta.test"), QStringLiteral("pw"));
            token = before.redeemCode(before.issueCode(*user))->accessToken;
        }
        Accounts after;
        QCOMPARE(after.useFile(path()), QString());
        QVERIFY(!after.userForAccessToken(token));
    }

    // Expiry instants the clock cannot hold (it counts nanoseconds in 64 bits, up to the year 2262) are read
    // as the nearest it can: far ahead stays valid, long ago stays expired, and the file written back reads
    // the same.
    void expiriesBeyondTheClocksRangeKeepTheirMeaning_data()
    {
        QTest::addColumn<QByteArray>("expiresAtMs");
        QTest::addColumn<bool>("valid");
        QTest::newRow("year 2264") << QByteArray("9300000000000") << true;
        QTest::newRow("just past the clock's range") << QByteArray("9223372036855") << true;
        QTest::newRow("largest unsigned") << QByteArray("18446744073709551615") << true;
        QTest::newRow("largest signed") << QByteArray("9223372036854775807") << true;
        QTest::newRow("year 1675") << QByteArray("-9300000000000") << false;
        QTest::newRow("smallest signed") << QByteArray("-9223372036854775808") << false;
        QTest::newRow("1970") << QByteArray("1") << false;
    }

    void expiriesBeyondTheClocksRangeKeepTheirMeaning()
    {
        QFETCH(QByteArray, expiresAtMs);
        QFETCH(bool, valid);
        {
            QFile file(path());
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Writes a file by hand with one user and one access token, splicing the row's expiry
            // in as raw text so that numbers beyond 64 bits reach the parser.
            file.write(R"({"version":1,"users":[{"id":"u1","email":"ana@brelta.test","password":"pw"}],"codes":{},)"
                       R"("accessTokens":{"at_1":{"userId":"u1","expiresAtMs":)"
                       + expiresAtMs + R"(}},"refreshTokens":{}})");
        }
        Accounts accounts;
        QCOMPARE(accounts.useFile(path()), QString());
        QCOMPARE(bool(accounts.userForAccessToken(QStringLiteral("at_1"))), valid);
        // Adding a user makes the instance save, which writes the expiry back as it was read.
        QVERIFY(accounts.addUser(QStringLiteral("bo@brelta.test"), QStringLiteral("pw"))); // written back

        Accounts after;
        QCOMPARE(after.useFile(path()), QString());
        // The re-read file must give the same validity as the one written by hand.
        QCOMPARE(bool(after.userForAccessToken(QStringLiteral("at_1"))), valid);
        QVERIFY(after.userWithPassword(QStringLiteral("bo@brelta.test"), QStringLiteral("pw")));
    }

    void aDamagedFileIsSetAsideWithTheReason_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reason");
        // Each reason is a fragment that the message returned by useFile must contain.
        QTest::newRow("cut short") << QByteArray(R"({"version":1,"users":[)") << "it is not JSON";
        QTest::newRow("not an object") << QByteArray("[]") << "it is not a JSON object";
        QTest::newRow("another format") << QByteArray(R"({"version":2})") << "format version 1";
        QTest::newRow("a user without a password")
            << QByteArray(R"({"version":1,"users":[{"id":"u1","email":"a@b.test"}],"codes":{},)"
                          R"("accessTokens":{},"refreshTokens":{}})")
            << R"(a user has no text "password")";
        QTest::newRow("an access token without expiry")
            << QByteArray(R"({"version":1,"users":[],"codes":{},"accessTokens":{"at_1":{"userId":"u1"}},)"
                          R"("refreshTokens":{}})")
            << R"(no whole number "expiresAtMs")";
        QTest::newRow("a refresh token naming a number")
            << QByteArray(R"({"version":1,"users":[],"codes":{},"accessTokens":{},"refreshTokens":{"rt_1":7}})")
            << R"(an entry of "refreshTokens" is not a text)";
    }

    void aDamagedFileIsSetAsideWithTheReason()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        // The folder is emptied so that damaged copies set aside by earlier rows do not add to the
        // count.
        QDir(folder.path()).removeRecursively();
        QVERIFY(QDir().mkpath(folder.path()));
        {
            QFile file(path());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }

        Accounts accounts;
        const QString problem = accounts.useFile(path());
        QVERIFY2(problem.contains(reason), qPrintable(problem));
        // The damaged copy keeps its name plus a ".damaged-" suffix; exactly one such file must
        // exist, its name must appear in the message, and its bytes must match the original.
        const QStringList aside =
            QDir(folder.path()).entryList({QStringLiteral("accounts.json.damaged-*")}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QVERIFY2(problem.contains(aside.first()), qPrintable(problem));
        QCOMPARE(readAll(folder.filePath(aside.first())), content);

        // The server goes on with a fresh file beside the damaged one.
        QVERIFY(accounts.addUser(QStringLiteral("ana@brelta.test"), QStringLiteral("pw")));
        Accounts after;
        QCOMPARE(after.useFile(path()), QString());
        QVERIFY(after.userWithPassword(QStringLiteral("ana@brelta.test"), QStringLiteral("pw")));
        // The fresh file is written beside the damaged copy, which stays unchanged.
        QCOMPARE(readAll(folder.filePath(aside.first())), content);
    }
};

// No widgets are needed, so the test runs on a core application alone.
QTEST_GUILESS_MAIN(AccountsTest)
#include "tst_accounts.moc"
