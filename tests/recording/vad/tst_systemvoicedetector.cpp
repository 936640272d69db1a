/*
 * Tests the system-audio voice detector against a live sound server whose sinks "speakers",
 * "micfeed" and "headset" are driven through pactl. A real detector is built by makeDetector, its
 * delegate calls are recorded by DelegateSpy, and LogCapture chains into Qt's message handler to
 * keep the detector's log lines and the error tracker's would-be reports. The restart tests pass a
 * ManualClock, so the three-second wait before a restart moves only when the test advances it. One
 * temporary directory holds the speech fixture made in initTestCase, and cleanup puts the default
 * output back on "speakers" after each test.
 */
#include "recording/vad/SystemVoiceActivityDetector.h"

#include "platform/Clock.h"
#include "platform/telemetry/ErrorTracker.h"
#include "recording/vad/VadProvider.h"
#include "testsupport/AudioFixtures.h"
#include "testsupport/CheckedWait.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>

using namespace brelta::recording;
using namespace brelta::testsupport;
using brelta::platform::ManualClock;

namespace {

// Keeps every voice change in the order it arrived and each failure as text; tests clear changes
// before a phase so that only that phase's changes are compared.
struct DelegateSpy : SystemVoiceActivityDectectorDelegate
{
    void voiceActivityDidChange(bool hasVoice) override { changes << hasVoice; }
    void detectorDidFail(std::exception_ptr error) override { failures << describeException(error); }
    QList<bool> changes;
    QStringList failures;
};

// A provider whose flag flips with every buffer: voice changes far quicker than the main thread looks.
struct FlippingProvider : IVadProvider
{
    // The flag and the counter are atomic because processBuffer keeps running while the test's
    // main thread is blocked in msleep, and the test reads both from that thread.
    bool hasVoice() const override { return flag.load(); }
    std::uint32_t pendingSampleCount() const override { return 0; }
    void processBuffer(const brelta::platform::PcmBuffer &) override
    {
        // Each buffer inverts the flag, so after n buffers it is true exactly when n is odd: after
        // 5 buffers it reads true, after 6 false.
        flag = !flag;
        // Counts the flips, so the test can show that fewer changes reached the delegate than the
        // provider made.
        ++buffers;
    }
    std::atomic<bool> flag{false};
    std::atomic<int> buffers{0};
};

// Plays a file into a sink while the event loop runs, as audio arrives in a running application.
bool playWhileRunning(const QString &path, const QString &sink)
{
    // Polls with qWait rather than blocking, so the event loop keeps delivering the detector's
    // delegate calls and signals while the file plays.
    const auto player = startPlayingIntoSink(path, sink);
    // Gives up waiting after 60 s.
    QDeadlineTimer deadline(60000);
    while (player->state() != QProcess::NotRunning && !deadline.hasExpired())
        QTest::qWait(20);
    // Success needs both a normal exit and exit code 0; a crash or any non-zero code counts as
    // failure.
    return player->exitStatus() == QProcess::NormalExit && player->exitCode() == 0;
}

// The name the detector's record stream carries; sourceOutputIndex looks it up by this name, and
// an empty result means no such stream is open.
const QString kStreamName = QStringLiteral("System audio voice detection");

// Both arguments are optional and are handed on unchanged: the restart tests pass a ManualClock
// and an error tracker, the others pass neither.
std::unique_ptr<SystemVoiceActivityDetector> makeDetector(ManualClock *clock = nullptr,
                                                          brelta::platform::ErrorTracker *errorTracker = nullptr)
{
    SystemVoiceActivityDetector::Options options;
    options.errorTracker = errorTracker;
    return std::make_unique<SystemVoiceActivityDetector>(std::make_unique<WebRtcVadProviderProvider>(), clock, options);
}

// While it lives, keeps the detector's log lines as "<level>: <text>" and the reports an error tracker
// without a DSN would send as "report <level>: <message>"; every line is still printed.
class LogCapture
{
public:
    // s_current is set before the handler is installed, so the very first message routed to handle
    // already finds this capture.
    LogCapture()
    {
        s_current = this;
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    // The previous handler is restored before s_current is cleared, so no message can reach handle
    // once it has no capture to write into.
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // Returns a copy taken under the mutex, because handle may be appending from another thread at
    // the same moment.
    QStringList lines() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }

private:
    // Called for every Qt message in the process, possibly on the detector's threads; it keeps
    // only two kinds of line and forwards every message.
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        LogCapture *self = s_current;
        // A null category is read as empty, so the comparisons below never touch a null pointer.
        const QLatin1String category(context.category ? context.category : "");
        QString line;
        if (category == QLatin1String("brelta.recording.SystemVoiceActivityDetector")) {
            // Qt's critical level becomes "error"; any type not listed here gets an empty level
            // word in front of ": ".
            static const QHash<QtMsgType, QString> levels{{QtDebugMsg, QStringLiteral("debug")},
                                                          {QtInfoMsg, QStringLiteral("info")},
                                                          {QtWarningMsg, QStringLiteral("warning")},
                                                          {QtCriticalMsg, QStringLiteral("error")}};
            line = levels.value(type) + QStringLiteral(": ") + text;
        } else if (category == QLatin1String("brelta.platform.ErrorTracker")
                   && text.startsWith(QLatin1String("would send: "))) {
            // Skips the 12 characters of "would send: " and parses the rest as JSON; for example,
            // a level of "info" and a logentry message of "Restart succeed" become "report info:
            // Restart succeed".
            const QJsonObject event = QJsonDocument::fromJson(text.mid(12).toUtf8()).object();
            line =
                QStringLiteral("report %1: %2")
                    .arg(event.value(QLatin1String("level")).toString(),
                         event.value(QLatin1String("logentry")).toObject().value(QLatin1String("message")).toString());
        }
        // Messages from other categories leave the line empty and are not kept, but they are still
        // forwarded below.
        if (!line.isEmpty()) {
            QMutexLocker lock(&self->m_mutex);
            self->m_lines << line;
        }
        // Chains to the handler that was installed before, so each message is still printed and
        // reaches that handler's own checks.
        self->m_previous(type, context, text);
    }

    // Only one capture is reachable through this pointer, so the tests keep at most one LogCapture
    // alive at a time.
    static inline LogCapture *s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QStringList m_lines;
};

} // namespace

class TestSystemVoiceDetector : public QObject
{
    Q_OBJECT

private:
    // Lives for the whole test case and holds the speech file, the error tracker's storage and the
    // pulse-cli path.
    QTemporaryDir m_dir;
    QString m_speech;

    QString cliSocket() const { return m_dir.filePath(QStringLiteral("pulse-cli")); }

    // Plays the speech into `sink` and returns whether the detector's delegate saw the voice come and go.
    void expectVoiceFrom(const QString &sink, DelegateSpy &spy)
    {
        // Earlier changes are dropped; the check needs at least two changes, the first true and
        // the last false, and whatever lies between is not checked.
        spy.changes.clear();
        QVERIFY(playWhileRunning(m_speech, sink));
        QTRY_VERIFY_WITH_TIMEOUT(spy.changes.size() >= 2, 5000);
        QCOMPARE(spy.changes.first(), true);
        QCOMPARE(spy.changes.last(), false);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Made once for all tests; an empty string back from makeSpeechFixture means the file was
        // written.
        m_speech = m_dir.filePath(QStringLiteral("speech.wav"));
        QCOMPARE(makeSpeechFixture(m_speech,
                                   QStringLiteral("Can everyone see my screen? The numbers for this "
                                                  "quarter look much better than we expected."),
                                   48000, 0.2, 1.0),
                 QString());
    }

    // Runs after every test, even a failed one, so a switch to "headset" never carries over into
    // the next test.
    void cleanup() { pactl({QStringLiteral("set-default-sink"), QStringLiteral("speakers")}); }

    void listensToTheDefaultOutputAndHearsItsVoice()
    {
        auto detector = makeDetector();
        DelegateSpy spy;
        detector->setDelegate(&spy);
        QVERIFY(!detector->isRunning());
        QVERIFY(awaitTask(detector->start()).succeeded());
        QVERIFY(detector->isRunning());
        // The detector captures the monitor of the default output, not a microphone.
        QCOMPARE(detector->captureSourceName(), QStringLiteral("speakers.monitor"));

        expectVoiceFrom(QStringLiteral("speakers"), spy);

        // The user's own voice is not the system audio.
        spy.changes.clear();
        // Audio played into "micfeed" must not register, because only the default output's monitor
        // is captured.
        QVERIFY(playWhileRunning(m_speech, QStringLiteral("micfeed")));
        QTest::qWait(300);
        QCOMPARE(spy.changes, QList<bool>());
        QVERIFY(!detector->hasVoiceActivity());

        QVERIFY(awaitTask(detector->stop()).succeeded());
        QVERIFY(!detector->isRunning());
        // After stop the stream is gone from the server, so the lookup by name finds nothing.
        QCOMPARE(sourceOutputIndex(kStreamName), QString());
    }

    void secondStartAndSecondStopChangeNothing()
    {
        auto detector = makeDetector();
        QVERIFY(awaitTask(detector->start()).succeeded());
        const QString stream = sourceOutputIndex(kStreamName);
        QVERIFY(!stream.isEmpty());

        // A repeated start logs a critical message and still succeeds, and the stream index stays
        // the same, so no second stream was opened.
        QTest::ignoreMessage(QtCriticalMsg, "detector already running");
        QVERIFY(awaitTask(detector->start()).succeeded());
        QCOMPARE(sourceOutputIndex(kStreamName), stream);

        QVERIFY(awaitTask(detector->stop()).succeeded());
        QTest::ignoreMessage(QtCriticalMsg, "detector already stopped");
        QVERIFY(awaitTask(detector->stop()).succeeded());
        QVERIFY(!detector->isRunning());
    }

    void followsTheDefaultOutput()
    {
        const QString module = pactl(
            {QStringLiteral("load-module"), QStringLiteral("module-null-sink"), QStringLiteral("sink_name=headset")});
        QVERIFY(!module.isEmpty());
        // The guard unloads the sink even when a QVERIFY below returns early.
        auto unload = qScopeGuard([module] { pactl({QStringLiteral("unload-module"), module}); });

        auto detector = makeDetector();
        DelegateSpy spy;
        detector->setDelegate(&spy);
        QVERIFY(awaitTask(detector->start()).succeeded());
        // Created after start, so it counts only the moves caused by the switches below.
        QSignalSpy moved(detector.get(), &SystemVoiceActivityDetector::captureSourceChanged);

        // Switching the default output makes the detector move its capture to "headset.monitor"
        // and emit captureSourceChanged.
        pactl({QStringLiteral("set-default-sink"), QStringLiteral("headset")});
        QVERIFY(moved.wait(5000));
        QCOMPARE(detector->captureSourceName(), QStringLiteral("headset.monitor"));
        // Held as a voice while the new output's sound was unknown, let go once it was heard.
        QTRY_COMPARE_WITH_TIMEOUT(spy.changes, (QList<bool>{true, false}), 3000);
        expectVoiceFrom(QStringLiteral("headset"), spy);

        // Back on the speakers, the headset's sound no longer counts.
        spy.changes.clear();
        pactl({QStringLiteral("set-default-sink"), QStringLiteral("speakers")});
        QVERIFY(moved.wait(5000));
        QCOMPARE(detector->captureSourceName(), QStringLiteral("speakers.monitor"));
        QTRY_COMPARE_WITH_TIMEOUT(spy.changes, (QList<bool>{true, false}), 3000);
        spy.changes.clear();
        QVERIFY(playWhileRunning(m_speech, QStringLiteral("headset")));
        QTest::qWait(300);
        QCOMPARE(spy.changes, QList<bool>());
        QVERIFY(detector->isRunning());
    }

    // The user switches the output mid-call: what plays moves to the new output at once, but its monitor
    // delivers nothing for a while. Nothing is known of the far end then, so it counts as a voice until the
    // new capture's sound has been heard.
    void aSwitchedOutputCountsAsVoiceUntilItsSoundArrives()
    {
        const QString module = pactl(
            {QStringLiteral("load-module"), QStringLiteral("module-null-sink"), QStringLiteral("sink_name=headset")});
        QVERIFY(!module.isEmpty());
        auto unload = qScopeGuard([module] { pactl({QStringLiteral("unload-module"), module}); });
        LogCapture log;
        auto detector = makeDetector();
        DelegateSpy spy;
        detector->setDelegate(&spy);
        QVERIFY(awaitTask(detector->start()).succeeded());
        QList<bool> beforeTheNewCapture;
        // Takes a copy of the changes at the moment the new capture is announced, to show that
        // voice was already held before that point.
        connect(detector.get(), &SystemVoiceActivityDetector::captureSourceChanged, this,
                [&] { beforeTheNewCapture = spy.changes; });
        QSignalSpy moved(detector.get(), &SystemVoiceActivityDetector::captureSourceChanged);

        pactl({QStringLiteral("set-default-sink"), QStringLiteral("headset")});
        // Playback starts right after the switch, so the new monitor's first audio is the speech
        // itself.
        const auto far = startPlayingIntoSink(m_speech, QStringLiteral("headset"));
        QTRY_COMPARE_WITH_TIMEOUT(spy.changes, QList<bool>{true}, 2000);
        QVERIFY(moved.wait(5000));
        // Held from the switch until the new capture was in place, and not let go there either.
        QCOMPARE(beforeTheNewCapture, QList<bool>{true});
        // The speech has to finish before the last change can be expected to be false.
        QTRY_VERIFY_WITH_TIMEOUT(far->state() == QProcess::NotRunning, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(spy.changes.last(), false, 5000);
        const QStringList lines = log.lines();
        QVERIFY2(lines.contains(QStringLiteral("info: the default output changed - counting the system audio as a "
                                               "voice until the new capture's sound arrives")),
                 qPrintable(lines.join(QLatin1Char('\n'))));
        QVERIFY(lines.contains(QStringLiteral("info: the system audio flows again")));
    }

    void restartsAKilledCaptureAfterThreeSeconds()
    {
        BRELTA_SKIP_UNLESS_STREAMS_CAN_BE_KILLED();
        ManualClock clock;
        brelta::platform::ErrorTracker errors({.storageDirectory = m_dir.filePath(QStringLiteral("errors"))}, nullptr,
                                              &clock);
        LogCapture log;
        auto detector = makeDetector(&clock, &errors);
        DelegateSpy spy;
        detector->setDelegate(&spy);
        QVERIFY(awaitTask(detector->start()).succeeded());
        QSignalSpy restarted(detector.get(), &SystemVoiceActivityDetector::restartFinished);

        const QString stream = sourceOutputIndex(kStreamName);
        QVERIFY(!stream.isEmpty());
        QVERIFY(killSourceOutput(stream, cliSocket()));
        // The killed stream is noticed asynchronously, so the test waits until a restart is
        // pending before moving the clock.
        QTRY_VERIFY_WITH_TIMEOUT(detector->isRestartPending(), 5000);

        // At 2900 ms the restart still waits; the next 100 ms brings the total to 3000 ms, which
        // starts it.
        clock.advance(std::chrono::milliseconds(2900));
        QVERIFY(detector->isRestartPending());
        QCOMPARE(restarted.count(), 0);
        clock.advance(std::chrono::milliseconds(100));
        QTRY_COMPARE_WITH_TIMEOUT(restarted.count(), 1, 5000);
        // restartFinished carries the outcome as its first argument, true here.
        QCOMPARE(restarted.first().first().toBool(), true);
        QVERIFY(detector->isRunning());
        QVERIFY(!sourceOutputIndex(kStreamName).isEmpty());
        // The restarted capture is a new stream with its own index, not the killed one.
        QVERIFY(sourceOutputIndex(kStreamName) != stream);
        // A voice while no capture listened, until the restarted one was heard.
        QTRY_COMPARE_WITH_TIMEOUT(spy.changes, (QList<bool>{true, false}), 3000);

        expectVoiceFrom(QStringLiteral("speakers"), spy);
        QCOMPARE(spy.failures, QStringList());
        // Dashboards read these texts: word for word, at their levels.
        QStringList lines = log.lines().filter(QRegularExpression(QStringLiteral("^(error|info|report)")));
        // Lines whose number and timing depend on how quickly audio arrives are removed; the
        // remaining first four are compared word for word.
        lines.removeIf([](const QString &line) {
            return line.startsWith(QLatin1String("info: listening to"))
                   || line.contains(QLatin1String("counting the system audio as a voice"))
                   || line == QLatin1String("info: the system audio flows again");
        });
        QCOMPARE(
            lines.mid(0, 4),
            (QStringList{QStringLiteral("error: stream didStopWithError: the record stream on "
                                        "\"speakers.monitor\" ended: Entity killed"),
                         QStringLiteral("info: Recorder stopped by error while running. Try to restart after 3s..."),
                         QStringLiteral("info: Restart succeed"), QStringLiteral("report info: Restart succeed")}));
    }

    void aFailedRestartIsReportedToTheDelegate()
    {
        BRELTA_SKIP_UNLESS_STREAMS_CAN_BE_KILLED();
        ManualClock clock;
        brelta::platform::ErrorTracker errors({.storageDirectory = m_dir.filePath(QStringLiteral("errors"))}, nullptr,
                                              &clock);
        LogCapture log;
        auto detector = makeDetector(&clock, &errors);
        DelegateSpy spy;
        detector->setDelegate(&spy);
        QVERIFY(awaitTask(detector->start()).succeeded());
        QSignalSpy restarted(detector.get(), &SystemVoiceActivityDetector::restartFinished);

        QVERIFY(killSourceOutput(sourceOutputIndex(kStreamName), cliSocket()));
        QTRY_VERIFY_WITH_TIMEOUT(detector->isRestartPending(), 5000);
        // By the time of the restart the sound server cannot be reached.
        const QByteArray server = qgetenv("PULSE_SERVER");
        // Only the restart's connection attempt, made within the 100 ms wait, sees the unreachable
        // socket; the real server is restored right after.
        qputenv("PULSE_SERVER", "unix:/nonexistent/brelta-test-socket");
        clock.advance(std::chrono::seconds(3));
        QTest::qWait(100);
        qputenv("PULSE_SERVER", server);
        QTRY_COMPARE_WITH_TIMEOUT(restarted.count(), 1, 10000);
        QCOMPARE(restarted.first().first().toBool(), false);
        QCOMPARE(spy.failures.size(), 1);
        QVERIFY(!detector->isRunning());
        // The delegate's failure text, with this prefix, must appear both as an error log line and
        // as an error report.
        const QString error = QStringLiteral("Restart error: ") + spy.failures.first();
        QVERIFY2(error.contains(QLatin1String("cannot reach")), qPrintable(error));
        const QStringList lines = log.lines();
        QVERIFY2(lines.contains(QStringLiteral("error: ") + error), qPrintable(lines.join(QLatin1Char('\n'))));
        QVERIFY2(lines.contains(QStringLiteral("report error: ") + error), qPrintable(lines.join(QLatin1Char('\n'))));
        QVERIFY(!lines.contains(QStringLiteral("info: Restart succeed")));
    }

    void anOwnerStopDuringTheWaitCancelsTheRestart()
    {
        BRELTA_SKIP_UNLESS_STREAMS_CAN_BE_KILLED();
        ManualClock clock;
        auto detector = makeDetector(&clock);
        QVERIFY(awaitTask(detector->start()).succeeded());
        QSignalSpy restarted(detector.get(), &SystemVoiceActivityDetector::restartFinished);

        QVERIFY(killSourceOutput(sourceOutputIndex(kStreamName), cliSocket()));
        QTRY_VERIFY_WITH_TIMEOUT(detector->isRestartPending(), 5000);
        // Stopping while the restart is pending cancels it: 5 s on the clock, well past the 3 s
        // wait, still brings no restartFinished.
        QVERIFY(awaitTask(detector->stop()).succeeded());
        clock.advance(std::chrono::seconds(5));
        QTest::qWait(500);
        QCOMPARE(restarted.count(), 0);
        QVERIFY(!detector->isRunning());
        QCOMPARE(sourceOutputIndex(kStreamName), QString());
    }

    // A headset unplugged or the sound server restarting has the detector open a new capture; the user stops
    // the recording meanwhile and the recorder drops the detector right after stop().
    void aStopWhileACaptureOpensEndsItAndTheDetectorCanGo_data()
    {
        QTest::addColumn<bool>("restart");
        QTest::newRow("a new default output's capture waits for its first audio") << false;
        QTest::newRow("a restarted capture connects to the server") << true;
    }

    void aStopWhileACaptureOpensEndsItAndTheDetectorCanGo()
    {
        QFETCH(bool, restart);
        const QString module = pactl(
            {QStringLiteral("load-module"), QStringLiteral("module-null-sink"), QStringLiteral("sink_name=headset")});
        QVERIFY(!module.isEmpty());
        // The default sink goes back to "speakers" before the headset is unloaded, since the
        // detector may still be following the headset when the guard runs.
        auto unload = qScopeGuard([module] {
            pactl({QStringLiteral("set-default-sink"), QStringLiteral("speakers")});
            pactl({QStringLiteral("unload-module"), module});
        });
        ManualClock clock;
        auto detector = makeDetector(&clock);
        DelegateSpy spy;
        detector->setDelegate(&spy);
        QVERIFY(awaitTask(detector->start()).succeeded());

        if (restart) {
            // Only the restart row needs streams that can be killed; the other row runs anyway.
            BRELTA_SKIP_UNLESS_STREAMS_CAN_BE_KILLED();
            QVERIFY(killSourceOutput(sourceOutputIndex(kStreamName), cliSocket()));
            QTRY_VERIFY_WITH_TIMEOUT(detector->isRestartPending(), 5000);
            clock.advance(std::chrono::seconds(3)); // returns as the new capture begins to connect
        } else {
            pactl({QStringLiteral("set-default-sink"), QStringLiteral("headset")});
            // Two streams carry the name at once, the old capture and the new one that is still
            // opening, so stop comes during the opening.
            QTRY_COMPARE_WITH_TIMEOUT(recordStreamNames().count(kStreamName), 2, 5000);
        }
        // Results are taken before the detector is destroyed and checked only after the
        // three-second wait, so destroying it straight after stop is exercised whether or not the
        // checks pass.
        const bool stopped = awaitTask(detector->stop()).succeeded();
        const bool running = detector->isRunning();
        const QStringList streamsAfterStop = recordStreamNames();
        detector.reset();
        QTest::qWait(3000); // whatever the opening still had to do, it has done now

        QVERIFY(stopped);
        QVERIFY(!running);
        // pipewire-pulse lists a stream closed a moment ago for a moment longer; PulseAudio not at all.
        if (!soundServerIsPipeWire())
            QCOMPARE(streamsAfterStop, QStringList());
        QCOMPARE(recordStreamNames(), QStringList());
        QCOMPARE(spy.failures, QStringList());
    }

    void quickChangesReachTheDelegateAsTheLatestValue()
    {
        auto provider = std::make_unique<FlippingProvider>();
        FlippingProvider *flips = provider.get();
        // Built with no clock or options; the raw pointer stays valid only while the detector,
        // which now owns the provider, is alive, and the test reads it only while the detector is.
        SystemVoiceActivityDetector detector(std::move(provider));
        DelegateSpy spy;
        detector.setDelegate(&spy);
        QVERIFY(awaitTask(detector.start()).succeeded());
        // Waits for more than four buffers, so the flag has flipped several times before the main
        // thread is blocked.
        QTRY_VERIFY_WITH_TIMEOUT(flips->buffers.load() > 4, 5000);
        // Blocking the main thread lets flips pile up; the detector then delivers only the latest
        // value, so fewer changes arrive than buffers and no value repeats.
        QThread::msleep(300); // the main thread is busy while the flag keeps flipping
        QTest::qWait(100);
        QVERIFY(awaitTask(detector.stop()).succeeded());
        QTest::qWait(100);

        QVERIFY(!spy.changes.isEmpty());
        QVERIFY2(spy.changes.size() < flips->buffers.load(), "every flip was delivered, none was folded");
        for (int i = 1; i < spy.changes.size(); ++i)
            QVERIFY2(spy.changes.at(i) != spy.changes.at(i - 1), "the same value was delivered twice in a row");
        // The last delivered value matches the detector's own current reading after stop.
        QCOMPARE(spy.changes.last(), detector.hasVoiceActivity());
    }

    void startWithoutASoundServerFailsAndLeavesNothingRunning()
    {
        // The old value is saved so that it can be restored right after the start attempt, before
        // the checks run.
        const QByteArray server = qgetenv("PULSE_SERVER");
        qputenv("PULSE_SERVER", "unix:/nonexistent/brelta-test-socket");
        auto detector = makeDetector();
        // The start failure is logged as a critical message beginning "start error: cannot reach",
        // and the test expects that message here.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^start error: cannot reach ")));
        const auto started = awaitTask(detector->start());
        qputenv("PULSE_SERVER", server);
        QVERIFY(started.threw());
        QVERIFY(!detector->isRunning());
        QCOMPARE(detector->captureSourceName(), QString());
    }
};

QTEST_GUILESS_MAIN(TestSystemVoiceDetector)
#include "tst_systemvoicedetector.moc"
