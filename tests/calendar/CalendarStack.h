/*
 * Builds the calendar feature for a test the way the program wires it, with every part sharing one
 * manual clock, one network manager and one Secret Service store. Construction sets the time zone,
 * signs the backend fixture in and deletes any stored Google account, and aborts the run if that
 * fails. makeManager must be called before the manager is used, and it may be called again to
 * rebuild the authenticator, events provider and manager from scratch. at and event express times
 * as offsets from the manual clock, so fake Google events stay relative to the test's start.
 */
#pragma once

#include "GoogleBrowser.h"
#include "calendar/GoogleAuthenticator.h"
#include "calendar/GoogleCalendarEventsProvider.h"
#include "calendar/GoogleCalendarManager.h"
#include "calendar/NudgeScheduler.h"
#include "platform/keyring/SecretStore.h"
#include "testsupport/CheckedWait.h"
#include "testsupport/TimeZoneScope.h"
#include "testsupport/backend/ClientFixture.h"

#include <QNetworkAccessManager>
#include <QTimeZone>

#include <memory>
#include <optional>
#include <string>

namespace brelta::testsupport::calendar {

// The calendar as the program assembles it, over the local backend's fake Google and coaching tips, the
// private Secret Service and a hand-driven clock, in UTC unless the test names another zone: a signed-in
// Brelta user, no Google account yet.
struct CalendarStack
{
    using Json = nlohmann::ordered_json;

    // Members are built in declaration order, not init-list order, so the time zone is in place
    // before the backend fixture, clock, network manager and secret store are created.
    explicit CalendarStack(const QDateTime &start, const QByteArray &timeZone = "UTC") : zone(timeZone), clock(start)
    {
        backend.signIn();
        // This is the same item key the authenticator tests use; awaitTask blocks until the
        // removal ends, so each stack starts with no Google account.
        const auto removed =
            awaitTask(secrets.remove({QStringLiteral("com.brelta.desktop-googleAccount"), QStringLiteral("brelta")}));
        if (!removed.succeeded())
            qFatal("the Google account of an earlier test could not be removed");
    }

    devserver::DevServer &server() { return backend.server; }

    // (Re)builds the Google account, the events reader and the manager, its nudges going to `nudges`.
    void makeManager(brelta::calendar::NudgeScheduler *nudges,
                     const QString &clientId = devserver::GoogleService::devClientId)
    {
        // The old manager holds raw pointers to the old events provider and authenticator, so it
        // is released first, then the provider, before auth is replaced.
        manager.reset();
        events.reset();
        const QUrl base = server().baseUrl();
        brelta::calendar::GoogleClientConfig config;
        config.authUrl = base.resolved(QUrl(devserver::GoogleService::authPath));
        config.tokenUrl = base.resolved(QUrl(devserver::GoogleService::tokenPath));
        config.revocationUrl = base.resolved(QUrl(devserver::GoogleService::revocationPath));
        config.userInfoUrl = base.resolved(QUrl(devserver::GoogleService::userInfoPath));
        config.clientId = clientId;
        auth = std::make_unique<brelta::calendar::GoogleAuthenticator>(config, &secrets, &network, &clock);
        auth->setUrlOpener([this](const QUrl &url) { return browser.open(url); });
        auth->setUserId(QStringLiteral("user-1"));
        QUrl api = base;
        api.setPath(devserver::GoogleService::calendarApiPath);
        events = std::make_unique<brelta::calendar::GoogleCalendarEventsProvider>(auth.get(), &network, &clock, api);
        // The tip callback captures the raw client pointer; backend is declared before manager, so
        // it is destroyed after the manager and the pointer outlives it.
        backend::ApiClient *client = backend.client.get();
        manager =
            std::make_unique<brelta::calendar::GoogleCalendarManager>(brelta::calendar::GoogleCalendarManagerServices{
                auth.get(), events.get(), nudges, [client] { return client->generateCoachingTip(); }, &clock,
                &backend.settings});
    }

    // For example, at(-60) is the ISO 8601 text of one minute before the clock's current time.
    QString at(qint64 seconds) const { return clock.now().addSecs(seconds).toString(Qt::ISODate); }

    // One meeting of the fake Google calendar, `startIn` seconds from now.
    Json event(const QString &id, qint64 startIn, qint64 length, const std::optional<std::string> &link = {}) const
    {
        // With startIn 300 and length 1800, the meeting runs from five to thirty-five minutes
        // after now; the summary is "Meeting " followed by the id.
        Json json{{"iCalUID", id.toStdString()},
                  {"summary", ("Meeting " + id).toStdString()},
                  {"start", {{"dateTime", at(startIn).toStdString()}}},
                  {"end", {{"dateTime", at(startIn + length).toStdString()}}}};
        if (link)
            json["hangoutLink"] = *link;
        return json;
    }

    TimeZoneScope zone;
    client::ClientFixture backend;
    platform::ManualClock clock;
    QNetworkAccessManager network;
    platform::SecretStore secrets;
    Browser browser;
    std::unique_ptr<brelta::calendar::GoogleAuthenticator> auth;
    std::unique_ptr<brelta::calendar::GoogleCalendarEventsProvider> events;
    std::unique_ptr<brelta::calendar::GoogleCalendarManager> manager;
};

} // namespace brelta::testsupport::calendar
