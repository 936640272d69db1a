/*
 * Stores the upload queue as one JSON document with a version and an item array. read() turns any
 * whole-file problem into an empty item list plus a reason. write() serializes the decoded items,
 * then the kept raw elements, and swaps the file in through QSaveFile. copyAside() keeps the old
 * bytes under a unique name.
 */
#include "recording/upload/UploadQueueFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUuid>

namespace brelta::recording {

QString UploadQueueFile::besideSettings(const QString &settingsFilePath)
{
    return QFileInfo(settingsFilePath).absoluteDir().filePath(QStringLiteral("upload-queue.json"));
}

UploadQueueFile::UploadQueueFile(QString path) : m_path(std::move(path)) {}

UploadQueueFile::Contents UploadQueueFile::read() const
{
    Contents contents;
    QFile file(m_path);
    // A missing file is not an error: the result has empty items and no reason.
    if (!file.exists())
        return contents;
    try {
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error(file.errorString().toStdString());
        const nlohmann::json document = platform::parseJson(file.readAll());
        if (!document.is_object() || !document.contains("version") || !document.contains("items"))
            throw std::runtime_error("not an object with a version and items");
        if (document.at("version") != kVersion)
            throw std::runtime_error("version " + document.at("version").dump() + " is not ours");
        if (!document.at("items").is_array())
            throw std::runtime_error("its items are no array");
        platform::decodeElements(document.at("items"), contents.items);
    } catch (const std::exception &error) {
        // Items decoded before the throw are dropped, so a reason always comes with an empty list.
        contents.items = {};
        contents.unreadable = QString::fromUtf8(error.what());
    }
    return contents;
}

bool UploadQueueFile::write(const std::vector<AudioUploadWorkItem> &items,
                            const std::vector<nlohmann::json> &keptRawItems) const
{
    QByteArray text;
    try {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const AudioUploadWorkItem &item : items)
            list.push_back(item.toJson());
        for (const nlohmann::json &raw : keptRawItems)
            list.push_back(nlohmann::ordered_json(raw));
        nlohmann::ordered_json document = nlohmann::ordered_json::object();
        document["version"] = kVersion;
        document["items"] = std::move(list);
        // A serialization failure returns before the file is touched.
        text = platform::toJsonText(document);
    } catch (const std::exception &) {
        return false;
    }
    QSaveFile file(m_path);
    // Without commit(), QSaveFile discards its temporary file, so a failed or short write leaves
    // the old file in place.
    return QFileInfo(m_path).absoluteDir().mkpath(QStringLiteral(".")) && file.open(QIODevice::WriteOnly)
           && file.write(text) == text.size() && file.commit();
}

std::optional<QString> UploadQueueFile::copyAside() const
{
    const QFileInfo info(m_path);
    // The name is the base name, a UTC timestamp and eight UUID hex digits, so copies made within
    // the same second still differ.
    const QString copy = info.absoluteDir().filePath(
        QStringLiteral("%1.unreadable-%2-%3.json")
            .arg(info.completeBaseName(),
                 QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")),
                 QUuid::createUuid().toString(QUuid::Id128).left(8)));
    // QFile::copy does not overwrite an existing target, so a name clash makes this fail.
    if (!QFile::copy(m_path, copy))
        return std::nullopt;
    return copy;
}

} // namespace brelta::recording
