#include "platform/audio/echo/DelayEstimator.h"

#include "platform/audio/echo/SignalLevels.h"

#include <algorithm>
#include <cmath>
#include <span>

namespace brelta::platform::echo {

namespace {

constexpr int kEstimationWindowMs = 1500;
// The peak's height over the correlation's spread for an estimate to count.
constexpr double kMinPeakRatio = 8.0;
// Below this correlation coefficient at its lag, a peak is two streams' onsets lining up, not an echo: an echo
// as quiet as the user talking over it still reaches about 0.17, chance stays below about 0.06 (a voice over a
// chord on the output, in headphones).
constexpr double kMinCoherence = 0.1;
// A second peak at least this far from the highest and at least this share of its height is a jump seen once.
// A room's reflections right after the direct sound reach about half of its height.
constexpr int kRivalApartMs = 2;
constexpr double kRivalShare = 0.6;

// A power of two that holds the window and the reference around it without the correlation wrapping.
int transformSize(int window, int maxLag, int maxLead)
{
    int size = 1;
    while (size < 2 * window + maxLag + maxLead)
        size *= 2;
    return size;
}

} // namespace

DelayEstimator::DelayEstimator(int sampleRate, int maxLagMs, int maxLeadMs)
    : m_factor(sampleRate / kEstimationRate)
    , m_window(kEstimationRate * kEstimationWindowMs / 1000)
    , m_maxLag(kEstimationRate * maxLagMs / 1000)
    , m_maxLead(kEstimationRate * maxLeadMs / 1000)
    , m_size(transformSize(m_window, m_maxLag, m_maxLead))
    , m_transform(m_size, "echo delay estimator")
{}

std::optional<DelayEstimator::Peak> DelayEstimator::estimate(const SampleStream &microphone,
                                                             const SampleStream &reference, std::int64_t start)
{
    const int refLength = m_window + m_maxLag + m_maxLead;
    decimate(microphone, start, m_window, m_transform.samples(0));
    decimate(reference, start - lagSamples(), refLength, m_transform.samples(1));
    std::fill(m_transform.samples(0) + m_window, m_transform.samples(0) + m_size + 2, 0.0f);
    std::fill(m_transform.samples(1) + refLength, m_transform.samples(1) + m_size + 2, 0.0f);

    m_microphoneWindow.assign(m_transform.samples(0), m_transform.samples(0) + m_window);
    m_referenceWindow.assign(m_transform.samples(1), m_transform.samples(1) + refLength);
    m_transform.forward(0);
    m_transform.forward(1);
    // conj(mic) × ref, whitened: every frequency votes with its phase alone.
    float *mic = m_transform.spectrum(0);
    float *ref = m_transform.spectrum(1);
    for (int bin = 0; bin <= m_size / 2; ++bin) {
        const float re = mic[2 * bin] * ref[2 * bin] + mic[2 * bin + 1] * ref[2 * bin + 1];
        const float im = mic[2 * bin] * ref[2 * bin + 1] - mic[2 * bin + 1] * ref[2 * bin];
        const float magnitude = std::sqrt(re * re + im * im) + 1e-12f;
        ref[2 * bin] = re / magnitude;
        ref[2 * bin + 1] = im / magnitude;
    }
    float *correlation = m_transform.samples(1);
    m_transform.inverse(1);

    // correlation[m] pairs microphone sample i with reference sample i + m of the window, which lies
    // maxLag - m samples before it on the timeline.
    const int range = m_maxLag + m_maxLead;
    int best = 0;
    double energy = 0;
    for (int m = 0; m <= range; ++m) {
        energy += double(correlation[m]) * correlation[m];
        if (correlation[m] > correlation[best])
            best = m;
    }
    const double spread = std::sqrt(energy / (range + 1));
    if (spread <= 0 || correlation[best] / spread < kMinPeakRatio)
        return std::nullopt;
    // The whitened correlation peaks wherever the two streams' onsets line up, whatever they hold; an echo
    // also makes the microphone follow the reference's waveform there.
    if (std::abs(coherenceAt(best)) < kMinCoherence)
        return std::nullopt;
    // An echo lags the output or leads it by less than the bound, which leaves a margin for the captures'
    // dating: a peak on the bound itself is the flank of one further ahead, the microphone's own sound played
    // back soon after (a headset's sidetone), and no echo.
    const int apart = kEstimationRate * kRivalApartMs / 1000;
    if (m_maxLead > apart && best >= range - apart)
        return std::nullopt;
    Peak peak{toMs(best), correlation[best] / spread, std::nullopt};
    // A window in which the captures slipped holds the echo at two lags.
    int rival = -1;
    for (int m = 0; m <= range; ++m)
        if (std::abs(m - best) > apart && (rival < 0 || correlation[m] > correlation[rival]))
            rival = m;
    if (rival >= 0 && correlation[rival] / spread >= kStrongPeakRatio
        && correlation[rival] >= kRivalShare * correlation[best] && std::abs(coherenceAt(rival)) >= kMinCoherence)
        peak.rivalLagMs = toMs(rival);
    return peak;
}

double DelayEstimator::toMs(int m) const
{
    return double(m_maxLag - m) * 1000.0 / kEstimationRate;
}

double DelayEstimator::coherenceAt(int m) const
{
    return correlationCoefficient(m_microphoneWindow,
                                  std::span(m_referenceWindow).subspan(std::size_t(m), std::size_t(m_window)));
}

void DelayEstimator::decimate(const SampleStream &stream, std::int64_t from, int count, float *out) const
{
    // Averages groups of `m_factor` samples: a plain low-pass, enough for finding a delay.
    std::vector<float> group(std::size_t(m_factor), 0.0f);
    for (int i = 0; i < count; ++i) {
        stream.copy(from + std::int64_t(i) * m_factor, group);
        float sum = 0;
        for (const float sample : group)
            sum += sample;
        out[i] = sum / float(m_factor);
    }
}

} // namespace brelta::platform::echo
