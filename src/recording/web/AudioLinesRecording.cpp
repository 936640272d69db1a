#include "recording/web/AudioLinesRecording.h"

#include "recording/recorders/RecorderErrors.h"
#include "recording/vad/SystemVoiceWorkQueue.h"
#include "recording/web/RecordingAudioPipe.h"
#include "recording/web/WebRecordingWriter.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLoggingCategory>

#include <memory>

Q_LOGGING_CATEGORY(lcAudioLinesRecording, "brelta.recording.AudioLinesRecording")

namespace brelta::recording {

namespace {

// On the work queue: the lines in the order they were sent, through one writer.
double writeLines(const WebRecordingPaths &paths, const std::vector<QByteArray> &lines)
{
    // A finished recording is never written over; what a failed start left of its files is a part of these lines.
    if (QFileInfo::exists(paths.output))
        return 0;
    for (const QString &path : {paths.chunks, paths.reference, paths.referenceMarks, paths.encoding})
        QFile::remove(path);
    QString failure;
    const std::shared_ptr<WebRecordingWriter> writer =
        WebRecordingWriter::create(paths, kWebRecordingEncoding, [&failure](QString reason) { failure = reason; });
    std::vector<audioline::Line> read;
    std::optional<qint64> startMs;
    int sampleRate = 0;
    for (const QByteArray &text : lines) {
        read.push_back(audioline::read(QJsonDocument::fromJson(text).object()));
        // The latest date of the first sample is the best; the reference, and a pause in it, is placed from it.
        if (const auto *microphone = std::get_if<audioline::Microphone>(&read.back())) {
            startMs = microphone->startMs;
            sampleRate = microphone->sampleRate;
        }
    }
    if (!startMs) {
        writer->discard();
        return -1;
    }
    writer->setMicrophoneStart(*startMs, platform::PcmFormat{platform::SampleType::Int16, sampleRate, 1});
    for (const audioline::Line &line : read) {
        if (const auto *microphone = std::get_if<audioline::Microphone>(&line)) {
            writer->appendChunk(microphone->pcm);
        } else if (const auto *reference = std::get_if<audioline::Reference>(&line)) {
            writer->appendReference(reference->block, reference->arrivedAtMs);
        } else if (std::holds_alternative<audioline::ReferenceRestarted>(line)) {
            writer->referenceRestarted();
        } else if (std::holds_alternative<audioline::ReferenceEnded>(line)) {
            writer->referenceEnded();
        } else if (const auto *corked = std::get_if<audioline::Corked>(&line)) {
            corked->corked ? writer->pause() : writer->resume();
        } else if (std::holds_alternative<audioline::MicrophoneFailed>(line)) {
            break;
        }
    }
    writer->endChunks();
    const double seconds = writer->complete();
    if (!failure.isEmpty())
        qCWarning(lcAudioLinesRecording).noquote() << "the recording was kept up to a failure:" << failure;
    return seconds;
}

} // namespace

QCoro::Task<bool> writeRecordingFromAudioLines(QString output, std::vector<QByteArray> lines)
{
    const WebRecordingPaths paths = WebRecordingPaths::forOutput(output);
    SystemVoiceWorkQueue queue(QStringLiteral("WebRecorderProcess.HeldAudio"));
    auto failure = std::make_shared<QString>();
    auto seconds = std::make_shared<double>(-1);
    // Awaited tasks are built in statements of their own (CODING.md, "Coroutines").
    QCoro::Task<> writing = queue.run([paths, lines = std::move(lines), failure, seconds] {
        try {
            *seconds = writeLines(paths, lines);
        } catch (const std::exception &error) {
            *failure = QString::fromUtf8(error.what());
        }
    });
    co_await std::move(writing);
    if (!failure->isEmpty())
        throw AudioRecorderError(QStringLiteral("recorder failed to stop"), *failure);
    if (*seconds < 0)
        co_return false;
    qCInfo(lcAudioLinesRecording).noquote() << "wrote" << *seconds << "s the program held as" << output;
    co_return true;
}

} // namespace brelta::recording
