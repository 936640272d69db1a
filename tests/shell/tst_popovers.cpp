/*
 * Checks how Popovers, driven by a ManualClock, sizes, places, focuses and closes each kind of
 * popover window. init builds a fresh clock, a Popovers bound to it and a separate window,
 * elsewhere, that takes the focus or a click away from a popover; cleanup destroys Popovers before
 * the clock it was given. Auto-close is proven by advancing the clock to one millisecond before
 * the deadline and then onto it. Further tests cover the close timer restarting on a repeated
 * show, dismissal by Escape, lost activation or an outside click, small popovers stacking under
 * the tray icon, resizing, and screenshots.
 */
#include "ShellTestSupport.h"

#include "designsystem/foundation/Colors.h"
#include "designsystem/foundation/TextView.h"
#include "designsystem/foundation/Typography.h"
#include "shell/PopoverSizes.h"
#include "shell/popovers/PopoverSurface.h"

#include <QSignalSpy>
#include <QVBoxLayout>

using namespace std::chrono_literals;
using brelta::platform::ManualClock;
using brelta::platform::desktop::PopoverAnchor;
using brelta::platform::desktop::PopoverWindow;
using brelta::shell::PopoverKind;
using brelta::shell::Popovers;
using Behaviour = PopoverWindow::Behaviour;
using DismissReason = PopoverWindow::DismissReason;

// Both declarations let QTest data columns and the QVariant arguments of QSignalSpy hold these
// types.
Q_DECLARE_METATYPE(PopoverKind)
Q_DECLARE_METATYPE(std::chrono::milliseconds)

namespace {

PopoverAnchor anchorAt(int x, int y)
{
    // A one-pixel pointer anchor: a popover shown at y 10 is expected to have its top at 10 + 1 +
    // kPopoverGap.
    return {PopoverAnchor::Kind::Pointer, QRect(x, y, 1, 1)};
}

// Any content on the popovers' ground, for what the table does with a window whatever it holds.
QWidget *namedRoot(const QString &name)
{
    auto *root = new brelta::shell::PopoverSurface;
    root->layout()->addWidget(new brelta::designsystem::HeadingView(name, brelta::designsystem::HeadingSize::H3,
                                                                    brelta::designsystem::Colors::gray100(), root));
    // The stretch after the heading keeps the heading at the top of the surface whatever height
    // the window gets.
    static_cast<QVBoxLayout *>(root->layout())->addStretch();
    return root;
}

} // namespace

// Each test starts from a new clock, Popovers and elsewhere, so no popover state or pending timer
// crosses tests.
class PopoversTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ManualClock> clock;
    // Holds a raw pointer to clock, which is why cleanup resets it first.
    std::unique_ptr<Popovers> popovers;
    // Another window of the program, to take the activation away from a popover.
    std::unique_ptr<QWidget> elsewhere;

private slots:
    void init()
    {
        clock = std::make_unique<ManualClock>();
        popovers = std::make_unique<Popovers>(clock.get());
        elsewhere = std::make_unique<QWidget>();
        // Placed away from the anchors at x 1000 and 300, so a click inside elsewhere lands
        // outside every popover.
        elsewhere->setGeometry(40, 500, 200, 100);
    }

    void cleanup()
    {
        // Popovers goes before the clock it points to, so nothing outlives its clock.
        popovers.reset();
        elsewhere.reset();
        clock.reset();
    }

    void table_data()
    {
        QTest::addColumn<PopoverKind>("kind");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("takesFocus");
        // Zero: it never closes itself.
        QTest::addColumn<std::chrono::milliseconds>("autoClose");

        // Only the main and onboarding rows take focus, and only the recording rows close
        // themselves.
        QTest::newRow("main") << PopoverKind::Main << QSize(355, 180) << true << 0ms;
        QTest::newRow("onboarding") << PopoverKind::Onboarding << QSize(355, 515) << true << 0ms;
        QTest::newRow("post-onboarding") << PopoverKind::PostOnboarding << QSize(220, 50) << false << 0ms;
        QTest::newRow("recording-ended") << PopoverKind::RecordingEnded << QSize(285, 75) << false << 3000ms;
        QTest::newRow("recording-started") << PopoverKind::RecordingStarted << QSize(235, 64) << false << 5000ms;
        QTest::newRow("recording-reminder") << PopoverKind::RecordingReminder << QSize(235, 64) << false << 5000ms;
        QTest::newRow("notification") << PopoverKind::Notification << QSize(384, 120) << false << 0ms;
        QTest::newRow("alert") << PopoverKind::Alert << QSize(285, 75) << false << 0ms;
    }

    void table()
    {
        QFETCH(PopoverKind, kind);
        QFETCH(QSize, size);
        QFETCH(bool, takesFocus);
        QFETCH(std::chrono::milliseconds, autoClose);
        PopoverWindow *window = popovers->window(kind);

        // Another window has the focus, as the user's meeting would.
        elsewhere->show();
        elsewhere->activateWindow();
        QTRY_VERIFY(elsewhere->isActiveWindow());

        popovers->show(kind, anchorAt(1000, 10));
        // Activation is asked for every kind, so the semitransient rows prove they refuse it
        // rather than never being asked.
        window->activate();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(window->size(), size);
        QCOMPARE(window->geometry().top(), 10 + 1 + brelta::platform::desktop::kPopoverGap);
        QVERIFY(window->windowFlags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(window->testAttribute(Qt::WA_TranslucentBackground));
        if (takesFocus) {
            QTRY_VERIFY(window->isActiveWindow());
        } else {
            // A semitransient popover leaves the focus where it was.
            QTest::qWait(200);
            QVERIFY(!window->isActiveWindow());
            QVERIFY(elsewhere->isActiveWindow());
        }

        // Kinds with no auto-close are checked after an hour: main advances 3599999 ms, then 1 ms,
        // and must still be shown, while recording-ended advances 2999 ms, then 1 ms, and must be
        // gone.
        const std::chrono::milliseconds waited = autoClose > 0ms ? autoClose : 1h;
        clock->advance(waited - 1ms);
        QVERIFY(popovers->isShown(kind));
        clock->advance(1ms);
        // Still shown exactly when the row has no auto-close.
        QCOMPARE(popovers->isShown(kind), autoClose == 0ms);
    }

    // Each show restarts the close: shown at 0 s and again at 4 s, a 5 s popover closes at 9 s, not at 5 s.
    void aPopoverShownAgainStaysItsFullTime()
    {
        popovers->show(PopoverKind::RecordingStarted, anchorAt(1000, 10));
        clock->advance(4s);
        popovers->show(PopoverKind::RecordingStarted, anchorAt(1000, 10));
        clock->advance(4999ms);
        QVERIFY(popovers->isShown(PopoverKind::RecordingStarted));
        clock->advance(1ms);
        QVERIFY(!popovers->isShown(PopoverKind::RecordingStarted));
    }

    void aClosedPopoverShownLaterIsNotClosedByTheOldTimer()
    {
        // Shown at 0 s and closed at 1 s, then shown again at 2 s: the first timer's 3 s deadline
        // must not close it, only the new one at 5 s does.
        popovers->show(PopoverKind::RecordingEnded, anchorAt(1000, 10));
        clock->advance(1s);
        popovers->close(PopoverKind::RecordingEnded);
        clock->advance(1s);
        popovers->show(PopoverKind::RecordingEnded, anchorAt(1000, 10));
        clock->advance(2999ms);
        QVERIFY(popovers->isShown(PopoverKind::RecordingEnded));
        clock->advance(1ms);
        QVERIFY(!popovers->isShown(PopoverKind::RecordingEnded));
    }

    void transientPopoversCloseThemselves_data()
    {
        QTest::addColumn<DismissReason>("reason");
        QTest::newRow("Escape") << DismissReason::Escape;
        QTest::newRow("lost activation") << DismissReason::LostActivation;
        QTest::newRow("a click outside") << DismissReason::OutsideClick;
    }

    void transientPopoversCloseThemselves()
    {
        QFETCH(DismissReason, reason);
        elsewhere->show();
        QVERIFY(QTest::qWaitForWindowExposed(elsewhere.get()));
        PopoverWindow *main = popovers->window(PopoverKind::Main);
        PopoverWindow *alert = popovers->window(PopoverKind::Alert);
        // Each emission carries the kind and the reason, checked below.
        QSignalSpy dismissed(popovers.get(), &Popovers::dismissed);
        popovers->show(PopoverKind::Main, anchorAt(1000, 10));
        // The alert is open at the same time to show that a non-transient popover survives the
        // same event.
        popovers->show(PopoverKind::Alert, anchorAt(300, 10));
        main->activate();
        QTRY_VERIFY(main->isActiveWindow());

        switch (reason) {
        case DismissReason::Escape:
            QTest::keyClick(main, Qt::Key_Escape);
            break;
        case DismissReason::LostActivation:
            elsewhere->activateWindow();
            break;
        case DismissReason::OutsideClick:
            // The point is in elsewhere's own coordinates, outside both popovers.
            QTest::mouseClick(elsewhere.get(), Qt::LeftButton, {}, QPoint(10, 10));
            break;
        }
        QTRY_VERIFY(!main->isVisible());
        // Exactly one dismissal, for the main popover, with the reason that caused it.
        QCOMPARE(dismissed.size(), 1);
        QCOMPARE(dismissed.first().at(0).value<PopoverKind>(), PopoverKind::Main);
        QCOMPARE(dismissed.first().at(1).value<DismissReason>(), reason);
        // Only transient popovers close themselves.
        QVERIFY(alert->isVisible());
    }

    // A dialog the popover opened is still the popover: its activation does not close it.
    void aDialogOfThePopoverKeepsItOpen()
    {
        PopoverWindow *main = popovers->window(PopoverKind::Main);
        popovers->show(PopoverKind::Main, anchorAt(1000, 10));
        main->activate();
        QTRY_VERIFY(main->isActiveWindow());
        // A child dialog of the popover window, so its activation belongs to the popover.
        QWidget dialog(main, Qt::Dialog);
        dialog.resize(100, 50);
        dialog.show();
        dialog.activateWindow();
        QTRY_VERIFY(dialog.isActiveWindow());
        // The pause leaves time for a close on lost activation to happen, if it were going to.
        QTest::qWait(100);
        QVERIFY(main->isVisible());
    }

    void smallPopoversDoNotCoverOneAnother_data()
    {
        QTest::addColumn<PopoverKind>("first");
        QTest::addColumn<PopoverKind>("second");
        QTest::newRow("a message, then the recording notice")
            << PopoverKind::Notification << PopoverKind::RecordingStarted;
        QTest::newRow("a message, then the hint after onboarding")
            << PopoverKind::Notification << PopoverKind::PostOnboarding;
        QTest::newRow("the recording notice, then a message")
            << PopoverKind::RecordingStarted << PopoverKind::Notification;
    }

    // Two popovers hanging from the tray icon at once: the second goes below the first instead of over its
    // title. The main popover opens where it is asked to.
    void smallPopoversDoNotCoverOneAnother()
    {
        QFETCH(PopoverKind, first);
        QFETCH(PopoverKind, second);
        // A 300-pixel-high notification makes any second popover at the same anchor overlap it
        // unless it is pushed below.
        popovers->setContentSize(PopoverKind::Notification, QSize(384, 300));
        popovers->show(first, anchorAt(1000, 10));
        popovers->show(second, anchorAt(1000, 10));
        const QRect firstFrame = popovers->window(first)->frameGeometry();
        const QRect secondFrame = popovers->window(second)->frameGeometry();
        QVERIFY(!firstFrame.intersects(secondFrame));
        QVERIFY(secondFrame.top() > firstFrame.bottom());

        popovers->show(PopoverKind::Main, anchorAt(1000, 10));
        // The main popover is not stacked: its top matches the first popover's top.
        QCOMPARE(popovers->window(PopoverKind::Main)->frameGeometry().top(), firstFrame.top());
    }

    void resizingKeepsTheTopEdgeUnderATopPanel()
    {
        PopoverWindow *main = popovers->window(PopoverKind::Main);
        popovers->show(PopoverKind::Main, anchorAt(1000, 10));
        QVERIFY(QTest::qWaitForWindowExposed(main));
        const QRect before = main->geometry();
        popovers->setContentSize(PopoverKind::Main, QSize(355, 400));
        QTRY_COMPARE(main->geometry().size(), QSize(355, 400));
        // Only the size changes; the top-left stays put, so the window grows downward.
        QCOMPARE(main->geometry().topLeft(), before.topLeft());
    }

    void screenshotsOfThePopovers_data()
    {
        QTest::addColumn<PopoverKind>("kind");
        QTest::addColumn<QString>("name");
        QTest::newRow("main") << PopoverKind::Main << "main-popover";
        QTest::newRow("onboarding") << PopoverKind::Onboarding << "onboarding-popover";
        QTest::newRow("alert") << PopoverKind::Alert << "alert-popover";
    }

    void screenshotsOfThePopovers()
    {
        QFETCH(PopoverKind, kind);
        QFETCH(QString, name);
        using brelta::shell::AlertRoot;
        if (kind == PopoverKind::Alert) {
            const QString title = QStringLiteral("The session was too short");
            const QString message = QStringLiteral("Please record at least 2 seconds");
            popovers->setRoot(kind, new AlertRoot(title, message));
            // The alert's height comes from heightFor with the same texts, so the window fits
            // them.
            popovers->setContentSize(kind, QSize(285, AlertRoot::heightFor(title, message)));
        } else {
            popovers->setRoot(kind, namedRoot(name));
        }
        PopoverWindow *window = popovers->window(kind);
        popovers->show(kind, anchorAt(640, 10));
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTest::qWait(100);
        QVERIFY(brelta::testsupport::shell::saveScreenshot(window, name));
        // The popover's own pixels reached the screen: its middle is the kit's dark gradient, not the root.
        const QImage shot =
            window->screen()
                ->grabWindow(0, window->x() + window->width() / 2, window->y() + window->height() / 2, 1, 1)
                .toImage();
        const QColor middle = shot.pixelColor(0, 0);
        // The colour name in the failure message shows which pixel the check saw.
        QVERIFY2(middle.blue() > 60 && middle.red() > 40, qPrintable(middle.name()));
    }

    // The alert popover keeps its texts as given and grows with them.
    void theAlertPopoverGrowsWithItsText()
    {
        const QString title = QStringLiteral("<b>Unable</b> to process");
        const QString message = QStringLiteral("<a href=\"https://evil.example\">Try again</a> & retry");
        brelta::shell::AlertRoot root(title, message);
        QCOMPARE(root.title(), title);
        QCOMPARE(root.message(), message);
        // A 400-character message must give a taller alert than the short one.
        QVERIFY(brelta::shell::AlertRoot::heightFor(title, QString(400, QLatin1Char('x')))
                > brelta::shell::AlertRoot::heightFor(title, message));
    }
};

BRELTA_SHELL_TEST_MAIN(PopoversTest, None)
#include "tst_popovers.moc"
