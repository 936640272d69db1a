#pragma once

#include "platform/SettingsStore.h"
#include "recording/upload/AudioUploadWorkItem.h"

#include <QString>

#include <optional>
#include <vector>

namespace brelta::recording {

// The upload queue's own file, {"version": 1, "items": [...]}, kept apart from the settings file so that
// a damaged queue can never take the user's identity with it, and replaced as a whole on every write
// (a crash leaves the old file or the new one, never half of one).
class UploadQueueFile
{
public:
    static constexpr int kVersion = 1;

    // "upload-queue.json" in the folder of the settings file at `settingsFilePath`.
    static QString besideSettings(const QString &settingsFilePath);

    explicit UploadQueueFile(QString path);

    QString path() const { return m_path; }

    struct Contents
    {
        // Every item that decodes and every one that does not (kept as its JSON).
        platform::StoredArray<AudioUploadWorkItem> items;
        // Why the file as a whole could not be read; nothing when it could, or when there is none.
        std::optional<QString> unreadable;
    };
    Contents read() const;

    // Stores `items` followed by `keptRawItems`; false when the file was not replaced.
    bool write(const std::vector<AudioUploadWorkItem> &items, const std::vector<nlohmann::json> &keptRawItems) const;

    // Copies the file's bytes as they are beside it; the copy's path, nothing when it could not be made.
    std::optional<QString> copyAside() const;

private:
    QString m_path;
};

} // namespace brelta::recording
