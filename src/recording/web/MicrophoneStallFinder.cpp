#include "recording/web/MicrophoneStallFinder.h"

#include <algorithm>
#include <cmath>

namespace brelta::recording {

namespace {

constexpr double kShortestFillSeconds = 0.005;
constexpr double kLongestFillSeconds = 0.5;
// The sound on either side of a fill is measured over 2.5 ms, leaving out the half millisecond next to it,
// where the browser's resampling rings into the silence.
constexpr double kEdgeSeconds = 0.003;
constexpr double kRingSeconds = 0.0005;
constexpr double kAudiblePower = 1e-7; // -70 dBFS

// The frame's loudest channel, as power, from samples of any type; exactly zero only where every sample is.
double powerAt(const platform::PcmBuffer &block, std::uint32_t index)
{
    double loudest = 0;
    for (int channel = 0; channel < block.format().channels; ++channel) {
        double sample = 0;
        switch (block.format().sampleType) {
        case platform::SampleType::Int16:
            sample = block.int16Channel(channel)[index] / 32768.0;
            break;
        case platform::SampleType::Int32:
            sample = block.int32Channel(channel)[index] / 2147483648.0;
            break;
        case platform::SampleType::Float32:
            sample = std::isfinite(block.floatChannel(channel)[index]) ? block.floatChannel(channel)[index] : 0.0;
            break;
        }
        loudest = std::max(loudest, sample * sample);
    }
    return loudest;
}

// The mean power of the `count` samples before the last `skip` of `powers`; 0 while there are fewer.
double meanPower(const std::deque<double> &powers, std::size_t skip, std::size_t count)
{
    if (powers.size() < skip + count || count == 0)
        return 0;
    double sum = 0;
    for (std::size_t i = powers.size() - skip - count; i < powers.size() - skip; ++i)
        sum += powers[i];
    return sum / double(count);
}

} // namespace

MicrophoneStallFinder::MicrophoneStallFinder(int timelineRate) : m_timelineRate(timelineRate) {}

std::vector<MicrophoneStallFinder::Stall> MicrophoneStallFinder::add(const platform::PcmBuffer &block)
{
    std::vector<Stall> stalls;
    const int rate = block.format().sampleRate;
    if (rate <= 0)
        return stalls;
    const Scale scale{rate, std::size_t(std::lround(kEdgeSeconds * rate)),
                      std::size_t(std::lround(kRingSeconds * rate)), double(m_timelineRate) / rate};
    for (std::uint32_t i = 0; i < block.frameLength(); ++i)
        take(powerAt(block, i), scale, stalls);
    return stalls;
}

void MicrophoneStallFinder::take(double power, const Scale &scale, std::vector<Stall> &stalls)
{
    const std::size_t edge = scale.edge;
    const std::size_t ring = scale.ring;
    const int rate = scale.rate;
    if (power == 0) {
        if (m_zeros++ == 0) {
            m_zerosFrom = m_position;
            m_powerBefore = meanPower(m_recent, ring, edge - ring);
        }
    } else {
        const double seconds = double(m_zeros) / rate;
        if (seconds >= kShortestFillSeconds && seconds <= kLongestFillSeconds && m_powerBefore >= kAudiblePower
            && !m_ended) {
            m_ended =
                Stall{std::int64_t(std::llround(m_zerosFrom)), std::int64_t(std::llround(seconds * m_timelineRate))};
            m_powerAfter = 0;
            m_samplesAfter = 0;
        }
        m_zeros = 0;
    }
    if (m_ended) {
        // The sound after the fill, past the ringing: the fill counts once it is audible there too.
        if (m_samplesAfter >= std::int64_t(ring))
            m_powerAfter += power;
        if (++m_samplesAfter == std::int64_t(edge)) {
            if (m_powerAfter / double(edge - ring) >= kAudiblePower)
                stalls.push_back(*m_ended);
            m_ended.reset();
        }
    }
    m_recent.push_back(power);
    if (m_recent.size() > edge)
        m_recent.pop_front();
    m_position += scale.step;
}

} // namespace brelta::recording
