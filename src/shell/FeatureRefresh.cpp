/*
 * Refreshes the stored choice of the experimental audio recorder from the backend's user info.
 * start runs at most one request at a time, only when a username is stored and the access token
 * has been read. When the token is not ready yet, start waits for the api's tokensRestored signal
 * and then starts again. run stores the feature flag and emits finished with whether the store
 * succeeded.
 */
#include "shell/FeatureRefresh.h"

#include "backend/client/ApiClient.h"
#include "platform/SettingsStore.h"
#include "platform/StoredSettings.h"

#include <QLoggingCategory>
#include <QPointer>

#include <utility>

Q_LOGGING_CATEGORY(lcFeatureRefresh, "brelta.shell.FeatureRefresh")

namespace brelta::shell {

namespace settings = platform::settings;

FeatureRefresh::FeatureRefresh(backend::ApiClient *api, platform::SettingsStore *store, QObject *parent)
    : QObject(parent)
    , m_api(api)
    , m_settings(store)
{
    connect(m_api, &backend::ApiClient::tokensRestored, this, [this] {
        // std::exchange clears the flag as it reads it, so a tokensRestored signal restarts only a
        // start that was deferred. Later restorations then do nothing.
        if (std::exchange(m_waitingForKeyring, false))
            start();
    });
}

void FeatureRefresh::start()
{
    // A start while a request is in flight is ignored; m_running is only cleared at the end of
    // run.
    if (m_running)
        return;
    // With no stored username nothing runs and finished is not emitted.
    if (m_settings->value(settings::kUsername).isEmpty())
        return;
    using TokenState = backend::ApiClient::TokenState;
    const TokenState token = m_api->accessTokenState();
    // Only these two token states defer; any other state lets the request go out now.
    if (token == TokenState::NotRead || token == TokenState::Unreadable) {
        // Sent now, it would go without the token and be refused.
        qCInfo(lcFeatureRefresh) << "the user's token is not read yet; the feature list is asked once it is";
        m_waitingForKeyring = true;
        return;
    }
    m_running = true;
    // run's task is not awaited here. It runs up to its first suspension and then finishes on its
    // own.
    run();
}

QCoro::Task<> FeatureRefresh::run()
{
    // The object may be destroyed while the request is awaited, so members are touched only after
    // self is checked again.
    QPointer<FeatureRefresh> self(this);
    // Stays false when the request or the store throws, so finished(false) reports a failed
    // refresh.
    bool stored = false;
    try {
        QCoro::Task<backend::ApiQuomblerDto::UserInfo> request = m_api->getUserInfo();
        const backend::ApiQuomblerDto::UserInfo info = co_await std::move(request);
        if (!self)
            co_return;
        const bool enabled = info.hasFeature(backend::ApiQuomblerDto::Feature::UseExperimentAudioRecorder);
        stored = m_settings->setValue(settings::kUseExperimentAudioRecorder, enabled);
    } catch (const std::exception &error) {
        qCInfo(lcFeatureRefresh).noquote()
            << "the feature list could not be read; the stored choice stays:" << error.what();
    } catch (...) {
        qCInfo(lcFeatureRefresh) << "the feature list could not be read; the stored choice stays";
    }
    if (!self)
        co_return;
    // m_running is cleared before the emit, so a slot connected to finished can call start again.
    m_running = false;
    emit finished(stored);
}

} // namespace brelta::shell
