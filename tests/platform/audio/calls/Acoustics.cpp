/*
 * Synthesises and shapes mono float audio for test calls. Generators for room impulse responses,
 * pink noise and chord music draw from a caller's Random, so their output depends only on that
 * generator's state. Helpers scale signals to an RMS level in dBFS, mix clips into a track,
 * band-limit a signal like a small loudspeaker, convolve it with an impulse, and resample it as if
 * played by a clock off by some ppm. Filtering uses a file-local biquad, and convolution uses
 * libavutil's tx FFT wrapped in a file-local class.
 */
#include "Acoustics.h"

extern "C" {
#include <libavutil/tx.h>
}

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace brelta::testcalls {

// Box–Muller transform: two uniforms give two independent normals; one is returned and the other
// kept in m_spare for the next call. u1 is redrawn while it is zero, since log(0) is minus
// infinity.
double Random::normal()
{
    if (m_hasSpare) {
        m_hasSpare = false;
        return m_spare;
    }
    double u1 = uniform();
    while (u1 <= 0)
        u1 = uniform();
    const double u2 = uniform();
    const double radius = std::sqrt(-2 * std::log(u1));
    const double angle = 2 * std::numbers::pi * u2;
    m_spare = radius * std::sin(angle);
    m_hasSpare = true;
    return radius * std::cos(angle);
}

// Amplitude decibels: −6 dB gives about 0.501 and 20 dB gives 10.
double dbToGain(double db)
{
    return std::pow(10.0, db / 20);
}

double gainToDb(double gain)
{
    // Gains at or below 1e-12 are clamped, so silence reads as −240 dB instead of minus infinity
    // or NaN.
    return 20 * std::log10(std::max(gain, 1e-12));
}

double energyOf(std::span<const float> samples)
{
    double sum = 0;
    for (float sample : samples)
        sum += double(sample) * sample;
    return sum;
}

double rmsOf(std::span<const float> samples)
{
    return samples.empty() ? 0.0 : std::sqrt(energyOf(samples) / double(samples.size()));
}

// Scales so the RMS equals dbfs relative to full scale 1.0: an RMS of 0.5 with dbfs −20 gives gain
// 0.1 / 0.5 = 0.2. Silent input is left unchanged.
void normalise(std::vector<float> &samples, double dbfs)
{
    const double level = rmsOf(samples);
    if (level <= 0)
        return;
    const double gain = dbToGain(dbfs) / level;
    for (float &sample : samples)
        sample = float(sample * gain);
}

void mixInto(std::vector<float> &track, std::span<const float> clip, std::size_t at, double gain)
{
    // The track is grown with zeros so the clip fits; the clip is added to what is there, not
    // written over it.
    if (track.size() < at + clip.size())
        track.resize(at + clip.size(), 0.0f);
    for (std::size_t i = 0; i < clip.size(); ++i)
        track[at + i] += float(clip[i] * gain);
}

namespace {

// A second-order section (the audio EQ cookbook's high- and low-pass, Q = 1/√2).
class Biquad
{
public:
    static Biquad lowPass(double cutoff, int sampleRate) { return make(cutoff, sampleRate, false); }
    static Biquad highPass(double cutoff, int sampleRate) { return make(cutoff, sampleRate, true); }

    // The filter state starts at zero on each call, so every run filters the whole vector afresh,
    // and two calls in a row cascade two sections.
    void run(std::vector<float> &samples)
    {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (float &sample : samples) {
            const double x = sample;
            const double y = m_b0 * x + m_b1 * x1 + m_b2 * x2 - m_a1 * y1 - m_a2 * y2;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            sample = float(y);
        }
    }

private:
    static Biquad make(double cutoff, int sampleRate, bool high)
    {
        const double w = 2 * std::numbers::pi * cutoff / sampleRate;
        // alpha = sin(w) / (2Q) with Q = 1/√2, so 2Q = √2. All coefficients are divided by a0, so
        // the recurrence in run needs no a0 term.
        const double alpha = std::sin(w) / (2 * std::numbers::sqrt2 / 2);
        const double cosw = std::cos(w);
        const double a0 = 1 + alpha;
        Biquad section;
        section.m_b0 = (high ? (1 + cosw) : (1 - cosw)) / 2 / a0;
        section.m_b1 = (high ? -(1 + cosw) : (1 - cosw)) / a0;
        section.m_b2 = section.m_b0;
        section.m_a1 = -2 * cosw / a0;
        section.m_a2 = (1 - alpha) / a0;
        return section;
    }

    // The defaults form an identity filter that passes samples through.
    double m_b0 = 1, m_b1 = 0, m_b2 = 0, m_a1 = 0, m_a2 = 0;
};

// Complex FFTs of one length from libavutil.
class Fft
{
public:
    Fft(int length, bool inverse)
    {
        // With scale 1 the inverse transform is not normalised, so convolve multiplies by 1/length
        // itself. AV_TX_UNALIGNED allows plain std::vector buffers.
        const float scale = 1.0f;
        if (av_tx_init(&m_context, &m_transform, AV_TX_FLOAT_FFT, inverse ? 1 : 0, length, &scale, AV_TX_UNALIGNED) < 0)
            throw std::runtime_error("cannot set up an FFT");
    }
    ~Fft() { av_tx_uninit(&m_context); }
    Fft(const Fft &) = delete;
    // Copying is deleted because the destructor frees the context, and a copy would free it twice.
    Fft &operator=(const Fft &) = delete;

    void run(std::vector<AVComplexFloat> &out, std::vector<AVComplexFloat> &in)
    {
        // out and in must each hold the length the transform was set up with; the stride is one
        // AVComplexFloat.
        m_transform(m_context, out.data(), in.data(), sizeof(AVComplexFloat));
    }

private:
    AVTXContext *m_context = nullptr;
    av_tx_fn m_transform = nullptr;
};

} // namespace

std::vector<float> roomImpulse(Random &random, const Room &room, int sampleRate)
{
    const auto at = [sampleRate](double seconds) { return std::size_t(std::lround(seconds * sampleRate)); };
    // The impulse is 1.2 × rt60 long with a floor of 50 ms, which always leaves room for the
    // direct arrival at 1 ms plus reflections up to 30 ms. For example, rt60 0.4 s at 16 kHz gives
    // 7680 samples, with the direct arrival at sample 16.
    std::vector<float> impulse(at(std::max(0.05, room.rt60 * 1.2)), 0.0f);
    const std::size_t direct = at(0.001);
    if (room.directPath)
        impulse[direct] = 1.0f;

    // Early reflections off the desk, the walls and the ceiling: a few distinct arrivals within 30 ms.
    const int reflections = 6 + int(random.index(6));
    for (int i = 0; i < reflections; ++i) {
        const double delay = random.uniform(0.002, 0.03);
        // exp(−6.9) ≈ 0.001, so every part of the response falls by 60 dB after rt60 seconds.
        const double strength = random.uniform(0.3, 0.7) * std::exp(-6.9 * delay / room.rt60);
        impulse[direct + at(delay)] += float(strength * (random.uniform() < 0.5 ? -1 : 1));
    }

    // The diffuse tail, its high band decaying faster than its low one.
    std::vector<float> low(impulse.size() - direct);
    for (float &sample : low)
        sample = float(random.normal());
    std::vector<float> high = low;
    Biquad::lowPass(2000, sampleRate).run(low);
    for (std::size_t i = 0; i < high.size(); ++i)
        high[i] -= low[i];
    const double onset = 0.005;
    // Without a direct path the tail is louder, about three times, relative to the reflections.
    const double tailLevel = room.directPath ? 0.08 : 0.25;
    for (std::size_t i = at(onset); i < low.size(); ++i) {
        const double t = double(i) / sampleRate;
        // The tail starts 5 ms after the direct arrival and fades in over 10 ms. The high band
        // decays with 0.6 × rt60, so it dies out faster.
        const double ramp = std::min(1.0, (t - onset) / 0.01);
        const double lowDecay = std::exp(-6.9 * t / room.rt60);
        const double highDecay = std::exp(-6.9 * t / (0.6 * room.rt60));
        impulse[direct + i] += float(tailLevel * ramp * (low[i] * lowDecay + high[i] * highDecay));
    }

    // Scaled to unit energy, so convolving keeps a signal's overall level about the same.
    const double norm = std::sqrt(energyOf(impulse));
    for (float &sample : impulse)
        sample = float(sample / norm);
    return impulse;
}

std::vector<float> smallLoudspeaker(std::span<const float> samples, int sampleRate)
{
    std::vector<float> out(samples.begin(), samples.end());
    // Two 300 Hz high-passes in a row give a steeper bass cut than one, and the 7 kHz low-pass
    // trims the top.
    Biquad::highPass(300, sampleRate).run(out);
    Biquad::highPass(300, sampleRate).run(out);
    Biquad::lowPass(7000, sampleRate).run(out);
    return out;
}

std::vector<float> convolve(std::span<const float> samples, std::span<const float> impulse)
{
    // The output has the input's length; any reverb tail past the input's end is dropped.
    std::vector<float> out(samples.size(), 0.0f);
    if (samples.empty() || impulse.empty())
        return out;
    int length = 1;
    // length is a power of two of at least four times the impulse length, and at least 1024. block
    // = length − impulse + 1 keeps each block's linear convolution from wrapping; an impulse of
    // 7680 samples gives length 32768 and block 25089.
    while (std::size_t(length) < 4 * impulse.size())
        length *= 2;
    length = std::max(length, 1024);
    const std::size_t block = std::size_t(length) - impulse.size() + 1;
    Fft forward(length, false);
    Fft inverse(length, true);

    const auto size = static_cast<std::size_t>(length);
    std::vector<AVComplexFloat> buffer(size);
    std::vector<AVComplexFloat> response(size);
    for (std::size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = {i < impulse.size() ? impulse[i] : 0.0f, 0.0f};
    forward.run(response, buffer);

    // Two blocks at a time: one in the real part, the next in the imaginary part; the impulse is real, so
    // they come back apart.
    std::vector<AVComplexFloat> spectrum(size);
    // 1/length undoes the unnormalised inverse transform.
    const float scale = 1.0f / float(length);
    for (std::size_t from = 0; from < samples.size(); from += 2 * block) {
        for (std::size_t i = 0; i < buffer.size(); ++i) {
            const std::size_t a = from + i;
            const std::size_t b = from + block + i;
            buffer[i] = {i < block && a < samples.size() ? samples[a] : 0.0f,
                         i < block && b < samples.size() ? samples[b] : 0.0f};
        }
        forward.run(spectrum, buffer);
        for (std::size_t i = 0; i < spectrum.size(); ++i) {
            const AVComplexFloat x = spectrum[i];
            const AVComplexFloat h = response[i];
            // Multiplies the spectra, which is circular convolution in time. Because the impulse
            // is real, the real and imaginary parts of the result are the two blocks' separate
            // convolutions.
            spectrum[i] = {x.re * h.re - x.im * h.im, x.re * h.im + x.im * h.re};
        }
        inverse.run(buffer, spectrum);
        // Overlap-add: each block's result runs up to length samples past its start and is summed
        // into the following blocks' span.
        for (std::size_t i = 0; i < buffer.size(); ++i) {
            if (from + i < out.size())
                out[from + i] += buffer[i].re * scale;
            if (from + block + i < out.size())
                out[from + block + i] += buffer[i].im * scale;
        }
    }
    return out;
}

std::vector<float> pinkNoise(Random &random, std::size_t length, double dbfs)
{
    // Paul Kellet's filter bank on white noise.
    std::vector<float> noise(length);
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
    for (float &sample : noise) {
        const double white = random.normal();
        b0 = 0.99886 * b0 + white * 0.0555179;
        b1 = 0.99332 * b1 + white * 0.0750759;
        b2 = 0.96900 * b2 + white * 0.1538520;
        b3 = 0.86650 * b3 + white * 0.3104856;
        b4 = 0.55000 * b4 + white * 0.5329522;
        b5 = -0.7616 * b5 - white * 0.0168980;
        // b6 holds the previous sample's white term, so it enters one sample late.
        sample = float(b0 + b1 + b2 + b3 + b4 + b5 + b6 + white * 0.5362);
        b6 = white * 0.115926;
    }
    normalise(noise, dbfs);
    return noise;
}

std::vector<float> music(Random &random, std::size_t length, int sampleRate, double dbfs)
{
    std::vector<float> out(length, 0.0f);
    std::size_t at = 0;
    while (at < length) {
        // Each chord lasts 0.3 to 0.8 s, and consecutive chords do not overlap.
        const auto chordLength = std::size_t(random.uniform(0.3, 0.8) * sampleRate);
        const int root = 45 + int(random.index(15)); // MIDI note, A2 to B3
        // Root, third (3 or 4 semitones, minor or major), fifth and octave.
        for (int offset : {0, 4 + int(random.index(2)) - 1, 7, 12}) {
            // Equal temperament, with MIDI note 69 at 440 Hz: note 57 gives 220 Hz.
            const double frequency = 440.0 * std::pow(2.0, (root + offset - 69) / 12.0);
            const double phase = random.uniform(0, 2 * std::numbers::pi);
            for (std::size_t i = 0; i < chordLength && at + i < length; ++i) {
                const double t = double(i) / sampleRate;
                // A 10 ms attack, then decay at exp(−2.5 t). The harmonics fall off as 1/h for a
                // bright tone.
                const double envelope = std::min(1.0, t / 0.01) * std::exp(-2.5 * t);
                double tone = 0;
                for (int harmonic = 1; harmonic <= 5; ++harmonic)
                    tone += std::sin(2 * std::numbers::pi * frequency * harmonic * t + phase) / harmonic;
                out[at + i] += float(envelope * tone);
            }
        }
        at += chordLength;
    }
    normalise(out, dbfs);
    return out;
}

std::vector<float> drift(std::span<const float> samples, double ppm)
{
    // A positive ppm reads the input slightly faster than real time, so the output is shorter: 100
    // ppm over 48000 samples gives a step of 1.0001 and 47995 output samples.
    const double step = 1.0 + ppm / 1e6;
    const auto length = std::size_t(double(samples.size()) / step);
    // Each output sample is interpolated from 32 input samples (k from −15 to 16) with a
    // Hann-windowed sinc. Taps that fall outside the input are skipped, so the first and last few
    // samples lose some level.
    constexpr int kHalf = 16;
    std::vector<float> out(length, 0.0f);
    for (std::size_t n = 0; n < length; ++n) {
        const double position = double(n) * step;
        const auto whole = std::ptrdiff_t(std::floor(position));
        const double fraction = position - double(whole);
        double sum = 0;
        for (int k = -kHalf + 1; k <= kHalf; ++k) {
            const std::ptrdiff_t i = whole + k;
            if (i < 0 || i >= std::ptrdiff_t(samples.size()))
                continue;
            const double x = double(k) - fraction;
            const double sinc = x == 0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
            const double window = 0.5 + 0.5 * std::cos(std::numbers::pi * x / kHalf);
            sum += samples[std::size_t(i)] * sinc * window;
        }
        out[n] = float(sum);
    }
    return out;
}

} // namespace brelta::testcalls
