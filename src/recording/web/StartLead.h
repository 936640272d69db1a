#pragma once

#include "platform/audio/PcmBuffer.h"
#include "recording/web/MicrophoneLead.h"
#include "recording/web/SystemAudioReference.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>

#include <memory>
#include <optional>
#include <vector>

namespace brelta::recording {

// A count or a time from a line of the recorder's process: a whole, finite number in [0, 2^63), else none. A
// double beyond that range has no qint64 to convert to.
std::optional<qint64> wholeNumber(const QJsonValue &value);

// What a web-view recording holds from before the recorder's process had the microphone: the microphone in
// 16-bit mono at that process's rate, and what the computer played beside it (16 kHz mono blocks stamped with their arrival), so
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
    // Where the sound server's dates put the recording's own first sample in `microphone`, which runs on past
    // it.
    qint64 timedSamples = 0;
    std::vector<ReferenceBlock> reference;

    bool isEmpty() const { return microphone.isEmpty(); }

    // For the recorder's process, one line of JSON: the audio in base64.
    QJsonObject toJson() const;
    // What toJson() wrote. Whatever cannot be read (a bad field, audio that is not whole samples) is dropped
    // with `error` saying why: the recording then starts at the recorder's own microphone.
    static LeadAudio fromJson(const QJsonObject &object, QString *error);
};

// Records the microphone and what the computer plays from the moment a privacy recording is asked for, while
// the recorder's own process starts (a few hundred milliseconds on an idle machine, more on a busy one),
// and hands both over once that process has the microphone. The reference opens before the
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
    // Stops both and returns what they took until the recorder's own microphone started at
    // `microphoneStartMs`, the microphone in `format`. Empty without a microphone or when it began no earlier.
    LeadAudio take(qint64 microphoneStartMs, const platform::PcmFormat &format);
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
