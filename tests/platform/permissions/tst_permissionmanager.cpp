/*
 * Exercises PermissionManager against the machine's real PulseAudio server, which the tests steer
 * through the pactl command. Each case builds a manager over a SettingsStore in a temporary folder
 * and may switch the default source. It then checks the microphone status, the system audio
 * access, the change signals and the alerts. Requests and refreshes return tasks that awaitTask
 * waits on, and a consent already in the store is enough for a new manager to probe. Any case that
 * switches the default source relies on cleanup() putting back the source read once in
 * initTestCase(), so the cases do not depend on each other's order.
 */
#include "platform/SettingsStore.h"
#include "platform/StoredSettings.h"
#include "platform/permissions/PermissionManager.h"
#include "testsupport/CheckedWait.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using brelta::platform::MicrophoneAuthorization;
using brelta::platform::PermissionManager;
using brelta::platform::PulseAudioAccessProbe;
using brelta::testsupport::awaitTask;
namespace settings = brelta::platform::settings;

namespace {

// Runs pactl and returns its trimmed standard output. If pactl cannot start or takes longer than
// five seconds, whatever output was read by then is returned. Standard error is never read, so the
// tests take an empty output from set-default-source as success.
QString pactl(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    process.waitForFinished(5000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

} // namespace

class PermissionManagerTest : public QObject
{
    Q_OBJECT

    QString m_defaultSource;

private slots:
    // Reads the default source once, before any case, so that every case can restore it
    // afterwards.
    void initTestCase() { m_defaultSource = pactl({QStringLiteral("get-default-source")}); }
    // QTest calls this after every test function and data row, even a failed one, so a monitor
    // left as input does not carry over into the next case.
    void cleanup() { pactl({QStringLiteral("set-default-source"), m_defaultSource}); }

    // Each row gives whether to request access first, a source to make the default (empty keeps
    // the current one), the server address for the probe, the expected status, the request's
    // answer and the expected system audio access. Without a request, the microphone stays
    // NotDetermined even after a refresh. A monitor as input denies the microphone but keeps
    // system audio. An unreachable socket denies both.
    void probes_data()
    {
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QString>("defaultSource");
        QTest::addColumn<QString>("server");
        QTest::addColumn<MicrophoneAuthorization>("microphone");
        QTest::addColumn<bool>("granted");
        QTest::addColumn<bool>("systemAudio");
        QTest::newRow("never allowed: not determined") << false << ""
                                                       << "" << MicrophoneAuthorization::NotDetermined << false << true;
        QTest::newRow("allowed: authorised") << true << ""
                                             << "" << MicrophoneAuthorization::Authorized << true << true;
        QTest::newRow("a monitor as default source: denied") << true << "speakers.monitor"
                                                             << "" << MicrophoneAuthorization::Denied << false << true;
        QTest::newRow("no sound server: denied")
            << true << ""
            << "unix:/nonexistent/brelta-test/native" << MicrophoneAuthorization::Denied << false << false;
    }

    void probes()
    {
        QFETCH(bool, allowed);
        QFETCH(QString, defaultSource);
        QFETCH(QString, server);
        QFETCH(MicrophoneAuthorization, microphone);
        QFETCH(bool, granted);
        QFETCH(bool, systemAudio);
        QTemporaryDir folder;
        brelta::platform::SettingsStore store(folder.filePath(QStringLiteral("brelta.ini")));
        // Only a row that names a source switches it, and cleanup() switches it back.
        if (!defaultSource.isEmpty())
            QCOMPARE(pactl({QStringLiteral("set-default-source"), defaultSource}), QString());
        // The probe is passed as a unique_ptr, so the manager takes ownership of it and the row's
        // server decides what every probe of this manager reaches.
        PermissionManager manager(&store, std::make_unique<PulseAudioAccessProbe>(server));
        // Right after construction, and before any request, the status is NotDetermined whatever
        // the source or server.
        QCOMPARE(manager.microphoneAuthStatus(), MicrophoneAuthorization::NotDetermined);

        // The timer covers both the request and the refresh. Each may run one probe bounded by
        // kProbeLimit, so the bound below allows two limits plus 500 ms, compared as milliseconds.
        QElapsedTimer elapsed;
        elapsed.start();
        if (allowed) {
            // The answer's value is optional and must be set before it is compared. In the monitor
            // row it is false, yet the consent is still stored.
            const auto answer = awaitTask(manager.requestMicrophoneAccess());
            QVERIFY(answer.value);
            QCOMPARE(*answer.value, granted);
            // The consent outlives this manager, as a system grant would.
            QVERIFY(store.value(settings::kMicrophoneConsentGiven));
        }
        // A refresh probes whether or not consent was given. The no-consent row shows that the
        // microphone stays NotDetermined while system audio is reported.
        QVERIFY(awaitTask(manager.refresh()).succeeded());
        QVERIFY2(elapsed.elapsed() < 2 * PermissionManager::kProbeLimit.count() + 500, "the probes took too long");
        QCOMPARE(manager.microphoneAuthStatus(), microphone);
        QCOMPARE(manager.hasSystemAudioAccess(), systemAudio);
    }

    // A user who allowed the microphone on an earlier run finds both allowed after a restart, without a tap.
    void aStoredConsentIsProbedWhenTheManagerIsMade()
    {
        QTemporaryDir folder;
        brelta::platform::SettingsStore store(folder.filePath(QStringLiteral("brelta.ini")));
        QVERIFY(store.setValue(settings::kMicrophoneConsentGiven, true));
        // Built from the store alone, unlike in probes(). The stored consent makes it probe
        // without any request.
        PermissionManager manager(&store);
        // The spies are attached before the event loop runs, so they catch the emissions caused by
        // the probe that starts at construction.
        QSignalSpy microphoneChanges(&manager, &PermissionManager::microphoneAuthStatusChanged);
        QSignalSpy systemAudioChanges(&manager, &PermissionManager::hasSystemAudioAccessChanged);
        // Asynchronous: the state arrives by the change signals.
        QCOMPARE(manager.microphoneAuthStatus(), MicrophoneAuthorization::NotDetermined);
        QTRY_COMPARE_WITH_TIMEOUT(manager.microphoneAuthStatus(), MicrophoneAuthorization::Authorized,
                                  int(2 * PermissionManager::kProbeLimit.count()));
        QTRY_VERIFY_WITH_TIMEOUT(manager.hasSystemAudioAccess(), int(2 * PermissionManager::kProbeLimit.count()));
        // Exactly one emission each, carrying the probed values, rather than one per intermediate
        // state.
        QCOMPARE(microphoneChanges.size(), 1);
        QCOMPARE(systemAudioChanges.size(), 1);
        QVERIFY(!manager.lastProbeFailed());
    }

    // A probe that found no access is repeated when asked (the main popover opens); one that found access is not.
    void onlyAFailedProbeIsRepeated()
    {
        QTemporaryDir folder;
        brelta::platform::SettingsStore store(folder.filePath(QStringLiteral("brelta.ini")));
        QVERIFY(store.setValue(settings::kMicrophoneConsentGiven, true));
        // With a monitor as the default source, the probe that starts at construction denies the
        // microphone and marks itself failed.
        QCOMPARE(pactl({QStringLiteral("set-default-source"), QStringLiteral("speakers.monitor")}), QString());
        PermissionManager manager(&store);
        QTRY_COMPARE_WITH_TIMEOUT(manager.microphoneAuthStatus(), MicrophoneAuthorization::Denied,
                                  int(2 * PermissionManager::kProbeLimit.count()));
        QVERIFY(manager.lastProbeFailed());

        // The microphone is back (plugged in, the server restarted): the next opening sees it.
        pactl({QStringLiteral("set-default-source"), m_defaultSource});
        // The source was restored just before, so this repeated probe grants access. It runs only
        // because the last probe failed.
        manager.refreshIfLastProbeFailed();
        QTRY_COMPARE_WITH_TIMEOUT(manager.microphoneAuthStatus(), MicrophoneAuthorization::Authorized,
                                  int(2 * PermissionManager::kProbeLimit.count()));
        QVERIFY(!manager.lastProbeFailed());

        // Allowed: further openings probe nothing, so a change shows only at the next failed probe or restart.
        QCOMPARE(pactl({QStringLiteral("set-default-source"), QStringLiteral("speakers.monitor")}), QString());
        QSignalSpy microphoneChanges(&manager, &PermissionManager::microphoneAuthStatusChanged);
        // The last probe succeeded, so this call must start nothing even though the input is a
        // monitor again. The second of waiting gives any probe time to report, and the spy must
        // stay empty.
        manager.refreshIfLastProbeFailed();
        QTest::qWait(1000);
        QCOMPARE(microphoneChanges.size(), 0);
        QCOMPARE(manager.microphoneAuthStatus(), MicrophoneAuthorization::Authorized);
    }

    // A monitor made the default input (a loopback, a virtual device): allowing the microphone and its
    // settings link both say what is wrong and what to do, instead of a refusal only the log tells.
    void aMonitorAsInputIsExplained()
    {
        QTemporaryDir folder;
        brelta::platform::SettingsStore store(folder.filePath(QStringLiteral("brelta.ini")));
        QCOMPARE(pactl({QStringLiteral("set-default-source"), QStringLiteral("speakers.monitor")}), QString());
        PermissionManager manager(&store);
        QStringList alerts;
        // Alerts are kept as "title|message" so the checks below can test the title with
        // startsWith and the message with contains.
        manager.setSoundSettingsAlert(
            [&alerts](const QString &title, const QString &message) { alerts << title + QLatin1Char('|') + message; });

        // No consent is stored and no probe is passed. The request probes by itself, and its
        // denial raises exactly one alert that names the monitor source and the remedy.
        const auto answer = awaitTask(manager.requestMicrophoneAccess());
        QVERIFY(answer.value);
        QVERIFY(!*answer.value);
        QCOMPARE(manager.microphoneAuthStatus(), MicrophoneAuthorization::Denied);
        QCOMPARE(alerts.size(), 1);
        const QString told = alerts.takeFirst();
        QVERIFY2(told.startsWith(QStringLiteral("The default input is another device's output|")), qPrintable(told));
        QVERIFY2(told.contains(QStringLiteral("speakers.monitor")), qPrintable(told));
        QVERIFY2(told.contains(QStringLiteral("Choose your microphone as the input in the sound settings")),
                 qPrintable(told));

        // No sound settings on this PATH: the explanation comes first, then what to install.
        const QByteArray path = qgetenv("PATH");
        // PATH is emptied only around this call, so that no program for the sound settings is
        // found. It is restored before the checks, so a failing check cannot leave PATH broken.
        qputenv("PATH", "/nonexistent");
        manager.openMicrophonePrivacySettings();
        qputenv("PATH", path);
        // The settings link repeats the monitor explanation as the first alert, then gives what to
        // install as a second one.
        QCOMPARE(alerts.size(), 2);
        QVERIFY2(alerts.at(0).startsWith(QStringLiteral("The default input is another device's output|")),
                 qPrintable(alerts.at(0)));
        QVERIFY(!alerts.at(1).startsWith(QStringLiteral("The default input")));

        // Mended: a microphone is the input again, and nothing more is said.
        alerts.clear();
        // Once the source is restored, the same manager grants the request and raises no alert:
        // the explanation is tied to the monitor case alone.
        pactl({QStringLiteral("set-default-source"), m_defaultSource});
        const auto again = awaitTask(manager.requestMicrophoneAccess());
        QVERIFY(again.value);
        QVERIFY(*again.value);
        QVERIFY(alerts.isEmpty());
    }
};

// QTEST_GUILESS_MAIN supplies a QCoreApplication, whose event loop the asynchronous tasks and the
// QTRY macros need.
QTEST_GUILESS_MAIN(PermissionManagerTest)
#include "tst_permissionmanager.moc"
