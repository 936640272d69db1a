/*
 * Runs the reference and microphone streams in this process and passes their signals on as
 * RecordingAudio's own. The start step opens the reference first, reports when it is unavailable,
 * then opens the microphone and waits, up to the timeout, for its first audio. Pause and resume
 * act on both streams and announce the cork state; the destructor disconnects both streams before
 * stopping them.
 */
#include "recording/web/LocalRecordingAudio.h"

#include "recording/recorders/RecorderErrors.h"

#include <QCoroSignal>
#include <QPointer>

namespace brelta::recording {

// Awaited tasks are built in statements of their own (CODING.md, "Coroutines").

LocalRecordingAudio::LocalRecordingAudio(Options options, QObject *parent)
    : RecordingAudio(parent)
    , m_firstAudioTimeout(options.firstAudioTimeout)
    , m_reference(options.reference)
    , m_microphone(options.microphone)
{
    // Connected once, here, so a start or restart forwards blocks without connecting again.
    connect(&m_reference, &SystemAudioReference::blockReady, this, &RecordingAudio::referenceBlock);
    connect(&m_reference, &SystemAudioReference::captureRestarted, this, &RecordingAudio::referenceRestarted);
    connect(&m_reference, &SystemAudioReference::referenceEnded, this, &RecordingAudio::referenceEnded);
    connect(&m_microphone, &MicrophoneStream::audio, this, &RecordingAudio::microphoneAudio);
    connect(&m_microphone, &MicrophoneStream::failed, this, &RecordingAudio::microphoneFailed);
}

LocalRecordingAudio::~LocalRecordingAudio()
{
    // Nothing is delivered from a half-destroyed object.
    m_microphone.disconnect(this);
    m_reference.disconnect(this);
    // Stopping only after the disconnects, so blocks flushed by the stop are never forwarded.
    stop();
}

QCoro::Task<> LocalRecordingAudio::start()
{
    // The object may be destroyed while suspended; `self` is checked after each await and the task
    // ends quietly if it was.
    QPointer<LocalRecordingAudio> self(this);
    const std::chrono::milliseconds timeout = m_firstAudioTimeout;
    QCoro::Task<bool> listening = m_reference.start();
    const bool hasReference = co_await std::move(listening);
    if (!self)
        co_return;
    // Without a monitor the recording still goes on: referenceEnded tells listeners that the whole
    // microphone is to be taken as heard with nothing playing.
    if (!hasReference)
        Q_EMIT referenceEnded(m_reference.unavailableReason());

    try {
        QCoro::Task<> opening = m_microphone.start();
        co_await std::move(opening);
    } catch (const std::exception &error) {
        // Any error from opening the microphone becomes a recorder error, with the original
        // message as the reason.
        throw AudioRecorderError(QStringLiteral("failed to prepare to record"), QString::fromUtf8(error.what()));
    }
    if (!self)
        co_return;
    // The start date is only known once the first audio has arrived; if it has not, wait for
    // `started`.
    if (!m_microphone.startMs()) {
        // This resumes on the signal or when the timeout runs out, whichever comes first; the
        // check below tells the two apart.
        auto firstAudio = qCoro(&m_microphone, &MicrophoneStream::started, timeout);
        co_await std::move(firstAudio);
        if (!self)
            co_return;
    }
    // Still no start date means the timeout ran out.
    if (!m_microphone.startMs())
        throw AudioRecorderError(QStringLiteral("failed to start recording"),
                                 QStringLiteral("no audio from the microphone within %1 ms").arg(timeout.count()));
}

void LocalRecordingAudio::pause()
{
    m_microphone.pause();
    m_reference.pause();
    // Announced after both streams are paused, so the mark follows their last audio.
    Q_EMIT corked(true);
}

void LocalRecordingAudio::resume()
{
    m_microphone.resume();
    m_reference.resume();
    Q_EMIT corked(false);
}

void LocalRecordingAudio::stop()
{
    m_microphone.stop();
    m_reference.stop();
}

} // namespace brelta::recording
