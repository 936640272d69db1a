/*
 * Maps three POST routes onto Accounts. Password sign-in and sign-up both answer with a one-time
 * code. The token route trades either that code or a refresh token for a grant of fresh tokens.
 * Other endpoints call authenticate on the Authorization header and answer with unauthorized()
 * when no user is found. All answers are JSON, built with jsonResponse or errorResponse.
 */
#include "devserver/AuthService.h"

namespace brelta::devserver {
namespace {

Json grantBody(const TokenGrant &grant)
{
    // The identity carries only the id and e-mail, never the stored password.
    return Json{{"accessToken", grant.accessToken.toStdString()},
                {"refreshToken", grant.refreshToken.toStdString()},
                {"accessTokenExpiresInSeconds", grant.accessTokenLifetimeSeconds},
                {"identity", Json{{"id", grant.user.id.toStdString()}, {"email", grant.user.email.toStdString()}}}};
}

struct Credentials
{
    QString name;
    QString password;
};

// The two texts of a sign-in or sign-up body, under `nameKey` and "password".
std::optional<Credentials> credentials(const QHttpServerRequest &request, const char *nameKey)
{
    // When the body is not a JSON object, both texts stay empty and the request is refused as a
    // whole.
    const auto body = jsonObjectBody(request);
    const auto name = body ? stringMember(*body, nameKey) : std::nullopt;
    const auto password = body ? stringMember(*body, "password") : std::nullopt;
    if (!name || !password)
        return std::nullopt;
    return Credentials{QString::fromStdString(*name), QString::fromStdString(*password)};
}

} // namespace

void AuthService::install(RouteTable &routes)
{
    using Method = QHttpServerRequest::Method;
    // Each handler captures `this`, so the service must outlive the route table's use of these
    // routes.
    routes.add(passwordPath, Method::Post, [this](const QHttpServerRequest &r) { return passwordSignIn(r); });
    routes.add(tokenPath, Method::Post, [this](const QHttpServerRequest &r) { return token(r); });
    routes.add(signUpPath, Method::Post, [this](const QHttpServerRequest &r) { return signUp(r); });
}

std::optional<User> AuthService::authenticate(const QHttpServerRequest &request) const
{
    return authenticate(headerValue(request, "Authorization"));
}

std::optional<User> AuthService::authenticate(const QByteArray &authorization) const
{
    static constexpr QByteArrayView scheme("Bearer ");
    // The prefix match is case-sensitive with exactly one space, so "bearer abc" finds no user.
    if (!authorization.startsWith(scheme))
        return std::nullopt;
    // Only surrounding whitespace is trimmed: "Bearer  abc " yields the token "abc".
    const QString token = QString::fromLatin1(authorization.mid(scheme.size()).trimmed());
    return m_accounts.userForAccessToken(token);
}

QHttpServerResponse AuthService::unauthorized()
{
    QHttpServerResponse response = errorResponse(401, unauthorizedMessage);
    response.setHeader(QByteArrayLiteral("WWW-Authenticate"), unauthorizedChallenge.toByteArray());
    return response;
}

QHttpServerResponse AuthService::passwordSignIn(const QHttpServerRequest &request)
{
    // A missing realm parameter reads as empty and so never matches.
    if (request.query().queryItemValue(QStringLiteral("realm")) != realm)
        return errorResponse(400, QStringLiteral("unknown realm"));
    // Sign-in takes the e-mail address under "username", and it is looked up as an e-mail.
    const auto given = credentials(request, "username");
    if (!given)
        return errorResponse(400,
                             QStringLiteral("expected a JSON object with the texts \"username\" and \"password\""));

    const auto user = m_accounts.userWithPassword(given->name, given->password);
    // The same message covers an unknown address and a wrong password.
    if (!user)
        return errorResponse(401, QStringLiteral("wrong e-mail address or password"));
    qCDebug(lcDevServer) << "password sign-in of" << user->email;
    return jsonResponse(Json{{"code", m_accounts.issueCode(*user).toStdString()}});
}

QHttpServerResponse AuthService::token(const QHttpServerRequest &request)
{
    const auto body = jsonObjectBody(request);
    // Exactly one member is allowed, so {"code": "x", "extra": 1} gets a 400 before any code is
    // spent.
    if (!body || body->size() != 1)
        return errorResponse(400,
                             QStringLiteral("expected a JSON object with exactly one of \"code\" or \"refreshToken\""));

    // A single member that is not a text, such as {"code": 5}, falls through to the final 400.
    if (const auto code = stringMember(*body, "code")) {
        const auto grant = m_accounts.redeemCode(QString::fromStdString(*code));
        if (!grant)
            return errorResponse(401, QStringLiteral("unknown or already used code"));
        return jsonResponse(grantBody(*grant));
    }
    if (const auto refreshToken = stringMember(*body, "refreshToken")) {
        const auto grant = m_accounts.redeemRefreshToken(QString::fromStdString(*refreshToken));
        if (!grant)
            return errorResponse(401, QStringLiteral("unknown or already used refresh token"));
        // The presented refresh token has been consumed, so the client must keep the new one from
        // this grant.
        return jsonResponse(grantBody(*grant));
    }
    return errorResponse(400, QStringLiteral("expected the text \"code\" or \"refreshToken\""));
}

QHttpServerResponse AuthService::signUp(const QHttpServerRequest &request)
{
    const auto given = credentials(request, "email");
    // Sign-up refuses empty texts, while sign-in only needs the members to be present.
    if (!given || given->name.isEmpty() || given->password.isEmpty())
        return errorResponse(400, QStringLiteral("expected a JSON object with a non-empty \"email\" and \"password\""));

    const auto user = m_accounts.addUser(given->name, given->password);
    // Because addUser compares addresses case-insensitively, "A@x" conflicts with an existing
    // "a@x".
    if (!user)
        return errorResponse(409, QStringLiteral("an account with this e-mail address exists"));
    qCInfo(lcDevServer) << "signed up" << user->email;
    // Sign-up returns its code under "authCode", while sign-in uses "code"; both are redeemed at
    // the token route.
    return jsonResponse(Json{{"authCode", m_accounts.issueCode(*user).toStdString()}});
}

} // namespace brelta::devserver
