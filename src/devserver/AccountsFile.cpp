#include "devserver/AccountsFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace brelta::devserver {
namespace {

using Json = nlohmann::json;
using Clock = AccountsState::Clock;

constexpr int kFormatVersion = 1;

struct Damage : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

const Json &member(const Json &object, const char *key, Json::value_t type, const QString &where)
{
    const auto it = object.find(key);
    if (it == object.end() || it->type() != type)
        throw Damage(QStringLiteral("%1 has no %2 \"%3\"")
                         .arg(where, type == Json::value_t::string ? QStringLiteral("text") : QStringLiteral("value"),
                              QLatin1String(key))
                         .toStdString());
    return *it;
}

QString text(const Json &object, const char *key, const QString &where)
{
    return QString::fromStdString(member(object, key, Json::value_t::string, where).get<std::string>());
}

// A map of texts to texts: one-time codes and refresh tokens, each naming a user.
QHash<QString, QString> textMap(const Json &root, const char *key)
{
    const Json &object = member(root, key, Json::value_t::object, QStringLiteral("the file"));
    QHash<QString, QString> map;
    for (const auto &[name, value] : object.items()) {
        if (!value.is_string())
            throw Damage(QStringLiteral("an entry of \"%1\" is not a text").arg(QLatin1String(key)).toStdString());
        map.insert(QString::fromStdString(name), QString::fromStdString(value.get<std::string>()));
    }
    return map;
}

AccountsState parse(const QByteArray &bytes)
{
    Json root;
    try {
        root = Json::parse(bytes.constBegin(), bytes.constEnd());
    } catch (const Json::exception &error) {
        throw Damage(std::string("it is not JSON: ") + error.what());
    }
    if (!root.is_object())
        throw Damage("it is not a JSON object");
    const auto version = root.find("version");
    if (version == root.end() || !version->is_number_integer() || version->get<int>() != kFormatVersion)
        throw Damage("it is not of format version " + std::to_string(kFormatVersion));

    AccountsState state;
    const Json &users = member(root, "users", Json::value_t::array, QStringLiteral("the file"));
    for (const Json &user : users) {
        if (!user.is_object())
            throw Damage("a user is not a JSON object");
        const QString where = QStringLiteral("a user");
        state.users.append(User{text(user, "id", where), text(user, "email", where), text(user, "password", where)});
    }
    state.codes = textMap(root, "codes");
    state.refreshTokens = textMap(root, "refreshTokens");
    const Json &accessTokens = member(root, "accessTokens", Json::value_t::object, QStringLiteral("the file"));
    for (const auto &[token, entry] : accessTokens.items()) {
        const QString where = QStringLiteral("an access token");
        if (!entry.is_object())
            throw Damage("an access token is not a JSON object");
        const auto expires = entry.find("expiresAtMs");
        if (expires == entry.end() || !expires->is_number_integer())
            throw Damage("an access token has no whole number \"expiresAtMs\"");
        state.accessTokens.insert(
            QString::fromStdString(token),
            AccountsState::AccessToken{text(entry, "userId", where),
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
    const auto textMapJson = [](const QHash<QString, QString> &map) {
        Json object = Json::object();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            object[it.key().toStdString()] = it.value().toStdString();
        return object;
    };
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
    QFile file(m_path);
    if (!file.exists())
        return {};
    QString problem;
    if (!file.open(QIODevice::ReadOnly)) {
        problem = QStringLiteral("cannot be read: %1").arg(file.errorString());
    } else {
        try {
            return Read{parse(file.readAll()), {}};
        } catch (const Damage &damage) {
            problem = QString::fromStdString(damage.what());
        }
        file.close();
    }
    const QString aside = m_path + QStringLiteral(".damaged-")
                          + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    if (QFile::rename(m_path, aside))
        problem = QStringLiteral("%1 is damaged (%2); it is kept as %3").arg(m_path, problem, aside);
    else
        return Read{
            {},
            QStringLiteral("%1 is damaged (%2) and cannot be set aside: accounts stay in memory").arg(m_path, problem),
            false};
    return Read{{}, problem};
}

QString AccountsFile::write(const AccountsState &state) const
{
    if (!QDir().mkpath(QFileInfo(m_path).absolutePath()))
        return QStringLiteral("cannot create the folder of %1").arg(m_path);
    QSaveFile file(m_path);
    // Passwords and tokens: for this user's eyes only.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return QStringLiteral("cannot write %1: %2").arg(m_path, file.errorString());
    file.write(QByteArray::fromStdString(toJson(state).dump(2)));
    if (!file.commit())
        return QStringLiteral("cannot write %1: %2").arg(m_path, file.errorString());
    return {};
}

} // namespace brelta::devserver
