#pragma once

#include <QString>
#include <QStringList>

namespace brelta::platform::desktop {

// Makes "brelta:" links open this program. An installed program opens them through its installed desktop
// entry (`cmake --install`, a package), which declares x-scheme-handler/brelta. A program run from its build
// folder, with no such entry installed, writes one of its own under $XDG_DATA_HOME/applications that runs
// this executable, marked as written by the program, and names it the default for x-scheme-handler/brelta
// in $XDG_CONFIG_HOME/mimeapps.list. A handler the user or a package set up is never replaced, and once an
// entry is installed, an entry of our own with the same name is removed: it would hide the installed one
// from the desktop's menus; where no default is named, the installed entry is.
class SchemeHandler
{
public:
    struct Folders
    {
        QString dataHome;       // $XDG_DATA_HOME
        QStringList dataDirs;   // $XDG_DATA_DIRS
        QString configHome;     // $XDG_CONFIG_HOME
        QStringList configDirs; // $XDG_CONFIG_DIRS
        static Folders fromEnvironment();
    };

    // Where this executable runs from: a build folder has a CMakeCache.txt above it.
    enum class Origin { BuildFolder, Installed };
    static Origin originOf(const QString &executablePath);

    enum class Outcome {
        Registered,       // our own entry written and named the default
        Refreshed,        // our own entry pointed at this executable again
        Installed,        // an installed entry with our name opens them
        HandledElsewhere, // another program opens them
        NotRegistered,    // an installed program, but no entry is installed for it
        Failed,
    };
    struct Result
    {
        Outcome outcome = Outcome::Failed;
        QString detail; // the handler, or why none is
    };

    static constexpr QLatin1StringView kMimeType{"x-scheme-handler/brelta"};
    // The key that marks an entry this class wrote.
    static constexpr QLatin1StringView kWrittenMarker{"X-Brelta-Written-By-Program=true"};

    SchemeHandler(QString bundleIdentifier, QString executablePath, Origin origin,
                  Folders folders = Folders::fromEnvironment());

    Result ensureRegistered() const;

    QString desktopId() const { return m_desktopId; }
    QString entryPath() const;
    QString mimeAppsPath() const;

    // The desktop id named as default for `mimeType` in a mimeapps.list text; empty when none.
    static QString defaultHandlerIn(const QString &mimeAppsText, QLatin1StringView mimeType);
    // The text with `desktopId` as default for `mimeType` under [Default Applications]; the rest unchanged.
    static QString withDefaultHandler(const QString &mimeAppsText, QLatin1StringView mimeType,
                                      const QString &desktopId);

private:
    QString existingHandler() const;
    // The handler a mimeapps.list names as default; empty when none does.
    QString namedDefault() const;
    QString installedEntry() const;
    Result registerOwnEntry(const QString &handler) const;

    QString m_desktopId;
    QString m_executablePath;
    Origin m_origin;
    Folders m_folders;
};

} // namespace brelta::platform::desktop
