/*
 * Checks LoginItem, which writes an autostart .desktop entry for the program into a given folder,
 * and quoteExecArgument, which quotes a program path for the entry's Exec key. The tests cover the
 * quoting of each special character, the keys of a fresh entry and whether desktop-file-validate
 * accepts it, and that registerItem keeps a user's "off" while it rewrites the entry. They also
 * check the error reported when the folder cannot be made. Each test works inside a QTemporaryDir.
 */
#include "platform/desktop/LoginItem.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using brelta::platform::desktop::LoginItem;
using brelta::platform::desktop::quoteExecArgument;

namespace {

// A file that cannot be opened reads as an empty string, so a missing entry compares as empty
// text.
QString readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

bool writeAll(const QString &path, const QByteArray &text)
{
    QFile file(path);
    // True only when the file opens and every byte is written.
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

} // namespace

class LoginItemTest : public QObject
{
    Q_OBJECT

private slots:
    void execQuoting_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        // Bare where nothing needs quoting: a launcher that takes the first word literally runs it.
        QTest::newRow("plain") << "/usr/bin/brelta"
                               << "/usr/bin/brelta";
        // Dots, dashes, plus, at, equals and commas do not force quotes.
        QTest::newRow("build folder") << "/work/src-1.2/build/dev+x/brelta@host=a,b"
                                      << "/work/src-1.2/build/dev+x/brelta@host=a,b";
        // A space, a tilde or a single quote makes the whole path go in double quotes.
        QTest::newRow("space") << "/opt/My Apps/brelta"
                               << "\"/opt/My Apps/brelta\"";
        QTest::newRow("tilde") << "/home/~me/brelta"
                               << "\"/home/~me/brelta\"";
        QTest::newRow("single quote") << "/opt/it's/brelta"
                                      << "\"/opt/it's/brelta\"";
        // The escaping works on two levels. Exec quoting turns " into \", and the string escaping
        // of the desktop entry then doubles the backslash, so the entry holds \\" inside the
        // quotes.
        QTest::newRow("double quote") << "/opt/a\"b/brelta"
                                      << "\"/opt/a\\\\\"b/brelta\"";
        QTest::newRow("dollar and backtick") << "/opt/$x`y/brelta"
                                             << "\"/opt/\\\\$x\\\\`y/brelta\"";
        // One backslash becomes two under Exec quoting, then four under string escaping.
        QTest::newRow("backslash") << "/opt/a\\b/brelta"
                                   << "\"/opt/a\\\\\\\\b/brelta\"";
        // A % would start a field code, so it is doubled to %%. Doubling alone does not bring in
        // quotes.
        QTest::newRow("percent is not a field code") << "/opt/100%/brelta"
                                                     << "/opt/100%%/brelta";
        QTest::newRow("percent and space") << "/opt/100 %/brelta"
                                           << "\"/opt/100 %%/brelta\"";
    }

    void execQuoting()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QCOMPARE(quoteExecArgument(path), expected);
    }

    void writesAnEnabledEntry()
    {
        QTemporaryDir home;
        const QString folder = home.filePath(QStringLiteral("config/autostart"));
        // The folder config/autostart does not exist yet, so a written result means registerItem
        // made it.
        const LoginItem item(QStringLiteral("com.brelta.desktop"), QStringLiteral("/opt/My Apps/brelta"), folder);
        const LoginItem::Result result = item.registerItem();
        QVERIFY2(result.written, qPrintable(result.error));
        QVERIFY(!result.keptDisabled);
        // The file is named after the id plus ".desktop", hence the doubled suffix.
        QCOMPARE(item.entryPath(), folder + QStringLiteral("/com.brelta.desktop.desktop"));
        const QString text = readAll(item.entryPath());
        QVERIFY(text.startsWith(QStringLiteral("[Desktop Entry]\n")));
        QVERIFY(text.contains(QStringLiteral("\nType=Application\n")));
        QVERIFY(text.contains(QStringLiteral("\nExec=\"/opt/My Apps/brelta\"\n")));
        QVERIFY(text.contains(QStringLiteral("\nX-GNOME-Autostart-enabled=true\n")));
        // The icon the installed program puts in the hicolor theme.
        QVERIFY(text.contains(QStringLiteral("\nIcon=com.brelta.desktop\n")));
        // An enabled entry carries no Hidden key at all.
        QVERIFY(!text.contains(QStringLiteral("Hidden=")));
        QVERIFY(!LoginItem::isDisabledEntry(item.entryPath()));

        QProcess validate;
        validate.start(QStringLiteral("desktop-file-validate"), {item.entryPath()});
        // waitForFinished also returns false if the tool fails to start, which is why the message
        // names the package.
        QVERIFY2(validate.waitForFinished(10000), "desktop-file-validate (desktop-file-utils) is missing");
        // On failure, the tool's standard output becomes the message.
        QVERIFY2(validate.exitCode() == 0, validate.readAll().constData());
    }

    // Each launch writes the entry again (the program may have moved); the user's "off" survives it.
    void aDisabledEntryStaysDisabled_data()
    {
        QTest::addColumn<QByteArray>("existing");
        QTest::addColumn<bool>("disabled");
        // Only Hidden=true or X-GNOME-Autostart-enabled=false in the [Desktop Entry] group switch
        // the entry off.
        QTest::newRow("Hidden=true") << QByteArray("[Desktop Entry]\nExec=/old/brelta\nHidden=true\n") << true;
        QTest::newRow("GNOME switch off")
            << QByteArray("[Desktop Entry]\nExec=/old/brelta\nX-GNOME-Autostart-enabled=false\n") << true;
        QTest::newRow("switched on") << QByteArray(
            "[Desktop Entry]\nExec=/old/brelta\nX-GNOME-Autostart-enabled=true\n")
                                     << false;
        QTest::newRow("Hidden in another group does not count")
            << QByteArray("[Desktop Entry]\nExec=/old/brelta\n[Desktop Action x]\nHidden=true\n") << false;
    }

    void aDisabledEntryStaysDisabled()
    {
        QFETCH(QByteArray, existing);
        QFETCH(bool, disabled);
        QTemporaryDir folder;
        const LoginItem item(QStringLiteral("com.brelta.desktop"), QStringLiteral("/usr/bin/brelta"), folder.path());
        // An entry is put in place before registerItem, as a launch after the user's change would
        // find it.
        QVERIFY(writeAll(item.entryPath(), existing));

        const LoginItem::Result result = item.registerItem();
        QVERIFY2(result.written, qPrintable(result.error));
        QCOMPARE(result.keptDisabled, disabled);
        QCOMPARE(LoginItem::isDisabledEntry(item.entryPath()), disabled);
        const QString text = readAll(item.entryPath());
        // Even a disabled entry gets the new Exec path. Here the path is bare because nothing
        // needs quoting.
        QVERIFY2(text.contains(QStringLiteral("\nExec=/usr/bin/brelta\n")), qPrintable(text));
        // A second launch changes nothing more.
        QVERIFY(item.registerItem().written);
        // A second registerItem must leave the file byte for byte the same.
        QCOMPARE(readAll(item.entryPath()), text);
    }

    void anUnwritableFolderIsReported()
    {
        QTemporaryDir home;
        // A file where the folder should be.
        const QString blocked = home.filePath(QStringLiteral("autostart"));
        // A regular file sits at the folder's path, so the folder cannot be made there.
        QVERIFY(writeAll(blocked, "not a folder"));
        const LoginItem item(QStringLiteral("com.brelta.desktop"), QStringLiteral("/usr/bin/brelta"), blocked);
        const LoginItem::Result result = item.registerItem();
        QVERIFY(!result.written);
        QVERIFY2(result.error.contains(blocked), qPrintable(result.error));
        // The blocking file must be left untouched.
        QCOMPARE(readAll(blocked), QStringLiteral("not a folder"));
    }
};

QTEST_GUILESS_MAIN(LoginItemTest)
#include "tst_loginitem.moc"
