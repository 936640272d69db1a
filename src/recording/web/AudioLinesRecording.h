#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <vector>

namespace brelta::recording {

// Writes the recording `output` from the audio lines the program sent its recorder's process
// (RecordingAudioSender), as that process would have: for a process that never took the recording over (it did
// not start, or died before it had), so that what the user said since the request is kept, the other side
// removed as usual. Whatever a failed process left of its own files under that name goes first; a finished
// file is kept as it is. Throws
// AudioRecorderError("recorder failed to stop") with the reason; with no microphone in the lines, does
// nothing and returns false.
QCoro::Task<bool> writeRecordingFromAudioLines(QString output, std::vector<QByteArray> lines);

} // namespace brelta::recording
