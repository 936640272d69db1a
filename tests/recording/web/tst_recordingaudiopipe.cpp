// The recording's audio on its way from the program to the recorder's process: what the program's captures
// hear comes out on the other side as it went in, in order, and a line that cannot be read stops what it
// belongs to with a clear reason instead of moving what follows.

#include "recording/web/RecordingAudioPipe.h"

#include "MadeUpAudio.h"
#include "recording/recorders/RecorderErrors.h"
#include "testsupport/CheckedWait.h"

#include <QJsonDocument>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <cstring>
#include <limits>

using namespace brelta::recording;
using brelta::platform::PcmBuffer;
using brelta::platform::PcmFormat;
using brelta::platform::SampleType;
using brelta::recording::testing::MadeUpAudio;
using brelta::testsupport::awaitTask;

namespace {

// Everything a PipedRecordingAudio tells, one entry a signal, in order; the caller owns the list.
QStringList *seenOf(PipedRecordingAudio &piped, QByteArray *microphone)
{
    auto *seen = new QStringList;
    QObject::connect(&piped, &RecordingAudio::microphoneAudio, &piped, [seen, microphone](const QByteArray &pcm) {
        *seen << QStringLiteral("microphone %1").arg(pcm.size());
        *microphone += pcm;
    });
    QObject::connect(&piped, &RecordingAudio::referenceBlock, &piped, [seen](const PcmBuffer &block, qint64 at) {
        *seen << QStringLiteral("reference %1 at %2 first %3")
                     .arg(block.frameLength())
                     .arg(at)
                     .arg(double(block.floatChannel(0)[0]));
    });
    QObject::connect(&piped, &RecordingAudio::referenceRestarted, &piped, [seen] { *seen << "restarted"; });
    QObject::connect(&piped, &RecordingAudio::referenceEnded, &piped,
                     [seen](const QString &reason) { *seen << "reference ended: " + reason; });
    QObject::connect(&piped, &RecordingAudio::microphoneFailed, &piped,
                     [seen](const QString &reason) { *seen << "microphone failed: " + reason; });
    QObject::connect(&piped, &RecordingAudio::corked, &piped,
                     [seen](bool corked) { *seen << (corked ? "corked" : "uncorked"); });
    return seen;
}

QJsonObject object(const QByteArray &line)
{
    return QJsonDocument::fromJson(line).object();
}

} // namespace

class TestRecordingAudioPipe : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // What the program's captures hear, as the recorder's process gets it: held until its start, then in the
    // order it came, the samples and dates unchanged.
    void whatGoesInComesOutInOrder()
    {
        MadeUpAudio audio;
        audio.startMs = 1'700'000'000'123;
        PipedRecordingAudio piped(std::chrono::seconds(5));
        RecordingAudioSender sender(audio, [&piped](const QByteArray &line) {
            QVERIFY(line.endsWith('\n'));
            QVERIFY(audioline::isAudioLine(object(line)));
            piped.take(object(line));
        });
        QByteArray microphone;
        std::unique_ptr<QStringList> seen(seenOf(piped, &microphone));

        PcmBuffer block(PcmFormat{SampleType::Float32, 16000, 1}, 800);
        block.setFrameLength(800);
        block.floatChannel(0)[0] = 0.25f;
        QByteArray pcm(9600, Qt::Uninitialized);
        for (qsizetype i = 0; i < pcm.size(); ++i)
            pcm[i] = char(i * 7);
        Q_EMIT audio.referenceBlock(block, 1'700'000'000'200);
        Q_EMIT audio.microphoneAudio(pcm);
        QCOMPARE(*seen, QStringList()); // before the recorder's start took them
        Q_EMIT audio.corked(true);
        Q_EMIT audio.corked(false);
        Q_EMIT audio.referenceRestarted();
        audio.startMs -= 3; // the dates settle earlier
        Q_EMIT audio.microphoneAudio(pcm);
        Q_EMIT audio.referenceEnded(QStringLiteral("no output"));

        const auto started = awaitTask(piped.start());
        QVERIFY2(started.succeeded(), qPrintable(started.errorText()));
        QCOMPARE(*seen, QStringList({"reference 800 at 1700000000200 first 0.25", "microphone 9600", "corked",
                                     "uncorked", "restarted", "microphone 9600", "reference ended: no output"}));
        QCOMPARE(microphone, pcm + pcm);
        QCOMPARE(piped.microphoneStartMs(), std::optional<qint64>(1'700'000'000'120));
        QCOMPARE(piped.microphoneFormat().sampleRate, 48000);
    }

    // A start waits for the microphone's first audio, however late it comes, and fails clearly without it.
    void theStartWaitsForTheFirstAudio()
    {
        MadeUpAudio audio;
        audio.startMs = 1'700'000'000'123;
        PipedRecordingAudio piped(std::chrono::seconds(5));
        RecordingAudioSender sender(audio, [&piped](const QByteArray &line) { piped.take(object(line)); });
        QTimer::singleShot(200, &audio, [&audio] { Q_EMIT audio.microphoneAudio(QByteArray(960, '\0')); });
        const auto started = awaitTask(piped.start());
        QVERIFY2(started.succeeded(), qPrintable(started.errorText()));
        QVERIFY(piped.microphoneStartMs());

        PipedRecordingAudio unfed(std::chrono::seconds(5));
        unfed.inputEnded();
        const auto refused = awaitTask(unfed.start());
        QVERIFY(refused.threw());
        try {
            refused.rethrow();
        } catch (const AudioRecorderError &error) {
            QCOMPARE(error.message(), QStringLiteral("failed to prepare to record"));
            QCOMPARE(error.cause(), QStringLiteral("the program handed in no audio"));
        }
    }

    // A line that cannot be read: a piece of the microphone ends the microphone there (a gap would move
    // everything after it), a block of what played ends the reference (the canceller cannot vouch for what
    // follows, and the user is told); what came before is kept, and a line of an unknown kind is passed over.
    void unreadableLines_data()
    {
        QTest::addColumn<QJsonObject>("line");
        QTest::addColumn<QString>("outcome");
        const auto microphone = [](QJsonValue pcm, QJsonValue start, QJsonValue rate) {
            return QJsonObject{{"audio", "microphone"}, {"pcm", pcm}, {"startMs", start}, {"rate", rate}};
        };
        const auto reference = [](QJsonValue samples, QJsonValue at) {
            return QJsonObject{{"audio", "reference"}, {"samples", samples}, {"at", at}, {"rate", 16000}};
        };
        const QString pcm = QString::fromLatin1(QByteArray(8, '\1').toBase64());
        const QString lost = QStringLiteral("microphone failed: a piece of the microphone's audio cannot be read");
        QTest::newRow("microphone: not base64") << microphone("@@", 1, 48000) << lost;
        QTest::newRow("microphone: half a sample")
            << microphone(QString::fromLatin1(QByteArray(3, '\1').toBase64()), 1, 48000) << lost;
        QTest::newRow("microphone: no date") << microphone(pcm, "soon", 48000) << lost;
        QTest::newRow("microphone: a negative date") << microphone(pcm, -5, 48000) << lost;
        QTest::newRow("microphone: no rate") << microphone(pcm, 1, QJsonValue()) << lost;
        QTest::newRow("microphone: an absurd rate") << microphone(pcm, 1, 1e12) << lost;
        const float nan = std::numeric_limits<float>::quiet_NaN();
        QByteArray nanBytes(4, Qt::Uninitialized);
        std::memcpy(nanBytes.data(), &nan, 4);
        QTest::newRow("reference: not a number")
            << reference(QString::fromLatin1(nanBytes.toBase64()), 1)
            << QStringLiteral("reference ended: a block of what the computer played holds no number");
        QTest::newRow("reference: a broken sample")
            << reference(QString::fromLatin1(QByteArray(6, '\0').toBase64()), 1)
            << QStringLiteral("reference ended: a block of what the computer played cannot be read");
        QTest::newRow("reference: no date")
            << reference(QString::fromLatin1(QByteArray(8, '\0').toBase64()), QJsonValue())
            << QStringLiteral("reference ended: a block of what the computer played cannot be read");
        QTest::newRow("an unknown kind") << QJsonObject{{"audio", "video"}} << QString();
    }

    void unreadableLines()
    {
        QFETCH(QJsonObject, line);
        QFETCH(QString, outcome);
        PipedRecordingAudio piped(std::chrono::seconds(5));
        QByteArray microphone;
        std::unique_ptr<QStringList> seen(seenOf(piped, &microphone));
        const QByteArray before(960, '\2');
        const QJsonObject good{{"audio", "microphone"},
                               {"pcm", QString::fromLatin1(before.toBase64())},
                               {"startMs", 1000},
                               {"rate", 48000}};
        piped.take(good);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(".")));
        piped.take(line);
        const auto started = awaitTask(piped.start());
        QVERIFY2(started.succeeded(), qPrintable(started.errorText()));
        // What came after a lost piece of the microphone is not taken either.
        piped.take(good);
        QStringList expected{QStringLiteral("microphone 960")};
        if (!outcome.isEmpty())
            expected << outcome;
        if (!outcome.startsWith(QLatin1String("microphone failed")))
            expected << QStringLiteral("microphone 960");
        QCOMPARE(*seen, expected);
    }
};

QTEST_GUILESS_MAIN(TestRecordingAudioPipe)
#include "tst_recordingaudiopipe.moc"
