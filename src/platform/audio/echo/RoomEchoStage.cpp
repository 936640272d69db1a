#include "platform/audio/echo/RoomEchoStage.h"

#include <cmath>
#include <numbers>
#include <vector>

namespace brelta::platform::echo {

namespace {

// Half the taps of the interpolator that reads the reference between its samples (a Hann-windowed sinc).
constexpr int kInterpolationHalf = 8;

// Reference samples [from - shift, from - shift + out.size()): whole samples as they are, a fraction of one
// interpolated.
void copyShifted(const SampleStream &stream, std::int64_t from, double shift, std::span<float> out)
{
    const double whole = std::floor(shift);
    const double fraction = shift - whole;
    const std::int64_t start = from - std::int64_t(whole);
    if (fraction < 1e-6) {
        stream.copy(start, out);
        return;
    }
    // The sample at start + i - fraction from those at start + i - d, d within (-half, half].
    std::vector<float> around(out.size() + 2 * kInterpolationHalf, 0.0f);
    stream.copy(start - kInterpolationHalf, around);
    float taps[2 * kInterpolationHalf];
    for (int d = 1 - kInterpolationHalf; d <= kInterpolationHalf; ++d) {
        const double x = double(d) - fraction;
        const double sinc = std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
        taps[d + kInterpolationHalf - 1] =
            float(sinc * (0.5 + 0.5 * std::cos(std::numbers::pi * x / kInterpolationHalf)));
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
        float sum = 0;
        for (int d = 1 - kInterpolationHalf; d <= kInterpolationHalf; ++d)
            sum += around[i + std::size_t(kInterpolationHalf - d)] * taps[d + kInterpolationHalf - 1];
        out[i] = sum;
    }
}

std::unique_ptr<PartitionedEchoFilter> makeFilter(int sampleRate, int frame, int spanMs)
{
    const int length = int(std::llround((RoomEchoStage::kFilterLeadMs + spanMs) * double(sampleRate) / 1000));
    return std::make_unique<PartitionedEchoFilter>(sampleRate, frame, length);
}

} // namespace

RoomEchoStage::RoomEchoStage(int sampleRate, int frame)
    : m_frame(frame)
    , m_sampleRate(sampleRate)
    , m_filter(makeFilter(sampleRate, frame, kFilterSpanMs))
    , m_bands(frame, BandEchoSubtractor::bandResponse(m_filter->inputImpulseResponse(2 * frame), frame))
{}

void RoomEchoStage::reset(std::optional<double> lagMs, bool reverberant)
{
    if (reverberant != m_reverberant) {
        m_filter = makeFilter(m_sampleRate, m_frame, reverberant ? kReverberantSpanMs : kFilterSpanMs);
        m_reverberant = reverberant;
    }
    m_filter->reset();
    m_bands.reset();
    m_learnt = false;
    m_driftSamples = 0;
    m_aligned = lagMs.has_value();
    if (lagMs)
        m_filterOffset = std::llround((*lagMs - kFilterLeadMs) * m_sampleRate / 1000);
}

void RoomEchoStage::rest(bool resting)
{
    if (resting == m_resting)
        return;
    m_resting = resting;
    m_filter->reset();
    m_bands.reset();
    m_learnt = false;
}

void RoomEchoStage::filterUpTo(const SampleStream &microphone, const SampleStream &reference, std::int64_t to,
                               double driftSamples)
{
    std::vector<float> mic(std::size_t(m_frame), 0.0f);
    std::vector<float> far(mic.size(), 0.0f);
    std::vector<float> out(mic.size(), 0.0f);
    while (m_filtered.end() < to) {
        const std::int64_t from = m_filtered.end();
        microphone.copy(from, mic);
        if (running()) {
            copyShifted(reference, from - m_filterOffset, driftSamples, far);
            m_filter->process(mic, far, out);
            m_filtered.append(out);
        } else {
            m_filtered.append(mic);
        }
    }
}

void RoomEchoStage::update(const SampleStream &microphone, const SampleStream &reference, std::int64_t from,
                           double driftSamples, std::span<const float> micWindow, std::span<const float> micSpectrum,
                           bool echoAlone, std::span<float> out)
{
    m_driftSamples = driftSamples;
    filterUpTo(microphone, reference, from + 2 * m_frame, driftSamples);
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
    // The filter looks one frame ahead, on a reference lined up a little earlier than the echo, and where the
    // clocks drift the other way, earlier still (the interpolator reaching its half beyond).
    if (!m_aligned)
        return 0;
    const auto ahead = std::int64_t(std::ceil(std::max(0.0, -m_driftSamples))) + kInterpolationHalf;
    return from + 2 * m_frame - m_filterOffset + ahead;
}

void RoomEchoStage::forgetBefore(std::int64_t index)
{
    m_filtered.dropBefore(index, 100 * std::int64_t(m_frame));
}

} // namespace brelta::platform::echo
