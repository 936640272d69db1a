/*
 * Adapts the recorder manager to the shell's RecordingSession seam. Queries and controls go
 * straight to the manager; the manager's change signals are relayed as the session's own, and its
 * delegate and presenter callbacks become the session's signals. Construction registers this
 * object with the manager, and destruction takes that registration back, so the manager has to
 * outlive the session.
 */
#include "shell/RecorderManagerSession.h"

#include "recording/session/AudioRecorderManager.h"

namespace brelta::shell {

RecorderManagerSession::RecorderManagerSession(recording::AudioRecorderManager *manager, QObject *parent)
    : RecordingSession(parent)
    , m_manager(manager)
{
    // From here on, the manager's finish, full-disk, early-stop and reminder calls arrive in the
    // handle and show methods below.
    m_manager->setDelegate(this);
    m_manager->setPresenter(this);
    connect(m_manager, &recording::AudioRecorderManager::recordingStateChanged, this, &RecordingSession::stateChanged);
    // Both the duration and the maximum feed one signal, so listeners re-read both values on
    // either change.
    connect(m_manager, &recording::AudioRecorderManager::recordingDurationChanged, this,
            &RecordingSession::durationChanged);
    connect(m_manager, &recording::AudioRecorderManager::maxRecordingDurationChanged, this,
            &RecordingSession::durationChanged);
    connect(m_manager, &recording::AudioRecorderManager::otherSideHeardChanged, this,
            &RecordingSession::otherSideHeardChanged);
}

RecorderManagerSession::~RecorderManagerSession()
{
    // The delegate is cleared only while it is still this object, so a delegate set later by
    // another object stays in place; the presenter is cleared every time.
    if (m_manager->delegate() == this)
        m_manager->setDelegate(nullptr);
    m_manager->setPresenter(nullptr);
}

recording::AudioRecordingState RecorderManagerSession::state() const
{
    return m_manager->recordingState();
}

bool RecorderManagerSession::hasDisplayedRecordingPopover() const
{
    return m_manager->hasDisplayedRecordingPopover();
}

void RecorderManagerSession::setHasDisplayedRecordingPopover(bool shown)
{
    m_manager->setHasDisplayedRecordingPopover(shown);
}

void RecorderManagerSession::setUsername(const QString &)
{
    // The manager takes the owner of each recording from the stored user name when it starts.
}

QCoro::Task<> RecorderManagerSession::startPracticeRecording(QMap<QString, QString> sourceParams)
{
    // Same purpose as `startRecording`; the only difference is that the source parameters travel
    // with this start.
    return m_manager->startRecording(recording::RecordingPurpose::Practice, std::move(sourceParams));
}

QCoro::Task<> RecorderManagerSession::stopRecording()
{
    return m_manager->stopRecording();
}

QCoro::Task<> RecorderManagerSession::startRecording()
{
    // No source parameters are passed here, unlike `startPracticeRecording`.
    return m_manager->startRecording(recording::RecordingPurpose::Practice);
}

QCoro::Task<> RecorderManagerSession::pauseRecording()
{
    return m_manager->pauseRecording();
}

QCoro::Task<> RecorderManagerSession::resumeRecording()
{
    return m_manager->resumeRecording();
}

qint64 RecorderManagerSession::recordingDuration() const
{
    return m_manager->recordingDuration();
}

double RecorderManagerSession::maxRecordingDuration() const
{
    return m_manager->maxRecordingDuration();
}

void RecorderManagerSession::setMaxRecordingDuration(double seconds)
{
    // The new maximum is only stored here; re-arming the automatic stop for it takes a separate
    // `scheduleAutomaticStop` call.
    m_manager->setMaxRecordingDuration(seconds);
}

void RecorderManagerSession::scheduleAutomaticStop()
{
    m_manager->scheduleAutomaticStop();
}

bool RecorderManagerSession::otherSideHeard() const
{
    return m_manager->otherSideHeard();
}

void RecorderManagerSession::handleRecordingFinished(bool isTooShort, const std::optional<QString> &errorMessage)
{
    // The manager's callback and the signal carry the same values, so a null message means the
    // recording was queued.
    emit recordingFinished(isTooShort, errorMessage);
}

void RecorderManagerSession::handleRecordingStoppedByFullDisk(bool queued)
{
    emit stoppedByFullDisk(queued);
}

void RecorderManagerSession::handleRecordingStoppedEarly()
{
    emit stoppedEarly();
}

void RecorderManagerSession::showRecordingReminderPopover()
{
    emit reminderDue();
}

} // namespace brelta::shell
