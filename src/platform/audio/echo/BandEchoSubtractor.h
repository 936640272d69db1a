#pragma once

#include "platform/audio/echo/CoherenceSuppressor.h"
#include "platform/audio/echo/RealTransform.h"

#include <complex>
#include <span>
#include <vector>

namespace brelta::platform::echo {

// Takes the echo out of the microphone band by band and leaves the user as they were. WebRTC's canceller
// suppresses whole bands wherever both sides talk: in double talk it takes several dB off the user and leaves
// the echo only about 10 dB down. Here each band of the microphone loses the same band of the reference, lined
// up at the echo's delay and weighted by the echo path's gain and phase in that band, learnt on frames that
// held echo alone. What the weights miss is lowered band by band in proportion to how much of the reference it
// held on those frames (a Wiener-like gain with a floor that falls back slowly, so that the user's voice is not
// chopped). Windows of two frames overlap by one; square-root Hann windows on both sides add back to the input
// wherever nothing is subtracted.
//
// The weights see only the reference of their own 20 ms window, so they cannot hold an echo path that reaches
// further (a room's reflections). Behind a linear stage that models the whole path (PartitionedEchoFilter),
// the same subtraction runs on that stage's echo estimate instead of the reference: its weights then learn how
// the estimate stands to the echo in each band, and what it leaves is told from the user as before.
class BandEchoSubtractor
{
    struct Band
    {
        std::complex<float> weight{0, 0};
        std::complex<float> crossSpectrum{0, 0};
        float refPower = 0;
        float errorPower = 0;
        float residualShare = 0;
        float gain = 1;
    };

public:
    explicit BandEchoSubtractor(int frame) : BandEchoSubtractor(frame, {}) {}
    // Behind a linear stage whose input filter has `inputResponse` (frame + 1 bands): the echo estimate is the
    // microphone through that filter less what the stage put out.
    BandEchoSubtractor(int frame, std::vector<std::complex<float>> inputResponse);

    // How a filter with this impulse response (as far as two frames of it reach) changes each band.
    static std::vector<std::complex<float>> bandResponse(std::span<const float> impulseResponse, int frame);

    // What the bands have learnt, to go back to.
    class Snapshot
    {
        friend class BandEchoSubtractor;
        std::vector<Band> bands;
        int adaptations = 0;
        bool learntOnce = false;
        double micPower = 0;
        double errorPower = 0;
    };
    void save(Snapshot &snapshot) const;
    void restore(const Snapshot &snapshot);

    // The echo path changed: what was learnt no longer holds.
    void reset();

    // One hop: `microphone` and `reference` (lined up at the echo's delay, silence where unknown) hold the
    // window of two frames that starts at the frame to put out; `echoAlone` when the canceller found that frame
    // to hold echo alone. Writes the frame's output to `out`, unless that is empty (the output is not wanted).
    // `referenceShift` delays the reference by a fraction of a sample or a few (a turn of each band's phase).
    void update(std::span<const float> microphone, std::span<const float> reference, bool echoAlone,
                std::span<float> out, double referenceShift = 0);
    // The spectrum of the microphone's window in the last update(), for a second subtractor on the same window.
    std::span<const float> microphoneSpectrum() const { return m_microphoneSpectrum; }
    // One hop behind the linear stage: `microphone` and `linear` (what the stage put out) hold the window of
    // two frames that starts at the frame to put out, `microphoneSpectrum` the microphone's as update() takes
    // it. The stage's echo estimate takes the reference's place.
    void updateAfterLinearStage(std::span<const float> microphone, std::span<const float> microphoneSpectrum,
                                std::span<const float> linear, bool echoAlone, std::span<float> out);

    // Where the frame just put out followed the echo's source nearly throughout (CoherenceSuppressor): the frame
    // with the bands that follow it taken out. Empty elsewhere, and where the output was not wanted.
    std::span<const float> suppressed() const { return m_suppressed; }

    // Whether the frame just put out held clearly more than the weights leave of the echo: the user talking.
    // Either window that covers it counts, so that the ends of the user's words are kept.
    bool heldMoreThanEcho() const { return m_nearEnd || m_previousNearEnd; }
    // Whether what the weights left in the frame just put out follows the echo: they no longer hold its path.
    bool stale() const { return m_residualFollowsEcho || m_previousResidualFollowsEcho; }
    // Whether the frame just put out was clipped in the microphone: what the weights leave there is not the user.
    bool clipped() const { return m_clipped || m_previousClipped; }
    // Whether the weights have learnt the echo path well enough that what they leave can be told from the user.
    bool learnt() const;
    // How much of the echo the weights remove on frames that held echo alone (a power ratio); 0 before any.
    double removal() const { return m_adaptations > 0 ? m_micPower / (m_errorPower + kTiny) : 0; }

private:
    static constexpr float kTiny = 1e-9f;

    void applyWindow(std::span<const float> samples, float *out) const;
    void subtract(std::span<const float> microphone, bool echoAlone, std::span<float> out);

    int m_frame;
    int m_size;
    std::vector<float> m_window;
    std::vector<float> m_tail;
    std::vector<Band> m_bands;
    std::vector<std::complex<float>> m_inputResponse;
    int m_adaptations = 0;
    bool m_learntOnce = false;
    double m_micPower = 0;
    double m_errorPower = 0;
    bool m_nearEnd = false;
    bool m_previousNearEnd = false;
    bool m_clipped = false;
    bool m_previousClipped = false;
    bool m_residualFollowsEcho = false;
    bool m_previousResidualFollowsEcho = false;
    CoherenceSuppressor m_suppressor;
    std::vector<std::complex<float>> m_bandMicrophone;
    std::vector<std::complex<float>> m_bandSource;
    std::vector<float> m_suppressed;
    std::vector<float> m_suppressedTail;
    RealTransform m_transform;
    RealTransform m_stageTransform;
    std::vector<float> m_microphoneSpectrum;
};

} // namespace brelta::platform::echo
