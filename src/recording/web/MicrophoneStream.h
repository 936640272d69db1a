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

namespace brelta::platform {
class AudioCapture;
}

namespace brelta::recording {

// The microphone of a web-view recording, for the whole recording: a record stream on the default source of
// the same sound server that the echo reference records the output from, so that both reach the echo canceller
// on the server's clock. Its samples follow one another without a gap from the first to the stop (a pause
// corks the stream, and the reference pauses with it); the first is dated by the sound server's reads.
//
// Lives on the main thread.
class MicrophoneStream final : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        QString serverAddress; // empty: the usual one
        int sampleRate = 48000;
        int blockMilliseconds = 100;
        std::chrono::milliseconds openTimeout{5000};
    };

    MicrophoneStream();
    explicit MicrophoneStream(Options options);
    ~MicrophoneStream() override;

    // Opens the default source. Throws platform::AudioCaptureError.
    QCoro::Task<> start();
    void pause();
    void resume();
    // Closes the stream: what it still holds arrives as audio() first.
    void stop();

    // What audio() hands over: 16-bit mono at Options::sampleRate.
    platform::PcmFormat format() const;
    // When the first sample was captured, in milliseconds since the epoch; none before any audio. Each block
    // until the first pause can only make it earlier: the longer the stream has run, the closer it is.
    std::optional<qint64> startMs() const { return m_startMs; }

Q_SIGNALS:
    // The next samples, 16-bit little-endian.
    void audio(const QByteArray &pcm);
    // The first sample's date is known (startMs()).
    void started();
    // The stream died: nothing more comes.
    void failed(const QString &reason);

private:
    void take(const platform::PcmBuffer &block, qint64 capturedAtMs);

    Options m_options;
    std::unique_ptr<platform::AudioCapture> m_capture;
    std::optional<qint64> m_startMs;
    std::int64_t m_samples = 0; // handed over so far
    bool m_paused = false;      // once
};

} // namespace brelta::recording
