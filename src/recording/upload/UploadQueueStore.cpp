/*
 * Keeps the upload queue in an UploadQueueFile, reports the parts it cannot read, and writes back
 * the raw elements it cannot decode. Every change runs read, edit, store. A failed store leaves
 * the intended list in m_unsaved, and later reads return that list in place of the file's items.
 * The constructor, and any update that still finds the old settings key, first merge the queue
 * stored in settings into the file and only then remove the key.
 */
#include "recording/upload/UploadQueueStore.h"

#include "platform/SettingsStore.h"
#include "platform/StoredSettings.h"
#include "recording/upload/UploadReports.h"

#include <algorithm>

namespace brelta::recording {

namespace settings = platform::settings;

namespace {

// Items are matched by fileUrl alone, which acts as the queue's identity key.
bool holds(const std::vector<AudioUploadWorkItem> &items, const QString &fileUrl)
{
    return std::any_of(items.cbegin(), items.cend(),
                       [&fileUrl](const AudioUploadWorkItem &item) { return item.fileUrl == fileUrl; });
}

} // namespace

UploadQueueStore::UploadQueueStore(platform::SettingsStore *settings, UploadReports *reports)
    : m_settings(settings)
    , m_reports(reports)
    , m_file(UploadQueueFile::besideSettings(settings->filePath()))
{
    // If this fails, the settings key stays, and the next update tries the move again.
    moveFromSettings();
}

UploadQueueStore::Snapshot UploadQueueStore::read() const
{
    UploadQueueFile::Contents contents = m_file.read();
    if (contents.unreadable)
        m_reports->reportOnce(QStringLiteral("unreadable queue file"), QStringLiteral("AudioUploadQueue"),
                              QStringLiteral("the upload queue %1 cannot be read (%2); it is copied aside before it "
                                             "is next written")
                                  .arg(m_file.path(), *contents.unreadable));
    for (const platform::StoredArrayFailure &failure : contents.items.failures) {
        // The raw JSON is part of the key, so each distinct bad element gets its own report.
        const QString raw = QString::fromStdString(failure.rawItem.dump());
        m_reports->reportOnce(QStringLiteral("unreadable item ") + raw, QStringLiteral("AudioUploadWorkItem"),
                              QStringLiteral("a stored upload item cannot be read and is kept as it is: ")
                                  + failure.error);
    }
    Snapshot snapshot{std::move(contents.items.items), contents.items.failedRawItems(),
                      contents.unreadable.has_value()};
    // Only the items come from memory. The kept raw elements and the unreadable flag still come
    // from the file, so the next store still copies the file aside and writes those elements back.
    if (m_unsaved)
        snapshot.items = *m_unsaved;
    return snapshot;
}

std::vector<AudioUploadWorkItem> UploadQueueStore::items() const
{
    return read().items;
}

std::optional<AudioUploadWorkItem> UploadQueueStore::find(const QString &fileUrl) const
{
    for (AudioUploadWorkItem &item : read().items) {
        if (item.fileUrl == fileUrl)
            return std::move(item);
    }
    return std::nullopt;
}

bool UploadQueueStore::update(const std::function<void(std::vector<AudioUploadWorkItem> &)> &change)
{
    // An earlier move that did not finish is tried again, so its items are written with this change.
    if (m_settings->contains(settings::kAudioUploadItems.storedName()))
        moveFromSettings();
    Snapshot snapshot = read();
    change(snapshot.items);
    // The snapshot is passed for its raw elements and its unreadable flag; the edited items are
    // passed separately.
    return store(std::move(snapshot.items), snapshot);
}

bool UploadQueueStore::store(std::vector<AudioUploadWorkItem> items, const Snapshot &snapshot)
{
    // The old bytes are copied aside before write() replaces them. If that copy fails, nothing is
    // written. While the file stays unreadable, each attempt that reaches this point makes another
    // copy.
    if (snapshot.unreadableFile) {
        const std::optional<QString> aside = m_file.copyAside();
        if (!aside) {
            m_reports->reportOnce(QStringLiteral("queue file not saved aside"), QStringLiteral("AudioUploadQueue"),
                                  QStringLiteral("the unreadable upload queue %1 could not be copied aside; it is left "
                                                 "as it is and the queue is kept in memory")
                                      .arg(m_file.path()));
            m_unsaved = std::move(items);
            return false;
        }
        m_reports->report(QStringLiteral("AudioUploadQueue"),
                          QStringLiteral("the unreadable upload queue was copied to ") + *aside);
    }
    if (!m_file.write(items, snapshot.keptRawItems)) {
        m_reports->reportOnce(
            QStringLiteral("queue not saved"), QStringLiteral("AudioUploadQueue"),
            QStringLiteral("the upload queue could not be saved to %1; it is kept in memory").arg(m_file.path()));
        m_unsaved = std::move(items);
        return false;
    }
    // This is cleared only after a successful write, so later reads go back to the file.
    m_unsaved.reset();
    return true;
}

bool UploadQueueStore::moveFromSettings()
{
    const QString key = settings::kAudioUploadItems.storedName();
    if (!m_settings->contains(key))
        return true;
    platform::StoredArray<AudioUploadWorkItem> old = m_settings->readArray<AudioUploadWorkItem>(key);
    // A value that reads as no text (a comma made it a list, an "@Variant" that does not load) or as no
    // JSON array exists only as the settings file's bytes: those are kept before the value goes.
    if (old.unreadableText || !m_settings->text(key)) {
        const QString aside = m_settings->copyFileAside(key + QStringLiteral("-unreadable"));
        // An empty path means the copy failed; the value stays in settings and false is returned.
        if (aside.isEmpty()) {
            m_reports->reportOnce(QStringLiteral("old queue not saved aside"), QStringLiteral("AudioUploadQueue"),
                                  QStringLiteral("the upload queue in the settings file cannot be read nor copied "
                                                 "aside; it is left there"));
            return false;
        }
        m_reports->report(QStringLiteral("AudioUploadQueue"),
                          QStringLiteral("the upload queue in the settings file cannot be read; the settings file "
                                         "was copied to ")
                              + aside);
    }
    // The current queue (the file's or m_unsaved) is the base. Settings items are appended only
    // when their URL is absent: a file holding A, plus settings holding A and B, gives A then B,
    // keeping the file's A.
    Snapshot snapshot = read();
    for (AudioUploadWorkItem &item : old.items) {
        if (!holds(snapshot.items, item.fileUrl))
            snapshot.items.push_back(std::move(item));
    }
    // Elements the settings value could not decode are appended to the kept raw elements, so they
    // are written after the items.
    for (nlohmann::json &raw : old.failedRawItems())
        snapshot.keptRawItems.push_back(std::move(raw));
    if (!store(snapshot.items, snapshot))
        return false;
    if (!m_settings->remove(key))
        m_reports->reportOnce(QStringLiteral("old queue not removed"), QStringLiteral("AudioUploadQueue"),
                              QStringLiteral("the upload queue moved to %1 but its old copy in the settings file "
                                             "could not be removed")
                                  .arg(m_file.path()));
    // A failed removal still returns true, because the file already holds the items.
    return true;
}

bool UploadQueueStore::add(const AudioUploadWorkItem &item)
{
    return update([&item](std::vector<AudioUploadWorkItem> &items) {
        // Adding a URL that is already queued changes nothing but still rewrites the file.
        if (!holds(items, item.fileUrl))
            items.push_back(item);
    });
}

bool UploadQueueStore::remove(const QString &fileUrl)
{
    return update([&fileUrl](std::vector<AudioUploadWorkItem> &items) {
        // Removes every entry with that URL; with no match, the unchanged list is still stored and
        // the store's result is returned.
        std::erase_if(items, [&fileUrl](const AudioUploadWorkItem &item) { return item.fileUrl == fileUrl; });
    });
}

bool UploadQueueStore::replace(const AudioUploadWorkItem &item)
{
    bool found = false;
    const bool stored = update([&item, &found](std::vector<AudioUploadWorkItem> &items) {
        // Every matching entry is overwritten, not only the first. With no match, the unchanged
        // list is still stored, and the false result comes from found.
        for (AudioUploadWorkItem &queued : items) {
            if (queued.fileUrl == item.fileUrl) {
                queued = item;
                found = true;
            }
        }
    });
    return found && stored;
}

} // namespace brelta::recording
