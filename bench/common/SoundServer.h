#pragma once

// Shared by the benchmarks, included by relative path: header-only, so no library of its own.
//
// The sound server's side of a recording: its CPU time (the stream and sample-rate conversions our choice of
// formats makes it do) and the conversions themselves, as the server lists them. The server's process is
// testsupport::soundServerPid(), which the tests use too.

#include <QByteArray>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <unistd.h>

#include <optional>
#include <utility>

namespace brelta::bench {

// CPU seconds (user + system) a process has used so far; nullopt when it cannot be read.
inline std::optional<double> processCpuSeconds(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = stat.readAll();
    // The command name is in parentheses and may hold spaces: count the fields after its closing one.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return std::nullopt;
    const double ticks = double(fields[11].toLongLong() + fields[12].toLongLong()); // utime, stime
    return ticks / double(::sysconf(_SC_CLK_TCK));
}

// One line per record stream named in `streams`: "<stream>: <source format> -> <stream format> (<resampler>)",
// or "<stream>: <format>, no conversion" when the server hands the source's audio over unchanged.
inline QStringList soundServerConversions(const QStringList &streams)
{
    const auto run = [](const QStringList &arguments) {
        QProcess pactl;
        pactl.start(QStringLiteral("pactl"), arguments);
        pactl.waitForFinished(5000);
        return QString::fromUtf8(pactl.readAllStandardOutput());
    };
    // Rows of `pactl list short <what>`, split into their tab-separated columns.
    const auto rows = [&run](const QString &what) {
        QList<QStringList> table;
        for (const QString &line :
             run({QStringLiteral("list"), QStringLiteral("short"), what}).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            table << line.split(QLatin1Char('\t'));
        return table;
    };
    // Source index -> its sample format (index, name, driver, format, state).
    QMap<QString, QString> sourceFormats;
    for (const QStringList &row : rows(QStringLiteral("sources"))) {
        if (row.size() >= 4)
            sourceFormats[row[0]] = row[3];
    }
    // Record stream index -> its source and its own format (index, source, client, driver, format).
    QMap<QString, std::pair<QString, QString>> streamFormats;
    for (const QStringList &row : rows(QStringLiteral("source-outputs"))) {
        if (row.size() >= 5)
            streamFormats[row[0]] = {row[1], row[4]};
    }
    // The long listing adds what the short one lacks: each stream's name and resampler.
    QStringList conversions;
    QString index, resampler, name;
    const auto flush = [&] {
        if (name.isEmpty() || !streams.contains(name))
            return;
        const auto &[source, format] = streamFormats.value(index);
        const QString from = sourceFormats.value(source);
        conversions << (from == format ? QStringLiteral("%1: %2, no conversion").arg(name, format)
                                       : QStringLiteral("%1: %2 -> %3 (%4)").arg(name, from, format, resampler));
        name.clear();
    };
    for (const QString &line :
         run({QStringLiteral("list"), QStringLiteral("source-outputs")}).split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (line.startsWith(QLatin1String("Source Output #"))) {
            flush();
            index = line.mid(15).trimmed();
            resampler.clear();
        } else if (trimmed.startsWith(QLatin1String("Resample method:"))) {
            resampler = trimmed.section(QLatin1Char(':'), 1).trimmed();
        } else if (trimmed.startsWith(QLatin1String("media.name = "))) {
            name = trimmed.section(QLatin1Char('"'), 1, 1);
        }
    }
    flush();
    return conversions;
}

} // namespace brelta::bench
