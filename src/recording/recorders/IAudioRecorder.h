#pragma once

#include "recording/recorders/AudioRecordingState.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include <exception>
#include <optional>

namespace brelta::recording {

// Told when a recorder fails on its own, outside any of its operations (the microphone vanished, the disk
// filled up). Called on the main thread; returns at once.
class AudioRecorderDelegate
{
public:
    virtual ~AudioRecorderDelegate() = default;
    virtual void recorderDidFail(std::exception_ptr error) = 0;
    // The recording goes on, but the other side of a call can no longer be kept out of it: nothing tells the
    // recorder what the computer plays (`reason` says why). At most once per recording. Called on the main
    // thread; returns at once.
    virtual void recorderCannotKeepOtherSideOut(const QString &reason) { Q_UNUSED(reason); }
};

// What the recording session sees of every recorder. A recorder serves one recording; all operations run on
// the main thread, awaited one at a time. Refusals are AudioRecorderError; platform failures pass through.
class IAudioRecorder
{
public:
    virtual ~IAudioRecorder() = default;

    virtual AudioRecordingState recordingState() const = 0;

    // Not owned: the session sets itself before every start and outlives its recorders.
    virtual AudioRecorderDelegate *delegate() const = 0;
    virtual void setDelegate(AudioRecorderDelegate *delegate) = 0;

    // Begins recording into the local file `url` (an ".m4a" file in the recordings folder). Returns once
    // recording runs.
    virtual QCoro::Task<> start(QUrl url) = 0;
    // Ends the recording. Returns once the output file is complete.
    virtual QCoro::Task<> stop() = 0;
    // Suspends recording, keeping the file open.
    virtual QCoro::Task<> pause() = 0;
    // Continues a paused recording into the same file.
    virtual QCoro::Task<> resume() = 0;

    // When the first audio of the running or last recording was captured, on the system clock, for a recorder
    // that knows it: the recording is dated from there rather than from the request to start it.
    virtual std::optional<QDateTime> firstAudioTime() const { return std::nullopt; }

    // Makes the output file `path` of an earlier recording whose stop could not complete it for lack of disk
    // space, from what the recorder kept of it beside that path. Throws while it still cannot; what is kept
    // stays. Runs beside a recording in progress. A recorder that writes its output file as it goes keeps
    // nothing beside it: by default there is nothing to complete.
    virtual QCoro::Task<> completeKeptRecording(QString path);
};

} // namespace brelta::recording
