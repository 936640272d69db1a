#include "recording/web/MicrophoneStallFinder.h"

#include <algorithm>
#include <cmath>

namespace brelta::recording {

namespace {

constexpr double kShortestFillSeconds = 0.005;
constexpr double kLongestFillSeconds = 0.5;

// Whether every channel's sample of frame `index` is zero: the same test for every sample type.
bool silentAt(const platform::PcmBuffer &block, std::uint32_t index)
{
    const int bytes = platform::bytesPerSample(block.format().sampleType);
    for (int channel = 0; channel < block.format().channels; ++channel) {
        const std::span<const std::byte> sample =
            block.channelBytes(channel).subspan(std::size_t(index) * bytes, bytes);
        if (std::any_of(sample.begin(), sample.end(), [](std::byte b) { return b != std::byte{0}; }))
            return false;
    }
    return true;
}

} // namespace

MicrophoneStallFinder::MicrophoneStallFinder(int timelineRate) : m_timelineRate(timelineRate) {}

std::vector<MicrophoneStallFinder::Stall> MicrophoneStallFinder::add(const platform::PcmBuffer &block)
{
    std::vector<Stall> stalls;
    const int rate = block.format().sampleRate;
    if (rate <= 0)
        return stalls;
    const double step = double(m_timelineRate) / rate;
    for (std::uint32_t i = 0; i < block.frameLength(); ++i) {
        if (silentAt(block, i)) {
            if (m_silenceSeconds == 0)
                m_silenceFrom = m_position + i * step;
            m_silenceSeconds += 1.0 / rate;
            continue;
        }
        if (m_heardSound && m_silenceSeconds >= kShortestFillSeconds && m_silenceSeconds <= kLongestFillSeconds)
            stalls.push_back({std::int64_t(std::llround(m_silenceFrom)),
                              std::int64_t(std::llround(m_silenceSeconds * m_timelineRate))});
        m_heardSound = true;
        m_silenceSeconds = 0;
    }
    m_position += block.frameLength() * step;
    return stalls;
}

} // namespace brelta::recording
