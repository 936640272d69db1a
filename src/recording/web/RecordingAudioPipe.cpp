/*
 * Writes and reads the line format that carries a web-view recording's audio from the program to
 * the recorder's process. RecordingAudioSender turns every signal of a RecordingAudio into one
 * compact JSON line marked by its "audio" field. audioline::read turns such a line back into one
 * alternative of Line, checking the base64, the whole numbers and the rates on the way.
 * PipedRecordingAudio holds the lines it takes until start(), then passes each through handle(),
 * which emits it again as its own RecordingAudio signal. start() waits on microphoneSettled, for
 * at most the given timeout, until the first microphone piece or a failure has come.
 */
#include "recording/web/RecordingAudioPipe.h"

#include "recording/recorders/RecorderErrors.h"

#include <QCoroSignal>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QPointer>
#include <QtEndian>

#include <cmath>

Q_LOGGING_CATEGORY(lcAudioPipe, "brelta.recording.RecordingAudioPipe")

namespace brelta::recording {

// Awaited tasks are built in statements of their own (CODING.md, "Coroutines").

namespace {

// The field names and kinds shared by the sender and the reader. kCorked serves as both a kind and
// the field that carries its value.
const QString kAudio = QStringLiteral("audio");
const QString kMicrophone = QStringLiteral("microphone");
const QString kReference = QStringLiteral("reference");
const QString kReferenceRestarted = QStringLiteral("referenceRestarted");
const QString kReferenceEnded = QStringLiteral("referenceEnded");
const QString kMicrophoneFailed = QStringLiteral("microphoneFailed");
const QString kCorked = QStringLiteral("corked");
const QString kPcm = QStringLiteral("pcm");
const QString kSamples = QStringLiteral("samples");
const QString kStart = QStringLiteral("startMs");
const QString kAt = QStringLiteral("at");
const QString kRate = QStringLiteral("rate");
const QString kReason = QStringLiteral("reason");

// Rates a line may carry; any other rate makes the whole line unreadable.
constexpr int kLowestRate = 8000;
constexpr int kHighestRate = 192000;

// None when the value is not a string or is not valid base64: AbortOnBase64DecodingErrors fails
// the whole value on a stray character rather than skipping it.
std::optional<QByteArray> base64(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(value.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

// A whole number from 8000 to 192000, e.g. 48000; 4000 or 384000 give none.
std::optional<int> sampleRate(const QJsonValue &value)
{
    const std::optional<qint64> rate = wholeNumber(value);
    if (!rate || *rate < kLowestRate || *rate > kHighestRate)
        return std::nullopt;
    return int(*rate);
}

// Each float as 4 little-endian bytes, the inverse of the loop in readReference. 50 ms at 48000 Hz
// is 2400 samples, 9600 bytes.
QByteArray floatBytes(std::span<const float> samples)
{
    QByteArray bytes(qsizetype(samples.size() * 4), Qt::Uninitialized);
    auto *out = reinterpret_cast<uchar *>(bytes.data());
    for (std::size_t i = 0; i < samples.size(); ++i)
        qToLittleEndian(samples[i], out + 4 * i);
    return bytes;
}

// A mono Float32 block of what played; the byte count must be a multiple of 4 (9600 bytes give
// 2400 frames). A single non-finite sample makes the whole block unreadable, and handle() then
// ends the reference.
audioline::Line readReference(const QJsonObject &object)
{
    const std::optional<QByteArray> bytes = base64(object.value(kSamples));
    const std::optional<qint64> at = wholeNumber(object.value(kAt));
    const std::optional<int> rate = sampleRate(object.value(kRate));
    if (!bytes || bytes->size() % 4 != 0 || !at || !rate)
        return audioline::Unreadable{QStringLiteral("a block of what the computer played cannot be read")};
    const auto frames = std::uint32_t(bytes->size() / 4);
    platform::PcmBuffer block(platform::PcmFormat{platform::SampleType::Float32, *rate, 1}, frames);
    // The sender writes only the first frameLength() samples, so the length is set to every
    // decoded frame.
    block.setFrameLength(frames);
    const std::span<float> samples = block.floatChannel(0);
    const auto *in = reinterpret_cast<const uchar *>(bytes->constData());
    for (std::uint32_t i = 0; i < frames; ++i) {
        samples[i] = qFromLittleEndian<float>(in + 4 * i);
        if (!std::isfinite(samples[i]))
            return audioline::Unreadable{QStringLiteral("a block of what the computer played holds no number")};
    }
    return audioline::Reference{std::move(block), *at};
}

} // namespace

// Fractions are cut toward zero (1.7 gives 1); 2^63 itself is refused, since qint64 stops one
// below it.
std::optional<qint64> wholeNumber(const QJsonValue &value)
{
    // 2^63 is a double; every double below it converts.
    constexpr double kLimit = 9223372036854775808.0;
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (!std::isfinite(number) || number < 0 || number >= kLimit)
        return std::nullopt;
    return qint64(number);
}

// Any object with an "audio" field counts, whatever its value; read() sorts out the kind.
bool audioline::isAudioLine(const QJsonObject &object)
{
    return object.contains(kAudio);
}

// Reasons are kept to 500 characters and unknown kinds to 40, which bounds what another process
// can put into the log. A "corked" line whose value is not a bool reads as Unknown.
audioline::Line audioline::read(const QJsonObject &object)
{
    const QString kind = object.value(kAudio).toString();
    if (kind == kMicrophone) {
        const std::optional<QByteArray> pcm = base64(object.value(kPcm));
        const std::optional<qint64> start = wholeNumber(object.value(kStart));
        const std::optional<int> rate = sampleRate(object.value(kRate));
        // The PCM must hold whole 16-bit samples: 9601 bytes fail. The Unreadable is marked as the
        // microphone's, so handle() ends the microphone there.
        if (!pcm || pcm->size() % 2 != 0 || !start || !rate)
            return Unreadable{QStringLiteral("a piece of the microphone's audio cannot be read"), true};
        return Microphone{*pcm, *start, *rate};
    }
    if (kind == kReference)
        return readReference(object);
    if (kind == kReferenceRestarted)
        return ReferenceRestarted{};
    if (kind == kReferenceEnded)
        return ReferenceEnded{object.value(kReason).toString().left(500)};
    if (kind == kMicrophoneFailed)
        return MicrophoneFailed{object.value(kReason).toString().left(500)};
    if (kind == kCorked && object.value(kCorked).isBool())
        return Corked{object.value(kCorked).toBool()};
    return Unknown{kind.left(40)};
}

// Each lambda has this as its context, so the connections go with the sender. Numbers go out as
// doubles, the only JSON number, and come back through wholeNumber().
RecordingAudioSender::RecordingAudioSender(RecordingAudio &audio, Write write, QObject *parent)
    : QObject(parent)
    , m_audio(audio)
    , m_write(std::move(write))
{
    connect(&audio, &RecordingAudio::microphoneAudio, this, [this](const QByteArray &pcm) {
        // The start is read at each piece, so every line carries the earliest bound known so far;
        // before any, 0.
        send({{kAudio, kMicrophone},
              {kPcm, QString::fromLatin1(pcm.toBase64())},
              {kStart, double(m_audio.microphoneStartMs().value_or(0))},
              {kRate, m_audio.microphoneFormat().sampleRate}});
    });
    connect(&audio, &RecordingAudio::referenceBlock, this,
            [this](const platform::PcmBuffer &block, qint64 arrivedAtMs) {
                send({{kAudio, kReference},
                      {kSamples,
                       QString::fromLatin1(floatBytes(block.floatChannel(0).first(block.frameLength())).toBase64())},
                      {kAt, double(arrivedAtMs)},
                      {kRate, block.format().sampleRate}});
            });
    connect(&audio, &RecordingAudio::referenceRestarted, this, [this] { send({{kAudio, kReferenceRestarted}}); });
    connect(&audio, &RecordingAudio::referenceEnded, this, [this](const QString &reason) {
        send({{kAudio, kReferenceEnded}, {kReason, reason}});
    });
    connect(&audio, &RecordingAudio::microphoneFailed, this, [this](const QString &reason) {
        send({{kAudio, kMicrophoneFailed}, {kReason, reason}});
    });
    connect(&audio, &RecordingAudio::corked, this, [this](bool corked) {
        send({{kAudio, kCorked}, {kCorked, corked}});
    });
}

// Compact JSON holds no line break of its own, so the '\n' is what separates the lines.
void RecordingAudioSender::send(const QJsonObject &object)
{
    m_write(QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
}

PipedRecordingAudio::PipedRecordingAudio(std::chrono::milliseconds firstAudioTimeout, QObject *parent)
    : RecordingAudio(parent)
    , m_firstAudioTimeout(firstAudioTimeout)
{}

// The rate of the last microphone line read; 48000 until one comes.
platform::PcmFormat PipedRecordingAudio::microphoneFormat() const
{
    return platform::PcmFormat{platform::SampleType::Int16, m_sampleRate, 1};
}

void PipedRecordingAudio::take(const QJsonObject &line)
{
    // Counted at arrival, held or not and readable or not, so inputEnded() reports only when no
    // microphone line came at all.
    if (line.value(kAudio).toString() == kMicrophone)
        m_anyMicrophone = true;
    if (m_started)
        handle(line);
    else
        m_held.push_back(line);
}

// The failure goes through take(), so before start() it is held with the rest and makes start()
// throw with this reason.
void PipedRecordingAudio::inputEnded()
{
    if (!m_anyMicrophone)
        take({{kAudio, kMicrophoneFailed}, {kReason, QStringLiteral("the program handed in no audio")}});
}

// Emitting may lead a slot to delete this object; self tells after each step, and the timeout is
// copied first so that nothing needs a member after that.
QCoro::Task<> PipedRecordingAudio::start()
{
    QPointer<PipedRecordingAudio> self(this);
    const std::chrono::milliseconds timeout = m_firstAudioTimeout;
    // Set before the replay, so any line taken from here on goes straight to handle().
    m_started = true;
    for (const QJsonObject &line : std::exchange(m_held, {})) {
        handle(line);
        if (!self)
            co_return;
    }
    // A wait only when the held lines neither started nor failed the microphone.
    if (!m_startMs && !m_failure) {
        auto settling = qCoro(this, &PipedRecordingAudio::microphoneSettled, timeout);
        co_await std::move(settling);
        if (!self)
            co_return;
    }
    // A failure after the first audio does not throw: m_startMs is set by then and the failure
    // arrives as microphoneFailed().
    if (!m_startMs && m_failure)
        throw AudioRecorderError(QStringLiteral("failed to prepare to record"), *m_failure);
    if (!m_startMs)
        throw AudioRecorderError(QStringLiteral("failed to start recording"),
                                 QStringLiteral("no audio from the microphone within %1 ms").arg(timeout.count()));
}

void PipedRecordingAudio::handle(const QJsonObject &line)
{
    const audioline::Line read = audioline::read(line);
    if (const auto *microphone = std::get_if<audioline::Microphone>(&read)) {
        // After a failure any later piece would follow a gap, so none is passed on.
        if (m_failure)
            return;
        const bool first = !m_startMs;
        // Each line carries the sender's earliest bound so far, so the latest line's value
        // replaces the one before.
        m_startMs = microphone->startMs;
        m_sampleRate = microphone->sampleRate;
        if (first)
            Q_EMIT microphoneSettled();
        Q_EMIT microphoneAudio(microphone->pcm);
    } else if (const auto *reference = std::get_if<audioline::Reference>(&read)) {
        // Once the reference has ended no block follows, whatever still arrives.
        if (!m_referenceEnded)
            Q_EMIT referenceBlock(reference->block, reference->arrivedAtMs);
    } else if (std::holds_alternative<audioline::ReferenceRestarted>(read)) {
        Q_EMIT referenceRestarted();
    } else if (const auto *ended = std::get_if<audioline::ReferenceEnded>(&read)) {
        m_referenceEnded = true;
        Q_EMIT referenceEnded(ended->reason);
    } else if (const auto *failed = std::get_if<audioline::MicrophoneFailed>(&read)) {
        m_failure = failed->reason;
        // Settles a start() still waiting, which then throws with this reason.
        Q_EMIT microphoneSettled();
        Q_EMIT microphoneFailed(failed->reason);
    } else if (const auto *corked = std::get_if<audioline::Corked>(&read)) {
        Q_EMIT this->corked(corked->corked);
    } else if (const auto *unknown = std::get_if<audioline::Unknown>(&read)) {
        qCWarning(lcAudioPipe).noquote() << "passed over a line of audio of an unknown kind:" << unknown->kind;
    } else {
        const auto &unreadable = std::get<audioline::Unreadable>(read);
        qCWarning(lcAudioPipe).noquote() << unreadable.reason;
        // A missing piece of the microphone would move everything after it: the recording ends there, kept. A
        // missing block of what played leaves the canceller unable to vouch for what follows: the user is told.
        if (unreadable.microphone && !m_failure) {
            m_failure = unreadable.reason;
            Q_EMIT microphoneSettled();
            Q_EMIT microphoneFailed(unreadable.reason);
        } else if (!unreadable.microphone && !m_referenceEnded) {
            m_referenceEnded = true;
            Q_EMIT referenceEnded(unreadable.reason);
        }
    }
}

} // namespace brelta::recording
