#pragma once

#include "platform/audio/AacFileWriter.h"
#include "platform/audio/FlacFileWriter.h"
#include "platform/audio/PcmBuffer.h"
#include "platform/audio/PcmConverter.h"
#include "recording/web/ReferenceMarks.h"
#include "recording/web/ReferenceTimeline.h"

#include <QByteArray>
#include <QCoroTask>
#include <QFile>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <span>

namespace brelta::recording {

class EchoFreeEncoder;

// A 16-bit mono WAV file being written: its sizes read "unknown" until it is closed, which readers take as
// "up to the end of the file", so a crash leaves it readable. Throws platform::AudioFileError.
class OpenWavFile
{
public:
    OpenWavFile(const QString &path, int sampleRate);
    // Only while nothing was appended: the rate the header names.
    void setSampleRate(int sampleRate);
    // Appends little-endian 16-bit samples, whole or not at all.
    void appendPcm(const QByteArray &bytes);
    void append(std::span<const float> samples);
    void appendSilence(std::int64_t samples);
    // Writes the sizes into the header.
    void close();

private:
    void write(const QByteArray &bytes);
    void writeHeader(std::uint32_t dataBytes);

    QFile m_file;
    int m_sampleRate;
};

// Where one web-view recording keeps its parts beside the session's output file "<name>.m4a":
// "<name>.microphone.flac" the microphone as the canceller takes it (16 kHz, lossless; kept until the result
// checks out, so a crash loses nothing), "<name>.reference.flac" what the computer played on the same
// timeline with "<name>.reference.marks" beside it (ReferenceMarks), and ".<name>.partial.m4a" the echo-free
// AAC file being written. Earlier versions kept the page's audio as raw PCM in "<name>.microphone.wav" beside
// "<name>.reference.wav", and before that as "<name>.webm"; a crash may have left either, and it is completed
// the same way.
// The finished file of a web-view recording: mono AAC at 32 kbit/s, which the upload's compression leaves alone.
inline const platform::AacEncoding kWebRecordingEncoding{16000, 1, 32000};

struct WebRecordingPaths
{
    QString output;
    QString chunks;
    QString reference;
    QString referenceMarks;
    QString encoding;

    static WebRecordingPaths forOutput(const QString &output);
    // The parts of the recording whose chunk file is `chunks` (ending in ".microphone.flac", or in
    // ".microphone.wav" or ".webm" for an earlier version's).
    static std::optional<WebRecordingPaths> forChunks(const QString &chunks);
    // The names of chunk files, for a folder listing.
    static QStringList chunkFilePatterns();
};

// Completes the file `encoder` writes at paths.encoding, checks it, moves it to paths.output and deletes the
// chunk and reference files. Returns its seconds. Throws platform::AudioFileError; the encoding is then
// deleted and the chunk file stays when it holds anything.
double completeRecording(EchoFreeEncoder &encoder, const WebRecordingPaths &paths);

// Completes a recording that a crash interrupted, from its chunk file and (when there is one) its reference,
// as completeRecording() does, and returns its seconds. A crash before the first chunk left nothing to
// complete: its files are removed and the answer is nullopt. Throws platform::AudioFileError.
std::optional<double> completeInterruptedRecording(const WebRecordingPaths &paths,
                                                   const platform::AacEncoding &encoding);

// Completes the recordings a crash left as chunk files in `folder`, each into its ".m4a" beside it with the
// other side cancelled out, so that the upload queue's recovery finds them. Run it at launch before that
// recovery. Returns the files made; one that cannot be completed is logged and left as it is. Here rather
// than in the recorder, so that the application can run it without linking the browser engine.
QCoro::Task<QStringList> recoverInterruptedWebRecordings(QString folder,
                                                         platform::AacEncoding encoding = kWebRecordingEncoding);

// Everything one web-view recording writes, off the main thread. Every member function runs on the
// recorder's work queue, one at a time, in the order the recorder posted them.
//
// The page hands back the recorder's microphone: 16-bit mono PCM at the rate setMicrophoneStart() names.
// Chunks are brought to the canceller's 16 kHz once, here: that audio goes both to the chunk file (FLAC,
// readable up to its last frame whenever a crash comes) and on to an EchoFreeEncoder together with the
// reference, so that the recovery at launch hands the encoder what the live recording did, and completing the
// recording only finishes what the last second left. A failure (a chunk that cannot be written, audio that cannot be
// encoded) is told once through `failed`; what was written until then stays and is completed as usual.
class WebRecordingWriter : public std::enable_shared_from_this<WebRecordingWriter>
{
public:
    // Told once, on the work queue, why the recording cannot go on.
    using Failed = std::function<void(QString reason)>;

    // Creates the chunk, reference and encoding files. Throws platform::AudioFileError; nothing is left behind.
    static std::shared_ptr<WebRecordingWriter> create(const WebRecordingPaths &paths,
                                                      const platform::AacEncoding &encoding, Failed failed);
    ~WebRecordingWriter();

    // Chunks that come before setMicrophoneStart() wait for it.
    void appendChunk(const QByteArray &bytes);
    // The recorder's microphone started at `epochMs`, recording in `format`: the reference is placed
    // from there. Reference that comes before it waits for it.
    void setMicrophoneStart(qint64 epochMs, const platform::PcmFormat &format);
    void appendReference(const platform::PcmBuffer &block, qint64 arrivedAtMs);
    void referenceRestarted();
    void referenceEnded();
    void pause();
    void resume();

    // No chunk follows.
    void endChunks();
    // After endChunks() and the jobs it queued: completes the AAC file, checks it, moves it to the output
    // path and deletes the chunk and reference files. Returns the recording's seconds. Throws
    // platform::AudioFileError, leaving the chunk file in place when it holds anything.
    double complete();
    // Deletes every file: for a start that failed.
    void discard();

    const WebRecordingPaths &paths() const { return m_paths; }
    bool hasFailed() const { return m_failed; }

private:
    WebRecordingWriter(const WebRecordingPaths &paths, Failed failed);
    void applyReference(const std::vector<ReferenceTimeline::Piece> &pieces);
    void placeReference(std::span<const float> samples, qint64 arrivedAtMs);
    void writeChunk(const QByteArray &bytes);
    // Writes the microphone at the canceller's rate to the chunk file and the encoder.
    void storeMicrophone(const platform::PcmBuffer &block);
    // Writes what the rate conversion still holds and ends the chunk file.
    void closeChunks();
    void fail(const QString &reason);

    WebRecordingPaths m_paths;
    Failed m_failedCallback;
    std::unique_ptr<platform::FlacFileWriter> m_chunks;
    std::unique_ptr<platform::FlacFileWriter> m_reference;
    std::unique_ptr<platform::PcmConverter> m_toCanceller; // the page's format to 16 kHz mono 16-bit
    std::unique_ptr<ReferenceMarks> m_referenceMarks;
    std::int64_t m_referenceWritten = 0; // samples
    std::unique_ptr<EchoFreeEncoder> m_encoder;
    ReferenceTimeline m_timeline;
    bool m_referenceEnded = false;
    bool m_failed = false;
    bool m_chunksEnded = false;
    std::optional<platform::PcmFormat> m_pcmFormat;
    std::vector<QByteArray> m_early; // chunks before the format was known
};

} // namespace brelta::recording
