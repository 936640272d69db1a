#pragma once

// Runs a program to its end under GNU time (/usr/bin/time) and reads its report of that one process: CPU
// time and peak resident memory, measured from outside, as for any command. Shared by the
// benchmarks, included by relative path; header-only.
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

inline ChildRun runChild(const QStringList &command)
{
    ChildRun run;
    QTemporaryFile report;
    if (!report.open())
        return run;
    std::vector<std::string> storage;
    for (const QString &argument : underTime(command, report.fileName()))
        storage.push_back(QFile::encodeName(argument).toStdString());
    std::vector<char *> argv;
    for (std::string &argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return run;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return run;
    run.wallSeconds = double(timer.nsecsElapsed()) / 1e9;
    run.ok = readTimeReport(report.fileName(), run) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

} // namespace brelta::bench
