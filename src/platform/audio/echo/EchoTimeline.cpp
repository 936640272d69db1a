/*
 * Lays the reference and the microphone on one sample timeline: reference arrives as samples,
 * silence or gaps (which read as silence but are remembered), and each whole reference frame gets
 * one dBFS level. update must run after reference is added before the level queries see the new
 * frames. reset forgets samples, gaps and frame levels before an index. Breaks and stalls queue in
 * timeline order and are handed out once each.
 */
#include "platform/audio/echo/EchoTimeline.h"

#include "platform/audio/echo/SignalLevels.h"

#include <algorithm>

namespace brelta::platform::echo {

EchoTimeline::EchoTimeline(int frame) : m_frame(frame) {}

void EchoTimeline::addReference(std::span<const float> samples)
{
    m_reference.append(samples);
    m_referenceTotal += std::int64_t(samples.size());
}

void EchoTimeline::addReferenceSilence(std::int64_t samples)
{
    if (samples <= 0)
        return;
    m_reference.appendSilence(samples);
    m_referenceTotal += samples;
}

void EchoTimeline::addReferenceGap(std::int64_t samples)
{
    if (samples <= 0)
        return;
    // The gap is noted as [start, end) before its silence is appended, so overlapsGap still finds
    // it while its samples read as silence.
    m_gaps.emplace_back(m_referenceTotal, m_referenceTotal + samples);
    addReferenceSilence(samples);
}

std::int64_t EchoTimeline::padMicrophone()
{
    // Example: frame 160 and the microphone ending at 330 give partial 10 and padding 150,
    // bringing it to 480.
    const std::int64_t partial = m_microphone.end() % m_frame;
    const std::int64_t padding = partial == 0 ? 0 : m_frame - partial;
    m_microphone.appendSilence(padding);
    return padding;
}

void EchoTimeline::markMicrophoneStall(std::int64_t at, std::int64_t samples)
{
    if (samples > 0)
        m_stalls.emplace_back(at, samples);
}

void EchoTimeline::update()
{
    const std::int64_t wholeFrames = m_referenceTotal / m_frame;
    std::vector<float> samples(std::size_t(m_frame), 0.0f);
    // Starts after the last frame already measured, so each frame is measured once; a trailing
    // partial frame waits for a later call.
    for (std::int64_t f = m_frameBase + std::int64_t(m_frameDbfs.size()); f < wholeFrames; ++f) {
        m_reference.copy(f * m_frame, samples);
        m_frameDbfs.push_back(float(levelDbfs(samples)));
    }
}

void EchoTimeline::reset(std::int64_t index)
{
    // In steps of a second, so that appending stays cheap.
    const std::int64_t slack = 100 * std::int64_t(m_frame);
    m_microphone.dropBefore(index, slack);
    m_reference.dropBefore(index, slack);
    while (!m_gaps.empty() && m_gaps.front().second < index)
        m_gaps.pop_front();
    // Levels are dropped only in batches of more than 100 frames, never more than are held.
    // Example: frame 160, index 32000, base 0 drops 200 and moves the base to 200.
    const std::int64_t frameDrop = std::min(index / m_frame - m_frameBase, std::int64_t(m_frameDbfs.size()));
    if (frameDrop > 100) {
        m_frameDbfs.erase(m_frameDbfs.begin(), m_frameDbfs.begin() + frameDrop);
        m_frameBase += frameDrop;
    }
}

double EchoTimeline::referenceLevelIn(std::int64_t from, std::int64_t to) const
{
    const std::int64_t first = std::max(from / m_frame, m_frameBase);
    // `to` is rounded up so a frame partly inside counts; with no known frame the result stays
    // -130.
    const std::int64_t last = std::min((to + m_frame - 1) / m_frame, m_frameBase + std::int64_t(m_frameDbfs.size()));
    double loudest = -130;
    for (std::int64_t f = first; f < last; ++f)
        loudest = std::max(loudest, double(m_frameDbfs[std::size_t(f - m_frameBase)]));
    return loudest;
}

std::optional<double> EchoTimeline::soundShareIn(std::int64_t from, std::int64_t to, double soundDbfs) const
{
    const std::int64_t first = std::max(from / m_frame, m_frameBase);
    // Unlike referenceLevelIn, `to` rounds down: only frames wholly before it count.
    const std::int64_t last = std::min(to / m_frame, m_frameBase + std::int64_t(m_frameDbfs.size()));
    if (last <= first)
        return std::nullopt;
    std::int64_t active = 0;
    for (std::int64_t f = first; f < last; ++f)
        active += m_frameDbfs[std::size_t(f - m_frameBase)] > soundDbfs ? 1 : 0;
    return double(active) / double(last - first);
}

bool EchoTimeline::overlapsGap(std::int64_t from, std::int64_t to) const
{
    return std::any_of(m_gaps.begin(), m_gaps.end(),
                       [&](const auto &gap) { return gap.first < to && from < gap.second; });
}

bool EchoTimeline::takeBreak(std::int64_t index)
{
    // Only the front is checked: markBreak appends at a growing total, so the queue is in order,
    // and a call takes at most one break.
    if (m_breaks.empty() || m_breaks.front() > index)
        return false;
    m_breaks.pop_front();
    return true;
}

std::optional<std::int64_t> EchoTimeline::takeStall(std::int64_t index)
{
    if (m_stalls.empty() || m_stalls.front().first > index)
        return std::nullopt;
    const std::int64_t samples = m_stalls.front().second;
    m_stalls.pop_front();
    return samples;
}

std::optional<std::int64_t> EchoTimeline::nextStall() const
{
    if (m_stalls.empty())
        return std::nullopt;
    return m_stalls.front().first;
}

} // namespace brelta::platform::echo
