#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace brelta::recording {

// Where a recording's lead (the microphone the program captured while the recorder's process started) gives way
// to that process's own microphone: how many of the lead's samples come before its first.
//
// Both are record streams of the same microphone on the same sound server, but each places its first sample on
// the clock only as well as its reads allow, and under PipeWire the two disagree by tens of milliseconds: cut by
// the dates alone, the seam would repeat or drop that much. So the lead runs on past the other's start, and its
// last moment is looked for at the other's beginning; where it is found (within kSearchSeconds, unmistakably:
// the microphone heard something there), the lead is cut just where the other takes over. Where it is not
// (silence, a different microphone), `timedCut`, the cut by the dates, stands.
std::size_t leadCut(std::span<const std::int16_t> lead, std::span<const std::int16_t> page, std::size_t timedCut,
                    int sampleRate);

// How far into the recorder's own audio the lead's last moment is looked for.
inline constexpr double kSearchSeconds = 1.0;

} // namespace brelta::recording
