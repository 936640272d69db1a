#pragma once

#include "recording/upload/AudioUploadWorkItem.h"
#include "recording/upload/UploadQueueFile.h"

#include <functional>
#include <optional>
#include <vector>

namespace brelta::platform {
class SettingsStore;
}

namespace brelta::recording {

class UploadReports;

// The stored upload queue, in a file of its own beside the settings file (UploadQueueFile), read and
// written on the main thread only.
//
// Nothing stored is ever dropped because part of it is bad: an element that does not decode is reported
// once and written back unchanged after the readable items; a file that does not read as a whole is copied
// aside, and reported, before the first write replaces it. A queue that older versions kept in the settings
// file ("audioUploadItems") moves into the file when the store is made; the settings value is removed only
// once the file holds its items, and the settings file is copied aside first when the value did not read.
class UploadQueueStore
{
public:
    // Both must outlive the store.
    UploadQueueStore(platform::SettingsStore *settings, UploadReports *reports);

    QString filePath() const { return m_file.path(); }

    // The items that decode, in queue order.
    std::vector<AudioUploadWorkItem> items() const;
    std::optional<AudioUploadWorkItem> find(const QString &fileUrl) const;

    // Reads the queue, lets `change` edit its items and stores the result. Returns false when the result
    // could not be stored; it is then kept in memory, read back by items() and stored again with the next
    // change, so this run loses nothing (and the files stay where launch recovery finds them).
    bool update(const std::function<void(std::vector<AudioUploadWorkItem> &)> &change);

    // Appends the item unless one with its file URL is queued.
    bool add(const AudioUploadWorkItem &item);
    bool remove(const QString &fileUrl);
    // Replaces the queued item with the same file URL; false when there is none or it was not stored.
    bool replace(const AudioUploadWorkItem &item);

private:
    struct Snapshot
    {
        std::vector<AudioUploadWorkItem> items;
        std::vector<nlohmann::json> keptRawItems;
        bool unreadableFile = false;
    };
    Snapshot read() const;
    // Writes `items` and the snapshot's kept elements, copying an unreadable file aside first; on failure
    // keeps `items` in memory for this run.
    bool store(std::vector<AudioUploadWorkItem> items, const Snapshot &snapshot);
    // Moves the queue kept in the settings file into the queue file; false while it could not.
    bool moveFromSettings();

    platform::SettingsStore *m_settings;
    UploadReports *m_reports;
    UploadQueueFile m_file;
    // What the last failed write meant to store.
    std::optional<std::vector<AudioUploadWorkItem>> m_unsaved;
};

} // namespace brelta::recording
