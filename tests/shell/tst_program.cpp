// The program as a user starts it: one instance, handed-over starts, quitting from the menu and on signals,
// what it loads at rest.

#include "testsupport/tray/TrayHostProcess.h"
#include "testsupport/tray/TrayInspection.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <memory>

#include <unistd.h>

namespace tray = brelta::testsupport::tray;

namespace {

// The program, with a home of its own on the test run's display, bus and keyring.
class Program
{
public:
    explicit Program(const QString &home, const QStringList &unset = {}) : m_home(home)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const QString &name : unset)
            environment.remove(name);
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/state"));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
        environment.insert(QStringLiteral("DISPLAY"), qEnvironmentVariable("BRELTA_TEST_DISPLAY"));
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("brelta.*.debug=true"));
        QDir(home).mkpath(QStringLiteral("runtime"));
        QFile::setPermissions(home + QStringLiteral("/runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
    }

    ~Program()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    void start(const QStringList &arguments = {})
    {
        m_process.start(qEnvironmentVariable("BRELTA_PROGRAM"), arguments);
    }

    // Reads what the program logged until `text` appears (or the time runs out).
    bool waitForLog(const QString &text, int timeoutMs = 15000)
    {
        return QTest::qWaitFor(
            [&] {
                m_log += QString::fromUtf8(m_process.readAll());
                return m_log.contains(text);
            },
            timeoutMs);
    }
    QString log()
    {
        m_log += QString::fromUtf8(m_process.readAll());
        return m_log;
    }

    bool waitForExit(int timeoutMs = 15000) { return m_process.waitForFinished(timeoutMs); }
    QProcess &process() { return m_process; }

private:
    QString m_home;
    QProcess m_process;
    QString m_log;
};

} // namespace

class ProgramTest : public QObject
{
    Q_OBJECT

    brelta::testsupport::TrayHostProcess watcher;
    std::unique_ptr<QTemporaryDir> home;

private slots:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("BRELTA_TEST_DISPLAY"), "needs the X display of scripts/test");
        QVERIFY2(watcher.startStatusNotifierWatcher(), qPrintable(watcher.errorString()));
    }

    void init() { home = std::make_unique<QTemporaryDir>(); }
    void cleanup() { home.reset(); }

    void aSecondStartHandsOverAndEndsWithZero()
    {
        Program first(home->path());
        first.start();
        QVERIFY2(first.waitForLog(QStringLiteral("ServicesStarted")), qPrintable(first.log()));

        Program second(home->path());
        second.start({QStringLiteral("--from-test")});
        QVERIFY(second.waitForExit());
        QCOMPARE(second.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.process().exitCode(), 0);
        QVERIFY2(second.log().contains(QStringLiteral("handed the arguments to the running instance")),
                 qPrintable(second.log()));

        // The first answers with its popover (onboarding, for this new user).
        QVERIFY2(first.waitForLog(QStringLiteral("started again with 1 arguments")), qPrintable(first.log()));
        QVERIFY2(first.waitForLog(QStringLiteral("showing the onboarding popover")), qPrintable(first.log()));

        ::kill(first.process().processId(), SIGTERM);
        QVERIFY(first.waitForExit());
        QCOMPARE(first.process().exitCode(), 0);
    }

    // Past the user's file-size limit a write must fail (EFBIG, handled as a full disk) rather than the kernel
    // ending the program with SIGXFSZ in the middle of a recording.
    void aFileSizeLimitFailsWritesInsteadOfEndingIt()
    {
        Program program(home->path());
        program.start();
        QVERIFY2(program.waitForLog(QStringLiteral("ServicesStarted")), qPrintable(program.log()));
        QFile status(QStringLiteral("/proc/%1/status").arg(program.process().processId()));
        QVERIFY(status.open(QIODevice::ReadOnly));
        const QString ignored = QString::fromLatin1(status.readAll())
                                    .section(QStringLiteral("SigIgn:"), 1)
                                    .section(QLatin1Char('\n'), 0, 0)
                                    .trimmed();
        bool read = false;
        const qulonglong mask = ignored.toULongLong(&read, 16);
        QVERIFY2(read, qPrintable(ignored));
        QVERIFY2(mask & (1ULL << (SIGXFSZ - 1)), qPrintable(QStringLiteral("ignored signals: ") + ignored));
        ::kill(program.process().processId(), SIGTERM);
        QVERIFY(program.waitForExit());
        QCOMPARE(program.process().exitCode(), 0);
    }

    void terminationSignalsEndItCleanly_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
    }

    void terminationSignalsEndItCleanly()
    {
        QFETCH(int, signalNumber);
        Program program(home->path());
        program.start();
        QVERIFY2(program.waitForLog(QStringLiteral("ServicesStarted")), qPrintable(program.log()));
        ::kill(program.process().processId(), signalNumber);
        QVERIFY(program.waitForExit());
        QCOMPARE(program.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.process().exitCode(), 0);
        QVERIFY2(program.log().contains(QStringLiteral("Brelta ends with status 0")), qPrintable(program.log()));
        // The next start is the instance again: nothing of the old one is left in the way.
        Program next(home->path());
        next.start();
        QVERIFY2(next.waitForLog(QStringLiteral("ServicesStarted")), qPrintable(next.log()));
        ::kill(next.process().processId(), SIGTERM);
        QVERIFY(next.waitForExit());
    }

    // As root, with nothing in the environment about the web engine's sandbox (a container, a CI machine),
    // the program stays up and its web-view recorder records.
    void asRootTheWebEngineRunsWithoutItsSandbox()
    {
        if (::geteuid() != 0)
            QSKIP("only root meets Chromium's refusal to run its sandbox");
        QDir(home->path()).mkpath(QStringLiteral("config/brelta"));
        QFile ini(home->path() + QStringLiteral("/config/brelta/brelta.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        // An onboarded user who allowed the microphone: "/record" starts a recording with privacy control on.
        ini.write("[General]\nisOnboardingCompleted=true\nisMicrophoneConsentGiven=true\n");
        ini.close();

        const QStringList unset{QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"),
                                QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS")};
        Program program(home->path(), unset);
        program.start();
        QVERIFY2(program.waitForLog(QStringLiteral("ServicesStarted")), qPrintable(program.log()));
        QVERIFY2(program.log().contains(QStringLiteral("the web engine's sandbox is off")), qPrintable(program.log()));

        Program link(home->path(), unset);
        link.start({QStringLiteral("brelta://app/record?source=test")});
        QVERIFY(link.waitForExit());
        QVERIFY2(program.waitForLog(QStringLiteral("startRecording success"), 30000), qPrintable(program.log()));
        // The web engine's processes came up and stayed: the program is still there a while later.
        QTest::qWait(2000);
        QCOMPARE(program.process().state(), QProcess::Running);

        ::kill(program.process().processId(), SIGTERM);
        QVERIFY2(program.waitForExit(30000), qPrintable(program.log()));
        QCOMPARE(program.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.process().exitCode(), 0);
    }

    // At rest the program holds nothing of the browser engine, nor what it drags in (Qt Quick, an OpenGL
    // context, Mesa): those are for the web-view recorder, which runs in a process of its own per recording.
    void atRestItLoadsNoBrowserEngineNorOpenGl()
    {
        Program program(home->path());
        program.start();
        QVERIFY2(program.waitForLog(QStringLiteral("ServicesStarted")), qPrintable(program.log()));
        QFile maps(QStringLiteral("/proc/%1/maps").arg(program.process().processId()));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const QByteArray mapped = maps.readAll();
        QVERIFY(mapped.contains("libQt6Widgets.so"));
        for (const char *library : {"libQt6WebEngineCore.so", "libQt6Quick.so", "libQt6Qml.so", "_dri.so", "libLLVM"})
            QVERIFY2(!mapped.contains(library), library);
        ::kill(program.process().processId(), SIGTERM);
        QVERIFY(program.waitForExit());
    }

    void quitBreltaInTheMenuEndsItWithZero()
    {
        const QStringList before = tray::registeredItems();
        Program program(home->path());
        program.start();
        QVERIFY2(program.waitForLog(QStringLiteral("ServicesStarted")), qPrintable(program.log()));
        QStringList items;
        QVERIFY(QTest::qWaitFor(
            [&] {
                items = tray::registeredItems();
                return items.size() > before.size();
            },
            5000));
        const QString service = items.last().section(QLatin1Char('/'), 0, 0);
        const QList<tray::MenuEntry> entries = tray::menuEntries(service);
        const auto quit = std::find_if(entries.begin(), entries.end(), [](const tray::MenuEntry &entry) {
            return entry.properties.value(QStringLiteral("label")).toString() == QStringLiteral("Quit Brelta");
        });
        QVERIFY(quit != entries.end());
        tray::clickMenuEntry(service, quit->id);
        QVERIFY2(program.waitForExit(), qPrintable(program.log()));
        QCOMPARE(program.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.process().exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(ProgramTest)
#include "tst_program.moc"
