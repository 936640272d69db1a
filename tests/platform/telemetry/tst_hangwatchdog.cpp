#include "platform/telemetry/HangWatchdog.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>

using namespace std::chrono_literals;
using brelta::platform::HangWatchdog;

namespace {

// How often the watchdog's own thread has been woken so far (voluntary context switches), or -1 when
// the thread is not found.
qint64 watcherWakeups()
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != HangWatchdog::kWatcherThreadName)
            continue;
        QFile status(tasks.filePath(tid + QStringLiteral("/status")));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:"))
                return line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        }
    }
    return -1;
}

// Runs an event loop for `duration`; `during` is set up inside it.
void runLoopFor(std::chrono::milliseconds duration, const std::function<void()> &during = {})
{
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    if (during)
        QTimer::singleShot(0, &loop, during);
    loop.exec();
}

} // namespace

class TestHangWatchdog : public QObject
{
    Q_OBJECT

private slots:
    void anIdleLoopLeavesTheWatcherAsleep()
    {
        std::atomic<int> hangs = 0;
        HangWatchdog watchdog(400ms, [&](std::chrono::milliseconds) { ++hangs; });
        runLoopFor(200ms); // settles: the loop goes to sleep
        const qint64 before = watcherWakeups();
        QVERIFY(before >= 0);

        runLoopFor(2000ms);

        // One wake for the timer that ends the loop, maybe one more for the loop's start; a watcher that
        // polls every threshold / 4 wakes about 20 times.
        const qint64 wakeups = watcherWakeups() - before;
        QVERIFY2(wakeups <= 4, qPrintable(QStringLiteral("the watcher woke %1 times").arg(wakeups)));
        QCOMPARE(hangs.load(), 0);
    }

    void aBlockedHandlerIsReportedOnce()
    {
        std::atomic<int> hangs = 0;
        std::atomic<qint64> longest = 0;
        HangWatchdog watchdog(400ms, [&](std::chrono::milliseconds blockedFor) {
            ++hangs;
            longest = std::max<qint64>(longest, blockedFor.count());
        });
        runLoopFor(200ms); // asleep first, so the hang starts from an idle loop

        runLoopFor(1500ms, [] { QThread::msleep(1200); });

        QCOMPARE(hangs.load(), 1);
        QVERIFY(longest >= 400);
    }

    void aBusyLoopRaisesNone()
    {
        std::atomic<int> hangs = 0;
        HangWatchdog watchdog(400ms, [&](std::chrono::milliseconds) { ++hangs; });
        // Steady work in short slices, each well under the threshold, for several thresholds.
        QTimer work;
        work.setInterval(20);
        QObject::connect(&work, &QTimer::timeout, [] { QThread::msleep(15); });
        work.start();
        runLoopFor(1600ms);
        // And a loop that only polls (as QTest::qWait does) for as long again.
        QTest::qWait(1600);

        QCOMPARE(hangs.load(), 0);
    }
};

QTEST_GUILESS_MAIN(TestHangWatchdog)
#include "tst_hangwatchdog.moc"
