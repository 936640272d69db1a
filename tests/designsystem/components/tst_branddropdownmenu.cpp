/*
 * Drives a BrandDropdownMenu through window-system clicks, key presses and offscreen renders, and
 * checks that a DropdownChoice binding, the pop-up DropdownList and the field's expanded state
 * stay in step. Each test builds a fresh Scene: a window that lays out the dropdown above a label,
 * with a choice bound to a list of Language values. The choice's callback records each value it is
 * told together with what the binding held at that moment. Tests open the field by clicking its
 * centre, then choose a row through the list's own window, press elsewhere or use the keyboard.
 * Animated values such as the open and fade progress are awaited with QTRY.
 */
#include "Rendering.h"

#include "designsystem/components/BrandDropdownMenu.h"
#include "designsystem/foundation/Colors.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

using namespace brelta::designsystem;

namespace {
// Four values. The Portuguese title is far longer than the others, which lets the truncation test
// check that a row stays one line high.
enum class Language { English, German, Spanish, Portuguese };

// Gives the text the field and rows show for each value, and is passed to DropdownChoice as its
// title function. The trailing empty return is reached only for a value outside the four
// enumerators.
QString titleOf(const Language &language)
{
    switch (language) {
    case Language::English:
        return QStringLiteral("English");
    case Language::German:
        return QStringLiteral("Deutsch");
    case Language::Spanish:
        return QStringLiteral("Español");
    case Language::Portuguese:
        return QStringLiteral("Português (Brasil), the language of the longest title in this list by far");
    }
    return {};
}

// A settings-like column: the dropdown with a label below it, bound to a list of languages.
struct Scene
{
    QWidget window;
    // Declared before choice, so it already exists when choice's initializer receives it.
    // Reordering these members would hand choice an unset pointer.
    BrandDropdownMenu *dropdown = new BrandDropdownMenu;
    QWidget *below = new QLabel(QStringLiteral("Privacy"));
    DropdownChoice<Language> choice;
    // The first element of each pair is the value the callback received and the second is
    // choice.selected() read inside the callback, so equal pairs show the binding was written
    // before the notice.
    QList<std::pair<Language, Language>> told; // (element told, binding when told)

    // By default, all four languages with English selected. The lambda captures this and reads
    // choice from inside the callback, so it only works once construction has finished.
    explicit Scene(QList<Language> data = {Language::English, Language::German, Language::Spanish,
                                           Language::Portuguese},
                   Language selected = Language::English)
        : choice(dropdown, std::move(data), selected, titleOf,
                 [this](const Language &language) { told << std::make_pair(language, choice.selected()); })
    {
        // The window is 320 by 300, so the outside press at (300, 280) that several tests use
        // lands near its bottom-right corner, inside this window.
        window.setGeometry(100, 100, 320, 300);
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(dropdown);
        layout->addWidget(below);
        layout->addStretch();
        window.show();
    }

    DropdownList *list() const { return dropdown->list(); }
    // Clicks through the window handle, so the press travels as a real one would and the list's
    // handling of outside presses takes part. The position is in window coordinates.
    void clickInWindow(const QPoint &pos) { QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, pos); }
    void clickField() { clickInWindow(dropdown->geometry().center()); }
    void chooseRow(int index)
    {
        // The list is a separate window, so the click goes to its handle at the row's centre in
        // list coordinates.
        QTest::mouseClick(list()->windowHandle(), Qt::LeftButton, {}, list()->rows().at(index)->geometry().center());
    }
};
} // namespace

class BrandDropdownMenuTest : public QObject
{
    Q_OBJECT

private slots:
    // Choosing another row (index 2, Spanish) and choosing the already-selected row (index 0,
    // English) must each give exactly one notice.
    void choiceWritesTheBindingTellsOnceAndCloses_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<Language>("expected");
        QTest::newRow("another element") << 2 << Language::Spanish;
        QTest::newRow("the selected element again") << 0 << Language::English;
    }

    void choiceWritesTheBindingTellsOnceAndCloses()
    {
        QFETCH(int, row);
        QFETCH(Language, expected);
        Scene scene;
        QVERIFY(QTest::qWaitForWindowExposed(&scene.window));
        QCOMPARE(scene.dropdown->selectedTitle(), QStringLiteral("English"));
        scene.clickField();
        QVERIFY(scene.dropdown->isExpanded());
        scene.chooseRow(row);
        QCOMPARE(scene.choice.selected(), expected);
        // Told once, after the binding was written.
        QCOMPARE(scene.told, (QList<std::pair<Language, Language>>{{expected, expected}}));
        QVERIFY(!scene.dropdown->isExpanded());
        QCOMPARE(scene.dropdown->selectedTitle(), titleOf(expected));
    }

    void pressOutsideClosesWithoutAChoice()
    {
        Scene scene;
        QVERIFY(QTest::qWaitForWindowExposed(&scene.window));
        scene.clickField();
        QVERIFY(scene.dropdown->isExpanded());
        // Closing here must leave the binding and the record untouched, which the final two checks
        // confirm.
        scene.clickInWindow(QPoint(300, 280));
        QVERIFY(!scene.dropdown->isExpanded());
        // A press on the field while open closes it the same way, and does not open it again.
        scene.clickField();
        QVERIFY(scene.dropdown->isExpanded());
        scene.clickField();
        QVERIFY(!scene.dropdown->isExpanded());
        QCOMPARE(scene.choice.selected(), Language::English);
        QVERIFY(scene.told.isEmpty());
    }

    void listHangsBelowTheFieldOverWhatFollows()
    {
        Scene scene;
        QVERIFY(QTest::qWaitForWindowExposed(&scene.window));
        const QRect fieldBefore = scene.dropdown->geometry();
        const QRect belowBefore = scene.below->geometry();
        scene.clickField();
        // The field's rectangle is moved to global coordinates because the list's geometry is that
        // of a top-level window.
        const QRect field(scene.dropdown->mapToGlobal(QPoint(0, 0)), scene.dropdown->size());
        const QRect list = scene.list()->geometry();
        // The list's top sits 4 px below the field's last row of pixels, and the list shares the
        // field's left edge and width.
        QCOMPARE(list.y(), field.y() + field.height() + 4);
        QCOMPARE(list.x(), field.x());
        QCOMPARE(list.width(), field.width());
        // Nothing in the layout moves: the list floats over the label below.
        QCOMPARE(scene.dropdown->geometry(), fieldBefore);
        QCOMPARE(scene.below->geometry(), belowBefore);
        QVERIFY(list.intersects(QRect(scene.below->mapToGlobal(QPoint(0, 0)), scene.below->size())));
        // The chevron turns and the border appears as it opens.
        QTRY_COMPARE(scene.dropdown->openProgress(), 1.0);
        // Closing the list directly also has to wind the field's open progress back to zero.
        scene.list()->close();
        QTRY_COMPARE(scene.dropdown->openProgress(), 0.0);
    }

    void openBorderStandsOutFromTheField_data()
    {
        // What the field lies on: the background's two stops, bare and under a settings card (Overlay20).
        QTest::addColumn<QColor>("ground");
        const QColor top(71, 38, 92);
        const QColor bottom(49, 55, 86);
        QTest::newRow("top stop") << top;
        QTest::newRow("bottom stop") << bottom;
        // Overlay20 composited over each stop gives the colour a settings card shows, which is the
        // other ground the field may lie on.
        QTest::newRow("card, top stop") << contrast::composite(Colors::overlay20(), top);
        QTest::newRow("card, bottom stop") << contrast::composite(Colors::overlay20(), bottom);
    }

    void openBorderStandsOutFromTheField()
    {
        QFETCH(QColor, ground);
        Scene scene;
        QVERIFY(QTest::qWaitForWindowExposed(&scene.window));
        // Opened programmatically and left to finish its animation, so the render shows the full
        // open border.
        scene.dropdown->setExpanded(true);
        QTRY_COMPARE(scene.dropdown->openProgress(), 1.0);
        QImage image(scene.dropdown->size(), QImage::Format_ARGB32_Premultiplied);
        // Filling with the ground first makes any translucent parts of the field blend onto it, as
        // they would on screen.
        image.fill(ground);
        scene.dropdown->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        // The top edge, mid-width: the border; two pixels in: the fill the border lies on.
        const QColor border = rendering::at(image, image.width() / 2, 0);
        const QColor fill = rendering::at(image, image.width() / 2, 3);
        // The border must reach at least 3:1 contrast against the fill. The failure message prints
        // both colours and the ratio to two decimals.
        const double ratio = contrast::ratio(border, fill);
        QVERIFY2(ratio >= 3.0,
                 qPrintable(QStringLiteral("%1 on %2: %3:1").arg(border.name(), fill.name()).arg(ratio, 0, 'f', 2)));
    }

    void fieldIsAsHighAsItsChevronRowAndPadding()
    {
        // 12 above and below the taller of the title line and the 16 px chevron.
        Scene scene;
        // 12 + 16 + 12 = 40, so the title line must be no taller than the chevron. The hint is
        // checked before showing and the laid-out height after it.
        QCOMPARE(scene.dropdown->sizeHint().height(), 40);
        QVERIFY(QTest::qWaitForWindowExposed(&scene.window));
        QCOMPARE(scene.dropdown->height(), 40);
    }

    void listStaysInsideItsWindow()
    {
        // A field near the bottom of a popover: the list opens above it rather than out of the popover.
        Scene scene;
        auto *layout = static_cast<QVBoxLayout *>(scene.window.layout());
        // The new leading stretch takes the spare height, pushing the dropdown and label to the
        // window's bottom so there is no room below for the list.
        layout->insertStretch(0, 1);
        layout->setStretch(layout->count() - 1, 0);
        QVERIFY(QTest::qWaitForWindowExposed(&scene.window));
        scene.clickField();
        QVERIFY(scene.dropdown->isExpanded());
        const QRect window(scene.window.mapToGlobal(QPoint(0, 0)), scene.window.size());
        const QRect field(scene.dropdown->mapToGlobal(QPoint(0, 0)), scene.dropdown->size());
        const QRect list = scene.list()->geometry();
        QVERIFY2(
            window.contains(list),
            qPrintable(QStringLiteral("list bottom %1, window bottom %2").arg(list.bottom()).arg(window.bottom())));
        // QRect::bottom is one less than the exclusive edge, so bottom + 1 is where the list ends,
        // and 4 px more reaches the field's top.
        QCOMPARE(list.bottom() + 1 + 4, field.top());
    }

    void closingFadesOut()
    {
        Scene scene;
        QVERIFY(QTest::qWaitForWindowExposed(&scene.window));
        scene.clickField();
        // Waiting for the full fade-in means the fade-out starts from a fully shown list.
        QTRY_COMPARE(scene.list()->fadeProgress(), 1.0);
        scene.clickInWindow(QPoint(300, 280));
        // Closed at once for everything that asks, while its picture fades where it was.
        QVERIFY(!scene.dropdown->isExpanded());
        QVERIFY(scene.list()->isFadingOut());
        QTRY_VERIFY(!scene.list()->isFadingOut());
        // Opening again during or after the fade works as the first time.
        scene.clickField();
        QVERIFY(scene.dropdown->isExpanded());
    }

    void aLongTitleIsCutToOneLine()
    {
        Scene scene;
        QVERIFY(QTest::qWaitForWindowExposed(&scene.window));
        scene.clickField();
        const auto rows = scene.list()->rows();
        QCOMPARE(rows.size(), 4);
        // Every row is one line high, the long one included, and no row widens the list.
        for (DropDownMenuItem *row : rows) {
            QCOMPARE(row->height(), rows.at(0)->height());
            // Each row is 8 px narrower than the list, and the list is the rows' total plus 8.
            // With four rows of height h, that is 4h + 8.
            QCOMPARE(row->width(), scene.list()->width() - 8);
        }
        QCOMPARE(scene.list()->height(), 4 * rows.at(0)->height() + 8);
        // The long title's text stops inside the row's padding.
        const QImage image = rendering::render(rows.at(3));
        // Finds the rightmost column holding any pixel with alpha above 100 in the rendered long
        // row.
        int rightmost = -1;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (rendering::at(image, x, y).alpha() > 100)
                    rightmost = std::max(rightmost, x);
        // Beyond half the width shows the long text was drawn across the row. Below width - 8
        // shows it stops before the padding.
        QVERIFY(rightmost > rows.at(3)->width() / 2);
        QVERIFY(rightmost < rows.at(3)->width() - 8);
    }

    void anEmptyListIsAStripOfPadding()
    {
        // An empty list with German as the binding's value, so the value is in no row.
        Scene scene({}, Language::German);
        QVERIFY(QTest::qWaitForWindowExposed(&scene.window));
        // The field shows the binding's title even when the value is not in the list.
        QCOMPARE(scene.dropdown->selectedTitle(), QStringLiteral("Deutsch"));
        QCOMPARE(scene.dropdown->selectedIndex(), -1);
        scene.clickField();
        QVERIFY(scene.dropdown->isExpanded());
        // With no rows, the 4h + 8 rule leaves just the 8 px of padding.
        QCOMPARE(scene.list()->height(), 8);
    }

    void rowHighlightFollowsThePointer()
    {
        Scene scene;
        QVERIFY(QTest::qWaitForWindowExposed(&scene.window));
        scene.clickField();
        DropDownMenuItem *row = scene.list()->rows().at(1);
        QCOMPARE(row->highlight(), 0.0);
        // The move goes through the list's window so hover tracking sees it. The highlight
        // animates from 0 to 1, so QTRY waits for it.
        QTest::mouseMove(scene.list()->windowHandle(), row->geometry().center());
        QTRY_COMPARE(row->highlight(), 1.0);
        QTest::mouseMove(scene.list()->windowHandle(), scene.list()->rows().at(2)->geometry().center());
        QTRY_COMPARE(row->highlight(), 0.0);
        QTRY_COMPARE(scene.list()->rows().at(2)->highlight(), 1.0);
    }

    void keyboardOpensAtTheSelectionWalksAndChooses()
    {
        // German is the selection at index 1. Waiting for an active window is needed for keyboard
        // focus to land.
        Scene scene({Language::English, Language::German, Language::Spanish}, Language::German);
        QVERIFY(QTest::qWaitForWindowActive(&scene.window));
        scene.dropdown->setFocus(Qt::TabFocusReason);
        // Space on the focused field opens the list with focus on the selected row, not on the
        // first row.
        QTest::keyClick(scene.dropdown, Qt::Key_Space);
        QVERIFY(scene.dropdown->isExpanded());
        const auto rows = scene.list()->rows();
        QVERIFY(rows.at(1)->hasFocus());
        // Focus has moved into the list, so keys go to whichever widget holds it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QVERIFY(rows.at(2)->hasFocus());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(scene.choice.selected(), Language::Spanish);
        QVERIFY(!scene.dropdown->isExpanded());

        // Escape closes without a choice.
        QTest::keyClick(scene.dropdown, Qt::Key_Down);
        QVERIFY(scene.dropdown->isExpanded());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(!scene.dropdown->isExpanded());
        // Still one notice from the Return choice, so Escape added none.
        QCOMPARE(scene.told.size(), 1);
    }

    void tellsAssistiveTechnologyItsChoice()
    {
        Scene scene;
        QAccessibleInterface *access = QAccessible::queryAccessibleInterface(scene.dropdown);
        QCOMPARE(access->role(), QAccessible::ComboBox);
        QCOMPARE(access->text(QAccessible::Value), QStringLiteral("English"));
        // The accessible value follows a change made through the binding, not only changes made
        // through the list.
        scene.choice.setSelected(Language::Spanish);
        QCOMPARE(access->text(QAccessible::Value), QStringLiteral("Español"));
        QCOMPARE(QAccessible::queryAccessibleInterface(scene.list())->role(), QAccessible::List);
    }

    void aDropdownThatIsNotShownDoesNotOpen()
    {
        BrandDropdownMenu dropdown;
        dropdown.setItemTitles({QStringLiteral("A")});
        // This dropdown was never shown, so asking it to expand leaves it closed even with an item
        // present.
        dropdown.setExpanded(true);
        QVERIFY(!dropdown.isExpanded());
    }
};

QTEST_MAIN(BrandDropdownMenuTest)
#include "tst_branddropdownmenu.moc"
