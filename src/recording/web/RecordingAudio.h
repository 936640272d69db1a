#pragma once

#include "platform/audio/PcmBuffer.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

namespace brelta::recording {

// What a web-view recording hears: the microphone and what the computer plays beside it (the echo canceller's
// reference), both from the request to the stop. Either captured here (LocalRecordingAudio) or handed in by the
// program that captures them (PipedRecordingAudio, in the recorder's own process).
//
// Lives on the main thread.
class RecordingAudio : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Returns once the microphone's first audio came; the signals are connected before. Throws
    // AudioRecorderError.
    virtual QCoro::Task<> start() = 0;
    // Both streams stop and go on together, so the reference stays on the microphone's timeline.
    virtual void pause() = 0;
    virtual void resume() = 0;
    // What is still held arrives first. No signal follows.
    virtual void stop() = 0;

    // When the microphone's first sample was captured, in milliseconds since the epoch; none before any audio.
    // It can only become earlier while the recording runs: the longer, the closer.
    virtual std::optional<qint64> microphoneStartMs() const = 0;
    // What microphoneAudio() hands over: 16-bit mono.
    virtual platform::PcmFormat microphoneFormat() const = 0;

Q_SIGNALS:
    // The microphone's next samples, 16-bit little-endian, without a gap since the last.
    void microphoneAudio(const QByteArray &pcm);
    // The microphone is gone: nothing more of it comes.
    void microphoneFailed(const QString &reason);
    // A block of what played, dated when its last sample played (milliseconds since the epoch).
    void referenceBlock(const brelta::platform::PcmBuffer &block, qint64 arrivedAtMs);
    // Another capture of what plays took over; its first block comes next.
    void referenceRestarted();
    // Nothing tells what plays any more (or ever did).
    void referenceEnded(const QString &reason);
    // Both streams were corked (paused) or uncorked, at this point between their blocks.
    void corked(bool corked);
};

} // namespace brelta::recording
