#include "recording/web/MicrophoneStream.h"

#include "platform/audio/AudioCapture.h"

#include <QtEndian>

#include <algorithm>
#include <span>
#include <vector>

namespace brelta::recording {

using platform::AudioCapture;
using platform::PcmBuffer;
using platform::PcmFormat;
using platform::SampleType;

namespace {

// The block's channels averaged into one (a one-channel block as it is).
std::vector<std::int16_t> mixedDown(const PcmBuffer &block)
{
    const std::span<const std::int16_t> left = block.int16Channel(0).first(block.frameLength());
    const std::span<const std::int16_t> right =
        block.format().channels > 1 ? block.int16Channel(1).first(block.frameLength()) : left;
    std::vector<std::int16_t> samples;
    samples.reserve(left.size());
    for (std::size_t i = 0; i < left.size(); ++i)
        samples.push_back(std::int16_t((int(left[i]) + int(right[i])) / 2));
    return samples;
}

QByteArray littleEndianBytes(std::span<const std::int16_t> samples)
{
    QByteArray bytes(qsizetype(samples.size() * 2), Qt::Uninitialized);
    auto *out = reinterpret_cast<uchar *>(bytes.data());
    for (std::size_t i = 0; i < samples.size(); ++i)
        qToLittleEndian(samples[i], out + 2 * i);
    return bytes;
}

} // namespace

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
    // Two channels, mixed down in take(): a server asked for one mixes a stereo source down by its own rule,
    // and PipeWire's keeps the power of both channels rather than their level (3 dB above the microphone), so
    // the recording's level would depend on the server.
    platform::AudioCaptureOptions options;
    options.serverAddress = m_options.serverAddress;
    options.format = PcmFormat{SampleType::Int16, m_options.sampleRate, 2};
    options.blockMilliseconds = m_options.blockMilliseconds;
    options.timeout = m_options.openTimeout;
    options.streamName = QStringLiteral("Microphone recording");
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
    const std::vector<std::int16_t> samples = mixedDown(block);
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
