/*
 * Makes each application folder reachable only by its owner. The chain above each folder is
 * created with ordinary modes, and the folder itself is created with mode 0700. If the folder
 * already exists, its group and other rights are cleared. Symbolic links are left as they are.
 * Each failure is logged, marks the result false, and moves on to the next folder.
 */
#include "platform/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QStandardPaths>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

Q_LOGGING_CATEGORY(lcPrivateFiles, "brelta.platform.PrivateFiles")

namespace brelta::platform {

namespace {

// Read, write and execute for group and others.
constexpr mode_t kOthersRights = S_IRWXG | S_IRWXO;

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
        // The process umask can only clear bits from 0700. EEXIST means the folder is already
        // there, and its mode is checked below.
        if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) {
            qCWarning(lcPrivateFiles).noquote() << "cannot create" << folder << ":" << std::strerror(errno);
            allPrivate = false;
            continue;
        }
        struct stat info;
        // lstat, not stat, so a link is seen as a link rather than as its target.
        if (::lstat(name.constData(), &info) != 0) {
            qCWarning(lcPrivateFiles).noquote() << "cannot read" << folder << ":" << std::strerror(errno);
            allPrivate = false;
            continue;
        }
        // A link the user put there leads where they chose: not ours to change.
        if (S_ISLNK(info.st_mode))
            continue;
        // Only the group and other bits are cleared, and special bits are kept: 0755 becomes 0700,
        // and 02775 becomes 02700.
        if ((info.st_mode & kOthersRights) != 0
            && ::chmod(name.constData(), info.st_mode & 07777 & ~kOthersRights) != 0) {
            qCWarning(lcPrivateFiles).noquote() << "cannot make" << folder << "private:" << std::strerror(errno);
            allPrivate = false;
        }
    }
    return allPrivate;
}

QStringList PrivateFiles::applicationFolders()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // An unset or empty variable falls back to the home folder's .local/state.
    if (state.isEmpty())
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return {QStandardPaths::writableLocation(QStandardPaths::AppDataLocation),
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/brelta"),
            state + QStringLiteral("/brelta")};
}

} // namespace brelta::platform
