#include "platform/audio/echo/CouplingProbe.h"

#include "platform/audio/echo/SignalLevels.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace brelta::platform::echo {

namespace {

// Frames kept for the verdict: longer than any window asks about.
constexpr std::size_t kKeptFrames = 400;
// The path's energy is taken over this many of the filter's taps (2 ms): single reflections stand out less
// than the group they arrive in.
constexpr std::size_t kEnvelopeTaps = 16;
constexpr double kOnsetShare = 0.25;

double energyOf(const std::vector<float> &samples)
{
    double energy = 0;
    for (const float sample : samples)
        energy += double(sample) * sample;
    return energy;
}

// Averages groups of `factor` samples: a plain low-pass, enough for telling an echo.
void decimate(const std::vector<float> &in, int factor, std::vector<float> &out)
{
    for (std::size_t i = 0; i < out.size(); ++i) {
        float sum = 0;
        for (int k = 0; k < factor; ++k)
            sum += in[i * std::size_t(factor) + std::size_t(k)];
        out[i] = sum / float(factor);
    }
}

} // namespace

CouplingProbe::CouplingProbe(int sampleRate, int frame, int leadMs, int tailMs, double referenceSoundDbfs,
                             double audibleDbfs)
    : m_frame(2 * frame)
    , m_factor(sampleRate / kRate)
    , m_lead(sampleRate * leadMs / 1000)
    , m_tail(sampleRate * tailMs / 1000)
    , m_referenceSoundDbfs(referenceSoundDbfs)
    , m_audibleDbfs(audibleDbfs)
    , m_filter(kRate, m_frame / m_factor, (m_lead + m_tail) / m_factor)
{}

void CouplingProbe::reset(std::int64_t from)
{
    m_filter.reset();
    m_frames.clear();
    m_heardFrames = 0;
    m_position = from - from % m_frame;
}

void CouplingProbe::skipTo(std::int64_t from)
{
    if (from > m_position)
        m_position = from - from % m_frame;
}

void CouplingProbe::update(const EchoTimeline &timeline, std::int64_t to)
{
    std::vector<float> mic(std::size_t(m_frame), 0.0f);
    std::vector<float> far(mic.size(), 0.0f);
    std::vector<float> micLow(std::size_t(m_frame / m_factor), 0.0f);
    std::vector<float> farLow(micLow.size(), 0.0f);
    std::vector<float> out(micLow.size(), 0.0f);
    while (m_position + m_frame <= to) {
        const std::int64_t from = m_position;
        m_position += m_frame;
        timeline.microphone().copy(from, mic);
        // The filter models only an echo that comes after its reference: it gets the reference early by the
        // lead an echo may have.
        timeline.reference().copy(from + m_lead, far);
        decimate(mic, m_factor, micLow);
        decimate(far, m_factor, farLow);
        m_filter.process(micLow, farLow, out);
        const bool referenceSound =
            timeline.referenceLevelIn(from + m_lead - m_tail, from + m_lead + m_frame) > m_referenceSoundDbfs;
        if (!referenceSound || levelDbfs(mic) < m_audibleDbfs)
            continue;
        m_frames.push_back({from, energyOf(micLow), energyOf(out)});
        ++m_heardFrames;
        if (m_frames.size() > kKeptFrames)
            m_frames.pop_front();
    }
}

std::optional<double> CouplingProbe::explainedDb(std::int64_t from, std::int64_t to) const
{
    double microphone = 0;
    double residual = 0;
    bool any = false;
    for (const FrameEnergy &frame : m_frames) {
        if (frame.at < from || frame.at >= to)
            continue;
        microphone += frame.microphone;
        residual += frame.residual;
        any = true;
    }
    if (!any)
        return std::nullopt;
    return 10 * std::log10((microphone + 1e-12) / (residual + 1e-12));
}

} // namespace brelta::platform::echo

namespace brelta::platform::echo {

std::optional<double> CouplingProbe::echoOnsetMs() const
{
    const std::vector<float> taps = m_filter.echoPathResponse();
    if (taps.size() < kEnvelopeTaps)
        return std::nullopt;
    std::vector<double> envelope(taps.size() - kEnvelopeTaps + 1, 0.0);
    double sum = 0;
    for (std::size_t i = 0; i < taps.size(); ++i) {
        sum += double(taps[i]) * taps[i];
        if (i >= kEnvelopeTaps)
            sum -= double(taps[i - kEnvelopeTaps]) * taps[i - kEnvelopeTaps];
        if (i + 1 >= kEnvelopeTaps)
            envelope[i + 1 - kEnvelopeTaps] = sum;
    }
    const double strongest = *std::max_element(envelope.begin(), envelope.end());
    if (strongest <= 0)
        return std::nullopt;
    const auto onset = std::find_if(envelope.begin(), envelope.end(),
                                    [strongest](double energy) { return energy >= kOnsetShare * strongest; });
    // The middle of the first window that reaches it; the filter's reference runs ahead by the lead.
    const double tap = double(onset - envelope.begin()) + double(kEnvelopeTaps) / 2;
    return tap * 1000 / kRate - double(m_lead) * 1000 / (m_factor * kRate);
}

} // namespace brelta::platform::echo
