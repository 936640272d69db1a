#pragma once

// Shared by the benchmarks, included by relative path: header-only, so no library of its own.

#include <algorithm>
#include <vector>

namespace brelta::bench {

// The middle value (the upper of the two middle ones for an even count); 0 for none.
inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace brelta::bench
