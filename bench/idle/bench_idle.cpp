// How often the program wakes while it sits idle in the tray (signed out, nothing to do), beside a bare Qt
// app that shows only a QSystemTrayIcon: both run side by side on the same display, bus and tray host, and
// after they settle, the context switches of every thread of each (voluntary and involuntary, from
// /proc/<pid>/task/*/status) are counted over the same seconds. Each wakeup costs a laptop's processor a
// trip out of its sleep state. Prints figures beside their reference; never fails on them.
// Needs the test services (an X display in BRELTA_TEST_DISPLAY, a session bus):
//   BRELTA_SERVICES_DIR=$(mktemp -d) dbus-run-session -- scripts/services/start build/<dir>/bench/idle/bench_idle [seconds=20]
//   bench_idle --bare-tray    the bare app alone
#include "testsupport/tray/TrayHostProcess.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <map>

namespace {

struct Thread
{
    QString name;
    qint64 switches = 0; // voluntary and involuntary context switches so far
};

// The threads of one process, by thread id.
std::map<QString, Thread> threadsOf(qint64 pid)
{
    std::map<QString, Thread> threads;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(tid + QStringLiteral("/status")));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        Thread thread;
        for (const QByteArray &line : status.readAll().split('\n')) {
            const QByteArray value = line.mid(line.indexOf(':') + 1).trimmed();
            if (line.startsWith("Name:"))
                thread.name = QString::fromUtf8(value);
            else if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
                thread.switches += value.toLongLong();
        }
        threads[tid] = thread;
    }
    return threads;
}

// The wakeups between two looks, per thread name. A thread that started in between counts whole; one that
// ended in between is missing from the second look and cannot be counted (the figure is then a floor).
std::map<QString, qint64> wakeupsBetween(const std::map<QString, Thread> &before,
                                         const std::map<QString, Thread> &after)
{
    std::map<QString, qint64> byName;
    for (const auto &[tid, thread] : after) {
        const auto earlier = before.find(tid);
        byName[thread.name] += thread.switches - (earlier == before.end() ? 0 : earlier->second.switches);
    }
    return byName;
}

qint64 total(const std::map<QString, qint64> &byName)
{
    qint64 sum = 0;
    for (const auto &[name, wakeups] : byName)
        sum += wakeups;
    return sum;
}

// On the test run's display, with a home of its own so nothing of the user's is read or changed.
QProcessEnvironment environmentFor(const QString &home)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    for (const char *folder : {"CONFIG", "DATA", "STATE", "CACHE"})
        environment.insert(QStringLiteral("XDG_%1_HOME").arg(QLatin1String(folder)),
                           home + QLatin1Char('/') + QString::fromLatin1(folder).toLower());
    environment.insert(QStringLiteral("DISPLAY"), qEnvironmentVariable("BRELTA_TEST_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return environment;
}

int runBareTray(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QSystemTrayIcon icon(QApplication::style()->standardIcon(QStyle::SP_MediaPlay));
    icon.show();
    std::printf("ready\n");
    std::fflush(stdout);
    return QApplication::exec();
}

bool waitForOutput(QProcess &process, const QByteArray &text, QByteArray &output, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!output.contains(text) && timer.elapsed() < timeoutMs && process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(100);
        output += process.readAll();
    }
    return output.contains(text);
}

void stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(process.processId()), SIGTERM);
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc > 1 && qstrcmp(argv[1], "--bare-tray") == 0)
        return runBareTray(argc, argv);

    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    if (qEnvironmentVariableIsEmpty("BRELTA_TEST_DISPLAY")) {
        std::fprintf(stderr, "needs the X display of the test services (BRELTA_TEST_DISPLAY)\n");
        return 1;
    }
    brelta::testsupport::TrayHostProcess trayHost;
    if (!trayHost.startStatusNotifierWatcher()) {
        std::fprintf(stderr, "no tray host: %s\n", qPrintable(trayHost.errorString()));
        return 1;
    }

    QTemporaryDir programHome, bareHome;
    QDir(programHome.path()).mkpath(QStringLiteral("runtime"));
    QProcess program, bare;
    QProcessEnvironment programEnvironment = environmentFor(programHome.path());
    // The launch steps say when its services are up.
    programEnvironment.insert(QStringLiteral("QT_LOGGING_RULES"),
                              QStringLiteral("brelta.shell.AppDelegate.debug=true"));
    program.setProcessEnvironment(programEnvironment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    bare.setProcessEnvironment(environmentFor(bareHome.path()));
    bare.setProcessChannelMode(QProcess::MergedChannels);

    program.start(QStringLiteral(BRELTA_PROGRAM), {});
    bare.start(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")), {QStringLiteral("--bare-tray")});
    QByteArray programOutput, bareOutput;
    const bool programReady = waitForOutput(program, "ServicesStarted", programOutput, 30000);
    const bool bareReady = waitForOutput(bare, "ready", bareOutput, 30000);
    if (!programReady || !bareReady) {
        std::fprintf(stderr, "did not start: program %s, bare tray app %s\n%s\n%s\n", programReady ? "ok" : "no",
                     bareReady ? "ok" : "no", programOutput.constData(), bareOutput.constData());
        stop(program);
        stop(bare);
        return 1;
    }

    // Startup work (the first layouts, the tray's registration, a first fetch) is over by then.
    QThread::sleep(3);
    const auto programBefore = threadsOf(program.processId());
    const auto bareBefore = threadsOf(bare.processId());
    QElapsedTimer timer;
    timer.start();
    QThread::sleep(unsigned(seconds));
    const double elapsed = double(timer.nsecsElapsed()) / 1e9;
    const auto programWakeups = wakeupsBetween(programBefore, threadsOf(program.processId()));
    const auto bareWakeups = wakeupsBetween(bareBefore, threadsOf(bare.processId()));
    const bool bothRan = program.state() == QProcess::Running && bare.state() == QProcess::Running;
    stop(program);
    stop(bare);
    if (!bothRan) {
        std::fprintf(stderr, "a process ended while idle\n%s\n", (programOutput + program.readAll()).constData());
        return 1;
    }

    const double ours = double(total(programWakeups)) / elapsed;
    const double reference = double(total(bareWakeups)) / elapsed;
    std::printf("idle in the tray for %.1f s after a 3 s settle, both at once (context switches of all threads)\n",
                elapsed);
    std::printf("%-44s %8.2f wakeups/s\n", "brelta, signed out, idle", ours);
    std::printf("%-44s %8.2f wakeups/s  (reference)\n", "bare QApplication + QSystemTrayIcon", reference);
    std::printf("reference: the bare tray app, idle over the same seconds\n");
    if (reference > 0)
        std::printf("ratio ours / bare: %.2f\n", ours / reference);
    else
        std::printf("ratio ours / bare: n/a (the bare app did not wake); ours - bare: %.2f wakeups/s\n",
                    ours - reference);
    std::printf("our threads that woke:\n");
    for (const auto &[name, woke] : programWakeups) {
        if (woke > 0)
            std::printf("  %-20s %8.2f/s\n", qPrintable(name), double(woke) / elapsed);
    }
    return 0;
}
