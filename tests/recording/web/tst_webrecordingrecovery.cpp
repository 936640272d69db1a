#include "platform/audio/AudioFileInfo.h"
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
        const QByteArray header = openReference(0).replace(24, 4, QByteArray("\x80\xbb\0\0", 4));
        QTest::newRow("chunk file and reference") << ".microphone.wav" << header << true << false;
        QTest::newRow("chunk file alone") << ".microphone.wav" << header << false << false;
        QTest::newRow("chunk file, reference and a begun encoding") << ".microphone.wav" << header << true << true;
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
        if (withReference)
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

    void completesChunkFilesOfEitherVersion_data()
    {
        QTest::addColumn<QString>("chunkFile");
        QTest::addColumn<QStringList>("format");
        // What the page sends now, as the recorder keeps it: 16-bit mono at 48 kHz, sizes unknown.
        QTest::newRow("16-bit mono PCM") << ".microphone.wav"
                                         << QStringList{"-ar", "48000", "-ac", "1", "-c:a", "pcm_s16le", "-f", "wav"};
        // What earlier versions kept: the page's own recording, float stereo PCM in WebM.
        QTest::newRow("an earlier version's WebM")
            << ".webm" << QStringList{"-ar", "44100", "-ac", "2", "-c:a", "pcm_f32le", "-f", "matroska"};
    }

    // A crash-cut recording is completed whichever version wrote it.
    void completesChunkFilesOfEitherVersion()
    {
        QFETCH(QString, chunkFile);
        QFETCH(QStringList, format);
        QTemporaryDir folder;
        const QString chunks = folder.filePath(kStem + chunkFile);
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     QStringList{"-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=3"} + format
                         + QStringList{chunks});
        QVERIFY(ffmpeg.waitForFinished(30000));
        QCOMPARE(ffmpeg.exitCode(), 0);
        QVERIFY(writeFile(folder.filePath(kStem + QStringLiteral(".reference.wav")), openReference(3 * 16000)));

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
