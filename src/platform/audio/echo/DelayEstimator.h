#pragma once

#include "platform/audio/echo/RealTransform.h"
#include "platform/audio/echo/SampleStream.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace brelta::platform::echo {

// Finds how far the echo in the microphone trails the reference: a cross-correlation with phase transform
// (GCC-PHAT) on audio reduced to 8 kHz, whose peak stays sharp for speech, where a plain correlation smears
// over the voice's pitch period. Keeps nothing between estimates but its buffers.
class DelayEstimator
{
public:
    // Rate of the audio it correlates, and the spacing of the lags it can tell apart.
    static constexpr int kEstimationRate = 8000;
    static constexpr double kLagStepMs = 1000.0 / kEstimationRate;
    // A peak this high over the correlation's spread is the echo at once.
    static constexpr double kStrongPeakRatio = 16.0;

    DelayEstimator(int sampleRate, int maxLagMs, int maxLeadMs);

    // Samples (at the stream rate) of microphone audio one estimate looks at, and the reference it needs
    // before and after that window.
    std::int64_t windowSamples() const { return std::int64_t(m_window) * m_factor; }
    std::int64_t lagSamples() const { return std::int64_t(m_maxLag) * m_factor; }
    std::int64_t leadSamples() const { return std::int64_t(m_maxLead) * m_factor; }

    struct Peak
    {
        double lagMs = 0;
        double ratio = 0; // height over the correlation's spread
        // A second peak, clearly apart and nearly as high: the echo may just have moved there.
        std::optional<double> rivalLagMs;
    };

    // The lag in milliseconds of the echo in microphone[start, start + window) behind the reference, or
    // nothing when the correlation shows no clear peak, or its peak lies on the most an echo may lead (the
    // flank of the microphone's own sound coming back in the output).
    std::optional<Peak> estimate(const SampleStream &microphone, const SampleStream &reference, std::int64_t start);

private:
    double toMs(int m) const;
    double coherenceAt(int m) const;
    void decimate(const SampleStream &stream, std::int64_t from, int count, float *out) const;

    // The decimated windows of the last estimate, before the transform.
    std::vector<float> m_microphoneWindow;
    std::vector<float> m_referenceWindow;
    int m_factor;
    int m_window;
    int m_maxLag;
    int m_maxLead;
    int m_size;
    RealTransform m_transform;
};

} // namespace brelta::platform::echo
