/*
 * Turns a web recording's audio into a finished AAC file. The microphone is converted to mono
 * 16-bit at the encoder's rate and stored as FLAC chunks, and what plays goes into a FLAC
 * reference plus a marks file of gaps and breaks. Both are fed to an EchoFreeEncoder as they
 * arrive. Chunks that come before setMicrophoneStart() wait, because their format is not yet
 * known. complete() closes the part files and calls completeRecording(), which checks the
 * encoding, moves it into place and removes the parts. After a crash,
 * completeInterruptedRecording() replays those part files through a fresh encoder, and
 * ReferenceReplay repeats the marks. OpenWavFile writes 16-bit mono WAV files whose header sizes
 * are patched on close.
 */
#include "recording/web/WebRecordingWriter.h"

#include "platform/audio/AudioFileInfo.h"
#include "platform/audio/AudioFileReader.h"
#include "recording/vad/SystemVoiceWorkQueue.h"
#include "recording/web/EchoFreeEncoder.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdio>

Q_LOGGING_CATEGORY(lcWebWriter, "brelta.recording.WebRecordingWriter")

namespace brelta::recording {

using platform::AudioFileError;
using platform::PcmBuffer;

namespace {

const QString kChunkSuffix = QStringLiteral(".microphone.flac");
const QString kReferenceSuffix = QStringLiteral(".reference.flac");
// Earlier versions' parts: raw PCM beside a raw reference, and before that the page's own WebM recording.
const QString kWavChunkSuffix = QStringLiteral(".microphone.wav");
const QString kWavReferenceSuffix = QStringLiteral(".reference.wav");
const QString kOldChunkSuffix = QStringLiteral(".webm");
// The canonical PCM WAV header that writeHeader() produces: the RIFF header (12 bytes), the fmt
// chunk (24 bytes) and the data chunk's header (8 bytes).
constexpr qint64 kWavHeaderBytes = 44;
// "fLaC" and the stream information block: a FLAC file no longer than this was cut before its header ended.
constexpr qint64 kFlacHeaderBytes = 42;

// A chunk file that holds no audio: the recording ended (or crashed) before the first chunk. Only a file that
// reads to its end without a sample counts: one that cannot be read may still hold audio, and stays.
bool holdsNoAudio(const QString &chunks)
{
    // QFileInfo gives 0 for a missing file, so a missing chunk file of any kind counts as holding
    // no audio.
    const qint64 size = QFileInfo(chunks).size();
    if (chunks.endsWith(kOldChunkSuffix))
        return size == 0;
    if (chunks.endsWith(kWavChunkSuffix))
        return size <= kWavHeaderBytes;
    if (size <= kFlacHeaderBytes)
        return true;
    try {
        // A FLAC file past its header is decoded up to its first block; no block at all means no
        // audio.
        return !platform::AudioFileReader::open(chunks)->read();
    } catch (const std::exception &) {
        return false;
    }
}

// Samples a reference file holds, as far as it reads: a raw one by its size, a FLAC one by decoding it.
std::int64_t referenceLength(const QString &path)
{
    // Raw reference: 44 header bytes, then 2 bytes per mono sample. For example, 32044 bytes give
    // 16000 samples, and a file shorter than the header gives 0.
    if (path.endsWith(kWavReferenceSuffix))
        return std::max<qint64>(0, (QFileInfo(path).size() - kWavHeaderBytes) / 2);
    std::int64_t samples = 0;
    try {
        const auto reader = platform::AudioFileReader::open(path);
        while (const std::optional<PcmBuffer> block = reader->read())
            samples += std::int64_t(block->frameLength());
    } catch (const std::exception &) {
        // Cut by the crash: what reads is the reference.
    }
    return samples;
}

// 16-bit samples as a raw file stores them; out-of-range values are clipped.
std::vector<std::int16_t> toInt16(std::span<const float> samples)
{
    // The value is clamped, then scaled and rounded. For example, 0.5 gives lround(16383.5) =
    // 16384, and 1.5 clamps to 32767. -1 gives -32767, so -32768 is never produced.
    std::vector<std::int16_t> out(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i)
        out[i] = std::int16_t(std::lround(std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f));
    return out;
}

// Every microphone chunk is converted to this format before it goes into the chunk file and the
// encoder.
const platform::PcmFormat kCancellerFormat{platform::SampleType::Int16, EchoFreeEncoder::kSampleRate, 1};

// The marks belong to the reference, so the two go together.
void removeReference(const WebRecordingPaths &paths)
{
    QFile::remove(paths.reference);
    QFile::remove(paths.referenceMarks);
}

// Every failure here becomes one AudioFileError that names the file first.
[[noreturn]] void fileError(const QString &path, const QString &what)
{
    throw AudioFileError(QStringLiteral("%1: %2").arg(path, what).toStdString());
}

// Hands a recovered reference to the encoder as the live recording did: the stored silence of a gap goes in
// as a gap, and a break where it came.
class ReferenceReplay
{
public:
    // `referenceLength`: the samples the reference file holds. A mark beyond it, or a gap running past it,
    // was not written by us (the file is damaged) and is cut to what the file holds.
    ReferenceReplay(EchoFreeEncoder &encoder, std::vector<ReferenceMarks::Mark> marks, std::int64_t referenceLength)
        : m_encoder(encoder)
    {
        // Only the marks before the first one at or past the file's end are kept. A gap that runs
        // past the end is shortened: with 1000 samples, a gap at 900 of 300 becomes 100.
        for (ReferenceMarks::Mark &mark : marks) {
            if (mark.at >= referenceLength)
                break;
            mark.samples = std::min(mark.samples, referenceLength - mark.at);
            m_marks.push_back(mark);
        }
    }

    // Works through the block piece by piece, always stopping at the next mark. For example, with
    // a gap of 50 at 100 and a first block of 200, samples 0–99 go to the encoder and the gap is
    // announced. Samples 100–149 are skipped as the gap's stored silence, and 150–199 go to the
    // encoder.
    void add(std::span<const float> samples)
    {
        while (!samples.empty()) {
            applyMarksDue();
            std::int64_t take = std::int64_t(samples.size());
            // The file holds zeros where the gap was, and the encoder already got the gap as a
            // length, so these samples must not be added a second time.
            if (m_gapLeft > 0) {
                // Already given to the encoder as a gap.
                take = std::min(take, m_gapLeft);
                m_gapLeft -= take;
            } else {
                // The take is cut at the next mark so that applyMarksDue() runs exactly at that
                // mark's position.
                if (m_next < m_marks.size())
                    take = std::min(take, m_marks[m_next].at - m_position);
                m_encoder.addReference(samples.first(std::size_t(take)));
            }
            m_position += take;
            samples = samples.subspan(std::size_t(take));
        }
    }

private:
    void applyMarksDue()
    {
        // No mark applies while a gap is still being skipped. Every other mark due at or before
        // the position applies at once, so several breaks at one position each reach the encoder.
        while (m_gapLeft == 0 && m_next < m_marks.size() && m_marks[m_next].at <= m_position) {
            const ReferenceMarks::Mark &mark = m_marks[m_next++];
            if (mark.kind == ReferenceMarks::Mark::Kind::Break) {
                m_encoder.markBreak();
            } else {
                m_encoder.addReferenceGap(mark.samples);
                m_gapLeft = mark.samples;
            }
        }
    }

    EchoFreeEncoder &m_encoder;
    std::vector<ReferenceMarks::Mark> m_marks;
    std::size_t m_next = 0;
    std::int64_t m_position = 0; // samples of the reference file handed on
    std::int64_t m_gapLeft = 0;  // samples of the file that stand for the gap given last
};

} // namespace

// Refuses a recording without microphone samples, then finishes the encoding. The result must read
// as AAC, last more than 0 seconds (which also rules out NaN) and stay within half a second of the
// encoder's count. For example, 61.2 s against 60.9 s passes, and against 60.6 s it fails.
double completeRecording(EchoFreeEncoder &encoder, const WebRecordingPaths &paths)
{
    double seconds = 0;
    try {
        if (encoder.microphoneSamples() == 0)
            fileError(paths.chunks, QStringLiteral("no audio was recorded"));
        seconds = encoder.finish();
        const platform::AudioFileInfo info = platform::readAudioFileInfo(paths.encoding);
        if (info.codec != QLatin1String("aac") || !(info.durationSeconds > 0)
            || std::abs(info.durationSeconds - seconds) > 0.5)
            fileError(paths.encoding, QStringLiteral("the converted recording does not check out (%1, %2 s of %3 s)")
                                          .arg(info.codec)
                                          .arg(info.durationSeconds)
                                          .arg(seconds));
        // The encoding sits in the output's own folder (see forOutput()), so this is a rename
        // within one file system.
        if (std::rename(QFile::encodeName(paths.encoding).constData(), QFile::encodeName(paths.output).constData())
            != 0)
            fileError(paths.output, QStringLiteral("cannot move the recording into place: %1")
                                        .arg(QString::fromLocal8Bit(std::strerror(errno))));
    } catch (const std::exception &) {
        // The partial encoding is dropped on any failure. The chunk and reference files are
        // removed only when they hold no audio, so completeInterruptedRecording() can try again
        // later.
        encoder.discard();
        // A chunk file without audio holds nothing worth keeping; anything else stays for a later attempt.
        if (holdsNoAudio(paths.chunks)) {
            QFile::remove(paths.chunks);
            removeReference(paths);
        }
        throw;
    }
    // Parts are removed only after the output is in place. A crash in between leaves parts beside
    // an existing output, which completeInterruptedRecording() simply removes.
    QFile::remove(paths.chunks);
    removeReference(paths);
    const auto statistics = encoder.statistics();
    qCInfo(lcWebWriter).noquote().nospace()
        << "recording " << paths.output << " complete: " << seconds << " s, echo "
        << (statistics.echoDelayMs ? QStringLiteral("%1 ms late").arg(*statistics.echoDelayMs)
                                   : QStringLiteral("not found"))
        << ", " << statistics.blankedFrames << " of " << statistics.frames << " frames blanked";
    return seconds;
}

// For example, "talk.m4a" gives "talk.microphone.flac", "talk.reference.flac",
// "talk.reference.marks" and the hidden ".talk.partial.m4a". The suffix is matched without regard
// to case, and a name without ".m4a" keeps its whole name as the stem.
WebRecordingPaths WebRecordingPaths::forOutput(const QString &output)
{
    const QFileInfo info(output);
    QString stem = info.fileName();
    if (stem.endsWith(QLatin1String(".m4a"), Qt::CaseInsensitive))
        stem.chop(4);
    const QDir dir = info.dir();
    return {output, dir.filePath(stem + kChunkSuffix), dir.filePath(stem + kReferenceSuffix),
            dir.filePath(stem + QStringLiteral(".reference.marks")),
            dir.filePath(QStringLiteral(".") + stem + QStringLiteral(".partial.m4a"))};
}

std::optional<WebRecordingPaths> WebRecordingPaths::forChunks(const QString &chunks)
{
    const QFileInfo info(chunks);
    const QString name = info.fileName();
    // A hidden name is never taken as a recording's chunk file.
    if (name.startsWith(QLatin1Char('.')))
        return std::nullopt;
    for (const QString &suffix : {kChunkSuffix, kWavChunkSuffix, kOldChunkSuffix}) {
        // The name must be longer than the suffix, so a file named only ".webm"-like never yields
        // an empty stem. For example, "talk.microphone.wav" gives the output "talk.m4a" and the
        // reference "talk.reference.wav". The marks and encoding paths come from forOutput().
        if (name.endsWith(suffix) && name.size() > suffix.size()) {
            const QString stem = name.chopped(suffix.size());
            WebRecordingPaths paths = forOutput(info.dir().filePath(stem + QStringLiteral(".m4a")));
            paths.chunks = chunks;
            // The versions before FLAC kept a raw reference.
            if (suffix != kChunkSuffix)
                paths.reference = info.dir().filePath(stem + kWavReferenceSuffix);
            return paths;
        }
    }
    return std::nullopt;
}

QStringList WebRecordingPaths::chunkFilePatterns()
{
    // Each pattern matches one of the suffixes that forChunks() accepts.
    return {QLatin1Char('*') + kChunkSuffix, QLatin1Char('*') + kWavChunkSuffix, QLatin1Char('*') + kOldChunkSuffix};
}

OpenWavFile::OpenWavFile(const QString &path, int sampleRate) : m_file(path), m_sampleRate(sampleRate)
{
    // The file is unbuffered, so each write goes straight to the file and a short write is seen at
    // once by write().
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        fileError(path, QStringLiteral("cannot create the file: %1").arg(m_file.errorString()));
    // 0xffffffff stands in both size fields until close() knows the length.
    writeHeader(0xffffffffu);
}

void OpenWavFile::setSampleRate(int sampleRate)
{
    if (sampleRate == m_sampleRate)
        return;
    // A new rate is allowed only while the file holds just its header. The header is rewritten in
    // place, which leaves the position at byte 44.
    if (m_file.size() != kWavHeaderBytes || !m_file.seek(0))
        fileError(m_file.fileName(), QStringLiteral("the rate of audio already written cannot change"));
    m_sampleRate = sampleRate;
    writeHeader(0xffffffffu);
}

void OpenWavFile::appendPcm(const QByteArray &bytes)
{
    write(bytes);
}

void OpenWavFile::append(std::span<const float> samples)
{
    const std::vector<std::int16_t> pcm = toInt16(samples);
    QByteArray bytes(qsizetype(pcm.size() * 2), Qt::Uninitialized);
    qToLittleEndian<std::int16_t>(pcm.data(), qsizetype(pcm.size()), bytes.data());
    write(bytes);
}

void OpenWavFile::appendSilence(std::int64_t samples)
{
    // Zeros are written in pieces of at most 16000 samples. For example, 40000 samples go as
    // 16000, 16000 and 8000, and 0 samples write nothing.
    const QByteArray zeros(qsizetype(std::min<std::int64_t>(samples, 16000)) * 2, '\0');
    for (std::int64_t left = samples; left > 0; left -= zeros.size() / 2)
        write(left >= zeros.size() / 2 ? zeros : zeros.left(qsizetype(left) * 2));
}

void OpenWavFile::close()
{
    if (!m_file.isOpen())
        return;
    // The sizes are clamped so that the RIFF size (data + 36) fits in 32 bits. For example,
    // 3,200,000 data bytes give a RIFF size of 3,200,036. When the seek fails, the placeholder
    // sizes stay.
    const qint64 data = m_file.size() - kWavHeaderBytes;
    if (m_file.seek(0))
        writeHeader(std::uint32_t(std::min<qint64>(data, 0xffffffffLL - 36)));
    m_file.close();
}

void OpenWavFile::write(const QByteArray &bytes)
{
    // Whole or not at all: a part of a sample would shift every sample after it.
    const qint64 before = m_file.pos();
    // After a short write, the file is cut back to where the write began and the position moved
    // there, so the file still ends on a whole sample before the error is thrown.
    if (m_file.write(bytes) != bytes.size()) {
        const QString reason = m_file.errorString();
        m_file.resize(before);
        m_file.seek(before);
        fileError(m_file.fileName(), QStringLiteral("cannot write: %1").arg(reason));
    }
}

void OpenWavFile::writeHeader(std::uint32_t dataBytes)
{
    QByteArray header(kWavHeaderBytes, '\0');
    auto *h = reinterpret_cast<uchar *>(header.data());
    std::memcpy(h, "RIFF", 4);
    // The placeholder goes in unchanged; otherwise the RIFF size counts the 36 header bytes after
    // its own field plus the data.
    qToLittleEndian<std::uint32_t>(dataBytes == 0xffffffffu ? dataBytes : dataBytes + 36, h + 4);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    qToLittleEndian<std::uint32_t>(16, h + 16);
    qToLittleEndian<std::uint16_t>(1, h + 20); // integer PCM
    // The file is mono; the byte rate is the sample rate × 2, a frame (block) is 2 bytes, and each
    // sample is 16 bits.
    qToLittleEndian<std::uint16_t>(1, h + 22);
    qToLittleEndian<std::uint32_t>(std::uint32_t(m_sampleRate), h + 24);
    qToLittleEndian<std::uint32_t>(std::uint32_t(m_sampleRate) * 2, h + 28);
    qToLittleEndian<std::uint16_t>(2, h + 32);
    qToLittleEndian<std::uint16_t>(16, h + 34);
    std::memcpy(h + 36, "data", 4);
    qToLittleEndian<std::uint32_t>(dataBytes, h + 40);
    write(header);
}

// The timeline counts in samples at the encoder's rate, the rate of the reference file as well.
WebRecordingWriter::WebRecordingWriter(const WebRecordingPaths &paths, Failed failed)
    : m_paths(paths)
    , m_failedCallback(std::move(failed))
    , m_timeline(EchoFreeEncoder::kSampleRate)
{}

// Dropped mid-recording (the program quits): the chunk and reference files stay for the recovery at the next
// launch.
WebRecordingWriter::~WebRecordingWriter() = default;

std::shared_ptr<WebRecordingWriter> WebRecordingWriter::create(const WebRecordingPaths &paths,
                                                               const platform::AacEncoding &encoding, Failed failed)
{
    // Each part is opened in turn. On any failure, discard() removes what was created, and any
    // other exception is rethrown as AudioFileError so callers catch one type.
    std::shared_ptr<WebRecordingWriter> writer(new WebRecordingWriter(paths, std::move(failed)));
    try {
        writer->m_chunks = platform::FlacFileWriter::create(paths.chunks, EchoFreeEncoder::kSampleRate);
        writer->m_reference = platform::FlacFileWriter::create(paths.reference, EchoFreeEncoder::kSampleRate);
        writer->m_referenceMarks = std::make_unique<ReferenceMarks>(paths.referenceMarks);
        writer->m_encoder = std::make_unique<EchoFreeEncoder>(paths.encoding, encoding);
    } catch (const std::exception &error) {
        writer->discard();
        if (dynamic_cast<const AudioFileError *>(&error))
            throw;
        throw AudioFileError(error.what());
    }
    return writer;
}

// Only the first failure is reported. After it, the microphone paths ignore new audio, and
// complete() still finishes what was stored.
void WebRecordingWriter::fail(const QString &reason)
{
    if (m_failed)
        return;
    m_failed = true;
    qCWarning(lcWebWriter).noquote() << "recording" << m_paths.output << "failed:" << reason;
    // What came so far is kept and completed.
    m_failedCallback(reason);
}

void WebRecordingWriter::appendChunk(const QByteArray &bytes)
{
    // Audio after endChunks() is dropped. Before setMicrophoneStart() the format is unknown, so
    // the bytes are held in m_early in order.
    if (m_failed || m_chunksEnded)
        return;
    if (!m_pcmFormat) {
        m_early.push_back(bytes);
        return;
    }
    writeChunk(bytes);
}

void WebRecordingWriter::writeChunk(const QByteArray &bytes)
{
    if (m_failed)
        return;
    // For example, with stereo 32-bit float (8 bytes per frame), a chunk of 1001 bytes fails the
    // recording.
    if (bytes.size() % m_pcmFormat->bytesPerFrame() != 0) {
        fail(QStringLiteral("a chunk of %1 bytes does not hold whole samples").arg(bytes.size()));
        return;
    }
    PcmBuffer converted;
    try {
        converted = m_toCanceller->convert(
            PcmBuffer::fromInterleaved(*m_pcmFormat, std::span(reinterpret_cast<const std::byte *>(bytes.constData()),
                                                               std::size_t(bytes.size()))));
    } catch (const std::exception &error) {
        fail(QStringLiteral("cannot encode the recording: %1").arg(QString::fromUtf8(error.what())));
        return;
    }
    storeMicrophone(converted);
}

void WebRecordingWriter::storeMicrophone(const PcmBuffer &block)
{
    if (m_failed || block.isEmpty())
        return;
    try {
        // The file is written before the encoder is fed, so after a write failure the encoder has
        // nothing that the chunk file lacks.
        m_chunks->write(block.int16Channel(0).first(block.frameLength()));
    } catch (const std::exception &error) {
        fail(QStringLiteral("failed to write audio data to file: %1").arg(QString::fromUtf8(error.what())));
        return;
    }
    try {
        m_encoder->addMicrophone(block);
    } catch (const std::exception &error) {
        fail(QStringLiteral("cannot encode the recording: %1").arg(QString::fromUtf8(error.what())));
    }
}

void WebRecordingWriter::closeChunks()
{
    // The converter's last buffered samples are stored before the file closes. Resetting it keeps
    // them from being flushed twice.
    if (m_toCanceller) {
        try {
            storeMicrophone(m_toCanceller->flush());
        } catch (const std::exception &error) {
            fail(QStringLiteral("cannot encode the recording: %1").arg(QString::fromUtf8(error.what())));
        }
        m_toCanceller.reset();
    }
    try {
        m_chunks->close();
    } catch (const std::exception &error) {
        fail(QStringLiteral("failed to write audio data to file: %1").arg(QString::fromUtf8(error.what())));
    }
}

void WebRecordingWriter::setMicrophoneStart(qint64 epochMs, const platform::PcmFormat &format)
{
    // The first call fixes the format and any later call must repeat it; a later call changes
    // nothing else.
    if (m_pcmFormat) {
        if (*m_pcmFormat != format)
            fail(QStringLiteral("the page changed the format of its audio"));
        return;
    }
    try {
        m_toCanceller = std::make_unique<platform::PcmConverter>(format, kCancellerFormat);
    } catch (const std::exception &error) {
        fail(QStringLiteral("the page's audio cannot be recorded: %1").arg(QString::fromUtf8(error.what())));
        return;
    }
    m_pcmFormat = format;
    // Chunks that came before the format was known are written now, in arrival order. If the
    // chunks already ended, the file closes at once.
    for (const QByteArray &bytes : std::exchange(m_early, {}))
        writeChunk(bytes);
    if (m_chunksEnded)
        closeChunks();
    // The timeline held what played before the microphone's start; once the reference ended, the encoder takes
    // no more of it.
    const std::vector<ReferenceTimeline::Piece> held = m_timeline.setMicrophoneStart(epochMs);
    // The pieces the timeline held from before the microphone's start reach the file and the
    // encoder only while the reference is still open.
    if (!m_referenceEnded)
        applyReference(held);
}

void WebRecordingWriter::appendReference(const PcmBuffer &block, qint64 arrivedAtMs)
{
    // Blocks that are not mono at the encoder's rate, or that carry no float samples, are dropped
    // without failing the recording.
    if (block.isEmpty() || block.format().sampleRate != EchoFreeEncoder::kSampleRate || block.format().channels != 1
        || block.floatChannel(0).empty())
        return;
    placeReference(block.floatChannel(0).first(block.frameLength()), arrivedAtMs);
}

void WebRecordingWriter::placeReference(std::span<const float> samples, qint64 arrivedAtMs)
{
    if (m_referenceEnded || samples.empty())
        return;
    // The timeline places the samples by their arrival time and returns what to write: breaks,
    // silence or gaps, and the samples themselves.
    applyReference(m_timeline.add(samples, arrivedAtMs));
}

void WebRecordingWriter::applyReference(const std::vector<ReferenceTimeline::Piece> &pieces)
{
    try {
        for (const ReferenceTimeline::Piece &piece : pieces) {
            // Marks are placed at m_referenceWritten, which counts the reference file's samples.
            // This is the position that ReferenceReplay counts when it replays them.
            if (piece.breaks) {
                m_referenceMarks->addBreak(m_referenceWritten);
                m_encoder->markBreak();
            }
            // Silence is always written to the file so that file positions stay in step with the
            // timeline. Only a gap is marked, and the encoder is told which of the two it was.
            if (piece.silence > 0) {
                if (piece.silenceIsGap)
                    m_referenceMarks->addGap(m_referenceWritten, piece.silence);
                m_reference->writeSilence(piece.silence);
                m_referenceWritten += piece.silence;
                if (piece.silenceIsGap)
                    m_encoder->addReferenceGap(piece.silence);
                else
                    m_encoder->addReferenceSilence(piece.silence);
            }
            if (!piece.samples.empty()) {
                m_reference->write(toInt16(piece.samples));
                m_referenceWritten += std::int64_t(piece.samples.size());
                m_encoder->addReference(piece.samples);
            }
        }
    } catch (const std::exception &error) {
        fail(QString::fromUtf8(error.what()));
    }
}

void WebRecordingWriter::referenceRestarted()
{
    m_timeline.captureRestarted();
}

void WebRecordingWriter::referenceEnded()
{
    // From here on, placeReference() ignores new audio, and setMicrophoneStart() no longer applies
    // held pieces.
    m_referenceEnded = true;
    try {
        m_encoder->endReference();
    } catch (const std::exception &error) {
        fail(QString::fromUtf8(error.what()));
    }
}

void WebRecordingWriter::pause()
{
    m_timeline.pause();
}

void WebRecordingWriter::resume()
{
    m_timeline.resume();
}

void WebRecordingWriter::endChunks()
{
    // Without a format yet, setMicrophoneStart() closes the file once it comes.
    m_chunksEnded = true;
    // Chunks that wait for the page's format are written, and the file closed, once it is known.
    if (m_chunks && m_pcmFormat)
        closeChunks();
}

double WebRecordingWriter::complete()
{
    endChunks();
    try {
        // The reference file's close failure is only logged, because the encoder already has all
        // of it.
        m_reference->close();
    } catch (const std::exception &error) {
        // The reference was handed to the encoder as it came; only its file is incomplete.
        qCWarning(lcWebWriter).noquote() << "cannot end the reference file:" << error.what();
    }
    m_referenceMarks->close();
    return completeRecording(*m_encoder, m_paths);
}

void WebRecordingWriter::discard()
{
    // Every part file is removed. Without an encoder yet, the partial encoding's path is removed
    // directly.
    m_chunks.reset();
    QFile::remove(m_paths.chunks);
    m_reference.reset();
    if (m_referenceMarks)
        m_referenceMarks->close();
    removeReference(m_paths);
    if (m_encoder)
        m_encoder->discard();
    else
        QFile::remove(m_paths.encoding);
}

// There are three cases. If the output exists, only the parts are removed and its duration is
// returned. If the chunks hold no audio, everything is removed and nullopt is returned. Otherwise
// the encoding is rebuilt from the chunks and the reference, and a throw leaves the parts in
// place.
std::optional<double> completeInterruptedRecording(const WebRecordingPaths &paths,
                                                   const platform::AacEncoding &encoding)
{
    // Moved into place before the crash, only not yet cleaned up.
    if (QFileInfo::exists(paths.output)) {
        QFile::remove(paths.chunks);
        removeReference(paths);
        QFile::remove(paths.encoding);
        return platform::audioFileDuration(paths.output);
    }
    // The crash came before the first chunk: nothing was recorded, and nothing will ever read these files.
    if (holdsNoAudio(paths.chunks)) {
        qCInfo(lcWebWriter).noquote() << "the interrupted recording" << paths.chunks << "holds no audio: removed";
        QFile::remove(paths.chunks);
        removeReference(paths);
        QFile::remove(paths.encoding);
        return std::nullopt;
    }
    // A half-written encoding is made again from the chunks, which hold all of it.
    QFile::remove(paths.encoding);
    const std::unique_ptr<platform::AudioFileReader> microphone = platform::AudioFileReader::open(paths.chunks);
    std::unique_ptr<platform::AudioFileReader> reference;
    // A reference that cannot be opened, or that is not mono at the encoder's rate, is left out.
    // The recording is then encoded with no reference at all.
    if (QFileInfo::exists(paths.reference)) {
        try {
            reference = platform::AudioFileReader::open(paths.reference);
            if (reference->format().sampleRate != EchoFreeEncoder::kSampleRate || reference->format().channels != 1)
                throw AudioFileError("not the reference this recorder writes");
        } catch (const std::exception &error) {
            qCWarning(lcWebWriter).noquote() << "the interrupted recording's reference is unusable:" << error.what();
            reference.reset();
        }
    }
    EchoFreeEncoder encoder(paths.encoding, encoding);
    if (!reference)
        encoder.endReference();
    ReferenceReplay replay(encoder, ReferenceMarks::read(paths.referenceMarks),
                           reference ? referenceLength(paths.reference) : 0);
    // The reference is kept up to two seconds of the encoder's rate ahead of the microphone as the
    // microphone is replayed.
    const std::int64_t readAhead = 2 * EchoFreeEncoder::kSampleRate;
    for (;;) {
        std::optional<PcmBuffer> block;
        try {
            block = microphone->read();
        } catch (const std::exception &error) {
            // The crash cut the stream: what came before it is the recording.
            qCInfo(lcWebWriter).noquote() << "the interrupted recording ends in a cut:" << error.what();
        }
        if (!block)
            break;
        encoder.addMicrophone(*block);
        while (reference && encoder.referenceSamples() < encoder.microphoneSamples() + readAhead) {
            std::optional<PcmBuffer> played;
            try {
                played = reference->read();
            } catch (const std::exception &) {
            }
            // A reference read that fails or reaches the end both end the reference, and the
            // microphone goes on alone.
            if (!played) {
                reference.reset();
                encoder.endReference();
                break;
            }
            replay.add(played->floatChannel(0).first(played->frameLength()));
        }
    }
    return completeRecording(encoder, paths);
}

QCoro::Task<QStringList> recoverInterruptedWebRecordings(QString folder, platform::AacEncoding encoding)
{
    // One recovery work queue runs the whole folder scan; the coroutine waits for it before
    // returning.
    SystemVoiceWorkQueue queue(QStringLiteral("WebViewAudioRecorder.Recovery"));
    QStringList completed;
    // `completed` is captured by reference, which holds because the coroutine awaits `recovering`
    // before its frame ends.
    QCoro::Task<> recovering = queue.run([folder, encoding, &completed] {
        const QDir dir(folder);
        const QStringList chunkFiles = dir.entryList(WebRecordingPaths::chunkFilePatterns(), QDir::Files);
        for (const QString &name : chunkFiles) {
            const std::optional<WebRecordingPaths> paths = WebRecordingPaths::forChunks(dir.filePath(name));
            if (!paths)
                continue;
            try {
                // A recording with no audio returns nullopt and is not listed. A failure is
                // logged, and the scan goes on with the next file.
                if (completeInterruptedRecording(*paths, encoding))
                    completed << paths->output;
            } catch (const std::exception &error) {
                qCCritical(lcWebWriter).noquote()
                    << "cannot complete the interrupted recording" << paths->chunks << "-" << error.what();
            }
        }
    });
    co_await std::move(recovering);
    co_return completed;
}

} // namespace brelta::recording
