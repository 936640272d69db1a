/*
 * Tests of sleep and wake handling against a fake logind reached over a private D-Bus connection
 * named "brelta-test". init starts the fake, builds a LogindSleepMonitor on that connection, gives
 * it to the fixture before the delegate is built, launches, and then routes recording calls into
 * the trace. A running recording holds a "sleep" delay lock that closes only after its stop and
 * hand-off; waking restores the calendar and restarts message polling.
 */
#include "ShellTestSupport.h"

#include "testsupport/logind/FakeLogind.h"

#include <QSignalSpy>

using namespace std::chrono_literals;
using brelta::platform::desktop::LogindSleepMonitor;
using brelta::recording::AudioRecordingState;
using brelta::shell::AppDelegate;
using brelta::testsupport::FakeLogind;
using brelta::testsupport::shell::ShellFixture;
using brelta::testsupport::shell::waitUntil;

Q_DECLARE_METATYPE(AudioRecordingState)

class SleepWakeTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeLogind> logind;
    // Fields are reset explicitly in cleanup, fixture first, then monitor, then fake, so nothing
    // outlives what it talks to.
    std::unique_ptr<LogindSleepMonitor> monitor;
    std::unique_ptr<ShellFixture> f;

private slots:
    void init()
    {
        logind = std::make_unique<FakeLogind>();
        // errorString explains why the fake could not start, instead of a bare failure.
        QVERIFY2(logind->start(), qPrintable(logind->errorString()));
        monitor = std::make_unique<LogindSleepMonitor>(logind->clientConnection(QStringLiteral("brelta-test")));
        QVERIFY(monitor->isWatching());
        f = std::make_unique<ShellFixture>();
        f->sleepMonitor = monitor.get();
        f->makeDelegate();
        QVERIFY(f->launchAndWaitForServices());
        f->recording.trace = &f->trace;
    }

    void cleanup()
    {
        f.reset();
        monitor.reset();
        // The named connection is closed after the monitor that used it and before the fake bus
        // goes away.
        QDBusConnection::disconnectFromBus(QStringLiteral("brelta-test"));
        logind.reset();
    }

    // While a recording runs, a delay lock is held; at the sleep announcement the recording stops, and the
    // lock closes only once the stop and its hand-off are done.
    void sleepWhileRecordingWaitsForTheHandOff()
    {
        f->recording.setState(AudioRecordingState::Recording);
        // Starting to record takes the delay lock asynchronously, so its opening is awaited.
        QVERIFY(waitUntil([this] { return logind->openLockCount() == 1; }));
        const FakeLogind::Lock &lock = logind->locks().front();
        QCOMPARE(lock.what, QStringLiteral("sleep"));
        QCOMPARE(lock.who, QStringLiteral("Brelta"));
        QCOMPARE(lock.mode, QStringLiteral("delay"));

        logind->announceSleep(true);
        QVERIFY(waitUntil([this] { return f->recording.stopCount == 1; }));
        // After 100 ms with the stop done but no hand-off, the lock must still be open.
        QTest::qWait(100);
        QCOMPARE(logind->openLockCount(), 1);
        f->recording.handOff();
        QVERIFY(waitUntil([this] { return logind->openLockCount() == 0; }));
        // locks() keeps closed locks as well, so a size of 1 shows only one lock was taken
        // throughout.
        QCOMPARE(logind->locks().size(), std::size_t(1));
    }

    void noLockWithoutARunningRecording_data()
    {
        QTest::addColumn<AudioRecordingState>("state");
        QTest::newRow("idle") << AudioRecordingState::Stopped;
        QTest::newRow("paused: left alone at sleep") << AudioRecordingState::Paused;
    }

    void noLockWithoutARunningRecording()
    {
        QFETCH(AudioRecordingState, state);
        f->recording.setState(state);
        logind->announceSleep(true);
        // There is no event to await when nothing should happen, so the test waits 200 ms and then
        // checks that no lock opened and nothing stopped.
        QTest::qWait(200);
        QCOMPARE(logind->openLockCount(), 0);
        QCOMPARE(f->recording.stopCount, 0);
    }

    // Waking restores the calendar, polls every 900 s and tells the wall-clock timers. (Its retry of the
    // uploads reaches the local backend in tst_uploadretries.cpp.)
    void wakeRestartsTheServices()
    {
        QSignalSpy woke(f->delegate.get(), &AppDelegate::systemWoke);
        f->trace.clear();
        logind->announceSleep(false);
        QVERIFY(waitUntil([&] { return woke.size() == 1; }));
        // Waking restores the calendar session before polling restarts at 900 s, and nothing else
        // enters the trace.
        QCOMPARE(f->trace, (QStringList{QStringLiteral("calendar.restoreSession (absent)"),
                                        QStringLiteral("messages.startMessagesPolling 900")}));
    }
};

BRELTA_SHELL_TEST_MAIN(SleepWakeTest, StatusNotifierItem)
#include "tst_sleepwake.moc"
