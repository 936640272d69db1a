/*
 * Tests SchemeHandler, which registers a desktop entry for the x-scheme-handler/brelta type and
 * names it as the default in mimeapps.list. Each test builds its own folder tree in a
 * QTemporaryDir and passes those folders in as SchemeHandler::Folders, so nothing outside the tree
 * is read or written. It then calls ensureRegistered and checks the outcome, the entry file and
 * the default that defaultHandlerIn finds in the resulting mimeapps.list. theEntryOpensLinks goes
 * further and runs xdg-open or gio in an environment pointed at the same tree, waiting for a
 * recording script to report the link it was given. originOf is checked on its own against a
 * CMakeCache.txt placed above a program.
 */
#include "platform/desktop/SchemeHandler.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using brelta::platform::desktop::SchemeHandler;
using Outcome = SchemeHandler::Outcome;
using Origin = SchemeHandler::Origin;

// Outcome and Origin must be known to QVariant before QTest::addColumn and QFETCH can carry them
// as data columns.
Q_DECLARE_METATYPE(Outcome)
Q_DECLARE_METATYPE(Origin)

namespace {

// The parent folders are created first because the temporary tree starts empty. A failing QVERIFY
// returns only from this helper, but QTest still records the failure against the running test.
void writeFile(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

QString readFile(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file reads as an empty string, so checks on a file that was never
    // written compare against nothing instead of stopping here.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// A stand-in for the program at `path`: it writes the arguments it was started with, one a line, beside itself.
void writeRecordingProgram(const QString &path)
{
    // $0 is the script's own path, so the arguments land in "<path>.args". printf repeats '%s\n'
    // for each argument, so a single link yields the link followed by one newline.
    writeFile(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n");
    // Only the owner's execute bit is added, which is enough for launchers run by the same user.
    QVERIFY(QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner));
}

// A session with no desktop of its own: xdg-open then reads the entries and mimeapps.list itself.
QProcessEnvironment genericSession(const QTemporaryDir &root)
{
    // The environment starts empty rather than copied from the running session, so no desktop
    // setting of the real session reaches the launcher. Only PATH is carried over, so the
    // launchers and the tools they call can still be found.
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    // HOME and the XDG folders point at the same tree the test passes to SchemeHandler, so the
    // launcher reads exactly what the handler wrote.
    env.insert(QStringLiteral("HOME"), root.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_DATA_DIRS"), root.filePath(QStringLiteral("sys")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CONFIG_DIRS"), root.filePath(QStringLiteral("sysconfig")));
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":99"));
    // No browser to fall back on: a link the entry cannot open fails instead.
    env.insert(QStringLiteral("BROWSER"), QStringLiteral("false"));
    return env;
}

} // namespace

class SchemeHandlerTest : public QObject
{
    Q_OBJECT

private slots:
    // Registered only where nothing handles the scheme; the user's other settings stay as they were.
    void registration_data()
    {
        // mimeApps is the starting config/mimeapps.list and installedEntry a system entry named
        // brelta.desktop; an empty value means the file is not written. defaultAfter is the
        // default read back for the scheme, and is empty when none is named.
        QTest::addColumn<QByteArray>("mimeApps");
        QTest::addColumn<QByteArray>("installedEntry");
        QTest::addColumn<Origin>("origin");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QString>("defaultAfter");

        const QByteArray none;
        // The entry's file name is the id given to SchemeHandler plus ".desktop":
        // com.brelta.desktop becomes com.brelta.desktop.desktop.
        QTest::newRow("from a build folder, nothing yet: registered")
            << none << none << Origin::BuildFolder << Outcome::Registered << "com.brelta.desktop.desktop";
        QTest::newRow("other defaults kept, ours added")
            << QByteArray("[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\n"
                          "x-scheme-handler/https=firefox.desktop\n")
            << none << Origin::BuildFolder << Outcome::Registered << "com.brelta.desktop.desktop";
        // The existing default ends in a semicolon, yet defaultHandlerIn still reads it as
        // other.desktop.
        QTest::newRow("another handler is never replaced")
            << QByteArray("[Default Applications]\nx-scheme-handler/brelta=other.desktop;\n") << none
            << Origin::BuildFolder << Outcome::HandledElsewhere << "other.desktop";
        // This entry is not named after the id; its MimeType line alone makes it a handler. Since
        // no mimeapps.list exists and none is written, the default read back is empty.
        QTest::newRow("another installed entry handles it")
            << none << QByteArray("[Desktop Entry]\nMimeType=x-scheme-handler/brelta;\n") << Origin::BuildFolder
            << Outcome::HandledElsewhere << "";
        // An installed program leaves the user's folders alone: its links need the installed entry.
        QTest::newRow("installed, no entry installed: nothing written")
            << none << none << Origin::Installed << Outcome::NotRegistered << "";
    }

    void registration()
    {
        QFETCH(QByteArray, mimeApps);
        QFETCH(QByteArray, installedEntry);
        QFETCH(Origin, origin);
        QFETCH(Outcome, outcome);
        QFETCH(QString, defaultAfter);
        QTemporaryDir root;
        // The fields are the user's data folder, the system data folders, the user's config folder
        // and the system config folders; this test needs no system config folder.
        SchemeHandler::Folders folders{root.filePath(QStringLiteral("data")),
                                       {root.filePath(QStringLiteral("sys"))},
                                       root.filePath(QStringLiteral("config")),
                                       {}};
        if (!mimeApps.isEmpty())
            writeFile(root.filePath(QStringLiteral("config/mimeapps.list")), mimeApps);
        if (!installedEntry.isEmpty())
            writeFile(root.filePath(QStringLiteral("sys/applications/brelta.desktop")), installedEntry);
        // The space in the program path checks that the Exec line quotes it.
        SchemeHandler handler(QStringLiteral("com.brelta.desktop"), QStringLiteral("/opt/my brelta/brelta"), origin,
                              folders);

        QCOMPARE(handler.ensureRegistered().outcome, outcome);
        const QString after = readFile(handler.mimeAppsPath());
        // defaultHandlerIn parses the text it is given, so the check also works on an empty string
        // when no file was written.
        QCOMPARE(SchemeHandler::defaultHandlerIn(after, SchemeHandler::kMimeType), defaultAfter);
        // What was there stays there.
        for (const QByteArray &line : mimeApps.split('\n'))
            QVERIFY2(after.contains(QString::fromUtf8(line)), line.constData());
        // The entry file exists exactly when the outcome is Registered; every other outcome writes
        // nothing.
        QCOMPARE(QFile::exists(handler.entryPath()), outcome == Outcome::Registered);
        if (outcome == Outcome::Registered) {
            const QString entry = readFile(handler.entryPath());
            // The quoted path is followed by %u, so the launcher passes the link as one argument.
            QVERIFY2(entry.contains(QStringLiteral("Exec=\"/opt/my brelta/brelta\" %u\n")), qPrintable(entry));
            QVERIFY(entry.contains(QStringLiteral("MimeType=x-scheme-handler/brelta;")));
            // A second start finds itself registered.
            QCOMPARE(handler.ensureRegistered().outcome, Outcome::HandledElsewhere);
        }
    }

    // Installed with `cmake --install` (into the system's data folders or into ~/.local) after a run from
    // the build folder: links open the installed entry, and the build folder's entry, which would hide the
    // installed one from the menus, goes.
    void anInstalledEntryWins_data()
    {
        // installedIn picks the subfolder the installed entry goes in: "sys" is the system data
        // folder and "data" is the user's.
        QTest::addColumn<QString>("installedIn");
        QTest::addColumn<Origin>("origin");
        QTest::newRow("installed in /usr/local, run from there") << "sys" << Origin::Installed;
        QTest::newRow("installed in /usr/local, run from the build folder") << "sys" << Origin::BuildFolder;
        QTest::newRow("installed in ~/.local") << "data" << Origin::Installed;
    }

    void anInstalledEntryWins()
    {
        QFETCH(QString, installedIn);
        QFETCH(Origin, origin);
        QTemporaryDir root;
        SchemeHandler::Folders folders{root.filePath(QStringLiteral("data")),
                                       {root.filePath(QStringLiteral("sys"))},
                                       root.filePath(QStringLiteral("config")),
                                       {}};
        // This first run from a build folder writes the entry and the default that the installed
        // entry must later take over.
        SchemeHandler fromBuild(QStringLiteral("com.brelta.desktop"), QStringLiteral("/src/build/brelta"),
                                Origin::BuildFolder, folders);
        QCOMPARE(fromBuild.ensureRegistered().outcome, Outcome::Registered);

        // The installed entry has the same file name as the build folder's entry. Under "data" the
        // two may be the same path, which is why the removal check below is conditional.
        const QString installed =
            root.filePath(installedIn + QStringLiteral("/applications/com.brelta.desktop.desktop"));
        const QByteArray installedText("[Desktop Entry]\nType=Application\nName=Brelta\nExec=brelta %u\n"
                                       "MimeType=x-scheme-handler/brelta;\n");
        writeFile(installed, installedText);

        SchemeHandler handler(QStringLiteral("com.brelta.desktop"), QStringLiteral("/usr/local/bin/brelta"), origin,
                              folders);
        const SchemeHandler::Result result = handler.ensureRegistered();
        QCOMPARE(result.outcome, Outcome::Installed);
        // detail carries the path of the installed entry that won.
        QCOMPARE(result.detail, installed);
        // The installed entry is left byte for byte as it was written.
        QCOMPARE(readFile(installed).toUtf8(), installedText);
        // The build folder's entry must be gone only when it is a different file; when the paths
        // coincide, that file is the installed entry.
        if (installed != handler.entryPath())
            QVERIFY(!QFile::exists(handler.entryPath()));
        // The default the build folder's run named is the installed entry's name too.
        QCOMPARE(SchemeHandler::defaultHandlerIn(readFile(handler.mimeAppsPath()), SchemeHandler::kMimeType),
                 QStringLiteral("com.brelta.desktop.desktop"));
        // A repeat call keeps reporting Installed and does not register the build folder again.
        QCOMPARE(handler.ensureRegistered().outcome, Outcome::Installed);
    }

    // The entry written for a program run from its build folder opens links through the launchers a desktop
    // uses: Debian 12's xdg-open in a session it knows nothing of (which takes the Exec line's first word
    // literally) and GLib's gio (which follows the desktop entry format).
    void theEntryOpensLinks_data()
    {
        // folder is relative to the temporary root and holds the recording program. installed
        // writes a system entry first, so the handler takes the Installed path instead of writing
        // its own entry.
        QTest::addColumn<QString>("launcher");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("installed");
        QTest::newRow("xdg-open, plain path") << "xdg-open"
                                              << "build/dev/src/shell" << false;
        QTest::newRow("xdg-open, path with + @ , =") << "xdg-open"
                                                     << "build/dev+1.2@host,a=b" << false;
        QTest::newRow("gio, plain path") << "gio"
                                         << "build/dev/src/shell" << false;
        QTest::newRow("gio, path with a space and a quote") << "gio"
                                                            << "my builds/it's \"dev\" $HOME" << false;
        // Installed by `cmake --install`, which runs no update-desktop-database: only a named default
        // tells xdg-open which entry opens the links.
        QTest::newRow("xdg-open, installed entry") << "xdg-open"
                                                   << "prefix/bin" << true;
        QTest::newRow("gio, installed entry") << "gio"
                                              << "prefix/bin" << true;
    }

    void theEntryOpensLinks()
    {
        QFETCH(QString, launcher);
        QFETCH(QString, folder);
        QFETCH(bool, installed);
        QTemporaryDir root;
        const QString program = root.filePath(folder + QStringLiteral("/brelta"));
        writeRecordingProgram(program);
        SchemeHandler::Folders folders{root.filePath(QStringLiteral("data")),
                                       {root.filePath(QStringLiteral("sys"))},
                                       root.filePath(QStringLiteral("config")),
                                       {root.filePath(QStringLiteral("sysconfig"))}};
        // The Exec line here is unquoted, which works only because the installed rows use folders
        // without spaces.
        if (installed)
            writeFile(root.filePath(QStringLiteral("sys/applications/com.brelta.desktop.desktop")),
                      "[Desktop Entry]\nType=Application\nName=Brelta\nExec=" + program.toUtf8()
                          + " %u\nMimeType=x-scheme-handler/brelta;\n");
        SchemeHandler handler(QStringLiteral("com.brelta.desktop"), program,
                              installed ? Origin::Installed : Origin::BuildFolder, folders);
        const SchemeHandler::Result result = handler.ensureRegistered();
        // On failure, the handler's detail text is printed.
        QVERIFY2(result.outcome == (installed ? Outcome::Installed : Outcome::Registered), qPrintable(result.detail));

        // The query string with & and = checks that the launcher passes the link through unsplit
        // and unescaped.
        const QString link = QStringLiteral("brelta://app/auth?code=a1b2&onboarding=true");
        QProcess open;
        open.setProcessEnvironment(genericSession(root));
        if (launcher == QLatin1String("gio"))
            open.start(QStringLiteral("gio"), {QStringLiteral("open"), link});
        else
            open.start(QStringLiteral("xdg-open"), {link});
        // waitForStarted fails when the launcher is not on PATH, so the message names the packages
        // that provide it.
        QVERIFY2(open.waitForStarted(5000),
                 qPrintable(launcher + QStringLiteral(" is missing (xdg-utils, libglib2.0-bin)")));
        QVERIFY(open.waitForFinished(20000));
        // Since BROWSER is "false", any fallback to a browser exits non-zero, and the launcher's
        // stderr is shown.
        QVERIFY2(open.exitCode() == 0, open.readAllStandardError().constData());
        // The launcher may return before the program has written its file, so the comparison is
        // retried for up to 10 s. It expects exactly one argument: the unchanged link.
        QTRY_COMPARE_WITH_TIMEOUT(readFile(program + QStringLiteral(".args")), link + QLatin1Char('\n'), 10000);
    }

    // The files' contents do not matter, only that they exist. The build program sits two folders
    // below the CMakeCache.txt, and the other program has no cache in the folders above it inside
    // the tree.
    void aBuildFolderHasACMakeCacheAboveIt()
    {
        QTemporaryDir root;
        writeFile(root.filePath(QStringLiteral("build/ci/CMakeCache.txt")), "# cache\n");
        writeFile(root.filePath(QStringLiteral("build/ci/src/shell/brelta")), "");
        writeFile(root.filePath(QStringLiteral("usr/local/bin/brelta")), "");
        QCOMPARE(SchemeHandler::originOf(root.filePath(QStringLiteral("build/ci/src/shell/brelta"))),
                 Origin::BuildFolder);
        QCOMPARE(SchemeHandler::originOf(root.filePath(QStringLiteral("usr/local/bin/brelta"))), Origin::Installed);
    }
};

// A QCoreApplication is enough: none of these tests needs a GUI.
QTEST_GUILESS_MAIN(SchemeHandlerTest)
#include "tst_schemehandler.moc"
