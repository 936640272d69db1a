#pragma once

#include "shell/popovers/PopoverSurface.h"

#include <QPointer>

#include <functional>
#include <memory>

namespace brelta::designsystem {
class BodyView;
class BrandButton;
} // namespace brelta::designsystem
namespace brelta::platform {
class Clock;
class SettingsStore;
class Timer;
} // namespace brelta::platform

namespace brelta::shell {

class RecordingSession;

// "Brelta is currently on", and while privacy control is off, the headset warning with "Go to settings".
// The stored switch is read each time the popover shows. While the recording of `session` cannot keep the
// other side of a call out, a banner says so, as soon as the session knows.
class RecordingStartedRoot : public PopoverSurface
{
    Q_OBJECT

public:
    RecordingStartedRoot(platform::SettingsStore *settings, std::function<void()> goToSettings,
                         QWidget *parent = nullptr, RecordingSession *session = nullptr);

    bool isWarningShown() const;
    bool isOtherSideHeardShown() const;
    void refresh();

signals:
    // The banner came or went while the popover may be shown: it needs another height (heightAt).
    void contentChanged();

protected:
    void showEvent(QShowEvent *event) override;

private:
    platform::SettingsStore *m_settings;
    QPointer<RecordingSession> m_session;
    QWidget *m_warning;
    QWidget *m_otherSideHeard;
};

// "Session finished" and when the feedback comes; after a recording its recorder ended early, that it did.
class RecordingEndedRoot : public PopoverSurface
{
    Q_OBJECT

public:
    static inline const QString kStoppedEarlyText =
        QStringLiteral("The recording stopped early. What was recorded until then is on its way.");

    explicit RecordingEndedRoot(QWidget *parent = nullptr);

    void setStoppedEarly(bool stoppedEarly);
    bool isStoppedEarlyShown() const;

private:
    QWidget *m_stoppedEarly;
};

// "Brelta is currently on", and within the last 15 minutes the minutes left with "Extend".
class RecordingReminderRoot : public PopoverSurface
{
    Q_OBJECT

public:
    static constexpr int kExtendRowMinutes = 15;
    static constexpr double kExtensionSeconds = 7200;

    // Whole minutes of the maximum less whole minutes recorded; never below 1.
    static int minutesLeft(double maxRecordingSeconds, qint64 recordedSeconds);
    static QString minutesLeftText(int minutes);

    // `close` closes this popover; "Extend" calls it, then lengthens the session by two hours.
    RecordingReminderRoot(RecordingSession *session, std::function<void()> close, QWidget *parent = nullptr);

    bool isExtendRowShown() const;
    QString minutesText() const;
    void refresh();

private:
    void extend();

    QPointer<RecordingSession> m_session;
    std::function<void()> m_close;
    QWidget *m_extendRow;
    designsystem::BodyView *m_minutes;
};

// "Click here to record anytime", which closes on a tap or 3 s after it shows.
class PostOnboardingRoot : public PopoverSurface
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kShownFor{3000};

    PostOnboardingRoot(platform::Clock *clock, std::function<void()> close, QWidget *parent = nullptr);
    ~PostOnboardingRoot() override;

protected:
    void showEvent(QShowEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    std::function<void()> m_close;
    std::unique_ptr<platform::Timer> m_timer;
};

} // namespace brelta::shell
