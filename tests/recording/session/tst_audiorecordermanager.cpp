/*
 * Tests AudioRecorderManager by driving its coroutine operations (start, pause, resume, stop and
 * the reminder's extend action) against a SessionFixture with scripted or real recorders. Each
 * test checks the resulting state, delivered telemetry events, reported errors, hand-off queue
 * items and delegate calls. The data tables feed rows through QFETCH into one shared test body
 * each. Time is moved with the fixture's fake clock rather than waited out. Operations are awaited
 * with timeouts, and their results are compared as strings: "ok", "did not finish" or the error
 * text.
 */
#include "recording/session/AudioRecorderManager.h"

#include "SessionTestSupport.h"
#include "recording/recorders/SimpleAudioRecorder.h"
#include "recording/session/RecordingsDirectory.h"
#include "recording/upload/RecordingSidecar.h"
#include "testsupport/AudioFixtures.h"

#include <QDir>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

using namespace brelta::recording;
using namespace brelta::recording::testing;
using namespace brelta::testsupport;
using namespace std::chrono_literals;
namespace settings = brelta::platform::settings;

namespace {

// Collapses an awaited result into one comparable string, so a table column can hold success and
// failure alike. It gives "did not finish" when the await ended before the task completed, "ok" on
// success, and otherwise the task's error text.
QString outcome(const Awaited<void> &done)
{
    if (!done.finished)
        return QStringLiteral("did not finish");
    return done.succeeded() ? QStringLiteral("ok") : done.errorText();
}

// How many delegate calls there were the moment `operation` returned to its caller.
QCoro::Task<qsizetype> delegateCallsWhenDone(QCoro::Task<> operation, DelegateSpy *delegate)
{
    // The count is taken in the same resumption that follows the co_await. A delegate call that
    // the stop only schedules for later is therefore not counted, and the result tells whether the
    // delegate was called before the operation returned.
    co_await std::move(operation);
    co_return delegate->calls.size();
}

// Returns "-" for a non-object, a missing key or a JSON null, which matches the "-" the tables use
// for an event without an error message. Otherwise it returns the key's value through jsonText.
QString errorMessageOf(const nlohmann::json &properties)
{
    if (!properties.is_object() || !properties.contains("error_message") || properties.at("error_message").is_null())
        return QStringLiteral("-");
    return jsonText(properties.at("error_message"));
}

} // namespace

// Owns one AacFixtures instance for the whole run, and a private helper that turns an operation
// name into a manager call, so each table row can name its operation as a string.
class TestAudioRecorderManager : public QObject
{
    Q_OBJECT

private:
    // Produces AAC audio files of a requested length in seconds. Tests ask it for 3.0, 1.9 and 0.5
    // second files.
    AacFixtures m_fixtures;

    // Maps a row's operation name to the manager call and awaits it: 20 s for most operations, 30
    // s for stop, which also processes the file. Any other name, such as "extend", is treated as
    // the reminder's extend action. That action is not awaited, so this helper builds a finished,
    // successful result by hand.
    static Awaited<void> run(AudioRecorderManager &session, const QString &operation)
    {
        if (operation == QLatin1String("start"))
            return awaitTask(session.startRecording(RecordingPurpose::Practice), 20s);
        if (operation == QLatin1String("pause"))
            return awaitTask(session.pauseRecording(), 20s);
        if (operation == QLatin1String("resume"))
            return awaitTask(session.resumeRecording(), 20s);
        if (operation == QLatin1String("stop"))
            return awaitTask(session.stopRecording(), 30s);
        // The reminder popover's extend action.
        session.setMaxRecordingDuration(session.maxRecordingDuration()
                                        + AudioRecorderManager::kMaximumRecordingSeconds);
        // Re-arming follows the raised limit so any timers are scheduled against the new maximum.
        // In the extend rows, the limit is expected to read 14400 afterwards.
        session.scheduleAutomaticStop();
        // Marking the result finished with an engaged value makes outcome() report "ok", the same
        // as an awaited success.
        Awaited<void> done;
        done.finished = true;
        done.value.emplace();
        return done;
    }

private Q_SLOTS:
    // Stops the run early if the 3-second fixture cannot be produced, since most tests record from
    // it.
    void initTestCase() { QVERIFY(!m_fixtures.file(3.0).isEmpty()); }

    // Each row names a state to reach through real operations, one operation to apply, and
    // optionally a scripted recorder failure. The events column also counts the events emitted
    // while reaching the starting state, so rows starting "paused" begin with the start and pause
    // successes.
    void stateTable_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("failing"); // the scripted recorder's operation that throws; empty: the microphone
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QStringList>("events");   // every event of the row, reaching `from` included
        QTest::addColumn<QString>("errorMessage"); // of the last event; "-" when it has none

        const QString ok = QStringLiteral("ok");
        const QString started = QStringLiteral("Recording Start Succeeded");
        const QString paused = QStringLiteral("Recording Pause Succeeded");
        const QStringList none;

        QTest::newRow("stopped: start") << "stopped"
                                        << "start"
                                        << "" << ok << "recording" << QStringList{started} << "-";
        // The refused rows expect the refusal text as the event's error_message only for pause and
        // stop. Refused start and resume rows expect no error message ("-").
        QTest::newRow("stopped: pause is refused")
            << "stopped"
            << "pause"
            << ""
            << "Cannot pause: recording state: stopped"
            << "stopped" << QStringList{"Recording Pause Failed"} << "Cannot pause: recording state: stopped";
        QTest::newRow("stopped: resume is refused") << "stopped"
                                                    << "resume"
                                                    << ""
                                                    << "Cannot resume: recording state: stopped"
                                                    << "stopped" << QStringList{"Recording Resume Failed"} << "-";
        QTest::newRow("stopped: stop is refused")
            << "stopped"
            << "stop"
            << ""
            << "Cannot stop: recording state: stopped"
            << "stopped" << QStringList{"Recording End Failed"} << "Cannot stop: recording state: stopped";
        // Extending while stopped raises the limit but emits no event and arms no reminders. The
        // body checks that no reminder has been shown after two hours.
        QTest::newRow("stopped: extend only raises the limit") << "stopped"
                                                               << "extend"
                                                               << "" << ok << "stopped" << none << "-";

        QTest::newRow("recording: start is refused")
            << "recording"
            << "start"
            << ""
            << "Cannot start: recording state: recording"
            << "recording" << QStringList{started, "Recording Start Failed"} << "-";
        QTest::newRow("recording: pause") << "recording"
                                          << "pause"
                                          << "" << ok << "paused" << QStringList{started, paused} << "-";
        QTest::newRow("recording: resume is refused")
            << "recording"
            << "resume"
            << ""
            << "Cannot resume: recording state: recording"
            << "recording" << QStringList{started, "Recording Resume Failed"} << "-";
        QTest::newRow("recording: stop") << "recording"
                                         << "stop"
                                         << "" << ok << "stopped" << QStringList{started, "Recording End Succeeded"}
                                         << "-";
        // Extending during a recording must keep it running past the original two-hour limit. The
        // body checks this by advancing the clock 7200 s.
        QTest::newRow("recording: extend moves the automatic stop")
            << "recording"
            << "extend"
            << "" << ok << "recording" << QStringList{started} << "-";

        QTest::newRow("paused: start is refused")
            << "paused"
            << "start"
            << ""
            << "Cannot start: recording state: paused"
            << "paused" << QStringList{started, paused, "Recording Start Failed"} << "-";
        QTest::newRow("paused: pause is refused") << "paused"
                                                  << "pause"
                                                  << ""
                                                  << "Cannot pause: recording state: paused"
                                                  << "paused" << QStringList{started, paused, "Recording Pause Failed"}
                                                  << "Cannot pause: recording state: paused";
        QTest::newRow("paused: resume") << "paused"
                                        << "resume"
                                        << "" << ok << "recording"
                                        << QStringList{started, paused, "Recording Resume Succeeded"} << "-";
        QTest::newRow("paused: stop") << "paused"
                                      << "stop"
                                      << "" << ok << "stopped"
                                      << QStringList{started, paused, "Recording End Succeeded"} << "-";
        // While paused, extending raises the limit but no reminders are shown in the following two
        // hours.
        QTest::newRow("paused: extend arms nothing") << "paused"
                                                     << "extend"
                                                     << "" << ok << "paused" << QStringList{started, paused} << "-";

        // In the failure rows, "failing" names the scripted recorder operation that throws
        // "scripted <op> failure". The state stays where it was, and the Failed event is
        // delivered.
        QTest::newRow("the recorder cannot start") << "stopped"
                                                   << "start"
                                                   << "start"
                                                   << "scripted start failure"
                                                   << "stopped" << QStringList{"Recording Start Failed"} << "-";
        QTest::newRow("the recorder cannot pause")
            << "recording"
            << "pause"
            << "pause"
            << "scripted pause failure"
            << "recording" << QStringList{started, "Recording Pause Failed"} << "scripted pause failure";
        QTest::newRow("the recorder cannot resume")
            << "paused"
            << "resume"
            << "resume"
            << "scripted resume failure"
            << "paused" << QStringList{started, paused, "Recording Resume Failed"} << "-";
        // Even when the recorder's stop throws, the stop reports "ok" with an End Succeeded event,
        // and the file still reaches the hand-off queue, as checked further down.
        QTest::newRow("a failed recorder stop still processes the file")
            << "recording"
            << "stop"
            << "stop" << ok << "stopped" << QStringList{started, "Recording End Succeeded"} << "-";
    }

    // Runs one state-table row from a fresh fixture. It compares the result, state, events and
    // last error message, then checks the extend and failed-stop follow-ups. A recording still
    // active at the end is stopped.
    void stateTable()
    {
        QFETCH(QString, from);
        QFETCH(QString, operation);
        QFETCH(QString, failing);
        QFETCH(QString, result);
        QFETCH(QString, state);
        QFETCH(QStringList, events);
        QFETCH(QString, errorMessage);

        SessionFixture f;
        QVERIFY(f.settings.setValue(settings::kUseWebViewRecorderNewest, false)); // privacy off: the microphone
        AudioRecorderManager::Options options;
        ScriptedRecorders scripted;
        if (!failing.isEmpty()) {
            scripted.script.fixture = m_fixtures.file(3.0);
            // Only failure rows install the scripted recorder, which records from the 3-second
            // fixture. In the conditional chain below, any name other than start, pause or resume
            // sets failStop.
            const QString failure = QStringLiteral("scripted %1 failure").arg(failing);
            (failing == QLatin1String("start")    ? scripted.script.failStart
             : failing == QLatin1String("pause")  ? scripted.script.failPause
             : failing == QLatin1String("resume") ? scripted.script.failResume
                                                  : scripted.script.failStop) = failure;
            // The scripted recorder replaces the microphone recorder, which is the one chosen with
            // the privacy control off.
            options.microphoneRecorder = scripted.maker(QStringLiteral("microphone"));
        }
        auto session = f.makeSession(std::move(options));

        // Reaching the starting state must itself succeed. For the paused rows, that means a start
        // followed by a pause.
        if (from != QLatin1String("stopped"))
            QCOMPARE(outcome(run(*session, QStringLiteral("start"))), QStringLiteral("ok"));
        if (from == QLatin1String("paused"))
            QCOMPARE(outcome(run(*session, QStringLiteral("pause"))), QStringLiteral("ok"));

        QCOMPARE(outcome(run(*session, operation)), result);
        QCOMPARE(stateName(session->recordingState()), state);
        QCOMPARE(f.deliveredEvents(), events);
        QCOMPARE(errorMessageOf(f.lastEventProperties()), errorMessage);
        // Every batched telemetry message of the row must carry m4a as its media format and AUDIO
        // as its media type.
        for (const nlohmann::json &message : f.telemetry.collector.batchMessages()) {
            QCOMPARE(jsonText(message.at("properties").at("media_format")), QStringLiteral("m4a"));
            QCOMPARE(jsonText(message.at("properties").at("media_type")), QStringLiteral("AUDIO"));
        }
        // A failed operation must also reach the error reporter. QTRY polls because the report can
        // arrive after the result has been returned.
        if (result != QLatin1String("ok"))
            QTRY_VERIFY2(f.reportedErrors().contains(result), qPrintable(f.reportedErrors().join(u'|')));

        // Worked numbers: with a limit of 14400 s, advancing 7200 s must not stop a running
        // recording. Reminders come at 300 s, then every 900 s: 300, 1200, 2100, 3000, 3900, 4800,
        // 5700 and 6600, which makes 8. The next would fall at 7500.
        if (operation == QLatin1String("extend")) {
            QCOMPARE(session->maxRecordingDuration(), 14400.0);
            // Two hours later: a running recording goes on (its stop moved to four hours); one that is not
            // running was given no timers.
            f.clock.advance(7200s);
            QCOMPARE(stateName(session->recordingState()), state);
            if (state == QLatin1String("recording"))
                QCOMPARE(f.presenter.shownAt.size(), 8); // 300 s, then every 900 s; no final reminder yet
            else
                QCOMPARE(f.presenter.shownAt, QList<qint64>());
        }
        // A failed recorder stop still queues exactly one finished recording.
        if (operation == QLatin1String("stop") && failing == QLatin1String("stop"))
            QCOMPARE(f.handOff.items.size(), 1);

        // Stops a recording left active by the row so it does not outlive the fixture.
        if (session->recordingState() != AudioRecordingState::Stopped)
            QCOMPARE(outcome(run(*session, QStringLiteral("stop"))), QStringLiteral("ok"));
    }

    // A refused start while paused must not build a second recorder or change the file path. After
    // resume and stop, the original file is the only one in the folder and the only hand-off item.
    void aStartWhilePausedLeavesThePausedRecordingWhole()
    {
        SessionFixture f;
        QVERIFY(f.settings.setValue(settings::kUseWebViewRecorderNewest, false));
        // With onboarding complete, an onboarding recording follows the privacy control, which is
        // off here. This sends the start to the counting microphone factory below.
        QVERIFY(f.settings.setValue(settings::kOnboardingCompleted, true));
        int made = 0;
        AudioRecorderManager::Options options;
        // Counts factory calls, so the test can prove that the refused start built no recorder.
        options.microphoneRecorder = [&made]() -> std::unique_ptr<IAudioRecorder> {
            ++made;
            return std::make_unique<SimpleAudioRecorder>();
        };
        auto session = f.makeSession(std::move(options));

        QCOMPARE(outcome(awaitTask(session->startRecording(RecordingPurpose::Onboarding), 20s)), QStringLiteral("ok"));
        const QString file = session->recordingFilePath();
        QCOMPARE(outcome(run(*session, QStringLiteral("pause"))), QStringLiteral("ok"));
        QCOMPARE(outcome(run(*session, QStringLiteral("start"))),
                 QStringLiteral("Cannot start: recording state: paused"));
        QCOMPARE(made, 1);
        QCOMPARE(session->recordingFilePath(), file);

        QCOMPARE(outcome(run(*session, QStringLiteral("resume"))), QStringLiteral("ok"));
        QCOMPARE(outcome(run(*session, QStringLiteral("stop"))), QStringLiteral("ok"));
        QCOMPARE(f.handOff.items.size(), 1);
        QCOMPARE(f.handOff.items.first().filePath, file);
        // The folder must hold only the original file, so the refused start left no second file
        // behind.
        QCOMPARE(QDir(f.folder).entryList(QDir::Files), QStringList{QFileInfo(file).fileName()});
    }

    // The rows encode the choice of recorder. An onboarding try-out before onboarding is stored as
    // complete always uses the microphone. Otherwise the privacy control decides: off gives the
    // microphone; on or absent gives the web view when that recorder is injected and the
    // experiment setting is absent. The filtered recorder is chosen when the experiment setting is
    // true or when no web view is injected.
    void recorderChoice_data()
    {
        QTest::addColumn<QString>("purpose");
        QTest::addColumn<QString>("onboardingCompleted"); // "absent", "true" or "false"
        QTest::addColumn<QString>("privacyControl");
        QTest::addColumn<QString>("experimentRecorder");
        QTest::addColumn<bool>("webViewInjected");
        QTest::addColumn<QString>("chosen");

        QTest::newRow("onboarding try-out before onboarding: microphone, whatever privacy says")
            << "onboarding"
            << "absent"
            << "true"
            << "true" << true << "microphone";
        QTest::newRow("onboarding try-out, onboarding stored as not complete") << "onboarding"
                                                                               << "false"
                                                                               << "absent"
                                                                               << "false" << true << "microphone";
        QTest::newRow("onboarding after onboarding follows privacy control") << "onboarding"
                                                                             << "true"
                                                                             << "absent"
                                                                             << "absent" << true << "web view";
        QTest::newRow("practice before onboarding follows privacy control") << "practice"
                                                                            << "absent"
                                                                            << "true"
                                                                            << "true" << true << "filtered";
        QTest::newRow("privacy off: microphone") << "practice"
                                                 << "true"
                                                 << "false"
                                                 << "true" << true << "microphone";
        QTest::newRow("privacy absent means on: web view") << "practice"
                                                           << "true"
                                                           << "absent"
                                                           << "absent" << true << "web view";
        QTest::newRow("privacy on, experiment recorder enabled: filtered") << "practice"
                                                                           << "true"
                                                                           << "true"
                                                                           << "true" << true << "filtered";
        QTest::newRow("privacy on, no web view yet: filtered stands in, never the bare microphone")
            << "practice"
            << "true"
            << "true"
            << "false" << false << "filtered";
    }

    // Applies the row's three settings, optionally injects a scripted web-view recorder, then
    // starts with the row's purpose. The recorder used is judged by whether the web view received
    // calls.
    void recorderChoice()
    {
        QFETCH(QString, purpose);
        QFETCH(QString, onboardingCompleted);
        QFETCH(QString, privacyControl);
        QFETCH(QString, experimentRecorder);
        QFETCH(bool, webViewInjected);
        QFETCH(QString, chosen);

        ScriptedSession s({.fixture = m_fixtures.file(3.0)});
        // "absent" removes the key so that the manager sees no stored value, which the rows treat
        // differently from an explicit false.
        const auto store = [&s](const brelta::platform::settings::BoolSetting &setting, const QString &value) {
            if (value == QLatin1String("absent"))
                s.f.settings.remove(setting);
            else
                QVERIFY(s.f.settings.setValue(setting, value == QLatin1String("true")));
        };
        store(settings::kOnboardingCompleted, onboardingCompleted);
        store(settings::kUseWebViewRecorderNewest, privacyControl);
        store(settings::kUseExperimentAudioRecorder, experimentRecorder);

        // The test keeps its own shared reference, so the web-view recorder can still be inspected
        // after the stop.
        auto webView = std::make_shared<ScriptedRecorder>(QStringLiteral("web view"), s.scripted.script);
        if (webViewInjected)
            s.manager->setWebViewRecorder(webView);

        QCOMPARE(outcome(awaitTask(s.manager->startRecording(*recordingPurposeFromRawValue(purpose)))),
                 QStringLiteral("ok"));
        // When the web view was not used, this joins the kinds of every recorder the scripted
        // factory built. A row naming a single kind therefore also proves that only one recorder
        // was made.
        const QString used = webView->calls().isEmpty() ? s.scripted.kinds().join(u',') : webView->kind();
        QCOMPARE(used, chosen);
        QCOMPARE(outcome(run(*s.manager, QStringLiteral("stop"))), QStringLiteral("ok"));
        // The web-view recorder is used again by the next recording: it is neither released nor kept hooked.
        QCOMPARE(webView->delegate(), nullptr);
    }

    // Uses the real recorders: with onboarding complete, the privacy control unset and no web view
    // injected, the filtered recorder is selected. The resulting file must probe as AAC at 16000
    // Hz.
    void privacyOnWithoutAWebViewRecordsWithTheFilteredRecorder()
    {
        SessionFixture f;
        QVERIFY(f.settings.setValue(settings::kOnboardingCompleted, true));
        auto session = f.makeSession();

        // Declares the selection log line that the filtered choice emits, so it is not reported as
        // unexpected output.
        QTest::ignoreMessage(QtInfoMsg, "select audio recorder: brelta::recording::SystemVoiceFilteredAudioRecorder");
        QCOMPARE(outcome(awaitTask(session->startRecording(RecordingPurpose::Onboarding), 20s)), QStringLiteral("ok"));
        // Gives the real recorder one second of wall-clock time to capture audio; advancing the
        // fake clock would not feed it.
        QTest::qWait(1000);
        QCOMPARE(outcome(run(*session, QStringLiteral("stop"))), QStringLiteral("ok"));
        QCOMPARE(f.handOff.items.size(), 1);
        const auto probed = probeAudio(f.handOff.items.first().filePath);
        QVERIFY(probed);
        QCOMPARE(probed->codec, QStringLiteral("aac"));
        QCOMPARE(probed->sampleRate, 16000); // the filtered recorder's format, not the microphone recorder's
    }

    // A plain file stands where the recordings folder should be. The start must throw the folder
    // message, leave the state stopped, deliver one Start Failed event, report the error and
    // release the recorder it made.
    void aFolderThatCannotBeCreatedFailsTheStart()
    {
        QTemporaryDir dir;
        const QString blocker = dir.filePath(QStringLiteral("plain-file"));
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        AudioRecorderManager::Options options;
        options.recordingsFolder = blocker;
        ScriptedSession s({}, std::move(options));

        const QString expected =
            QStringLiteral("cannot create the recordings folder: %1 exists and is not a folder").arg(blocker);
        const Awaited<void> started = run(*s.manager, QStringLiteral("start"));
        // The factory has already run once when the folder fails, but the recorder it built
        // records no calls.
        QCOMPARE(s.scripted.made.size(), 1);
        QVERIFY(s.recorder(0));
        QVERIFY(s.recorder(0)->calls().isEmpty()); // never started
        QVERIFY(started.threw());
        QCOMPARE(describeFailure(started.error), expected);
        QCOMPARE(s.manager->recordingState(), AudioRecordingState::Stopped);
        QCOMPARE(s.f.deliveredEvents(), QStringList{QStringLiteral("Recording Start Failed")});
        QTRY_VERIFY(s.f.reportedErrors().contains(expected));
        // QTRY waits until the session has dropped the unused recorder, after which the scripted
        // factory no longer returns it.
        QTRY_VERIFY(!s.recorder(0)); // released
    }

    // Checks that recordingsDirectory creates nested folders and accepts an existing one. It also
    // checks the file-name scheme and that the upload queue's name parsing maps each name back to
    // its purpose. A started session must write into the fixture folder under a practice_ name.
    void theRecordingsFolderAndFileNames()
    {
        QTemporaryDir dir;
        const QString nested = dir.filePath(QStringLiteral("data/brelta"));
        QCOMPARE(recordingsDirectory(nested), nested);
        QVERIFY(QFileInfo(nested).isDir());
        QCOMPARE(recordingsDirectory(nested), nested); // an existing folder is fine

        // For example, "practice_" followed by exactly 32 lowercase hex digits and ".m4a" matches;
        // uppercase hex or another extension does not.
        const QRegularExpression name(QStringLiteral("^(practice|onboarding)_[0-9a-f]{32}\\.m4a$"));
        QVERIFY(name.match(newRecordingFileName(RecordingPurpose::Practice)).hasMatch());
        QVERIFY(newRecordingFileName(RecordingPurpose::Onboarding).startsWith(QLatin1String("onboarding_")));
        // Two names for the same purpose must differ, so the hex part is not fixed per purpose.
        QVERIFY(newRecordingFileName(RecordingPurpose::Practice) != newRecordingFileName(RecordingPurpose::Practice));
        // The upload queue's launch recovery knows our files by these names.
        for (const RecordingPurpose purpose : {RecordingPurpose::Practice, RecordingPurpose::Onboarding})
            QCOMPARE(RecordingsFolder::purposeOfRecordingName(newRecordingFileName(purpose)), std::optional(purpose));

        // An empty script is enough here; the test only inspects the output path that the first
        // recorder was given.
        ScriptedSession s({});
        QCOMPARE(outcome(run(*s.manager, QStringLiteral("start"))), QStringLiteral("ok"));
        const QFileInfo file(s.recorder(0)->outputPath());
        QCOMPARE(file.absolutePath(), QFileInfo(s.f.folder).absoluteFilePath());
        QVERIFY2(name.match(file.fileName()).hasMatch(), qPrintable(file.fileName()));
        QVERIFY(file.fileName().startsWith(QLatin1String("practice_")));
    }

    // The rows cover what happens after a stop. A 3 s file is queued and accepted. A 1.9 s file is
    // rejected as too short and not queued. Without a delegate, a 0.5 s onboarding file is still
    // queued and no one is told. A missing file fails the stop and queues nothing.
    void processingAfterAStop_data()
    {
        QTest::addColumn<QString>("purpose");
        QTest::addColumn<double>("seconds"); // the recording's length; 0: the file is gone at the stop
        QTest::addColumn<bool>("withDelegate");
        QTest::addColumn<QString>("result");
        QTest::addColumn<int>("queued");
        QTest::addColumn<QString>("told"); // "accepted", "too short: …", "error: …" or "nothing"
        QTest::addColumn<QStringList>("events");

        const QString started = QStringLiteral("Recording Start Succeeded");
        const QString ended = QStringLiteral("Recording End Succeeded");
        QTest::newRow("accepted") << "practice" << 3.0 << true << "ok" << 1 << "accepted"
                                  << QStringList{started, ended};
        QTest::newRow("too short") << "practice" << 1.9 << true << "ok" << 0
                                   << "too short: recording too short, duration: 1.9" << QStringList{started, ended};
        QTest::newRow("no delegate: still queued")
            << "onboarding" << 0.5 << false << "ok" << 1 << "nothing" << QStringList{started, ended};
        // The result column is matched as a prefix of the error text, so only the start of the
        // path message is pinned here.
        QTest::newRow("the file vanished") << "practice" << 0.0 << true << "path: file:///" << 0 << "nothing"
                                           << QStringList{started, "Recording End Failed"};
    }

    // Starts with source parameters, advances the fake clock 3 s, then stops. It checks the queued
    // item's fields, whether the delegate was told before or after the stop returned and what it
    // was told, and the events delivered.
    void processingAfterAStop()
    {
        QFETCH(QString, purpose);
        QFETCH(double, seconds);
        QFETCH(bool, withDelegate);
        QFETCH(QString, result);
        QFETCH(int, queued);
        QFETCH(QString, told);
        QFETCH(QStringList, events);

        // A length of 0 gives the script an empty fixture, so the recorder leaves no file behind
        // for the stop to process.
        ScriptedSession s({.fixture = seconds > 0 ? m_fixtures.file(seconds) : QString()});
        SessionFixture &f = s.f;
        const std::unique_ptr<AudioRecorderManager> &session = s.manager;
        // The stored username must appear as the queued item's owner.
        QVERIFY(f.settings.setText(settings::kUsername, QStringLiteral("ada@example.com")));
        if (!withDelegate)
            session->setDelegate(nullptr);

        const QDateTime startedAt = f.clock.now();
        const QMap<QString, QString> params{{QStringLiteral("source"), QStringLiteral("calendar")}};
        QCOMPARE(outcome(awaitTask(session->startRecording(*recordingPurposeFromRawValue(purpose), params))),
                 QStringLiteral("ok"));
        // The reported duration follows the fake clock, 3 s here, whatever the fixture's length.
        f.clock.advance(3s);
        QCOMPARE(session->recordingDuration(), 3);

        // Wraps the stop so that the delegate calls are counted at the moment the stop returns.
        const Awaited<qsizetype> stopped = awaitTask(delegateCallsWhenDone(session->stopRecording(), &f.delegate));
        QVERIFY(stopped.finished);
        QVERIFY2(stopped.errorText().startsWith(result) || (result == QLatin1String("ok") && stopped.succeeded()),
                 qPrintable(stopped.errorText()));
        // Zero calls at return means the delegate is told only afterwards, which is why the later
        // checks poll with QTRY.
        if (stopped.succeeded())
            QCOMPARE(*stopped.value, 0); // the shell hears of it only after the stop has returned
        // The duration drops back to 0 once the stop has finished, even when the stop failed.
        QCOMPARE(session->recordingDuration(), 0);
        QCOMPARE(f.handOff.items.size(), queued);
        if (queued) {
            const FinishedRecording &item = f.handOff.items.first();
            QCOMPARE(item.owner, QStringLiteral("ada@example.com"));
            QCOMPARE(item.startTime, startedAt);
            QCOMPARE(item.endTime, startedAt.addSecs(3));
            QCOMPARE(rawValue(item.purpose), purpose);
            QCOMPARE(item.sourceParams, std::optional(params));
            // durationSeconds comes from the file, truncated to whole seconds, while the times
            // come from the clock. For example, the 0.5 s row queues a duration of 0 with an end
            // time 3 s after the start.
            QCOMPARE(item.durationSeconds, qint64(seconds));
            QVERIFY(QFile::exists(item.filePath));
        }

        // Waits 50 ms so that a delegate call scheduled after the stop would have arrived before
        // asserting that none came.
        if (told == QLatin1String("nothing")) {
            QTest::qWait(50);
            QCOMPARE(f.delegate.calls.size(), 0);
        } else {
            QTRY_COMPARE(f.delegate.calls.size(), 1);
            const DelegateSpy::Call call = f.delegate.calls.first();
            // Renders the single delegate call in the same form as the told column. A call without
            // an error message counts as accepted.
            const QString actual = !call.errorMessage ? QStringLiteral("accepted")
                                   : call.isTooShort  ? QStringLiteral("too short: ") + *call.errorMessage
                                                      : QStringLiteral("error: ") + *call.errorMessage;
            QVERIFY2(actual.startsWith(told), qPrintable(actual)); // the length as the reader gives it
        }
        QCOMPARE(f.deliveredEvents(), events);
        // A too-short recording is deleted from the folder, and exactly one error naming its 1.9 s
        // duration is reported.
        if (told.startsWith(QLatin1String("too short"))) {
            QVERIFY(QDir(f.folder).entryList(QDir::Files).isEmpty());
            QTRY_COMPARE(f.reportedErrors().size(), 1);
            QVERIFY(f.reportedErrors().first().startsWith(QLatin1String("recording too short, duration: 1.9")));
        }
    }

    // Reads and writes the manager through Qt's property system and counts its change signals.
    // Values preset before the start are reset by it: the limit goes back to 7200 and the popover
    // flag to false.
    void theScreensSeeItsStateThroughProperties()
    {
        ScriptedSession s({.fixture = m_fixtures.file(3.0)});
        AudioRecorderManager &session = *s.manager;
        QSignalSpy states(&session, &AudioRecorderManager::recordingStateChanged);
        QSignalSpy durations(&session, &AudioRecorderManager::recordingDurationChanged);
        QSignalSpy maxima(&session, &AudioRecorderManager::maxRecordingDurationChanged);
        QSignalSpy popovers(&session, &AudioRecorderManager::hasDisplayedRecordingPopoverChanged);
        QVERIFY(session.setProperty("hasDisplayedRecordingPopover", true)); // the shell showed it last time
        QVERIFY(session.setProperty("maxRecordingDuration", 100.0));

        // The popover flag and the 100 s limit were set before this start, so the start itself
        // must reset them.
        QCOMPARE(outcome(run(session, QStringLiteral("start"))), QStringLiteral("ok"));
        s.f.clock.advance(2s);
        QCOMPARE(session.property("recordingState").value<AudioRecordingState>(), AudioRecordingState::Recording);
        QCOMPARE(session.property("recordingDuration").toLongLong(), 2);
        QCOMPARE(session.property("maxRecordingDuration").toDouble(), 7200.0);      // every start allows two hours
        QCOMPARE(session.property("hasDisplayedRecordingPopover").toBool(), false); // reset for the new recording
        QCOMPARE(outcome(run(session, QStringLiteral("stop"))), QStringLiteral("ok"));

        // Two state changes (recording, then stopped), three duration values, and two changes each
        // for the limit and the popover flag: one from the preset and one from the start's reset.
        QCOMPARE(states.size(), 2);
        QCOMPARE(states.at(1).at(0).value<AudioRecordingState>(), AudioRecordingState::Stopped);
        QCOMPARE(durations.size(), 3); // 1, 2, then back to 0
        QCOMPARE(maxima.size(), 2);
        QCOMPARE(popovers.size(), 2);
        // A NaN limit is ignored and leaves the limit at 7200.
        session.setMaxRecordingDuration(std::numeric_limits<double>::quiet_NaN());
        QCOMPARE(session.maxRecordingDuration(), 7200.0);
    }

    // Covers a clean pause, and a pause that first fails once and then succeeds.
    void theUploadSpansTheWholeRecording_data()
    {
        QTest::addColumn<bool>("pauseFailsOnce");
        QTest::newRow("paused and resumed") << false;
        QTest::newRow("a pause that failed, then a pause") << true;
    }

    // A pause never moves the start: the span runs from the recording's first audio to its stop, so the
    // session report gets the whole recording, not its last stretch.
    void theUploadSpansTheWholeRecording()
    {
        // Either path must leave the start time at the first start and end the span at the stop,
        // with the paused time included.
        QFETCH(bool, pauseFailsOnce);
        ScriptedSession s({.fixture = m_fixtures.file(3.0)});
        SessionFixture &f = s.f;
        AudioRecorderManager *session = s.manager.get();
        const QDateTime t0 = f.clock.now();

        QCOMPARE(outcome(run(*session, QStringLiteral("start"))), QStringLiteral("ok"));
        f.clock.advance(10s);
        if (pauseFailsOnce) {
            // failNext makes only the next pause throw, so the pause that follows succeeds.
            s.recorder(0)->failNext(QStringLiteral("pause"), QStringLiteral("scripted pause failure"));
            QCOMPARE(outcome(run(*session, QStringLiteral("pause"))), QStringLiteral("scripted pause failure"));
            f.clock.advance(5s);
        }
        QCOMPARE(outcome(run(*session, QStringLiteral("pause"))), QStringLiteral("ok"));
        f.clock.advance(10s);
        QCOMPARE(outcome(run(*session, QStringLiteral("resume"))), QStringLiteral("ok"));
        // Resuming keeps the original start time instead of restarting the span.
        QCOMPARE(session->recordingStartTime(), t0);
        f.clock.advance(10s);
        QCOMPARE(outcome(run(*session, QStringLiteral("stop"))), QStringLiteral("ok"));

        QCOMPARE(f.handOff.items.size(), 1);
        // Worked numbers: 10 s recording, 10 s paused and 10 s after resuming give 30 s. The
        // failed pause adds another 5 s, for 35 s.
        const qint64 total = pauseFailsOnce ? 35 : 30;
        QCOMPARE(f.handOff.items.first().startTime, t0);
        QCOMPARE(f.handOff.items.first().endTime, t0.addSecs(total));
    }

    // A recorder that heard its first audio later than the start was asked for dates the recording, and what
    // a crash would leave of it, from that audio; the end is stamped once the recorder has stopped.
    void aRecordingIsDatedFromItsFirstAudio()
    {
        // The "stop" hold makes the scripted recorder wait inside its stop until release(), so the
        // test can move the clock while the stop is pending.
        ScriptedSession s({.fixture = m_fixtures.file(3.0), .hold = QStringLiteral("stop")});
        SessionFixture &f = s.f;
        AudioRecorderManager *session = s.manager.get();
        // The recorder tells by the system clock; the session dates by its own, as far after the request.
        s.scripted.script.firstAudio = QDateTime::currentDateTimeUtc().addMSecs(1500);
        const QDateTime requested = f.clock.now();

        QCOMPARE(outcome(run(*session, QStringLiteral("start"))), QStringLiteral("ok"));
        const QDateTime firstAudio = session->recordingStartTime();
        // The start must land within 500 ms of the request time plus the 1500 ms delay before the
        // first audio.
        QVERIFY2(std::abs(requested.addMSecs(1500).msecsTo(firstAudio)) < 500, qPrintable(firstAudio.toString()));
        QString error;
        // The sidecar read back from the recording's path must already carry the first-audio start
        // time.
        const std::optional<RecordingSidecar> sidecar = RecordingSidecar::read(session->recordingFilePath(), &error);
        QVERIFY2(sidecar, qPrintable(error));
        QCOMPARE(sidecar->startTime, firstAudio);

        f.clock.advance(10s);
        // The stop is kept as a task and awaited only after the recorder has been released.
        QCoro::Task<> stopping = session->stopRecording();
        // Waits until the recorder is actually inside its held stop before the clock moves.
        QTRY_VERIFY(s.recorder(0) && s.recorder(0)->isHeld());
        f.clock.advance(2s); // the recorder takes audio until it has stopped
        const QDateTime stoppedAt = f.clock.now();
        // Releasing now stamps the end at 12 s after the first audio, not at the 10 s mark where
        // the stop was requested.
        s.recorder(0)->release();
        QCOMPARE(outcome(awaitTask(std::move(stopping))), QStringLiteral("ok"));
        QCOMPARE(f.handOff.items.size(), 1);
        QCOMPARE(f.handOff.items.first().startTime, firstAudio);
        QCOMPARE(f.handOff.items.first().endTime, stoppedAt);
    }

    // A span that ends before it starts is refused by the backend, and the recording would never be sent:
    // a first audio after the clock's stop (a clock set back meanwhile) ends the span where it starts.
    void theSpanNeverEndsBeforeItStarts()
    {
        // The first audio falls 5 s ahead by the system clock, while only 1 s passes on the fake
        // clock before the stop. A raw span would therefore end before it starts, and the queued
        // item must still have an end no earlier than its start.
        ScriptedSession s({.fixture = m_fixtures.file(3.0)});
        s.scripted.script.firstAudio = QDateTime::currentDateTimeUtc().addSecs(5);
        QCOMPARE(outcome(run(*s.manager, QStringLiteral("start"))), QStringLiteral("ok"));
        s.f.clock.advance(1s);
        QCOMPARE(outcome(run(*s.manager, QStringLiteral("stop"))), QStringLiteral("ok"));
        QCOMPARE(s.f.handOff.items.size(), 1);
        const FinishedRecording &item = s.f.handOff.items.first();
        QVERIFY2(item.endTime >= item.startTime,
                 qPrintable(item.startTime.toString() + u' ' + item.endTime.toString()));
    }
};

// Runs the tests without a GUI application. The moc include supplies the meta-object code for the
// Q_OBJECT class declared in this .cpp.
QTEST_GUILESS_MAIN(TestAudioRecorderManager)
#include "tst_audiorecordermanager.moc"
