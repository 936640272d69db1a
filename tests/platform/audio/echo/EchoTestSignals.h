#pragma once

#include <random>
#include <vector>

namespace brelta::platform::echo::testing {

// White noise at `level` (its standard deviation), the same for the same seed: a reference or a room's hiss
// the stages' tests feed.
inline std::vector<float> noise(std::size_t length, unsigned seed, float level)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> sample(0.0f, level);
    std::vector<float> samples(length);
    for (float &s : samples)
        s = sample(random);
    return samples;
}

} // namespace brelta::platform::echo::testing
