/*
 * Tests that the tray icon, docked in an XEmbed tray on the test display, opens the matching
 * popover on a left click and the status item's menu on a right click. Each test gets a fresh
 * ShellFixture from init and drops it in cleanup. launchAndFindIcon builds the delegate, launches
 * it and waits until the icon's geometry stops moving. The tests then click the centre of that
 * rectangle through xdotool and check the popover's placement against the desktop panel that holds
 * the icon.
 */
#include "ShellTestSupport.h"

#include "platform/desktop/PopoverPlacement.h"
#include "platform/desktop/PopoverWindow.h"
#include "shell/tray/StatusItem.h"

#include <QMenu>
#include <QProcess>
#include <QSystemTrayIcon>

#include <algorithm>

using brelta::shell::PopoverKind;
using brelta::testsupport::shell::ShellFixture;

Q_DECLARE_METATYPE(PopoverKind)

namespace {

// A real click through the X server, as the user makes it on the tray.
bool clickAt(const QPoint &point, int button)
{
    // Success is xdotool's exit code 0; button 1 is the left button and 3 the right, as X numbers
    // them.
    return QProcess::execute(QStringLiteral("xdotool"),
                             {QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y()),
                              QStringLiteral("click"), QString::number(button)})
           == 0;
}

} // namespace

// An XEmbed system tray (trayer) on the test display: the icon sits in it, its geometry is known, and the
// popovers hang from it.
class TrayXEmbedTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ShellFixture> f;

    QRect launchAndFindIcon()
    {
        f->makeDelegate();
        // An empty rectangle means the launch failed or no tray host exists; callers catch it with
        // QVERIFY(!icon.isEmpty()).
        if (!f->launchAndWaitForServices() || !f->delegate->hasTrayHost())
            return {};
        QSystemTrayIcon *icon = f->delegate->statusItem()->trayIcon()->systemTrayIcon();
        // The tray lays its icons out again as they come and go: wait until this one stays put.
        QRect settled;
        const bool stable = QTest::qWaitFor(
            [icon, &settled] {
                const QRect now = icon->geometry();
                // The geometry counts as settled only when two reads 300 ms apart are equal and
                // non-empty; for example, empty, then R, then R again returns true on the third
                // read.
                if (now.isEmpty() || now != settled) {
                    settled = now;
                    QTest::qWait(300);
                    return false;
                }
                return true;
            },
            10000);
        // If the icon has not settled within 10 s, an empty rectangle is returned so the caller's
        // check fails.
        return stable ? settled : QRect();
    }

private slots:
    void initTestCase() { QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 10000); }
    void init() { f = std::make_unique<ShellFixture>(); }
    void cleanup() { f.reset(); }

    void aClickOnTheIconOpensThePopoverUnderIt_data()
    {
        QTest::addColumn<bool>("onboarded");
        QTest::addColumn<PopoverKind>("kind");
        QTest::newRow("signed in") << true << PopoverKind::Main;
        QTest::newRow("before onboarding") << false << PopoverKind::Onboarding;
    }

    void aClickOnTheIconOpensThePopoverUnderIt()
    {
        QFETCH(bool, onboarded);
        QFETCH(PopoverKind, kind);
        if (onboarded)
            f->storeSignedInUser();
        const QRect icon = launchAndFindIcon();
        QVERIFY(!icon.isEmpty());

        QVERIFY(clickAt(icon.center(), 1));
        QTRY_VERIFY(f->shown(kind));
        // Exactly one popover must be showing, and it must be the one this row expects.
        QCOMPARE(f->shownPopovers(), QList<PopoverKind>{kind});
        // It hangs from the edge of the tray's panel, below the icon.
        const QList<QRect> panels = brelta::platform::desktop::desktopPanels();
        const auto panel =
            std::find_if(panels.begin(), panels.end(), [&icon](const QRect &found) { return found.contains(icon); });
        QVERIFY(panel != panels.end());
        const QRect popover = f->delegate->popovers()->window(kind)->geometry();
        // QRect::bottom() is the panel's last row, so +1 is the first row below it, and the
        // popover starts kPopoverGap further down.
        QCOMPARE(popover.top(), panel->bottom() + 1 + brelta::platform::desktop::kPopoverGap);
        QVERIFY(popover.left() <= icon.center().x() && icon.center().x() <= popover.right());
        QVERIFY(QGuiApplication::primaryScreen()->geometry().contains(popover));
    }

    void aRightClickOpensTheMenu()
    {
        const QRect icon = launchAndFindIcon();
        QVERIFY(!icon.isEmpty());
        QVERIFY(clickAt(icon.center(), 3));
        // The menu appears asynchronously after the X click, so the active popup widget is polled
        // until it is a QMenu.
        QTRY_VERIFY(qobject_cast<QMenu *>(QApplication::activePopupWidget()));
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QCOMPARE(menu, f->delegate->statusItem()->menu());
        QVERIFY(menu->actions().contains(f->delegate->statusItem()->quitAction()));
        menu->close();
        // Closing the menu must leave no popover open, because a right click opens none.
        QVERIFY(f->shownPopovers().isEmpty());
    }
};

BRELTA_SHELL_TEST_MAIN(TrayXEmbedTest, XEmbed)
#include "tst_tray_xembed.moc"
