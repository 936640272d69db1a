#pragma once

#include <span>

namespace brelta::platform::echo {

// The level of a stretch of samples in dBFS (about -130 for digital silence).
double levelDbfs(std::span<const float> samples);

// The plain correlation coefficient of two equally long spans: how closely one follows the other's waveform.
double correlationCoefficient(std::span<const float> a, std::span<const float> b);

} // namespace brelta::platform::echo
