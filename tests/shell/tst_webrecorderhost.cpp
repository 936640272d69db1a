#include "ShellTestSupport.h"

#include "platform/permissions/PermissionManager.h"
#include "recording/session/AudioRecorderManager.h"
#include "recording/upload/RecordingHandOff.h"
#include "recording/web/WebRecorderProcess.h"
#include "shell/WebRecorderHost.h"

using brelta::platform::MicrophoneAuthorization;
using brelta::platform::PermissionManager;
using brelta::recording::AudioRecorderManager;
using brelta::recording::AudioRecordingState;
using brelta::recording::RecordingPurpose;
using brelta::shell::AppDelegate;
using brelta::shell::WebRecorderHost;
using brelta::testsupport::awaitTask;
using brelta::testsupport::shell::ShellFixture;
namespace settings = brelta::platform::settings;

namespace {

// Where finished recordings go instead of the upload queue.
struct KeptRecordings final : brelta::recording::RecordingHandOff
{
    void enqueue(const brelta::recording::FinishedRecording &recording) override { kept << recording; }
    QList<brelta::recording::FinishedRecording> kept;
};

// The launch with a web-view recorder host over a real recorder manager.
struct HostFixture : ShellFixture
{
    HostFixture()
    {
        AudioRecorderManager::Options options;
        options.recordingsFolder = storage.filePath(QStringLiteral("recordings"));
        manager = std::make_unique<AudioRecorderManager>(
            AudioRecorderManager::Services{clock, settings, handOff, &analytics, nullptr}, options);
        microphone = std::make_unique<PermissionManager>(&settings);
        host = std::make_unique<WebRecorderHost>(manager.get(), microphone.get());
    }

    ~HostFixture()
    {
        delegate.reset();
        host.reset();
        manager.reset();
        microphone.reset();
    }

    // A user past onboarding, with privacy control picking the web-view recorder, launches the program.
    void launchWithTheWebRecorder()
    {
        settings.setValue(settings::kOnboardingCompleted, true);
        settings.setValue(settings::kUseWebViewRecorderNewest, true);
        settings.setValue(settings::kUseExperimentAudioRecorder, false);
        AppDelegate &launched = makeDelegate();
        launched.setWebRecorderHost(host.get());
        launched.launch();
    }

    // The user allows the microphone, as in the recorder panel; true once it can be recorded.
    bool allowMicrophone()
    {
        const auto allowed = awaitTask(microphone->requestMicrophoneAccess(), std::chrono::seconds(10));
        return allowed.succeeded() && *allowed.value;
    }

    KeptRecordings handOff;
    std::unique_ptr<AudioRecorderManager> manager;
    std::unique_ptr<PermissionManager> microphone;
    std::unique_ptr<WebRecorderHost> host;
};

} // namespace

class TestWebRecorderHost : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The host is set up at its own launch step, after the tray; no browser engine starts with it, whatever
    // privacy control says.
    void launchSetsUpTheHostAtItsStep_data()
    {
        QTest::addColumn<bool>("privacyControl");
        QTest::newRow("privacy control on") << true;
        QTest::newRow("privacy control off") << false;
    }

    void launchSetsUpTheHostAtItsStep()
    {
        QFETCH(bool, privacyControl);
        HostFixture fixture;
        fixture.settings.setValue(settings::kOnboardingCompleted, true);
        fixture.settings.setValue(settings::kUseWebViewRecorderNewest, privacyControl);
        AppDelegate &delegate = fixture.makeDelegate();
        delegate.setWebRecorderHost(fixture.host.get());
        QStringList setUpAt;
        QObject::connect(&delegate, &AppDelegate::launchStepDone, &delegate, [&](AppDelegate::LaunchStep step) {
            if (fixture.host->isSetUp() && setUpAt.isEmpty())
                setUpAt << QString::fromLatin1(QMetaEnum::fromType<AppDelegate::LaunchStep>().valueToKey(int(step)));
        });
        delegate.launch();
        QCOMPARE(setUpAt, QStringList{QStringLiteral("WebRecorderHost")});
        const QStringList order = fixture.trace.filter(QRegularExpression(QStringLiteral("^[A-Z][A-Za-z]+$")));
        QVERIFY(order.indexOf(QStringLiteral("StatusItem")) < order.indexOf(QStringLiteral("WebRecorderHost")));
        QTest::qWait(500);
        QCOMPARE(fixture.host->recorder()->processId(), 0);
    }

    // The manager records with the host's recorder when privacy control picks it.
    void theRecorderManagerRecordsWithTheHostsRecorder()
    {
        HostFixture fixture;
        fixture.launchWithTheWebRecorder();
        QVERIFY(fixture.allowMicrophone());
        const auto started =
            awaitTask(fixture.manager->startRecording(RecordingPurpose::Practice), std::chrono::seconds(90));
        QVERIFY2(started.succeeded(), qPrintable(started.errorText()));
        QCOMPARE(fixture.host->recorder()->recordingState(), AudioRecordingState::Recording);
        QTest::qWait(1500);
        const qint64 child = fixture.host->recorder()->processId();
        QVERIFY(child > 0);
        const auto stopped = awaitTask(fixture.manager->stopRecording(), std::chrono::seconds(60));
        QVERIFY2(stopped.succeeded(), qPrintable(stopped.errorText()));
        QCOMPARE(fixture.host->recorder()->recordingState(), AudioRecordingState::Stopped);
        // The browser engine's process is gone with the recording.
        QCOMPARE(fixture.host->recorder()->processId(), 0);
        QVERIFY(!QFileInfo::exists(QStringLiteral("/proc/%1").arg(child)));
    }

    // Until the user allows the microphone the web-view recorder refuses to start, as the other recorders
    // are never started without it: no browser engine runs and no file is made. Once allowed, it records.
    void theRecorderWaitsForTheUsersConsent()
    {
        HostFixture fixture;
        fixture.launchWithTheWebRecorder();
        QVERIFY(awaitTask(fixture.microphone->refresh(), std::chrono::seconds(10)).succeeded());
        QCOMPARE(fixture.microphone->microphoneAuthStatus(), MicrophoneAuthorization::NotDetermined);

        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral(
                                                "^startRecording error: microphone access is not allowed")));
        const auto refused =
            awaitTask(fixture.manager->startRecording(RecordingPurpose::Practice), std::chrono::seconds(90));
        QVERIFY(refused.finished && !refused.succeeded());
        QVERIFY2(refused.errorText().contains(QLatin1String("microphone access is not allowed")),
                 qPrintable(refused.errorText()));
        QCOMPARE(fixture.manager->recordingState(), AudioRecordingState::Stopped);
        QCOMPARE(fixture.host->recorder()->processId(), 0);
        QVERIFY(fixture.handOff.kept.isEmpty());
        QCOMPARE(QDir(fixture.storage.filePath(QStringLiteral("recordings"))).entryList({QStringLiteral("*.m4a")}),
                 QStringList());

        QVERIFY(fixture.allowMicrophone());
        const auto started =
            awaitTask(fixture.manager->startRecording(RecordingPurpose::Practice), std::chrono::seconds(90));
        QVERIFY2(started.succeeded(), qPrintable(started.errorText()));
        QCOMPARE(fixture.host->recorder()->recordingState(), AudioRecordingState::Recording);
        QVERIFY(fixture.host->recorder()->processId() > 0);
        QTest::qWait(1500);
        const auto stopped = awaitTask(fixture.manager->stopRecording(), std::chrono::seconds(60));
        QVERIFY2(stopped.succeeded(), qPrintable(stopped.errorText()));
    }

    // Recovery at launch never loses a crashed recording's chunks, even when they cannot be completed.
    void recoveryKeepsWhatItCannotComplete()
    {
        QTemporaryDir folder;
        // Not audio: logged and left in place for a later launch, nothing else is touched.
        QFile broken(folder.filePath(QStringLiteral("practice_0123456789abcdef0123456789abcdef.webm")));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("not a recording");
        broken.close();
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^cannot complete the interrupted")));
        QCOMPARE(WebRecorderHost::recoverInterruptedRecordings(folder.path()), QStringList());
        QVERIFY(QFileInfo::exists(broken.fileName()));
    }
};

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestWebRecorderHost test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_webrecorderhost.moc"
