#pragma once

#include "recording/web/MicrophoneStream.h"
#include "recording/web/RecordingAudio.h"
#include "recording/web/SystemAudioReference.h"

#include <chrono>

namespace brelta::recording {

// The recording's two streams captured in this process, on one sound server: the default output's monitor
// (SystemAudioReference) opens first, so that nothing the microphone (MicrophoneStream) hears is without what
// played.
class LocalRecordingAudio final : public RecordingAudio
{
    Q_OBJECT

public:
    struct Options
    {
        SystemAudioReference::Options reference;
        MicrophoneStream::Options microphone;
        // A fresh sound server can take seconds before its first audio.
        std::chrono::milliseconds firstAudioTimeout{20000};
    };

    explicit LocalRecordingAudio(Options options, QObject *parent = nullptr);
    ~LocalRecordingAudio() override;

    QCoro::Task<> start() override;
    void pause() override;
    void resume() override;
    void stop() override;
    std::optional<qint64> microphoneStartMs() const override { return m_microphone.startMs(); }
    platform::PcmFormat microphoneFormat() const override { return m_microphone.format(); }

private:
    std::chrono::milliseconds m_firstAudioTimeout;
    SystemAudioReference m_reference;
    MicrophoneStream m_microphone;
};

} // namespace brelta::recording
