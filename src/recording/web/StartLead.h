#pragma once

#include "platform/audio/PcmBuffer.h"
#include "recording/web/MicrophoneLead.h"
#include "recording/web/SystemAudioReference.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QObject>

#include <memory>
#include <optional>
#include <vector>

namespace brelta::recording {

// What a web-view recording holds from before its page had the microphone: the microphone in 16-bit mono at
// the page's rate, and what the computer played beside it (16 kHz mono blocks stamped with their arrival), so
// that the echo canceller keeps the other side out of that first moment too.
struct LeadAudio
{
    struct ReferenceBlock
    {
        qint64 arrivedAtMs = 0;
        std::vector<float> samples;
        bool restart = false; // the first block of another capture
    };

    qint64 microphoneStartMs = 0;
    QByteArray microphone;
    // Where the clocks put the page's first sample in `microphone`, which runs on past it (leadCut()).
    qint64 timedSamples = 0;
    std::vector<ReferenceBlock> reference;

    bool isEmpty() const { return microphone.isEmpty(); }

    // For the recorder's process, one line of JSON: the audio in base64.
    QJsonObject toJson() const;
    // What toJson() wrote. Whatever cannot be read (a bad field, audio that is not whole samples) is dropped
    // with `error` saying why: the recording then starts at the page's own audio.
    static LeadAudio fromJson(const QJsonObject &object, QString *error);
};

// Records the microphone and what the computer plays from the moment a privacy recording is asked for, while
// the recorder's own process starts its browser engine and page (half a second on an idle machine, seconds
// on a busy one), and hands both over once the page has its first audio. The reference opens before the
// microphone, so nothing the microphone hears is without it.
//
// Lives on the main thread.
class StartLead final : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        SystemAudioReference::Options reference;
        MicrophoneLead::Options microphone;
    };

    StartLead();
    explicit StartLead(Options options);
    ~StartLead() override;

    // Opens both captures; one that cannot open is logged, and the lead holds what the others give.
    QCoro::Task<> start();
    // Stops both and returns what they took until the page's first audio at `pageStartMs`, the microphone in
    // `format`. Empty without a microphone or when it began no earlier.
    LeadAudio take(qint64 pageStartMs, const platform::PcmFormat &format);
    void stop();

private:
    Options m_options;
    SystemAudioReference m_reference;
    MicrophoneLead m_microphone;
    std::vector<LeadAudio::ReferenceBlock> m_blocks;
    bool m_restart = false;
    std::size_t m_referenceSamples = 0;
};

} // namespace brelta::recording
