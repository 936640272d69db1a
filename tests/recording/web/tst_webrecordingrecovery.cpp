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
        QTest::addColumn<bool>("withReference");
        QTest::addColumn<bool>("withPartialEncoding");
        QTest::newRow("chunk file and reference") << true << false;
        QTest::newRow("chunk file alone") << false << false;
        QTest::newRow("chunk file, reference and a begun encoding") << true << true;
    }

    // Nothing was recorded: the parts go, instead of failing at every launch for ever.
    void crashBeforeTheFirstChunk()
    {
        QFETCH(bool, withReference);
        QFETCH(bool, withPartialEncoding);
        QTemporaryDir folder;
        QVERIFY(writeFile(folder.filePath(kStem + QStringLiteral(".webm")), {}));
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
};

QTEST_GUILESS_MAIN(TestWebRecordingRecovery)

#include "tst_webrecordingrecovery.moc"
