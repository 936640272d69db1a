/*
 * Imitates Google's OAuth consent, token, revocation and userinfo endpoints plus a calendar event
 * list. authorize checks a consent request and stores a single-use code holding the PKCE
 * challenge, redirect address and granted scopes. token trades that code for a grant with access
 * and refresh tokens, and later refreshes it, optionally rotating the refresh token and revoking
 * the grant when a used one returns. Access tokens map to their grant id, empty for ones from
 * issueAccessToken, and bearerGrant resolves them for events and userInfo. One serial numbers
 * codes, grants and tokens; flags such as m_deny, m_rotate and m_dropScope vary the answers.
 */
#include "devserver/GoogleService.h"

#include <QCryptographicHash>
#include <QUrl>

#include <algorithm>
#include <limits>

namespace brelta::devserver {
namespace {

// Base64url without padding, used both to compare PKCE challenges and to encode the ID token's
// parts.
constexpr auto kBase64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

// authorize refuses any request whose scope list lacks one of these three.
const QStringList &requiredScopes()
{
    static const QStringList scopes{QStringLiteral("openid"), QStringLiteral("email"), GoogleService::calendarScope};
    return scopes;
}

// A form body as browsers and HTTP clients send it: "+" is a space, everything else percent-decoded once.
QHash<QString, QString> formFields(const QByteArray &body)
{
    QHash<QString, QString> fields;
    for (const QByteArray &pair : body.split('&')) {
        if (pair.isEmpty())
            continue;
        // For a pair without "=", indexOf gives -1 and left(-1) returns the whole pair, so the
        // pair becomes a key with a null value.
        const qsizetype equals = pair.indexOf('=');
        auto decode = [](QByteArray part) { return QUrl::fromPercentEncoding(part.replace('+', ' ')); };
        fields.insert(decode(pair.left(equals)), equals < 0 ? QString() : decode(pair.mid(equals + 1)));
    }
    return fields;
}

// The error and error_description shape of OAuth error bodies, with the HTTP status given by the
// caller.
QHttpServerResponse oauthError(int status, const char *error, const QString &description)
{
    return jsonResponse(Json{{"error", error}, {"error_description", description.toStdString()}}, status);
}

bool isLoopbackRedirect(const QUrl &url)
{
    const QString host = url.host();
    return url.isValid() && url.scheme() == QLatin1String("http") && url.port() > 0
           && (host == QLatin1String("127.0.0.1") || host == QLatin1String("::1")
               || host == QLatin1String("localhost"));
}

// An event's start or end: "dateTime" for a timed one, "date" (midnight UTC here) for an all-day one.
QDateTime eventInstant(const Json &event, const char *key)
{
    // An invalid QDateTime from any return here makes events skip the event.
    const auto it = event.find(key);
    if (it == event.end() || !it->is_object())
        return {};
    if (const auto dateTime = stringMember(*it, "dateTime"))
        // Read leniently, so that a test can list a time the app must refuse (a trailing line break, say).
        return QDateTime::fromString(QString::fromStdString(*dateTime).trimmed(), Qt::ISODateWithMs);
    if (const auto date = stringMember(*it, "date"))
        return QDate::fromString(QString::fromStdString(*date), Qt::ISODate).startOfDay(Qt::UTC);
    return {};
}

} // namespace

void GoogleService::install(RouteTable &routes)
{
    using Method = QHttpServerRequest::Method;
    // Every call but the reading ones may change what a restart must keep.
    const auto changing = [this](QHttpServerResponse (GoogleService::*handler)(const QHttpServerRequest &)) {
        return [this, handler](const QHttpServerRequest &request) {
            QHttpServerResponse response = (this->*handler)(request);
            changed();
            return response;
        };
    };
    routes.add(authPath, Method::Get, changing(&GoogleService::authorize));
    routes.add(tokenPath, Method::Post, changing(&GoogleService::token));
    routes.add(revocationPath, Method::Post, changing(&GoogleService::revoke));
    // Not wrapped: events only appends to m_eventsQueries, which saveState does not write, and
    // userInfo changes nothing.
    routes.add(eventsPath, Method::Get, [this](const QHttpServerRequest &request) { return events(request); });
    routes.add(userInfoPath, Method::Get, [this](const QHttpServerRequest &request) { return userInfo(request); });
}

// Ends every grant and token, including those from issueAccessToken, but pending codes stay and
// can still be exchanged.
void GoogleService::revokeGrants()
{
    m_grantScopes.clear();
    m_refreshTokens.clear();
    m_consumedRefreshTokens.clear();
    m_accessTokens.clear();
    changed();
}

// Drops the grant's scope and every token whose value is this grant id. It calls no changed()
// itself; revoke and token reach it inside the changing wrapper.
void GoogleService::revokeGrant(const QString &grantId)
{
    m_grantScopes.remove(grantId);
    const auto ofGrant = [&grantId](const auto &entry) { return entry.value() == grantId; };
    m_refreshTokens.removeIf(ofGrant);
    m_consumedRefreshTokens.removeIf(ofGrant);
    m_accessTokens.removeIf(ofGrant);
}

std::vector<Json> GoogleService::demoDay(const QDateTime &now)
{
    // Offsets are seconds from now: one event began 15 minutes ago and runs 45, an all-day event
    // covers today, one starts in 3 minutes, and one starts later.
    const QDateTime start = now.toLocalTime();
    auto timed = [&](const char *id, const char *title, qint64 startIn, qint64 length) {
        return Json{
            {"iCalUID", std::string(id) + "@demo.brelta.test"},
            {"summary", title},
            {"start", {{"dateTime", start.addSecs(startIn).toUTC().toString(Qt::ISODate).toStdString()}}},
            {"end", {{"dateTime", start.addSecs(startIn + length).toUTC().toString(Qt::ISODate).toStdString()}}}};
    };
    Json soon = timed("demo-soon", "Weekly sync", 180, 1800);
    soon["hangoutLink"] = "https://meet.google.com/brl-demo-day";
    const QDate today = start.date();
    const Json allDay{{"iCalUID", "demo-all-day@demo.brelta.test"},
                      {"summary", "Team offsite"},
                      {"start", {{"date", today.toString(Qt::ISODate).toStdString()}}},
                      {"end", {{"date", today.addDays(1).toString(Qt::ISODate).toStdString()}}}};
    // Half-way to midnight, at most two hours ahead: still today late in the evening.
    const qint64 toMidnight = start.secsTo(today.addDays(1).startOfDay());
    // At 22:00 local time toMidnight is 7200, giving 3600 (23:00); at 08:00 it gives 28800,
    // clamped to 7200; at 23:50 it gives 300, raised to 900.
    const qint64 later = std::clamp<qint64>(toMidnight / 2, 900, 7200);
    return {timed("demo-now", "Design review", -900, 2700), allDay, soon,
            timed("demo-later", "1:1 with Sam", later, 1800)};
}

// The empty grant id ties this token to no grant, so only revoking this token itself or
// revokeGrants ends it.
QString GoogleService::issueAccessToken()
{
    const QString access = QStringLiteral("ya29.fake-%1").arg(++m_serial);
    m_accessTokens.insert(access, QString());
    changed();
    return access;
}

QHttpServerResponse GoogleService::authorize(const QHttpServerRequest &request)
{
    const QUrlQuery query = request.query();
    auto item = [&](const char *key) { return query.queryItemValue(QLatin1String(key), QUrl::FullyDecoded); };

    // Checked in this order, with each failure answered directly as an error rather than
    // redirected back to the client.
    if (item("client_id") != devClientId)
        return errorResponse(401, QStringLiteral("invalid_client: unknown client id"));
    if (item("response_type") != QLatin1String("code"))
        return errorResponse(400, QStringLiteral("invalid_request: response_type must be \"code\""));
    const QUrl redirect(item("redirect_uri"), QUrl::StrictMode);
    if (!isLoopbackRedirect(redirect))
        return errorResponse(400, QStringLiteral("redirect_uri_mismatch: only a loopback http address is allowed"));
    const QStringList scopes = item("scope").split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString &scope : requiredScopes()) {
        if (!scopes.contains(scope))
            return errorResponse(400, QStringLiteral("invalid_scope: missing %1").arg(scope));
    }
    const QString challenge = item("code_challenge");
    // An S256 challenge is the unpadded base64url of a 32-byte SHA-256 digest, which is always 43
    // characters long.
    if (item("code_challenge_method") != QLatin1String("S256") || challenge.size() != 43)
        return errorResponse(400, QStringLiteral("invalid_request: an S256 code_challenge is required"));
    // Saturates instead of wrapping, and counts every request that passed the checks, denied ones
    // included.
    if (m_authorizations < std::numeric_limits<quint64>::max())
        ++m_authorizations;

    // Built by hand so "/" and "+" in the code reach the app percent-encoded, as Google sends them.
    QByteArray back = "state=" + QUrl::toPercentEncoding(item("state"));
    // A denied consent stores no code, so nothing can later be exchanged at the token endpoint.
    if (m_deny) {
        back += "&error=access_denied";
    } else {
        // The shared serial makes every code differ from every grant and token minted before it.
        const QString code = QStringLiteral("4/0Ab+%1/x+y").arg(++m_serial);
        QStringList granted = scopes;
        // The stored code keeps the reduced scope, so the later token answer reports the same
        // narrowed grant.
        if (m_dropScope)
            granted.removeAll(calendarScope);
        m_codes.insert(code, PendingCode{challenge, redirect.toString(), granted.join(QLatin1Char(' '))});
        // Only the first authorization since the counter began replaces m_events, so later
        // consents keep whatever events exist.
        if (m_demoDay && m_authorizations == 1)
            m_events = demoDay(QDateTime::currentDateTime());
        back += "&code=" + QUrl::toPercentEncoding(code);
        // Any other RedirectScope value sends no scope parameter at all.
        if (m_redirectScope == RedirectScope::PercentEncoded)
            back += "&scope=" + QUrl::toPercentEncoding(granted.join(' '));
        else if (m_redirectScope == RedirectScope::PlusForSpace)
            back += "&scope=" + QUrl::toPercentEncoding(granted.join(' '), " ").replace(' ', '+');
    }
    QUrl location = redirect;
    location.setQuery(QString::fromLatin1(back), QUrl::StrictMode);
    QHttpServerResponse found(QHttpServerResponse::StatusCode::Found);
    found.setHeader(QByteArrayLiteral("Location"), location.toEncoded());
    return found;
}

QHttpServerResponse GoogleService::token(const QHttpServerRequest &request)
{
    const QHash<QString, QString> form = formFields(request.body());
    if (std::optional<QHttpServerResponse> refusal = refuseClient(request, form))
        return std::move(*refusal);
    const QString grantType = form.value(QStringLiteral("grant_type"));

    if (grantType == QLatin1String("authorization_code")) {
        const auto pending = m_codes.constFind(form.value(QStringLiteral("code")));
        if (pending == m_codes.cend())
            return oauthError(400, "invalid_grant", QStringLiteral("unknown or used code"));
        const PendingCode code = *pending;
        // Erased before the verifier and redirect checks, so a failed exchange still uses up the
        // code.
        m_codes.erase(pending); // one use, even a failed one, as Google does
        const QByteArray verifier = form.value(QStringLiteral("code_verifier")).toLatin1();
        // PKCE S256: the base64url SHA-256 of the verifier must equal the challenge stored by
        // authorize.
        const QByteArray expected = QCryptographicHash::hash(verifier, QCryptographicHash::Sha256).toBase64(kBase64Url);
        if (verifier.isEmpty() || expected != code.challenge.toLatin1())
            return oauthError(400, "invalid_grant", QStringLiteral("code_verifier does not match the challenge"));
        // Exact text comparison with the address as authorize stored it, so a trailing slash or a
        // different port fails.
        if (form.value(QStringLiteral("redirect_uri")) != code.redirectUri)
            return oauthError(400, "redirect_uri_mismatch", QStringLiteral("redirect_uri differs from the consent's"));
        // A new grant id per exchange; the code's scope becomes the grant's scope.
        const QString grantId = QStringLiteral("grant-%1").arg(++m_serial);
        m_grantScopes.insert(grantId, code.scope);
        return grant(grantId, true);
    }
    if (grantType == QLatin1String("refresh_token"))
        return refresh(form.value(QStringLiteral("refresh_token")));
    return oauthError(400, "unsupported_grant_type", QStringLiteral("unknown grant_type"));
}

QHttpServerResponse GoogleService::refresh(const QString &refreshToken)
{
    // Counts every refresh attempt, failed ones included.
    ++m_refreshes;
    // A token that was already rotated out revokes its whole grant, so even the newest refresh
    // token of that grant stops working.
    if (const auto consumed = m_consumedRefreshTokens.constFind(refreshToken);
        consumed != m_consumedRefreshTokens.cend()) {
        revokeGrant(*consumed);
        return oauthError(400, "invalid_grant", QStringLiteral("Token reuse detected; the grant is revoked."));
    }
    const auto grantId = m_refreshTokens.constFind(refreshToken);
    if (grantId == m_refreshTokens.cend())
        return oauthError(400, "invalid_grant", QStringLiteral("Token has been expired or revoked."));
    const QString id = *grantId;
    // Without rotation, the same refresh token stays valid and grant sends no new one.
    if (m_rotate) {
        m_refreshTokens.remove(refreshToken);
        m_consumedRefreshTokens.insert(refreshToken, id);
    }
    return grant(id, m_rotate);
}

QHttpServerResponse GoogleService::grant(const QString &grantId, bool withRefreshToken)
{
    // The access token maps to grantId, which revokeGrant later uses to find and drop it.
    const QString access = QStringLiteral("ya29.fake-%1").arg(++m_serial);
    m_accessTokens.insert(access, grantId);
    Json body{{"access_token", access.toStdString()},
              {"expires_in", 3599},
              {"token_type", "Bearer"},
              {"id_token", idToken().toStdString()}};
    // The scope comes from the grant, so m_dropScope's reduced list shows up here as well.
    if (m_scopeInTokenAnswer)
        body["scope"] = m_grantScopes.value(grantId).toStdString();
    if (withRefreshToken) {
        const QString refresh = QStringLiteral("1//fake-refresh-%1").arg(++m_serial);
        m_refreshTokens.insert(refresh, grantId);
        body["refresh_token"] = refresh.toStdString();
    }
    return jsonResponse(body);
}

// RFC 7009: the client authenticates as at the token endpoint (section 2.1); either token of a grant ends
// the whole grant; a token already unknown is "invalid_token", as Google answers.
QHttpServerResponse GoogleService::revoke(const QHttpServerRequest &request)
{
    // Client authentication is checked before the token is looked at, so a wrong client gets 401
    // even for an unknown token.
    const QHash<QString, QString> form = formFields(request.body());
    if (std::optional<QHttpServerResponse> refusal = refuseClient(request, form))
        return std::move(*refusal);
    const QString token = form.value(QStringLiteral("token"));
    if (token.isEmpty())
        return oauthError(400, "invalid_request", QStringLiteral("the token to revoke is missing"));
    std::optional<QString> grantId;
    // Refresh tokens are searched first, then access tokens; either kind found leads to the same
    // grant.
    if (const auto refresh = m_refreshTokens.constFind(token); refresh != m_refreshTokens.cend())
        grantId = *refresh;
    else if (const auto access = m_accessTokens.constFind(token); access != m_accessTokens.cend())
        grantId = *access;
    if (!grantId)
        return oauthError(400, "invalid_token", QStringLiteral("Token expired or revoked"));
    // An access token from issueAccessToken has no grant, so only that token is removed.
    if (grantId->isEmpty())
        m_accessTokens.remove(token);
    else
        revokeGrant(*grantId);
    return jsonResponse(Json::object());
}

std::optional<QHttpServerResponse> GoogleService::refuseClient(const QHttpServerRequest &request,
                                                               const QHash<QString, QString> &form) const
{
    // Form credentials are read first; a Basic header below can supply or replace them.
    QString clientId = form.value(QStringLiteral("client_id"));
    QString secret = form.value(QStringLiteral("client_secret"));
    const QByteArray authorization = headerValue(request, "Authorization");
    if (authorization.startsWith("Basic ")) {
        // RFC 6749 section 2.3.1: each part form-encoded, joined by ":", then base64.
        const QByteArray pair = QByteArray::fromBase64(authorization.mid(6).trimmed());
        const qsizetype colon = pair.indexOf(':');
        if (colon < 0)
            return oauthError(401, "invalid_client", QStringLiteral("malformed Basic credentials"));
        // A client uses one way of authenticating per request (RFC 6749 section 2.3).
        if (!secret.isEmpty())
            return oauthError(400, "invalid_request", QStringLiteral("the client authenticated in two ways"));
        auto decode = [](QByteArray part) { return QUrl::fromPercentEncoding(part.replace('+', ' ')); };
        const QString basicId = decode(pair.left(colon));
        // A form client_id may accompany Basic credentials only if it names the same client.
        if (!clientId.isEmpty() && clientId != basicId)
            return oauthError(401, "invalid_client", QStringLiteral("two different client ids"));
        clientId = basicId;
        secret = decode(pair.mid(colon + 1));
    }
    if (clientId != devClientId)
        return oauthError(401, "invalid_client", QStringLiteral("unknown client id"));
    // With no secret configured, only a request that sends no secret passes; any secret given is
    // refused.
    if (secret != m_clientSecret)
        return oauthError(401, "invalid_client",
                          m_clientSecret.isEmpty() ? QStringLiteral("this client has no secret")
                                                   : QStringLiteral("the client secret is missing or wrong"));
    return std::nullopt;
}

// An access token from issueAccessToken yields an engaged optional holding an empty id, so callers
// accept it like any other.
std::optional<QString> GoogleService::bearerGrant(const QHttpServerRequest &request) const
{
    const QByteArray authorization = headerValue(request, "Authorization");
    if (!authorization.startsWith("Bearer "))
        return std::nullopt;
    // The token is everything after "Bearer ", untrimmed, so a trailing space makes it unknown.
    const auto grantId = m_accessTokens.constFind(QString::fromLatin1(authorization.mid(7)));
    return grantId == m_accessTokens.cend() ? std::nullopt : std::optional<QString>(*grantId);
}

QHttpServerResponse GoogleService::userInfo(const QHttpServerRequest &request)
{
    if (!bearerGrant(request))
        return jsonResponse(Json{{"error", "invalid_token"}, {"error_description", "Invalid Credentials"}}, 401);
    return jsonResponse(Json{{"sub", "1000"}, {"email", m_email.toStdString()}, {"email_verified", true}});
}

// Builds header, claims and a third part, each base64url-encoded and joined by dots; the third
// part is a fixed encoded text, not computed from the other two.
QByteArray GoogleService::idToken() const
{
    const Json header{{"alg", "RS256"}, {"typ", "JWT"}};
    Json claims{{"iss", "https://accounts.google.com"}, {"aud", devClientId.toStdString()}, {"sub", "1000"}};
    // When m_emailInIdToken is off, the email is only available through userInfo.
    if (m_emailInIdToken) {
        claims["email"] = m_email.toStdString();
        claims["email_verified"] = true;
    }
    auto part = [](const Json &json) { return QByteArray::fromStdString(json.dump()).toBase64(kBase64Url); };
    return part(header) + '.' + part(claims) + '.' + QByteArray("unsigned").toBase64(kBase64Url);
}

QHttpServerResponse GoogleService::events(const QHttpServerRequest &request)
{
    if (!bearerGrant(request)) {
        return jsonResponse(
            Json{{"error", {{"code", 401}, {"message", "Request had invalid authentication credentials."}}}}, 401);
    }
    const QUrlQuery query = request.query();
    m_eventsQueries.append(query);
    auto item = [&](const char *key) { return query.queryItemValue(QLatin1String(key), QUrl::FullyDecoded); };

    // Parsed strictly, without the trimming eventInstant applies to stored events.
    const QDateTime timeMin = QDateTime::fromString(item("timeMin"), Qt::ISODateWithMs);
    const QDateTime timeMax = QDateTime::fromString(item("timeMax"), Qt::ISODateWithMs);
    if (!timeMin.isValid() || !timeMax.isValid())
        return errorResponse(400, QStringLiteral("timeMin and timeMax must be RFC 3339 date-times"));
    bool numeric = true;
    // Absent means 250; a present but empty or non-numeric value fails toInt and ends in the 400
    // below.
    const int maxResults = query.hasQueryItem(QStringLiteral("maxResults")) ? item("maxResults").toInt(&numeric) : 250;
    if (!numeric || maxResults < 1)
        return errorResponse(400, QStringLiteral("maxResults must be a positive number"));

    std::vector<std::pair<QDateTime, const Json *>> matching;
    for (const Json &event : m_events) {
        const QDateTime start = eventInstant(event, "start");
        const QDateTime end = eventInstant(event, "end");
        // Keeps events that overlap the window: ending after timeMin and starting before timeMax,
        // so an event that ends exactly at timeMin is left out.
        if (start.isValid() && end.isValid() && end > timeMin && start < timeMax)
            matching.emplace_back(start, &event);
    }
    // A stable sort, so events with the same start keep their order in m_events.
    std::stable_sort(matching.begin(), matching.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    // Truncation happens after sorting, so the earliest-starting events are the ones kept.
    if (matching.size() > size_t(maxResults))
        matching.resize(size_t(maxResults));
    Json items = Json::array();
    for (const auto &[start, event] : matching)
        items.push_back(*event);
    return jsonResponse(Json{{"kind", "calendar#events"}, {"items", items}});
}

// m_refreshes, m_eventsQueries and the behaviour flags are not written, so they are not restored
// after a restart.
Json GoogleService::saveState() const
{
    Json codes = Json::object();
    for (auto it = m_codes.cbegin(); it != m_codes.cend(); ++it) {
        codes[it.key().toStdString()] = Json{{"challenge", it->challenge.toStdString()},
                                             {"redirectUri", it->redirectUri.toStdString()},
                                             {"scope", it->scope.toStdString()}};
    }
    Json events = Json::array();
    for (const Json &event : m_events)
        events.push_back(event);
    return Json{{"version", 1},
                {"serial", m_serial},
                {"authorizations", m_authorizations},
                {"codes", codes},
                {"grantScopes", textMapJson(m_grantScopes)},
                {"refreshTokens", textMapJson(m_refreshTokens)},
                {"consumedRefreshTokens", textMapJson(m_consumedRefreshTokens)},
                {"accessTokens", textMapJson(m_accessTokens)},
                {"events", events}};
}

void GoogleService::loadState(const Json &state)
{
    // Every member is read and checked before any is assigned, so a throw leaves the running state
    // as it was.
    checkStoredVersion(state, 1);
    const QString file = QStringLiteral("the file");
    // Both counters must be stored as unsigned numbers.
    const Json &serial = storedMember(state, "serial", Json::value_t::number_unsigned, file);
    const Json &authorizations = storedMember(state, "authorizations", Json::value_t::number_unsigned, file);
    QHash<QString, PendingCode> codes;
    for (const auto &[code, entry] : storedMember(state, "codes", Json::value_t::object, file).items()) {
        const QString where = QStringLiteral("a pending code");
        if (!entry.is_object())
            throw std::runtime_error("a pending code is not a JSON object");
        codes.insert(QString::fromStdString(code),
                     PendingCode{storedText(entry, "challenge", where), storedText(entry, "redirectUri", where),
                                 storedText(entry, "scope", where)});
    }
    QHash<QString, QString> grantScopes = storedTextMap(state, "grantScopes");
    QHash<QString, QString> refreshTokens = storedTextMap(state, "refreshTokens");
    QHash<QString, QString> consumed = storedTextMap(state, "consumedRefreshTokens");
    QHash<QString, QString> accessTokens = storedTextMap(state, "accessTokens");
    std::vector<Json> events;
    for (const Json &event : storedMember(state, "events", Json::value_t::array, file)) {
        if (!event.is_object())
            throw std::runtime_error("an event is not a JSON object");
        events.push_back(event);
    }

    m_serial = serial.get<quint64>();
    m_authorizations = authorizations.get<quint64>();
    m_codes = std::move(codes);
    m_grantScopes = std::move(grantScopes);
    m_refreshTokens = std::move(refreshTokens);
    m_consumedRefreshTokens = std::move(consumed);
    m_accessTokens = std::move(accessTokens);
    m_events = std::move(events);
}

} // namespace brelta::devserver
