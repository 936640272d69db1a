/*
 * Holds a stream's samples from timeline index m_base on. Appends grow the end, copy reads any
 * range with zeros outside what is held, and dropBefore trims the front and moves m_base.
 */
#include "platform/audio/echo/SampleStream.h"

#include <algorithm>
#include <cmath>

namespace brelta::platform::echo {

void SampleStream::append(std::span<const float> input)
{
    // No reserve() here: an exact one on every small append would copy the whole stream each time.
    for (const float sample : input)
        m_samples.push_back(std::isfinite(sample) ? std::clamp(sample, -1.0f, 1.0f) : 0.0f);
}

void SampleStream::appendSilence(std::int64_t count)
{
    if (count > 0)
        m_samples.resize(m_samples.size() + std::size_t(count), 0.0f);
}

void SampleStream::copy(std::int64_t from, std::span<float> out) const
{
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::int64_t at = from + std::int64_t(i);
        out[i] = (at >= m_base && at < end()) ? m_samples[std::size_t(at - m_base)] : 0.0f;
    }
}

void SampleStream::dropBefore(std::int64_t index, std::int64_t slack)
{
    const std::int64_t drop = std::min(index - m_base, std::int64_t(m_samples.size()));
    // The erase moves every remaining sample, so it waits until more than slack samples lie before
    // index. An index past end() drops all held ones.
    if (drop <= slack)
        return;
    m_samples.erase(m_samples.begin(), m_samples.begin() + drop);
    m_base += drop;
}

} // namespace brelta::platform::echo
