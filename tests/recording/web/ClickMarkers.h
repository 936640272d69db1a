#pragma once

// Finds the clicks of MicrophoneFeed::scheduleClicks() in a recording, and checks their spacing: a sample lost
// or repeated anywhere between two clicks moves every click after it.

#include <QString>
#include <QStringList>

#include <cmath>
#include <cstdint>
#include <vector>

namespace brelta::recording::testing {

// Where each click begins, in samples: the first sample above `threshold` after at least `quiet` samples
// below it.
inline std::vector<std::int64_t> clickOnsets(const std::vector<float> &samples, std::int64_t quiet,
                                             float threshold = 0.1f)
{
    std::vector<std::int64_t> onsets;
    std::int64_t lastLoud = -quiet - 1;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(samples[i]) < threshold)
            continue;
        if (std::int64_t(i) - lastLoud > quiet)
            onsets.push_back(std::int64_t(i));
        lastLoud = std::int64_t(i);
    }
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
