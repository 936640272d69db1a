#include "platform/PrivateFiles.h"
#include "platform/SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using brelta::platform::PrivateFiles;
using brelta::platform::SettingsStore;

namespace {

int modeOf(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

void makeFile(const QString &path, int mode)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
}

QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class PrivateFilesTest : public QObject
{
    Q_OBJECT

private slots:
    // From the call on, what the program makes in its folders is the user's alone, the settings file
    // among it, while the programs it starts keep the user's own file-creation mask: a file the browser
    // saves must not become private.
    void whatIsMadeAfterwardsIsTheUsers()
    {
        QTemporaryDir home;
        qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("share"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
        qputenv("XDG_STATE_HOME", QFile::encodeName(home.filePath(QStringLiteral("state"))));
        QCoreApplication::setApplicationName(QStringLiteral("brelta"));
        const mode_t usersMask = 022;
        const mode_t before = ::umask(usersMask);

        QVERIFY(PrivateFiles::restrictNewFiles());
        const QStringList folders = PrivateFiles::applicationFolders();
        {
            SettingsStore settings(folders.at(1) + QStringLiteral("/brelta.ini"));
            QVERIFY(settings.setText(QStringLiteral("username"), QStringLiteral("ann@brelta.test")));
        }
        // Started as the program starts the sound settings (and Qt the browser's xdg-open): detached.
        const QString seen = home.filePath(QStringLiteral("child-umask"));
        qint64 pid = 0;
        QVERIFY(QProcess::startDetached(QStringLiteral("/bin/sh"),
                                        {QStringLiteral("-c"), QStringLiteral("umask > \"$0\""), seen}, {}, &pid));
        const mode_t during = ::umask(before);

        QCOMPARE(during, usersMask);
        for (const QString &folder : folders)
            QCOMPARE(modeOf(folder), 0700);
        // Above them, the user's own folders keep the user's modes.
        QCOMPARE(modeOf(home.filePath(QStringLiteral("share"))), 0755);
        QTRY_COMPARE(readText(seen), QStringLiteral("0022\n"));
    }

    // A folder the user shared earlier (or a folder an older version made) becomes private before use.
    void anExistingFolderBecomesPrivate()
    {
        QTemporaryDir home;
        qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("share"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
        qputenv("XDG_STATE_HOME", QFile::encodeName(home.filePath(QStringLiteral("state"))));
        QCoreApplication::setApplicationName(QStringLiteral("brelta"));
        const QString config = home.filePath(QStringLiteral("config/brelta"));
        QVERIFY(QDir().mkpath(config));
        QCOMPARE(::chmod(QFile::encodeName(config).constData(), 0755), 0);
        makeFile(config + QStringLiteral("/brelta.ini"), 0644);

        QVERIFY(PrivateFiles::restrictNewFiles());
        QCOMPARE(modeOf(config), 0700);
        QCOMPARE(readText(config + QStringLiteral("/brelta.ini")), QStringLiteral("x"));
    }

    void theApplicationsFoldersAreItsOwn()
    {
        QCoreApplication::setApplicationName(QStringLiteral("brelta"));
        const QStringList folders = PrivateFiles::applicationFolders();
        QCOMPARE(folders.size(), 3);
        for (const QString &folder : folders)
            QVERIFY2(folder.endsWith(QStringLiteral("/brelta")), qPrintable(folder));
        QCOMPARE(folders.at(1), QFileInfo(SettingsStore::defaultFilePath()).absolutePath());
    }
};

QTEST_GUILESS_MAIN(PrivateFilesTest)
#include "tst_privatefiles.moc"
