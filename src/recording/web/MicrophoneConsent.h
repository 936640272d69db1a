#pragma once

namespace brelta::recording {

// Whether the user allowed Brelta to record the microphone. The web-view recorder asks it at every start, as
// the recorder panel does before any recorder starts: its page would otherwise be granted the microphone on
// its own. The shell implements it over the permission state.
class MicrophoneConsent
{
public:
    virtual ~MicrophoneConsent() = default;

    virtual bool microphoneAllowed() const = 0;
};

} // namespace brelta::recording
