/*
 * Tracks whether the microphone and the system audio can be recorded, by asking an
 * AudioAccessProbe and turning each answer into a state whose change signal fires only when it
 * differs. The microphone is probed only once consent was stored or given in this run; without it
 * the state is NotDetermined. Each probe takes a generation number, and its answer is applied only
 * if no newer probe started and the manager still exists. A default source that records an output
 * is remembered, so the alert can tell the user what to change.
 */
#include "platform/permissions/PermissionManager.h"

#include "platform/SettingsStore.h"
#include "platform/StoredSettings.h"

#include <QLoggingCategory>
#include <QPointer>

Q_LOGGING_CATEGORY(lcPermissions, "brelta.platform.PermissionManager")

namespace brelta::platform {

PermissionManager::PermissionManager(SettingsStore *settings, std::unique_ptr<AudioAccessProbe> probe, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_probe(probe ? std::move(probe) : std::make_unique<PulseAudioAccessProbe>())
{
    qRegisterMetaType<MicrophoneAuthorization>();
    // Not awaited: the screens show the state once the answers arrive.
    refresh();
}

PermissionManager::~PermissionManager() = default;

QString PermissionManager::monitorAsInputMessage(const QString &source)
{
    return QStringLiteral("Brelta records your default input, which is now \u201c%1\u201d: what an output plays, "
                          "not a microphone. Recording it would take in the other side of your calls. Choose your "
                          "microphone as the input in the sound settings, then record again.")
        .arg(source);
}

QCoro::Task<bool> PermissionManager::requestMicrophoneAccess()
{
    QPointer<PermissionManager> self(this);
    // A failed store is only logged: m_consentThisRun keeps the consent for this run, so the probe
    // below still runs.
    if (!m_settings->setValue(settings::kMicrophoneConsentGiven, true))
        qCWarning(lcPermissions) << "the microphone consent could not be stored; it holds for this run";
    m_consentThisRun = true;
    QCoro::Task<> probing = refreshMicrophone();
    co_await std::move(probing);
    // The manager may be gone by the time the probe answers; then nothing of it is touched and the
    // request counts as refused.
    if (!self)
        co_return false;
    if (!m_monitorAsDefaultSource.isEmpty())
        tellMonitorAsInput();
    co_return m_microphone == MicrophoneAuthorization::Authorized;
}

void PermissionManager::refreshIfLastProbeFailed()
{
    if (lastProbeFailed())
        refresh();
}

void PermissionManager::refreshSystemAudioAccess()
{
    refreshSystemAudio();
}

QCoro::Task<> PermissionManager::refresh()
{
    // Both probes are started before either is awaited, so they run side by side.
    QCoro::Task<> microphone = refreshMicrophone();
    QCoro::Task<> systemAudio = refreshSystemAudio();
    co_await std::move(microphone);
    co_await std::move(systemAudio);
}

QCoro::Task<> PermissionManager::refreshMicrophone()
{
    if (!m_consentThisRun && !m_settings->value(settings::kMicrophoneConsentGiven)) {
        ++m_microphoneProbe; // an answer still on its way is stale
        m_microphoneProbeFailed = false;
        m_monitorAsDefaultSource.clear();
        setMicrophone(MicrophoneAuthorization::NotDetermined);
        co_return;
    }
    QPointer<PermissionManager> self(this);
    // Example: probe 3 still waits when probe 4 starts; when 3 answers, m_microphoneProbe is 4, so
    // its result is dropped.
    const quint64 probe = ++m_microphoneProbe;
    QCoro::Task<AudioAccessProbeResult> probing = m_probe->probeMicrophone(kProbeLimit);
    const AudioAccessProbeResult result = co_await std::move(probing);
    if (!self || probe != m_microphoneProbe)
        co_return;
    m_microphoneProbeFailed = !result.opened;
    // The monitor name is kept only for a refused probe, so a later success clears the alert's
    // cause.
    m_monitorAsDefaultSource = result.opened ? QString() : result.monitorAsDefaultSource;
    if (!result.opened)
        qCInfo(lcPermissions).noquote() << "the microphone cannot be recorded:" << result.reason;
    setMicrophone(result.opened ? MicrophoneAuthorization::Authorized : MicrophoneAuthorization::Denied);
}

QCoro::Task<> PermissionManager::refreshSystemAudio()
{
    QPointer<PermissionManager> self(this);
    const quint64 probe = ++m_systemAudioProbe;
    QCoro::Task<AudioAccessProbeResult> probing = m_probe->probeSystemAudio(kProbeLimit);
    const AudioAccessProbeResult result = co_await std::move(probing);
    if (!self || probe != m_systemAudioProbe)
        co_return;
    m_systemAudioProbeFailed = !result.opened;
    if (!result.opened)
        qCInfo(lcPermissions).noquote() << "the system audio cannot be recorded:" << result.reason;
    setSystemAudio(result.opened);
}

void PermissionManager::setMicrophone(MicrophoneAuthorization status)
{
    // exchange stores the new state and returns the old one; the signal goes out only when they
    // differ.
    if (std::exchange(m_microphone, status) != status)
        emit microphoneAuthStatusChanged(status);
}

void PermissionManager::setSystemAudio(bool hasAccess)
{
    if (std::exchange(m_systemAudio, hasAccess) != hasAccess)
        emit hasSystemAudioAccessChanged(hasAccess);
}

void PermissionManager::tellMonitorAsInput() const
{
    // Without an alert callback nothing is shown.
    if (m_soundSettingsAlert)
        m_soundSettingsAlert(kMonitorAsInputTitle, monitorAsInputMessage(m_monitorAsDefaultSource));
}

void PermissionManager::openMicrophonePrivacySettings()
{
    // Settings alone would not say what to change there.
    if (!m_monitorAsDefaultSource.isEmpty())
        tellMonitorAsInput();
    openSoundSettings(m_soundSettingsAlert);
}

void PermissionManager::openScreenCapturePrivacySettings()
{
    // Opens the same settings as the microphone request, but without the monitor message.
    openSoundSettings(m_soundSettingsAlert);
}

} // namespace brelta::platform
