/*
 * Decides how brelta: links reach this program on a freedesktop desktop and writes the files that
 * make it so. ensureRegistered first looks for an installed entry with this program's desktop id
 * that declares the scheme type; finding one, it removes a same-named entry the program wrote in
 * the user data folder and names the id default where no mimeapps.list names any. Otherwise
 * another program's named default or declaring entry wins, an installed program reports that
 * nothing is registered, and a build-folder run falls to registerOwnEntry, which writes a marked
 * entry running this executable and names it the default. The static mimeapps.list helpers work on
 * text only, leaving file access to readText and writeText.
 */
#include "platform/desktop/SchemeHandler.h"

#include "platform/desktop/LoginItem.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QSettings>

// The files removed or written during registration are logged under this category.
Q_LOGGING_CATEGORY(lcSchemeHandler, "brelta.platform.SchemeHandler")

namespace brelta::platform::desktop {

namespace {

// A missing or unreadable file reads as empty text, which the parsers below treat as a file with
// no entries.
QString readText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

bool writeText(const QString &path, const QString &text, QString *error)
{
    // Missing parent folders are created first; QSaveFile writes a temporary file and replaces the
    // target only on commit, so a failed write leaves the old file in place.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit()) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

bool isGroupHeader(const QString &line)
{
    return line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'));
}

bool declares(const QString &entryText, QLatin1StringView mimeType)
{
    for (const QString &line : entryText.split(QLatin1Char('\n'))) {
        // Lines are compared untrimmed; the value after the nine characters of "MimeType=" is
        // split on ';', so "MimeType=text/plain;x-scheme-handler/brelta;" matches.
        if (line.startsWith(QLatin1String("MimeType="))
            && line.mid(9).split(QLatin1Char(';')).contains(QString(mimeType)))
            return true;
    }
    return false;
}

bool isWrittenByProgram(const QString &entryText)
{
    // The marker counts only as a whole line of its own, the way registerOwnEntry writes it.
    return entryText.split(QLatin1Char('\n')).contains(QString(SchemeHandler::kWrittenMarker));
}

// The desktop id of an entry under a data folder's "applications" that says it opens `mimeType`, other
// than one this class wrote.
QString entryDeclaring(const QString &applicationsFolder, QLatin1StringView mimeType)
{
    // Subfolders are searched too, and the first match in iteration order wins.
    QDirIterator it(applicationsFolder, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString text = readText(path);
        // The desktop id is the path relative to the folder with '/' turned into '-', e.g.
        // kde/viewer.desktop becomes kde-viewer.desktop.
        if (declares(text, mimeType) && !isWrittenByProgram(text))
            return QDir(applicationsFolder).relativeFilePath(path).replace(QLatin1Char('/'), QLatin1Char('-'));
    }
    return {};
}

} // namespace

SchemeHandler::Folders SchemeHandler::Folders::fromEnvironment()
{
    // An unset or empty variable takes the fallback path.
    const auto folderOr = [](const char *variable, const QString &fallback) {
        const QString value = qEnvironmentVariable(variable);
        return value.isEmpty() ? fallback : value;
    };
    const auto listOr = [](const char *variable, const QString &fallback) {
        const QString value = qEnvironmentVariable(variable);
        // Lists split on ':' with empty parts dropped, so "/a::/b:" yields /a and /b.
        return (value.isEmpty() ? fallback : value).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    };
    Folders folders;
    folders.dataHome = folderOr("XDG_DATA_HOME", QDir::homePath() + QStringLiteral("/.local/share"));
    folders.configHome = folderOr("XDG_CONFIG_HOME", QDir::homePath() + QStringLiteral("/.config"));
    folders.dataDirs = listOr("XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share"));
    folders.configDirs = listOr("XDG_CONFIG_DIRS", QStringLiteral("/etc/xdg"));
    return folders;
}

SchemeHandler::Origin SchemeHandler::originOf(const QString &executablePath)
{
    // Climbs from the executable's folder towards the filesystem root; a CMakeCache.txt in any
    // ancestor marks a build folder, e.g. build/bin/brelta finds build/CMakeCache.txt, and
    // reaching the root without one means installed.
    for (QDir dir = QFileInfo(executablePath).absoluteDir();;) {
        if (dir.exists(QStringLiteral("CMakeCache.txt")))
            return Origin::BuildFolder;
        if (!dir.cdUp())
            return Origin::Installed;
    }
}

// The desktop id is the bundle identifier plus ".desktop"; registerOwnEntry chops those 8
// characters back off for the icon name.
SchemeHandler::SchemeHandler(QString bundleIdentifier, QString executablePath, Origin origin, Folders folders)
    : m_desktopId(bundleIdentifier + QStringLiteral(".desktop"))
    , m_executablePath(std::move(executablePath))
    , m_origin(origin)
    , m_folders(std::move(folders))
{}

QString SchemeHandler::entryPath() const
{
    // The entry this class writes always lives under the user's data home, never in the system
    // data folders.
    return QDir(m_folders.dataHome).filePath(QStringLiteral("applications/") + m_desktopId);
}

QString SchemeHandler::mimeAppsPath() const
{
    return QDir(m_folders.configHome).filePath(QStringLiteral("mimeapps.list"));
}

QString SchemeHandler::defaultHandlerIn(const QString &mimeAppsText, QLatin1StringView mimeType)
{
    // Only lines under a [Default Applications] header count; any other header ends that section,
    // and a later [Default Applications] header starts it again.
    bool inDefaults = false;
    const QString prefix = QString(mimeType) + QLatin1Char('=');
    // Lines are trimmed and the first matching key wins; its first non-empty item is the answer,
    // so "x-scheme-handler/brelta=a.desktop;b.desktop;" gives a.desktop.
    for (QString line : mimeAppsText.split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (isGroupHeader(line))
            inDefaults = line == QLatin1String("[Default Applications]");
        else if (inDefaults && line.startsWith(prefix))
            return line.mid(prefix.size()).split(QLatin1Char(';'), Qt::SkipEmptyParts).value(0).trimmed();
    }
    return {};
}

QString SchemeHandler::withDefaultHandler(const QString &mimeAppsText, QLatin1StringView mimeType,
                                          const QString &desktopId)
{
    QStringList lines = mimeAppsText.split(QLatin1Char('\n'));
    // Text ending in a newline splits into a last empty piece; dropping it keeps the joined result
    // ending in exactly one newline.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    const QString entry = QString(mimeType) + QLatin1Char('=') + desktopId + QLatin1Char(';');
    const QString prefix = QString(mimeType) + QLatin1Char('=');
    qsizetype group = -1;
    // Scanning stops at the header after the first [Default Applications], so only that first
    // group is searched or edited.
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (isGroupHeader(line)) {
            if (group >= 0)
                break;
            if (line == QLatin1String("[Default Applications]"))
                group = i;
        } else if (group >= 0 && line.startsWith(prefix)) {
            // The first matching line is replaced where it stands; any later line with the same
            // key is left as it is.
            lines[i] = entry;
            return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
        }
    }
    if (group >= 0) {
        // With the group present but no line for the type, the entry goes directly under its
        // header.
        lines.insert(group + 1, entry);
    } else {
        // A new group goes at the end, after a blank line; for empty text the result is just the
        // header and the entry.
        if (!lines.isEmpty())
            lines << QString();
        lines << QStringLiteral("[Default Applications]") << entry;
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString SchemeHandler::existingHandler() const
{
    // A default named in any mimeapps.list takes precedence over entries that merely declare the
    // type.
    if (const QString named = namedDefault(); !named.isEmpty())
        return named;
    // An installed entry that declares the type handles it without being the named default.
    QStringList applicationFolders{QDir(m_folders.dataHome).filePath(QStringLiteral("applications"))};
    for (const QString &dir : m_folders.dataDirs)
        applicationFolders << QDir(dir).filePath(QStringLiteral("applications"));
    // The user folder comes first, then the system folders in XDG_DATA_DIRS order; the first
    // folder with a declaring entry decides, and entries this class wrote are passed over.
    for (const QString &folder : applicationFolders) {
        const QString handler = entryDeclaring(folder, kMimeType);
        if (!handler.isEmpty())
            return handler;
    }
    return {};
}

QString SchemeHandler::namedDefault() const
{
    // Searched in this order: the user config list, the system config lists, then the lists in the
    // user and system applications folders; the first list naming a default for the type wins.
    QStringList mimeAppsLists{mimeAppsPath()};
    for (const QString &dir : m_folders.configDirs)
        mimeAppsLists << QDir(dir).filePath(QStringLiteral("mimeapps.list"));
    mimeAppsLists << QDir(m_folders.dataHome).filePath(QStringLiteral("applications/mimeapps.list"));
    for (const QString &dir : m_folders.dataDirs)
        mimeAppsLists << QDir(dir).filePath(QStringLiteral("applications/mimeapps.list"));
    for (const QString &list : mimeAppsLists) {
        const QString handler = defaultHandlerIn(readText(list), kMimeType);
        if (!handler.isEmpty())
            return handler;
    }
    return {};
}

QString SchemeHandler::installedEntry() const
{
    QStringList applicationFolders{QDir(m_folders.dataHome).filePath(QStringLiteral("applications"))};
    for (const QString &dir : m_folders.dataDirs)
        applicationFolders << QDir(dir).filePath(QStringLiteral("applications"));
    for (const QString &folder : applicationFolders) {
        // Only a file named by our own desktop id at the top of each applications folder counts;
        // one carrying the marker is skipped, so the file in the user folder counts only when
        // something else put it there.
        const QString path = QDir(folder).filePath(m_desktopId);
        const QString text = readText(path);
        if (declares(text, kMimeType) && !isWrittenByProgram(text))
            return path;
    }
    return {};
}

SchemeHandler::Result SchemeHandler::ensureRegistered() const
{
    // An installed entry settles the outcome as Installed whatever default another list names; its
    // path becomes the detail.
    if (const QString installed = installedEntry(); !installed.isEmpty()) {
        // An entry of our own with the same name would stand in front of the installed one.
        if (installed != entryPath() && isWrittenByProgram(readText(entryPath()))) {
            if (!QFile::remove(entryPath()))
                return {Outcome::Failed,
                        QStringLiteral("%1 hides the installed entry and cannot be removed").arg(entryPath())};
            qCInfo(lcSchemeHandler).noquote() << "removed" << entryPath() << "in favour of" << installed;
        }
        // A launcher that reads only the named defaults (xdg-open outside a known desktop, when no package
        // ran update-desktop-database) finds it once it is named.
        if (namedDefault().isEmpty()) {
            // A default already named for the type, ours or another program's, is left in place;
            // only an empty slot gets our id.
            QString error;
            if (!writeText(mimeAppsPath(), withDefaultHandler(readText(mimeAppsPath()), kMimeType, m_desktopId),
                           &error))
                return {Outcome::Failed, error};
        }
        return {Outcome::Installed, installed};
    }
    const QString handler = existingHandler();
    // Our own id as the named default does not count as handled elsewhere, so a build-folder run
    // goes on to refresh its entry.
    if (!handler.isEmpty() && handler != m_desktopId)
        return {Outcome::HandledElsewhere, handler};
    // An installed program never writes an entry of its own; the detail lists the folders
    // searched.
    if (m_origin == Origin::Installed)
        return {Outcome::NotRegistered,
                QStringLiteral("no desktop entry %1 that opens them is installed where the desktop looks (%2)")
                    .arg(m_desktopId, m_folders.dataDirs.join(QLatin1Char(':')))};
    // The handler is empty or our own id here, and registerOwnEntry uses it to choose between
    // refreshing and registering.
    return registerOwnEntry(handler);
}

SchemeHandler::Result SchemeHandler::registerOwnEntry(const QString &handler) const
{
    // %u in Exec passes one link to the executable, whose path goes through quoteExecArgument;
    // NoDisplay keeps the entry out of menus, and the marker is the last line.
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=Brelta\n"
                                         "Exec=%1 %u\n"
                                         "Icon=%2\n"
                                         "NoDisplay=true\n"
                                         "MimeType=%3;\n"
                                         "%4\n")
                              .arg(quoteExecArgument(m_executablePath), m_desktopId.chopped(8), QString(kMimeType),
                                   QString(kWrittenMarker));
    // Named the default by an earlier run: keep the entry pointing at this executable.
    if (handler == m_desktopId && QFile::exists(entryPath())) {
        // Text equal to the fresh entry means nothing needs writing, and no file is touched.
        if (readText(entryPath()) == entry)
            return {Outcome::HandledElsewhere, handler};
        QString error;
        // A changed entry, e.g. one whose Exec names an executable path that has since moved, is
        // rewritten; mimeapps.list already names it and stays as it is.
        if (!writeText(entryPath(), entry, &error))
            return {Outcome::Failed, error};
        return {Outcome::Refreshed, handler};
    }
    QString error;
    // The entry is written before mimeapps.list names it, and a failed first write skips the
    // second, so no default is added for an entry that was never written.
    if (!writeText(entryPath(), entry, &error)
        || !writeText(mimeAppsPath(), withDefaultHandler(readText(mimeAppsPath()), kMimeType, m_desktopId), &error))
        return {Outcome::Failed, error};
    qCInfo(lcSchemeHandler).noquote() << "brelta: links now open" << m_executablePath;
    return {Outcome::Registered, m_desktopId};
}

} // namespace brelta::platform::desktop
