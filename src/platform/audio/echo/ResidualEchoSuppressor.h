#pragma once

#include "platform/audio/echo/RealTransform.h"

#include <span>
#include <vector>

namespace brelta::platform::echo {

// Takes out, band by band, the echo the linear stages leave. Per band of a 20 ms transform it estimates that
// echo from what the linear stages were shown to leave on frames of echo alone (against the reference lined up
// at the echo's delay, with a decaying tail for the room, and against what they took out of the frame), and
// gives each band a gain: the floor where the estimate fills the band (the far end alone), one where the band
// holds clearly more (the user). Where the user may be talking, only bands that the estimate plainly exceeds go.
// Gains fall at once and recover within a frame or two, and neighbouring bands share their estimates, so that
// what is left does not warble.
// A frame taken for echo alone may hold the user's first sounds: it teaches only the bands the reference plays
// in, and no more in each than the echo the path learnt so far could leave there.
//
// Where the linear stages cannot be trusted the estimate is the echo as the microphone heard it (the path's
// power per band, learnt on the same frames, or before any, the reference's own), ten times over: the bands the
// reference fills go, the rest of the frame stays.
//
// Each frame comes out one frame late: its second half-window is the next frame's first.
class ResidualEchoSuppressor
{
public:
    enum class Trust {
        // What the linear stages were shown to leave holds.
        Linear,
        // The linear stages may leave the whole echo.
        EchoPath,
        // Nothing of the output reaches the microphone, or nothing removes it: the frame passes.
        NoEcho,
    };
    struct Frame
    {
        // One frame each: the microphone, what the linear stages put out, and the reference lined up at the echo's
        // delay (silence where none is known).
        std::span<const float> microphone;
        std::span<const float> linear;
        std::span<const float> reference;
        // The frame holds the echo alone and its delay is settled: what the linear stages leave is learnt here.
        bool echoAlone = false;
        Trust trust = Trust::EchoPath;
        // The decision on the frame found more than the echo in it.
        bool userMayTalk = false;
    };

    explicit ResidualEchoSuppressor(int frame);

    // Takes one frame and returns the one before it with the echo's bands taken out (silence for the first).
    std::span<const float> update(const Frame &frame);
    // The echo's path changed: what was learnt of it no longer holds.
    void reset();

    // Whether what the linear stages leave has been learnt on enough frames of echo alone.
    bool learnt() const { return m_learnFrames >= kLearntFrames; }
    // The mean gain over the bands of the frame just put out (1: nothing taken out).
    float meanGain() const { return m_meanGain; }

    static constexpr int kLearntFrames = 50;

private:
    struct Band
    {
        float referenceTail = 0; // the reference's power with its decaying tail
        float noise = -1;        // the linear output's steady noise; negative before the first frame
        // Learnt on frames of echo alone: the reference, the microphone, what the linear stages left of the
        // echo and what they took out.
        float referencePower = 0;
        float microphonePower = 0;
        float residualPower = 0;
        float removedPower = 0;
        float gain = 1;
    };

    void analyse(std::span<const float> previous, std::span<const float> current, int buffer);
    void pass(const Frame &frame);
    float echoEstimate(const Band &band, float removed, Trust trust) const;

    int m_frame;
    std::vector<float> m_window;
    std::vector<Band> m_bands;
    std::vector<float> m_ratios; // per band: the echo estimate against the band's power
    std::vector<float> m_previousMicrophone;
    std::vector<float> m_previousLinear;
    std::vector<float> m_previousReference;
    std::vector<float> m_microphoneSpectrum;
    std::vector<float> m_tail;
    std::vector<float> m_output;
    bool m_previousUserMayTalk = false;
    bool m_passing = false; // every band's gain is one
    bool m_previousReferenceSilent = false;
    Trust m_previousTrust = Trust::EchoPath;
    int m_learnFrames = 0;
    float m_meanGain = 1;
    RealTransform m_transform;
};

} // namespace brelta::platform::echo
