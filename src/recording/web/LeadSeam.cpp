#include "recording/web/LeadSeam.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace brelta::recording {

namespace {

// Below this the lead's last moment is too quiet to be told from any other (about -70 dBFS: below a quiet
// room's noise through a microphone).
constexpr double kQuietRms = 0.0003;
// How alike the two must be: the same microphone gives nearly 1, whatever its level.
constexpr double kLikeness = 0.9;

std::vector<double> toDouble(std::span<const std::int16_t> samples)
{
    std::vector<double> out(samples.size());
    std::transform(samples.begin(), samples.end(), out.begin(), [](std::int16_t s) { return double(s) / 32768; });
    return out;
}

} // namespace

std::size_t leadCut(std::span<const std::int16_t> lead, std::span<const std::int16_t> page, std::size_t timedCut,
                    int sampleRate)
{
    timedCut = std::min(timedCut, lead.size());
    const auto window = std::size_t(sampleRate / 50); // 20 ms
    if (sampleRate <= 0 || lead.size() < window || page.size() < window)
        return timedCut;
    const std::vector<double> tail = toDouble(lead.last(window));
    double tailEnergy = 0;
    for (const double s : tail)
        tailEnergy += s * s;
    if (std::sqrt(tailEnergy / double(window)) < kQuietRms)
        return timedCut;

    const std::size_t lastStart = std::min(page.size() - window, std::size_t(kSearchSeconds * sampleRate));
    const std::vector<double> head = toDouble(page.first(lastStart + window));
    // The cuts where the lead's last moment matches the page's, and how well.
    std::optional<std::size_t> best;
    double bestLikeness = kLikeness;
    std::vector<std::pair<std::size_t, double>> matches;
    double energy = 0;
    for (std::size_t i = 0; i < window; ++i)
        energy += head[i] * head[i];
    for (std::size_t at = 0; at <= lastStart; ++at) {
        if (at > 0)
            energy += head[at + window - 1] * head[at + window - 1] - head[at - 1] * head[at - 1];
        if (energy <= 0)
            continue;
        double product = 0;
        for (std::size_t i = 0; i < window; ++i)
            product += tail[i] * head[at + i];
        const double likeness = product / std::sqrt(tailEnergy * energy);
        if (likeness >= kLikeness)
            matches.emplace_back(at, likeness);
        bestLikeness = std::max(bestLikeness, likeness);
    }
    // A sound that repeats (a held note, a hum) matches once a period: of the matches as good as the best, the
    // one nearest the cut by the clocks.
    for (const auto &[at, likeness] : matches) {
        if (likeness < bestLikeness - 0.02)
            continue;
        const std::size_t overlap = at + window; // page samples the lead's end already holds
        if (overlap > lead.size())
            continue;
        const std::size_t cut = lead.size() - overlap;
        const auto distance = [timedCut](std::size_t c) { return c > timedCut ? c - timedCut : timedCut - c; };
        if (!best || distance(cut) < distance(*best))
            best = cut;
    }
    return best.value_or(timedCut);
}

} // namespace brelta::recording
