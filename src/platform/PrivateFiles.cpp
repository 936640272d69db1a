#include "platform/PrivateFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLoggingCategory>
#include <QStandardPaths>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

Q_LOGGING_CATEGORY(lcPrivateFiles, "brelta.platform.PrivateFiles")

namespace brelta::platform {

namespace {

constexpr mode_t kOthersRights = S_IRWXG | S_IRWXO;

// One entry: true when its mode changed.
bool restrict(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info;
    if (::lstat(name.constData(), &info) != 0 || S_ISLNK(info.st_mode) || (info.st_mode & kOthersRights) == 0)
        return false;
    if (::chmod(name.constData(), info.st_mode & 07777 & ~kOthersRights) != 0) {
        qCWarning(lcPrivateFiles).noquote() << "cannot make" << path << "private:" << std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace

bool PrivateFiles::restrictNewFiles()
{
    bool allPrivate = true;
    for (const QString &folder : applicationFolders()) {
        // The folders above are the user's to shape; only the application's own folder is made private,
        // from its creation on.
        if (!QDir().mkpath(QFileInfo(folder).absolutePath())) {
            qCWarning(lcPrivateFiles).noquote() << "cannot create the folder above" << folder;
            allPrivate = false;
            continue;
        }
        const QByteArray name = QFile::encodeName(folder);
        if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) {
            qCWarning(lcPrivateFiles).noquote() << "cannot create" << folder << ":" << std::strerror(errno);
            allPrivate = false;
            continue;
        }
        struct stat info;
        if (::lstat(name.constData(), &info) != 0) {
            qCWarning(lcPrivateFiles).noquote() << "cannot read" << folder << ":" << std::strerror(errno);
            allPrivate = false;
            continue;
        }
        // A link the user put there leads where they chose: not ours to change.
        if (S_ISLNK(info.st_mode))
            continue;
        if ((info.st_mode & kOthersRights) != 0
            && ::chmod(name.constData(), info.st_mode & 07777 & ~kOthersRights) != 0) {
            qCWarning(lcPrivateFiles).noquote() << "cannot make" << folder << "private:" << std::strerror(errno);
            allPrivate = false;
        }
    }
    return allPrivate;
}

int PrivateFiles::restrictExisting(const QStringList &folders)
{
    int changed = 0;
    for (const QString &folder : folders) {
        if (!QFileInfo(folder).isDir() || QFileInfo(folder).isSymLink())
            continue;
        changed += restrict(folder) ? 1 : 0;
        // Links are listed, not followed: what one points to is not ours to change.
        QDirIterator entries(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                             QDirIterator::Subdirectories);
        while (entries.hasNext())
            changed += restrict(entries.next()) ? 1 : 0;
    }
    if (changed > 0)
        qCInfo(lcPrivateFiles) << "made" << changed << "files and folders readable by the user only";
    return changed;
}

QStringList PrivateFiles::applicationFolders()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty())
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return {QStandardPaths::writableLocation(QStandardPaths::AppDataLocation),
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/brelta"),
            state + QStringLiteral("/brelta")};
}

} // namespace brelta::platform
