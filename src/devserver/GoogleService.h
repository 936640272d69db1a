#pragma once

#include "devserver/Http.h"
#include "devserver/StateFile.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QUrlQuery>

#include <vector>

namespace brelta::devserver {

// A stand-in for Google's sign-in and Calendar endpoints, strict where the app could go wrong: the
// consent page checks the client, the loopback redirect, the scopes and the PKCE challenge; the token and
// revocation endpoints authenticate the client alike, and the token endpoint checks the verifier and the
// redirect again; the events list checks the bearer and answers only what the query asks for. Codes carry
// "/" and "+", as Google's do, so encoding faults show. Each consent is one grant: its refresh and access
// tokens end together when any of them is revoked. Grants, tokens, pending codes and the calendar are what
// it keeps across restarts; the controls are not kept.
class GoogleService : public Persistent
{
public:
    static inline const QString authPath = QStringLiteral("/google/o/oauth2/auth");
    static inline const QString tokenPath = QStringLiteral("/google/token");
    static inline const QString revocationPath = QStringLiteral("/google/revoke");
    static inline const QString userInfoPath = QStringLiteral("/google/userinfo");
    static inline const QString calendarApiPath = QStringLiteral("/google/calendar/v3");
    static inline const QString eventsPath = calendarApiPath + QStringLiteral("/calendars/primary/events");
    static inline const QString devClientId = QStringLiteral("brelta-dev.apps.googleusercontent.com");
    static inline const QString calendarScope =
        QStringLiteral("https://www.googleapis.com/auth/calendar.events.readonly");

    void install(RouteTable &routes);

    // --- controls ---
    void setAccountEmail(const QString &email) { m_email = email; }
    QString accountEmail() const { return m_email; }
    // Whether the id_token names the e-mail; a provider may name it only at userinfo (OpenID Connect Core,
    // section 5.4).
    void setEmailInIdToken(bool named) { m_emailInIdToken = named; }
    // The consent page answers "access_denied", as when the user clicks Cancel.
    void setDenyConsent(bool deny) { m_deny = deny; }
    // The grant leaves out the calendar scope, as when the user unticks it.
    void setDropCalendarScope(bool drop) { m_dropScope = drop; }
    // How the consent's redirect reports the granted scope: as Google does (spaces percent-encoded), with
    // spaces as "+" (a form encoding, RFC 6749 Appendix B), or not at all (a standard server).
    enum class RedirectScope { PercentEncoded, PlusForSpace, Absent };
    void setRedirectScope(RedirectScope form) { m_redirectScope = form; }
    // Whether token answers name the granted scope (RFC 6749 section 5.1 lets a server leave it out when it
    // is the one asked for).
    void setScopeInTokenAnswer(bool named) { m_scopeInTokenAnswer = named; }
    // Refresh tokens are rotated: each refresh answer carries a new one and consumes the one sent. Sending a
    // consumed one again is taken for theft: the whole grant is revoked, as servers with reuse detection do.
    void setRotateRefreshTokens(bool rotate) { m_rotate = rotate; }
    // Registers the client as confidential with this secret, as Google's console issues one to an installed
    // app: the token and revocation endpoints then want it with the client id, in the form
    // (client_secret_post) or as HTTP Basic (client_secret_basic), and answer 401 "invalid_client" without
    // it (RFC 6749 section 2.3.1, RFC 7009 section 2.1). Empty (the default): a public client, named by its
    // client id alone.
    void setClientSecret(const QString &secret) { m_clientSecret = secret; }
    int refreshCount() const { return m_refreshes; }
    // Every refresh token issued so far stops working ("invalid_grant"); access tokens too.
    void revokeGrants();
    // How many grants are alive: what the user's Google account lists as connected.
    int liveGrantCount() const { return int(m_grantScopes.size()); }
    // A valid access token without the consent dance, for tests of the Calendar reader alone.
    QString issueAccessToken();
    // Access tokens issued so far are refused with 401; refresh tokens still work.
    void expireAccessTokens()
    {
        m_accessTokens.clear();
        changed();
    }
    // The calendar's events, in the Calendar API's event shape; listed ordered by start.
    void setEvents(std::vector<Json> events)
    {
        m_events = std::move(events);
        changed();
    }
    // The queries the events list was asked, oldest first.
    const QList<QUrlQuery> &eventsQueries() const { return m_eventsQueries; }
    quint64 authorizationCount() const { return m_authorizations; }
    // The first consent given fills the calendar with demoDay() of that moment, so that someone trying the
    // app by hand finds meetings to join. Off unless set; tests keep their own events.
    void setDemoDayOnFirstAuthorization(bool on) { m_demoDay = on; }

    // A day to try the meetings panel with, around `now` (local time): a meeting with a Meet-style link
    // starting in 3 minutes, one under way, an all-day event and a meeting later today.
    static std::vector<Json> demoDay(const QDateTime &now);

    Json saveState() const override;
    void loadState(const Json &state) override;

private:
    struct PendingCode
    {
        QString challenge;
        QString redirectUri;
        QString scope;
    };

    QHttpServerResponse authorize(const QHttpServerRequest &request);
    QHttpServerResponse token(const QHttpServerRequest &request);
    QHttpServerResponse events(const QHttpServerRequest &request);
    QHttpServerResponse revoke(const QHttpServerRequest &request);
    QHttpServerResponse userInfo(const QHttpServerRequest &request);
    QHttpServerResponse grant(const QString &grantId, bool withRefreshToken);
    QHttpServerResponse refresh(const QString &refreshToken);
    // Why the client that sent `request` is not ours, as an OAuth error answer; empty when it is.
    std::optional<QHttpServerResponse> refuseClient(const QHttpServerRequest &request,
                                                    const QHash<QString, QString> &form) const;
    // The grant a valid bearer access token belongs to; empty when the request carries none.
    std::optional<QString> bearerGrant(const QHttpServerRequest &request) const;
    void revokeGrant(const QString &grantId);
    QByteArray idToken() const;

    QString m_email = QStringLiteral("dev.calendar@brelta.test");
    bool m_emailInIdToken = true;
    bool m_deny = false;
    bool m_dropScope = false;
    bool m_demoDay = false;
    RedirectScope m_redirectScope = RedirectScope::PercentEncoded;
    bool m_scopeInTokenAnswer = true;
    bool m_rotate = false;
    QString m_clientSecret;
    int m_refreshes = 0;
    QHash<QString, QString> m_consumedRefreshTokens; // token → grant id
    // Counted as it is stored: an unsigned JSON number of 64 bits at most.
    quint64 m_authorizations = 0;
    quint64 m_serial = 0;
    QHash<QString, PendingCode> m_codes;
    QHash<QString, QString> m_grantScopes;   // grant id → granted scope
    QHash<QString, QString> m_refreshTokens; // token → grant id
    QHash<QString, QString> m_accessTokens;  // token → grant id (empty: issued by a test control)
    std::vector<Json> m_events;
    QList<QUrlQuery> m_eventsQueries;
};

} // namespace brelta::devserver
