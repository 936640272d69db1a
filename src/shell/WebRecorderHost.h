#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace brelta::recording {
class AudioRecorderManager;
class MicrophoneConsent;
class WebRecorderProcess;
} // namespace brelta::recording

namespace brelta::platform {
class PermissionManager;
}

namespace brelta::shell {

// Owns the process's web-view recorder; setUp() (a launch step, once the tray is up) hands it to the recorder
// manager. The recorder runs the browser engine in a process of its own, started with a privacy recording
// and ended with it: nothing of the engine runs while Brelta idles. It records only while the permission
// state says the microphone is allowed, as the recorder panel requires before any recording.
class WebRecorderHost : public QObject
{
    Q_OBJECT

public:
    // Both must outlive the host and its recorder; without `permissions` nothing allows the microphone.
    WebRecorderHost(recording::AudioRecorderManager *manager, platform::PermissionManager *permissions,
                    QObject *parent = nullptr);
    ~WebRecorderHost() override;

    void setUp();
    bool isSetUp() const { return m_setUp; }
    const std::shared_ptr<recording::WebRecorderProcess> &recorder() const { return m_recorder; }

    // Completes the web-view recordings a crash left in `folder` into the ".m4a" files the upload queue
    // recovers. Call it before the queue is made: the queue notes the folder's recordings when it is. Keeps
    // the event loop running until it is done; returns the files made.
    static QStringList recoverInterruptedRecordings(const QString &folder);

private:
    recording::AudioRecorderManager *m_manager;
    std::shared_ptr<recording::WebRecorderProcess> m_recorder;
    bool m_setUp = false;
};

} // namespace brelta::shell
