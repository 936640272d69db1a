#pragma once

#include "platform/audio/PcmBuffer.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace brelta::recording {

// Finds where the page's microphone capture stalled. Under load the browser fills the time its capture missed
// with digital silence and delivers what the microphone heard after it late, so that everything after a stall
// comes later against the system audio by the fill's length: the echo canceller has to know.
//
// A fill is a run of samples that are exactly zero, from 5 ms to 500 ms long, cut into sound: the microphone is
// audible (above -70 dBFS) in the few milliseconds on either side of it. A microphone's own noise does not
// stay at exactly zero that long; audio that fades into digital silence, the silence before a capture's first
// sound and a muted microphone's longer silence are not fills. Sound cut off sharply by a noise gate or a
// synthetic voice can look like one: the echo canceller acts on a stall only once the echo shows it.
class MicrophoneStallFinder
{
public:
    struct Stall
    {
        std::int64_t at = 0;      // where the fill starts, in samples at the timeline's rate from the first block
        std::int64_t samples = 0; // its length at that rate
    };

    // Positions and lengths come out at `timelineRate` samples per second, whatever the blocks' rate.
    explicit MicrophoneStallFinder(int timelineRate);

    // The next block of the capture; returns the stalls whose fill, and the sound just after it, end in it.
    std::vector<Stall> add(const platform::PcmBuffer &block);

private:
    // A block's rate and what follows from it, worked out once per block rather than per sample.
    struct Scale
    {
        int rate = 0;
        std::size_t edge = 0; // samples around a fill in which the sound is measured
        std::size_t ring = 0; // of those, the ones next to it that are left out
        double step = 0;      // timeline samples per sample
    };

    void take(double power, const Scale &scale, std::vector<Stall> &stalls);

    int m_timelineRate;
    double m_position = 0;        // the timeline position of the next sample
    std::deque<double> m_recent;  // the power of the last samples before the current one
    std::int64_t m_zeros = 0;     // samples in the current run of exact zeros
    double m_zerosFrom = 0;       // where it started on the timeline
    double m_powerBefore = 0;     // the microphone's power just before it
    std::optional<Stall> m_ended; // a run that ended, waiting for the sound after it
    double m_powerAfter = 0;
    std::int64_t m_samplesAfter = 0;
};

} // namespace brelta::recording
