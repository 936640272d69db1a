#include "platform/desktop/PopoverPlacement.h"

#include <algorithm>

namespace brelta::platform::desktop {

PopoverAnchor chooseAnchor(const QRect &iconGeometry, const std::optional<QPoint> &pointerAtActivation,
                           const QRect &primaryAvailable)
{
    if (iconGeometry.isValid() && !iconGeometry.isEmpty())
        return {PopoverAnchor::Kind::IconGeometry, iconGeometry};
    if (pointerAtActivation)
        return {PopoverAnchor::Kind::Pointer, QRect(*pointerAtActivation, QSize(1, 1))};
    return {PopoverAnchor::Kind::ScreenCorner, QRect(primaryAvailable.topRight(), QSize(1, 1))};
}

namespace {

// The area without the panel, and the anchor hung from the panel's edge when it lies on it. A panel runs
// along the edge it is nearest to: a wide one along the top or bottom, a tall one along a side.
void takeOutPanel(const QRect &panel, QRect &area, QRect &anchor)
{
    const QRect part = panel & area;
    // A "panel" over most of the screen is no panel (a desktop window): nothing is left for popovers.
    if (part.isEmpty() || (part.width() > area.width() / 2 && part.height() > area.height() / 2))
        return;
    const bool alongTopOrBottom = part.width() >= part.height();
    if (alongTopOrBottom) {
        if (part.center().y() < area.center().y())
            area.setTop(part.bottom() + 1);
        else
            area.setBottom(part.top() - 1);
    } else if (part.center().x() < area.center().x()) {
        area.setLeft(part.right() + 1);
    } else {
        area.setRight(part.left() - 1);
    }
    if (!panel.intersects(anchor))
        return;
    if (alongTopOrBottom)
        anchor = QRect(anchor.left(), panel.top(), anchor.width(), panel.height());
    else
        anchor = QRect(panel.left(), anchor.top(), panel.width(), anchor.height());
}

int clamp(int value, int low, int high)
{
    // Above first, so that something larger than the room keeps its low edge inside.
    return std::max(std::min(value, high), low);
}

} // namespace

QRect placePopover(const QSize &size, const PopoverAnchor &anchor, const QRect &available,
                   const PlacementObstacles &obstacles)
{
    QRect area = available;
    QRect a = anchor.rect;
    for (const QRect &panel : obstacles.panels)
        takeOutPanel(panel, area, a);

    const bool below = a.center().y() < available.center().y();
    const int x = clamp(a.center().x() - size.width() / 2, area.left(), area.right() + 1 - size.width());
    const int lowestTop = area.bottom() + 1 - size.height();
    int y = clamp(below ? a.bottom() + 1 + kPopoverGap : a.top() - kPopoverGap - size.height(), area.top(), lowestTop);

    // Past every shown popover it would cover, away from the anchor; each move can only meet ones further on.
    for (qsizetype moves = 0; moves <= obstacles.popovers.size(); ++moves) {
        const QRect placed(QPoint(x, y), size);
        const auto covered = std::find_if(obstacles.popovers.begin(), obstacles.popovers.end(),
                                          [&placed](const QRect &other) { return other.intersects(placed); });
        if (covered == obstacles.popovers.end())
            break;
        y = below ? covered->bottom() + 1 + kPopoverGap : covered->top() - kPopoverGap - size.height();
    }
    return QRect(QPoint(x, clamp(y, area.top(), lowestTop)), size);
}

} // namespace brelta::platform::desktop
