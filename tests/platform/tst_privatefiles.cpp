#include "platform/PrivateFiles.h"
#include "platform/SettingsStore.h"

#include <QDir>
#include <QFile>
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

} // namespace

class PrivateFilesTest : public QObject
{
    Q_OBJECT

private slots:
    // What earlier versions left readable by everyone: the folders, the files in them, and deeper ones.
    void whatWasLeftReadableBecomesTheUsers()
    {
        QTemporaryDir home;
        QTemporaryDir elsewhere;
        const QString data = home.filePath(QStringLiteral("share/brelta"));
        const QString config = home.filePath(QStringLiteral("config/brelta"));
        QVERIFY(QDir().mkpath(data + QStringLiteral("/brelta/.parked")));
        QVERIFY(QDir().mkpath(config));
        for (const QString &folder :
             {data, data + QStringLiteral("/brelta"), data + QStringLiteral("/brelta/.parked"), config})
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
        makeFile(data + QStringLiteral("/brelta/practice_1.m4a"), 0644);
        makeFile(data + QStringLiteral("/brelta/.parked/queue.json"), 0664);
        makeFile(config + QStringLiteral("/brelta.ini"), 0644);
        makeFile(config + QStringLiteral("/tool"), 0755);
        // A link to something that is not ours: neither followed nor changed.
        const QString foreign = elsewhere.filePath(QStringLiteral("shared.txt"));
        makeFile(foreign, 0644);
        QVERIFY(QFile::link(foreign, data + QStringLiteral("/brelta/link")));
        QVERIFY(QFile::link(elsewhere.path(), config + QStringLiteral("/linked-folder")));
        const int elsewhereMode = modeOf(elsewhere.path());

        QCOMPARE(PrivateFiles::restrictExisting({data, config, home.filePath(QStringLiteral("state/brelta"))}), 8);
        QCOMPARE(modeOf(data), 0700);
        QCOMPARE(modeOf(data + QStringLiteral("/brelta/.parked")), 0700);
        QCOMPARE(modeOf(config), 0700);
        QCOMPARE(modeOf(data + QStringLiteral("/brelta/practice_1.m4a")), 0600);
        QCOMPARE(modeOf(data + QStringLiteral("/brelta/.parked/queue.json")), 0600);
        QCOMPARE(modeOf(config + QStringLiteral("/brelta.ini")), 0600);
        QCOMPARE(modeOf(config + QStringLiteral("/tool")), 0700);
        QCOMPARE(modeOf(foreign), 0644);
        QCOMPARE(modeOf(elsewhere.path()), elsewhereMode);
        // Already private: nothing more to do.
        QCOMPARE(PrivateFiles::restrictExisting({data, config}), 0);
    }

    // From the call on, what the program makes is the user's alone, the settings file among it.
    void whatIsMadeAfterwardsIsTheUsers()
    {
        QTemporaryDir home;
        const mode_t before = ::umask(022);
        PrivateFiles::restrictNewFiles();
        const QString folder = home.filePath(QStringLiteral("config/brelta"));
        QVERIFY(QDir().mkpath(folder));
        {
            SettingsStore settings(folder + QStringLiteral("/brelta.ini"));
            QVERIFY(settings.setText(QStringLiteral("username"), QStringLiteral("ann@brelta.test")));
        }
        QFile recording(home.filePath(QStringLiteral("recording.m4a")));
        QVERIFY(recording.open(QIODevice::WriteOnly));
        recording.close();
        ::umask(before);

        QCOMPARE(modeOf(folder), 0700);
        QCOMPARE(modeOf(folder + QStringLiteral("/brelta.ini")), 0600);
        QCOMPARE(modeOf(recording.fileName()), 0600);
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
