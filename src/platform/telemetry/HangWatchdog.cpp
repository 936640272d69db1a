#include "platform/telemetry/HangWatchdog.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>

#include <pthread.h>

namespace brelta::platform {

HangWatchdog::HangWatchdog(std::chrono::milliseconds threshold, HangCallback onHang, QObject *parent)
    : QObject(parent)
    , m_threshold(threshold)
    , m_onHang(std::move(onHang))
    , m_lastSignOfLifeMs(nowMs())
{
    // Application-wide: the filter sees every event delivered on this thread, whatever its receiver.
    if (QCoreApplication *application = QCoreApplication::instance())
        application->installEventFilter(this);
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance(thread())) {
        // A loop that only polls (processEvents without waiting) is alive too, even when nothing arrives.
        connect(dispatcher, &QAbstractEventDispatcher::awake, this, &HangWatchdog::markBusy, Qt::DirectConnection);
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &HangWatchdog::markIdle,
                Qt::DirectConnection);
    }
    m_watcher = std::thread(&HangWatchdog::watch, this);
    pthread_setname_np(m_watcher.native_handle(), kWatcherThreadName);
}

HangWatchdog::~HangWatchdog()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_watcher.join();
}

bool HangWatchdog::eventFilter(QObject *watched, QEvent *event)
{
    markBusy();
    return QObject::eventFilter(watched, event);
}

void HangWatchdog::markBusy()
{
    m_lastSignOfLifeMs.store(nowMs(), std::memory_order_relaxed);
    if (m_idle.exchange(false)) {
        // Taking the mutex orders this wake after the watcher's look at m_idle: it cannot be lost.
        {
            std::lock_guard lock(m_mutex);
        }
        m_wake.notify_one();
    }
}

void HangWatchdog::markIdle()
{
    m_idle.store(true);
}

void HangWatchdog::watch()
{
    // Look four times per threshold, so a hang is noticed within 1.25 thresholds.
    const auto period = std::max<std::chrono::milliseconds>(m_threshold / 4, std::chrono::milliseconds(10));
    qint64 reportedSignOfLife = -1; // the sign of life after which the current hang was reported
    std::unique_lock lock(m_mutex);
    while (true) {
        m_wake.wait(lock, [this] { return m_stopping || !m_idle.load(); });
        if (m_wake.wait_for(lock, period, [this] { return m_stopping; }))
            return;
        if (m_idle.load())
            continue;
        const qint64 lastSignOfLife = m_lastSignOfLifeMs.load(std::memory_order_relaxed);
        const auto blockedFor = std::chrono::milliseconds(nowMs() - lastSignOfLife);
        if (blockedFor > m_threshold && lastSignOfLife != reportedSignOfLife) {
            reportedSignOfLife = lastSignOfLife;
            lock.unlock();
            m_onHang(blockedFor);
            lock.lock();
        }
    }
}

qint64 HangWatchdog::nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace brelta::platform
