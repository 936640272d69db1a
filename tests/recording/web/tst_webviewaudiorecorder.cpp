#include "recording/web/WebViewAudioRecorder.h"

#include "ClickMarkers.h"
#include "platform/audio/AudioFileInfo.h"
#include "recording/recorders/RecorderErrors.h"
#include "recording/recorders/RecorderTestSupport.h"
#include "recording/web/WebRecorderPage.h"
#include "recording/web/WebRecordingWriter.h"
#include "testsupport/AudioFixtures.h"
#include "testsupport/CheckedWait.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>

using namespace brelta::recording;
using namespace brelta::testsupport;
using namespace brelta::recording::testing;

namespace {

// Plays a file into a sink of the test server and keeps the event loop running meanwhile, so the page's
// chunks keep arriving.
void play(const QString &path, const QString &sink = QStringLiteral("micfeed"))
{
    auto player = startPlayingIntoSink(path, sink);
    QTRY_VERIFY_WITH_TIMEOUT(player->state() == QProcess::NotRunning, 60000);
    QCOMPARE(player->exitCode(), 0);
}

// The page takes a while to load before the first start.
QString run(WebViewAudioRecorder &recorder, const QString &operation, const QString &path)
{
    return runOperation(recorder, operation, path, std::chrono::seconds(60), std::chrono::seconds(15));
}

// The source the recorder's echo reference stream records from, as the server lists it.
QString echoReferenceSource()
{
    const QString stream = sourceOutputIndex(QStringLiteral("Echo reference"));
    if (stream.isEmpty())
        return {};
    QString sourceIndex;
    for (const QString &line :
         pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")})
             .split(QLatin1Char('\n'))) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() > 1 && fields[0] == stream)
            sourceIndex = fields[1];
    }
    for (const QString &line :
         pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")}).split(QLatin1Char('\n'))) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() > 1 && fields[0] == sourceIndex)
            return fields[1];
    }
    return {};
}

QStringList leftovers(const QString &folder)
{
    return QDir(folder).entryList(WebRecordingPaths::chunkFilePatterns()
                                      + QStringList{QStringLiteral("*.reference.*"), QStringLiteral("*partial*")},
                                  QDir::Files | QDir::Hidden);
}

// Keeps each failure the recorder reports with its cause, and each word that the other side is heard.
struct FailureSpy : AudioRecorderDelegate
{
    void recorderDidFail(std::exception_ptr error) override { failures << describeFailure(error); }
    void recorderCannotKeepOtherSideOut(const QString &reason) override { otherSideHeard << reason; }
    QStringList failures;
    QStringList otherSideHeard;
};

QVariantMap chunkMessage(const QString &recordingId, qint64 sequence, const QString &data)
{
    return {{QStringLiteral("event"), QStringLiteral("data-available")},
            {QStringLiteral("recordingId"), recordingId},
            {QStringLiteral("sequence"), sequence},
            {QStringLiteral("data"), data}};
}

} // namespace

class TestWebViewAudioRecorder : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_speech;
    int m_files = 0;

    QString newPath() { return m_dir.filePath(QStringLiteral("practice_%1.m4a").arg(++m_files)); }

    // Seconds from the recording's first audio until now: what a stop asked for now leaves in the file, however
    // long the start took.
    static double recordedUntilNow(const WebViewAudioRecorder &recorder)
    {
        const std::optional<QDateTime> first = recorder.firstAudioTime();
        return first ? double(QDateTime::currentMSecsSinceEpoch() - first->toMSecsSinceEpoch()) / 1000 : -1;
    }

    // The file holds what was recorded, to within a tenth of a second (a block of the capture, and its
    // latency): nothing lost, nothing repeated.
    static bool holdsWhatWasRecorded(double fileSeconds, double recordedSeconds)
    {
        return std::abs(fileSeconds - recordedSeconds) <= 0.1;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_speech = m_dir.filePath(QStringLiteral("speech.wav"));
        QCOMPARE(makeSpeechFixture(m_speech,
                                   QStringLiteral("Thank you all for joining. Let us review the plan for the next "
                                                  "quarter."),
                                   44100),
                 QString());
    }

    void recordsSpeechIntoAPlayableFile()
    {
        WebViewAudioRecorder recorder;
        const QString path = newPath();
        QCOMPARE(run(recorder, QStringLiteral("start"), path), QStringLiteral("ok"));
        QCOMPARE(recorder.recordingState(), AudioRecordingState::Recording);
        play(m_speech);
        QTest::qWait(300);
        const double seconds = recordedUntilNow(recorder);
        QCOMPARE(run(recorder, QStringLiteral("stop"), path), QStringLiteral("ok"));
        QCOMPARE(recorder.recordingState(), AudioRecordingState::Stopped);

        const auto probed = probeAudio(path);
        QVERIFY(probed);
        QCOMPARE(probed->codec, QStringLiteral("aac"));
        QVERIFY(probed->container.contains(QLatin1String("mp4")));
        QCOMPARE(probed->channels, 1);
        // At most 32 kbit/s, below the 48 kbit/s at which the upload would compress it again. Silence codes to
        // less, and the file begins at the microphone's first audio, before the page has started: on a busy
        // computer seconds of it.
        QVERIFY2(probed->bitRate > 4000 && probed->bitRate < 48000, qPrintable(QString::number(probed->bitRate)));
        // From the first audio until the stop.
        QVERIFY2(holdsWhatWasRecorded(probed->duration, seconds),
                 qPrintable(QStringLiteral("file %1 s, recorded %2 s").arg(probed->duration).arg(seconds)));
        const auto decoded = decodeToMonoFloat(path, 16000);
        QVERIFY(decoded);
        QVERIFY2(rms(*decoded) > 0.02, qPrintable(QString::number(rms(*decoded))));
        // The speech ends shortly before the stop: the last chunk is in the file.
        const auto windows = rmsPerWindow(*decoded, 1600);
        const auto loud = std::find_if(windows.rbegin(), windows.rend(), [](double level) { return level > 0.01; });
        QVERIFY(loud != windows.rend());
        const double lastSpeech = double(windows.rend() - loud) * 0.1;
        QVERIFY2(probed->duration - lastSpeech < 1.0,
                 qPrintable(QStringLiteral("speech ends %1 s before the file").arg(probed->duration - lastSpeech)));
        QCOMPARE(leftovers(m_dir.path()), QStringList());
    }

    // What a crash recovery needs is kept losslessly, at the canceller's rate: a two-hour meeting's temporary
    // files stay under a quarter of a gigabyte, even while both sides speak.
    void temporaryFilesStayUnderTwoMegabytesAMinute()
    {
        WebViewAudioRecorder recorder;
        const QString path = newPath();
        QCOMPARE(run(recorder, QStringLiteral("start"), path), QStringLiteral("ok"));
        const auto temporaryBytes = [this] {
            qint64 bytes = 0;
            for (const QString &name : leftovers(m_dir.path()))
                bytes += QFileInfo(m_dir.filePath(name)).size();
            return bytes;
        };
        QTest::qWait(1500);
        const qint64 before = temporaryBytes();
        QElapsedTimer window;
        window.start();
        // The user and the other side speak at once; six seconds, so that one chunk more or less in the window
        // (a sound server may deliver a little late) moves the rate by a sixth at most.
        auto user = startPlayingIntoSink(m_speech);
        auto otherSide = startPlayingIntoSink(m_speech, QStringLiteral("speakers"));
        QTest::qWait(6000);
        const double perSecond = double(temporaryBytes() - before) / (double(window.elapsed()) / 1000);
        QCOMPARE(run(recorder, QStringLiteral("stop"), path), QStringLiteral("ok"));
        for (const auto &player : {user.get(), otherSide.get()}) {
            player->kill();
            player->waitForFinished();
        }
        qInfo("temporary files: %.2f MB a minute", perSecond * 60 / 1e6);
        // The encoded file's 4,000 bytes a second at least, and 2 MB a minute at most.
        QVERIFY2(perSecond > 4000 && perSecond < 2e6 / 60, qPrintable(QString::number(perSecond)));
        QCOMPARE(leftovers(m_dir.path()), QStringList());
    }

    void pauseLeavesItsSpanOut()
    {
        WebViewAudioRecorder recorder;
        const QString path = newPath();
        QCOMPARE(run(recorder, QStringLiteral("start"), path), QStringLiteral("ok"));
        const auto now = [] { return QDateTime::currentMSecsSinceEpoch(); };
        const qint64 first = recorder.firstAudioTime()->toMSecsSinceEpoch();
        QTest::qWait(1500);
        const qint64 pauseAsked = now();
        QCOMPARE(run(recorder, QStringLiteral("pause"), path), QStringLiteral("ok"));
        const qint64 paused = now();
        QCOMPARE(recorder.recordingState(), AudioRecordingState::Paused);
        play(m_speech); // spoken only while paused
        const qint64 resumeAsked = now();
        QCOMPARE(run(recorder, QStringLiteral("resume"), path), QStringLiteral("ok"));
        const qint64 resumed = now();
        QTest::qWait(1500);
        const qint64 stopAsked = now();
        QCOMPARE(run(recorder, QStringLiteral("stop"), path), QStringLiteral("ok"));

        // The pause and the resume each take hold while they run: the file lies between what that allows. A
        // cork also lets go of what the server still held for the stream: a little more may be left out.
        const double shortest = double((pauseAsked - first) + (stopAsked - resumed)) / 1000 - 0.15;
        const double longest = double((paused - first) + (stopAsked - resumeAsked)) / 1000 + 0.1;
        const double duration = brelta::platform::audioFileDuration(path);
        QVERIFY2(duration >= shortest && duration <= longest,
                 qPrintable(QStringLiteral("file %1 s, recorded %2 to %3 s").arg(duration).arg(shortest).arg(longest)));
        const auto decoded = decodeToMonoFloat(path, 16000);
        QVERIFY(decoded);
        QVERIFY2(rms(*decoded) < 0.005, "the speech played during the pause is in the recording");
    }

    // Clicks played into the microphone keep their spacing through the whole file, across the start, a pause
    // and its resume, up to the stop: not a sample lost or repeated, none moved.
    void markersKeepTheirPlaceAcrossStartPauseAndStop()
    {
        constexpr int kEveryMs = 200;
        constexpr std::int64_t kSpacing = 16000 * kEveryMs / 1000; // in the file's 16 kHz samples
        // Made ahead and played with the player's own buffer: a player that runs short would move the clicks.
        const QString clicks = m_dir.filePath(QStringLiteral("clicks.wav"));
        QCOMPARE(makeClickFixture(clicks, kEveryMs, 200), QString());
        auto player = startPlayingIntoSink(clicks);
        QTest::qWait(500);
        WebViewAudioRecorder recorder;
        const QString path = newPath();
        QCOMPARE(run(recorder, QStringLiteral("start"), path), QStringLiteral("ok"));
        QTest::qWait(2000);
        QCOMPARE(run(recorder, QStringLiteral("pause"), path), QStringLiteral("ok"));
        QTest::qWait(1500);
        QCOMPARE(run(recorder, QStringLiteral("resume"), path), QStringLiteral("ok"));
        QTest::qWait(2000);
        QCOMPARE(run(recorder, QStringLiteral("stop"), path), QStringLiteral("ok"));
        player->kill();
        player->waitForFinished();

        const auto decoded = decodeToMonoFloat(path, 16000);
        QVERIFY(decoded);
        const std::vector<std::int64_t> onsets = wholeClickOnsets(*decoded, kSpacing / 4);
        QVERIFY2(onsets.size() >= 15, qPrintable(QString::number(onsets.size())));
        // Every gap is the clicks' spacing to within 2 ms, but the one where the pause left its span out.
        const QStringList off = offSpacing(onsets, kSpacing, 32);
        QVERIFY2(off.size() <= 1, qPrintable(off.join(QStringLiteral(", "))));
        // The recording's first and last moments are in the file: a click at most a spacing from either end.
        QVERIFY2(onsets.front() <= kSpacing + 320, qPrintable(QString::number(onsets.front())));
        QVERIFY2(std::int64_t(decoded->size()) - onsets.back() <= kSpacing + 1600,
                 qPrintable(QString::number(std::int64_t(decoded->size()) - onsets.back())));
        QCOMPARE(leftovers(m_dir.path()), QStringList());
    }

    void stateTable_data()
    {
        QTest::addColumn<QStringList>("operations");
        QTest::addColumn<QStringList>("outcomes");
        QTest::addColumn<int>("state");
        const QString ok = QStringLiteral("ok");
        const auto stopped = int(AudioRecordingState::Stopped);
        const auto recording = int(AudioRecordingState::Recording);
        const auto paused = int(AudioRecordingState::Paused);
        QTest::newRow("stop before any start")
            << QStringList{"stop"} << QStringList{"recorder already stopped"} << stopped;
        QTest::newRow("start while recording")
            << QStringList{"start", "start"} << QStringList{ok, "recorder already started"} << recording;
        QTest::newRow("start while paused is refused, not a new file")
            << QStringList{"start", "pause", "start"}
            << QStringList{ok, ok, "recorder is paused; stop it before starting a new recording"} << paused;
        QTest::newRow("pause and resume without a recording change nothing")
            << QStringList{"pause", "resume"} << QStringList{ok, ok} << stopped;
        QTest::newRow("pause twice") << QStringList{"start", "pause", "pause"}
                                     << QStringList{ok, ok, "recorder already paused"} << paused;
        QTest::newRow("resume while recording")
            << QStringList{"start", "resume"} << QStringList{ok, "recorder already started"} << recording;
        QTest::newRow("stop from paused")
            << QStringList{"start", "pause", "stop"} << QStringList{ok, ok, ok} << stopped;
        QTest::newRow("stop twice") << QStringList{"start", "stop", "stop"}
                                    << QStringList{ok, ok, "recorder already stopped"} << stopped;
        QTest::newRow("pause after stop changes nothing")
            << QStringList{"start", "stop", "pause"} << QStringList{ok, ok, ok} << stopped;
        QTest::newRow("a second recording after a stop")
            << QStringList{"start", "stop", "start"} << QStringList{ok, ok, ok} << recording;
    }

    void stateTable()
    {
        QFETCH(QStringList, operations);
        QFETCH(QStringList, outcomes);
        QFETCH(int, state);
        WebViewAudioRecorder recorder;
        const QString first = newPath();
        QString path = first;
        QStringList seen;
        for (const QString &operation : operations) {
            seen << run(recorder, operation, path);
            if (operation == QLatin1String("stop"))
                path = newPath();
            QTest::qWait(1200);
        }
        QCOMPARE(seen, outcomes);
        QCOMPARE(int(recorder.recordingState()), state);
        if (recorder.recordingState() != AudioRecordingState::Stopped)
            QCOMPARE(run(recorder, QStringLiteral("stop"), path), QStringLiteral("ok"));
        // Whatever was refused, the first recording's file is whole.
        if (operations.first() == QLatin1String("start"))
            QVERIFY(brelta::platform::audioFileDuration(first) > 0.5);
        QCOMPARE(leftovers(m_dir.path()), QStringList());
    }

    void pageMessages_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("logged"); // critical lines the message causes
        QTest::addColumn<bool>("delegateTold");
        QTest::newRow("another event") << "other event" << QStringList{} << false;
        QTest::newRow("the page reports an error")
            << "error" << QStringList{"failed to handle webview message: NotReadableError: device lost"} << true;
        QTest::newRow("bad base64")
            << "bad base64" << QStringList{"failed to handle webview message: failed to decode data from base64"}
            << true;
        QTest::newRow("a chunk out of turn") << "gap" << QStringList{} << true;
        QTest::newRow("a chunk of an older recording") << "older recording" << QStringList{} << false;
        QTest::newRow("an error of an older recording")
            << "older error" << QStringList{"failed to handle webview message: old failure"} << false;
    }

    void pageMessages()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, logged);
        QFETCH(bool, delegateTold);
        WebViewAudioRecorder recorder;
        RecorderDelegateSpy delegate;
        recorder.setDelegate(&delegate);
        const QString path = newPath();
        QCOMPARE(run(recorder, QStringLiteral("start"), path), QStringLiteral("ok"));
        const QString id = recorder.recordingId();
        QVERIFY(!id.isEmpty());
        QTest::qWait(1500); // a chunk or two on disk first

        QVariantMap message;
        if (kind == QLatin1String("other event"))
            message = {{QStringLiteral("event"), QStringLiteral("status")},
                       {QStringLiteral("data"), QStringLiteral("AAAA")}};
        else if (kind == QLatin1String("error"))
            message = {{QStringLiteral("event"), QStringLiteral("data-available")},
                       {QStringLiteral("recordingId"), id},
                       {QStringLiteral("error"), QStringLiteral("NotReadableError: device lost")}};
        else if (kind == QLatin1String("bad base64"))
            message = chunkMessage(id, 0, QStringLiteral("AAA"));
        else if (kind == QLatin1String("gap"))
            message = chunkMessage(id, 1000, QStringLiteral("AAAA"));
        else if (kind == QLatin1String("older recording"))
            message = chunkMessage(QStringLiteral("an-older-recording"), 0, QStringLiteral("AAAA"));
        else
            message = {{QStringLiteral("event"), QStringLiteral("data-available")},
                       {QStringLiteral("recordingId"), QStringLiteral("an-older-recording")},
                       {QStringLiteral("error"), QStringLiteral("old failure")}};
        for (const QString &line : logged)
            QTest::ignoreMessage(QtCriticalMsg, qPrintable(line));
        if (!logged.isEmpty())
            QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^webview message: \\{")));
        if (delegateTold)
            QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^the recording failed: ")));
        recorder.handlePageMessage(message);
        recorder.handlePageMessage(message); // told once, whatever comes again
        QTest::qWait(1500);

        QCOMPARE(delegate.failures.size(), delegateTold ? 1 : 0);
        if (delegateTold)
            QVERIFY2(delegate.failures.first().startsWith(QLatin1String("recording failed")),
                     qPrintable(delegate.failures.first()));
        // Whatever the page sent, the recording completes with what was written and the recorder is free.
        const QString stopped = run(recorder, QStringLiteral("stop"), path);
        QVERIFY2(stopped == QLatin1String("ok"), qPrintable(stopped));
        QCOMPARE(recorder.recordingState(), AudioRecordingState::Stopped);
        QVERIFY(brelta::platform::audioFileDuration(path) > (delegateTold ? 0.5 : 2.0));
        QCOMPARE(leftovers(m_dir.path()), QStringList());
    }

    void failureWhileStartingIsToldOnceTheRecordingRuns()
    {
        WebViewAudioRecorder recorder;
        FailureSpy delegate;
        recorder.setDelegate(&delegate);
        bool told = false;
        QTimer probe;
        connect(&probe, &QTimer::timeout, this, [&] {
            // The start has made its recording but the page has not answered yet.
            if (told || recorder.recordingId().isEmpty() || recorder.recordingState() != AudioRecordingState::Stopped)
                return;
            told = true;
            recorder.handlePageMessage({{QStringLiteral("event"), QStringLiteral("data-available")},
                                        {QStringLiteral("recordingId"), recorder.recordingId()},
                                        {QStringLiteral("error"), QStringLiteral("NotReadableError: busy")}});
            QCOMPARE(delegate.failures.size(), 0); // not while the start is under way
        });
        probe.start(5);
        QTest::ignoreMessage(QtCriticalMsg, "failed to handle webview message: NotReadableError: busy");
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^webview message: \\{")));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^the recording failed: ")));
        const QString path = newPath();
        QCOMPARE(run(recorder, QStringLiteral("start"), path), QStringLiteral("ok"));
        probe.stop();
        QVERIFY(told);
        QCOMPARE(delegate.failures.size(), 1);
        QVERIFY2(delegate.failures.first().contains(QLatin1String("NotReadableError: busy")),
                 qPrintable(delegate.failures.first()));
        // Nothing was written; the stop says so and leaves the recorder ready.
        QCOMPARE(run(recorder, QStringLiteral("stop"), path), QStringLiteral("recorder failed to stop"));
        QCOMPARE(recorder.recordingState(), AudioRecordingState::Stopped);
        QCOMPARE(leftovers(m_dir.path()), QStringList());
        QCOMPARE(delegate.failures.size(), 1);
    }

    void aStartGivenUpOnLetsTheMicrophoneGo()
    {
        WebViewAudioRecorder::Options options;
        // Room for a start on a loaded machine (a sanitizer build, tests in parallel): the start after the
        // abandoned one must fit in it.
        options.startTimeout = std::chrono::milliseconds(3000);
        WebViewAudioRecorder recorder(options);
        recorder.setup();
        QTRY_VERIFY_WITH_TIMEOUT(recorder.page()->isLoaded(), 30000);
        // The page's first start goes on only after the recorder has given up waiting for it.
        recorder.page()->runJavaScript(QStringLiteral(R"(
            const start = window.startRecording;
            let late = true;
            window.startRecording = function (post, id) {
                const wait = late ? 6000 : 0;
                late = false;
                return new Promise(function (resolve) { setTimeout(resolve, wait); })
                    .then(function () { return start(post, id); });
            };
        )"));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^startRecording error: ")));
        QCOMPARE(run(recorder, QStringLiteral("start"), newPath()),
                 QStringLiteral("the recorder page did not answer within 3000 ms"));
        QCOMPARE(recorder.recordingState(), AudioRecordingState::Stopped);
        QTest::qWait(3500); // the abandoned start has come to its end by now

        const QString path = newPath();
        QCOMPARE(run(recorder, QStringLiteral("start"), path), QStringLiteral("ok"));
        QTest::qWait(1500);
        QCOMPARE(run(recorder, QStringLiteral("stop"), path), QStringLiteral("ok"));
        QVERIFY(brelta::platform::audioFileDuration(path) > 1.0);
        // Nothing records any more (but the test server's own microphone module, whose stream has no client).
        const auto recordStreams = [] {
            return pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")})
                .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                .filter(QRegularExpression(QStringLiteral("^(?!.*module-remap-source)(?!\\d+\t\\d+\t-\t)")));
        };
        QTRY_COMPARE_WITH_TIMEOUT(recordStreams(), QStringList(), 5000);
        QCOMPARE(leftovers(m_dir.path()), QStringList());
    }

    void theEchoReferencesLastBlocksReachTheRecording()
    {
        WebViewAudioRecorder recorder;
        const QString path = newPath();
        QCOMPARE(run(recorder, QStringLiteral("start"), path), QStringLiteral("ok"));
        auto player = startPlayingIntoSink(m_speech, QStringLiteral("speakers"));
        QTest::qWait(2500);
        // The reference's capture hands over what it holds as it stops, a part of a block at least.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("echo reference came after its recording")));
        QCOMPARE(run(recorder, QStringLiteral("stop"), path), QStringLiteral("ok"));
        player->kill();
        player->waitForFinished();
        QVERIFY(brelta::platform::audioFileDuration(path) > 1.5);
    }

    void chunksOutsideARecordingWriteNothing()
    {
        WebViewAudioRecorder recorder;
        QTest::ignoreMessage(QtCriticalMsg, "failed to handle webview message: audioFileUrl is nil");
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^webview message: \\{")));
        recorder.handlePageMessage(chunkMessage(QStringLiteral("x"), 0, QStringLiteral("AAAA")));

        const QString path = newPath();
        QCOMPARE(run(recorder, QStringLiteral("start"), path), QStringLiteral("ok"));
        const QString id = recorder.recordingId();
        QTest::qWait(1500);
        QCOMPARE(run(recorder, QStringLiteral("stop"), path), QStringLiteral("ok"));
        const QByteArray before = [&] {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        QVERIFY(!before.isEmpty());
        // A late chunk of the stopped recording is dropped: nothing is written, nothing is re-created.
        recorder.handlePageMessage(chunkMessage(id, 99, QStringLiteral("AAAA")));
        QTest::qWait(300);
        QFile after(path);
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), before);
        QCOMPARE(leftovers(m_dir.path()), QStringList());
    }

    void rendererThatDiesTellsTheDelegateAndKeepsTheAudio()
    {
        WebViewAudioRecorder recorder;
        FailureSpy delegate;
        recorder.setDelegate(&delegate);
        const QString path = newPath();
        QCOMPARE(run(recorder, QStringLiteral("start"), path), QStringLiteral("ok"));
        auto player = startPlayingIntoSink(m_speech);
        QTest::qWait(2500);
        const qint64 renderer = recorder.page()->renderProcessPid();
        QVERIFY(renderer > 0);
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^the recording failed: ")));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^stopRecording error: ")));
        QCOMPARE(::kill(pid_t(renderer), SIGKILL), 0);
        QTRY_COMPARE_WITH_TIMEOUT(delegate.failures.size(), 1, 10000);
        QVERIFY2(delegate.failures.first().contains(QLatin1String("renderer")), qPrintable(delegate.failures.first()));
        player->kill();
        player->waitForFinished();

        // The stop completes what arrived and leaves the recorder ready for the next recording.
        QCOMPARE(run(recorder, QStringLiteral("stop"), path), QStringLiteral("ok"));
        QCOMPARE(recorder.recordingState(), AudioRecordingState::Stopped);
        const double duration = brelta::platform::audioFileDuration(path);
        QVERIFY2(duration > 1.0, qPrintable(QString::number(duration)));
        const auto decoded = decodeToMonoFloat(path, 16000);
        QVERIFY(decoded && rms(*decoded) > 0.01);
        QCOMPARE(delegate.failures.size(), 1);

        const QString next = newPath();
        QCOMPARE(run(recorder, QStringLiteral("start"), next), QStringLiteral("ok"));
        QVERIFY(recorder.page()->renderProcessPid() != renderer);
        QTest::qWait(1500);
        QCOMPARE(run(recorder, QStringLiteral("stop"), next), QStringLiteral("ok"));
        QVERIFY(brelta::platform::audioFileDuration(next) > 0.5);
    }

    void setupDuringARecordingKeepsThePage()
    {
        WebViewAudioRecorder recorder;
        recorder.setup();
        QTRY_VERIFY_WITH_TIMEOUT(recorder.page()->isLoaded(), 30000);
        const QString path = newPath();
        QCOMPARE(run(recorder, QStringLiteral("start"), path), QStringLiteral("ok"));
        const qint64 renderer = recorder.page()->renderProcessPid();
        QSignalSpy loads(recorder.page(), &QWebEnginePage::loadStarted);
        for (int i = 0; i < 3; ++i)
            recorder.setup();
        QTest::qWait(1500);
        QCOMPARE(loads.size(), 0);
        QCOMPARE(recorder.page()->renderProcessPid(), renderer);
        QCOMPARE(run(recorder, QStringLiteral("stop"), path), QStringLiteral("ok"));
        QVERIFY(brelta::platform::audioFileDuration(path) > 1.0);
    }

    void recordsWithoutAnEchoReference()
    {
        // Nothing tells what plays: the recording goes on, and its delegate hears once that the other side
        // cannot be kept out of it (so the user can be told), once the start has returned.
        WebViewAudioRecorder::Options options;
        options.reference.serverAddress = QStringLiteral("unix:/nonexistent/pulse/native");
        WebViewAudioRecorder recorder(options);
        FailureSpy delegate;
        recorder.setDelegate(&delegate);
        const QString path = newPath();
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^nothing to take the other side's voice from")));
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^the other side of a call cannot be kept out")));
        QCOMPARE(run(recorder, QStringLiteral("start"), path), QStringLiteral("ok"));
        QCOMPARE(delegate.otherSideHeard.size(), 1);
        QVERIFY2(delegate.otherSideHeard.first().contains(QLatin1String("/nonexistent/")),
                 qPrintable(delegate.otherSideHeard.first()));
        play(m_speech);
        QCOMPARE(run(recorder, QStringLiteral("stop"), path), QStringLiteral("ok"));
        QCOMPARE(delegate.otherSideHeard.size(), 1);
        QCOMPARE(delegate.failures, QStringList());
        const auto decoded = decodeToMonoFloat(path, 16000);
        QVERIFY(decoded);
        QVERIFY2(rms(*decoded) > 0.02, qPrintable(QString::number(rms(*decoded))));
    }

    void echoReferenceFollowsTheDefaultOutput()
    {
        WebViewAudioRecorder recorder;
        const QString path = newPath();
        QCOMPARE(run(recorder, QStringLiteral("start"), path), QStringLiteral("ok"));
        QCOMPARE(echoReferenceSource(), QStringLiteral("speakers.monitor"));
        const QString module = pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                                      QStringLiteral("sink_name=h14headset")});
        QVERIFY(!module.isEmpty());
        pactl({QStringLiteral("set-default-sink"), QStringLiteral("h14headset")});
        QTRY_COMPARE_WITH_TIMEOUT(echoReferenceSource(), QStringLiteral("h14headset.monitor"), 10000);
        pactl({QStringLiteral("set-default-sink"), QStringLiteral("speakers")});
        QTRY_COMPARE_WITH_TIMEOUT(echoReferenceSource(), QStringLiteral("speakers.monitor"), 10000);
        pactl({QStringLiteral("unload-module"), module});
        // The switches take well under a second: record on long enough that a span lost to them would show.
        QTest::qWait(1500);
        const double seconds = recordedUntilNow(recorder);
        QCOMPARE(run(recorder, QStringLiteral("stop"), path), QStringLiteral("ok"));
        // The whole span is in the file, switches included.
        const double duration = brelta::platform::audioFileDuration(path);
        QVERIFY2(holdsWhatWasRecorded(duration, seconds),
                 qPrintable(QStringLiteral("file %1 s, recorded %2 s").arg(duration).arg(seconds)));
        // Nothing of the user's setup moved: the microphone is where it was.
        QCOMPARE(pactl({QStringLiteral("get-default-source")}), QStringLiteral("microphone"));
    }

    // The microphone is taken at the pace it is captured, whatever the output does: an output that stops
    // taking audio for a while (suspended, a headset changing its profile, a machine too busy to feed it)
    // costs the recording nothing.
    void anOutputThatStallsCostsNoMicrophone()
    {
        WebViewAudioRecorder recorder;
        const QString path = newPath();
        QCOMPARE(run(recorder, QStringLiteral("start"), path), QStringLiteral("ok"));
        // Playing, suspended for 3 s, playing again.
        for (const auto &[suspended, ms] : {std::pair{"0", 1500}, {"1", 3000}, {"0", 1500}}) {
            pactl({QStringLiteral("suspend-sink"), QStringLiteral("speakers"), QLatin1String(suspended)});
            QTest::qWait(ms);
        }
        const double seconds = recordedUntilNow(recorder);
        QCOMPARE(run(recorder, QStringLiteral("stop"), path), QStringLiteral("ok"));
        const double duration = brelta::platform::audioFileDuration(path);
        QVERIFY2(holdsWhatWasRecorded(duration, seconds),
                 qPrintable(QStringLiteral("file %1 s, recorded %2 s").arg(duration).arg(seconds)));
    }

    // The page only hands the audio on: a page too busy to run for seconds as the recording starts (a computer
    // under load) delays the chunks, and moves or loses nothing of the recording.
    void aPageBusyAsItStartsCostsNothing()
    {
        WebViewAudioRecorder recorder;
        recorder.setup();
        QTRY_VERIFY_WITH_TIMEOUT(recorder.page()->isLoaded(), 30000);
        recorder.page()->runJavaScript(QStringLiteral(R"(
            const start = window.startRecording;
            window.startRecording = function (post, id) {
                setTimeout(function () { const until = Date.now() + 3000; while (Date.now() < until) {} }, 0);
                return start(post, id);
            };
        )"));
        const QString path = newPath();
        QCOMPARE(run(recorder, QStringLiteral("start"), path), QStringLiteral("ok"));
        QTest::qWait(1500);
        const double seconds = recordedUntilNow(recorder);
        QCOMPARE(run(recorder, QStringLiteral("stop"), path), QStringLiteral("ok"));
        const double duration = brelta::platform::audioFileDuration(path);
        QVERIFY2(seconds > 1.4 && holdsWhatWasRecorded(duration, seconds),
                 qPrintable(QStringLiteral("file %1 s, recorded %2 s").arg(duration).arg(seconds)));
        QCOMPARE(leftovers(m_dir.path()), QStringList());
    }

    void pageCannotNavigateOrDownload()
    {
        WebViewAudioRecorder recorder;
        recorder.setup();
        QTRY_VERIFY_WITH_TIMEOUT(recorder.page()->isLoaded(), 30000);
        const QString path = newPath();
        QCOMPARE(run(recorder, QStringLiteral("start"), path), QStringLiteral("ok"));
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^refused a navigation to http://example.invalid")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^refused a download of ")));
        recorder.page()->runJavaScript(QStringLiteral(R"(
            const link = document.createElement('a');
            link.href = URL.createObjectURL(new Blob(['not audio'], {type: 'application/octet-stream'}));
            link.download = 'practice.m4a';
            document.body.appendChild(link);
            link.click();
            setTimeout(function () { location.href = 'http://example.invalid/'; }, 200);
        )"));
        QTest::qWait(2000);
        QCOMPARE(recorder.page()->url().host(), WebRecorderPage::pageUrl().host());
        QCOMPARE(run(recorder, QStringLiteral("stop"), path), QStringLiteral("ok"));
        QVERIFY(brelta::platform::audioFileDuration(path) > 1.5);
        const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        QCOMPARE(QDir(downloads).entryList(QDir::Files), QStringList());
    }
};

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);
    TestWebViewAudioRecorder test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_webviewaudiorecorder.moc"
