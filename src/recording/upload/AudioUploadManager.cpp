/*
 * Keeps a stored queue of upload items for finished recordings in the recordings folder, and sends
 * each file to the backend through ApiClient::uploadAudio before deleting the file and its item.
 * enqueue() stores a new item, and passes (from the timer, a new sign-in or restored tokens) first
 * restore parked items, then recover files that no item names and that the constructor's folder
 * sweep noted, and then add an operation for each stored item. runOperations() drains a FIFO of
 * operations one at a time; m_busy drops a second operation for the same file URL, and
 * m_currentPath marks the file being sent so recovery and sign-out leave it alone. Sign-out drops
 * queued operations and parks each owner's items, while the file still being sent is parked only
 * after its operation ends. idle() is emitted only when no pass, no operation and no queued
 * operation remains.
 */
#include "recording/upload/AudioUploadManager.h"

#include "analytics/AnalyticsManager.h"
#include "analytics/Event.h"
#include "backend/client/ApiClient.h"
#include "backend/client/ApiErrors.h"
#include "platform/AppError.h"
#include "platform/Clock.h"
#include "platform/SettingsStore.h"
#include "platform/StoredSettings.h"
#include "platform/format/SourceParameters.h"
#include "recording/upload/RecordingCheck.h"
#include "recording/upload/RecordingSidecar.h"
#include "recording/upload/UploadCompression.h"

#include <QCoroSignal>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>

#include <sys/stat.h>

#include <algorithm>
#include <map>

namespace brelta::recording {

namespace event = analytics::event;
using Kind = RecordingsFolder::Location::Kind;

namespace {

// What the three upload events say about one attempt.
struct UploadFacts
{
    QString format;
    QString title;
    qint64 lengthSeconds = 0;
    qint64 sizeBytes = 0; // before compression
    bool isRetry = false;

    // Builds any of the three upload events from the same five facts, so started, failed and sent
    // events of one attempt always agree; Event must have these five members.
    template<typename Event>
    Event event() const
    {
        Event built;
        built.mediaFormat = format;
        built.recordingTitle = title;
        built.recordingLengthSec = lengthSeconds;
        built.recordingSizeBytes = sizeBytes;
        built.isRetry = isRetry;
        return built;
    }
};

// The size the file system reports; nothing when it cannot say (which is not the same as empty).
std::optional<qint64> fileSize(const QString &path)
{
    // stat is used so a failure to read the size can be told apart from a real size of 0:
    // runOperation deletes an empty file, but treats an unknown size as an upload failure.
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return qint64(info.st_size);
}

// The type and text an error report carries for a failed upload.
std::pair<QString, QString> describeFailure(const std::exception_ptr &failure)
{
    // Rethrows to pick the report type by the exception's class. The first matching catch wins, so
    // the generic std::exception and catch-all clauses sit last as fallbacks.
    try {
        std::rethrow_exception(failure);
    } catch (const backend::ApiClientException &error) {
        return {QStringLiteral("ApiClientError"), QString::fromUtf8(error.what())};
    } catch (const backend::HttpFailure &error) {
        return {QStringLiteral("HttpFailure"), QString::fromUtf8(error.what())};
    } catch (const platform::AppError &error) {
        return {QStringLiteral("AppError"), error.message()};
    } catch (const platform::JsonDecodeError &error) {
        // A reply that does not decode as the receiver's answer is reported under its own type,
        // with a prefix that says so.
        return {QStringLiteral("UploadAudioError"),
                QStringLiteral("the answer to the upload is not the receiver's: ") + QString::fromUtf8(error.what())};
    } catch (const std::exception &error) {
        return {QStringLiteral("Error"), QString::fromUtf8(error.what())};
    } catch (...) {
        return {QStringLiteral("Error"), QStringLiteral("unknown failure")};
    }
}

// Items are matched by this string (deduplication, store lookups), so every producer goes through
// here: a relative path is first made absolute and then fully encoded.
QString fileUrlOf(const QString &path)
{
    return QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded);
}

} // namespace

// Radip gives 300 s; every other mode gives 10800 s (3 h).
std::chrono::seconds reuploadInterval(AudioReuploadMode mode)
{
    return mode == AudioReuploadMode::Radip ? std::chrono::seconds(300) : std::chrono::seconds(10800);
}

// The sweep runs here so that leftovers are gone and recovery candidates are noted before the
// first pass; the constructor starts no pass itself.
AudioUploadManager::AudioUploadManager(AudioUploadManagerServices services, const QString &recordingsFolder,
                                       QObject *parent)
    : QObject(parent)
    , m_services(services)
    , m_folder(recordingsFolder)
    , m_reports(services.errorTracker)
    , m_store(services.settings, &m_reports)
    , m_parked(&m_folder, &m_reports)
    , m_timer(services.clock->createTimer())
{
    // m_lastUser follows later sign-ins in onSettingChanged; m_launchUser stays fixed as the owner
    // of orphans that have no sidecar.
    m_lastUser = signedInUser();
    m_launchUser = m_lastUser;
    connect(m_timer.get(), &platform::Timer::timeout, this, &AudioUploadManager::onTimeout);
    connect(m_services.settings, &platform::SettingsStore::changed, this, &AudioUploadManager::onSettingChanged);
    // What waited for a keyring that could not be read goes once it has been read.
    connect(m_services.api, &backend::ApiClient::tokensRestored, this, &AudioUploadManager::reuploadAll);
    sweepFolder();
}

AudioUploadManager::~AudioUploadManager() = default;

QString AudioUploadManager::signedInUser() const
{
    return m_services.settings->value(platform::settings::kUsername);
}

// Idle only when nothing is being sent, nothing is queued and no pass is running; emitIfIdle()
// checks this after each of the three ends.
bool AudioUploadManager::isIdle() const
{
    return !m_running && m_operations.empty() && !m_passRunning;
}

void AudioUploadManager::emitIfIdle()
{
    if (isIdle())
        emit idle();
}

// Launch -----------------------------------------------------------------------------------------------

void AudioUploadManager::sweepFolder()
{
    // Each name is sorted into exactly one of three kinds: a leftover of a conversion, a
    // recording, or a recording's sidecar. Other names are left alone.
    const QStringList names = m_folder.fileNames();
    for (const QString &name : names) {
        const QString path = m_folder.filePath(name);
        if (RecordingsFolder::isLeftoverName(name)) {
            if (QFile::remove(path))
                qCInfo(lcAudioUpload).noquote() << "removed what an interrupted conversion left:" << path;
        } else if (RecordingsFolder::purposeOfRecordingName(name)) {
            // Stored canonical, so that it can be compared with the locations and m_currentPath
            // that recoverFiles() checks it against.
            m_recoveryCandidates << QFileInfo(path).canonicalFilePath();
        } else if (const std::optional<QString> recording = RecordingSidecar::recordingNameOf(name)) {
            // A recording that never got a file (a crash during its start) leaves its sidecar alone; any
            // file of the same recording (its audio, a recorder's parts) keeps it.
            const QString stem = recording->chopped(4); // ".m4a"
            // Example: with stem "rec", "rec.m4a" or "rec.part1" keep the sidecar, but
            // "record.m4a" does not, because the character right after the stem must be a dot. The
            // sidecar's own name is skipped by other != name.
            const bool kept = std::any_of(names.cbegin(), names.cend(), [&](const QString &other) {
                return other != name && other.startsWith(stem) && other.size() > stem.size()
                       && other.at(stem.size()) == QLatin1Char('.');
            });
            if (!kept && QFile::remove(path))
                qCInfo(lcAudioUpload).noquote() << "removed the owner file of a recording that has none:" << path;
        }
    }
}

// Chooses in a fixed order: the user a parked file was restored for, then the sidecar's owner,
// then the launch user. The result may be empty, and recoverFiles() then keeps the file unsent.
QString AudioUploadManager::ownerOfOrphan(const QString &path, const std::optional<RecordingSidecar> &sidecar) const
{
    // Set aside for a user who signed out: theirs, whatever else says otherwise.
    if (const QString parkedFor = m_parkedOwners.value(path); !parkedFor.isEmpty())
        return parkedFor;
    if (sidecar && !sidecar->owner.isEmpty())
        return sidecar->owner;
    // Without one (an older build wrote it, or it did not read), the user who was signed in when the last run
    // ended made it: sign-out stops every recording first.
    return m_launchUser;
}

// Takes the candidates, checks them through m_worker, and turns accepted ones into items under
// their owners. Too-short files are deleted, and unreadable or ownerless ones are kept and
// reported once.
QCoro::Task<> AudioUploadManager::recoverFiles()
{
    // Tells after each await whether the manager was destroyed meanwhile; nothing else may be
    // touched then.
    QPointer<AudioUploadManager> self(this);
    struct Found
    {
        QString path;
        RecordingPurpose purpose;
        RecordingCheck check;
        QDateTime modified;
        std::optional<RecordingSidecar> sidecar;
        QString sidecarError;
    };
    // Only recordings that no item names: most of what launch noted is queued already.
    QSet<QString> queuedPaths;
    for (const AudioUploadWorkItem &item : m_store.items()) {
        const RecordingsFolder::Location location = m_folder.locate(item.fileUrl);
        if (location.kind == Kind::Inside)
            queuedPaths.insert(location.path);
    }
    // Shared so the lambda run by m_worker and this coroutine both keep the list alive across the
    // await.
    auto found = std::make_shared<std::vector<Found>>();
    // Empties the list, so each candidate is considered by one recovery only, unless
    // restoreParked() adds it again.
    const QStringList candidates = std::exchange(m_recoveryCandidates, {});
    for (const QString &path : candidates) {
        const std::optional<RecordingPurpose> purpose =
            RecordingsFolder::purposeOfRecordingName(QFileInfo(path).fileName());
        // The file under upload is skipped: its item may be gone from the store only because it is
        // being sent.
        if (purpose && !queuedPaths.contains(path) && path != m_currentPath)
            found->push_back({path, *purpose, {}, {}, {}, {}});
    }
    if (found->empty())
        co_return;

    // The file checks, modification times and sidecar reads are done through m_worker, and all
    // results land in `found` before any are used.
    QCoro::Task<> checking = m_worker.run([found] {
        for (Found &file : *found) {
            file.check = checkFinishedRecording(file.path, file.purpose);
            file.modified = QFileInfo(file.path).lastModified().toUTC();
            file.sidecar = RecordingSidecar::read(file.path, &file.sidecarError);
        }
    });
    co_await std::move(checking);
    if (!self)
        co_return;

    // Each goes to the user who made it, whoever is signed in now; the others wait in the queue (and are
    // set aside for their owner at the next sign-out) until their owner signs in.
    std::vector<AudioUploadWorkItem> recovered;
    for (const Found &file : *found) {
        // An unreadable sidecar does not stop recovery: the file is then dated from its
        // modification time, and its owner comes from the fallbacks.
        if (!file.sidecarError.isEmpty())
            m_reports.reportOnce(QStringLiteral("unreadable owner ") + file.path, QStringLiteral("AppError"),
                                 file.sidecarError);
        switch (file.check.outcome) {
        case RecordingCheck::Outcome::Accepted: {
            const QString owner = ownerOfOrphan(file.path, file.sidecar);
            // Without a known owner the file stays on disk unqueued; reportOnce keys on the path,
            // so later launches do not report it again.
            if (owner.isEmpty()) {
                m_reports.reportOnce(QStringLiteral("ownerless ") + file.path, QStringLiteral("AppError"),
                                     QStringLiteral("a recording left behind names no user; it is kept, not sent: ")
                                         + file.path);
                break;
            }
            AudioUploadWorkItem item;
            item.fileUrl = fileUrlOf(file.path);
            // Seconds to milliseconds, e.g. a length of 12.5 gives 12500.
            const qint64 lengthMs = qint64(file.check.length * 1000);
            if (file.sidecar) {
                // What the file holds began when the recording did.
                item.recordingStartDate = workItemDate(file.sidecar->startTime);
                item.recordingEndDate = workItemDate(file.sidecar->startTime.addMSecs(lengthMs));
            } else {
                // The file was last written when the recording ended.
                item.recordingStartDate = workItemDate(file.modified.addMSecs(-lengthMs));
                item.recordingEndDate = workItemDate(file.modified);
            }
            item.recordingDurationSeconds = file.check.seconds;
            item.recordingPurpose = file.purpose;
            item.username = owner;
            recovered.push_back(std::move(item));
            qCInfo(lcAudioUpload).noquote() << "recovered a recording that had no queue item:" << file.path;
            break;
        }
        case RecordingCheck::Outcome::TooShort:
            // The sidecar is removed only once its recording is gone, so a file that cannot be
            // deleted still keeps its owner.
            if (QFile::remove(file.path)) {
                RecordingSidecar::remove(file.path);
                qCInfo(lcAudioUpload).noquote() << "removed a recording left behind too short to send:" << file.path;
            } else {
                m_reports.reportOnce(QStringLiteral("undeletable ") + file.path, QStringLiteral("AppError"),
                                     file.check.error + QStringLiteral("; the file cannot be deleted: ") + file.path);
            }
            break;
        case RecordingCheck::Outcome::Unreadable:
            m_reports.reportOnce(QStringLiteral("unreadable ") + file.path, QStringLiteral("AppError"),
                                 file.check.error + QStringLiteral("; the file is kept"));
            break;
        // The file vanished between the sweep and the check, so there is nothing to do.
        case RecordingCheck::Outcome::Missing:
            break;
        }
    }
    // The restored owners are dropped for every checked file, whatever its outcome.
    for (const Found &file : *found)
        m_parkedOwners.remove(file.path);
    if (recovered.empty())
        co_return;
    // Deduplicates by URL inside the update, since the store may have gained the same item while
    // the checks ran; a false return leaves the sidecars in place for a later recovery.
    const bool stored = m_store.update([&recovered](std::vector<AudioUploadWorkItem> &items) {
        for (const AudioUploadWorkItem &item : recovered) {
            if (std::none_of(items.cbegin(), items.cend(),
                             [&item](const AudioUploadWorkItem &queued) { return queued.fileUrl == item.fileUrl; }))
                items.push_back(item);
        }
    });
    // The items now name owner and span; until they are stored, the sidecars must stay.
    if (stored) {
        for (const AudioUploadWorkItem &item : recovered)
            RecordingSidecar::remove(QUrl(item.fileUrl).toLocalFile());
    }
}

// Passes and the timer -----------------------------------------------------------------------------------

void AudioUploadManager::scheduleReuploadTimer(AudioReuploadMode mode)
{
    // Stopping first makes each call replace the previous schedule instead of adding a second one.
    m_timer->stop();
    m_mode = mode;
    const std::chrono::milliseconds interval = reuploadInterval(mode);
    // Background fires once after 1 s and then every 10800 s. Radip starts repeating at 300 s at
    // once, since its first delay equals its interval.
    const std::chrono::milliseconds first = mode == AudioReuploadMode::Background ? std::chrono::seconds(1) : interval;
    m_firstFirePending = first != interval;
    m_timer->start(first, m_firstFirePending ? platform::Timer::Mode::SingleShot : platform::Timer::Mode::Repeating);
}

void AudioUploadManager::onTimeout()
{
    // After the single-shot first fire, the timer switches to the mode's repeating interval.
    if (m_firstFirePending) {
        m_firstFirePending = false;
        m_timer->start(reuploadInterval(m_mode), platform::Timer::Mode::Repeating);
    }
    reuploadAll();
}

void AudioUploadManager::onSettingChanged(const QString &key)
{
    // Only a change of the signed-in user matters here.
    if (key != platform::settings::kUsername.storedName())
        return;
    const QString user = signedInUser();
    // Only a new, non-empty user counts. Signing out just records the empty user, and setting the
    // same user again does nothing.
    const bool signedIn = !user.isEmpty() && user != m_lastUser;
    m_lastUser = user;
    if (signedIn)
        reuploadAll(); // what waits for this user goes now, not at the next launch
}

// Not awaited: passes report their end through idle().
void AudioUploadManager::reuploadAll()
{
    runPass();
}

QCoro::Task<> AudioUploadManager::runPass()
{
    // A request that arrives during a pass only sets m_passAgain, so any number of requests during
    // one pass adds a single extra round.
    if (m_passRunning) {
        m_passAgain = true;
        co_return;
    }
    QPointer<AudioUploadManager> self(this);
    m_passRunning = true;
    do {
        m_passAgain = false;
        const QString user = signedInUser();
        // Parked items return only for the user now signed in; with nobody signed in they stay set
        // aside.
        if (!user.isEmpty())
            restoreParked(user);
        // Recovery runs only when the sweep or restoreParked() left candidates.
        if (!m_recoveryCandidates.isEmpty()) {
            QCoro::Task<> recovering = recoverFiles();
            co_await std::move(recovering);
            if (!self)
                co_return;
        }
        // Every stored item is offered; addOperation() drops those already queued or being sent.
        for (const AudioUploadWorkItem &item : m_store.items())
            processWorkItem(item);
    } while (m_passAgain);
    m_passRunning = false;
    emitIfIdle();
}

// An item with an unreadable URL or date is reported once, keyed by its JSON, and is never sent,
// but it stays in the store.
void AudioUploadManager::processWorkItem(const AudioUploadWorkItem &item)
{
    if (!QUrl(item.fileUrl).isValid() || !readWorkItemDate(item.recordingStartDate)
        || !readWorkItemDate(item.recordingEndDate)) {
        qCWarning(lcAudioUpload).noquote() << "cannot read the upload item of" << item.fileUrl << "dated"
                                           << item.recordingStartDate << "to" << item.recordingEndDate;
        m_reports.reportOnce(QStringLiteral("unprocessable ") + QString::fromUtf8(platform::toJsonText(item.toJson())),
                             QStringLiteral("AppError"), QStringLiteral("Failed to process AudioUploadWorkItem"));
        return;
    }
    // Items reached by a pass count as retries in the upload events.
    addOperation(item.fileUrl, true);
}

void AudioUploadManager::restoreParked(const QString &owner)
{
    const ParkedRecordings::Parked parked = m_parked.find(owner);
    // Nothing is set aside for this owner, so there is nothing to do.
    if (parked.items.empty() && parked.fileNames.isEmpty())
        return;
    // The items first: should the program stop between the two steps, the record still names every file.
    const bool queued = m_store.update([&parked](std::vector<AudioUploadWorkItem> &items) {
        for (const AudioUploadWorkItem &item : parked.items) {
            if (std::none_of(items.cbegin(), items.cend(),
                             [&item](const AudioUploadWorkItem &other) { return other.fileUrl == item.fileUrl; }))
                items.push_back(item);
        }
    });
    // If the store could not be written, the files stay parked and a later pass tries again.
    if (!queued)
        return;
    // Each released file becomes a recovery candidate tagged with this owner, so ownerOfOrphan()
    // gives it to them even if it has no item or its sidecar says otherwise.
    for (const QString &path : m_parked.release(parked)) {
        m_recoveryCandidates << path;
        m_parkedOwners.insert(path, owner);
    }
    qCInfo(lcAudioUpload).noquote() << "queued again" << parked.fileNames.size() << "recordings set aside for" << owner;
}

// Operations ------------------------------------------------------------------------------------------

void AudioUploadManager::enqueue(const FinishedRecording &recording)
{
    AudioUploadWorkItem item;
    item.fileUrl = fileUrlOf(recording.filePath);
    item.recordingStartDate = workItemDate(recording.startTime);
    item.recordingEndDate = workItemDate(recording.endTime);
    item.recordingDurationSeconds = recording.durationSeconds;
    item.recordingPurpose = recording.purpose;
    item.sourceParams = recording.sourceParams;
    // The recording's owner comes first. Without one the signed-in user is used, and when neither
    // is known the item stays unowned until claimForSignedInUser() gives it to whoever is signed
    // in.
    const QString owner = recording.owner.isEmpty() ? signedInUser() : recording.owner;
    if (!owner.isEmpty())
        item.username = owner;
    // Stored before anything else happens to it: from here on a quit or a crash loses nothing.
    m_store.add(item);
    addOperation(item.fileUrl, false);
}

void AudioUploadManager::addOperation(const QString &fileUrl, bool isRetry)
{
    // One operation per file URL at a time: the mark stays until runOperations() ends the
    // operation.
    if (m_busy.contains(fileUrl))
        return;
    m_busy.insert(fileUrl);
    m_operations.push_back({fileUrl, isRetry});
    // Starts the runner only when none is running; a running one picks up the new operation from
    // the queue.
    if (!m_running)
        runOperations();
}

QCoro::Task<> AudioUploadManager::runOperations()
{
    QPointer<AudioUploadManager> self(this);
    m_running = true;
    // First in, first out: operations run one after another, never together.
    while (!m_operations.empty()) {
        const Operation operation = m_operations.front();
        m_operations.pop_front();
        try {
            QCoro::Task<> running = runOperation(operation);
            co_await std::move(running);
        } catch (const std::exception &error) {
            qCCritical(lcAudioUpload).noquote() << "upload operation failed unexpectedly:" << error.what();
        }
        if (!self)
            co_return;
        // Cleared only after the operation ends, so a pass during the upload cannot queue the same
        // file again.
        m_busy.remove(operation.fileUrl);
        m_currentPath.clear();
        // Parks the file that a sign-out during this operation left waiting.
        parkDeferred();
    }
    m_running = false;
    emitIfIdle();
}

// True only while an access token is held. m_waitingForToken makes the wait logged once until a
// token is found again.
bool AudioUploadManager::holdsToken()
{
    // Without one the receiver refuses the whole recording after it has been sent, at every pass.
    if (m_services.api->accessTokenState() == backend::ApiClient::TokenState::Held) {
        m_waitingForToken = false;
        return true;
    }
    if (!m_waitingForToken)
        qCInfo(lcAudioUpload) << "no access token in hand (the keyring is locked or not read yet); uploads wait";
    m_waitingForToken = true;
    return false;
}

// Returns false with nobody signed in, and for an item owned by someone else. An unowned item is
// claimed by the signed-in user and stored at once, e.g. an item with no username under user "a"
// becomes "a"'s.
bool AudioUploadManager::claimForSignedInUser(AudioUploadWorkItem &item)
{
    const QString user = signedInUser();
    if (user.isEmpty())
        return false;
    if (item.hasOwner())
        return *item.username == user;
    item.username = user;
    m_store.replace(item);
    return true;
}

QCoro::Task<> AudioUploadManager::runOperation(Operation operation)
{
    QPointer<AudioUploadManager> self(this);
    std::optional<AudioUploadWorkItem> item = m_store.find(operation.fileUrl);
    if (!item)
        co_return; // sent, gone or set aside since the operation was queued

    const RecordingsFolder::Location location = m_folder.locate(item->fileUrl);
    // A file outside the queue's folder is never touched; its item is reported once and stays.
    if (location.kind == Kind::Elsewhere) {
        m_reports.reportOnce(QStringLiteral("elsewhere ") + item->fileUrl, QStringLiteral("AudioUploadWorkItem"),
                             QStringLiteral("an upload item names a file the queue does not touch (%1): %2")
                                 .arg(location.problem, item->fileUrl));
        co_return;
    }
    // The file is gone, so its item has nothing left to send and is dropped.
    if (location.kind == Kind::Missing) {
        qCInfo(lcAudioUpload).noquote() << "the recording is gone; dropping its item:" << item->fileUrl;
        m_store.remove(item->fileUrl);
        co_return;
    }
    const QString path = location.path;
    if (!claimForSignedInUser(*item))
        co_return; // waits for its owner
    if (!holdsToken())
        co_return; // waits for the keyring; tokensRestored brings the next pass
    // Already sent on an earlier try, so only the deletion is left to do; it is not sent again.
    if (item->isSent.value_or(false)) {
        deleteSentRecording(*item, path);
        co_return;
    }
    const std::optional<QDateTime> start = readWorkItemDate(item->recordingStartDate);
    const std::optional<QDateTime> end = readWorkItemDate(item->recordingEndDate);
    // The same dates were checked by processWorkItem(), which is called again here only to report
    // the item.
    if (!start || !end) {
        processWorkItem(*item); // reports it
        co_return;
    }

    const QFileInfo file(path);
    const std::optional<qint64> size = fileSize(path);
    // An unknown size is put into the events as 0.
    const UploadFacts facts{file.suffix(), file.fileName(), item->recordingDurationSeconds, size.value_or(0),
                            operation.isRetry};
    // An empty file is deleted with its item, without an upload or an event.
    if (size && *size == 0) {
        m_store.remove(item->fileUrl);
        if (!QFile::remove(path))
            m_reports.report(QStringLiteral("AppError"), QStringLiteral("cannot delete the empty recording ") + path);
        co_return;
    }

    QString failureType;
    QString failure;
    // An unreadable size takes the failure path, so the item stays and the Radip schedule tries it
    // again.
    if (!size) {
        failureType = QStringLiteral("AppError");
        failure = QStringLiteral("cannot read the size of ") + path;
    } else {
        qCInfo(lcAudioUpload).noquote() << "prepare to upload:" << item->fileUrl;
        // Set before the await, so recovery and sign-out see this file as in use while it is
        // compressed and sent.
        m_currentPath = path;
        auto compression = std::make_shared<CompressionResult>();
        // The result is shared between the lambda run by m_worker and this coroutine.
        QCoro::Task<> compressing = m_worker.run([path, compression] { *compression = compressForUpload(path); });
        co_await std::move(compressing);
        if (!self)
            co_return;
        // A failed compression is only reported: the upload goes on with the file as it is.
        if (compression->outcome == CompressionResult::Outcome::Failed)
            m_reports.report(QStringLiteral("AudioCompressionError"),
                             QStringLiteral("the recording is sent unconverted: ") + compression->detail);
        else if (compression->outcome == CompressionResult::Outcome::Converted)
            qCInfo(lcAudioUpload).noquote() << "compressed" << path << '-' << compression->detail;

        // Right before it goes: still queued, and its owner still the signed-in user.
        const std::optional<AudioUploadWorkItem> current = m_store.find(operation.fileUrl);
        if (!current || current->username != item->username || signedInUser() != *item->username)
            co_return;
        if (!holdsToken())
            co_return;

        if (m_services.analytics)
            m_services.analytics->send(facts.event<event::RecordingUploadStarted>());
        // The session type is Onboarding only for an onboarding recording; every other purpose is
        // sent as Default.
        backend::ApiDto::UploadAudioParams params{*item->username, *start, *end,
                                                  item->recordingPurpose == RecordingPurpose::Onboarding
                                                      ? backend::ApiDto::SessionType::Onboarding
                                                      : backend::ApiDto::SessionType::Default,
                                                  item->sourceParams};
        // Stored by an older build, or edited: beyond the link's limits the receiver refuses the whole form
        // at every pass, and the recording would never arrive.
        if (params.sourceParams) {
            // The returned list names what went beyond the limits; when it is not empty it is
            // reported once per file.
            const QStringList trimmed = platform::format::limitSourceParameters(*params.sourceParams);
            if (!trimmed.isEmpty())
                m_reports.reportOnce(QStringLiteral("source parameters ") + item->fileUrl, QStringLiteral("AppError"),
                                     QStringLiteral("the source parameters of %1 are sent without what is beyond "
                                                    "their limits: %2")
                                         .arg(file.fileName(), trimmed.join(QStringLiteral("; "))));
        }
        if (item->wasCutByQuit.value_or(false))
            qCInfo(lcAudioUpload).noquote() << "sending again a recording whose upload a quit cut short (the "
                                               "backend keeps one copy per Idempotency-Key):"
                                            << item->fileUrl;
        std::exception_ptr error;
        // Marks the upload in flight for settleBeforeQuit() and markUploadCutByQuit() until the
        // answer comes.
        m_uploadingUrl = item->fileUrl;
        try {
            QCoro::Task<QString> uploading = m_services.api->uploadAudio(path, params);
            const QString message = co_await std::move(uploading);
            qCInfo(lcAudioUpload).noquote() << "upload successfully:" << message;
        } catch (...) {
            // A 2xx whose body is not the receiver's answer fails too: a captive portal or an inspecting
            // proxy answers 200 with a page of its own, and the receiver may never have seen the file.
            // Sending it again is safe: the Idempotency-Key keeps the receiver to one copy.
            error = std::current_exception();
        }
        if (!self)
            co_return;
        // Cleared before uploadSettled, which also ends a quit's wait in settleBeforeQuit().
        m_uploadingUrl.clear();
        emit uploadSettled();
        if (error)
            std::tie(failureType, failure) = describeFailure(error);
    }

    // The item stays queued. The Radip schedule brings a pass every 300 s until an upload succeeds
    // and sets Background again.
    if (!failure.isEmpty()) {
        qCCritical(lcAudioUpload).noquote() << "fail to upload/cleanup:" << failure;
        if (m_services.analytics) {
            auto failed = facts.event<event::RecordingUploadFailed>();
            failed.reason = failure;
            m_services.analytics->send(failed);
        }
        m_reports.report(failureType, failure);
        scheduleReuploadTimer(AudioReuploadMode::Radip);
        co_return;
    }

    // Sent. Whatever happens to the file now, the recording must not go a second time.
    if (QFile::remove(path) || !QFileInfo::exists(path)) {
        qCInfo(lcAudioUpload) << "uploaded file deleted successfully";
        m_store.remove(item->fileUrl);
    } else {
        // isSent makes the next pass only retry the deletion.
        AudioUploadWorkItem sent = *item;
        sent.isSent = true;
        m_store.replace(sent);
        m_reports.reportOnce(
            QStringLiteral("undeletable ") + item->fileUrl, QStringLiteral("AppError"),
            QStringLiteral("the backend has %1 but it cannot be deleted; passes retry the deletion").arg(path));
    }
    // After a success the next pass comes in 1 s, then every 10800 s.
    scheduleReuploadTimer(AudioReuploadMode::Background);
    if (m_services.analytics)
        m_services.analytics->send(facts.event<event::RecordingSent>());
}

// Waits for the upload in flight to settle or for `limit` to pass, whichever comes first. Both the
// timer and uploadSettled lead to quitWaitEnded, which ends the await.
QCoro::Task<> AudioUploadManager::settleBeforeQuit(std::chrono::milliseconds limit)
{
    if (!isUploading())
        co_return;
    QPointer<AudioUploadManager> self(this);
    qCInfo(lcAudioUpload) << "waiting for the answer to the upload under way before quitting";
    std::unique_ptr<platform::Timer> timer(m_services.clock->createTimer());
    connect(timer.get(), &platform::Timer::timeout, this, &AudioUploadManager::quitWaitEnded);
    const QMetaObject::Connection settled =
        connect(this, &AudioUploadManager::uploadSettled, this, &AudioUploadManager::quitWaitEnded);
    timer->start(limit, platform::Timer::Mode::SingleShot);
    auto waiting = qCoro(this, &AudioUploadManager::quitWaitEnded);
    co_await std::move(waiting);
    if (!self)
        co_return;
    disconnect(settled);
    // Still without an answer: the item is marked so the next launch logs that it is sent again.
    if (isUploading())
        markUploadCutByQuit();
}

void AudioUploadManager::markUploadCutByQuit()
{
    // The item may have left the store meanwhile; then there is nothing to mark.
    std::optional<AudioUploadWorkItem> item = m_store.find(m_uploadingUrl);
    if (!item)
        return;
    item->wasCutByQuit = true;
    m_store.replace(*item);
    qCWarning(lcAudioUpload).noquote() << "quitting before the backend answered the upload of" << item->fileUrl
                                       << "; it goes again at the next launch";
}

void AudioUploadManager::deleteSentRecording(const AudioUploadWorkItem &item, const QString &path)
{
    // On failure the item keeps isSent, so each pass retries only the deletion.
    if (!QFile::remove(path)) {
        m_reports.reportOnce(
            QStringLiteral("undeletable ") + item.fileUrl, QStringLiteral("AppError"),
            QStringLiteral("the backend has %1 but it cannot be deleted; passes retry the deletion").arg(path));
        return;
    }
    qCInfo(lcAudioUpload).noquote() << "deleted a recording the backend already had:" << path;
    m_store.remove(item.fileUrl);
}

// Sign-out ----------------------------------------------------------------------------------------------

void AudioUploadManager::signOut()
{
    // Stops the timer and drops the queued operations with their busy marks. The operation that is
    // running keeps its mark and finishes.
    m_timer->stop();
    m_firstFirePending = false;
    for (const Operation &operation : m_operations)
        m_busy.remove(operation.fileUrl);
    m_operations.clear();

    // An item without owner belongs to whoever signs out now; if nobody is known, it leaves the queue and
    // its file stays where launch recovery finds it.
    const QString signingOut = signedInUser();
    std::map<QString, std::vector<AudioUploadWorkItem>> byOwner;
    for (AudioUploadWorkItem &item : m_store.items()) {
        // Unowned items go to the user signing out.
        if (!item.hasOwner() && !signingOut.isEmpty())
            item.username = signingOut;
        // Items still without an owner are left out of `stay`, so they leave the queue while their
        // files stay for launch recovery.
        if (item.hasOwner())
            byOwner[*item.username].push_back(std::move(item));
    }
    std::vector<AudioUploadWorkItem> stay;
    for (const auto &[owner, items] : byOwner) {
        for (const AudioUploadWorkItem &item : items) {
            const RecordingsFolder::Location location = m_folder.locate(item.fileUrl);
            // The file being sent cannot be parked yet, so its item waits in m_parkWhenDone until
            // parkDeferred() runs after the operation.
            if (location.kind == Kind::Inside && !m_currentPath.isEmpty() && location.path == m_currentPath)
                m_parkWhenDone.insert(location.path, item);
        }
        // park() gets the path in use and returns the items it did not park; they stay queued.
        for (AudioUploadWorkItem &item : m_parked.park(owner, items, m_currentPath))
            stay.push_back(std::move(item));
    }
    // The store now holds only the items that could not be parked.
    m_store.update([&stay](std::vector<AudioUploadWorkItem> &items) { items = stay; });
    qCInfo(lcAudioUpload) << "signed out; queued recordings set aside for their owners";
    emitIfIdle();
}

// Run after each operation. Every entry is erased once handled: a file that is gone was sent, a
// parked file is done, and a file that could not be parked gets its item back in the queue.
void AudioUploadManager::parkDeferred()
{
    for (auto it = m_parkWhenDone.begin(); it != m_parkWhenDone.end(); it = m_parkWhenDone.erase(it)) {
        if (!QFileInfo::exists(it.key()))
            continue; // sent and deleted
        if (!m_parked.parkFile(*it->username, it.key()))
            m_store.add(it.value()); // kept queued under its owner rather than found by the next user
    }
}

} // namespace brelta::recording
