// How long Brelta takes from its start to its tray icon, and what it costs at rest, beside a bare Qt tray
// program (bare_tray) in the same run: the time until the icon registers with a StatusNotifierItem watcher,
// and until it answers for its image as a tray host asks for it to draw it (the program's main thread
// answers, so work done at launch after the icon registered delays it), then the proportional set size (PSS: shared pages split among their users) of the program and every
// process it started, once it has been idle for a while, with the count of web engine processes.
// Each launch is a first launch, in a home of its own. Needs the test services (a session bus, the Secret
// Service, PulseAudio, Xvfb):
//   BRELTA_SERVICES_DIR=$(mktemp -d) dbus-run-session -- scripts/services/start build/<dir>/bench/launch/bench_launch [runs] [idle seconds]
// Prints figures beside their reference; never fails on speed.
#include "../common/Median.h"
#include "testsupport/tray/TrayHostProcess.h"
#include "testsupport/tray/TrayInspection.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <iterator>
#include <vector>

namespace {

struct Program
{
    const char *name;
    QString path;
    QByteArray settings; // the program's settings file before its first launch; empty: none
};

struct Run
{
    double launchMs = -1;   // -1: the icon never came
    double drawableMs = -1; // -1: the icon never answered for its image
    double pssMiB = 0;
    int processes = 0;
    int webEngineProcesses = 0;
};

QByteArray readProc(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// `root` and every process below it.
std::vector<int> processTree(int root)
{
    std::vector<int> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        const QDir tasks(QStringLiteral("/proc/%1/task").arg(tree[i]));
        for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QByteArray children = readProc(tasks.filePath(task + QStringLiteral("/children")));
            for (const QByteArray &child : children.split(' ')) {
                if (const int pid = child.trimmed().toInt(); pid > 0)
                    tree.push_back(pid);
            }
        }
    }
    return tree;
}

// PSS in KiB of one process, from the sum the kernel keeps.
long pssKiB(int pid)
{
    for (const QByteArray &line : readProc(QStringLiteral("/proc/%1/smaps_rollup").arg(pid)).split('\n')) {
        if (line.startsWith("Pss:"))
            return line.mid(4).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

Run launchOnce(const Program &program, int idleSeconds)
{
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto &[variable, folder] : {std::pair{"HOME", ""},
                                           {"XDG_CONFIG_HOME", "/config"},
                                           {"XDG_DATA_HOME", "/data"},
                                           {"XDG_STATE_HOME", "/state"},
                                           {"XDG_CACHE_HOME", "/cache"}})
        environment.insert(QString::fromLatin1(variable), home.path() + QString::fromLatin1(folder));
    environment.insert(QStringLiteral("DISPLAY"), qEnvironmentVariable("BRELTA_TEST_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    if (!program.settings.isEmpty()) {
        QDir(home.path()).mkpath(QStringLiteral("config/brelta"));
        QFile ini(home.filePath(QStringLiteral("config/brelta/brelta.ini")));
        if (ini.open(QIODevice::WriteOnly))
            ini.write(program.settings);
    }

    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());

    namespace tray = brelta::testsupport::tray;
    const int before = int(tray::registeredItems().size());
    Run run;
    QElapsedTimer clock;
    clock.start();
    process.start(program.path, {});
    QString item;
    while (clock.elapsed() < 20000 && process.state() != QProcess::NotRunning) {
        if (const QStringList items = tray::registeredItems(); items.size() > before) {
            run.launchMs = double(clock.nsecsElapsed()) / 1e6;
            item = items.last();
            break;
        }
        wait(2);
    }
    if (run.launchMs >= 0) {
        // What a tray host reads first to draw the icon.
        const QVariant icon =
            tray::property(item.section(QLatin1Char('/'), 0, 0), QStringLiteral("/StatusNotifierItem"),
                           QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("IconName"));
        if (icon.isValid())
            run.drawableMs = double(clock.nsecsElapsed()) / 1e6;
    }
    if (run.launchMs >= 0) {
        wait(idleSeconds * 1000);
        long pss = 0;
        for (const int pid : processTree(int(process.processId()))) {
            pss += pssKiB(pid);
            ++run.processes;
            if (readProc(QStringLiteral("/proc/%1/comm").arg(pid)).startsWith("QtWebEngine"))
                ++run.webEngineProcesses;
        }
        run.pssMiB = double(pss) / 1024.0;
    }
    ::kill(pid_t(process.processId()), SIGTERM);
    if (!process.waitForFinished(15000))
        process.kill();
    process.waitForFinished(5000);
    // The next launch's icon must be a new one.
    wait(200);
    return run;
}

} // namespace

using brelta::bench::median;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const int idleSeconds = argc > 2 ? std::max(1, atoi(argv[2])) : 10;
    if (qEnvironmentVariableIsEmpty("BRELTA_TEST_DISPLAY")) {
        std::fprintf(stderr, "bench_launch: run it inside scripts/services/start (it needs their X display)\n");
        return 2;
    }
    brelta::testsupport::TrayHostProcess watcher;
    if (!watcher.startStatusNotifierWatcher()) {
        std::fprintf(stderr, "bench_launch: %s\n", qPrintable(watcher.errorString()));
        return 2;
    }

    // With privacy control off the web-view recorder is not chosen, so its page (and the web engine) is
    // not loaded at launch: what the program costs without them.
    const Program programs[] = {
        {"bare Qt tray app", QStringLiteral(BRELTA_BARE_TRAY), {}},
        {"Brelta", QStringLiteral(BRELTA_PROGRAM), {}},
        {"Brelta, privacy off", QStringLiteral(BRELTA_PROGRAM), "[General]\nisUseWebViewRecorderNewest=false\n"}};
    constexpr int kPrograms = int(std::size(programs));
    struct Summary
    {
        double launchMs = 0, fastestMs = 0, slowestMs = 0, drawableMs = 0, pssMiB = 0;
        int processes = 0, webEngine = 0, missed = 0;
    };
    Summary summaries[kPrograms];
    // Alternated, so that all meet the same load of a shared machine.
    std::vector<Run> results[kPrograms];
    for (int i = 0; i < runs; ++i) {
        for (int p = 0; p < kPrograms; ++p)
            results[p].push_back(launchOnce(programs[p], idleSeconds));
    }
    for (int p = 0; p < kPrograms; ++p) {
        std::vector<double> launches, drawable, pss;
        Summary &summary = summaries[p];
        for (const Run &run : results[p]) {
            if (run.launchMs < 0) {
                ++summary.missed;
                continue;
            }
            launches.push_back(run.launchMs);
            if (run.drawableMs >= 0)
                drawable.push_back(run.drawableMs);
            pss.push_back(run.pssMiB);
            summary.processes = std::max(summary.processes, run.processes);
            summary.webEngine = std::max(summary.webEngine, run.webEngineProcesses);
        }
        summary.launchMs = median(launches);
        summary.drawableMs = median(drawable);
        summary.pssMiB = median(pss);
        summary.fastestMs = launches.empty() ? 0 : *std::min_element(launches.begin(), launches.end());
        summary.slowestMs = launches.empty() ? 0 : *std::max_element(launches.begin(), launches.end());
    }

    std::printf("launch to tray icon and idle footprint, %d first launches each, idle %d s (medians)\n", runs,
                idleSeconds);
    std::printf("%-20s %12s %20s %14s %14s %10s %11s\n", "", "to icon (ms)", "range (ms)", "drawable (ms)",
                "idle PSS (MiB)", "processes", "web engine");
    for (int p = 0; p < kPrograms; ++p) {
        const Summary &s = summaries[p];
        std::printf("%-20s %12.0f %9.0f – %-8.0f %14.0f %14.1f %10d %11d", programs[p].name, s.launchMs, s.fastestMs,
                    s.slowestMs, s.drawableMs, s.pssMiB, s.processes, s.webEngine);
        if (s.missed > 0)
            std::printf("   (%d launches showed no icon)", s.missed);
        std::printf("\n");
    }
    const Summary &bare = summaries[0];
    for (int p = 1; p < kPrograms && bare.launchMs > 0 && bare.pssMiB > 0; ++p)
        std::printf("%s / bare: %.2f× the launch time, %.2f× the idle PSS\n", programs[p].name,
                    summaries[p].launchMs / bare.launchMs, summaries[p].pssMiB / bare.pssMiB);
    std::printf("goals: icon within 300 ms, idle PSS under 60 MiB, no web engine process at rest\n");
    return 0;
}
