#pragma once

#include "platform/audio/PcmBuffer.h"

#include <cstdint>
#include <vector>

namespace brelta::recording {

// Finds where the page's microphone capture stalled. Under load the browser fills the time its capture missed
// with digital silence and delivers what the microphone heard after it late, so that everything after a stall
// comes later against the system audio by the fill's length: the echo canceller has to know.
//
// A fill is a run of samples that are exactly zero, between samples that are not, from 5 ms to 500 ms long. A
// microphone's own noise does not stay at exactly zero that long; the silence before a capture's first sound
// and a muted microphone's longer silence are not fills.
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

    // The next block of the capture; returns the stalls whose fill ends in it.
    std::vector<Stall> add(const platform::PcmBuffer &block);

private:
    int m_timelineRate;
    double m_position = 0; // the timeline position of the next block's first sample
    bool m_heardSound = false;
    double m_silenceFrom = 0; // where the current run of zero samples started
    double m_silenceSeconds = 0;
};

} // namespace brelta::recording
