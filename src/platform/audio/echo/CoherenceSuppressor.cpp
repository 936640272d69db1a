#include "platform/audio/echo/CoherenceSuppressor.h"

#include <algorithm>

namespace brelta::platform::echo {

namespace {

// Per 10 ms frame: a memory of about 30 ms, short enough to follow a user starting to talk.
constexpr float kSmoothing = 0.7f;
// Two unrelated sounds over so short a memory still look alike up to about this much; the echo beyond it.
constexpr float kRemovedFrom = 0.9f;
constexpr float kKeptBelow = 0.85f;
// A band counts towards the share that follows the source from here on.
constexpr float kFollowing = 0.8f;
constexpr float kTiny = 1e-12f;

} // namespace

CoherenceSuppressor::CoherenceSuppressor(int bands)
    : m_micPower(std::size_t(bands), 0.0f)
    , m_sourcePower(std::size_t(bands), 0.0f)
    , m_cross(std::size_t(bands))
    , m_gains(std::size_t(bands), 1.0f)
{}

std::span<const float> CoherenceSuppressor::update(std::span<const std::complex<float>> microphone,
                                                   std::span<const std::complex<float>> source)
{
    double total = 0;
    double following = 0;
    const std::size_t bands = std::min({m_gains.size(), microphone.size(), source.size()});
    for (std::size_t k = 0; k < bands; ++k) {
        const float micPower = std::norm(microphone[k]);
        m_micPower[k] = kSmoothing * m_micPower[k] + (1 - kSmoothing) * micPower;
        m_sourcePower[k] = kSmoothing * m_sourcePower[k] + (1 - kSmoothing) * std::norm(source[k]);
        m_cross[k] = kSmoothing * m_cross[k] + (1 - kSmoothing) * microphone[k] * std::conj(source[k]);
        const float coherence = std::norm(m_cross[k]) / (m_micPower[k] * m_sourcePower[k] + kTiny);
        m_gains[k] = std::clamp((kRemovedFrom - coherence) / (kRemovedFrom - kKeptBelow), 0.0f, 1.0f);
        total += micPower;
        following += coherence >= kFollowing ? micPower : 0.0f;
    }
    m_coherentShare = total > 0 ? float(following / total) : 0.0f;
    return m_gains;
}

void CoherenceSuppressor::reset()
{
    std::fill(m_micPower.begin(), m_micPower.end(), 0.0f);
    std::fill(m_sourcePower.begin(), m_sourcePower.end(), 0.0f);
    std::fill(m_cross.begin(), m_cross.end(), std::complex<float>());
    std::fill(m_gains.begin(), m_gains.end(), 1.0f);
    m_coherentShare = 0;
}

} // namespace brelta::platform::echo
