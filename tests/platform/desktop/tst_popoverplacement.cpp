/*
 * Checks how the tray popover is placed. chooseAnchor picks what to place against from what the
 * tray host reports. placePopover computes the popover's rectangle from its size, that anchor, the
 * available area, panel rectangles and popovers already on screen. Expected rectangles are written
 * as sums on the anchor's centre, half the popover's width and kPopoverGap, so the rule can be
 * read from the data. placement() also checks that the result overlaps no narrow panel and no
 * shown popover.
 */
#include "platform/desktop/PopoverPlacement.h"

#include <QTest>

using brelta::platform::desktop::chooseAnchor;
using brelta::platform::desktop::kPopoverGap;
using brelta::platform::desktop::placePopover;
using brelta::platform::desktop::PopoverAnchor;

// Needed so QTest data columns can hold these types.
Q_DECLARE_METATYPE(PopoverAnchor::Kind)
Q_DECLARE_METATYPE(std::optional<QPoint>)

namespace {

// A 1280 x 800 screen with a 32-pixel panel at the top.
const QRect kAvailable(0, 32, 1280, 768);

// An anchor on the icon's own rectangle.
PopoverAnchor icon(const QRect &rect)
{
    return {PopoverAnchor::Kind::IconGeometry, rect};
}

// A 1 x 1 rectangle at the pointer.
PopoverAnchor pointer(int x, int y)
{
    return {PopoverAnchor::Kind::Pointer, QRect(x, y, 1, 1)};
}

} // namespace

class PopoverPlacementTest : public QObject
{
    Q_OBJECT

private slots:
    void anchorFollowsWhatTheHostTells_data()
    {
        QTest::addColumn<QRect>("iconGeometry");
        QTest::addColumn<std::optional<QPoint>>("pointer");
        QTest::addColumn<PopoverAnchor::Kind>("kind");
        QTest::addColumn<QRect>("rect");

        QTest::newRow("XEmbed: the icon's geometry wins over the pointer")
            << QRect(1200, 4, 24, 24) << std::optional(QPoint(5, 5)) << PopoverAnchor::Kind::IconGeometry
            << QRect(1200, 4, 24, 24);
        QTest::newRow("StatusNotifierItem: no geometry, the pointer at activation")
            << QRect() << std::optional(QPoint(1000, 10)) << PopoverAnchor::Kind::Pointer << QRect(1000, 10, 1, 1);
        // A zero-size geometry is empty, so the pointer is used instead.
        QTest::newRow("an empty geometry counts as none")
            << QRect(1200, 4, 0, 0) << std::optional(QPoint(7, 9)) << PopoverAnchor::Kind::Pointer << QRect(7, 9, 1, 1);
        // With no geometry and no pointer, the anchor is a 1 x 1 rectangle at kAvailable's right()
        // (0 + 1280 - 1 = 1279) and top (32).
        QTest::newRow("no host: the top-right corner of the available area")
            << QRect() << std::optional<QPoint>() << PopoverAnchor::Kind::ScreenCorner << QRect(1279, 32, 1, 1);
    }

    void anchorFollowsWhatTheHostTells()
    {
        QFETCH(QRect, iconGeometry);
        QFETCH(std::optional<QPoint>, pointer);
        QFETCH(PopoverAnchor::Kind, kind);
        QFETCH(QRect, rect);
        const PopoverAnchor anchor = chooseAnchor(iconGeometry, pointer, kAvailable);
        QCOMPARE(anchor.kind, kind);
        QCOMPARE(anchor.rect, rect);
    }

    void placement_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<PopoverAnchor>("anchor");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QList<QRect>>("panels");
        QTest::addColumn<QList<QRect>>("popovers");
        QTest::addColumn<QRect>("expected");

        // With the pointer at y 10 above the available area's top of 32, the popover's top is held
        // at 32.
        const int below = 32; // the gap under the pointer would reach into the panel
        const auto row = [](const char *name, QSize size, PopoverAnchor anchor, QRect expected,
                            QList<QRect> panels = {}, QList<QRect> popovers = {}, QRect available = kAvailable) {
            QTest::newRow(name) << size << anchor << available << panels << popovers << expected;
        };
        // QRect centres round down: (600 + 623) / 2 = 611, and 355 / 2 = 177. The icon ends at 4 +
        // 24 = 28, so the popover starts at 28 plus the gap.
        row("centred below an icon in the top panel", QSize(355, 180), icon(QRect(600, 4, 24, 24)),
            QRect(611 - 177, 28 + kPopoverGap, 355, 180));
        row("below, but kept inside the panel-free area (pointer on the panel)", QSize(355, 180), pointer(640, 10),
            QRect(640 - 177, below, 355, 180));
        // Centred on 1275, the popover would pass 1280, so it is moved left until its right edge
        // is on 1280 (x 925).
        row("kept on screen at the right edge", QSize(355, 515), pointer(1275, 10), QRect(1280 - 355, below, 355, 515));
        row("kept on screen at the left edge", QSize(355, 180), pointer(3, 10), QRect(0, below, 355, 180));
        // There is no room below an icon ending at 800, so the popover goes above it: its bottom
        // edge sits the gap above y 776, and 285 / 2 = 142.
        row("above an icon in a bottom panel", QSize(285, 75), icon(QRect(1100, 776, 24, 24)),
            QRect(1111 - 142, 776 - kPopoverGap - 75, 285, 75));
        row("above, kept on screen at the right", QSize(355, 515), pointer(1279, 790),
            QRect(1280 - 355, 790 - kPopoverGap - 515, 355, 515));
        // Below the corner rectangle means y 32 + 1 plus the gap, with the right edge held on
        // screen.
        row("no host: the top-right corner", QSize(355, 515),
            PopoverAnchor{PopoverAnchor::Kind::ScreenCorner, QRect(1279, 32, 1, 1)},
            QRect(1280 - 355, 32 + 1 + kPopoverGap, 355, 515));
        // 900 is more than the 768 available, so the top is kept at 32 and the bottom runs off the
        // screen.
        row("taller than the screen: the top stays visible", QSize(355, 900), pointer(640, 10),
            QRect(640 - 177, 32, 355, 900));

        // Panels the window manager left in the available area (none runs, or several screens).
        const QRect wholeScreen(0, 0, 1280, 800);
        const QRect topPanel(0, 0, 1280, 29);
        // The available area is the whole screen, so the popover goes below the panel it is in
        // (bottom at 29), not below the pointer.
        row("StatusNotifierItem: the pointer mid-panel, the popover below the whole panel", QSize(355, 180),
            pointer(1000, 13), QRect(1000 - 177, 29 + kPopoverGap, 355, 180), {topPanel}, {}, wholeScreen);
        // The panel's 40 pixels reach below the icon's bottom of 32, so the panel's edge decides.
        row("an icon smaller than its panel: below the panel, not the icon", QSize(355, 180),
            icon(QRect(600, 8, 24, 24)), QRect(611 - 177, 40 + kPopoverGap, 355, 180), {QRect(0, 0, 1280, 40)}, {},
            wholeScreen);
        row("above a bottom panel", QSize(285, 75), pointer(1000, 785),
            QRect(1000 - 142, 771 - kPopoverGap - 75, 285, 75), {QRect(0, 771, 1280, 29)}, {}, wholeScreen);
        // The side panel's 48 pixels push the left edge to 48, where 20 - 177 would otherwise go
        // off screen.
        row("a side panel keeps the popover beside it", QSize(355, 180), pointer(20, 300),
            QRect(48, 300 + 1 + kPopoverGap, 355, 180), {QRect(0, 0, 48, 800)}, {}, wholeScreen);
        // This panel lies wholly outside the available area (y 0 to 769), so the plain pointer
        // rule applies.
        row("a panel on another part of the screen changes nothing", QSize(355, 180), pointer(1000, 13),
            QRect(1000 - 177, 13 + 1 + kPopoverGap, 355, 180), {QRect(0, 771, 1280, 29)}, {}, QRect(0, 0, 1280, 770));
        // A 1280 x 700 rectangle is more than half the area's height and width, so it is not a
        // panel. The check in placement() skips it the same way.
        row("a window over most of the screen is no panel", QSize(355, 180), pointer(1000, 13),
            QRect(1000 - 177, 13 + 1 + kPopoverGap, 355, 180), {QRect(0, 0, 1280, 700)}, {}, wholeScreen);

        // Popovers already shown: the new one goes past them.
        const QRect report(1000 - 192, below, 384, 300);
        // The report covers x 808 to 1191. A popover centred on 1000 would overlap it, so the new
        // one goes below the report's bottom.
        row("below a message it would cover", QSize(235, 64), pointer(1000, 10),
            QRect(1000 - 117, report.bottom() + 1 + kPopoverGap, 235, 64), {}, {report});
        const QRect started(1000 - 117, below, 235, 64);
        // The report moved under the started popover. The new one must go below the lowest of the
        // two whatever the list order.
        const QRect reportUnderIt = report.translated(0, started.height() + kPopoverGap);
        row("below two, whatever their order", QSize(220, 50), pointer(1000, 10),
            QRect(1000 - 110, reportUnderIt.bottom() + 1 + kPopoverGap, 220, 50), {}, {reportUnderIt, started});
        // The shown popover ends at x 299, far from x 883 to 1117, so placement is unchanged.
        row("one beside it is left alone", QSize(235, 64), pointer(1000, 10), QRect(1000 - 117, below, 235, 64), {},
            {QRect(0, below, 300, 300)});
        // The shown popover starts at y 700, so the new one ends the gap above it.
        row("above one shown over a bottom panel", QSize(235, 64), icon(QRect(1100, 776, 24, 24)),
            QRect(1111 - 117, 700 - kPopoverGap - 64, 235, 64), {}, {QRect(1111 - 192, 700, 384, 72)});
    }

    void placement()
    {
        QFETCH(QSize, size);
        QFETCH(PopoverAnchor, anchor);
        QFETCH(QRect, available);
        QFETCH(QList<QRect>, panels);
        QFETCH(QList<QRect>, popovers);
        QFETCH(QRect, expected);
        const QRect placed = placePopover(size, anchor, available, {panels, popovers});
        QCOMPARE(placed, expected);
        for (const QRect &panel : panels) {
            // A panel counts only if its part inside the available area is under half that area's
            // width or under half its height, which is the same rule that leaves the 1280 x 700
            // window out.
            if ((panel & available).width() < available.width() / 2
                || (panel & available).height() < available.height() / 2)
                QVERIFY(!placed.intersects(panel));
        }
        for (const QRect &other : popovers)
            QVERIFY(!placed.intersects(other));
    }

    // Below the anchor the top edge stays where it was; above it the bottom edge does.
    void resizingKeepsTheAnchoredEdge_data()
    {
        QTest::addColumn<PopoverAnchor>("anchor");
        QTest::addColumn<bool>("keepsTop");
        QTest::newRow("below a top-panel icon") << icon(QRect(600, 4, 24, 24)) << true;
        QTest::newRow("above a bottom-panel icon") << icon(QRect(600, 776, 24, 24)) << false;
    }

    void resizingKeepsTheAnchoredEdge()
    {
        QFETCH(PopoverAnchor, anchor);
        QFETCH(bool, keepsTop);
        const QRect small = placePopover(QSize(355, 180), anchor, kAvailable);
        const QRect tall = placePopover(QSize(355, 400), anchor, kAvailable);
        // The two sizes must differ for the comparison below to mean anything.
        QVERIFY(small.height() != tall.height());
        if (keepsTop)
            QCOMPARE(tall.top(), small.top());
        else
            QCOMPARE(tall.bottom(), small.bottom());
        // Resizing must not move the horizontal centre either.
        QCOMPARE(tall.center().x(), small.center().x());
    }
};

// Geometry alone, so no application object is made.
QTEST_APPLESS_MAIN(PopoverPlacementTest)
#include "tst_popoverplacement.moc"
