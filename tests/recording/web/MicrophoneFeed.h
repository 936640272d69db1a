#pragma once

// Plays into the test server's "micfeed" (its microphone) in real time, at a short latency, so that a tone
// scheduled for a moment is heard by the microphone at that moment: a timeline the test controls, where the
// server's own 2 s latency and a player process's start would blur when the sound was made. Header-only: the
// web-view recorder's bench uses it too.

#include <pulse/simple.h>

#include <QString>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <random>
#include <thread>
#include <utility>
#include <vector>

namespace brelta::recording::testing {

class MicrophoneFeed
{
public:
    static constexpr int kRate = 44100;
    static constexpr int kPieceFrames = kRate / 100; // 10 ms

    // Opens the stream and starts feeding silence, or with `noise`, a room's noise at that RMS level; error()
    // says why it could not.
    explicit MicrophoneFeed(double noise = 0) : m_noise(noise)
    {
        const pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 1};
        pa_buffer_attr attributes{};
        attributes.maxlength = std::uint32_t(-1);
        attributes.tlength = std::uint32_t(2 * kPieceFrames * 2); // 20 ms ahead at most
        attributes.prebuf = std::uint32_t(-1);
        attributes.minreq = std::uint32_t(-1);
        attributes.fragsize = std::uint32_t(-1);
        int code = 0;
        m_stream = pa_simple_new(nullptr, "brelta-test", PA_STREAM_PLAYBACK, "micfeed", "microphone feed", &spec,
                                 nullptr, &attributes, &code);
        if (!m_stream) {
            m_error = QStringLiteral("cannot play into micfeed: error %1").arg(code);
            return;
        }
        m_thread = std::thread([this] { feed(); });
    }

    ~MicrophoneFeed()
    {
        m_stopping = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_stream)
            pa_simple_free(m_stream);
    }

    MicrophoneFeed(const MicrophoneFeed &) = delete;
    MicrophoneFeed &operator=(const MicrophoneFeed &) = delete;

    QString error() const { return m_error; }

    // A 440 Hz tone of `seconds`, heard `delay` seconds from now (give or take the stream's 20 ms).
    void scheduleTone(double delay, double seconds)
    {
        const std::lock_guard lock(m_mutex);
        const std::int64_t from = m_written + std::int64_t(delay * kRate);
        m_tones.emplace_back(from, from + std::int64_t(seconds * kRate));
    }

private:
    void feed()
    {
        std::vector<std::int16_t> piece(kPieceFrames);
        std::minstd_rand random(7);
        std::normal_distribution<double> noise(0, m_noise * 32767);
        while (!m_stopping) {
            {
                const std::lock_guard lock(m_mutex);
                for (int i = 0; i < kPieceFrames; ++i) {
                    const std::int64_t at = m_written + i;
                    const bool tone = std::any_of(m_tones.begin(), m_tones.end(), [at](const auto &span) {
                        return at >= span.first && at < span.second;
                    });
                    const double room = m_noise > 0 ? noise(random) : 0;
                    piece[std::size_t(i)] =
                        tone ? std::int16_t(std::lround(0.3 * 32767 * std::sin(2 * M_PI * 440 * double(at) / kRate)))
                             : std::int16_t(std::clamp(room, -32767.0, 32767.0));
                }
                m_written += kPieceFrames;
            }
            int code = 0;
            // Blocks while the stream is full: the feed keeps the server's pace.
            if (pa_simple_write(m_stream, piece.data(), piece.size() * sizeof(std::int16_t), &code) < 0)
                break;
        }
    }

    double m_noise = 0;
    pa_simple *m_stream = nullptr;
    QString m_error;
    std::thread m_thread;
    std::atomic<bool> m_stopping{false};
    std::mutex m_mutex;
    std::int64_t m_written = 0;                                 // frames handed to the stream
    std::vector<std::pair<std::int64_t, std::int64_t>> m_tones; // frames from, to
};

} // namespace brelta::recording::testing
