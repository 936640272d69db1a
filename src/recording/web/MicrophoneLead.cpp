/*
 * Captures the microphone from the start request until the recorder's own microphone takes over.
 * Each block is mixed down to mono and appended, and the earliest start date any block implies is
 * kept. The buffer is capped at maximumLength, so the oldest samples go and are counted.
 * takeUntil() stops the capture, works out where the recorder's first sample falls, converts the
 * audio to the recorder's rate if needed, and hands it over.
 */
#include "recording/web/MicrophoneLead.h"

#include "platform/audio/AudioCapture.h"
#include "platform/audio/PcmConverter.h"
#include "recording/web/MicrophoneMixdown.h"

#include <QLoggingCategory>

#include <algorithm>

Q_LOGGING_CATEGORY(lcMicrophoneLead, "brelta.recording.MicrophoneLead")

namespace brelta::recording {

using platform::AudioCapture;
using platform::PcmBuffer;
using platform::PcmFormat;
using platform::SampleType;

MicrophoneLead::MicrophoneLead() : MicrophoneLead(Options{}) {}

MicrophoneLead::MicrophoneLead(Options options) : m_options(std::move(options)) {}

MicrophoneLead::~MicrophoneLead()
{
    stop();
}

QCoro::Task<> MicrophoneLead::start()
{
    m_capture = std::make_unique<AudioCapture>();
    AudioCapture *capture = m_capture.get();
    // Every captured block is buffered by take().
    connect(capture, &AudioCapture::blockReady, this, &MicrophoneLead::take);
    // A failed capture is only logged: the samples held so far stay available to takeUntil().
    connect(capture, &AudioCapture::failed, this, [](const QString &message) {
        // The recorder's own microphone decides whether the recording can go on; the lead only ends early.
        qCWarning(lcMicrophoneLead).noquote() << "the lead of the microphone ended:" << message;
    });
    // Opened as the recorder's own microphone is, so the two sound alike across the hand-over.
    const platform::AudioCaptureOptions options = microphoneCaptureOptions(
        m_options.serverAddress, m_options.sampleRate, m_options.blockMilliseconds, m_options.openTimeout);
    // Awaited tasks are built in statements of their own (CODING.md, "Coroutines").
    QCoro::Task<> opening = capture->start(options);
    // Opening errors propagate to the caller of start().
    co_await std::move(opening);
}

void MicrophoneLead::take(const PcmBuffer &block, qint64 capturedAtMs)
{
    // An empty block adds no samples and would not move the start date.
    if (block.frameLength() == 0)
        return;
    // The block's date puts the lead's first sample at most this early; no later block can move it later.
    const qint64 startedBy = capturedAtMs - m_captured * 1000 / m_options.sampleRate;
    // Example at 48 kHz: with 9600 samples already taken and a block dated 1,000,200 ms, startedBy
    // is 1,000,200 − 200 = 1,000,000; the smallest value seen so far is kept.
    m_startMs = m_startMs ? std::min(*m_startMs, startedBy) : startedBy;
    appendMixedDown(block, m_samples);
    // Counted in frames after the mixdown, which turns each frame into one sample, so m_captured
    // matches what was appended.
    m_captured += std::int64_t(block.frameLength());

    // With the defaults, 120 s × 48,000 = 5,760,000 samples at most.
    const auto limit = std::size_t(m_options.maximumLength.count()) * std::size_t(m_options.sampleRate);
    if (m_samples.size() > limit) {
        const std::size_t excess = m_samples.size() - limit;
        m_samples.erase(m_samples.begin(), m_samples.begin() + std::ptrdiff_t(excess));
        // Counting what was let go keeps m_startMs the date of the first sample ever captured;
        // takeUntil subtracts it.
        m_dropped += std::int64_t(excess);
    }
}

MicrophoneLead::Lead MicrophoneLead::takeUntil(qint64 untilMs, const PcmFormat &format)
{
    // Blocks still on their way are delivered by the stop.
    stop();
    Lead lead;
    // An empty lead when nothing was captured, or when the recorder's first sample is dated no
    // later than the lead's.
    if (!m_startMs || untilMs <= *m_startMs || m_samples.empty())
        return lead;
    // Example at 48 kHz: a start of 1,000,000 ms and untilMs of 1,000,500 give 24,000 samples;
    // with 48,000 dropped, timed is ≤ 0 and the lead is empty.
    const std::int64_t timed = (untilMs - *m_startMs) * m_options.sampleRate / 1000 - m_dropped;
    if (timed <= 0)
        return lead;
    // The returned start is the oldest sample still held: 48,000 dropped at 48 kHz moves it 1000
    // ms later.
    lead.startMs = *m_startMs + m_dropped * 1000 / m_options.sampleRate;
    const PcmFormat own{SampleType::Int16, m_options.sampleRate, 1};
    if (format.sampleRate == own.sampleRate) {
        // Same rate: the held samples go out as they are.
        lead.pcm = littleEndianBytes(m_samples);
        lead.timedSamples = timed;
    } else {
        platform::PcmConverter converter(own, PcmFormat{SampleType::Int16, format.sampleRate, 1});
        PcmBuffer input(own, std::uint32_t(m_samples.size()));
        std::copy(m_samples.begin(), m_samples.end(), input.int16Channel(0).begin());
        input.setFrameLength(std::uint32_t(m_samples.size()));
        const PcmBuffer converted = converter.convert(input);
        // A new converter is used for the whole lead, and its flush returns what it held back, so
        // no tail is lost.
        const PcmBuffer rest = converter.flush();
        lead.pcm = littleEndianBytes(converted.int16Channel(0).first(converted.frameLength()))
                   + littleEndianBytes(rest.int16Channel(0).first(rest.frameLength()));
        // The cut is scaled to the recorder's rate, truncating: 24,000 samples at 48 kHz become
        // 8,000 at 16 kHz.
        lead.timedSamples = timed * format.sampleRate / m_options.sampleRate;
    }
    qCInfo(lcMicrophoneLead).nospace() << "the microphone's lead: " << double(timed) / m_options.sampleRate
                                       << " s before the recorder's own microphone by the dates, "
                                       << double(m_samples.size()) / m_options.sampleRate << " s in all";
    // The held samples are handed out once; heldSamples() then reads zero.
    m_samples.clear();
    return lead;
}

void MicrophoneLead::stop()
{
    // A second stop, or a stop before any start, does nothing.
    if (!m_capture)
        return;
    // m_capture is emptied first; the capture is stopped, disconnected and then destroyed at the
    // end of this scope.
    const std::unique_ptr<AudioCapture> capture = std::move(m_capture);
    capture->stop();
    capture->disconnect(this);
}

} // namespace brelta::recording
