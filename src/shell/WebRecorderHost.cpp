/*
 * Hands the process's single web-view recorder to the recorder manager and ties its microphone use
 * to the permission manager's live authorisation; a static helper separately completes
 * crash-interrupted recordings, blocking its caller until the coroutine finishes.
 */
#include "shell/WebRecorderHost.h"

#include "platform/permissions/PermissionManager.h"
#include "recording/session/AudioRecorderManager.h"
#include "recording/session/RecordingsDirectory.h"
#include "recording/web/MicrophoneConsent.h"
#include "recording/web/WebRecorderProcess.h"
#include "recording/web/WebRecordingWriter.h"

#include <QCoroTask>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcWebRecorderHost, "brelta.shell.WebRecorderHost")

namespace brelta::shell {

namespace {

// The recorder panel starts no recording until the microphone is authorised; the web-view recorder holds to
// the same answer, asked afresh at each start.
class PermissionsConsent final : public recording::MicrophoneConsent
{
public:
    explicit PermissionsConsent(platform::PermissionManager *permissions) : m_permissions(permissions) {}

    bool microphoneAllowed() const override
    {
        // Asked on every call, never cached, so a permission revoked between recordings stops the
        // next start; a null manager never allows.
        return m_permissions && m_permissions->microphoneAuthStatus() == platform::MicrophoneAuthorization::Authorized;
    }

private:
    platform::PermissionManager *m_permissions;
};

} // namespace

WebRecorderHost::WebRecorderHost(recording::AudioRecorderManager *manager, platform::PermissionManager *permissions,
                                 QObject *parent)
    : QObject(parent)
    , m_manager(manager)
    , m_recorder(std::make_shared<recording::WebRecorderProcess>())
{
    // The recorder keeps the consent, which holds the raw permission manager pointer, so that
    // manager must outlive the recorder too.
    m_recorder->setMicrophoneConsent(std::make_shared<PermissionsConsent>(permissions));
}

WebRecorderHost::~WebRecorderHost() = default;

void WebRecorderHost::setUp()
{
    // std::exchange sets the flag and returns its old value, so any second call returns without
    // handing the recorder over again.
    if (std::exchange(m_setUp, true))
        return;
    m_manager->setWebViewRecorder(m_recorder);
}

QStringList WebRecorderHost::recoverInterruptedRecordings(const QString &folder)
{
    try {
        QCoro::Task<QStringList> recovering =
            recording::recoverInterruptedWebRecordings(recording::recordingsDirectory(folder));
        const QStringList completed = QCoro::waitFor(recovering);
        for (const QString &path : completed)
            qCInfo(lcWebRecorderHost).noquote() << "completed the interrupted web-view recording" << path;
        return completed;
    } catch (const std::exception &error) {
        // The chunk files stay where they are for the next launch.
        qCCritical(lcWebRecorderHost).noquote() << "cannot complete interrupted web-view recordings:" << error.what();
        // An empty list, so the caller cannot tell a failure from there being nothing to recover.
        return {};
    }
}

} // namespace brelta::shell
