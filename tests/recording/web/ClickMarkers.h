#pragma once

// Finds the clicks of MicrophoneFeed::scheduleClicks() in a recording, and checks their spacing: a sample lost
// or repeated anywhere between two clicks moves every click after it.

#include <QProcess>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace brelta::recording::testing {

// Writes `count` clicks (5 ms of 2 kHz) `everyMs` apart at 44.1 kHz to `path`, to be played with a player's own
// buffer (a feed that runs short would move them). Returns an error text, empty on success.
inline QString makeClickFixture(const QString &path, int everyMs, int count)
{
    const QString gap = QString::number(double(everyMs) / 1000 - 0.005);
    const int status = QProcess::execute(
        QStringLiteral("sox"),
        {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"), QStringLiteral("-c"), QStringLiteral("1"),
         QStringLiteral("-b"), QStringLiteral("16"), path, QStringLiteral("synth"), QStringLiteral("0.005"),
         QStringLiteral("sine"), QStringLiteral("2000"), QStringLiteral("vol"), QStringLiteral("0.5"),
         QStringLiteral("pad"), QStringLiteral("0"), gap, QStringLiteral("repeat"), QString::number(count - 1)});
    return status == 0 ? QString() : QStringLiteral("sox could not make the clicks (%1)").arg(status);
}

// Where each click lies, in samples: the centre of its energy, found from the first sample above `threshold`
// after at least `quiet` samples below it (a coded click's first cycles come out softer, so where it crosses a
// threshold moves by milliseconds; its centre does not).
inline std::vector<std::int64_t> clickOnsets(const std::vector<float> &samples, std::int64_t quiet,
                                             float threshold = 0.1f)
{
    std::vector<std::int64_t> onsets;
    std::int64_t lastLoud = -quiet - 1;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(samples[i]) < threshold)
            continue;
        if (std::int64_t(i) - lastLoud > quiet) {
            const std::size_t from = i >= 160 ? i - 160 : 0;
            const std::size_t to = std::min(samples.size(), i + 320);
            double energy = 0;
            double moment = 0;
            for (std::size_t k = from; k < to; ++k) {
                energy += double(samples[k]) * samples[k];
                moment += double(samples[k]) * samples[k] * double(k);
            }
            onsets.push_back(std::int64_t(std::llround(moment / energy)));
        }
        lastLoud = std::int64_t(i);
    }
    return onsets;
}

// The onsets of the clicks that lie whole in the file: one the start or the stop cut into has no onset of its own.
inline std::vector<std::int64_t> wholeClickOnsets(const std::vector<float> &samples, std::int64_t quiet)
{
    std::vector<std::int64_t> onsets = clickOnsets(samples, quiet);
    std::erase_if(onsets, [&](std::int64_t at) { return at < 80 || at > std::int64_t(samples.size()) - 80; });
    return onsets;
}

// The gaps between successive onsets that are not `spacing` samples, give or take `tolerance`: each one
// described as "<index>: <gap>".
inline QStringList offSpacing(const std::vector<std::int64_t> &onsets, std::int64_t spacing, std::int64_t tolerance)
{
    QStringList off;
    for (std::size_t i = 1; i < onsets.size(); ++i) {
        const std::int64_t gap = onsets[i] - onsets[i - 1];
        if (std::abs(gap - spacing) > tolerance)
            off << QStringLiteral("%1: %2").arg(i).arg(gap);
    }
    return off;
}

} // namespace brelta::recording::testing
