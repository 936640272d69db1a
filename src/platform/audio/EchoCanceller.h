#pragma once

#include "platform/audio/echo/EchoCoupling.h"
#include "platform/audio/echo/EchoGate.h"
#include "platform/audio/echo/EchoTimeline.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace brelta::platform {

using echo::EchoCoupling;
using echo::EchoGate;

struct EchoCancellerOptions
{
    // 8000, 16000, 32000 or 48000 Hz, for both streams and the output.
    int sampleRate = 16000;
    // How far the echo may trail the reference on the caller's timeline (the sound path plus whatever the two
    // captures' start times missed), and how far it may lead it (a microphone stamped late, by no more than
    // the captures' skew).
    std::chrono::milliseconds maxEchoLag{1000};
    std::chrono::milliseconds maxEchoLead{echo::EchoTimeline::kMaxCaptureSkewMs};
    EchoGate::Thresholds gate;
    EchoCoupling::Thresholds coupling;
    // Off only to measure what the canceller alone removes.
    bool useGate = true;
};

// Removes from the microphone what the computer played (the other side of a call coming out of the
// speakers). WebRTC's acoustic echo canceller shows where the echo is and which frames hold it alone; the
// output is the microphone with the echo subtracted band by band (the echo path's gain and phase in each
// band, learnt on those frames), which leaves a user talking over the other side as they were. Where the echo
// path reaches further than the bands' 20 ms (a room's reflections), a partitioned filter over 80 ms after the
// echo's delay (speexdsp's) models it, and the bands work on its echo estimate instead; whichever of the two
// removes clearly more of the echo alone gives the output. What the linear stages leave of the echo is then taken
// out band by band (ResidualEchoSuppressor), and a gate blanks the frames that hold the echo alone (EchoGate; once
// the bands have learnt the echo path, a frame is kept where they leave clearly more than the echo).
//
// The two streams share one timeline: sample n of the reference and sample n of the microphone were
// captured at about the same moment. The echo's delay on that timeline is found by cross-correlation and
// followed through the recording (clocks drift, captures restart); until it is known the canceller estimates
// it internally. Where the captures slip against each other unannounced (a sound server under load drops or
// repeats a block), the echo moves: from the first sign of it until the bands show that they hold the path
// at the new delay, frames with reference sound are blanked. Whether the output reaches the microphone at all
// (loudspeakers or headphones) the correlation and a long filter on the reference judge together
// (DelayTracker); while they cannot tell, frames with reference sound lose the bands the reference fills once
// the echo's delay and its path's power per band are known, and are blanked whole before: the other side stays
// out first, the user talking over it pays. Both streams are mono float samples in [-1, 1] at the options' rate;
// non-finite samples count as silence and louder ones are clipped.
//
// Each of these is a stage of its own under platform/audio/echo (EchoTimeline, DelayTracker, WebRtcEchoStage,
// LinearEchoRemoval, ResidualEchoSuppressor, KeepDecision); this class only passes a frame through them.
//
// Output lags the input by a few seconds: the echo is looked for in the audio ahead of the frames the gate
// decides on, so that a frame is processed once the microphone and the reference of the window after it have
// arrived (and the microphone of the frame after it, which the bands look at); the band suppression puts each
// frame out one frame later still.
// Not thread-safe: one caller at a time (it may move between threads).
class EchoCanceller
{
public:
    struct Statistics
    {
        std::int64_t frames = 0;               // 10 ms frames processed
        std::int64_t blankedFrames = 0;        // of those, blanked whole
        std::int64_t bandSuppressedFrames = 0; // put out without the bands the reference fills instead
        std::int64_t suppressedFrames = 0;     // kept with the bands that follow the echo taken out
        std::optional<double> echoDelayMs;     // the echo's lag behind the reference, once found
        int delayEstimates = 0;                // cross-correlations that found the echo
        bool converged = false;
        EchoCoupling::State coupling = EchoCoupling::State::Unknown;
        std::int64_t unknownReferenceSamples = 0; // reference that never arrived (addReferenceGap)
    };

    // Throws std::invalid_argument for an unsupported rate or lag range, std::runtime_error when the audio
    // processing library cannot be set up.
    explicit EchoCanceller(EchoCancellerOptions options = {});
    ~EchoCanceller();
    EchoCanceller(const EchoCanceller &) = delete;
    EchoCanceller &operator=(const EchoCanceller &) = delete;

    // Append to the two streams. Throw std::logic_error after finish().
    void addReference(std::span<const float> samples);
    void addMicrophone(std::span<const float> samples);
    // Reference silence of `samples` samples (nothing played, no output device).
    void addReferenceSilence(std::int64_t samples);
    // Reference of `samples` samples that never arrived (its capture restarting): what played there is
    // unknown and may be in the microphone, so the microphone is blanked wherever it may echo.
    void addReferenceGap(std::int64_t samples);
    // No reference follows: the rest of the microphone is taken as heard with nothing playing.
    void endReference();
    // The streams may slip against each other from the reference's current end on (a capture restarted, the
    // recording resumed after a pause): the echo is looked for anew there, and the gate waits for the
    // canceller to show its removal again.
    void markBreak();
    // The microphone's capture stalled and filled `samples` samples of its timeline from `at` on with silence
    // it never heard (a browser's capture does under load): what it heard after them comes that much later
    // against the reference, and so does the echo. Frames with reference sound at either lag are blanked until
    // the frames or a cross-correlation show where the echo is; where it moved, its path is learnt anew there
    // (and the frames with reference sound stay blanked until it is). Marks come in the order of `at`.
    void markMicrophoneStall(std::int64_t at, std::int64_t samples);

    // The cancelled microphone samples ready so far, in order; each call returns the ones after the last.
    std::vector<float> takeOutput();
    // Ends both streams: reference still missing counts as silence. Returns the rest of the output, so that
    // in all as many samples came out as went in.
    std::vector<float> finish();

    Statistics statistics() const;
    const EchoCancellerOptions &options() const;

    // Samples of the reference and the microphone taken so far.
    std::int64_t referenceSamples() const;
    std::int64_t microphoneSamples() const;

private:
    struct State;
    std::unique_ptr<State> d;
};

} // namespace brelta::platform
