#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace brelta::devserver {

class AccountsFile;

struct User
{
    QString id;
    QString email;
    QString password;
};

// What the token endpoint hands out.
struct TokenGrant
{
    QString accessToken;
    QString refreshToken;
    qint64 accessTokenLifetimeSeconds = 0;
    User user;
};

// Every user and credential, as kept in memory and in the accounts file.
struct AccountsState
{
    using Clock = std::chrono::system_clock; // wall-clock: expiry times outlive a restart

    struct AccessToken
    {
        QString userId;
        Clock::time_point expiresAt;
    };

    QList<User> users;             // in the order they signed up
    QHash<QString, QString> codes; // code -> user id
    QHash<QString, AccessToken> accessTokens;
    QHash<QString, QString> refreshTokens; // refresh token -> user id
};

// The users and every credential issued to them: one-time sign-in codes, access tokens that expire, and
// refresh tokens that rotate (each one is good for exactly one refresh). With a file, every change is
// saved to it, so that a restarted server still knows the program's session.
class Accounts
{
public:
    static constexpr std::chrono::seconds defaultAccessTokenLifetime{3600};

    Accounts();
    ~Accounts();

    // Reads the accounts of an earlier run from `path` and saves every change there. Returns what was
    // wrong with the file when it could not be read: the damaged file is then set aside, never emptied,
    // and the server starts with no accounts.
    QString useFile(const QString &path);

    // Adds a user; empty when the e-mail address is taken (compared case-insensitively).
    std::optional<User> addUser(const QString &email, const QString &password);

    std::optional<User> userWithEmail(const QString &email) const;
    std::optional<User> userWithPassword(const QString &email, const QString &password) const;

    // A fresh one-time code that the token endpoint trades for tokens.
    QString issueCode(const User &user);

    // Trades a code or a refresh token; empty when it is unknown or already used.
    std::optional<TokenGrant> redeemCode(const QString &code);
    std::optional<TokenGrant> redeemRefreshToken(const QString &refreshToken);

    // The owner of an access token that exists and has not expired.
    std::optional<User> userForAccessToken(const QString &accessToken) const;

    // Applies to tokens issued from now on; 0 makes every new access token expired at once.
    void setAccessTokenLifetime(std::chrono::seconds lifetime) { m_lifetime = lifetime; }
    std::chrono::seconds accessTokenLifetime() const { return m_lifetime; }

private:
    std::optional<TokenGrant> grantFor(const QString &userId);
    std::optional<User> userWithId(const QString &id) const;
    void save() const;

    AccountsState m_state;
    std::unique_ptr<AccountsFile> m_file;
    std::chrono::seconds m_lifetime = defaultAccessTokenLifetime;
};

} // namespace brelta::devserver
