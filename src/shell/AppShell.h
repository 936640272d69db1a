#pragma once

#include "shell/popovers/PopoverTable.h"

#include <QObject>
#include <QString>

namespace brelta::platform {
class ErrorTracker;
}

namespace brelta::shell {

class MainViewViewModel;
class Popovers;

// The application delegate as the parts it joins reach it: the wirings of the calendar, the messages and
// onboarding, the link router and the backend's session delegate. They include this, never the delegate,
// so that the delegate may include any of them.
class AppShell : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Popovers by the tray icon; see AppDelegate for what each does.
    virtual void showPopover(PopoverKind kind, bool activate = false) = 0;
    virtual void closePopover(PopoverKind kind) = 0;
    virtual bool isPopoverShown(PopoverKind kind) const = 0;
    virtual void showMainOrOnboarding() = 0;
    virtual void showMainPopover() = 0;
    virtual void showOnboardingPopover() = 0;
    virtual void showRecordingStartedPopover() = 0;
    virtual void closeNotificationPopover() = 0;
    virtual void showAlert(const QString &title, const QString &message) = 0;

    // The session and the process.
    virtual void setUser(const QString &userId, const QString &username) = 0;
    virtual void logOut() = 0;
    virtual void quit() = 0;

    // The popover windows (to put content into them), the main popover's panel model and the error tracker.
    virtual Popovers *popovers() const = 0;
    virtual MainViewViewModel *mainViewModel() const = 0;
    virtual platform::ErrorTracker *errorTracker() const = 0;

signals:
    // The popovers are built, the main view with them: panels may be put into it.
    void popoversSetUp();
    // The machine woke: timers that keep wall-clock times re-arm from it.
    void systemWoke();
};

} // namespace brelta::shell
