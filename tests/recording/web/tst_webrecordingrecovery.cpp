#include "LeakingCall.h"
#include "platform/audio/AudioFileInfo.h"
#include "platform/audio/FlacFileWriter.h"
#include "recording/web/WebRecordingWriter.h"
#include "recording/web/WebViewAudioRecorder.h"
#include "testsupport/AudioFixtures.h"
#include "testsupport/CheckedWait.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace brelta::recording;
using brelta::testsupport::awaitTask;

namespace {

const QString kStem = QStringLiteral("practice_0123456789abcdef0123456789abcdef");

QStringList filesIn(const QString &folder)
{
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    names.sort();
    return names;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// What the recorder writes beside the chunks: 16 kHz mono 16-bit WAV whose sizes read "unknown".
QByteArray openReference(int samples)
{
    QByteArray wav;
    const auto u32 = [&wav](quint32 value) { wav.append(reinterpret_cast<const char *>(&value), 4); };
    const auto u16 = [&wav](quint16 value) { wav.append(reinterpret_cast<const char *>(&value), 2); };
    wav.append("RIFF");
    u32(0xffffffffu);
    wav.append("WAVEfmt ");
    u32(16);
    u16(1);
    u16(1);
    u32(16000);
    u32(32000);
    u16(2);
    u16(16);
    wav.append("data");
    u32(0xffffffffu);
    wav.append(QByteArray(samples * 2, '\0'));
    return wav;
}

// A FLAC file as the recorder writes its parts, holding `samples` of silence at 16 kHz, as a crash leaves it.
QByteArray flacFile(int samples)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("part.flac"));
    {
        const auto writer = brelta::platform::FlacFileWriter::create(path, 16000);
        writer->writeSilence(samples);
    }
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes `call` through a web-view recording's writer as the recorder would, in 20 ms pieces: the microphone
// as the page sends it (48 kHz 16-bit), what played as the reference capture delivers it, except that the
// capture restarts at `gap.from` and delivers nothing until `gap.to` (an output switched mid-call). Returns
// the writer, not completed.
std::shared_ptr<WebRecordingWriter> writeCallWithAReferenceGap(const brelta::recording::testing::LeakingCall &call,
                                                               const QString &output,
                                                               brelta::recording::testing::LeakingCall::Span gap)
{
    using brelta::platform::PcmFormat;
    using brelta::platform::SampleType;
    const auto writer = WebRecordingWriter::create(WebRecordingPaths::forOutput(output), kWebRecordingEncoding,
                                                   [](const QString &reason) { qWarning() << reason; });
    constexpr qint64 startMs = 1'700'000'000'000;
    constexpr int stepMs = 20;
    constexpr std::size_t step = std::size_t(call.kRate) * stepMs / 1000;
    writer->setMicrophoneStart(startMs, PcmFormat{SampleType::Int16, 48000, 1});
    bool restarted = false;
    for (std::size_t at = 0; at + step <= call.microphone.size(); at += step) {
        QByteArray chunk;
        for (std::size_t i = at; i < at + step; ++i) {
            const auto sample = qint16(std::clamp(call.microphone[i] * 32767.0f, -32768.0f, 32767.0f));
            for (int k = 0; k < 3; ++k)
                chunk.append(reinterpret_cast<const char *>(&sample), 2);
        }
        writer->appendChunk(chunk);

        const double seconds = double(at) / call.kRate;
        if (seconds >= gap.from && seconds < gap.to) {
            if (!std::exchange(restarted, true))
                writer->referenceRestarted();
            continue;
        }
        const auto *bytes = reinterpret_cast<const std::byte *>(call.far.data() + at);
        writer->appendReference(
            brelta::platform::PcmBuffer::fromInterleaved(PcmFormat{SampleType::Float32, call.kRate, 1},
                                                         std::span(bytes, step * sizeof(float))),
            startMs + qint64(at + step) * 1000 / call.kRate);
    }
    return writer;
}

} // namespace

// What the launch makes of the parts a crash left of a web-view recording.
class TestWebRecordingRecovery : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void crashBeforeTheFirstChunk_data()
    {
        QTest::addColumn<QString>("chunkFile");
        QTest::addColumn<QByteArray>("chunks");
        QTest::addColumn<bool>("withReference");
        QTest::addColumn<bool>("withPartialEncoding");
        const QByteArray flacHeader = flacFile(0);
        QVERIFY(flacHeader.startsWith("fLaC"));
        QTest::newRow("chunk file and reference") << ".microphone.flac" << flacHeader << true << false;
        QTest::newRow("chunk file alone") << ".microphone.flac" << flacHeader << false << false;
        QTest::newRow("chunk file, reference and a begun encoding") << ".microphone.flac" << flacHeader << true << true;
        QTest::newRow("chunk file cut inside its header") << ".microphone.flac" << flacHeader.left(20) << true << false;
        const QByteArray header = openReference(0).replace(24, 4, QByteArray("\x80\xbb\0\0", 4));
        QTest::newRow("the previous version's raw chunk file") << ".microphone.wav" << header << true << false;
        QTest::newRow("an earlier version's empty chunk file") << ".webm" << QByteArray() << true << false;
    }

    // Nothing was recorded: the parts go, instead of failing at every launch for ever.
    void crashBeforeTheFirstChunk()
    {
        QFETCH(QString, chunkFile);
        QFETCH(QByteArray, chunks);
        QFETCH(bool, withReference);
        QFETCH(bool, withPartialEncoding);
        QTemporaryDir folder;
        QVERIFY(writeFile(folder.filePath(kStem + chunkFile), chunks));
        if (withReference && chunkFile.endsWith(QLatin1String(".flac")))
            QVERIFY(writeFile(folder.filePath(kStem + QStringLiteral(".reference.flac")), flacFile(8000)));
        else if (withReference)
            QVERIFY(writeFile(folder.filePath(kStem + QStringLiteral(".reference.wav")), openReference(8000)));
        if (withPartialEncoding)
            QVERIFY(writeFile(folder.filePath(QStringLiteral(".") + kStem + QStringLiteral(".partial.m4a")), "x"));
        // A recording of another crash beside it is not touched.
        QVERIFY(writeFile(folder.filePath(QStringLiteral("practice_other.webm")), "not audio"));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^cannot complete the interrupted "
                                                                              "recording .*practice_other.webm")));

        const auto recovered =
            awaitTask(WebViewAudioRecorder::recoverInterruptedRecordings(folder.path()), std::chrono::seconds(30));
        QVERIFY2(recovered.succeeded(), qPrintable(recovered.errorText()));
        QCOMPARE(*recovered.value, QStringList());
        QCOMPARE(filesIn(folder.path()), QStringList{QStringLiteral("practice_other.webm")});
    }

    // What played while the reference capture restarted is unknown: the live recording blanks the echo there,
    // and the recording completed after a crash must too, instead of taking the gap for quiet.
    void aReferenceGapStaysAGapAfterACrash()
    {
        QTemporaryDir folder;
        brelta::recording::testing::LeakingCall call;
        const QString made = call.make(folder.path(), 50, 0.5f);
        QVERIFY2(made.isEmpty(), qPrintable(made));
        // The far end's second turn, alone: its reference never arrives.
        const auto farAlone = call.farOnly.at(1);
        const brelta::recording::testing::LeakingCall::Span gap{farAlone.from - 0.15, farAlone.to + 0.15};

        const QString live = folder.filePath(QStringLiteral("practice_live.m4a"));
        QVERIFY(writeCallWithAReferenceGap(call, live, gap)->complete() > 0);

        const QString crashed = folder.filePath(kStem + QStringLiteral(".m4a"));
        writeCallWithAReferenceGap(call, crashed, gap).reset(); // the process died: its files stay
        QVERIFY(QFile::exists(folder.filePath(kStem + QStringLiteral(".reference.marks"))));
        const auto recovered =
            awaitTask(WebViewAudioRecorder::recoverInterruptedRecordings(folder.path()), std::chrono::seconds(60));
        QVERIFY2(recovered.succeeded(), qPrintable(recovered.errorText()));
        QCOMPARE(*recovered.value, QStringList{crashed});
        QVERIFY(!QFile::exists(folder.filePath(kStem + QStringLiteral(".reference.marks"))));

        const auto leaked = [&](const QString &path) {
            const auto decoded = brelta::testsupport::decodeToMonoFloat(path, call.kRate);
            return decoded ? call.energy(*decoded, {farAlone}) : -1.0;
        };
        const double heard = call.energy(call.microphone, {farAlone});
        const double liveLeak = leaked(live);
        const double recoveredLeak = leaked(crashed);
        qInfo("far end alone during the gap, down by: live %.1f dB, recovered %.1f dB",
              10 * std::log10(heard / std::max(liveLeak, 1e-12)),
              10 * std::log10(heard / std::max(recoveredLeak, 1e-12)));
        QVERIFY(liveLeak >= 0 && recoveredLeak >= 0);
        QVERIFY2(liveLeak < heard / 100, "the live recording lets the far end through during the gap");
        QVERIFY2(recoveredLeak < heard / 100, "the recovered recording lets the far end through during the gap");

        // The recovery hands the canceller what the live recording did: the two recordings are the same, up to
        // the frame the crash cut.
        const auto liveAudio = brelta::testsupport::decodeToMonoFloat(live, call.kRate);
        const auto recoveredAudio = brelta::testsupport::decodeToMonoFloat(crashed, call.kRate);
        QVERIFY(liveAudio && recoveredAudio);
        QVERIFY2(recoveredAudio->size() + std::size_t(call.kRate / 10) >= liveAudio->size(),
                 qPrintable(QStringLiteral("%1 of %2").arg(recoveredAudio->size()).arg(liveAudio->size())));
        double signal = 0;
        double difference = 0;
        for (std::size_t i = 0; i + std::size_t(call.kRate / 10) < recoveredAudio->size(); ++i) {
            signal += double((*liveAudio)[i]) * (*liveAudio)[i];
            const double apart = double((*liveAudio)[i]) - (*recoveredAudio)[i];
            difference += apart * apart;
        }
        qInfo("the recovered recording differs from the live one by %.1f dB", 10 * std::log10(difference / signal));
        QVERIFY2(difference < signal / 1000, qPrintable(QString::number(10 * std::log10(difference / signal))));
    }

    void chunksAtThePagesRateWhateverCameFirst_data()
    {
        QTest::addColumn<bool>("endedBeforeTheStart");
        QTest::addColumn<double>("seconds");
        QTest::newRow("the page's start, then more chunks") << false << 2.0;
        // The recording failed before the page's start was answered: what came before is kept all the same.
        QTest::newRow("chunks ended before the page's start") << true << 1.0;
    }

    // A microphone at 44.1 kHz: its chunks, even those that come before the page's start is known, are kept
    // at their own rate, in order, both in the recording and in what a crash leaves.
    void chunksAtThePagesRateWhateverCameFirst()
    {
        QFETCH(bool, endedBeforeTheStart);
        QFETCH(double, seconds);
        QTemporaryDir folder;
        const std::optional<brelta::platform::PcmFormat> format =
            brelta::platform::PcmFormat{brelta::platform::SampleType::Int16, 44100, 1};
        // Two seconds: a second of a rising tone, then a second of silence.
        const auto second = [](bool tone) {
            QByteArray chunk(44100 * 2, '\0');
            for (int i = 0; tone && i < 44100; ++i) {
                const auto sample = qint16(8000 * std::sin(2 * M_PI * 440 * i / 44100.0));
                std::memcpy(chunk.data() + 2 * i, &sample, 2);
            }
            return chunk;
        };
        const auto record = [&](const QString &output) {
            auto writer = WebRecordingWriter::create(WebRecordingPaths::forOutput(output), kWebRecordingEncoding,
                                                     [](const QString &reason) { qWarning() << reason; });
            writer->appendChunk(second(true)); // before the page's start is known
            if (endedBeforeTheStart)
                writer->endChunks();
            writer->setMicrophoneStart(1'700'000'000'000, *format);
            writer->appendChunk(second(false));
            writer->referenceEnded();
            return writer;
        };

        const QString live = folder.filePath(QStringLiteral("practice_live.m4a"));
        QVERIFY(std::abs(record(live)->complete() - seconds) < 0.05);
        const QString crashed = folder.filePath(kStem + QStringLiteral(".m4a"));
        record(crashed).reset(); // the process died: its files stay
        const auto recovered =
            awaitTask(WebViewAudioRecorder::recoverInterruptedRecordings(folder.path()), std::chrono::seconds(60));
        QVERIFY2(recovered.succeeded(), qPrintable(recovered.errorText()));
        QCOMPARE(*recovered.value, QStringList{crashed});

        for (const QString &path : {live, crashed}) {
            // A crash loses at most the frame the chunk file was filling.
            const double mayLose = path == crashed ? 0.06 : 0;
            const double duration = brelta::platform::audioFileDuration(path);
            QVERIFY2(duration < seconds + 0.05 && duration > seconds - 0.05 - mayLose,
                     qPrintable(QStringLiteral("%1: %2 s").arg(path).arg(duration)));
            // The tone first, then the silence: the chunk that came early is where it was captured.
            const auto decoded = brelta::testsupport::decodeToMonoFloat(path, 16000);
            QVERIFY(decoded && decoded->size() > 14000);
            const auto windows = brelta::testsupport::rmsPerWindow(*decoded, 4000);
            QVERIFY2(windows.at(1) > 0.1 && windows.at(2) > 0.1, qPrintable(path));
            if (seconds > 1.5)
                QVERIFY2(windows.at(5) < 0.01 && windows.at(6) < 0.01, qPrintable(path));
        }
    }

    void completesChunkFilesOfEitherVersion_data()
    {
        QTest::addColumn<QString>("chunkFile");
        QTest::addColumn<QStringList>("format");
        QTest::addColumn<QByteArray>("marks");
        QTest::addColumn<int>("cutBytes");
        const QStringList flac{"-ar", "16000", "-ac", "1", "-c:a", "flac", "-f", "flac"};
        const QStringList pcm{"-ar", "48000", "-ac", "1", "-c:a", "pcm_s16le", "-f", "wav"};
        // What this version keeps: the microphone at 16 kHz in FLAC, and the reference beside it.
        QTest::newRow("FLAC") << ".microphone.flac" << flac << QByteArray() << 0;
        // The crash came while a frame was being written: the frames before it are the recording.
        QTest::newRow("FLAC cut inside its last frame") << ".microphone.flac" << flac << QByteArray() << 100;
        // What the version before kept: the page's audio, 16-bit mono at 48 kHz, sizes unknown.
        QTest::newRow("the previous version's raw PCM") << ".microphone.wav" << pcm << QByteArray() << 0;
        // What earlier versions kept: the page's own recording, float stereo PCM in WebM.
        QTest::newRow("an earlier version's WebM")
            << ".webm" << QStringList{"-ar", "44100", "-ac", "2", "-c:a", "pcm_f32le", "-f", "matroska"} << QByteArray()
            << 0;
        // Marks that do not read (cut by the crash, damaged) are skipped; the recording is not lost to them.
        QTest::newRow("damaged reference marks")
            << ".microphone.flac" << flac
            << QByteArray("16000 break\nnonsense\n8000 gap 320\n24000 gap -5\n32000 gap 99999999999999\n40000 ga") << 0;
    }

    // A crash-cut recording is completed whichever version wrote it.
    void completesChunkFilesOfEitherVersion()
    {
        QFETCH(QString, chunkFile);
        QFETCH(QStringList, format);
        QFETCH(QByteArray, marks);
        QFETCH(int, cutBytes);
        QTemporaryDir folder;
        const QString chunks = folder.filePath(kStem + chunkFile);
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     QStringList{"-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=3"} + format
                         + QStringList{chunks});
        QVERIFY(ffmpeg.waitForFinished(30000));
        QCOMPARE(ffmpeg.exitCode(), 0);
        if (cutBytes > 0)
            QVERIFY(QFile::resize(chunks, QFileInfo(chunks).size() - cutBytes));
        // Each version keeps its reference in its own form beside its chunks.
        if (chunkFile.endsWith(QLatin1String(".flac")))
            QVERIFY(writeFile(folder.filePath(kStem + QStringLiteral(".reference.flac")), flacFile(3 * 16000)));
        else
            QVERIFY(writeFile(folder.filePath(kStem + QStringLiteral(".reference.wav")), openReference(3 * 16000)));
        if (!marks.isEmpty())
            QVERIFY(writeFile(folder.filePath(kStem + QStringLiteral(".reference.marks")), marks));

        const auto recovered =
            awaitTask(WebViewAudioRecorder::recoverInterruptedRecordings(folder.path()), std::chrono::seconds(60));
        QVERIFY2(recovered.succeeded(), qPrintable(recovered.errorText()));
        const QString output = folder.filePath(kStem + QStringLiteral(".m4a"));
        QCOMPARE(*recovered.value, QStringList{output});
        QCOMPARE(filesIn(folder.path()), QStringList{kStem + QStringLiteral(".m4a")});
        QVERIFY(std::abs(brelta::platform::audioFileDuration(output) - 3.0) < 0.2);
        const auto decoded = brelta::testsupport::decodeToMonoFloat(output, 16000);
        QVERIFY(decoded && brelta::testsupport::rms(*decoded) > 0.03);
    }
};

QTEST_GUILESS_MAIN(TestWebRecordingRecovery)

#include "tst_webrecordingrecovery.moc"
