#include "platform/audio/echo/ResidualEchoSuppressor.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace brelta::platform::echo {

namespace {

// Per frame of 10 ms: what is learnt has a memory of about 200 ms.
constexpr float kLearning = 0.95f;
// How fast the reference's power dies away behind it in the room: about 60 dB in 300 ms.
constexpr float kTailDecay = 0.63f;
// Where the linear stages cannot be trusted, the echo counts ten times over, and before any frame of echo alone
// showed the path it is taken as loud as the reference in each band.
constexpr float kDoubtMargin = 10.0f;
constexpr float kUnknownPath = 1.0f;
// A frame the decision kept holds the user, unless its echo estimate comes within this of all it holds.
constexpr double kUserOverEcho = 1.5;
// A band whose echo estimate reaches `from` times its power starts to go, and is down to the floor at `to`.
// Where the user may talk a band goes only where the estimate plainly exceeds it: taking a band out of the
// user's voice bends it, and an estimate that is off in one band by a few dB would do so on every word.
struct Thresholds
{
    float from;
    float to;
};
constexpr Thresholds kEchoAlone{0.1f, 1.0f};
constexpr Thresholds kUserMayTalk{3.0f, 10.0f};
// What a band the echo fills keeps: 60 dB down.
constexpr float kFloor = 1e-3f;
// A gain recovers by this share of the way per frame: a band does not flicker, and the user starting to talk in a
// band the echo held is back within a frame.
constexpr float kRecovery = 0.8f;
// A frame of echo alone teaches a band only where the reference plays in it, within 20 dB of what it learnt
// there: a band that holds only the far end's steady noise, or nothing, shows nothing of the echo's path, and
// the user's first sounds there, taken for echo alone, would be learnt as what the stages leave.
constexpr float kPlaying = 0.01f;
// What the linear stages leave of an echo is at most four times the echo (a filter out of step in phase with
// it); more than that, against the path learnt so far, is the user's voice and is not learnt as echo.
constexpr float kMostLeft = 4.0f;
// A band's steady noise may rise by 3 dB a second.
constexpr float kNoiseRise = 1.0069f;
// A gain this near one (-0.01 dB) is one.
constexpr float kPassingGain = 0.999f;
constexpr float kLargestRatio = 100.0f;
constexpr float kTiny = 1e-12f;

float powerAt(const float *spectrum, std::size_t k)
{
    return spectrum[2 * k] * spectrum[2 * k] + spectrum[2 * k + 1] * spectrum[2 * k + 1];
}

// The gain for a band whose echo estimate is `ratio` times its power: log-linear from 1 down to the floor.
float gainFor(float ratio, const Thresholds &thresholds)
{
    if (ratio <= thresholds.from)
        return 1.0f;
    if (ratio >= thresholds.to)
        return kFloor;
    return std::exp(std::log(kFloor) * std::log(ratio / thresholds.from) / std::log(thresholds.to / thresholds.from));
}

} // namespace

ResidualEchoSuppressor::ResidualEchoSuppressor(int frame)
    : m_frame(frame)
    , m_window(std::size_t(2 * frame))
    , m_bands(std::size_t(frame + 1))
    , m_ratios(std::size_t(frame + 1), 0.0f)
    , m_previousMicrophone(std::size_t(frame), 0.0f)
    , m_previousLinear(std::size_t(frame), 0.0f)
    , m_previousReference(std::size_t(frame), 0.0f)
    , m_microphoneSpectrum(std::size_t(2 * frame + 2), 0.0f)
    , m_tail(std::size_t(frame), 0.0f)
    , m_output(std::size_t(frame), 0.0f)
    , m_transform(2 * frame, "residual echo suppression")
{
    const int size = 2 * frame;
    for (int n = 0; n < size; ++n)
        m_window[std::size_t(n)] = float(std::sqrt(0.5 - 0.5 * std::cos(2 * std::numbers::pi * n / size)));
}

void ResidualEchoSuppressor::reset()
{
    for (Band &band : m_bands) {
        band.referencePower = 0;
        band.microphonePower = 0;
        band.residualPower = 0;
        band.removedPower = 0;
    }
    m_learnFrames = 0;
}

void ResidualEchoSuppressor::analyse(std::span<const float> previous, std::span<const float> current, int buffer)
{
    float *samples = m_transform.samples(buffer);
    const auto frame = std::size_t(m_frame);
    for (std::size_t n = 0; n < frame; ++n) {
        samples[n] = previous[n] * m_window[n];
        samples[n + frame] = current[n] * m_window[n + frame];
    }
    m_transform.forward(buffer);
}

float ResidualEchoSuppressor::echoEstimate(const Band &band, float removed, Trust trust) const
{
    if (trust == Trust::NoEcho)
        return 0.0f;
    if (trust == Trust::Linear && learnt()) {
        // Two views of what the linear stages leave, and the smaller counts: the reference through what they left
        // of it, and what they took out of this very frame through what they left beside it. The first alone
        // lags the echo's own rise and fall; the second alone takes a user the stages bent for echo.
        const float fromReference = band.residualPower / (band.referencePower + kTiny) * band.referenceTail;
        const float fromRemoved = removed * std::min(band.residualPower / (band.removedPower + kTiny), 1.0f);
        return std::min(fromReference, fromRemoved);
    }
    const float path = m_learnFrames > 0 ? band.microphonePower / (band.referencePower + kTiny) : kUnknownPath;
    return kDoubtMargin * path * band.referenceTail;
}

void ResidualEchoSuppressor::pass(const Frame &frame)
{
    const auto size = std::size_t(m_frame);
    for (std::size_t n = 0; n < size; ++n) {
        m_output[n] = m_tail[n] + m_previousLinear[n] * m_window[n] * m_window[n];
        m_tail[n] = frame.linear[n] * m_window[n + size] * m_window[n + size];
    }
    for (Band &band : m_bands)
        band.referenceTail *= kTailDecay;
    m_previousUserMayTalk = frame.userMayTalk;
    m_meanGain = 1.0f;
    std::copy(frame.microphone.begin(), frame.microphone.end(), m_previousMicrophone.begin());
    std::copy(frame.linear.begin(), frame.linear.end(), m_previousLinear.begin());
    std::copy(frame.reference.begin(), frame.reference.end(), m_previousReference.begin());
}

std::span<const float> ResidualEchoSuppressor::update(const Frame &frame)
{
    const bool referenceSilent =
        std::all_of(frame.reference.begin(), frame.reference.end(), [](float sample) { return sample == 0.0f; });
    // With every gain at one the transforms give back what went in: while nothing plays (or nothing reaches the
    // microphone) and no band is held down, the frame passes without them. An estimate from a tail that only
    // dies away keeps the gains at one.
    const bool passes = m_passing && !frame.echoAlone && frame.trust == m_previousTrust
                        && (frame.trust == Trust::NoEcho || (referenceSilent && m_previousReferenceSilent));
    m_previousTrust = frame.trust;
    m_previousReferenceSilent = referenceSilent;
    if (passes) {
        pass(frame);
        return m_output;
    }
    analyse(m_previousMicrophone, frame.microphone, 0);
    std::copy_n(m_transform.spectrum(0), m_microphoneSpectrum.size(), m_microphoneSpectrum.begin());
    analyse(m_previousReference, frame.reference, 1);
    analyse(m_previousLinear, frame.linear, 0);
    float *linear = m_transform.spectrum(0);
    const float *reference = m_transform.spectrum(1);
    const float *microphone = m_microphoneSpectrum.data();

    if (frame.echoAlone)
        ++m_learnFrames;
    double outputSum = 0;
    double echoSum = 0;
    for (std::size_t k = 0; k < m_bands.size(); ++k) {
        Band &band = m_bands[k];
        const float output = powerAt(linear, k);
        const float removedRe = microphone[2 * k] - linear[2 * k];
        const float removedIm = microphone[2 * k + 1] - linear[2 * k + 1];
        const float removed = removedRe * removedRe + removedIm * removedIm;
        band.referenceTail = std::max(powerAt(reference, k), kTailDecay * band.referenceTail);
        band.noise = band.noise < 0 ? output : std::min(output, band.noise * kNoiseRise);
        const bool learnedBefore = m_learnFrames > 1;
        if (frame.echoAlone && (!learnedBefore || band.referenceTail >= kPlaying * band.referencePower)) {
            // The noise is no echo the stages left.
            float left = std::max(output - band.noise, 0.0f);
            if (learnedBefore)
                left = std::min(left,
                                kMostLeft * band.microphonePower / (band.referencePower + kTiny) * band.referenceTail);
            band.referencePower = kLearning * band.referencePower + (1 - kLearning) * band.referenceTail;
            band.microphonePower = kLearning * band.microphonePower + (1 - kLearning) * powerAt(microphone, k);
            band.residualPower = kLearning * band.residualPower + (1 - kLearning) * left;
            band.removedPower = kLearning * band.removedPower + (1 - kLearning) * removed;
        }
        const float echo = echoEstimate(band, removed, frame.trust);
        m_ratios[k] = std::min(echo / (output + kTiny), kLargestRatio);
        outputSum += output;
        echoSum += echo;
    }

    // The window spans the frame before too: a user found in either is gone along with it.
    const bool userMayTalk = (frame.userMayTalk || m_previousUserMayTalk) && outputSum > kUserOverEcho * echoSum;
    m_previousUserMayTalk = frame.userMayTalk;
    const Thresholds &thresholds = userMayTalk ? kUserMayTalk : kEchoAlone;
    // Each band's ratio is shared with its neighbours, so that a lone band does not stand out of the bands
    // around it (a warble), each capped where it is taken out whole so that one loud band does not reach far.
    double gainSum = 0;
    m_passing = true;
    const std::size_t last = m_bands.size() - 1;
    const auto capped = [&](std::size_t k) { return std::min(m_ratios[k], thresholds.to); };
    for (std::size_t k = 0; k <= last; ++k) {
        const float shared =
            0.25f * capped(k == 0 ? 0 : k - 1) + 0.5f * capped(k) + 0.25f * capped(k == last ? last : k + 1);
        const float gain = gainFor(shared, thresholds);
        Band &band = m_bands[k];
        band.gain = gain < band.gain ? gain : band.gain + kRecovery * (gain - band.gain);
        linear[2 * k] *= band.gain;
        linear[2 * k + 1] *= band.gain;
        gainSum += band.gain;
        m_passing = m_passing && band.gain >= kPassingGain;
    }
    m_meanGain = float(gainSum / double(m_bands.size()));

    m_transform.inverse(0);
    const float *samples = m_transform.samples(0);
    // Gains this near one count as one from here on.
    if (m_passing) {
        for (Band &band : m_bands)
            band.gain = 1.0f;
    }
    const auto size = std::size_t(m_frame);
    for (std::size_t n = 0; n < size; ++n) {
        m_output[n] = m_tail[n] + samples[n] * m_window[n];
        m_tail[n] = samples[n + size] * m_window[n + size];
    }
    std::copy(frame.microphone.begin(), frame.microphone.end(), m_previousMicrophone.begin());
    std::copy(frame.linear.begin(), frame.linear.end(), m_previousLinear.begin());
    std::copy(frame.reference.begin(), frame.reference.end(), m_previousReference.begin());
    return m_output;
}

} // namespace brelta::platform::echo
