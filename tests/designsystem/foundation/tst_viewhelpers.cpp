/*
 * Tests three view helpers against real, shown windows. SizeCalculator must report a view's
 * laid-out size once each time the view is shown. TapOutside, through the shared TapScene fixture,
 * must catch presses outside a watched view only while active, emitting once per press and keeping
 * that press from its target. PlaceholderStack must keep room for a hidden hint and place the view
 * and the hint by the given alignment, with the view in front.
 */
#include "designsystem/foundation/ViewHelpers.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using namespace brelta::designsystem;

namespace {
// Sets the minimum and maximum to the same size, so layouts can neither stretch nor shrink the
// widget.
QWidget *fixedWidget(QSize size, QWidget *parent = nullptr)
{
    auto *widget = new QWidget(parent);
    widget->setFixedSize(size);
    return widget;
}

// Counts presses that reach it.
class PressCounter : public QWidget
{
public:
    int presses = 0;

protected:
    // Counts each press and does nothing else, so a press that TapOutside swallows leaves the
    // count unchanged.
    void mousePressEvent(QMouseEvent *) override { ++presses; }
};

// A window with the watched view at the top left and another widget at the bottom right.
struct TapScene
{
    QWidget window;
    // Both children start without a parent and are reparented into window in the constructor;
    // window then deletes them.
    PressCounter *view = new PressCounter;
    PressCounter *elsewhere = new PressCounter;
    // Members are initialised in declaration order, so view already exists when tap is built to
    // watch it.
    TapOutside tap{view};
    // The spy needs tap to be built already, which the declaration order guarantees.
    QSignalSpy tapped{&tap, &TapOutside::tappedOutside};

    TapScene()
    {
        window.resize(300, 300);
        view->setParent(&window);
        // The view covers 10..59 on both axes and elsewhere covers 200..279, leaving bare window
        // area such as (150,20) that belongs to neither.
        view->setGeometry(10, 10, 50, 50);
        elsewhere->setParent(&window);
        elsewhere->setGeometry(200, 200, 80, 80);
        window.show();
    }
};
} // namespace

class ViewHelpersTest : public QObject
{
    Q_OBJECT

private slots:
    void sizeCalculatorReportsTheLaidOutSizeOnShow()
    {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *view = new QWidget;
        view->setMinimumSize(120, 30);
        view->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        layout->addWidget(view);
        SizeCalculator calculator(view);
        QSignalSpy measured(&calculator, &SizeCalculator::sizeMeasured);
        // Nothing has been measured before the view is shown, so size() is the invalid default
        // QSize.
        QCOMPARE(calculator.size(), QSize());

        window.show();
        // QTRY_ waits while the event loop lays out and shows the window; exactly one report is
        // expected.
        QTRY_COMPARE(measured.count(), 1);
        QCOMPARE(calculator.size(), view->size());
        // The fixed size policy holds the view at its minimum of 120 by 30.
        QCOMPARE(calculator.size(), QSize(120, 30));

        // Growing while shown is not reported ...
        view->setMinimumSize(200, 50);
        QTRY_COMPARE(view->size(), QSize(200, 50));
        // A short wait gives any late report time to arrive before the test checks that the size
        // stayed at 120 by 30.
        QTest::qWait(20);
        QCOMPARE(calculator.size(), QSize(120, 30));

        // ... until the view is shown anew.
        view->hide();
        // Hiding and then showing counts as a new showing, which brings a fresh measurement of 200
        // by 50.
        view->show();
        QTRY_COMPARE(calculator.size(), QSize(200, 50));
    }

    void tapOutsideDoesNothingWhileInactive()
    {
        TapScene scene;
        QVERIFY(QTest::qWaitForWindowExposed(&scene.window));
        QTest::mouseClick(scene.elsewhere, Qt::LeftButton);
        QCOMPARE(scene.tapped.count(), 0);
        QCOMPARE(scene.elsewhere->presses, 1);
    }

    void tapOutsideRunsOncePerTapAndSwallowsIt()
    {
        TapScene scene;
        QVERIFY(QTest::qWaitForWindowExposed(&scene.window));
        scene.tap.setActive(true);
        QTest::mouseClick(scene.elsewhere, Qt::LeftButton);
        QCOMPARE(scene.tapped.count(), 1);
        QCOMPARE(scene.elsewhere->presses, 0);
        // (150,20) lies on the bare window, outside both children, and still counts as outside the
        // view.
        QTest::mouseClick(&scene.window, Qt::LeftButton, {}, QPoint(150, 20));
        QCOMPARE(scene.tapped.count(), 2);

        // A press on the view itself reaches the view.
        QTest::mouseClick(scene.view, Qt::LeftButton);
        QCOMPARE(scene.tapped.count(), 2);
        QCOMPARE(scene.view->presses, 1);

        // After deactivation, presses are delivered as usual again: no signal fires and elsewhere
        // counts its press.
        scene.tap.setActive(false);
        QTest::mouseClick(scene.elsewhere, Qt::LeftButton);
        QCOMPARE(scene.tapped.count(), 2);
        QCOMPARE(scene.elsewhere->presses, 1);
    }

    void placeholderKeepsItsRoomWhileHidden()
    {
        auto *view = fixedWidget({40, 20});
        auto *hint = fixedWidget({120, 30});
        PlaceholderStack stack(view, hint, Qt::AlignLeft | Qt::AlignVCenter);
        stack.setHintShown(false);
        stack.show();
        QVERIFY(!hint->isVisible());
        // The size hint is that of the larger child, 120 by 30, whether the hint is shown or not.
        QCOMPARE(stack.sizeHint(), QSize(120, 30));
        stack.setHintShown(true);
        QVERIFY(hint->isVisible());
        QCOMPARE(stack.sizeHint(), QSize(120, 30));
        // Aligned leading and centred vertically, with the view in front of the hint.
        stack.resize(200, 60);
        // Height 60 minus the view's 20 leaves 40, split evenly above and below, so the view sits
        // at y 20 on the left edge.
        QTRY_COMPARE(view->geometry(), QRect(0, 20, 40, 20));
        // (5,25) lies inside both the view and the hint; childAt returns the view, which shows it
        // is stacked in front.
        QCOMPARE(stack.childAt(5, 25), view);
    }

    void aGrowingViewFillsTheStackWhileTheHintKeepsItsPlace()
    {
        // A text field in its box: the field spans the box, the label stays leading.
        auto *view = new QWidget;
        view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        view->setFixedHeight(20);
        auto *hint = fixedWidget({120, 30});
        PlaceholderStack stack(view, hint, Qt::AlignLeft | Qt::AlignVCenter);
        stack.resize(300, 60);
        stack.show();
        // The expanding view takes the full width of 300 at its fixed height of 20, centred at y
        // 20.
        QTRY_COMPARE(view->geometry(), QRect(0, 20, 300, 20));
        // The hint keeps its fixed 120 by 30, centred vertically: (60 - 30) / 2 gives y 15.
        QCOMPARE(hint->geometry(), QRect(0, 15, 120, 30));
        // x 290 is past the hint's right edge at 120, so only the view is there.
        QCOMPARE(stack.childAt(290, 25), view);
    }
};

QTEST_MAIN(ViewHelpersTest)
#include "tst_viewhelpers.moc"
