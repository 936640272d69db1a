#pragma once

#include "platform/audio/echo/SampleStream.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace brelta::platform::echo {

// The two streams on their shared timeline, and what is known about where they do not line up: reference that
// never arrived (gaps), places where the streams may have slipped against each other (breaks), and where the
// microphone's capture stalled. Keeps the level of every whole reference frame, so that later stages ask how
// loud the output was anywhere on the timeline without going back to the samples.
class EchoTimeline
{
public:
    // How far an echo may lead what the output played on the callers' timeline. Both streams come from one
    // sound server, each block dated by the earliest its reads allow: a sound that the microphone heard the
    // moment it played was dated 3 to 64 ms after it, never before, under PulseAudio and PipeWire alike, idle
    // and on two busy cores, and a real echo trails it further (the output's latency, the way through the air).
    // The bound is a margin for rounding, short of a headset's sidetone (about 20 ms): what leads by more is the
    // microphone's own sound played back later, never an echo.
    static constexpr int kMaxCaptureSkewMs = 10;

    explicit EchoTimeline(int frame);

    void addReference(std::span<const float> samples);
    void addReferenceSilence(std::int64_t samples);
    void addReferenceGap(std::int64_t samples);
    void endReference() { m_referenceEnded = true; }
    void addMicrophone(std::span<const float> samples) { m_microphone.append(samples); }
    // Pads the microphone with silence to a whole frame; returns the samples added.
    std::int64_t padMicrophone();
    void markBreak() { m_breaks.push_back(m_referenceTotal); }
    void markMicrophoneStall(std::int64_t at, std::int64_t samples);

    const SampleStream &microphone() const { return m_microphone; }
    const SampleStream &reference() const { return m_reference; }
    // Samples of reference taken, silence and gaps included.
    std::int64_t referenceTotal() const { return m_referenceTotal; }
    bool referenceEnded() const { return m_referenceEnded; }

    // Takes in the levels of the reference frames that arrived since the last call.
    void update();
    // Forgets what lies before `index`.
    void reset(std::int64_t index);

    // The loudest reference frame within [from, to), in dBFS.
    double referenceLevelIn(std::int64_t from, std::int64_t to) const;
    // Of the reference frames within [from, to), the share louder than `soundDbfs`; nothing when none is known.
    std::optional<double> soundShareIn(std::int64_t from, std::int64_t to, double soundDbfs) const;
    // Whether reference that never arrived lies within [from, to).
    bool overlapsGap(std::int64_t from, std::int64_t to) const;

    // The break at or before `index`, once: the streams may slip there.
    bool takeBreak(std::int64_t index);
    // The length of the microphone stall at or before `index`, once.
    std::optional<std::int64_t> takeStall(std::int64_t index);
    // Where the next stall not yet taken lies.
    std::optional<std::int64_t> nextStall() const;

private:
    int m_frame;
    SampleStream m_microphone;
    SampleStream m_reference;
    std::int64_t m_referenceTotal = 0;
    bool m_referenceEnded = false;
    std::vector<float> m_frameDbfs; // levels of whole reference frames, from frame m_frameBase
    std::int64_t m_frameBase = 0;
    std::deque<std::pair<std::int64_t, std::int64_t>> m_gaps; // reference spans that never arrived
    std::deque<std::int64_t> m_breaks;
    std::deque<std::pair<std::int64_t, std::int64_t>> m_stalls; // where the microphone stalled, how long
};

} // namespace brelta::platform::echo
