#pragma once

#include <QObject>
#include <QUrl>

#include <chrono>
#include <memory>

namespace brelta::platform {
class Clock;
class Timer;
} // namespace brelta::platform

namespace brelta::screens {

// The web sign-in's wait for its hand-over. The browser shows the sign-in (or sign-up) page, and the page
// sends the user back through a brelta: link carrying a code. Nothing may come back: the browser did not
// open, the desktop did not pass the link on, the page was closed. Once kHandOverWait has passed without a
// hand-over, or at once when the browser could not be asked, the wait is overdue and the user is told how to
// finish. Main thread only.
class WebSignInWait : public QObject
{
    Q_OBJECT

public:
    // Long enough to type an address and a password in the browser.
    static constexpr std::chrono::seconds kHandOverWait{90};

    // `clock` must outlive the wait.
    explicit WebSignInWait(platform::Clock *clock, QObject *parent = nullptr);
    ~WebSignInWait() override;

    // `page` was opened in the browser (or could not be: `browserOpened` false). A wait under way starts over.
    void start(const QUrl &page, bool browserOpened);
    // The hand-over came, or the user got past the sign-in another way.
    void finish();

    bool isWaiting() const { return !m_page.isEmpty(); }
    bool isOverdue() const { return m_overdue; }
    // The page the user is waited for on; empty when no wait runs.
    QUrl page() const { return m_page; }

signals:
    void overdueChanged(bool overdue);

private:
    void setOverdue(bool overdue);

    std::unique_ptr<platform::Timer> m_timer;
    QUrl m_page;
    bool m_overdue = false;
};

} // namespace brelta::screens
