#pragma once

// Runs a program to its end under GNU time (/usr/bin/time) and reads its report of that one process: CPU
// time and peak resident memory, measured from outside, as for any command; or on its own (timeChild), for
// its CPU and wall time to the microsecond. Shared by the benchmarks, included by relative path; header-only.
//
// Not wait4() on our own child: a child started with posix_spawn (or fork) inherits this process's peak
// resident size as its own starting peak, so a small command run from a large benchmark reports the
// benchmark's peak. GNU time is small, and the command it forks starts from its size.

#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QTemporaryFile>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char **environ;

namespace brelta::bench {

struct ChildRun
{
    bool ok = false; // started and exited with status 0
    double wallSeconds = 0;
    double cpuSeconds = 0; // user + system
    double peakRssMiB = 0;
};

// `command` run under GNU time, which writes its report into `reportPath`.
inline QStringList underTime(const QStringList &command, const QString &reportPath)
{
    return QStringList{QStringLiteral("/usr/bin/time"), QStringLiteral("-f"), QStringLiteral("%U %S %M"),
                       QStringLiteral("-o"), reportPath}
           + command;
}

// Reads GNU time's report: CPU seconds and peak resident memory (wall time and `ok` are the caller's).
inline bool readTimeReport(const QString &reportPath, ChildRun &run)
{
    QFile report(reportPath);
    if (!report.open(QIODevice::ReadOnly))
        return false;
    // "user system kilobytes" on the last line; a line before it says when the command failed.
    const QList<QByteArray> fields = report.readAll().trimmed().split('\n').last().split(' ');
    if (fields.size() != 3)
        return false;
    run.cpuSeconds = fields[0].toDouble() + fields[1].toDouble();
    run.peakRssMiB = fields[2].toDouble() / 1024;
    return true;
}

// Starts `command` (looked up on PATH) with its standard output thrown away: its process id, or 0.
inline pid_t spawnQuietly(const QStringList &command)
{
    std::vector<std::string> storage;
    for (const QString &argument : command)
        storage.push_back(QFile::encodeName(argument).toStdString());
    std::vector<char *> argv;
    for (std::string &argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : 0;
}

inline ChildRun runChild(const QStringList &command)
{
    ChildRun run;
    QTemporaryFile report;
    if (!report.open())
        return run;
    QElapsedTimer timer;
    timer.start();
    const pid_t pid = spawnQuietly(underTime(command, report.fileName()));
    int status = 0;
    if (pid == 0 || ::waitpid(pid, &status, 0) != pid)
        return run;
    run.wallSeconds = double(timer.nsecsElapsed()) / 1e9;
    run.ok = readTimeReport(report.fileName(), run) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// Wall and CPU time of `command` to the microsecond, from the kernel's account of the finished child (wait4),
// where GNU time rounds CPU time to 10 ms; no peak memory, which wait4 would report from the caller's own
// (see above).
inline ChildRun timeChild(const QStringList &command)
{
    ChildRun run;
    QElapsedTimer timer;
    timer.start();
    const pid_t pid = spawnQuietly(command);
    int status = 0;
    rusage usage{};
    if (pid == 0 || ::wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.wallSeconds = double(timer.nsecsElapsed()) / 1e9;
    const auto seconds = [](const timeval &time) { return double(time.tv_sec) + double(time.tv_usec) / 1e6; };
    run.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

} // namespace brelta::bench
