/*
 * Keeps every user and credential in one in-memory AccountsState and, once a writable file is in
 * use, saves the whole state after each change. Sign-up and password checks go through addUser and
 * userWithPassword. issueCode then hands out a one-time code. redeemCode or redeemRefreshToken
 * takes that credential out of its hash and passes the user id to grantFor, which mints a fresh
 * access/refresh pair. useFile replaces the state wholesale, so changes made before it are lost.
 */
#include "devserver/Accounts.h"

#include "devserver/AccountsFile.h"
#include "devserver/Http.h"

#include <QRandomGenerator>
#include <QUuid>

#include <array>

namespace brelta::devserver {
namespace {

// 256 random bits, URL-safe: long enough that a guessed token never hits.
QString randomToken(QStringView prefix)
{
    // Eight 32-bit words give 32 bytes. Unpadded base64url turns them into 43 characters, so a
    // code reads "code_" followed by 43 characters.
    std::array<quint32, 8> words;
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    const QByteArray bytes(reinterpret_cast<const char *>(words.data()), sizeof(words));
    return prefix.toString()
           + QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace

Accounts::Accounts() = default;
Accounts::~Accounts() = default;

QString Accounts::useFile(const QString &path)
{
    auto file = std::make_unique<AccountsFile>(path);
    AccountsFile::Read read = file->read();
    // The state is taken even from a read that reported a problem; AccountsFile leaves it empty
    // then.
    m_state = std::move(read.state);
    // Without a writable file, m_file stays null and save() does nothing, so the server runs
    // purely in memory.
    if (read.writable)
        m_file = std::move(file);
    return read.problem;
}

void Accounts::save() const
{
    if (!m_file)
        return;
    // The server goes on in memory; the next change tries again.
    if (const QString error = m_file->write(m_state); !error.isEmpty())
        qCWarning(lcDevServer).noquote() << "accounts not saved:" << error;
}

std::optional<User> Accounts::addUser(const QString &email, const QString &password)
{
    if (userWithEmail(email))
        return std::nullopt;
    // The id is a fresh UUID without braces, so ids never depend on the e-mail address.
    User user{QUuid::createUuid().toString(QUuid::WithoutBraces), email, password};
    m_state.users.append(user);
    save();
    return user;
}

std::optional<User> Accounts::userWithEmail(const QString &email) const
{
    for (const User &user : m_state.users) {
        if (user.email.compare(email, Qt::CaseInsensitive) == 0)
            return user;
    }
    return std::nullopt;
}

std::optional<User> Accounts::userWithPassword(const QString &email, const QString &password) const
{
    const auto user = userWithEmail(email);
    // The e-mail is matched case-insensitively but the password must match exactly.
    return user && user->password == password ? user : std::nullopt;
}

std::optional<User> Accounts::userWithId(const QString &id) const
{
    for (const User &user : m_state.users) {
        if (user.id == id)
            return user;
    }
    return std::nullopt;
}

QString Accounts::issueCode(const User &user)
{
    const QString code = randomToken(u"code_");
    m_state.codes.insert(code, user.id);
    save();
    return code;
}

std::optional<TokenGrant> Accounts::redeemCode(const QString &code)
{
    // QHash::take removes the code and yields an empty string when it is absent, so each code
    // works at most once.
    const QString userId = m_state.codes.take(code);
    return userId.isEmpty() ? std::nullopt : grantFor(userId);
}

std::optional<TokenGrant> Accounts::redeemRefreshToken(const QString &refreshToken)
{
    const QString userId = m_state.refreshTokens.take(refreshToken);
    return userId.isEmpty() ? std::nullopt : grantFor(userId);
}

std::optional<User> Accounts::userForAccessToken(const QString &accessToken) const
{
    const auto it = m_state.accessTokens.constFind(accessToken);
    // An expiry equal to now already counts as expired, which is why a lifetime of 0 refuses every
    // new token.
    if (it == m_state.accessTokens.constEnd() || AccountsState::Clock::now() >= it->expiresAt)
        return std::nullopt;
    return userWithId(it->userId);
}

std::optional<TokenGrant> Accounts::grantFor(const QString &userId)
{
    const auto user = userWithId(userId);
    if (!user) {
        save(); // the code or refresh token is used up all the same
        return std::nullopt;
    }

    // A long-running server would otherwise keep every access token it ever issued.
    const auto now = AccountsState::Clock::now();
    // Expired access tokens are pruned only here, when a new grant is made.
    m_state.accessTokens.removeIf([now](const auto &entry) { return now >= entry.value().expiresAt; });

    // With the default lifetime the grant reports 3600 seconds.
    TokenGrant grant{randomToken(u"at_"), randomToken(u"rt_"), m_lifetime.count(), *user};
    // The same `now` is used for pruning and for the new expiry: now + 3600 s by default.
    m_state.accessTokens.insert(grant.accessToken, AccountsState::AccessToken{userId, now + m_lifetime});
    // Refresh tokens never expire; each one leaves the hash only when it is redeemed.
    m_state.refreshTokens.insert(grant.refreshToken, userId);
    save();
    return grant;
}

} // namespace brelta::devserver
