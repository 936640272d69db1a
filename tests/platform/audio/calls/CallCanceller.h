#pragma once

// A synthetic call through the recorder's echo canceller, fed as a recorder feeds it.

#include "SyntheticCall.h"

#include <vector>

namespace brelta::testcalls {

// The canceller's output, sample for sample against the call's microphone: fed 100 ms at a time, taking
// what is ready after each.
std::vector<float> cancelCall(const SyntheticCall &call);

} // namespace brelta::testcalls
