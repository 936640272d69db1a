#include "platform/StoredSettings.h"
#include "recording/session/AudioRecorderManager.h"
#include "recording/session/AudioRecorderManagerDelegate.h"
#include "recording/upload/UploadFixture.h"
#include "recording/web/WebRecorderProcess.h"
#include "recording/web/WebRecordingWriter.h"
#include "testsupport/AudioFixtures.h"
#include "testsupport/CheckedWait.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

using namespace brelta;
using namespace brelta::recording;
using namespace brelta::testsupport;
using namespace std::chrono_literals;

namespace {

struct DelegateSpy : AudioRecorderManagerDelegate
{
    void handleRecordingFinished(bool isTooShort, const std::optional<QString> &errorMessage) override
    {
        finished << (isTooShort ? QStringLiteral("too short: ") : QString()) + errorMessage.value_or("queued");
    }
    void handleRecordingStoppedByFullDisk(bool queued) override { stoppedByFullDisk << queued; }
    QStringList finished;
    QList<bool> stoppedByFullDisk;
};

// A full disk without root: no file of the process `pid` (0: this one) may grow beyond `bytes`, so the
// next write past that fails with EFBIG ("File too large"), as a full disk fails it with ENOSPC. SIGXFSZ,
// which would end the process instead, is ignored by this one before it starts any (initTestCase()).
bool limitFileSize(pid_t pid, rlim_t bytes)
{
    rlimit limit{};
    if (::prlimit(pid, RLIMIT_FSIZE, nullptr, &limit) != 0)
        return false;
    limit.rlim_cur = bytes;
    return ::prlimit(pid, RLIMIT_FSIZE, &limit, nullptr) == 0;
}

// Space returns.
bool liftFileSizeLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0)
        return false;
    limit.rlim_cur = limit.rlim_max;
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

qint64 sizeOf(const QString &path)
{
    return QFileInfo(path).size();
}

// The user allowed the microphone.
struct AllowedMicrophone final : MicrophoneConsent
{
    bool microphoneAllowed() const override { return true; }
};

} // namespace

// The disk fills up while a recording runs: the user is told, what was written is kept, and it reaches the
// backend under its owner once it can be completed.
class TestRecordingDiskFull : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_speech;

private Q_SLOTS:
    void initTestCase()
    {
        // The processes this one starts inherit it.
        std::signal(SIGXFSZ, SIG_IGN);
        m_speech = m_dir.filePath(QStringLiteral("speech.wav"));
        QCOMPARE(makeSpeechFixture(m_speech,
                                   QStringLiteral("Thank you all for joining. Let us review the plan for the "
                                                  "spring, one team at a time, and then take questions."),
                                   44100),
                 QString());
    }

    void cleanup() { QVERIFY(liftFileSizeLimit()); }

    void aFullDiskStopsTheRecordingAndKeepsIt_data()
    {
        QTest::addColumn<QString>("recorder");
        QTest::addColumn<bool>("queuedAtOnce");
        // The page's audio goes to a chunk file first; the disk is full for the recorder's process and for
        // the program, so the recording can be completed only once space returns.
        QTest::newRow("web-view recorder") << "web-view" << false;
        // These write the recording's file as they go: it is complete as far as it got, and goes at once.
        QTest::newRow("microphone recorder") << "microphone" << true;
        QTest::newRow("filtered recorder") << "filtered" << true;
    }

    void aFullDiskStopsTheRecordingAndKeepsIt()
    {
        QFETCH(QString, recorder);
        QFETCH(bool, queuedAtOnce);
        const bool webView = recorder == QLatin1String("web-view");

        UploadFixture u;
        AudioUploadManager &queue = u.start();
        platform::SettingsStore &settings = u.backend.settings;
        QVERIFY(settings.setValue(platform::settings::kUseWebViewRecorderNewest, recorder != "microphone"));
        QVERIFY(settings.setValue(platform::settings::kUseExperimentAudioRecorder, recorder == "filtered"));
        AudioRecorderManager::Options options;
        options.recordingsFolder = u.recordings;
        AudioRecorderManager session({.clock = u.clock,
                                      .settings = settings,
                                      .handOff = queue,
                                      .analytics = &u.telemetry.analytics,
                                      .errorTracker = u.telemetry.errorTracker.get()},
                                     std::move(options));
        DelegateSpy delegate;
        session.setDelegate(&delegate);
        const auto webRecorder = std::make_shared<WebRecorderProcess>();
        webRecorder->setMicrophoneConsent(std::make_shared<AllowedMicrophone>());
        if (webView)
            session.setWebViewRecorder(webRecorder);

        QVERIFY(awaitTask(session.startRecording(RecordingPurpose::Practice), 120s).succeeded());
        const QString output = session.recordingFilePath();
        const WebRecordingPaths parts = WebRecordingPaths::forOutput(output);
        auto player = startPlayingIntoSink(m_speech);
        QTest::qWait(4000);

        // The disk fills up: no file grows any more, the smallest one the recording writes included.
        if (webView) {
            const qint64 encoded = sizeOf(parts.encoding);
            QVERIFY2(encoded > 1000, qPrintable(QString::number(encoded)));
            QVERIFY(limitFileSize(pid_t(webRecorder->processId()), rlim_t(encoded)));
            QVERIFY(limitFileSize(0, rlim_t(encoded / 2)));
        } else {
            const qint64 written = sizeOf(output);
            QVERIFY2(written > 1000, qPrintable(QString::number(written)));
            QVERIFY(limitFileSize(0, rlim_t(written)));
        }

        // The recording stops on its own, and the user hears why.
        QTRY_COMPARE_WITH_TIMEOUT(delegate.stoppedByFullDisk, QList<bool>{queuedAtOnce}, 60000);
        QCOMPARE(session.recordingState(), AudioRecordingState::Stopped);
        QCOMPARE(delegate.finished, QStringList());
        player->kill();
        player->waitForFinished();

        // What was written is kept: the recording itself, or the chunks it is made from.
        if (webView) {
            QCOMPARE(session.keptRecordings(), QStringList{output});
            QVERIFY(!QFileInfo::exists(output));
            const auto chunks = decodeToMonoFloat(parts.chunks, 16000);
            QVERIFY2(chunks && chunks->size() > 2 * 16000, qPrintable(QString::number(chunks ? chunks->size() : 0)));
            // While the disk stays full it stays kept.
            u.clock.advance(AudioRecorderManager::kKeptRetryInterval);
            QTest::qWait(3000);
            QCOMPARE(session.keptRecordings(), QStringList{output});
            QVERIFY(QFileInfo::exists(parts.chunks));
        }
        // (A recording queued at once may be on its way already: what it kept shows in what arrives.)

        // Space returns: the recording is completed, queued and sent under its owner.
        QVERIFY(liftFileSizeLimit());
        for (int tries = 0; tries < 40 && u.backend.server.uploads().isEmpty(); ++tries) {
            u.clock.advance(AudioRecorderManager::kKeptRetryInterval);
            QTest::qWait(1500);
        }
        QVERIFY(u.waitIdle());
        QCOMPARE(u.backend.server.uploads().size(), 1);
        QCOMPARE(session.keptRecordings(), QStringList());
        const devserver::ReceivedUpload &upload = u.backend.server.uploads().first();
        QVERIFY(upload.part("username"));
        QCOMPARE(upload.part("username")->body, u.signedInUser().toUtf8());
        const auto probed = probeAudio(upload.savedPath);
        QVERIFY(probed);
        QCOMPARE(probed->codec, QStringLiteral("aac"));
        QVERIFY2(probed->duration > 2.5, qPrintable(QString::number(probed->duration)));
        const auto decoded = decodeToMonoFloat(upload.savedPath, 16000);
        QVERIFY(decoded);
        QVERIFY2(rms(*decoded) > 0.01, qPrintable(QString::number(rms(*decoded))));
        // Sent, so nothing of it is left in the folder.
        QTRY_COMPARE(QDir(u.recordings).entryList(QDir::Files | QDir::Hidden), QStringList());
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    TestRecordingDiskFull test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_recordingdiskfull.moc"
