#pragma once

#include <complex>
#include <span>
#include <vector>

namespace brelta::platform::echo {

// Suppresses, band by band, what the linear stages left of the echo where the microphone follows the echo's
// source (the reference lined up at the echo's delay, or a stage's echo estimate) closely: the coherence of the
// two over the last few frames. A band the echo fills moves with its source whatever the path's gain or how well
// the stages learnt it; a band that holds the user does not. The gains are near all or nothing (a band in part
// would bend the user's voice); and the share of the microphone's power in bands that follow the source tells
// whether the frame holds anything but the echo at all.
class CoherenceSuppressor
{
public:
    explicit CoherenceSuppressor(int bands);

    // One frame: each band's microphone and source. Returns the gain of each band (0 to 1).
    std::span<const float> update(std::span<const std::complex<float>> microphone,
                                  std::span<const std::complex<float>> source);
    void reset();

    // Of the microphone's power in the last frame, the share in bands that follow the source.
    float coherentShare() const { return m_coherentShare; }
    // Whether that share is so high that the frame holds nothing but the echo worth keeping.
    bool holdsEchoOnly() const { return m_coherentShare >= kEchoOnlyShare; }

    static constexpr float kEchoOnlyShare = 0.9f;

private:
    std::vector<float> m_micPower;
    std::vector<float> m_sourcePower;
    std::vector<std::complex<float>> m_cross;
    std::vector<float> m_gains;
    float m_coherentShare = 0;
};

} // namespace brelta::platform::echo
