#include "devserver/AccountsFile.h"

#include <stdexcept>

namespace brelta::devserver {
namespace {

using Clock = AccountsState::Clock;
using Damage = std::runtime_error;

constexpr int kFormatVersion = 1;

AccountsState parse(const Json &root)
{
    checkStoredVersion(root, kFormatVersion);

    AccountsState state;
    const Json &users = storedMember(root, "users", Json::value_t::array, QStringLiteral("the file"));
    for (const Json &user : users) {
        if (!user.is_object())
            throw Damage("a user is not a JSON object");
        const QString where = QStringLiteral("a user");
        state.users.append(
            User{storedText(user, "id", where), storedText(user, "email", where), storedText(user, "password", where)});
    }
    state.codes = storedTextMap(root, "codes");
    state.refreshTokens = storedTextMap(root, "refreshTokens");
    const Json &accessTokens = storedMember(root, "accessTokens", Json::value_t::object, QStringLiteral("the file"));
    for (const auto &[token, entry] : accessTokens.items()) {
        const QString where = QStringLiteral("an access token");
        if (!entry.is_object())
            throw Damage("an access token is not a JSON object");
        const auto expires = entry.find("expiresAtMs");
        if (expires == entry.end() || !expires->is_number_integer())
            throw Damage("an access token has no whole number \"expiresAtMs\"");
        state.accessTokens.insert(
            QString::fromStdString(token),
            AccountsState::AccessToken{storedText(entry, "userId", where),
                                       Clock::time_point(std::chrono::milliseconds(expires->get<qint64>()))});
    }
    return state;
}

Json toJson(const AccountsState &state)
{
    Json users = Json::array();
    for (const User &user : state.users)
        users.push_back({{"id", user.id.toStdString()},
                         {"email", user.email.toStdString()},
                         {"password", user.password.toStdString()}});
    Json accessTokens = Json::object();
    for (auto it = state.accessTokens.cbegin(); it != state.accessTokens.cend(); ++it) {
        const auto expires = std::chrono::duration_cast<std::chrono::milliseconds>(it->expiresAt.time_since_epoch());
        accessTokens[it.key().toStdString()] = {{"userId", it->userId.toStdString()},
                                                {"expiresAtMs", qint64(expires.count())}};
    }
    return Json{{"version", kFormatVersion},
                {"users", users},
                {"codes", textMapJson(state.codes)},
                {"accessTokens", accessTokens},
                {"refreshTokens", textMapJson(state.refreshTokens)}};
}

} // namespace

AccountsFile::Read AccountsFile::read() const
{
    Read read;
    const StateFile::Read file = m_file.read([&read](const Json &root) { read.state = parse(root); });
    read.problem = file.problem;
    read.writable = file.writable;
    return read;
}

QString AccountsFile::write(const AccountsState &state) const
{
    return m_file.write(toJson(state));
}

} // namespace brelta::devserver
