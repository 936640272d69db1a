#pragma once

// Shared by the benchmarks, included by relative path: header-only, so no library of its own.
//
// What a recording costs, measured from outside on the whole process tree of its recorder: CPU share of one
// core, resident (RSS) and proportional (PSS) memory, each process of the tree on its own, and what the
// recording writes to disk meanwhile.

#include "ProcessTree.h"
#include "SoundServer.h"

#include <QByteArray>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>

#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace brelta::bench {

struct Memory
{
    double rssMiB = 0;
    double pssMiB = 0;
    // Pages the process wrote and no other program shares (its heaps, mostly): unlike RSS and PSS, they do
    // not move with what else runs and maps the same libraries.
    double privateDirtyMiB = 0;
};

// RSS and PSS of one process; zero when it is gone. PSS shares each page among the processes that map it.
inline Memory processMemory(pid_t pid)
{
    Memory memory;
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!rollup.open(QIODevice::ReadOnly))
        return memory;
    for (const QByteArray &line : rollup.readAll().split('\n')) {
        const double kiB = line.mid(line.indexOf(':') + 1).trimmed().split(' ').first().toDouble();
        if (line.startsWith("Rss:"))
            memory.rssMiB += kiB / 1024;
        else if (line.startsWith("Pss:"))
            memory.pssMiB += kiB / 1024;
        else if (line.startsWith("Private_Dirty:"))
            memory.privateDirtyMiB += kiB / 1024;
    }
    return memory;
}

// RSS and PSS of a process tree, summed: the tree's PSS counts the libraries its processes share once.
inline Memory treeMemory(const std::vector<pid_t> &tree)
{
    Memory memory;
    for (const pid_t pid : tree) {
        const Memory one = processMemory(pid);
        memory.rssMiB += one.rssMiB;
        memory.pssMiB += one.pssMiB;
        memory.privateDirtyMiB += one.privateDirtyMiB;
    }
    return memory;
}

inline std::map<pid_t, double> treeCpuSeconds(const std::vector<pid_t> &tree)
{
    std::map<pid_t, double> seconds;
    for (const pid_t pid : tree) {
        if (const auto used = processCpuSeconds(pid))
            seconds[pid] = *used;
    }
    return seconds;
}

// A short name for a process of the tree: its program's file name, and for a browser engine's helper the kind
// it was started as (renderer, gpu-process, utility, zygote; a renderer forked by the zygote keeps the
// zygote's command line).
inline QString processName(pid_t pid)
{
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    QList<QByteArray> arguments = file.readAll().split('\0');
    // A helper that rewrote its command line holds it as one string.
    if (arguments.size() <= 2)
        arguments = arguments.value(0).split(' ');
    QString name = QString::fromLocal8Bit(arguments.value(0)).section(QLatin1Char('/'), -1);
    for (const QByteArray &argument : arguments) {
        if (argument.startsWith("--type="))
            name += QLatin1Char(' ') + QString::fromLatin1(argument.mid(7));
        else if (argument.startsWith("--utility-sub-type="))
            name += QLatin1Char(' ') + QString::fromLatin1(argument.mid(19)).section(QLatin1Char('.'), -2);
    }
    return name;
}

// Bytes of every file under `folder`, hidden ones included.
inline qint64 folderBytes(const QString &folder)
{
    qint64 bytes = 0;
    QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        files.next();
        bytes += files.fileInfo().size();
    }
    return bytes;
}

struct ProcessFigures
{
    pid_t pid = 0;
    QString name;
    double cpuShare = 0; // % of one core
    Memory memory;       // at the end
};

struct Figures
{
    double cpuShare = 0; // % of one core
    Memory mean, peak;
    int processes = 0;           // in the tree at the end
    double diskMBPerMinute = -1; // growth of the folder watched, when one is
    std::vector<ProcessFigures> each;
};

// Samples the tree of `root` for `seconds`, calling `everySecond` before each sample (to keep the speech going,
// say). CPU is what each process of the tree used over the span (one that starts in between counts whole; one
// that ends in between is missed, so the figure is a floor); memory is sampled each second. When `folder` is
// given, how fast the files under it grow. Nullopt when `root` ended meanwhile.
inline std::optional<Figures> measureTree(pid_t root, int seconds, const std::function<void()> &everySecond,
                                          const QString &folder = {})
{
    const std::map<pid_t, double> before = treeCpuSeconds(processTree(root));
    const qint64 bytesBefore = folder.isEmpty() ? 0 : folderBytes(folder);
    QElapsedTimer wall;
    wall.start();
    Figures figures;
    int samples = 0;
    std::vector<pid_t> tree;
    while (wall.elapsed() < qint64(seconds) * 1000) {
        everySecond();
        QThread::msleep(std::min<qint64>(1000, qint64(seconds) * 1000 - wall.elapsed() + 1));
        tree = processTree(root);
        if (processCpuSeconds(root) == std::nullopt)
            return std::nullopt;
        const Memory now = treeMemory(tree);
        figures.mean.rssMiB += now.rssMiB;
        figures.mean.pssMiB += now.pssMiB;
        figures.peak.rssMiB = std::max(figures.peak.rssMiB, now.rssMiB);
        figures.peak.pssMiB = std::max(figures.peak.pssMiB, now.pssMiB);
        ++samples;
    }
    const double elapsed = double(wall.nsecsElapsed()) / 1e9;
    if (!folder.isEmpty())
        figures.diskMBPerMinute = double(folderBytes(folder) - bytesBefore) / 1e6 / elapsed * 60;
    double used = 0;
    for (const auto &[pid, cpu] : treeCpuSeconds(tree)) {
        const auto earlier = before.find(pid);
        const double share = 100 * (cpu - (earlier == before.end() ? 0 : earlier->second)) / elapsed;
        used += share;
        figures.each.push_back({pid, processName(pid), share, processMemory(pid)});
    }
    figures.cpuShare = used;
    figures.mean.rssMiB /= samples;
    figures.mean.pssMiB /= samples;
    figures.processes = int(tree.size());
    return figures;
}

// Each process of a tree measured by measureTree: CPU share, RSS, PSS and private dirty memory at the end.
inline void printEachProcess(const Figures &figures)
{
    double privateMiB = 0;
    for (const ProcessFigures &process : figures.each) {
        std::printf("    %-7d %-36s %6.2f %%   RSS %6.1f   PSS %6.1f   private dirty %6.1f MiB\n", int(process.pid),
                    qPrintable(process.name.left(36)), process.cpuShare, process.memory.rssMiB, process.memory.pssMiB,
                    process.memory.privateDirtyMiB);
        privateMiB += process.memory.privateDirtyMiB;
    }
    std::printf("    private dirty memory of the whole tree: %.1f MiB (written pages no other program shares: unlike "
                "RSS and PSS, they do not move with what else runs)\n",
                privateMiB);
}

// The reference command line: `source` recorded into `path` for `seconds`, mono AAC at 32 kbit/s as our
// recorders write.
inline QStringList ffmpegRecordingCommand(const QString &source, int seconds, const QString &path)
{
    return {QStringLiteral("ffmpeg"),
            QStringLiteral("-v"),
            QStringLiteral("error"),
            QStringLiteral("-y"),
            QStringLiteral("-f"),
            QStringLiteral("pulse"),
            QStringLiteral("-i"),
            source,
            QStringLiteral("-t"),
            QString::number(seconds),
            QStringLiteral("-ac"),
            QStringLiteral("1"),
            QStringLiteral("-c:a"),
            QStringLiteral("aac"),
            QStringLiteral("-b:a"),
            QStringLiteral("32k"),
            path};
}

// Runs a recording command (it must end on its own, `-t` for ffmpeg), lets it settle for `settleSeconds`,
// then measures its tree as measureTree does; nullopt (and why, on stderr) when it did not record.
inline std::optional<Figures> measureCommand(const QStringList &command, int settleSeconds, int seconds,
                                             const std::function<void()> &everySecond, const QString &folder = {})
{
    QProcess process;
    process.start(command.first(), command.mid(1));
    if (!process.waitForStarted(10000)) {
        std::fprintf(stderr, "%s did not start\n", qPrintable(command.first()));
        return std::nullopt;
    }
    for (int i = 0; i < settleSeconds; ++i) {
        everySecond();
        QThread::sleep(1);
    }
    const std::optional<Figures> figures = measureTree(pid_t(process.processId()), seconds, everySecond, folder);
    if (!process.waitForFinished(30000) || process.exitCode() != 0) {
        std::fprintf(stderr, "%s did not record: %s\n", qPrintable(command.first()),
                     process.readAllStandardError().constData());
        return std::nullopt;
    }
    return figures;
}

} // namespace brelta::bench
