/*
 * Adapts the Google authenticator and calendar manager to two screen seams: the settings panel's
 * calendar link and the onboarding page's sign-in. Each class forwards queries and actions to the
 * services it was given. It also re-emits their change signals as the seam's own signals, so the
 * screens refresh without depending on the calendar classes.
 */
#include "shell/CalendarConnections.h"

#include "calendar/GoogleAuthenticator.h"
#include "calendar/GoogleCalendarManager.h"
#include "platform/SettingsStore.h"
#include "platform/StoredSettings.h"

namespace brelta::shell {

SettingsCalendarConnection::SettingsCalendarConnection(calendar::GoogleCalendarManager *manager,
                                                       calendar::GoogleAuthenticator *authenticator, QObject *parent)
    : screens::CalendarConnection(parent)
    , m_manager(manager)
    , m_authenticator(authenticator)
{
    // Either a sync change or an account change can alter what isSynced and accountEmail report,
    // so both re-emit the one changed signal.
    connect(manager, &calendar::GoogleCalendarManager::syncedChanged, this, &CalendarConnection::changed);
    connect(authenticator, &calendar::GoogleAuthenticator::accountChanged, this, &CalendarConnection::changed);
}

bool SettingsCalendarConnection::isSynced() const
{
    return m_manager->isSynced();
}

std::optional<QString> SettingsCalendarConnection::accountEmail() const
{
    const QString email = m_authenticator->email();
    // An empty email is reported as no account at all, so the panel gets nullopt rather than an
    // empty string.
    if (email.isEmpty())
        return std::nullopt;
    return email;
}

void SettingsCalendarConnection::connectCalendar()
{
    m_manager->connectCalendar();
}

void SettingsCalendarConnection::disconnectCalendar()
{
    m_manager->disconnectAccount();
}

OnboardingGoogleConnection::OnboardingGoogleConnection(calendar::GoogleAuthenticator *authenticator,
                                                       platform::SettingsStore *settings, QObject *parent)
    : screens::GoogleConnection(parent)
    , m_authenticator(authenticator)
    , m_settings(settings)
{
    connect(authenticator, &calendar::GoogleAuthenticator::accountChanged, this,
            &GoogleConnection::connectedUserChanged);
}

bool OnboardingGoogleConnection::hasConnectedUser() const
{
    // A stored account whose email is still empty counts as not connected; both checks must pass.
    return m_authenticator->hasAccount() && !m_authenticator->email().isEmpty();
}

QCoro::Task<> OnboardingGoogleConnection::signIn()
{
    // The account is stored for the Brelta user who signed in moments ago, so only they get it back.
    m_authenticator->setUserId(m_settings->value(platform::settings::kUserId));
    // The authenticator's task is awaited, so the page's sign-in ends only when the
    // authenticator's sign-in has ended.
    QCoro::Task<> signingIn = m_authenticator->signIn();
    co_await std::move(signingIn);
}

} // namespace brelta::shell
