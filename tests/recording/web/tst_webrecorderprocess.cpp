#include "recording/web/WebRecorderProcess.h"

#include "ClickMarkers.h"
#include "MadeUpAudio.h"
#include "MicrophoneFeed.h"
#include "platform/audio/AudioFileInfo.h"
#include "recording/recorders/RecorderTestSupport.h"
#include "recording/web/RecordingAudioPipe.h"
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

// A recorder's process that starts `seconds` late, as on a busy computer: a script around the real one.
QString lateChild(const QTemporaryDir &dir, double seconds)
{
    const QString path = dir.filePath(QStringLiteral("late-child-%1.sh").arg(seconds));
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly))
        return {};
    script.write(QStringLiteral("#!/bin/sh\nsleep %1\nexec '%2' \"$@\"\n")
                     .arg(seconds)
                     .arg(WebRecorderProcess::defaultProgram())
                     .toUtf8());
    script.close();
    script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
    return path;
}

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
    // microphone is refused before its page gets any of it.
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
    // page take longer than that to start: a tone heard from 0.3 s after the request is recorded from its first
    // moment, at its place. The recording has started (and the user is told) once the microphone's first audio
    // is in, before the recorder's process has its page, however late that comes.
    void theFirstMomentAfterTheRequestIsRecorded_data()
    {
        QTest::addColumn<double>("childLate");
        QTest::newRow("the recorder's process as it comes") << 0.0;
        QTest::newRow("the recorder's process 3 s late") << 3.0;
    }

    void theFirstMomentAfterTheRequestIsRecorded()
    {
        QFETCH(double, childLate);
        constexpr double kToneAt = 0.3;
        constexpr double kToneSeconds = 0.5;
        MicrophoneFeed feed(0.01); // the room's noise
        QCOMPARE(feed.error(), QString());
        QTest::qWait(500); // the feed runs at its pace
        WebRecorderProcess::Options options;
        if (childLate > 0)
            options.program = lateChild(m_dir, childLate);
        WebRecorderProcess recorder(options);
        recorder.setMicrophoneConsent(m_allowed);
        QStringList events;
        connect(&recorder, &WebRecorderProcess::answered, this, [&events](const QString &operation) {
            if (operation == QLatin1String("start"))
                events << QStringLiteral("the recorder's page started");
        });
        const QString path = newPath();

        QElapsedTimer starting;
        starting.start();
        feed.scheduleTone(kToneAt, kToneSeconds);
        QCOMPARE(run(recorder, QStringLiteral("start"), path), QStringLiteral("ok"));
        events << QStringLiteral("the recording started");
        const qint64 startMs = starting.elapsed();
        QTRY_COMPARE_WITH_TIMEOUT(events.size(), 2, 60000);
        QCOMPARE(events,
                 QStringList({QStringLiteral("the recording started"), QStringLiteral("the recorder's page started")}));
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
        // the tone's beginning, or all of it. The file begins as the microphone's stream opens, after the
        // monitor's: under PipeWire, beside other tests, 20-90 ms after the request.
        QVERIFY2(toneWindows >= qint64(kToneSeconds * 100 * 0.9), qPrintable(QString::number(toneWindows)));
        QVERIFY2(std::abs(kToneAt - toneInFile) < 0.12, qPrintable(QString::number(kToneAt - toneInFile)));
        QCOMPARE(leftovers(m_dir.path()), QStringList());
    }

    // One capture of the microphone from the request to the stop, whoever records it: clicks played across the
    // start, while the recorder's process starts its page, keep their spacing within 2 ms, not a sample lost or
    // repeated; a pause asked before that process is up leaves its span out at the place it was asked.
    void markersKeepTheirPlaceAcrossTheStart_data()
    {
        QTest::addColumn<bool>("pauseWhileStarting");
        QTest::newRow("recording on") << false;
        QTest::newRow("paused while the recorder's process starts") << true;
    }

    void markersKeepTheirPlaceAcrossTheStart()
    {
        QFETCH(bool, pauseWhileStarting);
        constexpr int kEveryMs = 100;
        constexpr std::int64_t kSpacing = 16000 * kEveryMs / 1000;
        const QString clicks = m_dir.filePath(QStringLiteral("clicks.wav"));
        QCOMPARE(makeClickFixture(clicks, kEveryMs, 300), QString());
        auto player = startPlayingIntoSink(clicks);
        QTest::qWait(500);
        WebRecorderProcess::Options options;
        if (pauseWhileStarting)
            options.program = lateChild(m_dir, 6);
        WebRecorderProcess recorder(options);
        recorder.setMicrophoneConsent(m_allowed);
        bool childStarted = false;
        connect(&recorder, &WebRecorderProcess::answered, this,
                [&childStarted](const QString &operation) { childStarted |= operation == QLatin1String("start"); });
        const QString path = newPath();
        QCOMPARE(run(recorder, QStringLiteral("start"), path), QStringLiteral("ok"));
        if (pauseWhileStarting) {
            QTest::qWait(700);
            QCOMPARE(run(recorder, QStringLiteral("pause"), path), QStringLiteral("ok"));
            QTest::qWait(800);
            QCOMPARE(run(recorder, QStringLiteral("resume"), path), QStringLiteral("ok"));
            QVERIFY(!childStarted);
            QTRY_VERIFY_WITH_TIMEOUT(childStarted, 60000);
        }
        QTest::qWait(1500);
        QCOMPARE(run(recorder, QStringLiteral("stop"), path), QStringLiteral("ok"));
        player->kill();
        player->waitForFinished();

        const auto decoded = decodeToMonoFloat(path, 16000);
        QVERIFY(decoded);
        const std::vector<std::int64_t> onsets = wholeClickOnsets(*decoded, kSpacing / 4);
        QVERIFY2(onsets.size() >= 10, qPrintable(QString::number(onsets.size())));
        const QStringList off = offSpacing(onsets, kSpacing, 32); // 2 ms
        // The pause takes its span out of one gap; beside PipeWire the stream taken up again can begin part of a
        // quantum later, which moves the gap after it by a few ms. Every other gap keeps its spacing.
        const auto gapIndex = [](const QString &entry) { return entry.section(QLatin1Char(':'), 0, 0).toInt(); };
        const bool besideThePause =
            off.size() <= 1 || (off.size() == 2 && gapIndex(off.at(1)) == gapIndex(off.at(0)) + 1);
        QVERIFY2(pauseWhileStarting ? besideThePause : off.isEmpty(), qPrintable(off.join(QStringLiteral(", "))));
        QCOMPARE(leftovers(m_dir.path()), QStringList());
    }

    // A recorder's process that cannot start: the recording has started all the same, the delegate hears that
    // it failed, and the stop writes what was captured meanwhile, the other side kept out as usual.
    void aChildThatCannotStartKeepsWhatWasCaptured()
    {
        const QString broken = m_dir.filePath(QStringLiteral("broken-child.sh"));
        QFile script(broken);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nsleep 2\nexit 3\n");
        script.close();
        script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
        WebRecorderProcess::Options options;
        options.program = broken;
        WebRecorderProcess recorder(options);
        recorder.setMicrophoneConsent(m_allowed);
        RecorderDelegateSpy delegate;
        recorder.setDelegate(&delegate);
        const QString path = newPath();
        auto player = startPlayingIntoSink(m_speech);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^the web recorder process ended")));
        QCOMPARE(run(recorder, QStringLiteral("start"), path), QStringLiteral("ok"));
        QElapsedTimer recording;
        recording.start();
        QTRY_COMPARE_WITH_TIMEOUT(delegate.failures.size(), 1, 10000);
        // The captures stop as the delegate is told: the file holds what came until then.
        const double recorded = double(recording.elapsed()) / 1000;
        QVERIFY2(delegate.failures.first().startsWith(QLatin1String("recording failed")),
                 qPrintable(delegate.failures.first()));
        player->kill();
        player->waitForFinished();
        QCOMPARE(run(recorder, QStringLiteral("stop"), path), QStringLiteral("ok"));
        const double duration = brelta::platform::audioFileDuration(path);
        QVERIFY2(duration > recorded - 0.15 && duration < recorded + 0.5,
                 qPrintable(QStringLiteral("%1 s in the file, %2 s recorded").arg(duration).arg(recorded)));
        const auto decoded = decodeToMonoFloat(path, 16000);
        QVERIFY(decoded);
        QVERIFY2(rms(*decoded) > 0.02, qPrintable(QString::number(rms(*decoded))));
        QCOMPARE(leftovers(m_dir.path()), QStringList());
    }

    // The program gone mid-recording (its end closes the child's input): the child completes the file with all
    // the audio it was handed, to the last piece.
    void theChildCompletesWhatItWasHandedWhenTheProgramGoes()
    {
        const QString path = newPath();
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(WebRecorderProcess::defaultProgram(), {});
        QVERIFY(child.waitForStarted());
        child.write(QJsonDocument(QJsonObject{{QStringLiteral("op"), QStringLiteral("start")},
                                              {QStringLiteral("path"), path},
                                              {QStringLiteral("microphoneAllowed"), true}})
                        .toJson(QJsonDocument::Compact)
                    + '\n');
        MadeUpAudio audio;
        RecordingAudioSender sender(audio, [&child](const QByteArray &line) { child.write(line); });
        audio.sendTone(3.0);
        QJsonObject answer;
        while (!answer.contains(QStringLiteral("reply"))) {
            QTRY_VERIFY_WITH_TIMEOUT(child.canReadLine(), 60000);
            answer = QJsonDocument::fromJson(child.readLine()).object();
        }
        QCOMPARE(answer.value(QStringLiteral("reply")).toString(), QStringLiteral("start"));
        QCOMPARE(answer.value(QStringLiteral("error")).toString(), QString());
        audio.sendTone(1.0);
        child.closeWriteChannel();
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitCode(), 0);
        const double duration = brelta::platform::audioFileDuration(path);
        QVERIFY2(std::abs(duration - 4.0) < 0.1, qPrintable(QString::number(duration)));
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
        bool childStarted = false;
        connect(&recorder, &WebRecorderProcess::answered, this,
                [&childStarted](const QString &operation) { childStarted |= operation == QLatin1String("start"); });
        QCOMPARE(run(recorder, QStringLiteral("start"), path), QStringLiteral("ok"));
        auto player = startPlayingIntoSink(m_speech);
        // What the process was handed and has not yet written goes with it: it dies once its microphone part
        // holds a second and a half (its page takes seconds longer under the sanitizers).
        QTRY_VERIFY_WITH_TIMEOUT(childStarted, 60000);
        const QString part = WebRecordingPaths::forOutput(path).chunks;
        const auto partSeconds = [&part]() {
            try {
                return brelta::platform::audioFileDuration(part);
            } catch (const std::exception &) {
                return 0.0;
            }
        };
        QTRY_VERIFY_WITH_TIMEOUT(partSeconds() > 1.5, 60000);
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
