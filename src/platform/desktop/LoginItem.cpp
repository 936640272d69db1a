/*
 * Writes an XDG autostart entry that launches the executable at login. The constructor fixes the
 * entry's path from the bundle identifier and folder. registerItem reads any existing entry with
 * isDisabledEntry, then writes entryText through QSaveFile, carrying over a switched-off state.
 * quoteExecArgument builds the Exec value.
 */
#include "platform/desktop/LoginItem.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextStream>

#include <algorithm>

namespace brelta::platform::desktop {

namespace {

bool needsQuotes(const QString &argument)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    // An empty argument is quoted too, since bare it would leave no argument at all.
    return argument.isEmpty()
           || std::any_of(argument.begin(), argument.end(), [](QChar c) { return reserved.contains(c); });
}

} // namespace

QString quoteExecArgument(const QString &argument)
{
    if (!needsQuotes(argument)) {
        QString bare = argument;
        // A bare argument only needs % doubled, so /opt/app%1 becomes /opt/app%%1.
        return bare.replace(QLatin1Char('%'), QStringLiteral("%%"));
    }
    QString quoted;
    quoted.reserve(argument.size() + 2);
    quoted += QLatin1Char('"');
    for (const QChar c : argument) {
        // Inside double quotes these four characters keep a special meaning, so each gets a
        // backslash before it.
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        // A field code starts with %; a literal one is written twice.
        if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    // The Exec value is also a string value, whose own escape character is the backslash.
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    // Worked through, a\b c becomes "a\\b c" in the loop and "a\\\\b c" after the replace: four
    // backslashes in the file for one.
    return quoted;
}

LoginItem::LoginItem(QString bundleIdentifier, QString executablePath, QString autostartFolder)
    : m_executablePath(std::move(executablePath))
    , m_iconName(bundleIdentifier)
{
    // An empty folder means the user's writable config location plus /autostart.
    if (autostartFolder.isEmpty())
        autostartFolder =
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
    m_entryPath = QDir(autostartFolder).filePath(bundleIdentifier + QStringLiteral(".desktop"));
}

bool LoginItem::isDisabledEntry(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream in(&file);
    bool inMainGroup = false;
    bool disabled = false;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Any later group header ends the main group, so keys in groups such as [Desktop
            // Action x] are ignored.
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMainGroup)
            continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0)
            continue;
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        // Either marker switches the entry off, and a later line for the same key never switches
        // it back on.
        if ((key == QLatin1String("Hidden") && value == QLatin1String("true"))
            || (key == QLatin1String("X-GNOME-Autostart-enabled") && value == QLatin1String("false")))
            disabled = true;
    }
    return disabled;
}

QString LoginItem::entryText(bool disabled) const
{
    QString text = QStringLiteral("[Desktop Entry]\n"
                                  "Type=Application\n"
                                  "Name=Brelta\n"
                                  "Comment=Records your meetings and practice sessions for coaching\n"
                                  "Terminal=false\n");
    text += QStringLiteral("Icon=") + m_iconName + QLatin1Char('\n');
    text += QStringLiteral("Exec=") + quoteExecArgument(m_executablePath) + QLatin1Char('\n');
    // Both markers are written when disabled, so isDisabledEntry, which accepts either, finds the
    // entry off again on the next launch.
    if (disabled)
        text += QStringLiteral("Hidden=true\nX-GNOME-Autostart-enabled=false\n");
    else
        text += QStringLiteral("X-GNOME-Autostart-enabled=true\n");
    return text;
}

LoginItem::Result LoginItem::registerItem() const
{
    Result result;
    // Read before writing, because the write replaces the file and would lose the user's
    // switched-off state. A missing entry reads as enabled.
    result.keptDisabled = isDisabledEntry(m_entryPath);
    if (!QDir().mkpath(QFileInfo(m_entryPath).absolutePath())) {
        result.error = QStringLiteral("cannot create the folder of %1").arg(m_entryPath);
        return result;
    }
    QSaveFile file(m_entryPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        result.error = QStringLiteral("cannot write %1: %2").arg(m_entryPath, file.errorString());
        return result;
    }
    // commit() reports a failed write as well, and until it succeeds the existing entry stays as
    // it was.
    file.write(entryText(result.keptDisabled).toUtf8());
    if (!file.commit()) {
        result.error = QStringLiteral("cannot write %1: %2").arg(m_entryPath, file.errorString());
        return result;
    }
    result.written = true;
    return result;
}

} // namespace brelta::platform::desktop
