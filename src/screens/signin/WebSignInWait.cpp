/*
 * Tracks one sign-in hand-over. start() records the page and either arms a single-shot timer or,
 * without a browser, goes overdue at once. The timeout marks the wait overdue, and finish() stops
 * the timer and clears the page.
 */
#include "screens/signin/WebSignInWait.h"

#include "platform/Clock.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcWebSignInWait, "brelta.screens.WebSignInWait")

namespace brelta::screens {

WebSignInWait::WebSignInWait(platform::Clock *clock, QObject *parent) : QObject(parent), m_timer(clock->createTimer())
{
    connect(m_timer.get(), &platform::Timer::timeout, this, [this] {
        qCInfo(lcWebSignInWait) << "no sign-in came back from the browser; the user is told how to finish";
        setOverdue(true);
    });
}

WebSignInWait::~WebSignInWait() = default;

void WebSignInWait::start(const QUrl &page, bool browserOpened)
{
    m_page = page;
    if (browserOpened) {
        // Restarting the timer lets a new start replace a wait already running.
        m_timer->start(kHandOverWait, platform::Timer::Mode::SingleShot);
        setOverdue(false);
    } else {
        m_timer->stop();
        setOverdue(true);
    }
}

void WebSignInWait::finish()
{
    m_timer->stop();
    m_page.clear();
    setOverdue(false);
}

void WebSignInWait::setOverdue(bool overdue)
{
    // A signal is sent only when the flag changes, so repeated starts without a browser emit once.
    if (std::exchange(m_overdue, overdue) != overdue)
        emit overdueChanged(overdue);
}

} // namespace brelta::screens
