// The upload queue's retries as the shell drives them: the launch starts the retry timer, whose first pass
// comes a second later, and waking retries at once. A recording stored as an earlier run left it must
// reach the local backend through those alone.

#include "ShellTestSupport.h"

#include "platform/audio/ToneFixture.h"
#include "recording/upload/AudioUploadManager.h"
#include "recording/upload/UploadQueueFile.h"

using namespace std::chrono_literals;
using brelta::recording::AudioUploadManager;
using brelta::recording::AudioUploadWorkItem;
using brelta::recording::UploadQueueFile;
using brelta::testsupport::shell::ShellFixture;
using brelta::testsupport::shell::waitUntil;

class UploadRetriesTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ShellFixture> f;
    std::unique_ptr<AudioUploadManager> uploads;
    QString recordings;

    // With `unsentRecording`, a recording and its queue item are stored first, as a run that could not
    // send it left them.
    void launchSignedIn(bool unsentRecording)
    {
        f->storeSignedInUser();
        recordings = f->storage.filePath(QStringLiteral("recordings"));
        QVERIFY(QDir().mkpath(recordings));
        if (unsentRecording)
            QVERIFY(storeUnsentRecording());
        f->makeDelegate();
        uploads = std::make_unique<AudioUploadManager>(
            brelta::recording::AudioUploadManagerServices{f->api.get(), &f->settings, &f->analytics,
                                                          f->delegate->errorTracker(), &f->clock},
            recordings);
        f->delegate->setUploadQueue(uploads.get());
        QVERIFY(f->launchAndWaitForServices());
    }

    QString unsentPath() const { return QDir(recordings).filePath(QStringLiteral("practice_unsent.m4a")); }

    bool storeUnsentRecording()
    {
        const QString made =
            brelta::testsupport::makeToneFile(unsentPath(), 3.0, 44100, 1, {"-c:a", "aac", "-b:a", "32k"});
        if (!made.isEmpty()) {
            qWarning().noquote() << made;
            return false;
        }
        AudioUploadWorkItem item;
        item.fileUrl = QUrl::fromLocalFile(unsentPath()).toString(QUrl::FullyEncoded);
        item.recordingStartDate = QStringLiteral("2024-03-05T15:00:00+0100");
        item.recordingEndDate = QStringLiteral("2024-03-05T15:00:03+0100");
        item.recordingDurationSeconds = 3;
        item.username = f->server.seededUser().email;
        return UploadQueueFile(UploadQueueFile::besideSettings(f->settings.filePath())).write({item}, {});
    }

    // Time passes on the test clock; returns the uploads the backend has received once the queue rests.
    qsizetype uploadsAfter(std::chrono::milliseconds time)
    {
        f->clock.advance(time);
        if (!waitUntil([this] { return uploads->isIdle(); }, 30000))
            return -1;
        return f->server.uploads().size();
    }

private slots:
    void init() { f = std::make_unique<ShellFixture>(); }
    void cleanup()
    {
        f->delegate.reset();
        uploads.reset();
        f.reset();
    }

    void theLaunchStartsTheRetries()
    {
        launchSignedIn(true);
        QCOMPARE(uploadsAfter(999ms), 0);
        QCOMPARE(uploadsAfter(1ms), 1);
        QCOMPARE(f->server.uploads().first().part("username")->body, f->server.seededUser().email.toUtf8());
        QVERIFY(waitUntil([this] { return !QFile::exists(unsentPath()); }));
    }

    void wakingRetriesAtOnce()
    {
        launchSignedIn(false);
        // The launch's first pass finds nothing; the next one is hours away.
        QCOMPARE(uploadsAfter(1s), 0);
        QVERIFY(storeUnsentRecording());
        QCOMPARE(uploadsAfter(10min), 0);

        emit f->sleepWake.woke();
        QVERIFY(waitUntil([this] { return f->server.uploads().size() == 1; }));
    }
};

BRELTA_SHELL_TEST_MAIN(UploadRetriesTest, None)
#include "tst_uploadretries.moc"
