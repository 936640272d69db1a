// brelta-devserver as a process: it tells how to sign in, signs in, and stops cleanly on a signal.
#include "HttpProbe.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace brelta::devserver::test;

// Each test starts the program named by BRELTA_DEVSERVER_PROGRAM as a child process and talks to
// it over HTTP through HttpProbe, except the option test, which only checks the exit code and
// stderr.
class TestDevServerProgram : public QObject
{
    Q_OBJECT

private:
    // Holds what readBanner pulls out of the banner: the URL from the first capture, and the
    // e-mail and password from the next two.
    struct Started
    {
        QUrl url;
        QString email;
        QString password;
    };

    // Reads the start banner: the URL and the seeded user's credentials.
    static std::optional<Started> readBanner(QProcess &process)
    {
        QByteArray banner;
        static const QRegularExpression pattern(QStringLiteral(
            R"(listening on (\S+)\n\s+sign in with e-mail (\S+) and password (\S+)\n\s+uploads are saved under)"));
        // Polls up to 50 times with 200 ms waits, so the banner must appear within about ten
        // seconds. Output is accumulated because a line may arrive split across reads.
        for (int i = 0; i < 50; ++i) {
            process.waitForReadyRead(200);
            banner += process.readAllStandardOutput();
            // The whole accumulated text is matched each round. The pattern only matches once the
            // next line, "uploads are saved under", has begun to arrive, so the password capture
            // cannot be cut off mid-read.
            const auto match = pattern.match(QString::fromUtf8(banner));
            if (match.hasMatch())
                return Started{QUrl(match.captured(1)), match.captured(2), match.captured(3)};
        }
        // On timeout, prints what arrived plus stderr, so a failed run shows why the banner never
        // matched.
        qWarning() << "banner so far:" << banner << process.readAllStandardError();
        return std::nullopt;
    }

private Q_SLOTS:
    // Runs the sign-in test once per signal, so SIGTERM and SIGINT must each lead to the same
    // clean shutdown.
    void signsInWithThePrintedCredentialsAndStopsOnSignal_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }

    void signsInWithThePrintedCredentialsAndStopsOnSignal()
    {
        QFETCH(int, signalNumber);
        QTemporaryDir data;
        QProcess process;
        // Port 0 lets the OS choose a free port. That is why the real port is read back from the
        // banner and checked to be positive.
        process.start(QStringLiteral(BRELTA_DEVSERVER_PROGRAM),
                      {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data-dir"), data.path()});
        QVERIFY(process.waitForStarted());
        const auto started = readBanner(process);
        QVERIFY(started);
        QCOMPARE(started->url.host(), QStringLiteral("127.0.0.1"));
        QVERIFY(started->url.port() > 0);

        HttpProbe http(started->url);
        // Sign-in takes two steps: the password endpoint returns a code, and /token exchanges that
        // code for access and refresh tokens plus the identity.
        const ProbeReply signIn =
            http.post(QStringLiteral("/authn/password?realm=tarvelo"),
                      {{"username", started->email.toStdString()}, {"password", started->password.toStdString()}});
        QCOMPARE(signIn.status, 200);
        const ProbeReply tokens = http.post(QStringLiteral("/token"), {{"code", signIn.json().at("code")}});
        QCOMPARE(tokens.status, 200);
        QVERIFY(tokens.json().at("accessToken").is_string());
        QVERIFY(tokens.json().at("refreshToken").is_string());
        QCOMPARE(QString::fromStdString(tokens.json().at("identity").at("email").get<std::string>()), started->email);

        ::kill(pid_t(process.processId()), signalNumber);
        QVERIFY(process.waitForFinished(5000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        QVERIFY(process.readAllStandardOutput().contains("stopped"));
    }

    // scripts/run after a crash: the program comes back with the tokens it stored, and the restarted
    // server still takes them.
    void aRestartedServerKeepsTheSession()
    {
        QTemporaryDir data;
        // Both processes get the same arguments, so the second one reads the data directory the
        // first one wrote.
        const QStringList arguments{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data-dir"),
                                    data.path()};
        QProcess first;
        first.start(QStringLiteral(BRELTA_DEVSERVER_PROGRAM), arguments);
        const auto started = readBanner(first);
        QVERIFY(started);
        HttpProbe http(started->url);
        // Signs up a new user whose tokens must outlive the first process.
        QCOMPARE(
            http.post(QStringLiteral("/quombler/v2/SignUp"), {{"email", "ana@brelta.test"}, {"password", "pw"}}).status,
            200);
        const ProbeReply code = http.post(QStringLiteral("/authn/password?realm=tarvelo"),
                                          {{"username", "ana@brelta.test"}, {"password", "pw"}});
        const ProbeReply tokens = http.post(QStringLiteral("/token"), {{"code", code.json().at("code")}});
        QCOMPARE(tokens.status, 200);
        first.kill(); // as when scripts/run's program crashed and took it down
        QVERIFY(first.waitForFinished(5000));

        QProcess second;
        second.start(QStringLiteral(BRELTA_DEVSERVER_PROGRAM), arguments);
        const auto restarted = readBanner(second);
        QVERIFY(restarted);
        // The printed e-mail is unchanged after the restart.
        QCOMPARE(restarted->email, started->email);
        HttpProbe again(restarted->url);
        // An access token issued by the first process must authorize a call on the second, so
        // issued tokens persist, not only accounts.
        again.setBearer(QString::fromStdString(tokens.json().at("accessToken").get<std::string>()));
        const QString listPath =
            QStringLiteral("/v0/rpc/com.brelta.tarvelo.user_messaging.v1.UserMessageProvider/ListActiveUserMessages");
        QCOMPARE(again.send("POST", listPath, R"({"user_id":"ana@brelta.test"})").status, 200);
        // Refreshing with only the stored refresh token must return the same identity as before.
        const ProbeReply refreshed =
            again.post(QStringLiteral("/token"), {{"refreshToken", tokens.json().at("refreshToken")}});
        QCOMPARE(refreshed.status, 200);
        QVERIFY(refreshed.json().at("identity") == tokens.json().at("identity"));
        second.terminate();
        QVERIFY(second.waitForFinished(5000));
    }

    void aDamagedAccountsFileIsSetAsideAndSaid()
    {
        QTemporaryDir data;
        QFile damaged(data.filePath(QStringLiteral("accounts.json")));
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        // Writes truncated JSON so that loading fails as unparsable.
        damaged.write("{\"version\":1,\"us");
        damaged.close();
        QProcess process;
        process.start(QStringLiteral(BRELTA_DEVSERVER_PROGRAM),
                      {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data-dir"), data.path()});
        const auto started = readBanner(process);
        QVERIFY(started);
        const QString errors = QString::fromUtf8(process.readAllStandardError());
        // The server must report the damage on stderr yet still start. Exactly one copy named
        // accounts.json.damaged-* must remain, and the seeded user must still be able to sign in.
        QVERIFY2(errors.contains(QStringLiteral("is damaged (it is not JSON")), qPrintable(errors));
        QVERIFY2(errors.contains(QStringLiteral("accounts.json.damaged-")), qPrintable(errors));
        QCOMPARE(QDir(data.path()).entryList({QStringLiteral("accounts.json.damaged-*")}).size(), 1);
        HttpProbe http(started->url);
        QCOMPARE(http.post(QStringLiteral("/authn/password?realm=tarvelo"),
                           {{"username", started->email.toStdString()}, {"password", started->password.toStdString()}})
                     .status,
                 200);
        process.terminate();
        QVERIFY(process.waitForFinished(5000));
    }

    void refusesABadOption_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // The rows cover a non-numeric port, a port above 65535, and a host with a port appended.
        QTest::newRow("port not a number") << QStringList{QStringLiteral("--port"), QStringLiteral("http")};
        QTest::newRow("port too large") << QStringList{QStringLiteral("--port"), QStringLiteral("70000")};
        QTest::newRow("host not an address") << QStringList{QStringLiteral("--host"), QStringLiteral("localhost:1")};
    }

    void refusesABadOption()
    {
        QFETCH(QStringList, arguments);
        QProcess process;
        process.start(QStringLiteral(BRELTA_DEVSERVER_PROGRAM), arguments);
        // These options must be rejected before any server starts. The process ends by itself with
        // exit code 2, and stderr starts with the program name followed by an option.
        QVERIFY(process.waitForFinished(5000));
        QCOMPARE(process.exitCode(), 2);
        QVERIFY(process.readAllStandardError().startsWith("brelta-devserver: --"));
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, so no GUI is needed.
QTEST_GUILESS_MAIN(TestDevServerProgram)
#include "tst_devserverprogram.moc"
