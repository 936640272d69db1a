/*
 * Forwards the backend client's session calls to the published application delegate; before
 * publish(), or once the QPointer sees that delegate destroyed, each call is only logged as a
 * warning.
 */
#include "shell/SharedAppDelegate.h"

#include "shell/AppShell.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcSharedAppDelegate, "brelta.shell.SharedAppDelegate")

namespace brelta::shell {

void SharedAppDelegate::publish(AppShell *delegate)
{
    // A later publish replaces the earlier delegate; publishing null makes every call warn again.
    m_delegate = delegate;
}

void SharedAppDelegate::logOut()
{
    if (!m_delegate) {
        qCWarning(lcSharedAppDelegate) << "sign-out asked for before the application delegate exists";
        return;
    }
    m_delegate->logOut();
}

void SharedAppDelegate::setUser(const QString &userId, const QString &username)
{
    if (!m_delegate) {
        qCWarning(lcSharedAppDelegate) << "a user was set before the application delegate exists";
        return;
    }
    m_delegate->setUser(userId, username);
}

} // namespace brelta::shell
