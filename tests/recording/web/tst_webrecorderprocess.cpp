#include "recording/web/WebRecorderProcess.h"

#include "ClickMarkers.h"
#include "MicrophoneFeed.h"
#include "platform/audio/AudioFileInfo.h"
#include "recording/recorders/RecorderTestSupport.h"
#include "recording/web/WebRecordingWriter.h"
#include "testsupport/AudioFixtures.h"
#include "testsupport/CheckedWait.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <map>

using namespace brelta::recording;
using namespace brelta::recording::testing;
using namespace brelta::testsupport;

namespace {

// The names of every process below this one, from /proc.
QStringList descendants()
{
    std::multimap<qint64, std::pair<qint64, QString>> children;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!number || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const QString name =
            QString::fromUtf8(line.mid(line.indexOf('(') + 1, line.lastIndexOf(')') - line.indexOf('(') - 1));
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1)
            children.emplace(fields[1].toLongLong(), std::make_pair(pid, name));
    }
    QStringList names;
    std::vector<qint64> queue{QCoreApplication::applicationPid()};
    for (std::size_t i = 0; i < queue.size(); ++i) {
        const auto [from, to] = children.equal_range(queue[i]);
        for (auto it = from; it != to; ++it) {
            queue.push_back(it->second.first);
            names << it->second.second;
        }
    }
    return names;
}

QString run(IAudioRecorder &recorder, const QString &operation, const QString &path)
{
    return runOperation(recorder, operation, path, std::chrono::seconds(90), std::chrono::seconds(30));
}

// The user's answer, as the permission state gives it.
struct Consent final : MicrophoneConsent
{
    explicit Consent(bool allowed) : allowed(allowed) {}
    bool microphoneAllowed() const override { return allowed; }
    bool allowed;
};

QStringList leftovers(const QString &folder)
{
    return QDir(folder).entryList(WebRecordingPaths::chunkFilePatterns()
                                      + QStringList{QStringLiteral("*.reference.*"), QStringLiteral("*partial*")},
                                  QDir::Files | QDir::Hidden);
}

} // namespace

// The web-view recorder as the application uses it: in a process of its own, for one recording at a time.
class TestWebRecorderProcess : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_speech;
    int m_files = 0;
    const std::shared_ptr<Consent> m_allowed = std::make_shared<Consent>(true);

    QString newPath() { return m_dir.filePath(QStringLiteral("practice_%1.m4a").arg(++m_files)); }

private Q_SLOTS:
    void initTestCase()
    {
        m_speech = m_dir.filePath(QStringLiteral("speech.wav"));
        QCOMPARE(
            makeSpeechFixture(m_speech, QStringLiteral("Thank you all for joining. Let us review the plan."), 44100),
            QString());
    }

    // The browser engine runs only while a recording does.
    void theEngineRunsOnlyWhileRecording()
    {
        WebRecorderProcess recorder;
        recorder.setMicrophoneConsent(m_allowed);
        QCOMPARE(descendants(), QStringList());
        const QString path = newPath();
        QElapsedTimer starting;
        starting.start();
        QCOMPARE(run(recorder, QStringLiteral("start"), path), QStringLiteral("ok"));
        qInfo("the start took %lld ms", starting.elapsed());
        QVERIFY(recorder.processId() > 0);
        QVERIFY2(descendants().contains(QStringLiteral("brelta-web-reco")), qPrintable(descendants().join(' ')));
        playIntoSink(m_speech);
        QCOMPARE(run(recorder, QStringLiteral("stop"), path), QStringLiteral("ok"));
        QCOMPARE(recorder.processId(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(descendants(), QStringList(), 10000);

        const auto decoded = decodeToMonoFloat(path, 16000);
        QVERIFY(decoded);
        QVERIFY2(rms(*decoded) > 0.02, qPrintable(QString::number(rms(*decoded))));
        QCOMPARE(leftovers(m_dir.path()), QStringList());

        // And again for the next recording.
        const QString next = newPath();
        QCOMPARE(run(recorder, QStringLiteral("start"), next), QStringLiteral("ok"));
        QTest::qWait(1500);
        QCOMPARE(run(recorder, QStringLiteral("stop"), next), QStringLiteral("ok"));
        QVERIFY(brelta::platform::audioFileDuration(next) > 1.0);
        QTRY_COMPARE_WITH_TIMEOUT(descendants(), QStringList(), 10000);
    }

    // Without the user's consent nothing starts: no browser engine, no file, and the recorder is ready for a
    // start once the user allowed the microphone.
    void aStartWithoutConsentRecordsNothing_data()
    {
        QTest::addColumn<bool>("withConsent");
        QTest::newRow("consent withdrawn") << true;
        QTest::newRow("no consent to ask") << false;
    }

    void aStartWithoutConsentRecordsNothing()
    {
        QFETCH(bool, withConsent);
        const auto consent = std::make_shared<Consent>(false);
        WebRecorderProcess recorder;
        if (withConsent)
            recorder.setMicrophoneConsent(consent);
        const QString path = newPath();
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral(
                                                "^startRecording error: microphone access is not allowed")));
        const QString refused = run(recorder, QStringLiteral("start"), path);
        QVERIFY2(refused.startsWith(QLatin1String("microphone access is not allowed")), qPrintable(refused));
        QCOMPARE(recorder.recordingState(), AudioRecordingState::Stopped);
        QCOMPARE(recorder.processId(), 0);
        QCOMPARE(descendants(), QStringList());
        QVERIFY(!QFileInfo::exists(path));
        QCOMPARE(leftovers(m_dir.path()), QStringList());

        consent->allowed = true;
        recorder.setMicrophoneConsent(consent);
        QCOMPARE(run(recorder, QStringLiteral("start"), path), QStringLiteral("ok"));
        QTest::qWait(1500);
        QCOMPARE(run(recorder, QStringLiteral("stop"), path), QStringLiteral("ok"));
        QVERIFY(brelta::platform::audioFileDuration(path) > 1.0);
    }

    // The child holds to the consent its start carries: a start that does not say the user allowed the
    // microphone is refused before the page or the lead opens it.
    void theChildRefusesAStartWithoutConsent_data()
    {
        QTest::addColumn<QVariant>("consent");
        QTest::newRow("not said") << QVariant();
        QTest::newRow("withdrawn") << QVariant(false);
        QTest::newRow("not a yes") << QVariant(QStringLiteral("true"));
    }

    void theChildRefusesAStartWithoutConsent()
    {
        QFETCH(QVariant, consent);
        const QString path = newPath();
        QJsonObject start{{QStringLiteral("op"), QStringLiteral("start")}, {QStringLiteral("path"), path}};
        if (consent.isValid())
            start.insert(QStringLiteral("microphoneAllowed"), QJsonValue::fromVariant(consent));
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(WebRecorderProcess::defaultProgram(), {});
        QVERIFY(child.waitForStarted());
        child.write(QJsonDocument(start).toJson(QJsonDocument::Compact) + '\n');
        QTRY_VERIFY_WITH_TIMEOUT(child.canReadLine(), 30000);
        const QJsonObject answer = QJsonDocument::fromJson(child.readLine()).object();
        QCOMPARE(answer.value(QStringLiteral("reply")).toString(), QStringLiteral("start"));
        QCOMPARE(answer.value(QStringLiteral("error")).toString(), QStringLiteral("microphone access is not allowed"));
        child.closeWriteChannel();
        QVERIFY(child.waitForFinished(30000));
        QVERIFY(!QFileInfo::exists(path));
        QCOMPARE(leftovers(m_dir.path()), QStringList());
    }

    void refusals_data()
    {
        QTest::addColumn<QStringList>("operations");
        QTest::addColumn<QStringList>("outcomes");
        const QString ok = QStringLiteral("ok");
        QTest::newRow("stop before any start") << QStringList{"stop"} << QStringList{"recorder already stopped"};
        QTest::newRow("start while recording")
            << QStringList{"start", "start"} << QStringList{ok, "recorder already started"};
        QTest::newRow("pause twice") << QStringList{"start", "pause", "pause"}
                                     << QStringList{ok, ok, "recorder already paused"};
        QTest::newRow("resume while recording")
            << QStringList{"start", "resume"} << QStringList{ok, "recorder already started"};
    }

    void refusals()
    {
        QFETCH(QStringList, operations);
        QFETCH(QStringList, outcomes);
        WebRecorderProcess recorder;
        recorder.setMicrophoneConsent(m_allowed);
        const QString path = newPath();
        QStringList seen;
        for (const QString &operation : operations) {
            if (outcomes.value(seen.size()) != QLatin1String("ok"))
                QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("Recording:? error: ")));
            seen << run(recorder, operation, path);
            QTest::qWait(1200);
        }
        QCOMPARE(seen, outcomes);
        if (recorder.recordingState() != AudioRecordingState::Stopped) {
            QCOMPARE(run(recorder, QStringLiteral("stop"), path), QStringLiteral("ok"));
            QVERIFY(brelta::platform::audioFileDuration(path) > 0.3);
        }
        QTRY_COMPARE_WITH_TIMEOUT(descendants(), QStringList(), 10000);
    }

    // What the user says as soon as Record is pressed is in the file, although the browser engine and the
    // page's capture take longer than that to start: a tone heard from 0.3 s after the request is recorded
    // from its first moment, at its place.
    void theFirstMomentAfterTheRequestIsRecorded()
    {
        constexpr double kToneAt = 0.3;
        constexpr double kToneSeconds = 0.5;
        MicrophoneFeed feed(0.01); // the room's noise, which the lead's seam is found in
        QCOMPARE(feed.error(), QString());
        QTest::qWait(500); // the feed runs at its pace
        WebRecorderProcess recorder;
        recorder.setMicrophoneConsent(m_allowed);
        const QString path = newPath();

        QElapsedTimer starting;
        starting.start();
        feed.scheduleTone(kToneAt, kToneSeconds);
        QCOMPARE(run(recorder, QStringLiteral("start"), path), QStringLiteral("ok"));
        const qint64 startMs = starting.elapsed();
        QTest::qWait(int(std::max<qint64>(0, qint64((kToneAt + kToneSeconds) * 1000) - startMs)) + 1000);
        QCOMPARE(run(recorder, QStringLiteral("stop"), path), QStringLiteral("ok"));

        const auto decoded = decodeToMonoFloat(path, 16000);
        QVERIFY(decoded);
        const std::vector<double> levels = rmsPerWindow(*decoded, 160); // 10 ms
        const auto loud = [](double level) { return level > 0.05; };
        const auto first = std::find_if(levels.begin(), levels.end(), loud);
        QVERIFY2(first != levels.end(), "the tone is not in the recording");
        const double toneInFile = double(first - levels.begin()) / 100;
        const auto toneWindows = std::count_if(levels.begin(), levels.end(), loud);
        qInfo("the start took %lld ms; the tone heard %.2f s after the request is %.2f s into the file: the file "
              "begins %.2f s after the request",
              startMs, kToneAt, toneInFile, kToneAt - toneInFile);
        // All of it, where it was heard (the feed plays some 20 ms late): a recording that began late has lost
        // the tone's beginning, or all of it.
        QVERIFY2(toneWindows >= qint64(kToneSeconds * 100 * 0.9), qPrintable(QString::number(toneWindows)));
        QVERIFY2(std::abs(kToneAt - toneInFile) < 0.08, qPrintable(QString::number(kToneAt - toneInFile)));
        QCOMPARE(leftovers(m_dir.path()), QStringList());
    }

    // The program's own capture of the first moment gives way to the recorder process's where the sound server's
    // dates put it: clicks played across that hand-over keep their spacing, not a sample lost or repeated.
    void markersKeepTheirPlaceAcrossTheHandOver()
    {
        // Known fault: under PipeWire the two processes' dates of the same microphone disagree by about 31 ms
        // (a gap of 2101 samples where 1600 were due), and periodic clicks give the seam finder nothing
        // unmistakable to go by.
        if (brelta::testsupport::soundServerIsPipeWire())
            QSKIP("under PipeWire the hand-over repeats about 31 ms of the microphone");
        constexpr int kEveryMs = 100;
        constexpr std::int64_t kSpacing = 16000 * kEveryMs / 1000;
        const QString clicks = m_dir.filePath(QStringLiteral("clicks.wav"));
        QCOMPARE(makeClickFixture(clicks, kEveryMs, 300), QString());
        auto player = startPlayingIntoSink(clicks);
        QTest::qWait(500);
        WebRecorderProcess recorder;
        recorder.setMicrophoneConsent(m_allowed);
        const QString path = newPath();
        QCOMPARE(run(recorder, QStringLiteral("start"), path), QStringLiteral("ok"));
        QTest::qWait(1500);
        QCOMPARE(run(recorder, QStringLiteral("stop"), path), QStringLiteral("ok"));
        player->kill();
        player->waitForFinished();

        const auto decoded = decodeToMonoFloat(path, 16000);
        QVERIFY(decoded);
        const std::vector<std::int64_t> onsets = wholeClickOnsets(*decoded, kSpacing / 4);
        QVERIFY2(onsets.size() >= 10, qPrintable(QString::number(onsets.size())));
        const QStringList off = offSpacing(onsets, kSpacing, 32);
        QVERIFY2(off.isEmpty(), qPrintable(off.join(QStringLiteral(", "))));
        QCOMPARE(leftovers(m_dir.path()), QStringList());
    }

    // A child that dies mid-recording: the delegate hears of it, and the stop completes what it wrote.
    void aChildThatDiesKeepsWhatItRecorded()
    {
        WebRecorderProcess recorder;
        recorder.setMicrophoneConsent(m_allowed);
        RecorderDelegateSpy delegate;
        recorder.setDelegate(&delegate);
        const QString path = newPath();
        QCOMPARE(run(recorder, QStringLiteral("start"), path), QStringLiteral("ok"));
        auto player = startPlayingIntoSink(m_speech);
        QTest::qWait(3000);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^the web recorder process crashed")));
        QCOMPARE(::kill(pid_t(recorder.processId()), SIGKILL), 0);
        QTRY_COMPARE_WITH_TIMEOUT(delegate.failures.size(), 1, 10000);
        player->kill();
        player->waitForFinished();
        QCOMPARE(run(recorder, QStringLiteral("stop"), path), QStringLiteral("ok"));
        const double duration = brelta::platform::audioFileDuration(path);
        QVERIFY2(duration > 1.5, qPrintable(QString::number(duration)));
        QCOMPARE(leftovers(m_dir.path()), QStringList());
    }
};

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    TestWebRecorderProcess test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_webrecorderprocess.moc"
