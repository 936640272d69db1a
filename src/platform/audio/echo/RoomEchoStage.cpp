#include "platform/audio/echo/RoomEchoStage.h"

#include <cmath>
#include <vector>

namespace brelta::platform::echo {

RoomEchoStage::RoomEchoStage(int sampleRate, int frame)
    : m_frame(frame)
    , m_sampleRate(sampleRate)
    , m_filter(sampleRate, frame, int(std::llround((kFilterLeadMs + kFilterSpanMs) * double(sampleRate) / 1000)))
    , m_bands(frame, BandEchoSubtractor::bandResponse(m_filter.inputImpulseResponse(2 * frame), frame))
{}

void RoomEchoStage::reset(std::optional<double> lagMs)
{
    m_filter.reset();
    m_bands.reset();
    m_learnt = false;
    m_aligned = lagMs.has_value();
    if (lagMs)
        m_filterOffset = std::llround((*lagMs - kFilterLeadMs) * m_sampleRate / 1000);
}

void RoomEchoStage::rest(bool resting)
{
    if (resting == m_resting)
        return;
    m_resting = resting;
    m_filter.reset();
    m_bands.reset();
    m_learnt = false;
}

void RoomEchoStage::filterUpTo(const SampleStream &microphone, const SampleStream &reference, std::int64_t to)
{
    std::vector<float> mic(std::size_t(m_frame), 0.0f);
    std::vector<float> far(mic.size(), 0.0f);
    std::vector<float> out(mic.size(), 0.0f);
    while (m_filtered.end() < to) {
        const std::int64_t from = m_filtered.end();
        microphone.copy(from, mic);
        if (running()) {
            reference.copy(from - m_filterOffset, far);
            m_filter.process(mic, far, out);
            m_filtered.append(out);
        } else {
            m_filtered.append(mic);
        }
    }
}

void RoomEchoStage::update(const SampleStream &microphone, const SampleStream &reference, std::int64_t from,
                           std::span<const float> micWindow, std::span<const float> micSpectrum, bool echoAlone,
                           std::span<float> out)
{
    filterUpTo(microphone, reference, from + 2 * m_frame);
    if (!running())
        return;
    std::vector<float> linearWindow(2 * std::size_t(m_frame), 0.0f);
    m_filtered.copy(from, linearWindow);
    m_bands.updateAfterLinearStage(micWindow, micSpectrum, linearWindow, echoAlone, out);
    // Once it has shown its removal, the long filter holds the path: a frame of the user that the bands take for
    // echo alone upsets their average, not the filter.
    m_learnt = m_learnt || m_bands.learnt();
}

std::int64_t RoomEchoStage::referenceNeededFor(std::int64_t from) const
{
    // The filter looks one frame ahead, on a reference lined up a little earlier than the echo.
    return m_aligned ? from + 2 * m_frame - m_filterOffset : 0;
}

void RoomEchoStage::forgetBefore(std::int64_t index)
{
    m_filtered.dropBefore(index, 100 * std::int64_t(m_frame));
}

} // namespace brelta::platform::echo
