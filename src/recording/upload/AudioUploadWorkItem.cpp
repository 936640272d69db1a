/*
 * Converts one upload queue item between its stored JSON object and the struct, and item dates
 * between QDateTime and their stored text. fromJson requires the five recording fields and reads
 * sourceParams, username, isSent and wasCutByQuit only when present. toJson writes the same keys
 * back, so an item read from the store can be written again with the same fields. Date formatting
 * and parsing are handed to platform::wiretime.
 */
#include "recording/upload/AudioUploadWorkItem.h"

#include "platform/WireTime.h"

namespace brelta::recording {

using platform::JsonReader;

namespace {

std::optional<QMap<QString, QString>> readSourceParams(const JsonReader &item)
{
    // An absent member gives nullopt, which stays distinct from an empty object; an empty object
    // gives an empty map.
    const std::optional<JsonReader> member = item.optionalField("sourceParams");
    if (!member)
        return std::nullopt;
    // A member that is present but not an object fails here. Each value must read as a string, and
    // its reader carries the path "sourceParams.<key>", which identifies the failing entry.
    member->expectObject();
    QMap<QString, QString> params;
    for (const auto &[key, value] : member->value().items())
        params.insert(QString::fromStdString(key), JsonReader(value, member->path() + '.' + key).as<QString>());
    return params;
}

} // namespace

AudioUploadWorkItem AudioUploadWorkItem::fromJson(const JsonReader &reader)
{
    reader.expectObject();
    AudioUploadWorkItem item;
    // Any of these five fields missing or of the wrong type fails the whole item.
    item.fileUrl = reader.required<QString>("fileUrl");
    item.recordingStartDate = reader.required<QString>("recordingStartDate");
    item.recordingEndDate = reader.required<QString>("recordingEndDate");
    item.recordingDurationSeconds = reader.required<qint64>("recordingDurationSeconds");
    item.recordingPurpose = reader.required<RecordingPurpose>("recordingPurpose");
    item.sourceParams = readSourceParams(reader);
    item.username = reader.optional<QString>("username");
    item.isSent = reader.optional<bool>("isSent");
    item.wasCutByQuit = reader.optional<bool>("wasCutByQuit");
    return item;
}

nlohmann::ordered_json AudioUploadWorkItem::toJson() const
{
    platform::JsonObjectWriter writer;
    writer.add("fileUrl", fileUrl)
        .add("recordingStartDate", recordingStartDate)
        .add("recordingEndDate", recordingEndDate)
        .add("recordingDurationSeconds", recordingDurationSeconds)
        .add("recordingPurpose", recordingPurpose);
    // The key is written only when the map is present, so an item read without sourceParams is
    // stored again without it.
    if (sourceParams) {
        nlohmann::ordered_json params = nlohmann::ordered_json::object();
        for (auto it = sourceParams->cbegin(); it != sourceParams->cend(); ++it)
            params[it.key().toStdString()] = it.value().toStdString();
        writer.add("sourceParams", params);
    }
    writer.addOptional("username", username).addOptional("isSent", isSent).addOptional("wasCutByQuit", wasCutByQuit);
    return writer.take();
}

QString workItemDate(const QDateTime &moment)
{
    return platform::wiretime::formatWithOffset(moment);
}

std::optional<QDateTime> readWorkItemDate(const QString &text)
{
    return platform::wiretime::parseWithOffset(text);
}

} // namespace brelta::recording
