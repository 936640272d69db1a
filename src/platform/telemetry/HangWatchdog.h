#pragma once

#include <QObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace brelta::platform {

// Notices when the thread it was created on (the main thread) stays busy for longer than `threshold`
// without coming back to its event loop, and calls `onHang` — from a watcher thread of its own, once per
// hang — with how long the thread has been stuck.
//
// It watches only while the thread has work in hand: every event delivered to the thread, and every pass
// of its event loop, is a sign of life; the loop saying it is about to sleep puts the watcher to sleep
// until the next event. An idle program thus wakes neither thread (no periodic heartbeat), which keeps a
// laptop's processor asleep while nothing happens.
class HangWatchdog : public QObject
{
    Q_OBJECT

public:
    using HangCallback = std::function<void(std::chrono::milliseconds blockedFor)>;

    HangWatchdog(std::chrono::milliseconds threshold, HangCallback onHang, QObject *parent = nullptr);
    ~HangWatchdog() override;

    // The watcher thread's name, as the system shows it (/proc/<pid>/task/<tid>/comm).
    static constexpr const char *kWatcherThreadName = "hang-watcher";

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void markBusy();
    void markIdle();
    void watch();
    static qint64 nowMs();

    const std::chrono::milliseconds m_threshold;
    const HangCallback m_onHang;
    std::atomic<qint64> m_lastSignOfLifeMs;
    std::atomic<bool> m_idle{false};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_watcher;
};

} // namespace brelta::platform
