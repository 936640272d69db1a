#pragma once

#include "platform/audio/PartitionedEchoFilter.h"
#include "platform/audio/echo/EchoTimeline.h"

#include <cstdint>
#include <deque>
#include <optional>

namespace brelta::platform::echo {

// Whether the output reaches the microphone, judged by how much of the microphone a long adaptive filter on
// the reference explains. A room's reflections smear the echo over hundreds of milliseconds: the
// cross-correlation then shows no clear peak although most of what the microphone hears is the output. The
// filter (speexdsp's partitioned one, over the lead the captures' skew allows and `tailMs` after it) models
// that path whatever its shape; in headphones it explains nothing.
//
// Runs ahead of the frames, over the audio the delay tracker's windows look at, and only while the coupling is
// in question: once the echo's delay is known, the linear stages hold its path. It works at 8 kHz, which holds
// enough of a voice to show an echo, at a fraction of the cost.
class CouplingProbe
{
public:
    CouplingProbe(int sampleRate, int frame, int leadMs, int tailMs, double referenceSoundDbfs, double audibleDbfs);

    // Filters the frames up to microphone sample `to`.
    void update(const EchoTimeline &timeline, std::int64_t to);
    // Starts over from microphone sample `from` on (the streams slipped, or it was not needed for a while).
    void reset(std::int64_t from);
    // Goes on from microphone sample `from` on, past audio it was not given, keeping the path it has learnt.
    void skipTo(std::int64_t from);

    // How much of the microphone the filter explained over [from, to), in dB, on frames that carried reference
    // sound and in which the microphone was audible; nothing when no frame did.
    std::optional<double> explainedDb(std::int64_t from, std::int64_t to) const;
    std::int64_t position() const { return m_position; }
    // Whether the filter has heard too little of the output over an audible microphone since it started to hold
    // a room's path: three seconds of it.
    bool learning() const { return m_heardFrames < kLearningFrames; }
    // Where the echo path the filter has learnt begins, in ms behind the reference: the first moment its energy
    // comes within a quarter of its strongest. A room's reflections spread an echo too thinly for the
    // cross-correlation to show a peak; the filter holds their sum all the same. Nothing while it holds none.
    std::optional<double> echoOnsetMs() const;

private:
    struct FrameEnergy
    {
        std::int64_t at = 0;
        double microphone = 0;
        double residual = 0;
    };

    static constexpr int kRate = 8000;
    static constexpr int kLearningFrames = 150;

    int m_frame;  // samples at the stream's rate: two of the canceller's frames, for fewer and longer partitions
    int m_factor; // stream samples to one of the filter's
    int m_lead;   // samples at the stream's rate
    int m_tail;   // samples at the stream's rate
    double m_referenceSoundDbfs;
    double m_audibleDbfs;
    PartitionedEchoFilter m_filter;
    std::int64_t m_position = 0;
    std::deque<FrameEnergy> m_frames; // the frames that count, in order
    int m_heardFrames = 0;            // frames that count since the filter started
};

} // namespace brelta::platform::echo
