// Opening the desktop's sound settings: GNOME's panel, else PulseAudio Volume Control, else an alert that
// says what to install or open. The programs on PATH are small scripts that note how they were started.
#include "platform/SettingsStore.h"
#include "platform/permissions/PermissionManager.h"
#include "platform/permissions/SoundSettingsLink.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace brelta::platform;

namespace {

// One captured alert, kept as separate title and message so that each part can be checked on its
// own.
struct ShownAlert
{
    QString title;
    QString message;
};

} // namespace

class SoundSettingsLinkTest : public QObject
{
    Q_OBJECT

    QTemporaryDir bin;
    // bin becomes the whole PATH in initTestCase. savedPath keeps the earlier PATH so that it can
    // be put back after the last case.
    QByteArray savedPath;

    // A stand-in for `name` that writes its arguments into "<name>.started".
    void install(const QString &name)
    {
        QFile script(bin.filePath(name));
        QVERIFY(script.open(QIODevice::WriteOnly));
        // $0 is the script's own path, so the record lands beside the script in bin. echo joins
        // the arguments with single spaces.
        script.write("#!/bin/sh\necho \"$@\" > \"$0.started\"\n");
        script.close();
        // Owner-only execute permission is enough for the test process to launch the script
        // through PATH.
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    // The record may appear only after openSoundSettings has returned, so this polls for up to
    // five seconds until the file exists and is not empty. If the program never ran, it returns a
    // marker text that QCOMPARE then shows in the failure.
    QString startedWith(const QString &name)
    {
        QFile started(bin.filePath(name + QStringLiteral(".started")));
        if (!QTest::qWaitFor([&] { return started.exists() && started.size() > 0; }, 5000))
            return QStringLiteral("(not started)");
        started.open(QIODevice::ReadOnly);
        return QString::fromUtf8(started.readAll()).trimmed();
    }

private slots:
    void initTestCase()
    {
        savedPath = qgetenv("PATH");
        // Only the stand-ins: what this machine has installed does not count.
        qputenv("PATH", bin.path().toLocal8Bit());
    }
    void cleanupTestCase() { qputenv("PATH", savedPath); }
    void init()
    {
        for (const QString &name : QDir(bin.path()).entryList(QDir::Files))
            QFile::remove(bin.filePath(name));
    }

    // The last row installs pavucontrol first to show that the order of installation does not
    // matter: GNOME's panel is preferred whenever it is present.
    void opensTheFirstInstalled_data()
    {
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QString>("opened");
        QTest::addColumn<QString>("arguments");
        QTest::newRow("GNOME's sound panel")
            << QStringList{QStringLiteral("gnome-control-center")} << "gnome-control-center"
            << "sound";
        QTest::newRow("PulseAudio Volume Control") << QStringList{QStringLiteral("pavucontrol")} << "pavucontrol"
                                                   << "";
        QTest::newRow("both: GNOME's first")
            << QStringList{QStringLiteral("pavucontrol"), QStringLiteral("gnome-control-center")}
            << "gnome-control-center"
            << "sound";
    }

    void opensTheFirstInstalled()
    {
        QFETCH(QStringList, installed);
        QFETCH(QString, opened);
        QFETCH(QString, arguments);
        for (const QString &name : installed)
            install(name);
        QList<ShownAlert> alerts;
        // In every row openSoundSettings must report success and raise no alert.
        QVERIFY(openSoundSettings([&](const QString &title, const QString &message) {
            alerts.append({title, message});
        }));
        // pavucontrol is expected to start with no arguments, so its record is an empty line that
        // trims to an empty string.
        QCOMPARE(startedWith(opened), arguments);
        QVERIFY(alerts.isEmpty());
    }

    // Nothing that opens the sound settings, not even xdg-open's "settings://" that nothing handles.
    void withoutOneAnAlertSaysWhatToInstallOrOpen()
    {
        // xdg-open is installed only to show that it is not used as a fallback: its record must
        // never appear.
        install(QStringLiteral("xdg-open"));
        // The settings file lives in bin, which init() empties before the next case.
        SettingsStore settings(bin.filePath(QStringLiteral("brelta.ini")));
        PermissionManager permissions(&settings);
        QList<ShownAlert> alerts;
        permissions.setSoundSettingsAlert([&](const QString &title, const QString &message) {
            alerts.append({title, message});
        });

        // Both privacy links lead to the sound settings on this platform, so two calls raise two
        // alerts. Only the first one is checked in detail.
        permissions.openMicrophonePrivacySettings();
        permissions.openScreenCapturePrivacySettings();

        QCOMPARE(alerts.size(), 2);
        QCOMPARE(alerts.first().title, QStringLiteral("Open your sound settings"));
        QVERIFY2(alerts.first().message.contains(QStringLiteral("sudo apt install pavucontrol")),
                 qPrintable(alerts.first().message));
        QVERIFY(alerts.first().message.contains(QStringLiteral("Open them from your desktop's settings")));
        QVERIFY(!QFile::exists(bin.filePath(QStringLiteral("xdg-open.started"))));
    }
};

QTEST_GUILESS_MAIN(SoundSettingsLinkTest)
#include "tst_soundsettingslink.moc"
