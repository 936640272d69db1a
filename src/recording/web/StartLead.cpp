/*
 * Gathers and stores a lead: microphone audio from before the recorder's own, with the reference
 * blocks that played beside it. StartLead starts the reference capture and then the microphone
 * lead. It keeps reference blocks no longer than the microphone's maximum length and hands both
 * over in take(). LeadAudio goes to JSON with PCM as base64 and reference samples as little-endian
 * 32-bit floats. fromJson() gives up on the whole lead when any part does not read.
 */
#include "recording/web/StartLead.h"

#include <QDateTime>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QPointer>
#include <QtEndian>

#include <cmath>
#include <cstring>

Q_LOGGING_CATEGORY(lcStartLead, "brelta.recording.StartLead")

namespace brelta::recording {

namespace {

// Field names shared by toJson() and fromJson(), which must agree on them.
const QString kMicrophoneStart = QStringLiteral("microphoneStartMs");
const QString kMicrophone = QStringLiteral("microphone");
const QString kTimedSamples = QStringLiteral("timedSamples");
const QString kReference = QStringLiteral("reference");
const QString kArrivedAt = QStringLiteral("at");
const QString kSamples = QStringLiteral("samples");
const QString kRestart = QStringLiteral("restart");

// Each sample takes 4 bytes in little-endian order, whatever the host's byte order, so 3 samples
// make 12 bytes.
QByteArray floatBytes(const std::vector<float> &samples)
{
    QByteArray bytes(qsizetype(samples.size() * 4), Qt::Uninitialized);
    auto *out = reinterpret_cast<uchar *>(bytes.data());
    for (std::size_t i = 0; i < samples.size(); ++i)
        qToLittleEndian(samples[i], out + 4 * i);
    return bytes;
}

// A length that is not a multiple of 4, or any NaN or infinite sample, rejects the whole block.
std::optional<std::vector<float>> floats(const QByteArray &bytes)
{
    if (bytes.size() % 4 != 0)
        return std::nullopt;
    std::vector<float> samples(std::size_t(bytes.size() / 4));
    const auto *in = reinterpret_cast<const uchar *>(bytes.constData());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = qFromLittleEndian<float>(in + 4 * i);
        if (!std::isfinite(samples[i]))
            return std::nullopt;
    }
    return samples;
}

// AbortOnBase64DecodingErrors makes any invalid character fail the decode instead of being
// skipped.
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

} // namespace

// Accepts only non-negative finite JSON numbers below 2^63, cutting off any fraction: 12.9 gives
// 12, and -1 or a string gives nothing.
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

// An empty lead gives an empty object, which fromJson() reads back as an empty lead because it
// lacks the microphone field.
QJsonObject LeadAudio::toJson() const
{
    QJsonObject object;
    if (isEmpty())
        return object;
    object.insert(kMicrophoneStart, double(microphoneStartMs));
    object.insert(kMicrophone, QString::fromLatin1(microphone.toBase64()));
    object.insert(kTimedSamples, double(timedSamples));
    QJsonArray blocks;
    for (const ReferenceBlock &block : reference)
        blocks.append(QJsonObject{{kArrivedAt, double(block.arrivedAtMs)},
                                  {kSamples, QString::fromLatin1(floatBytes(block.samples).toBase64())},
                                  {kRestart, block.restart}});
    object.insert(kReference, blocks);
    return object;
}

LeadAudio LeadAudio::fromJson(const QJsonObject &object, QString *error)
{
    LeadAudio lead;
    // No microphone field means there was no lead, not a damaged one, so no error is set.
    if (!object.contains(kMicrophone))
        return lead;
    const std::optional<qint64> start = wholeNumber(object.value(kMicrophoneStart));
    const std::optional<QByteArray> microphone = base64(object.value(kMicrophone));
    const std::optional<qint64> timed = wholeNumber(object.value(kTimedSamples));
    // The microphone must be whole 16-bit samples, so an odd byte count counts as damage.
    if (!start || !microphone || microphone->size() % 2 != 0 || !timed) {
        *error = QStringLiteral("the lead's microphone cannot be read");
        return lead;
    }
    // A missing or non-array reference reads as no blocks. A non-object entry fails the checks
    // below.
    for (const QJsonValue &value : object.value(kReference).toArray()) {
        const QJsonObject block = value.toObject();
        const std::optional<qint64> arrivedAt = wholeNumber(block.value(kArrivedAt));
        const std::optional<QByteArray> bytes = base64(block.value(kSamples));
        std::optional<std::vector<float>> samples = bytes ? floats(*bytes) : std::nullopt;
        if (!arrivedAt || !samples) {
            // Without all of what played, the lead's microphone could hold the other side uncancelled.
            *error = QStringLiteral("the lead's reference cannot be read");
            // Returns a fresh object rather than `lead`, so the blocks read so far are discarded
            // too.
            return {};
        }
        lead.reference.push_back({*arrivedAt, std::move(*samples), block.value(kRestart).toBool()});
    }
    lead.microphoneStartMs = *start;
    lead.microphone = *microphone;
    // Capped at the number of 16-bit samples: 1000 bytes hold 500 samples, so a stored 600 becomes
    // 500.
    lead.timedSamples = std::min<qint64>(*timed, microphone->size() / 2);
    return lead;
}

StartLead::StartLead() : StartLead(Options{}) {}

StartLead::StartLead(Options options)
    : m_options(std::move(options))
    , m_reference(m_options.reference)
    , m_microphone(m_options.microphone)
{
    connect(&m_reference, &SystemAudioReference::blockReady, this,
            [this](const platform::PcmBuffer &block, qint64 arrivedAtMs) {
                // Only channel 0 is kept. Each block takes the pending restart flag and clears it.
                const std::span<const float> samples = block.floatChannel(0).first(block.frameLength());
                m_blocks.push_back(
                    {arrivedAtMs, std::vector<float>(samples.begin(), samples.end()), std::exchange(m_restart, false)});
                m_referenceSamples += samples.size();
                // As long as the microphone's lead, and no longer.
                const auto limit =
                    std::size_t(m_options.microphone.maximumLength.count()) * std::size_t(block.format().sampleRate);
                // Whole blocks are dropped from the oldest end, which can include the block just
                // added if it alone exceeds the limit.
                while (m_referenceSamples > limit && !m_blocks.empty()) {
                    m_referenceSamples -= m_blocks.front().samples.size();
                    m_blocks.erase(m_blocks.begin());
                    // The new first block lost its predecessor, so it is marked as a restart and
                    // gets dated instead of following a block that is gone.
                    if (!m_blocks.empty())
                        m_blocks.front().restart = true;
                }
            });
    connect(&m_reference, &SystemAudioReference::captureRestarted, this, [this] { m_restart = true; });
}

StartLead::~StartLead()
{
    stop();
}

QCoro::Task<> StartLead::start()
{
    QPointer<StartLead> self(this);
    // Awaited tasks are built in statements of their own (CODING.md, "Coroutines").
    QCoro::Task<bool> listening = m_reference.start();
    // The reference's result is not looked at: a reference that cannot start only leaves the lead
    // without blocks.
    co_await std::move(listening);
    // The object may have been destroyed while the reference opened, so no member is touched after
    // that.
    if (!self)
        co_return;
    try {
        QCoro::Task<> opening = m_microphone.start();
        co_await std::move(opening);
    } catch (const std::exception &error) {
        if (self)
            qCWarning(lcStartLead).noquote()
                << "the recording starts with the recorder's own microphone:" << error.what();
    }
}

LeadAudio StartLead::take(qint64 microphoneStartMs, const platform::PcmFormat &format)
{
    // The reference first: whatever it still delivers belongs to the lead's microphone.
    m_reference.stop();
    const MicrophoneLead::Lead microphone = m_microphone.takeUntil(microphoneStartMs, format);
    LeadAudio lead;
    // With no microphone the lead stays empty, and the reference blocks stay in m_blocks.
    if (microphone.pcm.isEmpty())
        return lead;
    lead.microphoneStartMs = microphone.startMs;
    lead.microphone = microphone.pcm;
    lead.timedSamples = microphone.timedSamples;
    // m_blocks is left empty, so a second take hands over no blocks.
    lead.reference = std::exchange(m_blocks, {});
    return lead;
}

// Also run by the destructor.
void StartLead::stop()
{
    m_reference.stop();
    m_microphone.stop();
}

} // namespace brelta::recording
