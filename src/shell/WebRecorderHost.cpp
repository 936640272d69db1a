#include "shell/WebRecorderHost.h"

#include "recording/session/AudioRecorderManager.h"
#include "recording/session/RecordingsDirectory.h"
#include "recording/web/WebRecorderProcess.h"
#include "recording/web/WebRecordingWriter.h"

#include <QCoroTask>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcWebRecorderHost, "brelta.shell.WebRecorderHost")

namespace brelta::shell {

WebRecorderHost::WebRecorderHost(recording::AudioRecorderManager *manager, QObject *parent)
    : QObject(parent)
    , m_manager(manager)
    , m_recorder(std::make_shared<recording::WebRecorderProcess>())
{}

WebRecorderHost::~WebRecorderHost() = default;

void WebRecorderHost::setUp()
{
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
        return {};
    }
}

} // namespace brelta::shell
