/*
 * Helpers with which loadState implementations check stored JSON, throwing std::runtime_error with
 * a readable reason, and StateFile's read and write. read hands the parsed JSON to the caller's
 * loader; when parsing or loading fails, it renames the file aside with a UTC time stamp and
 * reports whether writing may go on. write creates the folder and writes indented JSON through
 * QSaveFile with owner-only permissions; only commit replaces the earlier file, so a failed write
 * leaves the earlier content.
 */
#include "devserver/StateFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <stdexcept>

namespace brelta::devserver {

void checkStoredVersion(const Json &root, int version)
{
    if (!root.is_object())
        throw std::runtime_error("it is not a JSON object");
    const auto stored = root.find("version");
    // The version must be a JSON integer: "1" as text or 1.0 as a floating number fails.
    if (stored == root.end() || !stored->is_number_integer() || stored->get<int>() != version)
        throw std::runtime_error("it is not of format version " + std::to_string(version));
}

const Json &storedMember(const Json &object, const char *key, Json::value_t type, const QString &where)
{
    const auto it = object.find(key);
    if (it == object.end() || it->type() != type) {
        // Only a string member is called a "text" in the message; a missing array reads as `the
        // file has no value "active"`.
        const QString kind = type == Json::value_t::string ? QStringLiteral("text") : QStringLiteral("value");
        throw std::runtime_error(
            QStringLiteral("%1 has no %2 \"%3\"").arg(where, kind, QLatin1String(key)).toStdString());
    }
    return *it;
}

QString storedText(const Json &object, const char *key, const QString &where)
{
    return QString::fromStdString(storedMember(object, key, Json::value_t::string, where).get<std::string>());
}

QHash<QString, QString> storedTextMap(const Json &object, const char *key)
{
    const Json &map = storedMember(object, key, Json::value_t::object, QStringLiteral("the file"));
    QHash<QString, QString> texts;
    // Any value that is not a text fails the whole map; no partial map is returned.
    for (const auto &[name, value] : map.items()) {
        if (!value.is_string())
            throw std::runtime_error(
                QStringLiteral("an entry of \"%1\" is not a text").arg(QLatin1String(key)).toStdString());
        texts.insert(QString::fromStdString(name), QString::fromStdString(value.get<std::string>()));
    }
    return texts;
}

Json textMapJson(const QHash<QString, QString> &map)
{
    Json object = Json::object();
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        object[it.key().toStdString()] = it.value().toStdString();
    return object;
}

StateFile::Read StateFile::read(const std::function<void(const Json &)> &load) const
{
    QFile file(m_path);
    // A missing file gives the default Read: not loaded, no problem, writable, so the caller
    // starts empty.
    if (!file.exists())
        return {};
    QString problem;
    if (!file.open(QIODevice::ReadOnly)) {
        problem = QStringLiteral("cannot be read: %1").arg(file.errorString());
    } else {
        const QByteArray bytes = file.readAll();
        file.close();
        try {
            load(Json::parse(bytes.constBegin(), bytes.constEnd()));
            return Read{true, {}, true};
        } catch (const Json::exception &error) {
            problem = QStringLiteral("it is not JSON: %1").arg(QString::fromUtf8(error.what()));
        } catch (const std::runtime_error &damage) {
            problem = QString::fromStdString(damage.what());
        }
    }
    // The suffix holds UTC time down to milliseconds, keeping two renames apart unless they fall
    // in the same millisecond.
    const QString aside = m_path + QStringLiteral(".damaged-")
                          + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    // If the rename fails, writable is false so the caller does not overwrite the only copy of the
    // damaged data.
    if (!QFile::rename(m_path, aside))
        return Read{
            false,
            QStringLiteral("%1 is damaged (%2) and cannot be set aside: it is not written to").arg(m_path, problem),
            false};
    return Read{false, QStringLiteral("%1 is damaged (%2); it is kept as %3").arg(m_path, problem, aside), true};
}

QString StateFile::write(const Json &state) const
{
    if (!QDir().mkpath(QFileInfo(m_path).absolutePath()))
        return QStringLiteral("cannot create the folder of %1").arg(m_path);
    QSaveFile file(m_path);
    // Permissions are set on the file being written before any content goes in, so the replacement
    // is readable and writable by its owner only.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return QStringLiteral("cannot write %1: %2").arg(m_path, file.errorString());
    // The write's result is not checked here; QSaveFile remembers a write error and commit then
    // fails, leaving the earlier file.
    file.write(QByteArray::fromStdString(state.dump(2)));
    if (!file.commit())
        return QStringLiteral("cannot write %1: %2").arg(m_path, file.errorString());
    return {};
}

} // namespace brelta::devserver
