/*
 * Tests how the web recorder's page decides device permission requests, in two ways: end to end,
 * and by calling the static WebRecorderPage::permissionFor directly over a table of origins,
 * features and consent. The end-to-end tests set up a WebViewAudioRecorder, wait for its page to
 * load, then run getUserMedia through page()->call and await the task. Before each request, the
 * test registers the log line the decision must produce with ignoreMessage. That hides the line,
 * and also fails the test if the line never comes.
 */
#include "recording/web/WebRecorderPage.h"
#include "recording/web/WebViewAudioRecorder.h"

#include "recording/recorders/RecorderTestSupport.h"
#include "testsupport/AudioFixtures.h"
#include "testsupport/CheckedWait.h"

#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

using namespace brelta::recording;
using namespace brelta::recording::testing;
using namespace brelta::testsupport;

// Runs without Chromium's fake permission prompt, which grants every request before the page's permission
// signal fires: here our own decision is all there is. The engine's stand-in devices (a microphone and a
// camera) make sure every request reaches that decision instead of failing for want of a device.
class TestWebRecorderPermission : public QObject
{
    Q_OBJECT

private:
    // Holds the output path of the no-consent test, which checks that nothing was written there.
    QTemporaryDir m_dir;

private Q_SLOTS:
    // The recorder hands the page its audio and the page asks for no device; a request of our own page for the
    // microphone is still granted while the user consents.
    void ourOriginGetsTheMicrophone()
    {
        // Checked before any engine starts: with fake-ui, Chromium would grant the request itself,
        // and a success here would say nothing about the page's own decision.
        QVERIFY(!qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").contains(QLatin1String("fake-ui")));
        WebViewAudioRecorder recorder;
        recorder.setup();
        // page()->call is used only once the page reports it is loaded; this polls for up to 30 s.
        QTRY_VERIFY_WITH_TIMEOUT(recorder.page()->isLoaded(), 30000);
        // The grant is logged at info level, naming our localhost origin.
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^microphone granted to http://localhost")));
        // Stops every track it gets, so the microphone closes at once, and resolves to true only
        // if the request succeeded. The call's own 20 s limit sits inside the 30 s wait.
        const auto answer =
            awaitTask(recorder.page()->call(
                          QStringLiteral("navigator.mediaDevices.getUserMedia({audio: true}).then(function (s) "
                                         "{ s.getTracks().forEach(function (t) { t.stop(); }); return true; })"),
                          std::chrono::seconds(20)),
                      std::chrono::seconds(30));
        QVERIFY2(answer.succeeded(), qPrintable(answer.errorText()));
        QCOMPARE(answer.value->toBool(), true);
    }

    // Consent is on by default here, as in the test above, yet a video request from our own page
    // is refused and reaches the script as a NotAllowedError.
    void ourPageGetsNoCamera()
    {
        WebViewAudioRecorder recorder;
        recorder.setup();
        QTRY_VERIFY_WITH_TIMEOUT(recorder.page()->isLoaded(), 30000);
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^refused device request .* of http://localhost")));
        const auto answer =
            awaitTask(recorder.page()->call(QStringLiteral("navigator.mediaDevices.getUserMedia({video: true})"),
                                            std::chrono::seconds(20)),
                      std::chrono::seconds(30));
        QVERIFY(answer.threw());
        QVERIFY2(answer.errorText().startsWith(QLatin1String("NotAllowedError")), qPrintable(answer.errorText()));
    }

    // Consent withdrawn: the start fails before the microphone opens, and the page's own request is refused.
    void withoutConsentNothingGetsTheMicrophone()
    {
        WebViewAudioRecorder recorder;
        // Consent is withdrawn before setup, so the start is refused without any page being
        // loaded.
        recorder.setMicrophoneAllowed(false);
        const QString path = m_dir.filePath(QStringLiteral("practice_no_consent.m4a"));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral(
                                                "^startRecording error: microphone access is not allowed")));
        const QString refused = outcome(awaitTask(recorder.start(QUrl::fromLocalFile(path)), std::chrono::seconds(60)));
        QVERIFY2(refused.startsWith(QLatin1String("microphone access is not allowed")), qPrintable(refused));
        QCOMPARE(recorder.recordingState(), AudioRecordingState::Stopped);
        QVERIFY(!QFileInfo::exists(path));

        // The same recorder still loads its page after the refused start, so the page's own
        // refusal can be checked separately.
        recorder.setup();
        QTRY_VERIFY_WITH_TIMEOUT(recorder.page()->isLoaded(), 30000);
        // This warning differs from the one for a camera: it names the missing consent.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                               "^refused the microphone to http://localhost.*has not allowed it")));
        const auto answer =
            awaitTask(recorder.page()->call(QStringLiteral("navigator.mediaDevices.getUserMedia({audio: true})"),
                                            std::chrono::seconds(20)),
                      std::chrono::seconds(30));
        QVERIFY(answer.threw());
        QVERIFY2(answer.errorText().startsWith(QLatin1String("NotAllowedError")), qPrintable(answer.errorText()));
    }

    void anotherOriginIsRefused()
    {
        // No page is loaded. Emitting the signal by hand drives the page's handler directly, and
        // the expected warning is the only check that the request was refused.
        WebRecorderPage page;
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^refused device request .* of http://localhost:8080")));
        Q_EMIT page.featurePermissionRequested(QUrl(QStringLiteral("http://localhost:8080")),
                                               QWebEnginePage::MediaAudioCapture);
    }

    void decisions_data()
    {
        QTest::addColumn<QUrl>("origin");
        QTest::addColumn<int>("feature");
        QTest::addColumn<bool>("granted");
        QTest::addColumn<bool>("consent");
        const QUrl own(QStringLiteral("http://localhost/"));
        // Even our own page asking for the microphone is refused without consent.
        QTest::newRow("our page, microphone, no consent")
            << own << int(QWebEnginePage::MediaAudioCapture) << false << false;
        QTest::newRow("our page, microphone") << own << int(QWebEnginePage::MediaAudioCapture) << true << true;
        QTest::newRow("our page, camera") << own << int(QWebEnginePage::MediaVideoCapture) << false << true;
        QTest::newRow("our page, microphone and camera")
            << own << int(QWebEnginePage::MediaAudioVideoCapture) << false << true;
        QTest::newRow("our page, the screen") << own << int(QWebEnginePage::DesktopVideoCapture) << false << true;
        QTest::newRow("our page, the screen's sound")
            << own << int(QWebEnginePage::DesktopAudioVideoCapture) << false << true;
        QTest::newRow("our page, notifications") << own << int(QWebEnginePage::Notifications) << false << true;
        QTest::newRow("another host") << QUrl(QStringLiteral("http://example.com/"))
                                      << int(QWebEnginePage::MediaAudioCapture) << false << true;
        QTest::newRow("another port") << QUrl(QStringLiteral("http://localhost:8080/"))
                                      << int(QWebEnginePage::MediaAudioCapture) << false << true;
        QTest::newRow("another scheme") << QUrl(QStringLiteral("https://localhost/"))
                                        << int(QWebEnginePage::MediaAudioCapture) << false << true;
        QTest::newRow("a numeric loopback")
            << QUrl(QStringLiteral("http://127.0.0.1/")) << int(QWebEnginePage::MediaAudioCapture) << false << true;
        QTest::newRow("with credentials") << QUrl(QStringLiteral("http://user@localhost/"))
                                          << int(QWebEnginePage::MediaAudioCapture) << false << true;
    }

    void decisions()
    {
        QFETCH(QUrl, origin);
        QFETCH(int, feature);
        QFETCH(bool, granted);
        QFETCH(bool, consent);
        // The table keeps the feature as an int, so it is cast back here. The answer is reduced to
        // granted or not, so the kinds of refusal are not told apart.
        QCOMPARE(WebRecorderPage::permissionFor(origin, QWebEnginePage::Feature(feature), consent)
                     == QWebEnginePage::PermissionGrantedByUser,
                 granted);
    }
};

int main(int argc, char **argv)
{
    // Qt WebEngine needs shared OpenGL contexts, and the attribute must be set before the
    // application object is constructed.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);
    TestWebRecorderPermission test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_webrecorderpermission.moc"
