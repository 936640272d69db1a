#pragma once

// The sound paths of a synthetic call: a seeded random source that gives the same numbers with every standard
// library, rooms' impulse responses, a loudspeaker's band, noise, music and a drifting clock. All of it runs on
// mono float samples in [-1, 1].

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

namespace brelta::testcalls {

// std::mt19937's output is fixed by the standard, its distributions are not: these are built on the raw
// output only, so a seed makes the same call everywhere.
class Random
{
public:
    explicit Random(std::uint32_t seed) : m_engine(seed) {}

    // Uniform in [0, 1).
    double uniform() { return double(m_engine()) / 4294967296.0; }
    double uniform(double from, double to) { return from + (to - from) * uniform(); }
    // Uniform in [0, count).
    std::size_t index(std::size_t count) { return std::min(count - 1, std::size_t(uniform() * double(count))); }
    // Standard normal (Box-Muller).
    double normal();

private:
    std::mt19937 m_engine;
    bool m_hasSpare = false;
    double m_spare = 0;
};

double dbToGain(double db);
double gainToDb(double gain);
double rmsOf(std::span<const float> samples);
double energyOf(std::span<const float> samples);
// Scales `samples` so that their RMS is `dbfs` (silence stays silence).
void normalise(std::vector<float> &samples, double dbfs);
// Adds `clip` × gain into `track` from `at` on, growing the track as needed.
void mixInto(std::vector<float> &track, std::span<const float> clip, std::size_t at, double gain = 1.0);

// A room between a loudspeaker and a microphone. Without a direct path (the loudspeaker turned away, a
// laptop's speakers under the keyboard), the sound arrives only by reflections.
struct Room
{
    double rt60 = 0.3; // seconds for the diffuse tail to decay by 60 dB
    bool directPath = true;
};
// Its impulse response at `sampleRate`: a direct path (if any) after about 1 ms, a few early reflections,
// then exponentially decaying noise whose high frequencies die faster, as walls and air absorb them. Scaled
// so that it carries unit energy.
std::vector<float> roomImpulse(Random &random, const Room &room, int sampleRate);

// A laptop's or a conference phone's small loudspeaker: little below 300 Hz, little above 7 kHz.
std::vector<float> smallLoudspeaker(std::span<const float> samples, int sampleRate);

// Linear convolution (FFT, overlap-add): as many samples as `samples`, the tail past its end cut.
std::vector<float> convolve(std::span<const float> samples, std::span<const float> impulse);

// Pink (1/f) noise at `dbfs` RMS.
std::vector<float> pinkNoise(Random &random, std::size_t length, double dbfs);

// Chords of harmonic tones that change every half second or so, at `dbfs` RMS: music under a call.
std::vector<float> music(Random &random, std::size_t length, int sampleRate, double dbfs);

// What a clock `ppm` parts per million fast makes of `samples`: sample n of the result is sample
// n × (1 + ppm / 10^6) of the input (windowed-sinc interpolation).
std::vector<float> drift(std::span<const float> samples, double ppm);

} // namespace brelta::testcalls
