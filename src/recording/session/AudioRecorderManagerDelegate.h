#pragma once

#include <QString>

#include <optional>

namespace brelta::recording {

// Told how a stopped recording was processed. The shell implements it: it shows the recording-ended popover
// or an alert, and polls for messages sooner once a recording is on its way.
class AudioRecorderManagerDelegate
{
public:
    virtual ~AudioRecorderManagerDelegate() = default;

    // No `errorMessage`: the recording was accepted and queued for upload. Otherwise it was not, and
    // `isTooShort` tells whether it was refused for being too short. Called on the main thread, after the
    // stop that produced the recording has returned; the message is for logs, not for the user.
    virtual void handleRecordingFinished(bool isTooShort, const std::optional<QString> &errorMessage) = 0;

    // In place of handleRecordingFinished() for a recording that the disk filled up: it was stopped and what
    // it holds is kept. `queued`: it is on its way already; otherwise it is sent once there is space again.
    // Called on the main thread, after the stop has returned.
    virtual void handleRecordingStoppedByFullDisk(bool queued) = 0;

    // In place of handleRecordingFinished() without a message, for a recording its recorder ended early (it
    // crashed, the sound server went away): what it holds was accepted and queued, and the user should hear
    // that it is only what was recorded until then. By default, told as an accepted recording.
    virtual void handleRecordingStoppedEarly() { handleRecordingFinished(false, std::nullopt); }
};

} // namespace brelta::recording
