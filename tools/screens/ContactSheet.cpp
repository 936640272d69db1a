#include "ContactSheet.h"

#include "designsystem/foundation/Fonts.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

namespace brelta::screenshots {

namespace {

constexpr int kGap = 24;
constexpr int kCaption = 22;

struct Placed
{
    const RenderedShot *shot;
    QPoint at;
};

} // namespace

QImage contactSheet(const QList<RenderedShot> &shots, int width)
{
    // Rows fill left to right; a row is as high as its tallest shot.
    const QFont captionFont = designsystem::Fonts::fontOrFallback(QStringLiteral("Inter-Medium"), 13);
    const QFontMetrics caption(captionFont);
    QList<Placed> placed;
    int x = kGap;
    int y = kGap;
    int rowHeight = 0;
    for (const auto &shot : shots) {
        const QSize size = shot.image.deviceIndependentSize().toSize();
        // A column is as wide as its shot or its name, so no name runs into the next.
        const int columnWidth = std::max(size.width(), caption.horizontalAdvance(shot.name));
        if (x > kGap && x + columnWidth + kGap > width) {
            x = kGap;
            y += rowHeight + kGap;
            rowHeight = 0;
        }
        placed.append({&shot, QPoint(x, y)});
        x += columnWidth + kGap;
        rowHeight = std::max(rowHeight, kCaption + size.height());
    }
    QImage sheet(width, y + rowHeight + kGap, QImage::Format_ARGB32);
    sheet.fill(QColor(0x3a, 0x3a, 0x44));
    QPainter painter(&sheet);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(captionFont);
    painter.setPen(QColor(0xe8, 0xe8, 0xee));
    for (const auto &place : placed) {
        painter.drawText(QRect(place.at, QSize(width, kCaption)), Qt::AlignLeft | Qt::AlignTop, place.shot->name);
        const QSize size = place.shot->image.deviceIndependentSize().toSize();
        painter.drawImage(QRect(place.at + QPoint(0, kCaption), size), place.shot->image);
    }
    return sheet;
}

} // namespace brelta::screenshots
