#include "platform/audio/EchoCanceller.h"

#include "platform/audio/PartitionedEchoFilter.h"

#include <QLoggingCategory>

// The library's headers are written for an older compiler and warn under ours.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#pragma GCC diagnostic pop

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/tx.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <deque>
#include <numbers>
#include <stdexcept>
#include <string>

Q_LOGGING_CATEGORY(lcEchoCanceller, "brelta.platform.EchoCanceller")

namespace brelta::platform {

namespace {

constexpr int kFrameMs = 10;
// The delay handed to the canceller sits this far below the measured one: a reference that reaches the
// canceller after its echo cannot be removed any more, one that arrives a little early costs nothing.
constexpr int kReportBelowMs = 30;
// Reported delays outside this range mean the reference fed to the canceller must be moved instead.
constexpr int kMaxReportedDelayMs = 400;
// After a move, the echo trails the reference by this much.
constexpr int kShiftTargetMs = 60;
// How long after the reference falls silent its echo may still ring in the room.
constexpr int kEchoTailMs = 100;
// The partitioned filter gets the reference this much ahead of the echo's found delay (an echo that comes
// before its reference it cannot model), and models the echo path this far after that delay.
constexpr int kFilterLeadMs = 5;
constexpr int kFilterSpanMs = 80;
// Cross-correlation: at this rate, over this much microphone audio, about this often.
constexpr int kEstimationRate = 8000;
constexpr int kEstimationWindowMs = 1500;
constexpr int kEstimationEveryMs = 1000;
// Share of the window's reference frames that must carry sound, and the peak's height over the
// correlation's spread, for an estimate to count.
constexpr double kMinActiveShare = 0.25;
constexpr double kMinPeakRatio = 8.0;
// A peak this high is the echo at once.
constexpr double kStrongPeakRatio = 16.0;
// Estimates within this of the current delay are taken as drift; a larger jump must be seen twice.
constexpr double kDriftMs = 1.5;
// An echo whose delay falls between two of the delay finder's steps is found at either from one window to the
// next; following that would shift the reference under the bands by a step each time (at 16 kHz two samples,
// half a turn of phase at 4 kHz), and what they leave would pass for the user. Drift is followed once it
// reaches two steps.
constexpr double kLagStepMs = 1000.0 / kEstimationRate;
// Below this correlation coefficient at its lag, a peak is two streams' onsets lining up, not an echo: an echo
// as quiet as the user talking over it still reaches about 0.17, chance stays below about 0.06 (a voice over a
// chord on the output, in headphones).
constexpr double kMinCoherence = 0.1;
// Windows with reference sound that do not show a jump seen once again before it is dropped.
constexpr int kCandidateMisses = 2;
// A jump seen once is looked for again this soon, on a window that overlaps the first by two thirds.
constexpr int kRecheckAfterMs = 500;
// A second peak at least this far from the highest and at least this share of its height is a jump seen once.
// A room's reflections right after the direct sound reach about half of its height.
constexpr int kRivalApartMs = 2;
constexpr double kRivalShare = 0.6;

double levelDbfs(std::span<const float> frame)
{
    double energy = 0;
    for (const float sample : frame)
        energy += double(sample) * sample;
    const double meanSquare = frame.empty() ? 0 : energy / double(frame.size());
    return 10 * std::log10(meanSquare + 1e-13);
}

// The plain correlation coefficient of two equally long spans: how closely one follows the other's waveform.
double correlationCoefficient(std::span<const float> a, std::span<const float> b)
{
    double cross = 0;
    double aPower = 0;
    double bPower = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        cross += double(a[i]) * b[i];
        aPower += double(a[i]) * a[i];
        bPower += double(b[i]) * b[i];
    }
    return cross / std::sqrt(aPower * bPower + 1e-30);
}

// One stream's recent samples, addressed by their index on the shared timeline; outside what is held, the
// stream reads as silence.
struct Stream
{
    std::vector<float> samples;
    std::int64_t base = 0; // timeline index of samples[0]

    std::int64_t end() const { return base + std::int64_t(samples.size()); }

    void append(std::span<const float> input)
    {
        // No reserve() here: an exact one on every small append would copy the whole stream each time.
        for (const float sample : input)
            samples.push_back(std::isfinite(sample) ? std::clamp(sample, -1.0f, 1.0f) : 0.0f);
    }

    void copy(std::int64_t from, std::span<float> out) const
    {
        for (std::size_t i = 0; i < out.size(); ++i) {
            const std::int64_t at = from + std::int64_t(i);
            out[i] = (at >= base && at < end()) ? samples[std::size_t(at - base)] : 0.0f;
        }
    }

    // Forgets samples before `index`, in large steps so that appending stays cheap.
    void dropBefore(std::int64_t index, std::int64_t slack)
    {
        const std::int64_t drop = std::min(index - base, std::int64_t(samples.size()));
        if (drop <= slack)
            return;
        samples.erase(samples.begin(), samples.begin() + drop);
        base += drop;
    }
};

struct TxDeleter
{
    void operator()(AVTXContext *context) const { av_tx_uninit(&context); }
};
using Transform = std::unique_ptr<AVTXContext, TxDeleter>;

struct AvFree
{
    void operator()(float *memory) const { av_free(memory); }
};
using AlignedFloats = std::unique_ptr<float[], AvFree>;

AlignedFloats alignedFloats(int count)
{
    auto *memory = static_cast<float *>(av_malloc(sizeof(float) * std::size_t(count)));
    if (!memory)
        throw std::runtime_error("out of memory for the echo canceller's transforms");
    return AlignedFloats(memory);
}

// Real-to-complex transforms of `size` samples into size / 2 + 1 bins (interleaved real and imaginary parts)
// and back, with the buffers they work on: two of samples, two of spectra, each size + 2 floats.
class RealTransform
{
public:
    RealTransform(int size, const char *what) : m_size(size)
    {
        AVTXContext *forward = nullptr;
        AVTXContext *inverse = nullptr;
        const float one = 1.0f;
        const float inverseScale = 1.0f / float(size);
        int result = av_tx_init(&forward, &m_forwardFn, AV_TX_FLOAT_RDFT, 0, size, &one, 0);
        m_forward.reset(forward);
        if (result >= 0) {
            result = av_tx_init(&inverse, &m_inverseFn, AV_TX_FLOAT_RDFT, 1, size, &inverseScale, 0);
            m_inverse.reset(inverse);
        }
        if (result < 0)
            throw std::runtime_error(std::string("cannot set up the transform of the ") + what);
        for (AlignedFloats &buffer : m_buffers)
            buffer = alignedFloats(size + 2);
    }

    float *samples(int which) { return m_buffers[std::size_t(which)].get(); }
    float *spectrum(int which) { return m_buffers[std::size_t(2 + which)].get(); }

    void forward(int which)
    {
        m_forwardFn(m_forward.get(), spectrum(which), samples(which), sizeof(float));
        // The library leaves the imaginary part of the last bin (always zero) unwritten.
        spectrum(which)[m_size + 1] = 0.0f;
    }

    // Overwrites the spectrum.
    void inverse(int which) { m_inverseFn(m_inverse.get(), samples(which), spectrum(which), sizeof(float)); }

private:
    int m_size;
    Transform m_forward;
    Transform m_inverse;
    av_tx_fn m_forwardFn = nullptr;
    av_tx_fn m_inverseFn = nullptr;
    std::array<AlignedFloats, 4> m_buffers;
};

// Finds how far the echo in the microphone trails the reference: a cross-correlation with phase transform
// (GCC-PHAT) on audio reduced to 8 kHz, whose peak stays sharp for speech, where a plain correlation smears
// over the voice's pitch period.
class DelayEstimator
{
public:
    DelayEstimator(int sampleRate, int maxLagMs, int maxLeadMs)
        : m_factor(sampleRate / kEstimationRate)
        , m_window(kEstimationRate * kEstimationWindowMs / 1000)
        , m_maxLag(kEstimationRate * maxLagMs / 1000)
        , m_maxLead(kEstimationRate * maxLeadMs / 1000)
        , m_size(transformSize(m_window, m_maxLag, m_maxLead))
        , m_transform(m_size, "echo delay estimator")
    {}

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
    // nothing when the correlation shows no clear peak.
    std::optional<Peak> estimate(const Stream &microphone, const Stream &reference, std::int64_t start)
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
        if (coherenceAt(best) < kMinCoherence)
            return std::nullopt;
        Peak peak{toMs(best), correlation[best] / spread, std::nullopt};
        // A window in which the captures slipped holds the echo at two lags.
        const int apart = kEstimationRate * kRivalApartMs / 1000;
        int rival = -1;
        for (int m = 0; m <= range; ++m)
            if (std::abs(m - best) > apart && (rival < 0 || correlation[m] > correlation[rival]))
                rival = m;
        if (rival >= 0 && correlation[rival] / spread >= kStrongPeakRatio
            && correlation[rival] >= kRivalShare * correlation[best] && coherenceAt(rival) >= kMinCoherence)
            peak.rivalLagMs = toMs(rival);
        return peak;
    }

private:
    double toMs(int m) const { return double(m_maxLag - m) * 1000.0 / kEstimationRate; }

    // The plain correlation coefficient of the microphone's window with the reference at correlation index m.
    double coherenceAt(int m) const
    {
        return correlationCoefficient(m_microphoneWindow,
                                      std::span(m_referenceWindow).subspan(std::size_t(m), std::size_t(m_window)));
    }

    // A power of two that holds the window and the reference around it without the correlation wrapping.
    static int transformSize(int window, int maxLag, int maxLead)
    {
        int size = 1;
        while (size < 2 * window + maxLag + maxLead)
            size *= 2;
        return size;
    }

    // Averages groups of `m_factor` samples: a plain low-pass, enough for finding a delay.
    void decimate(const Stream &stream, std::int64_t from, int count, float *out) const
    {
        std::vector<float> group(std::size_t(m_factor), 0.0f);
        for (int i = 0; i < count; ++i) {
            stream.copy(from + std::int64_t(i) * m_factor, group);
            float sum = 0;
            for (const float sample : group)
                sum += sample;
            out[i] = sum / float(m_factor);
        }
    }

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

// Takes the echo out of the microphone band by band and leaves the user as they were. WebRTC's canceller
// suppresses whole bands wherever both sides talk: in double talk it takes several dB off the user and leaves
// the echo only about 10 dB down. Here each band of the microphone loses the same band of the reference, lined
// up at the echo's delay and weighted by the echo path's gain and phase in that band, learnt on frames that
// held echo alone. What the weights miss is lowered band by band in proportion to how much of the reference it
// held on those frames (a Wiener-like gain with a floor that falls back slowly, so that the user's voice is not
// chopped). Windows of two frames overlap by one; square-root Hann windows on both sides add back to the input
// wherever nothing is subtracted.
//
// The weights see only the reference of their own 20 ms window, so they cannot hold an echo path that reaches
// further (a room's reflections). Behind a linear stage that models the whole path (PartitionedEchoFilter),
// the same subtraction runs on that stage's echo estimate instead of the reference: its weights then learn how
// the estimate stands to the echo in each band, and what it leaves is told from the user as before.
class BandEchoSubtractor
{
    struct Band
    {
        std::complex<float> weight{0, 0};
        std::complex<float> crossSpectrum{0, 0};
        float refPower = 0;
        float errorPower = 0;
        float residualShare = 0;
        float gain = 1;
    };

public:
    explicit BandEchoSubtractor(int frame) : BandEchoSubtractor(frame, {}) {}

    // Behind a linear stage whose input filter has `inputResponse` (frame + 1 bands): the echo estimate is the
    // microphone through that filter less what the stage put out.
    BandEchoSubtractor(int frame, std::vector<std::complex<float>> inputResponse)
        : m_frame(frame)
        , m_size(2 * frame)
        , m_window(std::size_t(2 * frame))
        , m_tail(std::size_t(frame), 0.0f)
        , m_bands(std::size_t(frame + 1))
        , m_inputResponse(std::move(inputResponse))
        , m_transform(2 * frame, "echo subtraction")
        , m_stageTransform(2 * frame, "echo subtraction's linear stage")
    {
        for (int n = 0; n < m_size; ++n)
            m_window[std::size_t(n)] = float(std::sqrt(0.5 - 0.5 * std::cos(2 * std::numbers::pi * n / m_size)));
    }

    // How a filter with this impulse response (as far as two frames of it reach) changes each band.
    static std::vector<std::complex<float>> bandResponse(std::span<const float> impulseResponse, int frame)
    {
        RealTransform transform(2 * frame, "filter response");
        float *samples = transform.samples(0);
        std::fill(samples, samples + 2 * frame + 2, 0.0f);
        std::copy_n(impulseResponse.begin(), std::min<std::size_t>(impulseResponse.size(), std::size_t(2 * frame)),
                    samples);
        transform.forward(0);
        std::vector<std::complex<float>> response(std::size_t(frame + 1));
        for (std::size_t k = 0; k < response.size(); ++k)
            response[k] = {transform.spectrum(0)[2 * k], transform.spectrum(0)[2 * k + 1]};
        return response;
    }

    // What the bands have learnt, to go back to.
    class Snapshot
    {
        friend class BandEchoSubtractor;
        std::vector<Band> bands;
        int adaptations = 0;
        bool learntOnce = false;
        double micPower = 0;
        double errorPower = 0;
    };

    void save(Snapshot &snapshot) const
    {
        snapshot.bands.assign(m_bands.begin(), m_bands.end());
        snapshot.adaptations = m_adaptations;
        snapshot.learntOnce = m_learntOnce;
        snapshot.micPower = m_micPower;
        snapshot.errorPower = m_errorPower;
    }

    void restore(const Snapshot &snapshot)
    {
        std::copy(snapshot.bands.begin(), snapshot.bands.end(), m_bands.begin());
        m_adaptations = snapshot.adaptations;
        m_learntOnce = snapshot.learntOnce;
        m_micPower = snapshot.micPower;
        m_errorPower = snapshot.errorPower;
    }

    // The echo path changed: what was learnt no longer holds.
    void reset()
    {
        std::fill(m_bands.begin(), m_bands.end(), Band{});
        m_adaptations = 0;
        m_learntOnce = false;
        m_micPower = 0;
        m_errorPower = 0;
    }

    // One hop: `microphone` and `reference` (lined up at the echo's delay, silence where unknown) hold the
    // window of two frames that starts at the frame to put out; `echoAlone` when the canceller found that frame
    // to hold echo alone.
    // Writes the frame's output to `out`, unless that is empty (the frame's output is not wanted).
    void process(std::span<const float> microphone, std::span<const float> reference, bool echoAlone,
                 std::span<float> out)
    {
        applyWindow(microphone, m_transform.samples(0));
        applyWindow(reference, m_transform.samples(1));
        m_transform.forward(0);
        m_transform.forward(1);
        const float *spectrum = m_transform.spectrum(0);
        m_microphoneSpectrum.assign(spectrum, spectrum + m_size + 2);
        subtract(microphone, echoAlone, out);
    }

    // The spectrum of the microphone's window in the last process(), for a second subtractor on the same window.
    std::span<const float> microphoneSpectrum() const { return m_microphoneSpectrum; }

    // One hop behind the linear stage: `microphone` and `linear` (what the stage put out) hold the window of
    // two frames that starts at the frame to put out, `microphoneSpectrum` the microphone's as process() takes
    // it. The stage's echo estimate takes the reference's place.
    void processAfterLinearStage(std::span<const float> microphone, std::span<const float> microphoneSpectrum,
                                 std::span<const float> linear, bool echoAlone, std::span<float> out)
    {
        std::copy(microphoneSpectrum.begin(), microphoneSpectrum.end(), m_transform.spectrum(0));
        applyWindow(linear, m_stageTransform.samples(0));
        m_stageTransform.forward(0);
        const float *mic = m_transform.spectrum(0);
        const float *stage = m_stageTransform.spectrum(0);
        float *estimate = m_transform.spectrum(1);
        for (std::size_t k = 0; k < m_bands.size(); ++k) {
            const std::complex<float> echo = m_inputResponse[k] * std::complex<float>(mic[2 * k], mic[2 * k + 1])
                                             - std::complex<float>(stage[2 * k], stage[2 * k + 1]);
            estimate[2 * k] = echo.real();
            estimate[2 * k + 1] = echo.imag();
        }
        subtract(microphone, echoAlone, out);
    }

private:
    void applyWindow(std::span<const float> samples, float *out) const
    {
        for (int n = 0; n < m_size; ++n)
            out[n] = samples[std::size_t(n)] * m_window[std::size_t(n)];
    }

    // Subtracts the weighted reference (spectrum 1 of m_transform) from the microphone's (spectrum 0, which it
    // overwrites) and puts out the frame; `microphone` is the window as it came.
    void subtract(std::span<const float> microphone, bool echoAlone, std::span<float> out)
    {
        float *micTime = m_transform.samples(0);
        float *spectrum = m_transform.spectrum(0);
        const float *ref = m_transform.spectrum(1);
        const auto bin = [](const float *values, std::size_t k) {
            return std::complex<float>(values[2 * k], values[2 * k + 1]);
        };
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
            return;
        }
        m_transform.inverse(0);
        for (int n = 0; n < m_frame; ++n) {
            out[std::size_t(n)] = m_tail[std::size_t(n)] + micTime[n] * m_window[std::size_t(n)];
            m_tail[std::size_t(n)] = micTime[n + m_frame] * m_window[std::size_t(n + m_frame)];
        }
    }

public:
    // Whether the frame just put out held clearly more than the weights leave of the echo: the user talking.
    // Either window that covers it counts, so that the ends of the user's words are kept.
    bool heldMoreThanEcho() const { return m_nearEnd || m_previousNearEnd; }

    // Whether what the weights left in the frame just put out follows the echo: they no longer hold its path.
    bool stale() const { return m_residualFollowsEcho || m_previousResidualFollowsEcho; }

    // Whether the frame just put out was clipped in the microphone: what the weights leave there is not the user.
    bool clipped() const { return m_clipped || m_previousClipped; }

    // Whether the weights have learnt the echo path well enough that what they leave can be told from the user.
    bool learnt() const
    {
        return m_adaptations >= kLearntAdaptations && m_micPower >= kLearntRemoval * (m_errorPower + kTiny);
    }

    // How much of the echo the weights remove on frames that held echo alone (a power ratio); 0 before any.
    double removal() const { return m_adaptations > 0 ? m_micPower / (m_errorPower + kTiny) : 0; }

private:
    // Per hop of 10 ms: memory of about 200 ms.
    static constexpr float kLearning = 0.95f;
    static constexpr float kTiny = 1e-9f;
    static constexpr float kOverestimate = 2.0f;
    static constexpr float kGainFloor = 0.1f;
    static constexpr float kRelease = 0.6f;
    // The microphone holds more than echo when what is left is this many times what the weights leave of it.
    static constexpr double kNearEndMargin = 4.0;
    static constexpr int kLearntAdaptations = 50;
    // Share of what the weights leave that lies along the echo they take away, above which it is echo too, and
    // above which the weights learn anew even though they leave much more than before. Two voices line up by
    // chance up to about half as much, in the few bands that carry most of their energy: learning there would
    // take some of the user into the weights.
    static constexpr double kFollowingShare = 0.4;
    static constexpr double kRelearnShare = 0.85;
    static constexpr float kClippedLevel = 0.999f;
    static constexpr double kLearntRemoval = 100.0; // 20 dB

    int m_frame;
    int m_size;
    std::vector<float> m_window;
    std::vector<float> m_tail;
    std::vector<Band> m_bands;
    std::vector<std::complex<float>> m_inputResponse;
    int m_adaptations = 0;
    bool m_learntOnce = false;
    double m_micPower = 0;
    double m_errorPower = 0;
    bool m_nearEnd = false;
    bool m_previousNearEnd = false;
    bool m_clipped = false;
    bool m_previousClipped = false;
    bool m_residualFollowsEcho = false;
    bool m_previousResidualFollowsEcho = false;
    RealTransform m_transform;
    RealTransform m_stageTransform;
    std::vector<float> m_microphoneSpectrum;
};

void configure(webrtc::Config &config, bool delayAgnostic)
{
    // The extended filter covers the long, unsteady paths of a desktop (speakers to microphone through two
    // sound-server streams); without it removal drops when the delay moves.
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(delayAgnostic));
    config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
}

} // namespace

EchoGate::EchoGate() : EchoGate(Thresholds{}) {}

EchoGate::EchoGate(Thresholds thresholds) : m_thresholds(thresholds) {}

EchoGate::Decision EchoGate::decide(const Levels &levels)
{
    if (levels.reference <= m_thresholds.referenceSoundDbfs)
        return Decision::Keep;
    const double removed = levels.microphone - levels.cancelled;
    const bool heldEcho = levels.microphone >= m_thresholds.echoFloorDbfs;
    if (heldEcho && removed >= m_thresholds.convergedDb && levels.echoed) {
        // So much removed: the frame was echo alone, and shows how loud the echo is against the reference.
        const double gain = levels.microphone - *levels.echoed;
        m_echoGainDb = m_echoGainDb ? 0.9 * *m_echoGainDb + 0.1 * gain : gain;
    }
    // The frames that show convergence must follow one another (quiet frames aside): a canceller still
    // adapting reaches 20 dB on some frames long before it holds it.
    if (!hasConverged() && heldEcho)
        m_convergedFrames = removed >= m_thresholds.convergedDb ? m_convergedFrames + 1 : 0;
    if (!hasConverged())
        return Decision::Blank;
    if (std::abs(removed) > m_thresholds.keepWithinDb)
        return Decision::Blank;
    // Echo the canceller does not yet remove well also stays within reach of the microphone; only a
    // microphone louder than the echo alone holds the user.
    if (!levels.echoed || !m_echoGainDb)
        return Decision::Keep;
    const double echoAlone = *levels.echoed + *m_echoGainDb;
    return levels.microphone >= echoAlone + m_thresholds.nearEndMarginDb ? Decision::Keep : Decision::Blank;
}

EchoCoupling::EchoCoupling() : EchoCoupling(Thresholds{}) {}

EchoCoupling::EchoCoupling(Thresholds thresholds) : m_thresholds(thresholds) {}

void EchoCoupling::set(State state)
{
    m_state = state;
    m_missingFrames = 0;
    m_misses = 0;
    m_echoHeard = false;
    m_echoMissing = false;
}

bool EchoCoupling::correlated(bool echoFound)
{
    const State before = m_state;
    if (echoFound) {
        if (m_state != State::Coupled)
            set(State::Coupled);
        m_misses = 0;
        // The echo is not where it was expected, but it is there: the captures slipped.
        m_echoMissing = false;
        m_missingFrames = 0;
    } else if (m_state != State::Coupled) {
        m_state = State::Uncoupled;
    } else if (m_echoMissing || (++m_misses >= m_thresholds.missedCorrelations && !m_echoHeard)) {
        // The echo went missing from the frames and the correlation finds it nowhere (the user put on
        // headphones), or it found the echo once and never again and no frame showed it since: a chance peak.
        set(State::Uncoupled);
    }
    return m_state != before;
}

void EchoCoupling::heard(double expectedEchoDbfs, double microphoneDbfs)
{
    if (m_state != State::Coupled || expectedEchoDbfs < m_thresholds.audibleEchoDbfs)
        return;
    if (microphoneDbfs >= expectedEchoDbfs - m_thresholds.presentWithinDb) {
        m_echoHeard = true;
        m_missingFrames = 0;
    } else if (microphoneDbfs < expectedEchoDbfs - m_thresholds.missingBelowDb
               && ++m_missingFrames >= m_thresholds.missingEchoFrames) {
        // Not yet gone: the echo may only have moved away from where it is expected. The next correlation
        // decides.
        m_echoMissing = true;
    }
}

void EchoCoupling::restart()
{
    set(State::Unknown);
}

bool EchoCoupling::guardsOnset(bool referenceSound)
{
    m_soundRun = referenceSound ? m_soundRun + 1 : 0;
    return referenceSound && m_soundRun <= m_thresholds.onsetGuardFrames;
}

struct EchoCanceller::State
{
    EchoCancellerOptions options;
    int frame = 0; // samples per 10 ms frame
    std::unique_ptr<webrtc::AudioProcessing> apm;
    webrtc::StreamConfig streamConfig;
    DelayEstimator estimator;
    EchoGate gate;
    EchoCoupling coupling;
    BandEchoSubtractor subtractor;
    // The room's stage: the partitioned filter over the whole echo path, then band subtraction on its estimate.
    PartitionedEchoFilter filter;
    BandEchoSubtractor roomBands;

    Stream microphone;
    Stream reference;
    std::int64_t referenceTotal = 0;       // samples taken, silence included
    std::vector<float> referenceFrameDbfs; // levels of whole reference frames, from frame referenceFrameBase
    std::int64_t referenceFrameBase = 0;

    std::int64_t processed = 0;  // microphone samples processed so far
    std::int64_t nextWindow = 0; // where the next cross-correlation's microphone window starts
    std::deque<std::pair<std::int64_t, std::int64_t>> gaps; // reference spans that never arrived
    bool referenceEnded = false;
    std::optional<double> lagMs;       // the echo's lag behind the reference, once found
    std::optional<double> candidateMs; // a jump seen once, waiting to be confirmed
    bool candidateFromStall = false;   // the candidate is where a stall of the microphone's capture put the echo
    int stallSeenRun = 0;              // frames in a row that follow the reference at the candidate, not the lag
    int stallUnseenRun = 0;            // frames in a row that follow the reference at the lag, not the candidate
    bool windowAtStall = false;        // the next window starts at a stall, on the audio after it only
    int candidateMisses = 0;           // windows since that did not show it
    std::optional<double> lastPeakMs;  // where the last cross-correlation found a peak
    bool trustNextEstimate = false;    // after a break in the streams the next estimate counts at once
    std::deque<std::int64_t> breaks;   // timeline positions where the streams may have slipped
    std::deque<std::pair<std::int64_t, std::int64_t>> stalls; // where the microphone's capture stalled, how long
    std::int64_t shift = 0;        // the reference fed with microphone sample n is sample n - shift
    Stream filtered;               // the microphone after the partitioned filter, once the delay is known
    std::int64_t filterOffset = 0; // the filter gets reference sample n - filterOffset with microphone sample n
    bool filterAligned = false;
    bool useRoom = false;                   // the room's stage removes more than the bands alone: its output is taken
    bool roomStageResting = false;          // the bands alone hold the echo path: the room's stage is not run
    bool roomStageLearnt = false;           // the room's stage has shown its removal since it started
    int nearRun = 0;                        // frames in a row in which the room's stage found the user
    int nearHold = 0;                       // frames the room's stage still keeps after the user was found
    BandEchoSubtractor::Snapshot heldBands; // the bands the last time they held the echo path
    bool heldBandsSaved = false;
    bool confirmingMove = false;  // the echo moved: the bands have yet to show that they still hold its path
    bool bandsRelearning = false; // the echo moved by a fraction of a sample too: the bands learn its path anew
    int relearnSoundFrames = 0;   // frames with reference sound since
    // The echo moved, and neither a later window nor the frames since have shown it there: the windows that
    // showed it may have begun before the move, and the frames up to it hold the echo at the old lag.
    bool moveUnseen = false;
    double movedFromMs = 0;    // the lag before the move
    int seenMovedRun = 0;      // frames in a row whose waveform follows the reference at the new lag
    int moveConfirmations = 0; // frames with echo in a row in which they did
    int moveSoundFrames = 0;   // frames with reference sound since the move
    int bandsNearRun = 0;      // frames in a row in which the bands found more than the echo
    float gain = 1.0f;
    bool apmFailed = false;
    bool finished = false;

    std::vector<float> output;
    EchoCanceller::Statistics statistics;

    explicit State(EchoCancellerOptions opts)
        : options(opts)
        , frame(opts.sampleRate * kFrameMs / 1000)
        , streamConfig(opts.sampleRate, 1)
        , estimator(opts.sampleRate, int(opts.maxEchoLag.count()), int(opts.maxEchoLead.count()))
        , gate(opts.gate)
        , coupling(opts.coupling)
        , subtractor(frame)
        , filter(opts.sampleRate, frame, int(msToSamples(kFilterLeadMs + kFilterSpanMs)))
        , roomBands(frame, BandEchoSubtractor::bandResponse(filter.inputImpulseResponse(2 * frame), frame))
    {}

    // Runs the partitioned filter on whole frames up to microphone sample `to`; before the echo's delay is
    // known there is nothing for it to line up, and the microphone passes, as it does while the stage rests.
    void filterUpTo(std::int64_t to)
    {
        std::vector<float> mic(frameSize(), 0.0f);
        std::vector<float> far(frameSize(), 0.0f);
        std::vector<float> out(frameSize(), 0.0f);
        while (filtered.end() < to) {
            const std::int64_t from = filtered.end();
            microphone.copy(from, mic);
            if (filterAligned && !roomStageResting) {
                reference.copy(from - filterOffset, far);
                filter.process(mic, far, out);
                filtered.append(out);
            } else {
                filtered.append(mic);
            }
        }
    }

    // The echo's delay changed, or the streams slipped: the room's stage learns the path anew, lined up at the
    // delay found last.
    void realignRoomStage()
    {
        filter.reset();
        roomBands.reset();
        roomStageLearnt = false;
        useRoom = false;
        nearRun = 0;
        nearHold = 0;
        filterAligned = lagMs.has_value();
        if (lagMs)
            filterOffset = msToSamples(*lagMs - kFilterLeadMs);
    }

    // Whether the room's stage keeps a frame. What the long filter leaves wavers while it adapts, so that a
    // single frame can look like the user: a frame counts as the user's where the bands find more than the
    // echo and WebRTC's canceller does not find echo alone; once two frames in a row do, the next 100 ms are
    // kept through the gaps between the user's words.
    bool roomKeeps(bool heldMoreThanEcho, bool echoAlone)
    {
        const bool near = heldMoreThanEcho && !echoAlone;
        nearRun = near ? nearRun + 1 : 0;
        if (nearRun >= kRoomNearFrames)
            nearHold = kRoomHoldFrames;
        if (near)
            return true;
        if (nearHold > 0) {
            --nearHold;
            return true;
        }
        return false;
    }

    // The echo was seen at another delay, or the bands have yet to show that they hold it at the one it moved to.
    bool delayInQuestion() const { return candidateMs || confirmingMove || moveUnseen; }

    // Whether the echo path may just have changed under the stage that puts the frame out: the echo was seen
    // at another delay, or what the stage's weights leave follows the echo.
    bool pathMayHaveChanged(bool roomOutput) const
    {
        if (delayInQuestion() || bandsRelearning)
            return true;
        // The partitioned filter follows a changed path itself, and what its bands leave wavers with it.
        return !roomOutput && subtractor.learnt() && subtractor.stale();
    }

    static constexpr int kNearOnsetFrames = 2;
    static constexpr int kMoveConfirmFrames = 10;
    static constexpr int kMoveSeenFrames = 5;
    static constexpr double kMoveSeenLikeness = 0.3;
    static constexpr int kMoveConfirmWithinFrames = 200;
    static constexpr int kRoomNearFrames = 2;
    static constexpr int kRoomHoldFrames = 10;
    static constexpr double kRoomRestRemoval = 1e4; // 40 dB

    std::size_t frameSize() const { return std::size_t(frame); }
    std::int64_t msToSamples(double ms) const { return std::int64_t(std::llround(ms * options.sampleRate / 1000)); }

    void noteReferenceFrames()
    {
        const std::int64_t wholeFrames = referenceTotal / frame;
        std::vector<float> samples(frameSize(), 0.0f);
        for (std::int64_t f = referenceFrameBase + std::int64_t(referenceFrameDbfs.size()); f < wholeFrames; ++f) {
            reference.copy(f * frame, samples);
            referenceFrameDbfs.push_back(float(levelDbfs(samples)));
        }
    }

    // The loudest reference frame within [fromSample, toSample).
    double referenceLevelIn(std::int64_t fromSample, std::int64_t toSample) const
    {
        const std::int64_t first = std::max(fromSample / frame, referenceFrameBase);
        const std::int64_t last =
            std::min((toSample + frame - 1) / frame, referenceFrameBase + std::int64_t(referenceFrameDbfs.size()));
        double loudest = -130;
        for (std::int64_t f = first; f < last; ++f)
            loudest = std::max(loudest, double(referenceFrameDbfs[std::size_t(f - referenceFrameBase)]));
        return loudest;
    }

    bool overlapsGap(std::int64_t fromSample, std::int64_t toSample) const
    {
        return std::any_of(gaps.begin(), gaps.end(),
                           [&](const auto &gap) { return gap.first < toSample && fromSample < gap.second; });
    }

    // The reference span whose sound may be echoed in microphone samples [from, from + frame).
    std::pair<std::int64_t, std::int64_t> echoSource(std::int64_t from) const
    {
        if (!lagMs)
            return {from - msToSamples(double(options.maxEchoLag.count())),
                    from + frame + msToSamples(double(options.maxEchoLead.count()))};
        return echoSourceAt(from, *lagMs);
    }

    // The same, for an echo that sits `echoLagMs` behind the reference.
    std::pair<std::int64_t, std::int64_t> echoSourceAt(std::int64_t from, double echoLagMs) const
    {
        const std::int64_t lag = msToSamples(echoLagMs);
        return {from - lag - msToSamples(kEchoTailMs), from + 2 * frame - lag};
    }

    // How much reference must have arrived before microphone samples [from, from + frame) can be processed.
    std::int64_t referenceNeededFor(std::int64_t from) const
    {
        // The bands look one frame ahead, and so does the partitioned filter, on a reference lined up a little
        // earlier than the echo.
        const std::int64_t filterNeeds = filterAligned ? from + 2 * frame - filterOffset : 0;
        return std::max({from + frame - shift, echoSource(from).second, filterNeeds});
    }

    void check(int result, const char *what)
    {
        if (result == webrtc::AudioProcessing::kNoError || apmFailed)
            return;
        apmFailed = true;
        qCWarning(lcEchoCanceller) << what << "failed with" << result << "- frames with reference sound are blanked";
    }

    void processFrame()
    {
        const std::int64_t from = processed;
        std::vector<float> far(frameSize(), 0.0f);
        std::vector<float> near(frameSize(), 0.0f);
        std::vector<float> out(frameSize(), 0.0f);
        reference.copy(from - shift, far);
        microphone.copy(from, near);

        const float *farIn[] = {far.data()};
        float *farOut[] = {far.data()};
        check(apm->ProcessReverseStream(farIn, streamConfig, streamConfig, farOut), "ProcessReverseStream");
        const int reported =
            lagMs ? int(std::lround(*lagMs - double(shift) * 1000 / options.sampleRate)) - kReportBelowMs : 0;
        check(apm->set_stream_delay_ms(std::max(reported, 0)), "set_stream_delay_ms");
        const float *nearIn[] = {near.data()};
        float *nearOut[] = {out.data()};
        check(apm->ProcessStream(nearIn, streamConfig, streamConfig, nearOut), "ProcessStream");

        const auto [sourceFrom, sourceTo] = echoSource(from);
        double referenceLevel = referenceLevelIn(sourceFrom, sourceTo);
        if (candidateMs) {
            // The echo may already sit at the lag seen once: its reference counts as sound in this frame too.
            const auto [candidateFrom, candidateTo] = echoSourceAt(from, *candidateMs);
            referenceLevel = std::max(referenceLevel, referenceLevelIn(candidateFrom, candidateTo));
        }
        const bool referenceSound = referenceLevel > options.gate.referenceSoundDbfs;
        std::optional<double> echoed;
        if (lagMs) {
            std::vector<float> source(frameSize(), 0.0f);
            reference.copy(from - msToSamples(*lagMs), source);
            echoed = levelDbfs(source);
        }
        const double microphoneLevel = levelDbfs(near);
        const double cancelledLevel = levelDbfs(out);
        if (moveUnseen && referenceSound)
            watchMove(from);
        if (candidateFromStall && referenceSound)
            watchStall(from);
        const EchoGate::Decision gated = gate.decide({microphoneLevel, cancelledLevel, referenceLevel, echoed});
        // While the echo may just have moved, the reference at the lag known so far is the wrong one to expect
        // in the microphone: its echo missing there says nothing about the output still reaching it.
        if (echoed && gate.echoGainDb() && !delayInQuestion())
            coupling.heard(*echoed + *gate.echoGainDb(), microphoneLevel);
        const bool onset = coupling.guardsOnset(referenceSound);

        // The canceller removing this much shows a frame of echo alone: the bands learn the echo path there.
        const bool echoAlone = lagMs && referenceSound && microphoneLevel >= options.gate.echoFloorDbfs
                               && microphoneLevel - cancelledLevel >= options.gate.convergedDb;
        std::vector<float> micWindow(2 * frameSize(), 0.0f);
        std::vector<float> refWindow(2 * frameSize(), 0.0f);
        microphone.copy(from, micWindow);
        if (lagMs)
            reference.copy(from - msToSamples(*lagMs), refWindow);
        // Only the stage chosen on the frames before puts this frame out, and decides it.
        const bool roomOutput = useRoom;
        // While the echo may sit at another delay, the bands would learn a path that lines up the wrong
        // reference: they wait until the delay is settled.
        subtractor.process(micWindow, refWindow, echoAlone && !candidateMs && !moveUnseen,
                           roomOutput ? std::span<float>() : std::span<float>(out));
        followRelearning(referenceSound);
        // Where the bands alone remove all but a trace of the echo, its path fits their window and the room's
        // stage, which costs as much again, rests; it starts over when they no longer do.
        const bool roomStageRests = !useRoom && subtractor.learnt() && subtractor.removal() >= kRoomRestRemoval;
        if (roomStageRests != roomStageResting) {
            roomStageResting = roomStageRests;
            filter.reset();
            roomBands.reset();
            roomStageLearnt = false;
        }
        filterUpTo(from + 2 * frame);
        if (filterAligned && !roomStageResting) {
            std::vector<float> linearWindow(2 * frameSize(), 0.0f);
            filtered.copy(from, linearWindow);
            roomBands.processAfterLinearStage(micWindow, subtractor.microphoneSpectrum(), linearWindow, echoAlone,
                                              roomOutput ? std::span<float>(out) : std::span<float>());
            // Once it has shown its removal, the long filter holds the path: a frame of the user that the bands
            // take for echo alone upsets their average, not the filter.
            roomStageLearnt = roomStageLearnt || roomBands.learnt();
            // From the next frame on, the stage that removes clearly more of the echo alone (by twice as much)
            // gives the output: the bands alone where the echo path fits their window, which they then remove
            // all but exactly, the room's stage where it reaches further. Bands that learn anew remove nothing
            // yet: the stages are compared once they have.
            if (!bandsRelearning) {
                if (!useRoom && roomBands.removal() > 2 * subtractor.removal())
                    useRoom = true;
                else if (useRoom && subtractor.removal() > 2 * roomBands.removal())
                    useRoom = false;
            }
        }

        if (echoAlone && !delayInQuestion() && subtractor.learnt() && !subtractor.stale()) {
            subtractor.save(heldBands);
            heldBandsSaved = true;
        }
        confirmMove(referenceSound, microphoneLevel >= options.gate.echoFloorDbfs);
        bandsNearRun = subtractor.heldMoreThanEcho() ? bandsNearRun + 1 : 0;

        EchoGate::Decision decision = EchoGate::Decision::Keep;
        switch (coupling.state()) {
        case EchoCoupling::State::Coupled:
            decision = gated;
            // Once the bands hold the echo path, what they leave tells the user from the echo even where the
            // user is much quieter than the echo; not where the path may just have changed under them (what
            // they leave follows the echo, or the echo was just seen at another delay). There the frame-wide
            // gate cannot tell either: a canceller lined up at the old delay removes too little for it to see
            // echo alone, so frames with reference sound are blanked until the path is known again.
            if (referenceSound && gate.hasConverged() && pathMayHaveChanged(roomOutput)) {
                decision = EchoGate::Decision::Blank;
            } else if (roomOutput && gate.hasConverged() && referenceSound && roomStageLearnt && !roomBands.clipped()) {
                // The partitioned filter follows a changed path itself: what its bands leave decides throughout.
                decision = roomKeeps(roomBands.heldMoreThanEcho(), echoAlone) ? EchoGate::Decision::Keep
                                                                              : EchoGate::Decision::Blank;
            } else if (!roomOutput && gate.hasConverged() && referenceSound && subtractor.learnt()
                       && !subtractor.clipped()) {
                // The first frames in which the bands find more than the echo while the canceller still finds
                // echo alone are as often the path slipping under them as the user starting to talk: they are
                // kept once a few in a row show it.
                const bool onsetInDoubt = echoAlone && bandsNearRun <= kNearOnsetFrames;
                decision = subtractor.heldMoreThanEcho() && !onsetInDoubt ? EchoGate::Decision::Keep
                                                                          : EchoGate::Decision::Blank;
            }
            break;
        case EchoCoupling::State::Unknown:
            decision = onset ? EchoGate::Decision::Blank : EchoGate::Decision::Keep;
            break;
        case EchoCoupling::State::Uncoupled:
            // Nothing of the output reaches the microphone: there is nothing to remove, and the canceller's
            // suppression would only take some of the user away.
            out = near;
            break;
        }
        if (apmFailed) {
            // Without a working canceller the frame is the microphone as it was.
            out = near;
            if (referenceSound && coupling.state() != EchoCoupling::State::Uncoupled)
                decision = EchoGate::Decision::Blank;
        }
        // What played there never reached us: it may be in the microphone at full level.
        if (overlapsGap(sourceFrom, sourceTo))
            decision = EchoGate::Decision::Blank;
        if (!options.useGate)
            decision = EchoGate::Decision::Keep;
        // Fade across the frame instead of switching: a hard step clicks.
        const float target = decision == EchoGate::Decision::Keep ? 1.0f : 0.0f;
        for (int i = 0; i < frame; ++i) {
            const float g = gain + (target - gain) * float(i + 1) / float(frame);
            output.push_back(out[std::size_t(i)] * g);
        }
        gain = target;

        processed += frame;
        ++statistics.frames;
        if (decision == EchoGate::Decision::Blank)
            ++statistics.blankedFrames;
        if (!statistics.converged && gate.hasConverged()) {
            statistics.converged = true;
            qCInfo(lcEchoCanceller).nospace() << "converged after " << double(processed) / options.sampleRate << " s";
        }
    }

    void couplingChanged()
    {
        statistics.coupling = coupling.state();
        const double at = double(processed) / options.sampleRate;
        switch (coupling.state()) {
        case EchoCoupling::State::Coupled:
            // The canceller has to show its removal on this echo before the gate trusts it.
            gate.restartConvergence();
            statistics.converged = false;
            qCInfo(lcEchoCanceller).nospace() << "at " << at << " s the output reaches the microphone";
            break;
        case EchoCoupling::State::Uncoupled:
            qCInfo(lcEchoCanceller).nospace()
                << "at " << at << " s nothing of the output reaches the microphone: it passes unchanged";
            break;
        case EchoCoupling::State::Unknown:
            break;
        }
    }

    // Looks for the echo in the window of microphone audio that starts at the frame about to be processed, so
    // that the frames are decided with what the window shows about them.
    void estimateDelay()
    {
        windowAtStall = false;
        const std::int64_t start = nextWindow;
        nextWindow += msToSamples(kEstimationEveryMs);
        const std::int64_t first = std::max((start - estimator.lagSamples()) / frame, referenceFrameBase);
        const std::int64_t last = std::min((start + estimator.windowSamples() + estimator.leadSamples()) / frame,
                                           referenceFrameBase + std::int64_t(referenceFrameDbfs.size()));
        std::int64_t active = 0;
        for (std::int64_t f = first; f < last; ++f)
            active += referenceFrameDbfs[std::size_t(f - referenceFrameBase)] > options.gate.referenceSoundDbfs ? 1 : 0;
        if (last <= first || double(active) / double(last - first) < kMinActiveShare)
            return;
        const std::optional<DelayEstimator::Peak> peak = estimator.estimate(microphone, reference, start);
        // A peak of middling height can be chance (two voices alike): it counts once a second window finds it
        // at the same lag, or where the echo already is or may just have moved.
        const auto near = [&](const std::optional<double> &lag) {
            return peak && lag && std::abs(peak->lagMs - *lag) <= kDriftMs;
        };
        const bool evidence =
            peak && (peak->ratio >= kStrongPeakRatio || near(lastPeakMs) || near(lagMs) || near(candidateMs));
        lastPeakMs = peak ? std::optional<double>(peak->lagMs) : std::nullopt;
        if (peak)
            qCDebug(lcEchoCanceller).nospace() << "at " << double(start) / options.sampleRate << " s a peak at "
                                               << peak->lagMs << " ms, " << peak->ratio << " times the spread";
        // Reference that never arrived cannot show the echo: finding none there says nothing.
        const bool blind =
            overlapsGap(start - estimator.lagSamples(), start + estimator.windowSamples() + estimator.leadSamples());
        if ((evidence || !blind) && coupling.correlated(evidence))
            couplingChanged();
        if (!evidence) {
            moveUnseen = false;
            // A jump that two windows after it do not show again was chance (one may hold too little of the
            // echo, at the end of a turn).
            if (candidateMs && ++candidateMisses >= kCandidateMisses)
                dropCandidate();
            return;
        }
        const std::optional<double> found = peak->lagMs;
        ++statistics.delayEstimates;
        if (lagMs && std::abs(*found - *lagMs) <= kDriftMs) {
            if (std::abs(*found - *lagMs) > 1.5 * kLagStepMs)
                lagMs = *found;
            moveUnseen = false;
            if (peak->rivalLagMs && !candidateMs) {
                // The window may straddle a slip: the echo sits at the lag known so far before it and at the
                // rival's after it.
                candidateMs = *peak->rivalLagMs;
                candidateMisses = 0;
                nextWindow = start + msToSamples(kRecheckAfterMs);
                statistics.echoDelayMs = lagMs;
                return;
            }
        } else if (candidateFromStall && std::abs(*found - *candidateMs) <= kDriftMs) {
            adoptStall(*found);
            return;
        } else if (!lagMs || trustNextEstimate || (candidateMs && std::abs(*found - *candidateMs) <= kDriftMs)) {
            const std::optional<double> before = lagMs;
            const bool jump = lagMs && !trustNextEstimate;
            adopt(*found);
            if (jump) {
                movedFromMs = *before;
                seenMovedRun = 0;
                // The move happened somewhere in the windows that showed it, maybe after this one's start: until
                // a window that starts later shows it again, the frames may still hold the echo at the old lag.
                moveUnseen = true;
                nextWindow = start + msToSamples(kRecheckAfterMs);
                // Slips come in runs under load: the window that confirms one may hold the next one already.
                candidateMs = peak->rivalLagMs;
                candidateFromStall = false;
                candidateMisses = 0;
                trustNextEstimate = false;
                statistics.echoDelayMs = lagMs;
                return;
            }
        } else {
            // Frames with reference sound are blanked until the jump is confirmed or dropped: look again soon.
            candidateMs = *found;
            candidateFromStall = false;
            candidateMisses = 0;
            nextWindow = start + msToSamples(kRecheckAfterMs);
            return;
        }
        dropCandidate();
        trustNextEstimate = false;
        statistics.echoDelayMs = lagMs;
    }

    void adopt(double found)
    {
        const bool first = !lagMs;
        lagMs = found;
        if (first || !gate.hasConverged()) {
            // The canceller lines the reference up anew and has to learn the echo again: what it showed before
            // says nothing about the frames to come.
            relearn();
        } else {
            // The captures slipped: the echo path behind the reference, lined up anew, is most likely the one
            // the bands held before the echo moved. Learning it again would blank the frames with reference
            // sound (the user talking over the other side too) until the gate converges again, seconds of
            // far-end sound; instead the bands go back to what they held and show that it still removes the
            // echo.
            if (heldBandsSaved)
                subtractor.restore(heldBands);
            confirmingMove = true;
            moveConfirmations = 0;
            moveSoundFrames = 0;
            realignRoomStage();
        }
        if (first) {
            webrtc::Config config;
            configure(config, false);
            apm->SetExtraOptions(config);
            qCInfo(lcEchoCanceller).nospace() << "echo found " << found << " ms behind the reference";
        } else {
            qCInfo(lcEchoCanceller).nospace() << "echo moved to " << found << " ms behind the reference";
        }
        const double residualMs = found - double(shift) * 1000 / options.sampleRate;
        if (residualMs - kReportBelowMs >= 0 && residualMs - kReportBelowMs <= kMaxReportedDelayMs)
            return;
        // Out of the canceller's reach: feed it the reference from elsewhere, in whole frames, and let it
        // learn the echo again.
        shift = (msToSamples(found - kShiftTargetMs) / frame) * frame;
        qCInfo(lcEchoCanceller).nospace()
            << "reference moved by " << double(shift) * 1000 / options.sampleRate << " ms to keep the echo in reach";
    }

    void relearn()
    {
        gate.restartConvergence();
        subtractor.reset();
        heldBandsSaved = false;
        realignRoomStage();
        statistics.converged = false;
        confirmingMove = false;
        bandsRelearning = false;
        moveUnseen = false;
    }

    // While a move is unseen: frames whose waveform follows the reference at the new lag and not at the old one
    // show that the move has happened, so that the frames after them need not wait for the next window (the
    // user talking over the far end keeps much of the echo's likeness; levels alone hardly differ for lags a
    // block apart).
    void watchMove(std::int64_t from)
    {
        const int follows = followsRather(from, *lagMs, movedFromMs);
        if (follows > 0)
            ++seenMovedRun;
        else if (follows < 0)
            seenMovedRun = 0;
        if (seenMovedRun >= kMoveSeenFrames) {
            moveUnseen = false;
            qCDebug(lcEchoCanceller).nospace()
                << "at " << double(from) / options.sampleRate << " s the frames show the echo at its new lag";
        }
    }

    // Whether the waveform of microphone frame `from` follows the reference at `lagMs` and not at `otherMs` (1),
    // at `otherMs` (-1), or neither clearly (0).
    int followsRather(std::int64_t from, double lagMs, double otherMs) const
    {
        std::vector<float> mic(frameSize(), 0.0f);
        std::vector<float> atLag(frameSize(), 0.0f);
        std::vector<float> atOther(frameSize(), 0.0f);
        microphone.copy(from, mic);
        reference.copy(from - msToSamples(lagMs), atLag);
        reference.copy(from - msToSamples(otherMs), atOther);
        const double followsLag = correlationCoefficient(mic, atLag);
        const double followsOther = correlationCoefficient(mic, atOther);
        if (followsLag >= kMoveSeenLikeness && followsOther < kMoveSeenLikeness / 2)
            return 1;
        return followsOther >= kMoveSeenLikeness ? -1 : 0;
    }

    // While the echo may sit where a stall of the microphone's capture moved it: frames that follow the
    // reference there show the stall, frames that follow it at the lag known so far show that the silence was
    // the microphone's own (a noise gate, a synthetic voice), and the candidate is dropped.
    void watchStall(std::int64_t from)
    {
        const int follows = followsRather(from, *candidateMs, *lagMs);
        stallSeenRun = follows > 0 ? stallSeenRun + 1 : follows < 0 ? 0 : stallSeenRun;
        stallUnseenRun = follows < 0 ? stallUnseenRun + 1 : follows > 0 ? 0 : stallUnseenRun;
        if (stallSeenRun >= kMoveSeenFrames) {
            qCDebug(lcEchoCanceller).nospace()
                << "at " << double(from) / options.sampleRate << " s the frames show the echo where the stall put it";
            adoptStall(*candidateMs);
        } else if (stallUnseenRun >= kMoveSeenFrames) {
            qCDebug(lcEchoCanceller).nospace()
                << "at " << double(from) / options.sampleRate << " s the frames show the echo where it was: no stall";
            dropCandidate();
        }
    }

    void dropCandidate()
    {
        candidateMs.reset();
        candidateFromStall = false;
    }

    // After a stall: the bands have learnt the path anew, or the room's stage has, or two seconds of reference
    // sound went by without either (the frames are then decided as before the stall, not blanked for good).
    void followRelearning(bool referenceSound)
    {
        if (!bandsRelearning)
            return;
        relearnSoundFrames += referenceSound ? 1 : 0;
        if (!subtractor.learnt() && !roomStageLearnt && relearnSoundFrames < kMoveConfirmWithinFrames)
            return;
        bandsRelearning = false;
        qCDebug(lcEchoCanceller).nospace()
            << "at " << double(processed) / options.sampleRate << " s the bands "
            << (subtractor.learnt() ? "hold" : "have not learnt") << " the echo path again";
    }

    // After the echo moved: frames that hold echo in which what the bands leave does not follow it confirm that
    // they hold its path (the user talking over it leaves what follows no echo); where they do not show it
    // within two seconds of reference sound, they learn it anew.
    void confirmMove(bool referenceSound, bool heldEcho)
    {
        if (!confirmingMove || !referenceSound)
            return;
        if (heldEcho)
            moveConfirmations = subtractor.stale() ? 0 : moveConfirmations + 1;
        if (moveConfirmations >= kMoveConfirmFrames) {
            confirmingMove = false;
            qCDebug(lcEchoCanceller).nospace()
                << "at " << double(processed) / options.sampleRate << " s the bands hold the moved echo";
        } else if (++moveSoundFrames >= kMoveConfirmWithinFrames) {
            qCInfo(lcEchoCanceller).nospace()
                << "at " << double(processed) / options.sampleRate << " s the moved echo is learnt anew";
            relearn();
        }
    }

    void forgetOldSamples()
    {
        const std::int64_t keepFrom = processed - estimator.windowSamples() - estimator.lagSamples()
                                      - msToSamples(kEchoTailMs) - std::max<std::int64_t>(shift, 0) - frame;
        const std::int64_t slack = options.sampleRate; // a second
        microphone.dropBefore(std::min(keepFrom, nextWindow), slack);
        filtered.dropBefore(processed, slack);
        reference.dropBefore(std::min(keepFrom, nextWindow - estimator.lagSamples()), slack);
        while (!gaps.empty() && gaps.front().second < keepFrom)
            gaps.pop_front();
        const std::int64_t frameDrop =
            std::min(keepFrom / frame - referenceFrameBase, std::int64_t(referenceFrameDbfs.size()));
        if (frameDrop > 100) {
            referenceFrameDbfs.erase(referenceFrameDbfs.begin(), referenceFrameDbfs.begin() + frameDrop);
            referenceFrameBase += frameDrop;
        }
    }

    // From here on the echo may sit elsewhere: show the removal again before trusting it, and take the next
    // estimate, made on audio after the break only, as it comes.
    void applyBreak()
    {
        breaks.pop_front();
        relearn();
        coupling.restart();
        statistics.coupling = coupling.state();
        dropCandidate();
        lastPeakMs.reset();
        trustNextEstimate = true;
        nextWindow = processed;
    }

    // The microphone's capture stalled here: what it hears from now on, the echo with it, comes later by the
    // stall. Frames with reference sound at either lag are blanked until the frames or the next window show
    // where the echo is (silence the microphone made itself looks the same to the finder). Stalls in a row add
    // up. Before the echo is found there is nothing to move, and the windows keep their pace: windows that
    // overlap most of their audio would find the same chance peak twice, and take it for the echo.
    void applyStall()
    {
        const std::int64_t samples = stalls.front().second;
        stalls.pop_front();
        if (!lagMs)
            return;
        nextWindow = processed;
        windowAtStall = true;
        const double laterMs = double(samples) * 1000 / options.sampleRate;
        candidateMs = (candidateFromStall ? *candidateMs : *lagMs) + laterMs;
        candidateFromStall = true;
        candidateMisses = 0;
        stallSeenRun = 0;
        stallUnseenRun = 0;
        qCInfo(lcEchoCanceller).nospace()
            << "at " << double(processed) / options.sampleRate << " s the microphone's capture stalled for " << laterMs
            << " ms: the echo is looked for at " << *candidateMs << " ms";
    }

    // The echo sits where a stall put it. A browser's fill is seldom a whole number of our samples, so that the
    // bands, which line the echo path up to a fraction of a sample, no longer hold it: they learn it anew at
    // the new lag, and until they have, frames with reference sound are blanked (the canceller still works
    // here: the gate stays converged). A window starting now gives the lag to the sample.
    void adoptStall(double lag)
    {
        dropCandidate();
        adopt(lag);
        confirmingMove = false;
        moveUnseen = false;
        subtractor.reset();
        heldBandsSaved = false;
        bandsRelearning = gate.hasConverged();
        relearnSoundFrames = 0;
        statistics.echoDelayMs = lagMs;
        nextWindow = processed;
    }

    void run(bool final)
    {
        noteReferenceFrames();
        while (processed + frame <= microphone.end()) {
            while (!breaks.empty() && breaks.front() <= processed)
                applyBreak();
            while (!stalls.empty() && stalls.front().first <= processed)
                applyStall();
            // A window over a stall would mix the echo before it with the echo after it: the frames up to the
            // stall go on with the lag known so far, and the window starts at the stall. Only once: the window
            // there runs even if another stall follows within it.
            if (lagMs && processed >= nextWindow && !windowAtStall && !stalls.empty()
                && stalls.front().first < nextWindow + estimator.windowSamples() + estimator.leadSamples())
                nextWindow = stalls.front().first;
            // An estimate that is due waits for its whole window of both streams, so that the output does
            // not depend on how the caller cut the streams into pieces.
            const bool estimateDue = processed >= nextWindow;
            std::int64_t needed = referenceNeededFor(processed);
            if (estimateDue) {
                needed = std::max(needed, nextWindow + estimator.windowSamples() + estimator.leadSamples());
                if (!final && microphone.end() < nextWindow + estimator.windowSamples())
                    break;
            }
            if (!final && !referenceEnded && needed > referenceTotal)
                break;
            // The bands look one frame ahead.
            if (!final && processed + 2 * frame > microphone.end())
                break;
            if (estimateDue)
                estimateDelay();
            processFrame();
        }
        forgetOldSamples();
    }
};

EchoCanceller::EchoCanceller(EchoCancellerOptions options)
{
    const int rate = options.sampleRate;
    if (rate != 8000 && rate != 16000 && rate != 32000 && rate != 48000)
        throw std::invalid_argument("the echo canceller works at 8000, 16000, 32000 or 48000 Hz, not "
                                    + std::to_string(rate));
    if (options.maxEchoLag.count() < 0 || options.maxEchoLead.count() < 0
        || options.maxEchoLag.count() + options.maxEchoLead.count() > 10000)
        throw std::invalid_argument("the echo canceller's lag range must lie within ten seconds");
    d = std::make_unique<State>(options);

    webrtc::Config config;
    configure(config, true);
    d->apm.reset(webrtc::AudioProcessing::Create(config));
    if (!d->apm)
        throw std::runtime_error("cannot create WebRTC audio processing");
    webrtc::ProcessingConfig streams{{d->streamConfig, d->streamConfig, d->streamConfig, d->streamConfig}};
    int result = d->apm->Initialize(streams);
    // The user's voice is what we keep: nothing may change its level or colour but removing the echo (the
    // high-pass filter only takes away rumble below the voice).
    if (result == webrtc::AudioProcessing::kNoError)
        result = d->apm->high_pass_filter()->Enable(true);
    if (result == webrtc::AudioProcessing::kNoError)
        result = d->apm->gain_control()->Enable(false);
    if (result == webrtc::AudioProcessing::kNoError)
        result = d->apm->noise_suppression()->Enable(false);
    if (result == webrtc::AudioProcessing::kNoError)
        result = d->apm->echo_cancellation()->enable_drift_compensation(false);
    // Low: any stronger suppression takes several dB off the user talking over the other side, and what the
    // canceller leaves of a lone echo the gate after it removes anyway.
    if (result == webrtc::AudioProcessing::kNoError)
        result = d->apm->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kLowSuppression);
    if (result == webrtc::AudioProcessing::kNoError)
        result = d->apm->echo_cancellation()->Enable(true);
    if (result != webrtc::AudioProcessing::kNoError)
        throw std::runtime_error("cannot set up WebRTC echo cancellation (error " + std::to_string(result) + ")");
}

EchoCanceller::~EchoCanceller() = default;

void EchoCanceller::addReference(std::span<const float> samples)
{
    if (d->finished || d->referenceEnded)
        throw std::logic_error("the echo canceller's reference has ended");
    d->reference.append(samples);
    d->referenceTotal += std::int64_t(samples.size());
}

void EchoCanceller::addReferenceSilence(std::int64_t samples)
{
    if (d->finished || d->referenceEnded)
        throw std::logic_error("the echo canceller's reference has ended");
    if (samples <= 0)
        return;
    d->reference.samples.resize(d->reference.samples.size() + std::size_t(samples), 0.0f);
    d->referenceTotal += samples;
}

void EchoCanceller::addReferenceGap(std::int64_t samples)
{
    if (d->finished || d->referenceEnded)
        throw std::logic_error("the echo canceller's reference has ended");
    if (samples <= 0)
        return;
    qCInfo(lcEchoCanceller).nospace() << "no reference for " << double(samples) * 1000 / d->options.sampleRate
                                      << " ms from " << double(d->referenceTotal) / d->options.sampleRate
                                      << " s: the microphone is blanked there until the reference flows again";
    d->gaps.emplace_back(d->referenceTotal, d->referenceTotal + samples);
    d->statistics.unknownReferenceSamples += samples;
    addReferenceSilence(samples);
}

void EchoCanceller::endReference()
{
    d->referenceEnded = true;
}

void EchoCanceller::markBreak()
{
    if (d->finished)
        throw std::logic_error("the echo canceller has finished");
    d->breaks.push_back(d->referenceTotal);
}

void EchoCanceller::markMicrophoneStall(std::int64_t at, std::int64_t samples)
{
    if (d->finished)
        throw std::logic_error("the echo canceller has finished");
    if (samples > 0)
        d->stalls.emplace_back(at, samples);
}

void EchoCanceller::addMicrophone(std::span<const float> samples)
{
    if (d->finished)
        throw std::logic_error("the echo canceller has finished");
    d->microphone.append(samples);
}

std::vector<float> EchoCanceller::takeOutput()
{
    if (!d->finished)
        d->run(false);
    return std::exchange(d->output, {});
}

std::vector<float> EchoCanceller::finish()
{
    if (d->finished)
        return {};
    // Pad the microphone to a whole frame, process everything, then cut the padding off again.
    const std::int64_t total = d->microphone.end();
    const std::int64_t partial = total % d->frame;
    if (partial != 0)
        d->microphone.samples.resize(d->microphone.samples.size() + std::size_t(d->frame - partial), 0.0f);
    d->run(true);
    d->finished = true;
    std::vector<float> rest = std::exchange(d->output, {});
    if (partial != 0)
        rest.resize(rest.size() - std::size_t(d->frame - partial));
    return rest;
}

EchoCanceller::Statistics EchoCanceller::statistics() const
{
    return d->statistics;
}

const EchoCancellerOptions &EchoCanceller::options() const
{
    return d->options;
}

std::int64_t EchoCanceller::referenceSamples() const
{
    return d->referenceTotal;
}

std::int64_t EchoCanceller::microphoneSamples() const
{
    return d->microphone.end();
}

} // namespace brelta::platform
