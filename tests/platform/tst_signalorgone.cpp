/*
 * Tests SignalOrGone, an awaitable that ends a coroutine's wait in one of three ways: the signal
 * fires, the sender or a separate lifetime object is destroyed, or a timeout expires. Each test
 * starts the `waitOn` coroutine, which runs until its `co_await`. The test then drives one outcome
 * and checks two things: when the recorded `Outcome` appears, and that a later event never
 * overwrites it. An emission is delivered through the event loop, but a destruction ends the wait
 * synchronously.
 */
#include "platform/SignalOrGone.h"

#include <QCoroTask>
#include <QTest>
#include <QTimer>

#include <memory>

using brelta::platform::SignalOrGone;
using namespace std::chrono_literals;

namespace {

class Source : public QObject
{
    Q_OBJECT

signals:
    void happened(int value);
};

using Wait = SignalOrGone<Source, void (Source::*)(int)>;
using Outcome = Wait::Outcome;

// Waits and records how the wait ended; `*ended` is set once the coroutine has run to its end.
QCoro::Task<> waitOn(Source *source, QObject *lifetime, std::chrono::milliseconds timeout,
                     std::shared_ptr<std::optional<Outcome>> ended)
{
    // Tests that do not exercise the timeout pass -1ms. A null lifetime leaves only the sender's
    // destruction to end the wait early.
    Wait wait(source, &Source::happened, lifetime, timeout);
    const Outcome outcome = co_await wait;
    *ended = outcome;
}

} // namespace

Q_DECLARE_METATYPE(Outcome)

class SignalOrGoneTest : public QObject
{
    Q_OBJECT

private slots:
    void theSignalResumesFromTheEventLoop()
    {
        Source source;
        auto ended = std::make_shared<std::optional<Outcome>>();
        // The returned task is discarded; `ended` is shared so the test can still read the outcome
        // after the coroutine frame is gone.
        waitOn(&source, nullptr, -1ms, ended);
        emit source.happened(1);
        QVERIFY(!ended->has_value()); // not inside the emission
        // QTRY_COMPARE spins the event loop until the deferred resumption delivers Emitted.
        QTRY_COMPARE(*ended, std::optional(Outcome::Emitted));
    }

    // At shutdown no event loop runs: a waiter must end when what it waits on goes, or its frame leaks.
    void aDestructionEndsTheWaitAtOnce_data()
    {
        QTest::addColumn<bool>("separateLifetime");
        QTest::newRow("the sender goes") << false;
        QTest::newRow("the lifetime object goes") << true;
    }

    void aDestructionEndsTheWaitAtOnce()
    {
        QFETCH(bool, separateLifetime);
        auto source = std::make_unique<Source>();
        auto lifetime = std::make_unique<QObject>();
        auto ended = std::make_shared<std::optional<Outcome>>();
        waitOn(source.get(), separateLifetime ? lifetime.get() : nullptr, -1ms, ended);
        if (separateLifetime)
            lifetime.reset();
        else
            source.reset();
        // No event loop runs between the reset and this check, so Gone must be recorded during the
        // destruction itself.
        QCOMPARE(*ended, std::optional(Outcome::Gone));
    }

    void anEmissionBeforeTheDestructionIsNotDeliveredTwice()
    {
        auto source = std::make_unique<Source>();
        auto ended = std::make_shared<std::optional<Outcome>>();
        waitOn(source.get(), nullptr, -1ms, ended);
        emit source->happened(1);
        source.reset();
        // The emission was still pending when the sender went, so the destruction wins and Gone is
        // recorded.
        QCOMPARE(*ended, std::optional(Outcome::Gone));
        // Spinning the event loop gives any queued delivery of the earlier emission a chance to
        // overwrite the outcome; it must not.
        QTest::qWait(20);
        QCOMPARE(*ended, std::optional(Outcome::Gone));
    }

    void aTimeoutEndsTheWait()
    {
        Source source;
        auto ended = std::make_shared<std::optional<Outcome>>();
        waitOn(&source, nullptr, 10ms, ended);
        QTRY_COMPARE(*ended, std::optional(Outcome::TimedOut));
        // The wait is already over, so this emission must not change the recorded TimedOut.
        emit source.happened(1);
        QTest::qWait(20);
        QCOMPARE(*ended, std::optional(Outcome::TimedOut));
    }
};

QTEST_GUILESS_MAIN(SignalOrGoneTest)
#include "tst_signalorgone.moc"
