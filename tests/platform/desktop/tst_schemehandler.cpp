#include "platform/desktop/SchemeHandler.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using brelta::platform::desktop::SchemeHandler;
using Outcome = SchemeHandler::Outcome;
using Origin = SchemeHandler::Origin;

Q_DECLARE_METATYPE(Outcome)
Q_DECLARE_METATYPE(Origin)

namespace {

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
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class SchemeHandlerTest : public QObject
{
    Q_OBJECT

private slots:
    // Registered only where nothing handles the scheme; the user's other settings stay as they were.
    void registration_data()
    {
        QTest::addColumn<QByteArray>("mimeApps");
        QTest::addColumn<QByteArray>("installedEntry");
        QTest::addColumn<Origin>("origin");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QString>("defaultAfter");

        const QByteArray none;
        QTest::newRow("from a build folder, nothing yet: registered")
            << none << none << Origin::BuildFolder << Outcome::Registered << "com.brelta.desktop.desktop";
        QTest::newRow("other defaults kept, ours added")
            << QByteArray("[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\n"
                          "x-scheme-handler/https=firefox.desktop\n")
            << none << Origin::BuildFolder << Outcome::Registered << "com.brelta.desktop.desktop";
        QTest::newRow("another handler is never replaced")
            << QByteArray("[Default Applications]\nx-scheme-handler/brelta=other.desktop;\n") << none
            << Origin::BuildFolder << Outcome::HandledElsewhere << "other.desktop";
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
        SchemeHandler::Folders folders{root.filePath(QStringLiteral("data")),
                                       {root.filePath(QStringLiteral("sys"))},
                                       root.filePath(QStringLiteral("config")),
                                       {}};
        if (!mimeApps.isEmpty())
            writeFile(root.filePath(QStringLiteral("config/mimeapps.list")), mimeApps);
        if (!installedEntry.isEmpty())
            writeFile(root.filePath(QStringLiteral("sys/applications/brelta.desktop")), installedEntry);
        SchemeHandler handler(QStringLiteral("com.brelta.desktop"), QStringLiteral("/opt/my brelta/brelta"), origin,
                              folders);

        QCOMPARE(handler.ensureRegistered().outcome, outcome);
        const QString after = readFile(handler.mimeAppsPath());
        QCOMPARE(SchemeHandler::defaultHandlerIn(after, SchemeHandler::kMimeType), defaultAfter);
        // What was there stays there.
        for (const QByteArray &line : mimeApps.split('\n'))
            QVERIFY2(after.contains(QString::fromUtf8(line)), line.constData());
        QCOMPARE(QFile::exists(handler.entryPath()), outcome == Outcome::Registered);
        if (outcome == Outcome::Registered) {
            const QString entry = readFile(handler.entryPath());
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
        SchemeHandler fromBuild(QStringLiteral("com.brelta.desktop"), QStringLiteral("/src/build/brelta"),
                                Origin::BuildFolder, folders);
        QCOMPARE(fromBuild.ensureRegistered().outcome, Outcome::Registered);

        const QString installed =
            root.filePath(installedIn + QStringLiteral("/applications/com.brelta.desktop.desktop"));
        const QByteArray installedText("[Desktop Entry]\nType=Application\nName=Brelta\nExec=brelta %u\n"
                                       "MimeType=x-scheme-handler/brelta;\n");
        writeFile(installed, installedText);

        SchemeHandler handler(QStringLiteral("com.brelta.desktop"), QStringLiteral("/usr/local/bin/brelta"), origin,
                              folders);
        const SchemeHandler::Result result = handler.ensureRegistered();
        QCOMPARE(result.outcome, Outcome::Installed);
        QCOMPARE(result.detail, installed);
        QCOMPARE(readFile(installed).toUtf8(), installedText);
        if (installed != handler.entryPath())
            QVERIFY(!QFile::exists(handler.entryPath()));
        // The default the build folder's run named is the installed entry's name too.
        QCOMPARE(SchemeHandler::defaultHandlerIn(readFile(handler.mimeAppsPath()), SchemeHandler::kMimeType),
                 QStringLiteral("com.brelta.desktop.desktop"));
        QCOMPARE(handler.ensureRegistered().outcome, Outcome::Installed);
    }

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

QTEST_GUILESS_MAIN(SchemeHandlerTest)
#include "tst_schemehandler.moc"
