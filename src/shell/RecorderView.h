#pragma once

#include "analytics/Event.h"
#include "recording/recorders/AudioRecordingState.h"
#include "shell/MicrophonePermissions.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

namespace brelta::analytics {
class AnalyticsManager;
}
namespace brelta::designsystem {
class AlertPresenter;
class BodyView;
class ErrorBanner;
class IconButton;
class MediaPill;
} // namespace brelta::designsystem
namespace brelta::platform {
class ErrorTracker;
}

namespace brelta::shell {

class RecordingSession;

struct RecorderViewDependencies
{
    RecordingSession *session = nullptr;
    // None: no permission gate; a start that cannot open the microphone fails with the session's error.
    MicrophonePermissions *permissions = nullptr;
    analytics::AnalyticsManager *analytics = nullptr;
    designsystem::AlertPresenter *alerts = nullptr;
    // May be null (not set up yet): failures are then only logged.
    platform::ErrorTracker *errorTracker = nullptr;
    // Opens the main popover again, after the microphone prompt was refused.
    std::function<void()> showMainPopover;
};

// The recorder row of the main popover: the way to start a recording (or first, the permissions it
// needs), or the running recording's stop and pause, or the paused one's "Continue" and stop, with the
// time recorded. Each control reports its interaction, then runs its own operation on the session; while
// one runs, the row ignores further presses, so a double click starts once and a stop never resumes. Only a
// stop or pause pressed while a start runs is kept, and done once the start has succeeded. While a recording
// cannot keep the other side of a call out, a banner under the row says so; the popover grows to hold it.
class RecorderView : public QWidget
{
    Q_OBJECT

public:
    enum class Operation { Start, Stop, Pause, Resume };

    static inline const QString kFailureTitle = QStringLiteral("Something went wrong. Please try again");

    explicit RecorderView(RecorderViewDependencies dependencies, QWidget *parent = nullptr);
    ~RecorderView() override;

    // "%02d:%02d:%02d" of hours, minutes and seconds; hours grow past two digits.
    static QString durationText(qint64 seconds);

    // Both permissions the recording needs are there.
    bool hasRequiredPermissions() const;
    // An operation on the session is under way.
    bool isBusy() const { return m_busy; }

signals:
    // A session operation the row started has ended, well or not.
    void operationFinished();
    // Other controls or the banner show: the row needs another height.
    void neededHeightChanged();

private:
    void refresh();
    void press(analytics::event::ComponentName component, Operation operation);
    QCoro::Task<> run(Operation operation);
    void report(const std::exception_ptr &failure);
    void sendInteraction(analytics::event::ComponentName component) const;
    void requestMicrophone();
    QCoro::Task<> askForMicrophone();
    void allowSystemAudio();

    RecorderViewDependencies m_deps;
    QWidget *m_stoppedRow;
    designsystem::MediaPill *m_record;
    designsystem::MediaPill *m_allowMicrophone;
    designsystem::MediaPill *m_allowSystemAudio;
    QWidget *m_runningRow;
    designsystem::IconButton *m_stop;
    designsystem::IconButton *m_pause;
    designsystem::MediaPill *m_continue;
    designsystem::IconButton *m_stopPaused;
    designsystem::BodyView *m_duration;
    designsystem::ErrorBanner *m_otherSideHeard;
    bool m_busy = false;
    Operation m_running = Operation::Start;
    std::optional<Operation> m_afterStart; // pressed while the start ran
    // The state and banner the row's height was last measured for.
    std::optional<std::pair<recording::AudioRecordingState, bool>> m_measuredFor;
};

} // namespace brelta::shell
