/*
 * Tests SingleInstance, which lets the first start own a local socket and a lock file in a runtime
 * folder and makes later starts hand their arguments to it. Each test uses a fresh QTemporaryDir
 * as that folder and the name test.brelta; the socket and lock files appear there as
 * test.brelta.socket and test.brelta.lock. A second start runs on another thread because claim
 * blocks until the handover ends or its timeout passes. Meanwhile the primary needs this thread's
 * event loop, which the QTRY macros keep turning, to accept the connection and emit
 * argumentsReceived. Other cases plant dead sockets, held or damaged lock files and hand-made byte
 * streams to check recovery and refusal.
 */
#include "platform/desktop/SingleInstance.h"

#include <QDataStream>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <cstring>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace std::chrono_literals;
using brelta::platform::desktop::SingleInstance;
using Role = SingleInstance::Role;

class SingleInstanceTest : public QObject
{
    Q_OBJECT

private slots:
    void theSecondStartHandsItsArgumentsToTheFirst()
    {
        QTemporaryDir runtime;
        SingleInstance first(QStringLiteral("test.brelta"), runtime.path());
        QSignalSpy received(&first, &SingleInstance::argumentsReceived);
        QCOMPARE(first.claim({QStringLiteral("brelta")}), Role::Primary);
        QVERIFY(QFile::exists(first.socketPath()));
        // Other users must be able neither to read nor to write the socket; the mask keeps just
        // those two bits, so the other permission bits are ignored.
        QCOMPARE(QFile::permissions(first.socketPath()) & (QFile::ReadOther | QFile::WriteOther), QFile::Permissions());

        // A real second start is another process and blocks; here it waits on another thread.
        const QStringList arguments{QStringLiteral("brelta"), QStringLiteral("brelta://app/record?x=1 y")};
        // The role is written on the worker thread and read here after wait, so it is atomic. The
        // value -1 means claim never returned.
        std::atomic<int> role{-1};
        // The lambda captures locals by reference, so the thread has to end before this function
        // does.
        std::unique_ptr<QThread> thread(QThread::create([&] {
            SingleInstance second(QStringLiteral("test.brelta"), runtime.path());
            role = int(second.claim(arguments, 5s));
        }));
        thread->start();
        // The spy only sees the emission while this thread's event loop runs, which the QTRY
        // polling provides.
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 5000);
        QVERIFY(thread->wait(5000));
        QCOMPARE(role.load(), int(Role::HandedOver));
        // The first emission's first argument is the whole list; it must arrive unchanged,
        // including the space inside the link.
        QCOMPARE(received.first().first().toStringList(), arguments);
    }

    void aSocketLeftByADeadInstanceIsReplaced()
    {
        QTemporaryDir runtime;
        const QString socketPath = runtime.filePath(QStringLiteral("test.brelta.socket"));
        // A bound socket file that nobody listens on any more, as a crashed instance leaves it.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(socketPath);
        // address was zero-initialised, so copying the path bytes without a terminator still
        // leaves it ended by a zero byte.
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        // bind creates the socket file; the file remains after close because it is never unlinked.
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        ::close(fd);
        QVERIFY(QFile::exists(socketPath));

        SingleInstance instance(QStringLiteral("test.brelta"), runtime.path());
        QCOMPARE(instance.claim({QStringLiteral("brelta")}), Role::Primary);
        // A successful connection shows a new server now listens on the same path.
        QLocalSocket probe;
        probe.connectToServer(socketPath);
        QVERIFY(probe.waitForConnected(2000));
    }

    // A socket that answers is never removed, even when its lock file is gone: that one is the instance.
    void aLiveSocketWithoutItsLockIsNotTakenOver()
    {
        QTemporaryDir runtime;
        SingleInstance first(QStringLiteral("test.brelta"), runtime.path());
        QSignalSpy received(&first, &SingleInstance::argumentsReceived);
        QCOMPARE(first.claim({QStringLiteral("brelta")}), Role::Primary);
        // Only the lock file goes; the primary's socket still listens.
        QVERIFY(QFile::remove(first.lockPath()));

        std::atomic<int> role{-1};
        std::unique_ptr<QThread> thread(QThread::create([&] {
            SingleInstance second(QStringLiteral("test.brelta"), runtime.path());
            // The second start must reach the live socket and hand over, not treat the missing
            // lock as a crash.
            role = int(second.claim({QStringLiteral("brelta"), QStringLiteral("again")}, 5s));
        }));
        thread->start();
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 5000);
        QVERIFY(thread->wait(5000));
        QCOMPARE(role.load(), int(Role::HandedOver));
    }

    void aLockHeldByASilentProcessFails()
    {
        QTemporaryDir runtime;
        // This process holds the lock (it is alive) but nothing listens.
        QLockFile lock(runtime.filePath(QStringLiteral("test.brelta.lock")));
        // A timeout of 0 does not wait. The holder is this very process, so it counts as alive.
        QVERIFY(lock.tryLock(0));
        SingleInstance second(QStringLiteral("test.brelta"), runtime.path());
        // The 300 ms bounds how long claim waits for an answer before giving up.
        QCOMPARE(second.claim({QStringLiteral("brelta")}, 300ms), Role::Failed);
        QVERIFY2(second.errorString().contains(QStringLiteral("did not answer")), qPrintable(second.errorString()));
    }

    // A lock file cut short while being written (a crash, a full disk) must not keep every later start out;
    // one that a live process still holds is never taken.
    void anUnreadableLockFileIsTakenOverUnlessItIsHeld_data()
    {
        // contents is written to the lock file as is, and held decides whether an flock is taken
        // on it. The role is carried as an int because Role is not declared as a metatype here.
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<bool>("held");
        QTest::addColumn<int>("expected");
        QTest::newRow("empty, nobody holds it") << QByteArray() << false << int(Role::Primary);
        QTest::newRow("garbled, nobody holds it") << QByteArray("\x01\x02no pid") << false << int(Role::Primary);
        QTest::newRow("empty, held by a live process") << QByteArray() << true << int(Role::Failed);
    }

    void anUnreadableLockFileIsTakenOverUnlessItIsHeld()
    {
        QFETCH(QByteArray, contents);
        QFETCH(bool, held);
        QFETCH(int, expected);
        QTemporaryDir runtime;
        const QString lockPath = runtime.filePath(QStringLiteral("test.brelta.lock"));
        // The lock file is written directly with QFile, so it is shaped by the data row rather
        // than by QLockFile.
        QFile lockFile(lockPath);
        QVERIFY(lockFile.open(QIODevice::WriteOnly));
        lockFile.write(contents);
        // flush puts the bytes on disk before SingleInstance reads the file.
        lockFile.flush();
        // A live holder keeps the file's own lock, as QLockFile's owner does.
        if (held)
            QCOMPARE(::flock(lockFile.handle(), LOCK_EX | LOCK_NB), 0);

        SingleInstance instance(QStringLiteral("test.brelta"), runtime.path());
        QCOMPARE(int(instance.claim({QStringLiteral("brelta")}, 300ms)), expected);
        // A takeover must leave a listening socket. A refusal must keep the held file in place and
        // explain why.
        if (expected == int(Role::Primary)) {
            QLocalSocket probe;
            probe.connectToServer(instance.socketPath());
            QVERIFY(probe.waitForConnected(2000));
        } else {
            QVERIFY2(instance.errorString().contains(QStringLiteral("does not read")),
                     qPrintable(instance.errorString()));
            QVERIFY(QFile::exists(lockPath));
        }
    }

    void malformedMessagesAreRefused_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("wrong magic") << QByteArray("GET / HTTP/1.1\r\n\r\n");
        QByteArray huge;
        {
            QDataStream out(&huge, QIODevice::WriteOnly);
            // The header is two quint32 values in QDataStream's default big-endian order: the
            // leading value the wrong-magic row lacks, then a declared length one byte over the
            // limit. No body follows.
            out << quint32(0x42524c31) << quint32(SingleInstance::kMaxMessageBytes + 1);
        }
        QTest::newRow("larger than allowed") << huge;
        QByteArray started;
        {
            QDataStream out(&started, QIODevice::WriteOnly);
            // The header declares 100 bytes but none are sent, so the server can end this
            // connection only on a timer.
            out << quint32(0x42524c31) << quint32(100);
        }
        QTest::newRow("a message not finished within 2 s") << started;
    }

    // A start whose arguments exceed the limit hands over only a notice, which the running instance logs,
    // and ends as a start that handed over.
    void oversizedArgumentsAreRefusedWithALogLineInTheRunningInstance()
    {
        QTemporaryDir runtime;
        SingleInstance first(QStringLiteral("test.brelta"), runtime.path());
        QSignalSpy received(&first, &SingleInstance::argumentsReceived);
        QCOMPARE(first.claim({QStringLiteral("brelta")}), Role::Primary);

        // The argument alone holds kMaxMessageBytes letters plus a prefix, so it is over the limit
        // before any framing.
        const QStringList arguments{QStringLiteral("brelta"), QStringLiteral("brelta://app/record?x=")
                                                                  + QString(SingleInstance::kMaxMessageBytes, 'a')};
        // Both warnings are expected, from the second start and from the primary; an ignored
        // message that never appears fails the test.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("too long to hand")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("another start was given arguments of "
                                                                             "\\d+ bytes.*refused")));
        std::atomic<int> role{-1};
        std::unique_ptr<QThread> thread(QThread::create([&] {
            SingleInstance second(QStringLiteral("test.brelta"), runtime.path());
            role = int(second.claim(arguments, 5s));
        }));
        thread->start();
        // No signal is expected, so the test waits for the thread to end instead.
        QTRY_VERIFY_WITH_TIMEOUT(thread->isFinished(), 5000);
        QCOMPARE(role.load(), int(Role::HandedOver));
        // The short wait lets the event loop deliver any late emission before checking that none
        // came.
        QTest::qWait(100);
        QCOMPARE(received.size(), 0);
    }

    void malformedMessagesAreRefused()
    {
        QFETCH(QByteArray, message);
        QTemporaryDir runtime;
        SingleInstance first(QStringLiteral("test.brelta"), runtime.path());
        QSignalSpy received(&first, &SingleInstance::argumentsReceived);
        QCOMPARE(first.claim({QStringLiteral("brelta")}), Role::Primary);

        QLocalSocket socket;
        // The test acts as a raw client so it can send bytes that SingleInstance itself would
        // never send.
        socket.connectToServer(first.socketPath());
        QVERIFY(socket.waitForConnected(2000));
        socket.write(message);
        QVERIFY(socket.waitForBytesWritten(2000));
        // The server must close the connection; 5 s covers the case that stalls for 2 s.
        QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QLocalSocket::UnconnectedState, 5000);
        QCOMPARE(received.size(), 0);
        // The server sends back nothing before closing.
        QCOMPARE(socket.readAll(), QByteArray());
    }
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "tst_singleinstance.moc"
