#include "recording/web/MicrophoneStream.h"

#include "platform/audio/AudioCapture.h"
#include "recording/web/MicrophoneMixdown.h"

#include <algorithm>

namespace brelta::recording {

using platform::AudioCapture;
using platform::PcmBuffer;
using platform::PcmFormat;
using platform::SampleType;

MicrophoneStream::MicrophoneStream() : MicrophoneStream(Options{}) {}

MicrophoneStream::MicrophoneStream(Options options) : m_options(std::move(options)) {}

MicrophoneStream::~MicrophoneStream()
{
    if (m_capture)
        m_capture->disconnect(this);
    stop();
}

PcmFormat MicrophoneStream::format() const
{
    return PcmFormat{SampleType::Int16, m_options.sampleRate, 1};
}

QCoro::Task<> MicrophoneStream::start()
{
    m_capture = std::make_unique<AudioCapture>();
    AudioCapture *capture = m_capture.get();
    connect(capture, &AudioCapture::blockReady, this, &MicrophoneStream::take);
    connect(capture, &AudioCapture::failed, this, &MicrophoneStream::failed);
    const platform::AudioCaptureOptions options = microphoneCaptureOptions(
        m_options.serverAddress, m_options.sampleRate, m_options.blockMilliseconds, m_options.openTimeout);
    // Awaited tasks are built in statements of their own (CODING.md, "Coroutines").
    QCoro::Task<> opening = capture->start(options);
    co_await std::move(opening);
}

void MicrophoneStream::pause()
{
    // After a pause the dates no longer follow from the samples before it.
    m_paused = true;
    if (m_capture)
        m_capture->pause();
}

void MicrophoneStream::resume()
{
    if (m_capture)
        m_capture->resume();
}

void MicrophoneStream::stop()
{
    if (!m_capture)
        return;
    // The stop hands over the last blocks before it returns; the capture goes once they are taken.
    const std::unique_ptr<AudioCapture> capture = std::move(m_capture);
    capture->stop();
    capture->disconnect(this);
}

void MicrophoneStream::take(const PcmBuffer &block, qint64 capturedAtMs)
{
    std::vector<std::int16_t> samples;
    appendMixedDown(block, samples);
    if (samples.empty())
        return;
    // Each block's date bounds when the first sample was captured (the samples follow one another without a
    // gap); the earliest bound so far is the best. A resume goes on from there: the reference pauses with it.
    const bool first = !m_startMs;
    if (!m_paused) {
        const qint64 startedBy = capturedAtMs - m_samples * 1000 / m_options.sampleRate;
        m_startMs = first ? startedBy : std::min(*m_startMs, startedBy);
    }
    m_samples += std::int64_t(samples.size());
    if (first)
        Q_EMIT started();
    Q_EMIT audio(littleEndianBytes(samples));
}

} // namespace brelta::recording
