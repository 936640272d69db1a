/*
 * Writes, reads and removes the small JSON file beside a recording that names its owner and start
 * time. Its path comes from the recording's path by swapping ".m4a" for ".owner.json".
 * recordingNameOf maps a sidecar's name back to its recording's name, so a folder listing can pair
 * the two. Reading refuses oversize files, non-objects, missing fields and unreadable times, and
 * explains each refusal through the error string.
 */
#include "recording/upload/RecordingSidecar.h"

#include "platform/Json.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace brelta::recording {

namespace {

const QString kSuffix = QStringLiteral(".owner.json");
const QString kRecordingSuffix = QStringLiteral(".m4a");
// Far more than an e-mail address and a date need; a bigger file is not ours.
constexpr qint64 kMaxSize = 16 * 1024;

} // namespace

// "/r/a.m4a" gives "/r/a.owner.json"; a path without ".m4a" just gets the suffix, so "/r/a.wav"
// gives "/r/a.wav.owner.json".
QString RecordingSidecar::pathFor(const QString &recordingPath)
{
    QString base = recordingPath;
    if (base.endsWith(kRecordingSuffix))
        base.chop(kRecordingSuffix.size());
    return base + kSuffix;
}

std::optional<QString> RecordingSidecar::recordingNameOf(const QString &fileName)
{
    // A bare ".owner.json" has no name before the suffix and is refused; "a.owner.json" gives
    // "a.m4a".
    if (!fileName.endsWith(kSuffix) || fileName.size() == kSuffix.size())
        return std::nullopt;
    return fileName.chopped(kSuffix.size()) + kRecordingSuffix;
}

bool RecordingSidecar::write(const QString &recordingPath, const RecordingSidecar &sidecar, QString *error)
{
    platform::JsonObjectWriter writer;
    // The start is converted to UTC first, so the stored text does not depend on the local time
    // zone.
    writer.add("owner", sidecar.owner).add("startTime", sidecar.startTime.toUTC().toString(Qt::ISODateWithMs));
    const QByteArray text = platform::toJsonText(writer.take());
    // QSaveFile replaces the target only on commit; a failed open or a short write skips the
    // commit, leaving any earlier sidecar in place.
    QSaveFile file(pathFor(recordingPath));
    if (file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit())
        return true;
    *error = QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString());
    return false;
}

std::optional<RecordingSidecar> RecordingSidecar::read(const QString &recordingPath, QString *error)
{
    // Cleared first, so nullopt with an empty error always means there is no sidecar at all.
    error->clear();
    QFile file(pathFor(recordingPath));
    if (!file.exists())
        return std::nullopt;
    try {
        // The size is checked before opening, so an oversized file is never read into memory.
        if (QFileInfo(file).size() > kMaxSize)
            throw std::runtime_error("larger than a sidecar ever is");
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error(file.errorString().toStdString());
        const nlohmann::json document = platform::parseJson(file.readAll());
        const platform::JsonReader reader(document);
        reader.expectObject();
        RecordingSidecar sidecar;
        sidecar.owner = reader.required<QString>("owner");
        const QString start = reader.required<QString>("startTime");
        sidecar.startTime = QDateTime::fromString(start, Qt::ISODateWithMs);
        // An invalid start throws into the same catch as the other refusals, so every refusal
        // reports through the error in one form.
        if (!sidecar.startTime.isValid())
            throw std::runtime_error("the start time does not read");
        return sidecar;
    } catch (const std::exception &failure) {
        *error = QStringLiteral("the owner and start of %1 do not read (%2)")
                     .arg(QFileInfo(recordingPath).fileName(), QString::fromUtf8(failure.what()));
        return std::nullopt;
    }
}

void RecordingSidecar::remove(const QString &recordingPath)
{
    // The result is ignored; a missing sidecar is not a failure.
    QFile::remove(pathFor(recordingPath));
}

} // namespace brelta::recording
