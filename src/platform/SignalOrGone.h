#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <memory>

namespace brelta::platform {

// An awaitable that waits for `signal` of `sender`, and also ends when `lifetime` (the sender unless
// given) is destroyed first, or when `timeout` passes. The signal resumes the waiter from the event loop,
// as QCoro's own signal wait does; a destruction resumes it at once, inside the destructor, because at
// shutdown the objects go after the event loop has stopped: a waiter left suspended then would keep its
// frame, and every frame waiting on it, for good. So after the wait, touch only what the frame owns and
// check liveness as always (CODING.md, "Coroutines").
//
// co_await it by name: SignalOrGone done(reply, &QNetworkReply::finished); const auto why = co_await done;
template<typename Sender, typename Signal>
class SignalOrGone
{
public:
    enum class Outcome { Emitted, Gone, TimedOut };

    SignalOrGone(Sender *sender, Signal signal, QObject *lifetime = nullptr,
                 std::chrono::milliseconds timeout = std::chrono::milliseconds(-1))
        : m_sender(sender)
        , m_lifetime(lifetime ? lifetime : sender)
        , m_signal(signal)
        , m_timeout(timeout)
    {}
    SignalOrGone(const SignalOrGone &) = delete;
    SignalOrGone &operator=(const SignalOrGone &) = delete;
    ~SignalOrGone() { m_state->finish(Outcome::Gone, false); }

    // GCC 12 copies an awaitable awaited by name; the awaiter it gets refers to this one instead.
    struct Awaiter
    {
        SignalOrGone *wait;
        bool await_ready() const noexcept { return wait->ready(); }
        void await_suspend(std::coroutine_handle<> waiting) { wait->suspend(waiting); }
        Outcome await_resume() const noexcept { return wait->m_state->outcome; }
    };
    Awaiter operator co_await() &noexcept { return Awaiter{this}; }

private:
    bool ready() const noexcept { return !m_sender || !m_lifetime; }

    void suspend(std::coroutine_handle<> waiting)
    {
        // The connections hold the state, not this awaiter: a queued call already posted may still arrive
        // after the awaiter is gone, and then finds nobody waiting.
        const std::shared_ptr<State> state = m_state;
        state->waiting = waiting;
        state->emitted = QObject::connect(
            m_sender.data(), m_signal, m_sender.data(), [state] { state->finish(Outcome::Emitted, true); },
            Qt::QueuedConnection);
        state->gone =
            QObject::connect(m_lifetime.data(), &QObject::destroyed, [state] { state->finish(Outcome::Gone, true); });
        if (m_timeout.count() >= 0) {
            state->timer = std::make_unique<QTimer>();
            state->timer->setSingleShot(true);
            state->timedOut = QObject::connect(state->timer.get(), &QTimer::timeout,
                                               [state] { state->finish(Outcome::TimedOut, true); });
            state->timer->start(m_timeout);
        }
    }

    struct State
    {
        std::coroutine_handle<> waiting;
        QMetaObject::Connection emitted;
        QMetaObject::Connection gone;
        QMetaObject::Connection timedOut;
        std::unique_ptr<QTimer> timer;
        Outcome outcome = Outcome::Gone;

        void finish(Outcome how, bool resume)
        {
            if (!waiting)
                return;
            outcome = how;
            QObject::disconnect(emitted);
            QObject::disconnect(gone);
            QObject::disconnect(timedOut);
            if (timer)
                timer->stop();
            const std::coroutine_handle<> resumed = std::exchange(waiting, {});
            if (resume)
                resumed.resume();
        }
    };

    QPointer<Sender> m_sender;
    QPointer<QObject> m_lifetime;
    Signal m_signal;
    std::chrono::milliseconds m_timeout;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace brelta::platform
