#pragma once

#include "platform/audio/PcmBuffer.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace brelta::platform {
class AudioCapture;
}

namespace brelta::recording {

// The microphone from the moment a web-view recording is asked for until the recorder's process has its own
// microphone: that process starts first, from a few hundred milliseconds to seconds, and whatever the user says
// meanwhile belongs at the start of the recording. Opened only by a start, so no microphone is open before the
// user asks to record.
//
// Its blocks are placed on the wall clock by the capture's dates (from the sound server's reads, so a block
// that waited in a queue is not dated late), as the recorder's own microphone is.
//
// Lives on the main thread.
class MicrophoneLead final : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        QString serverAddress; // empty: the usual one
        // The recorder's microphone names its rate once it has its audio; the lead is converted to it.
        int sampleRate = 48000;
        int blockMilliseconds = 20;
        std::chrono::milliseconds openTimeout{5000};
        // Beyond this the recorder has not started and the start fails anyway: the oldest audio goes.
        std::chrono::seconds maximumLength{120};
    };

    // The audio from the lead's first sample on; the dates put the recorder's first sample at `timedSamples`.
    struct Lead
    {
        qint64 startMs = 0;
        QByteArray pcm; // 16-bit little-endian mono
        qint64 timedSamples = 0;
    };

    MicrophoneLead();
    explicit MicrophoneLead(Options options);
    ~MicrophoneLead() override;

    // Opens the default source. Throws platform::AudioCaptureError.
    QCoro::Task<> start();
    // Stops the capture and returns what it took, in `format` (16-bit mono at the recorder's rate), with where
    // the dates put `untilMs` (milliseconds since the epoch), the recorder's first sample: the lead runs on past it, so
    // that its end can be cut at the exact sample. Empty when it began no earlier than `untilMs`.
    Lead takeUntil(qint64 untilMs, const platform::PcmFormat &format);
    void stop();

    // When its first sample was captured; none before any audio.
    std::optional<qint64> startMs() const { return m_startMs; }
    // Samples held, at Options::sampleRate.
    std::size_t heldSamples() const { return m_samples.size(); }

private:
    void take(const platform::PcmBuffer &block, qint64 capturedAtMs);

    Options m_options;
    std::unique_ptr<platform::AudioCapture> m_capture;
    std::vector<std::int16_t> m_samples;
    std::int64_t m_captured = 0; // samples taken since the first, dropped ones included
    std::int64_t m_dropped = 0;  // oldest samples let go beyond the maximum length
    std::optional<qint64> m_startMs;
};

} // namespace brelta::recording
