/*
 * Drives SimpleAudioRecorder against the live sound server. The tests play a speech or click
 * fixture into the sink and check the recorded file's codec, container, length and loudness. They
 * also check that a pause leaves its span out and that a table of operation sequences gives the
 * expected outcome texts and final state. Further cases cover failed or dropped starts leaving no
 * file or stream, a vanishing source reaching the delegate, and how much a SIGKILLed helper
 * process loses. Each test makes its own recorder and takes a fresh path from newPath() in one
 * temporary folder, and every operation goes through runOperation, which turns the awaited task
 * into "ok", an error text or "did not finish".
 */
#include "recording/recorders/SimpleAudioRecorder.h"

#include "../web/ClickMarkers.h"
#include "RecorderTestSupport.h"
#include "platform/audio/AudioFileInfo.h"
#include "recording/recorders/RecorderErrors.h"
#include "testsupport/AudioFixtures.h"
#include "testsupport/CheckedWait.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace brelta::recording;
using namespace brelta::testsupport;
using namespace brelta::recording::testing;

class TestSimpleAudioRecorder : public QObject
{
    Q_OBJECT

private:
    // Holds every file the tests write, the speech fixture included; QTemporaryDir removes the
    // folder when the test object goes.
    QTemporaryDir m_dir;
    QString m_speech;
    int m_files = 0;

    // Pre-increments the counter, so the first call gives practice_1.m4a and the next
    // practice_2.m4a, and no two tests share an output file.
    QString newPath() { return m_dir.filePath(QStringLiteral("practice_%1.m4a").arg(++m_files)); }

private Q_SLOTS:
    void initTestCase()
    {
        // Written once for the whole run at 44100 Hz, the rate the recorded files are checked for;
        // makeSpeechFixture returns an empty text on success.
        m_speech = m_dir.filePath(QStringLiteral("speech.wav"));
        QCOMPARE(makeSpeechFixture(m_speech,
                                   QStringLiteral("Thank you all for joining. Let us review the plan for "
                                                  "the next quarter."),
                                   44100),
                 QString());
    }

    void recordsTheMicrophoneAsAacInMpeg4()
    {
        SimpleAudioRecorder recorder;
        const QString path = newPath();
        QCOMPARE(runOperation(recorder, QStringLiteral("start"), path), QStringLiteral("ok"));
        // Timing starts only after start has returned, so the expected length leaves out the
        // start's own wait.
        QElapsedTimer recorded;
        recorded.start();
        QCOMPARE(recorder.recordingState(), AudioRecordingState::Recording);
        // The speech is played through the sink so the recording has sound for the rms check
        // below; an empty text means it played.
        QCOMPARE(playIntoSink(m_speech), QString());
        // A short quiet tail before stopping, counted in `seconds` like the rest.
        QTest::qWait(300);
        const double seconds = double(recorded.elapsed()) / 1000;
        QCOMPARE(runOperation(recorder, QStringLiteral("stop"), path), QStringLiteral("ok"));
        QCOMPARE(recorder.recordingState(), AudioRecordingState::Stopped);

        const auto probed = probeAudio(path);
        QVERIFY(probed);
        QCOMPARE(probed->codec, QStringLiteral("aac"));
        QVERIFY(probed->container.contains(QLatin1String("mp4")));
        QCOMPARE(probed->majorBrand, QStringLiteral("M4A "));
        QCOMPARE(probed->sampleRate, 44100);
        QCOMPARE(probed->channels, 1);
        // The encoder's bit rate must lie between 24 and 40 kbit/s; on failure the message shows
        // the measured value.
        QVERIFY2(probed->bitRate > 24000 && probed->bitRate < 40000, qPrintable(QString::number(probed->bitRate)));
        // File length against timed span, 0.2 s either way: a span of 3.4 s accepts files from 3.2
        // to 3.6 s.
        QVERIFY2(std::abs(probed->duration - seconds) <= 0.2,
                 qPrintable(QStringLiteral("file %1 s, recorded %2 s").arg(probed->duration).arg(seconds)));
        // The project's own duration reader must agree with ffprobe to within 30 ms on the same
        // file.
        QVERIFY2(std::abs(brelta::platform::audioFileDuration(path) - probed->duration) < 0.03,
                 "our duration reader disagrees with ffprobe");
        const auto decoded = decodeToMonoFloat(path, 44100);
        QVERIFY(decoded);
        // An rms above 0.02 shows the speech reached the file rather than silence.
        QVERIFY2(rms(*decoded) > 0.02, qPrintable(QString::number(rms(*decoded))));
    }

    void pauseLeavesThePausedSpanOut()
    {
        SimpleAudioRecorder recorder;
        const QString path = newPath();
        QCOMPARE(runOperation(recorder, QStringLiteral("start"), path), QStringLiteral("ok"));
        QElapsedTimer recorded;
        recorded.start();
        // One second recorded before the pause; its span, read after pause returns, starts
        // `seconds`.
        QTest::qWait(1000);
        QCOMPARE(runOperation(recorder, QStringLiteral("pause"), path), QStringLiteral("ok"));
        double seconds = double(recorded.elapsed()) / 1000;
        QCOMPARE(recorder.recordingState(), AudioRecordingState::Paused);
        QCOMPARE(playIntoSink(m_speech), QString()); // spoken only while paused
        QCOMPARE(runOperation(recorder, QStringLiteral("resume"), path), QStringLiteral("ok"));
        // Timing restarts only after resume has returned, so the paused stretch, during which the
        // speech played, is never counted.
        recorded.restart();
        QTest::qWait(1000);
        // Two spans of about 1.0 s each give roughly 2.0 s expected, however long the speech took
        // to play.
        seconds += double(recorded.elapsed()) / 1000;
        QCOMPARE(runOperation(recorder, QStringLiteral("stop"), path), QStringLiteral("ok"));

        const double duration = brelta::platform::audioFileDuration(path);
        QVERIFY2(std::abs(duration - seconds) <= 0.2,
                 qPrintable(QStringLiteral("file %1 s, recorded %2 s").arg(duration).arg(seconds)));
        const auto decoded = decodeToMonoFloat(path, 44100);
        QVERIFY(decoded);
        // The test plays nothing outside the pause, so an rms below 0.005 means none of the paused
        // speech got into the file.
        QVERIFY2(rms(*decoded) < 0.005, "the speech played during the pause is in the recording");
    }

    void stateTable_data()
    {
        // Each row gives the operations run in order on one fresh recorder, the outcome text
        // expected of each, and the state it must end in, held as an int.
        QTest::addColumn<QStringList>("operations");
        QTest::addColumn<QStringList>("outcomes");
        QTest::addColumn<int>("state");
        const QString ok = QStringLiteral("ok");
        const auto stopped = int(AudioRecordingState::Stopped);
        const auto recording = int(AudioRecordingState::Recording);
        const auto paused = int(AudioRecordingState::Paused);
        // A refusal comes back as the thrown error's text; pause or resume with nothing recording,
        // or after a stop, report "ok" and leave the state alone.
        QTest::newRow("stop before any start")
            << QStringList{"stop"} << QStringList{"recorder already stopped"} << stopped;
        QTest::newRow("start while recording")
            << QStringList{"start", "start"} << QStringList{ok, "recorder already started"} << recording;
        QTest::newRow("start while paused is refused, not a new file")
            << QStringList{"start", "pause", "start"}
            << QStringList{ok, ok, "recorder is paused; stop it before starting a new recording"} << paused;
        QTest::newRow("pause and resume without a recording change nothing")
            << QStringList{"pause", "resume"} << QStringList{ok, ok} << stopped;
        QTest::newRow("pause twice") << QStringList{"start", "pause", "pause"} << QStringList{ok, ok, ok} << paused;
        QTest::newRow("pause then resume")
            << QStringList{"start", "pause", "resume"} << QStringList{ok, ok, ok} << recording;
        QTest::newRow("resume while recording") << QStringList{"start", "resume"} << QStringList{ok, ok} << recording;
        QTest::newRow("stop from paused")
            << QStringList{"start", "pause", "stop"} << QStringList{ok, ok, ok} << stopped;
        QTest::newRow("stop twice") << QStringList{"start", "stop", "stop"}
                                    << QStringList{ok, ok, "recorder already stopped"} << stopped;
        QTest::newRow("pause after stop changes nothing")
            << QStringList{"start", "stop", "pause"} << QStringList{ok, ok, ok} << stopped;
    }

    void stateTable()
    {
        QFETCH(QStringList, operations);
        QFETCH(QStringList, outcomes);
        QFETCH(int, state);
        SimpleAudioRecorder recorder;
        const QString path = newPath();
        QStringList seen;
        for (const QString &operation : operations) {
            seen << runOperation(recorder, operation, path);
            // Each operation gets 200 ms before the next, so a recording started here has audio in
            // its file for the length check at the end.
            QTest::qWait(200);
        }
        QCOMPARE(seen, outcomes);
        QCOMPARE(int(recorder.recordingState()), state);
        // A recorder left recording or paused is stopped so its file is finished before the
        // duration check.
        if (recorder.recordingState() != AudioRecordingState::Stopped)
            QCOMPARE(runOperation(recorder, QStringLiteral("stop"), path), QStringLiteral("ok"));
        // Whatever was refused, the file of the first start is whole.
        if (operations.first() == QLatin1String("start"))
            QVERIFY(brelta::platform::audioFileDuration(path) > 0.1);
    }

    void failedStartLeavesNothingBehind_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("missingFolder");
        QTest::addColumn<QString>("message");
        // Each row breaks one thing: an unreachable server address, an unknown source name, or a
        // path whose folder does not exist; `message` is a fragment the error's text must contain.
        QTest::newRow("no sound server") << "unix:/nonexistent/pulse/native"
                                         << "" << false
                                         << "failed to prepare to record: cannot reach the PulseAudio server";
        QTest::newRow("no such microphone")
            << ""
            << "no-such-microphone" << false << "failed to prepare to record: cannot record: no audio source named";
        QTest::newRow("file cannot be created") << ""
                                                << "" << true << "cannot create the file: No such file";
    }

    void failedStartLeavesNothingBehind()
    {
        QFETCH(QString, server);
        QFETCH(QString, source);
        QFETCH(bool, missingFolder);
        QFETCH(QString, message);
        SimpleAudioRecorder::Options options;
        options.capture.serverAddress = server;
        options.capture.sourceName = source;
        SimpleAudioRecorder recorder(options);
        const QString path = missingFolder ? m_dir.filePath(QStringLiteral("missing/practice_x.m4a")) : newPath();
        const auto started = awaitTask(recorder.start(QUrl::fromLocalFile(path)));
        QVERIFY(started.threw());
        // errorText() is kept for any exception type; an AudioRecorderError replaces it with its
        // description, which the row's fragment is matched against.
        QString text = started.errorText();
        try {
            started.rethrow();
        } catch (const AudioRecorderError &error) {
            text = error.description();
        } catch (...) {
        }
        QVERIFY2(text.contains(message), qPrintable(text));
        QCOMPARE(recorder.recordingState(), AudioRecordingState::Stopped);
        // A failed start must leave neither the output file nor any hidden file matching
        // ".*partial*" in the folder.
        QVERIFY2(!QFile::exists(path), "a failed start left a file");
        QCOMPARE(QDir(m_dir.path()).entryList({QStringLiteral(".*partial*")}, QDir::Files | QDir::Hidden),
                 QStringList());
    }

    // The application quits while the recording starts: the stream it was opening closes, no file stays.
    void aRecorderDroppedWhileItStartsLeavesNothing()
    {
        // Held by unique_ptr so it can be destroyed while its start is still pending.
        auto recorder = std::make_unique<SimpleAudioRecorder>();
        const QString path = newPath();
        // The task is kept but never awaited; dropping the recorder below must end it.
        QCoro::Task<> starting = recorder->start(QUrl::fromLocalFile(path));
        // The stream is open and waits for the first audio.
        QTRY_VERIFY_WITH_TIMEOUT(recordStreamNames().contains(QStringLiteral("Microphone recording")), 5000);
        // Beside PipeWire the first 40 ms block can come before the stream is seen: the start is over then, and
        // there is no start left to drop (the test PulseAudio's microphone answers after a second).
        if (starting.isReady())
            QSKIP("the microphone's first audio came before its stream could be seen");
        // Destroying the recorder mid-start must close its stream and remove the file it began.
        recorder.reset();
        QTRY_COMPARE_WITH_TIMEOUT(recordStreamNames(), QStringList(), 3000);
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(path), 3000);
        // A further second, then a second look, shows the stream does not come back after it was
        // closed.
        QTest::qWait(1000);
        QCOMPARE(recordStreamNames(), QStringList());
    }

    void startThatGetsNoAudioClosesItsStreamAndFile()
    {
        // PipeWire reads a pipe nobody writes to as silence once anything else plays, and wakes a suspended
        // sink for the first stream: it has no source that opens and stays silent.
        if (soundServerIsPipeWire())
            QSKIP("PipeWire has no source that opens and then sends nothing");
        // A source fed by a pipe nobody writes to opens fine but never sends audio. (A suspended sink's monitor
        // does not hold: PulseAudio refuses to suspend a monitor on its own.)
        const QString module = pactl(
            {QStringLiteral("load-module"), QStringLiteral("module-pipe-source"), QStringLiteral("source_name=h4mute"),
             QStringLiteral("file=") + m_dir.filePath(QStringLiteral("h4mute.fifo")), QStringLiteral("format=s16le"),
             QStringLiteral("rate=16000"), QStringLiteral("channels=1")});
        // The text pactl prints on loading is the module id later passed to unload-module; empty
        // means the load failed.
        QVERIFY(!module.isEmpty());
        // The guard unloads the pipe source however the test leaves, a failed check included.
        auto unload = qScopeGuard([&module] { pactl({QStringLiteral("unload-module"), module}); });
        // Tabs around the name keep a longer source name containing "h4mute" from matching.
        QTRY_VERIFY_WITH_TIMEOUT(pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")})
                                     .contains(QLatin1String("\th4mute\t")),
                                 5000);
        // The source outputs before the start, so that after the failed start the list can be
        // compared back to this.
        const QString streamsBefore =
            pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")});
        SimpleAudioRecorder::Options options;
        options.capture.sourceName = QStringLiteral("h4mute");
        // The same 1500 ms appears in the expected cause text below.
        options.firstAudioTimeout = std::chrono::milliseconds(1500);
        SimpleAudioRecorder recorder(options);
        const QString path = newPath();
        const auto started = awaitTask(recorder.start(QUrl::fromLocalFile(path)));
        QVERIFY(started.threw());
        try {
            started.rethrow();
        } catch (const AudioRecorderError &error) {
            QCOMPARE(error.message(), QStringLiteral("failed to start recording"));
            QCOMPARE(error.cause(), QStringLiteral("no audio from h4mute within 1500 ms"));
        } catch (...) {
            QFAIL(qPrintable(started.errorText()));
        }
        QCOMPARE(recorder.recordingState(), AudioRecordingState::Stopped);
        QVERIFY2(!QFile::exists(path), "a failed start left a file");
        // pipewire-pulse lists a closed stream for a moment longer.
        QTRY_COMPARE_WITH_TIMEOUT(
            pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")}), streamsBefore,
            3000);
    }

    void recordingThatEndsOnItsOwnTellsTheDelegateAndStopsAtOnce()
    {
        // A null sink's monitor is a source that disappears when the module is unloaded, which
        // stands in for a microphone being unplugged.
        const QString module = pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                                      QStringLiteral("sink_name=h4unplugged")});
        QVERIFY(!module.isEmpty());
        SimpleAudioRecorder::Options options;
        options.capture.sourceName = QStringLiteral("h4unplugged.monitor");
        options.capture.dontMove = true;
        SimpleAudioRecorder recorder(options);
        RecorderDelegateSpy delegate;
        recorder.setDelegate(&delegate);
        const QString path = newPath();
        // The first audio comes while the start runs, and the source goes while it is unloaded: the file holds
        // what lies between, whatever the machine's speed.
        const qint64 startAsked = QDateTime::currentMSecsSinceEpoch();
        QCOMPARE(runOperation(recorder, QStringLiteral("start"), path), QStringLiteral("ok"));
        const qint64 started = QDateTime::currentMSecsSinceEpoch();
        QTest::qWait(1000);
        const qint64 unloadAsked = QDateTime::currentMSecsSinceEpoch();
        pactl({QStringLiteral("unload-module"), module});
        const qint64 unloaded = QDateTime::currentMSecsSinceEpoch();
        // The delegate must receive exactly this failure text within 5 s of the unload.
        QTRY_COMPARE_WITH_TIMEOUT(delegate.failures,
                                  QStringList{QStringLiteral("unexpected stop with successfully: true")}, 5000);
        // After the failure the state still reads Recording; the test's stop then finishes the
        // file and must succeed without a second failure reaching the delegate.
        QCOMPARE(recorder.recordingState(), AudioRecordingState::Recording);
        QCOMPARE(runOperation(recorder, QStringLiteral("stop"), path), QStringLiteral("ok"));
        QCOMPARE(recorder.recordingState(), AudioRecordingState::Stopped);
        QCOMPARE(delegate.failures.size(), 1);
        const double duration = brelta::platform::audioFileDuration(path);
        // Bounds with 0.1 s slack: at least from start's return to the unload request, at most
        // from the start request to the unload's return; 1.05 s between started and unloadAsked
        // gives a floor of 0.95 s.
        const double shortest = double(unloadAsked - started) / 1000 - 0.1;
        const double longest = double(unloaded - startAsked) / 1000 + 0.1;
        QVERIFY2(duration >= shortest && duration <= longest,
                 qPrintable(QStringLiteral("file %1 s, recorded %2 to %3 s").arg(duration).arg(shortest).arg(longest)));
    }

    // A crash (kill -9) loses at most the last 0.2 s of what was recorded: the file it leaves plays, and the
    // clicks played into the microphone keep their spacing up to its end.
    void aCrashLosesAtMostTheLastFifthOfASecond()
    {
        constexpr int kEveryMs = 100;
        // A click every 100 ms is 4410 samples apart at 44100 Hz.
        constexpr std::int64_t kSpacing = 44100 * kEveryMs / 1000;
        const QString clicks = m_dir.filePath(QStringLiteral("crash_clicks.wav"));
        QCOMPARE(makeClickFixture(clicks, kEveryMs, 150), QString());
        // Made ahead and played with the player's own buffer, which has settled before the recording starts.
        auto player = startPlayingIntoSink(clicks);
        QTest::qWait(1000);
        const QString path = newPath();
        QProcess helper;
        helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // RECORDING_CRASH_HELPER is the helper program's path; the output file is its only
        // argument.
        helper.start(QStringLiteral(RECORDING_CRASH_HELPER), {path});
        QVERIFY(helper.waitForStarted(5000));
        QByteArray said;
        // Output is gathered until the helper prints its line, allowing up to 30 s for the
        // recording to start.
        QTRY_VERIFY_WITH_TIMEOUT((said += helper.readAllStandardOutput()).contains('\n'), 30000);
        bool read = false;
        // The second word of "recording <ms>" is the first audio time; `read` turns false when it
        // is not a number.
        const qint64 firstAudioMs = said.trimmed().split(' ').value(1).toLongLong(&read);
        QVERIFY2(said.startsWith("recording ") && read && firstAudioMs > 0, said.constData());
        // Three seconds recorded before the kill.
        QTest::qWait(3000);
        const qint64 killedAtMs = QDateTime::currentMSecsSinceEpoch();
        ::kill(pid_t(helper.processId()), SIGKILL);
        QVERIFY(helper.waitForFinished(5000));
        QCOMPARE(helper.exitStatus(), QProcess::CrashExit);
        // The player is stopped only after the helper is gone, so clicks play right up to the
        // kill.
        player->kill();
        player->waitForFinished();

        const auto decoded = decodeToMonoFloat(path, 44100);
        QVERIFY(decoded);
        // Expected length runs from the first captured audio to the kill, e.g. 3.05 s; the file
        // may be up to 0.2 s shorter and 0.1 s longer.
        const double recorded = double(killedAtMs - firstAudioMs) / 1000;
        const double kept = double(decoded->size()) / 44100;
        qInfo("recorded %.3f s until the crash, %.3f s kept", recorded, kept);
        QVERIFY2(kept >= recorded - 0.2 && kept <= recorded + 0.1,
                 qPrintable(QStringLiteral("%1 s lost").arg(recorded - kept)));
        // What the crash left is judged from half a second in: the stream's first moments are the start's affair
        // (beside PipeWire the first gap is at times a server quantum short, 21 ms).
        std::vector<std::int64_t> onsets = wholeClickOnsets(*decoded, kSpacing / 4);
        // Onsets in the first 22050 samples, half a second, are dropped.
        std::erase_if(onsets, [](std::int64_t at) { return at < 44100 / 2; });
        // At least 20 clicks, two seconds' worth at one every 100 ms, must remain to judge the
        // spacing.
        QVERIFY2(onsets.size() >= 20, qPrintable(QString::number(onsets.size())));
        // Not a sample lost or repeated (a click moved by 2 ms at most: PipeWire matching the player's rate to the
        // source's moves a click by up to 1 ms), and the file's end is what was heard.
        const QStringList off = offSpacing(onsets, kSpacing, 88);
        // The tolerance of 88 samples is 2 ms at 44100 Hz; any text offSpacing returns is shown on
        // failure.
        QVERIFY2(off.isEmpty(), qPrintable(off.join(QStringLiteral(", "))));
        // The file must end within one spacing plus 882 samples (20 ms) of its last click.
        QVERIFY2(std::int64_t(decoded->size()) - onsets.back() <= kSpacing + 882,
                 qPrintable(QString::number(std::int64_t(decoded->size()) - onsets.back())));
    }
};

QTEST_GUILESS_MAIN(TestSimpleAudioRecorder)
#include "tst_simpleaudiorecorder.moc"
