#include "platform/audio/echo/BandEchoSubtractor.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace brelta::platform::echo {

namespace {

// Per hop of 10 ms: memory of about 200 ms.
constexpr float kLearning = 0.95f;
constexpr float kOverestimate = 2.0f;
constexpr float kGainFloor = 0.1f;
constexpr float kRelease = 0.6f;
// The microphone holds more than echo when what is left is this many times what the weights leave of it.
constexpr double kNearEndMargin = 4.0;
constexpr int kLearntAdaptations = 50;
// Share of what the weights leave that lies along the echo they take away, above which it is echo too, and
// above which the weights learn anew even though they leave much more than before. Two voices line up by
// chance up to about half as much, in the few bands that carry most of their energy: learning there would
// take some of the user into the weights.
constexpr double kFollowingShare = 0.4;
constexpr double kRelearnShare = 0.85;
constexpr float kClippedLevel = 0.999f;
constexpr double kLearntRemoval = 100.0; // 20 dB

std::complex<float> bin(const float *values, std::size_t k)
{
    return {values[2 * k], values[2 * k + 1]};
}

} // namespace

BandEchoSubtractor::BandEchoSubtractor(int frame, std::vector<std::complex<float>> inputResponse)
    : m_frame(frame)
    , m_size(2 * frame)
    , m_window(std::size_t(2 * frame))
    , m_tail(std::size_t(frame), 0.0f)
    , m_bands(std::size_t(frame + 1))
    , m_inputResponse(std::move(inputResponse))
    , m_suppressor(frame + 1)
    , m_bandMicrophone(std::size_t(frame + 1))
    , m_bandSource(std::size_t(frame + 1))
    , m_suppressedTail(std::size_t(frame), 0.0f)
    , m_transform(2 * frame, "echo subtraction")
    , m_stageTransform(2 * frame, "echo subtraction's linear stage")
{
    for (int n = 0; n < m_size; ++n)
        m_window[std::size_t(n)] = float(std::sqrt(0.5 - 0.5 * std::cos(2 * std::numbers::pi * n / m_size)));
}

std::vector<std::complex<float>> BandEchoSubtractor::bandResponse(std::span<const float> impulseResponse, int frame)
{
    RealTransform transform(2 * frame, "filter response");
    float *samples = transform.samples(0);
    std::fill(samples, samples + 2 * frame + 2, 0.0f);
    std::copy_n(impulseResponse.begin(), std::min<std::size_t>(impulseResponse.size(), std::size_t(2 * frame)),
                samples);
    transform.forward(0);
    std::vector<std::complex<float>> response(std::size_t(frame + 1));
    for (std::size_t k = 0; k < response.size(); ++k)
        response[k] = bin(transform.spectrum(0), k);
    return response;
}

void BandEchoSubtractor::save(Snapshot &snapshot) const
{
    snapshot.bands.assign(m_bands.begin(), m_bands.end());
    snapshot.adaptations = m_adaptations;
    snapshot.learntOnce = m_learntOnce;
    snapshot.micPower = m_micPower;
    snapshot.errorPower = m_errorPower;
}

void BandEchoSubtractor::restore(const Snapshot &snapshot)
{
    std::copy(snapshot.bands.begin(), snapshot.bands.end(), m_bands.begin());
    m_adaptations = snapshot.adaptations;
    m_learntOnce = snapshot.learntOnce;
    m_micPower = snapshot.micPower;
    m_errorPower = snapshot.errorPower;
}

void BandEchoSubtractor::reset()
{
    std::fill(m_bands.begin(), m_bands.end(), Band{});
    m_adaptations = 0;
    m_learntOnce = false;
    m_micPower = 0;
    m_errorPower = 0;
    m_suppressor.reset();
}

void BandEchoSubtractor::update(std::span<const float> microphone, std::span<const float> reference, bool echoAlone,
                                std::span<float> out, double referenceShift)
{
    applyWindow(microphone, m_transform.samples(0));
    applyWindow(reference, m_transform.samples(1));
    m_transform.forward(0);
    m_transform.forward(1);
    if (referenceShift != 0) {
        float *ref = m_transform.spectrum(1);
        const std::complex<double> step = std::polar(1.0, -2 * std::numbers::pi * referenceShift / m_size);
        std::complex<double> turn = 1;
        for (std::size_t k = 0; k < m_bands.size(); ++k) {
            const std::complex<float> shifted = bin(ref, k) * std::complex<float>(turn);
            ref[2 * k] = shifted.real();
            ref[2 * k + 1] = shifted.imag();
            turn *= step;
        }
    }
    const float *spectrum = m_transform.spectrum(0);
    m_microphoneSpectrum.assign(spectrum, spectrum + m_size + 2);
    subtract(microphone, echoAlone, out);
}

void BandEchoSubtractor::updateAfterLinearStage(std::span<const float> microphone,
                                                std::span<const float> microphoneSpectrum,
                                                std::span<const float> linear, bool echoAlone, std::span<float> out)
{
    std::copy(microphoneSpectrum.begin(), microphoneSpectrum.end(), m_transform.spectrum(0));
    applyWindow(linear, m_stageTransform.samples(0));
    m_stageTransform.forward(0);
    const float *mic = m_transform.spectrum(0);
    const float *stage = m_stageTransform.spectrum(0);
    float *estimate = m_transform.spectrum(1);
    for (std::size_t k = 0; k < m_bands.size(); ++k) {
        const std::complex<float> echo = m_inputResponse[k] * bin(mic, k) - bin(stage, k);
        estimate[2 * k] = echo.real();
        estimate[2 * k + 1] = echo.imag();
    }
    subtract(microphone, echoAlone, out);
}

bool BandEchoSubtractor::learnt() const
{
    return m_adaptations >= kLearntAdaptations && m_micPower >= kLearntRemoval * (m_errorPower + kTiny);
}

void BandEchoSubtractor::applyWindow(std::span<const float> samples, float *out) const
{
    for (int n = 0; n < m_size; ++n)
        out[n] = samples[std::size_t(n)] * m_window[std::size_t(n)];
}

// Subtracts the weighted reference (spectrum 1 of m_transform) from the microphone's (spectrum 0, which it
// overwrites) and puts out the frame; `microphone` is the window as it came.
void BandEchoSubtractor::subtract(std::span<const float> microphone, bool echoAlone, std::span<float> out)
{
    float *micTime = m_transform.samples(0);
    float *spectrum = m_transform.spectrum(0);
    const float *ref = m_transform.spectrum(1);
    double micPower = 0;
    double errorPower = 0;
    double residualPower = 0;
    double echoPower = 0;
    std::complex<double> alongEcho = 0;
    for (std::size_t k = 0; k < m_bands.size(); ++k) {
        const Band &band = m_bands[k];
        const std::complex<float> x = bin(spectrum, k);
        const std::complex<float> r = bin(ref, k);
        const std::complex<float> echo = band.weight * r;
        const std::complex<float> e = x - echo;
        micPower += std::norm(x);
        errorPower += std::norm(e);
        residualPower += band.residualShare * std::norm(r);
        echoPower += std::norm(echo);
        alongEcho += std::complex<double>(e * std::conj(echo));
    }
    // What the weights leave is the user where it has nothing of the echo's shape. Where it has (it grows or
    // shrinks with the echo they take away, band by band), the echo path has changed under them: a volume
    // turned up, the laptop moved, the captures slipped.
    m_previousResidualFollowsEcho = m_residualFollowsEcho;
    const double following = std::norm(alongEcho) / (echoPower * errorPower + kTiny);
    m_residualFollowsEcho = following > kFollowingShare;
    m_previousNearEnd = m_nearEnd;
    m_nearEnd = errorPower > kNearEndMargin * residualPower + kTiny;
    m_previousClipped = m_clipped;
    m_clipped = std::any_of(microphone.begin(), microphone.end(),
                            [](float sample) { return std::abs(sample) >= kClippedLevel; });
    // Once learnt, the weights themselves tell the user talking over the echo (what they leave grows), where
    // the canceller's removal does not: it suppresses the user along with the echo. A clipped microphone
    // holds an echo the weights cannot follow. What they leave plainly following the echo is the path that
    // changed: they learn it anew.
    // Behind a linear stage, what the weights leave wavers while that stage adapts: once they have learnt,
    // a lapse in their removal is no reason to learn from frames in which they find the user.
    const bool learnedEnough = m_inputResponse.empty() ? learnt() : m_learntOnce;
    const bool adapt = echoAlone && !m_clipped && (!learnedEnough || !m_nearEnd || following > kRelearnShare);

    for (std::size_t k = 0; k < m_bands.size(); ++k) {
        Band &band = m_bands[k];
        const std::complex<float> x = bin(spectrum, k);
        const std::complex<float> r = bin(ref, k);
        const std::complex<float> e = x - band.weight * r;
        const float refPower = std::norm(r);
        const float expectedResidual = band.residualShare * refPower;
        const float power = std::norm(e);
        if (adapt) {
            band.crossSpectrum = kLearning * band.crossSpectrum + (1 - kLearning) * x * std::conj(r);
            band.refPower = kLearning * band.refPower + (1 - kLearning) * refPower;
            band.errorPower = kLearning * band.errorPower + (1 - kLearning) * power;
            band.weight = band.crossSpectrum / (band.refPower + kTiny);
            band.residualShare = band.errorPower / (band.refPower + kTiny);
        }
        const float wiener = 1.0f - kOverestimate * expectedResidual / (power + kTiny);
        const float gain = std::clamp(wiener, kGainFloor, 1.0f);
        band.gain = std::max(gain, kRelease * band.gain + (1 - kRelease) * gain);
        spectrum[2 * k] = e.real() * band.gain;
        spectrum[2 * k + 1] = e.imag() * band.gain;
        m_bandMicrophone[k] = x;
        m_bandSource[k] = r;
    }
    if (adapt) {
        ++m_adaptations;
        m_micPower = kLearning * m_micPower + (1 - kLearning) * micPower;
        m_errorPower = kLearning * m_errorPower + (1 - kLearning) * errorPower;
        m_learntOnce = m_learntOnce || learnt();
    }

    if (out.empty()) {
        // Nobody takes this frame: the transform back is saved, and should the output be wanted again, it
        // fades in over one frame.
        std::fill(m_tail.begin(), m_tail.end(), 0.0f);
        std::fill(m_suppressedTail.begin(), m_suppressedTail.end(), 0.0f);
        m_suppressed.clear();
        return;
    }
    // Only a frame that follows the echo's source nearly throughout is wanted with its bands suppressed: the
    // transform back of the suppressed spectrum (into the reference's buffers, which have served) is spent there.
    const std::span<const float> gains = m_suppressor.update(m_bandMicrophone, m_bandSource);
    const bool suppress = m_suppressor.holdsEchoOnly();
    if (suppress) {
        float *suppressedSpectrum = m_transform.spectrum(1);
        for (std::size_t k = 0; k < m_bands.size(); ++k) {
            suppressedSpectrum[2 * k] = spectrum[2 * k] * gains[k];
            suppressedSpectrum[2 * k + 1] = spectrum[2 * k + 1] * gains[k];
        }
        m_transform.inverse(1);
    }
    m_transform.inverse(0);
    const float *suppressedTime = m_transform.samples(1);
    m_suppressed.resize(suppress ? std::size_t(m_frame) : 0);
    for (int n = 0; n < m_frame; ++n) {
        const auto i = std::size_t(n);
        out[i] = m_tail[i] + micTime[n] * m_window[i];
        if (suppress)
            m_suppressed[i] = m_suppressedTail[i] + suppressedTime[n] * m_window[i];
        m_tail[i] = micTime[n + m_frame] * m_window[i + std::size_t(m_frame)];
        // A suppressed frame after one that was not goes on from what was put out.
        m_suppressedTail[i] = suppress ? suppressedTime[n + m_frame] * m_window[i + std::size_t(m_frame)] : m_tail[i];
    }
}

} // namespace brelta::platform::echo
