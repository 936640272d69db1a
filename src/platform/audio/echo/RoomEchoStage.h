#pragma once

#include "platform/audio/PartitionedEchoFilter.h"
#include "platform/audio/echo/BandEchoSubtractor.h"
#include "platform/audio/echo/SampleStream.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace brelta::platform::echo {

// The linear stage for an echo path longer than the bands' window (a room's reflections): the partitioned
// filter over the whole path, lined up a little before the echo's delay, then band subtraction on its echo
// estimate. Before the delay is known, or while it rests, the microphone passes it unchanged.
class RoomEchoStage
{
public:
    // The filter gets the reference this much ahead of the echo's found delay (an echo that comes before its
    // reference it cannot model), and models the echo path this far after that delay.
    static constexpr int kFilterLeadMs = 5;
    static constexpr int kFilterSpanMs = 80;
    // Where the echo comes by the walls alone, it is spread over most of the room's reverberation: a filter as
    // short as the one above leaves its tail (half of it and more) in the microphone. A longer filter learns
    // more slowly, and where a direct path carries most of the echo the short one removes more.
    static constexpr int kReverberantSpanMs = 300;

    RoomEchoStage(int sampleRate, int frame);

    // The echo path changed, or its alignment did: learn it anew, lined up at `lagMs` (nothing: not yet), over
    // the span of a `reverberant` room's echo or the shorter one.
    void reset(std::optional<double> lagMs, bool reverberant = false);
    // Where the bands alone hold the echo path, this stage, which costs as much again, rests.
    void rest(bool resting);
    bool running() const { return m_aligned && !m_resting; }

    // One hop over the window of two frames from `from` on: runs the filter as far as the window reaches, then
    // the bands on its estimate, `micWindow` and `micSpectrum` being the microphone's window and its spectrum.
    // The filter gets the reference `driftSamples` later than it was lined up (the clocks drift: a fraction of
    // a sample at a time). Writes the frame to `out` unless that is empty.
    void update(const SampleStream &microphone, const SampleStream &reference, std::int64_t from, double driftSamples,
                std::span<const float> micWindow, std::span<const float> micSpectrum, bool echoAlone,
                std::span<float> out);
    // The reference the frame from `from` on needs.
    std::int64_t referenceNeededFor(std::int64_t from) const;
    void forgetBefore(std::int64_t index);

    const BandEchoSubtractor &bands() const { return m_bands; }
    // The stage has shown its removal since it started: the long filter holds the path.
    bool learnt() const { return m_learnt; }

private:
    void filterUpTo(const SampleStream &microphone, const SampleStream &reference, std::int64_t to,
                    double driftSamples);

    int m_frame;
    int m_sampleRate;
    std::unique_ptr<PartitionedEchoFilter> m_filter;
    bool m_reverberant = false;
    double m_driftSamples = 0; // how far the clocks' drift has moved the echo since the filter was lined up
    BandEchoSubtractor m_bands;
    SampleStream m_filtered;         // the microphone after the filter
    std::int64_t m_filterOffset = 0; // the filter gets reference sample n - offset with microphone sample n
    bool m_aligned = false;
    bool m_resting = false;
    bool m_learnt = false;
};

} // namespace brelta::platform::echo
