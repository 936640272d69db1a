/*
 * Lays out two rows that take turns, with a banner beneath them. The stopped row holds Record or a
 * permission pill. The running row holds stop and pause, or Continue and stop, plus the elapsed
 * time. `refresh` derives every control's visibility from the session state and the permissions,
 * and it runs again on each session or permission signal. Each button goes through `press`, which
 * logs the click and starts `run`, a coroutine that sets the busy flag, calls the session through
 * `callSession`, reports any failure and then chains a queued stop or pause. `m_busy`, `m_running`
 * and `m_afterStart` are the state that `press` and `run` share.
 */
#include "shell/RecorderView.h"

#include "analytics/AnalyticsManager.h"
#include "designsystem/components/Alert.h"
#include "designsystem/components/Banners.h"
#include "designsystem/components/MediaPill.h"
#include "designsystem/foundation/Colors.h"
#include "designsystem/foundation/IconView.h"
#include "designsystem/foundation/TextView.h"
#include "platform/telemetry/ErrorTracker.h"
#include "shell/RecordingSession.h"

#include <QHBoxLayout>
#include <QLoggingCategory>
#include <QVBoxLayout>

#include <stdexcept>

Q_LOGGING_CATEGORY(lcRecorderView, "brelta.shell.RecorderView")

namespace brelta::shell {

namespace {

using analytics::event::ComponentName;
using designsystem::Colors;
using designsystem::IconButton;
using designsystem::IconName;
using designsystem::MediaPill;
using recording::AudioRecordingState;
using Status = MicrophonePermissions::MicrophoneStatus;

// Spacing and padding in pixels: between the stacked pills, between the running controls, and
// above and below the running row.
constexpr int kStoppedSpacing = 12;
constexpr int kRunningSpacing = 8;
constexpr int kRunningVerticalPadding = 24;

// Frame-owned: the view and the session may go while the operation runs.
QCoro::Task<> callSession(QPointer<RecordingSession> session, RecorderView::Operation operation)
{
    if (!session)
        throw std::runtime_error("there is no recording session");
    using Operation = RecorderView::Operation;
    // Start, Stop and Pause map to their calls; any other value resumes.
    QCoro::Task<> task = operation == Operation::Start   ? session->startRecording()
                         : operation == Operation::Stop  ? session->stopRecording()
                         : operation == Operation::Pause ? session->pauseRecording()
                                                         : session->resumeRecording();
    co_await std::move(task);
}

} // namespace

RecorderView::RecorderView(RecorderViewDependencies dependencies, QWidget *parent)
    : QWidget(parent)
    , m_deps(std::move(dependencies))
    , m_stoppedRow(new QWidget(this))
    , m_record(new MediaPill(QStringLiteral("Record"), IconName::Mic))
    , m_allowMicrophone(new MediaPill(QStringLiteral("Allow microphone permission"), IconName::Mic))
    , m_allowSystemAudio(new MediaPill(QStringLiteral("Allow system audio permission"), IconName::Mic))
    , m_runningRow(new QWidget(this))
    , m_stop(new IconButton(IconName::Stop, IconButton::Size::Large, Colors::negative()))
    , m_pause(new IconButton(IconName::PauseRounded, IconButton::Size::Large, Colors::overlay10()))
    , m_continue(new MediaPill(QStringLiteral("Continue"), IconName::Mic))
    , m_stopPaused(new IconButton(IconName::Stop, IconButton::Size::Large, Colors::negative()))
    , m_duration(new designsystem::BodyView(durationText(0), designsystem::BodySize::Small,
                                            designsystem::BodyWeight::Regular, Colors::gray100()))
    , m_otherSideHeard(new designsystem::ErrorBanner(RecordingSession::kOtherSideHeardText, {}, this))
{
    m_otherSideHeard->setObjectName(QStringLiteral("otherSideHeardBanner"));
    m_record->setObjectName(QStringLiteral("recordButton"));
    m_allowMicrophone->setObjectName(QStringLiteral("allowMicrophoneButton"));
    m_allowSystemAudio->setObjectName(QStringLiteral("allowSystemAudioButton"));
    m_stop->setObjectName(QStringLiteral("stopButton"));
    m_pause->setObjectName(QStringLiteral("pauseButton"));
    m_continue->setObjectName(QStringLiteral("continueButton"));
    m_stopPaused->setObjectName(QStringLiteral("stopPausedButton"));
    m_duration->setObjectName(QStringLiteral("durationText"));
    // Stop and Pause are icon-only buttons, so they get spoken names here; Continue carries its
    // own text.
    m_stop->setAccessibleName(QStringLiteral("Stop"));
    m_stopPaused->setAccessibleName(QStringLiteral("Stop"));
    m_pause->setAccessibleName(QStringLiteral("Pause"));

    auto *stopped = new QVBoxLayout(m_stoppedRow);
    stopped->setContentsMargins(0, 0, 0, 0);
    stopped->setSpacing(kStoppedSpacing);
    for (MediaPill *pill : {m_record, m_allowMicrophone, m_allowSystemAudio})
        stopped->addWidget(pill, 0, Qt::AlignLeading);

    auto *running = new QHBoxLayout(m_runningRow);
    running->setContentsMargins(0, kRunningVerticalPadding, 0, kRunningVerticalPadding);
    running->setSpacing(kRunningSpacing);
    // All four controls are added up front, and `refresh` shows only the pair that fits the state,
    // so Stop and Stop-while-paused sit in the same row.
    for (QWidget *control : std::initializer_list<QWidget *>{m_continue, m_stop, m_stopPaused, m_pause})
        running->addWidget(control, 0, Qt::AlignVCenter);
    // The stretch pushes the duration text to the row's trailing edge.
    running->addStretch();
    running->addWidget(m_duration, 0, Qt::AlignVCenter);
    m_duration->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Both rows share one line with equal stretch; `refresh` sets their visibility as opposites,
    // so only one takes the space.
    row->addWidget(m_stoppedRow, 1, Qt::AlignTop);
    row->addWidget(m_runningRow, 1);
    column->addLayout(row);
    column->addWidget(m_otherSideHeard);

    connect(m_record, &QAbstractButton::clicked, this,
            [this] { press(ComponentName::StartRecordingButton, Operation::Start); });
    connect(m_stop, &QAbstractButton::clicked, this,
            [this] { press(ComponentName::StopRecordingButton, Operation::Stop); });
    connect(m_pause, &QAbstractButton::clicked, this,
            [this] { press(ComponentName::PauseRecordingButton, Operation::Pause); });
    connect(m_continue, &QAbstractButton::clicked, this,
            [this] { press(ComponentName::ResumeRecordingButton, Operation::Resume); });
    connect(m_stopPaused, &QAbstractButton::clicked, this,
            [this] { press(ComponentName::StopRecordingButton, Operation::Stop); });
    connect(m_allowMicrophone, &QAbstractButton::clicked, this, &RecorderView::requestMicrophone);
    connect(m_allowSystemAudio, &QAbstractButton::clicked, this, &RecorderView::allowSystemAudio);

    // Without a session there are no signals to follow, and `refresh` treats the state as Stopped.
    if (m_deps.session) {
        connect(m_deps.session, &RecordingSession::stateChanged, this, &RecorderView::refresh);
        connect(m_deps.session, &RecordingSession::durationChanged, this, &RecorderView::refresh);
        connect(m_deps.session, &RecordingSession::otherSideHeardChanged, this, &RecorderView::refresh);
    }
    if (m_deps.permissions)
        connect(m_deps.permissions, &MicrophonePermissions::changed, this, &RecorderView::refresh);
    // `m_measuredFor` starts empty, so this first refresh always measures and emits
    // `neededHeightChanged`.
    refresh();
}

RecorderView::~RecorderView() = default;

QString RecorderView::durationText(qint64 seconds)
{
    // Negative input shows as 00:00:00. For 3725 seconds: 3725/3600 = 1 hour, 125/60 = 2 minutes,
    // 125%60 = 5, giving 01:02:05; 360000 gives 100:00:00.
    seconds = std::max<qint64>(seconds, 0);
    return QString::asprintf("%02lld:%02lld:%02lld", seconds / 3600, (seconds % 3600) / 60, seconds % 60);
}

bool RecorderView::hasRequiredPermissions() const
{
    // With no permission object the gate is open, so Record always shows.
    if (!m_deps.permissions)
        return true;
    return m_deps.permissions->microphoneStatus() == Status::Authorized && m_deps.permissions->hasSystemAudioAccess();
}

void RecorderView::refresh()
{
    const AudioRecordingState state = m_deps.session ? m_deps.session->state() : AudioRecordingState::Stopped;
    const bool stopped = state == AudioRecordingState::Stopped;
    m_stoppedRow->setVisible(stopped);
    m_runningRow->setVisible(!stopped);

    const bool permitted = hasRequiredPermissions();
    const bool microphone = m_deps.permissions && m_deps.permissions->microphoneStatus() == Status::Authorized;
    m_record->setVisible(permitted);
    // Exactly one pill of the stopped row shows. Without the microphone, the microphone pill; with
    // the microphone but no system audio, the system-audio pill; with both, Record.
    m_allowMicrophone->setVisible(!permitted && !microphone);
    m_allowSystemAudio->setVisible(!permitted && microphone);

    const bool recording = state == AudioRecordingState::Recording;
    m_stop->setVisible(recording);
    m_pause->setVisible(recording);
    m_continue->setVisible(state == AudioRecordingState::Paused);
    m_stopPaused->setVisible(state == AudioRecordingState::Paused);
    m_duration->setText(durationText(m_deps.session ? m_deps.session->recordingDuration() : 0));
    // A state other than Stopped can only come from a session, so the session is non-null whenever
    // it is dereferenced here.
    const bool otherSideHeard = !stopped && m_deps.session->otherSideHeard();
    m_otherSideHeard->setVisible(otherSideHeard);
    const std::pair shown(state, otherSideHeard);
    // Height is re-measured only when the state or the banner changes, not on every duration tick.
    if (shown != m_measuredFor) {
        m_measuredFor = shown;
        // Measured at once, not at the next layout pass (none comes while the popover is closed): the popover
        // takes its new height from it.
        layout()->invalidate();
        // The nested row layouts cache their sizes as well, so invalidating only the top layout
        // would leave stale heights.
        for (QLayout *nested : findChildren<QLayout *>())
            nested->invalidate();
        updateGeometry();
        emit neededHeightChanged();
    }
}

void RecorderView::sendInteraction(ComponentName component) const
{
    analytics::sendClick(m_deps.analytics, analytics::event::ScreenName::MainView, component);
}

void RecorderView::press(ComponentName component, Operation operation)
{
    if (m_busy) {
        // The row offers stop and pause from the press of Record on, while the recorder may take seconds to
        // start: the user's stop or pause is done once the start has ended, never dropped. A stop wins.
        const bool afterStart = operation == Operation::Stop || operation == Operation::Pause;
        // Only a running Start queues. A second Pause replaces the first, a Stop replaces a Pause,
        // and once a Stop is queued every later press is ignored. Example: Record, then Pause,
        // then Stop queues Stop; a further Pause is dropped.
        if (m_running == Operation::Start && afterStart && m_afterStart != Operation::Stop) {
            sendInteraction(component);
            m_afterStart = operation;
            return;
        }
        qCDebug(lcRecorderView) << "a press while the previous operation runs; ignored";
        return;
    }
    sendInteraction(component);
    // The end of `run` is seen through `operationFinished`, not through its task.
    run(operation);
}

QCoro::Task<> RecorderView::run(Operation operation)
{
    m_busy = true;
    m_running = operation;
    // The view may be destroyed during the await, so after it only this guard is trusted before
    // members are touched.
    QPointer<RecorderView> self(this);
    std::exception_ptr failure;
    try {
        QCoro::Task<> task = callSession(m_deps.session, operation);
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    m_busy = false;
    // The queued operation is taken out before anything else, so the chained `run` starts with
    // nothing queued.
    const std::optional<Operation> next = std::exchange(m_afterStart, std::nullopt);
    if (failure)
        report(failure);
    // This is emitted between the two operations too, before a chained stop or pause begins.
    emit operationFinished();
    // A failed start drops what was queued, because there is no recording to stop or pause.
    if (next && !failure)
        run(*next);
    else if (next)
        qCInfo(lcRecorderView) << "the start failed: nothing to stop or pause";
}

void RecorderView::report(const std::exception_ptr &failure)
{
    try {
        // Rethrowing recovers the type: a std::exception yields its message and is tracked as it
        // is, while anything else gets a fixed name and text.
        std::rethrow_exception(failure);
    } catch (const std::exception &error) {
        qCWarning(lcRecorderView).noquote() << "the recording control failed:" << error.what();
        if (m_deps.errorTracker)
            m_deps.errorTracker->captureError(error);
    } catch (...) {
        qCWarning(lcRecorderView) << "the recording control failed";
        if (m_deps.errorTracker)
            m_deps.errorTracker->captureError(QStringLiteral("RecordingControlError"),
                                              QStringLiteral("the recording session failed"));
    }
    // The alert carries only the title and an empty body.
    if (m_deps.alerts)
        m_deps.alerts->showAlert(kFailureTitle, QString());
}

void RecorderView::requestMicrophone()
{
    sendInteraction(ComponentName::AllowMicrophonePermission);
    if (!m_deps.permissions)
        return;
    // Denied opens the system settings; Restricted and Authorized leave nothing to ask for; only
    // NotDetermined prompts.
    switch (m_deps.permissions->microphoneStatus()) {
    case Status::Denied:
        m_deps.permissions->openMicrophoneSettings();
        return;
    case Status::Restricted:
    case Status::Authorized:
        return;
    case Status::NotDetermined:
        askForMicrophone();
        return;
    }
}

QCoro::Task<> RecorderView::askForMicrophone()
{
    QPointer<RecorderView> self(this);
    QPointer<MicrophonePermissions> permissions = m_deps.permissions;
    QCoro::Task<bool> ask = permissions->requestMicrophoneAccess();
    // The permissions pointer is taken before the await, and the view is checked after it, because
    // either may be gone by the time the prompt answers.
    const bool granted = co_await std::move(ask);
    // A refusal closed nothing the user can see; bring the popover back with the pill still offered.
    if (self && !granted && m_deps.showMainPopover)
        m_deps.showMainPopover();
}

void RecorderView::allowSystemAudio()
{
    sendInteraction(ComponentName::AllowSystemAudioPermission);
    if (!m_deps.permissions)
        return;
    // The cached system-audio state is re-read before the settings open.
    m_deps.permissions->refreshSystemAudioAccess();
    m_deps.permissions->openSystemAudioSettings();
}

} // namespace brelta::shell
