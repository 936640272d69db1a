/*
 * Gives recording states and purposes their text names, and finds a purpose again from its name.
 * It also holds the default completeKeptRecording, which only checks that the output file exists.
 */
#include "recording/recorders/AudioRecordingState.h"
#include "recording/recorders/IAudioRecorder.h"
#include "recording/recorders/RecorderErrors.h"
#include "recording/recorders/RecordingPurpose.h"

#include <QFileInfo>

namespace brelta::recording {

QString stateName(AudioRecordingState state)
{
    switch (state) {
    case AudioRecordingState::Stopped:
        return QStringLiteral("stopped");
    case AudioRecordingState::Recording:
        return QStringLiteral("recording");
    case AudioRecordingState::Paused:
        return QStringLiteral("paused");
    }
    // Reached only for a value outside the listed enumerators; the result is then an empty string.
    return {};
}

QString rawValue(RecordingPurpose purpose)
{
    switch (purpose) {
    case RecordingPurpose::Practice:
        return QStringLiteral("practice");
    case RecordingPurpose::Onboarding:
        return QStringLiteral("onboarding");
    }
    return {};
}

std::optional<RecordingPurpose> recordingPurposeFromRawValue(const QString &raw)
{
    // Tries each purpose in turn, so a new purpose must be added to this list too; an unknown or
    // empty name gives nullopt.
    for (const RecordingPurpose purpose : {RecordingPurpose::Practice, RecordingPurpose::Onboarding}) {
        if (rawValue(purpose) == raw)
            return purpose;
    }
    return std::nullopt;
}

QCoro::Task<> IAudioRecorder::completeKeptRecording(QString path)
{
    // A recorder that writes its file as it goes already has the whole recording at path; without
    // a file there, it throws with the path as the cause.
    if (!QFileInfo(path).isFile())
        throw AudioRecorderError(QStringLiteral("nothing of the recording was kept"), path);
    co_return;
}

} // namespace brelta::recording
