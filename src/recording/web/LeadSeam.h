#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace brelta::recording {

// Where a recording's lead (the microphone captured before the page had its own) gives way to the page's
// audio: how many of the lead's samples come before the page's first.
//
// Both capture the same microphone, but each places its first sample on the clock only as well as its own
// delivery allows, and the browser's is tens to hundreds of milliseconds slower than ours: cut by the clocks
// alone, the seam would repeat what the browser took long to deliver. So the lead runs on past the page's
// start, and its last moment is looked for at the page's beginning; where it is found (within kSearchSeconds,
// unmistakably: the microphone heard something there), the lead is cut just where the page's audio takes
// over. Where it is not (silence, a different microphone), `timedCut`, the cut by the clocks, stands.
std::size_t leadCut(std::span<const std::int16_t> lead, std::span<const std::int16_t> page, std::size_t timedCut,
                    int sampleRate);

// How far into the page's audio the lead's last moment is looked for.
inline constexpr double kSearchSeconds = 1.0;

} // namespace brelta::recording
