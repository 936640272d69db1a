/*
 * Two measures over float spans: the mean-square level in decibels and the normalized
 * cross-correlation.
 */
#include "platform/audio/echo/SignalLevels.h"

#include <cmath>

namespace brelta::platform::echo {

double levelDbfs(std::span<const float> samples)
{
    double energy = 0;
    for (const float sample : samples)
        energy += double(sample) * sample;
    const double meanSquare = samples.empty() ? 0 : energy / double(samples.size());
    // The 1e-13 floor keeps log10 finite on silence or an empty span: 10 * log10(1e-13) is -130.
    return 10 * std::log10(meanSquare + 1e-13);
}

double correlationCoefficient(std::span<const float> a, std::span<const float> b)
{
    double cross = 0;
    double aPower = 0;
    double bPower = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        cross += double(a[i]) * b[i];
        aPower += double(a[i]) * a[i];
        bPower += double(b[i]) * b[i];
    }
    // The tiny term makes an all-silent pair give 0 instead of dividing by zero.
    return cross / std::sqrt(aPower * bPower + 1e-30);
}

} // namespace brelta::platform::echo
