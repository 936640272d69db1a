#pragma once

// The fixed world the screens are rendered in: a clock that stands still, an in-process local backend
// with its seeded user signed in, and recording sessions, permissions and shells that hold whatever state
// a shot puts them in and do nothing when pressed.

#include "backend/client/ApiClient.h"
#include "backend/client/KeychainStore.h"
#include "backend/client/SessionDelegate.h"
#include "designsystem/components/Alert.h"
#include "devserver/DevServer.h"
#include "messages/MessagesShell.h"
#include "messages/RecordingControl.h"
#include "platform/Clock.h"
#include "platform/SettingsStore.h"
#include "platform/keyring/SecretStore.h"
#include "screens/onboarding/OnboardingSeams.h"
#include "shell/MicrophonePermissions.h"
#include "shell/RecordingSession.h"

#include <QTemporaryDir>

#include <memory>

namespace brelta::screenshots {

using recording::AudioRecordingState;

// One recording as every screen sees it: the recorder row, the cards, the trial page and the reminder.
class FixedRecording final : public shell::RecordingSession
{
    Q_OBJECT

public:
    AudioRecordingState state() const override { return m_state; }
    bool hasDisplayedRecordingPopover() const override { return true; }
    void setHasDisplayedRecordingPopover(bool) override {}
    void setUsername(const QString &) override {}
    QCoro::Task<> startPracticeRecording(QMap<QString, QString> sourceParams) override;
    QCoro::Task<> stopRecording() override;
    QCoro::Task<> startRecording() override;
    QCoro::Task<> pauseRecording() override;
    QCoro::Task<> resumeRecording() override;
    qint64 recordingDuration() const override { return m_seconds; }
    double maxRecordingDuration() const override { return m_max; }
    void setMaxRecordingDuration(double seconds) override { m_max = seconds; }
    void scheduleAutomaticStop() override {}
    bool otherSideHeard() const override { return m_otherSideHeard; }

    // Sets the state and the time recorded, and tells every screen. The other side of a call is kept out.
    void set(AudioRecordingState state, qint64 seconds = 0, double maxSeconds = 7200);
    // The recording goes on with the other side of the call in it.
    void setOtherSideHeard(bool heard);

private:
    AudioRecordingState m_state = AudioRecordingState::Stopped;
    bool m_otherSideHeard = false;
    qint64 m_seconds = 0;
    double m_max = 7200;
};

// The same recording through the message cards' seam.
class CardRecording final : public messages::RecordingControl
{
public:
    explicit CardRecording(FixedRecording *recording);
    AudioRecordingState state() const override { return m_recording->state(); }
    qint64 recordingDuration() const override { return m_recording->recordingDuration(); }
    QCoro::Task<> startPracticeRecording() override;
    QCoro::Task<> stopRecording() override;
    void restartRecordingReminder() override {}
    void setHasDisplayedRecordingPopover(bool) override {}

private:
    FixedRecording *m_recording;
};

// The same recording through the trial page's seam.
class TrialRecording final : public screens::TrialRecorder
{
public:
    explicit TrialRecording(FixedRecording *recording);
    AudioRecordingState state() const override { return m_recording->state(); }
    qint64 recordingDuration() const override { return m_recording->recordingDuration(); }
    QCoro::Task<> startOnboardingRecording() override;
    QCoro::Task<> stopRecording() override;

private:
    FixedRecording *m_recording;
};

class GrantedPermissions final : public shell::MicrophonePermissions
{
public:
    MicrophoneStatus microphoneStatus() const override { return status; }
    bool hasSystemAudioAccess() const override { return systemAudio; }
    QCoro::Task<bool> requestMicrophoneAccess() override;
    void refreshSystemAudioAccess() override {}
    void openMicrophoneSettings() override {}
    void openSystemAudioSettings() override {}

    MicrophoneStatus status = MicrophoneStatus::Authorized;
    bool systemAudio = true;
};

// The application as the cards, the sign-in form and the pages reach it: nothing happens.
class QuietShell final : public messages::MessagesShell,
                         public backend::SessionDelegate,
                         public designsystem::AlertPresenter
{
public:
    bool isNotificationPopoverShown() const override { return true; }
    void showNotificationPopover() override {}
    void closeNotificationPopover() override {}
    void showRecorderPanel() override {}
    void showRecordingStartedPopover() override {}
    void showModalAlert(const QString &, const QString &) override {}
    void openUrl(const QUrl &) override {}
    void logOut() override {}
    void setUser(const QString &, const QString &) override {}
    void showAlert(const QString &, const QString &) override {}
};

class NoGoogleAccount final : public screens::GoogleConnection
{
public:
    bool hasConnectedUser() const override { return false; }
    QCoro::Task<> signIn() override;
};

// The wall clock every screen reads: Tuesday 10 March 2026, 10:00 UTC.
QDateTime fixedNow();

struct ScreenData
{
    ScreenData();
    ~ScreenData();

    // Signs the seeded user in through the local backend; false (with a message on stderr) when it failed.
    bool signIn();
    // Runs the event loop until `condition` holds or `timeoutMs` passed; returns the condition.
    static bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 5000);

    QTemporaryDir storage;
    platform::ManualClock clock{fixedNow()};
    devserver::DevServer server;
    platform::SettingsStore settings;
    platform::SecretStore secrets{std::chrono::seconds(3)};
    backend::KeychainStore keychain;
    QuietShell shell;
    std::unique_ptr<backend::ApiClient> client;
    FixedRecording recording;
    CardRecording cardRecording{&recording};
    TrialRecording trialRecording{&recording};
    GrantedPermissions permissions;
    NoGoogleAccount google;
};

} // namespace brelta::screenshots
