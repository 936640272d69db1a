#pragma once

#include "recording/web/RecordingAudio.h"

#include <QJsonObject>
#include <QJsonValue>

#include <chrono>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

namespace brelta::recording {

// A count or a time from a line of the other process: a whole, finite number in [0, 2^63), else none. A
// double beyond that range has no qint64 to convert to.
std::optional<qint64> wholeNumber(const QJsonValue &value);

// The recording's audio on its way from the program, which captures it, to the recorder's process: one JSON
// object a line beside the commands, told apart by its "audio" field. A line carries 100 ms of the microphone
// (16-bit mono, base64, with the latest date of its first sample) or 50 ms of what played (32-bit float mono,
// base64, with its date), or a change of the streams. The format lives here alone: RecordingAudioSender writes
// it, readAudioLine() reads it.
namespace audioline {

struct Microphone
{
    QByteArray pcm;
    qint64 startMs = 0;
    int sampleRate = 0;
};
struct Reference
{
    platform::PcmBuffer block;
    qint64 arrivedAtMs = 0;
};
struct ReferenceRestarted
{};
struct ReferenceEnded
{
    QString reason;
};
struct MicrophoneFailed
{
    QString reason;
};
struct Corked
{
    bool corked = false;
};
// A line that cannot be read, and why.
struct Unreadable
{
    QString reason;
    bool microphone = false; // a piece of the microphone is missing from here on
};

// A line of a kind this version does not know: passed over.
struct Unknown
{
    QString kind;
};

using Line = std::variant<Microphone, Reference, ReferenceRestarted, ReferenceEnded, MicrophoneFailed, Corked,
                          Unreadable, Unknown>;

bool isAudioLine(const QJsonObject &object);
Line read(const QJsonObject &object);

} // namespace audioline

// Writes what a RecordingAudio hears as lines for the recorder's process, as they come.
class RecordingAudioSender final : public QObject
{
    Q_OBJECT

public:
    using Write = std::function<void(const QByteArray &line)>;

    RecordingAudioSender(RecordingAudio &audio, Write write, QObject *parent = nullptr);

private:
    void send(const QJsonObject &object);

    RecordingAudio &m_audio;
    Write m_write;
};

// The recording's audio as the program hands it in (lines of RecordingAudioSender), in the recorder's process,
// which opens no capture of its own. Lines that come before start() are held until then. The program corks,
// uncorks and stops its captures itself: pause(), resume() and stop() have nothing to do here.
class PipedRecordingAudio final : public RecordingAudio
{
    Q_OBJECT

public:
    explicit PipedRecordingAudio(std::chrono::milliseconds firstAudioTimeout, QObject *parent = nullptr);

    // A line read by audioline::isAudioLine().
    void take(const QJsonObject &line);
    // Nothing more comes: a start that had no audio at all fails.
    void inputEnded();

    QCoro::Task<> start() override;
    void pause() override {}
    void resume() override {}
    void stop() override {}
    std::optional<qint64> microphoneStartMs() const override { return m_startMs; }
    platform::PcmFormat microphoneFormat() const override;

Q_SIGNALS:
    // The first audio came, or the microphone failed before it.
    void microphoneSettled();

private:
    void handle(const QJsonObject &line);

    std::chrono::milliseconds m_firstAudioTimeout;
    bool m_started = false;
    bool m_anyMicrophone = false;
    std::vector<QJsonObject> m_held;
    std::optional<qint64> m_startMs;
    int m_sampleRate = 48000;
    std::optional<QString> m_failure;
    bool m_referenceEnded = false;
};

} // namespace brelta::recording
