#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace brelta::platform::echo {

// One stream's recent samples, addressed by their index on the shared timeline; outside what is held, the
// stream reads as silence. Non-finite samples are taken as silence and louder ones are clipped.
class SampleStream
{
public:
    std::int64_t end() const { return m_base + std::int64_t(m_samples.size()); }

    void append(std::span<const float> input);
    void appendSilence(std::int64_t count);
    void copy(std::int64_t from, std::span<float> out) const;
    // Forgets samples before `index`, in steps of more than `slack` so that appending stays cheap.
    void dropBefore(std::int64_t index, std::int64_t slack);

private:
    std::vector<float> m_samples;
    std::int64_t m_base = 0; // timeline index of m_samples[0]
};

} // namespace brelta::platform::echo
