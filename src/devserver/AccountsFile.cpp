/*
 * Converts AccountsState to and from the JSON kept by a StateFile. On reading, parse checks every
 * member and throws std::runtime_error describing the first damage it finds. toJson writes the
 * same shape back with the current format version. Instants are stored as whole milliseconds since
 * the epoch, and storedInstant clamps them to what the clock can hold.
 */
#include "devserver/AccountsFile.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace brelta::devserver {
namespace {

using Clock = AccountsState::Clock;
using Damage = std::runtime_error;

constexpr int kFormatVersion = 1;

// A stored instant in milliseconds since the epoch, as the clock can hold it. The clock counts nanoseconds in
// 64 bits (about the years 1678 to 2262); an instant beyond that is taken as the nearest one it holds, so a
// token "valid until the year 3000" stays valid and one "expired in year 1000" stays expired.
Clock::time_point storedInstant(const Json &milliseconds)
{
    using std::chrono::duration_cast;
    using Ms = std::chrono::milliseconds;
    // duration_cast truncates toward zero, so both bounds stay inside the clock's range whatever
    // its tick is.
    constexpr Ms::rep earliest = duration_cast<Ms>(Clock::duration::min()).count();
    constexpr Ms::rep latest = duration_cast<Ms>(Clock::duration::max()).count();
    Ms::rep count = 0;
    // An unsigned JSON number may exceed the signed range. It is capped before conversion, so
    // 2^64-1 becomes `latest` rather than a negative count.
    if (milliseconds.is_number_unsigned())
        count = Ms::rep(std::min<std::uint64_t>(milliseconds.get<std::uint64_t>(), std::uint64_t(latest)));
    else
        count = std::clamp<Ms::rep>(milliseconds.get<std::int64_t>(), earliest, latest);
    return Clock::time_point(Ms(count));
}

AccountsState parse(const Json &root)
{
    checkStoredVersion(root, kFormatVersion);

    AccountsState state;
    const Json &users = storedMember(root, "users", Json::value_t::array, QStringLiteral("the file"));
    for (const Json &user : users) {
        // One malformed entry fails the whole read rather than skipping that user.
        if (!user.is_object())
            throw Damage("a user is not a JSON object");
        const QString where = QStringLiteral("a user");
        state.users.append(
            User{storedText(user, "id", where), storedText(user, "email", where), storedText(user, "password", where)});
    }
    state.codes = storedTextMap(root, "codes");
    state.refreshTokens = storedTextMap(root, "refreshTokens");
    const Json &accessTokens = storedMember(root, "accessTokens", Json::value_t::object, QStringLiteral("the file"));
    // Access tokens are stored as an object keyed by the token text.
    for (const auto &[token, entry] : accessTokens.items()) {
        const QString where = QStringLiteral("an access token");
        if (!entry.is_object())
            throw Damage("an access token is not a JSON object");
        const auto expires = entry.find("expiresAtMs");
        // A token without an integer expiry is damage; a fractional or text value is refused too.
        if (expires == entry.end() || !expires->is_number_integer())
            throw Damage("an access token has no whole number \"expiresAtMs\"");
        state.accessTokens.insert(
            QString::fromStdString(token),
            AccountsState::AccessToken{storedText(entry, "userId", where), storedInstant(*expires)});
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
        // Truncating to milliseconds moves a stored expiry at most one millisecond earlier.
        const auto expires = std::chrono::duration_cast<std::chrono::milliseconds>(it->expiresAt.time_since_epoch());
        accessTokens[it.key().toStdString()] = {{"userId", it->userId.toStdString()},
                                                {"expiresAtMs", qint64(expires.count())}};
    }
    // The version written here is the one parse requires back.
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
    // If parse throws, the assignment never happens, so read.state stays default-constructed and
    // empty.
    const StateFile::Read file = m_file.read([&read](const Json &root) { read.state = parse(root); });
    read.problem = file.problem;
    // A false `writable` tells Accounts not to keep the file, so a damaged original is never
    // overwritten.
    read.writable = file.writable;
    return read;
}

QString AccountsFile::write(const AccountsState &state) const
{
    // Each write serializes the entire state, not just the change.
    return m_file.write(toJson(state));
}

} // namespace brelta::devserver
