/*
 * Shared painting helpers for single-line text, rounded rectangles and the focus ring. Text is
 * measured and drawn through the same TextLayout with the kit's line spacing and elided when too
 * wide. drawLine() builds on shownLine() and lineSize(), so the width used for alignment is the
 * width of the text actually drawn.
 */
#include "designsystem/components/KitPainting.h"

#include "designsystem/foundation/Colors.h"
#include "designsystem/foundation/TextLayout.h"
#include "designsystem/foundation/Typography.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>

#include <algorithm>

namespace brelta::designsystem::kit {

namespace {
// Wide enough that one line never wraps.
constexpr qreal unboundedWidth = 1e6;

// Swaps each break for one space and keeps the length; e.g. "a\r\nb" becomes "a  b".
QString oneLine(const QString &text)
{
    QString line = text;
    for (QChar &c : line) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::LineSeparator
            || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    }
    return line;
}
} // namespace

QSizeF lineSize(const QString &text, const QFont &font)
{
    return TextLayout(oneLine(text), font, unboundedWidth, Typography::drawnLineSpacing).size();
}

QString shownLine(const QString &text, const QFont &font, qreal width)
{
    const QString line = oneLine(text);
    // The fit test uses the kit's layout width, and font-metric elision runs only when the line
    // does not fit.
    if (lineSize(line, font).width() <= width)
        return line;
    return QFontMetricsF(font).elidedText(line, Qt::ElideRight, width);
}

void drawLine(QPainter &painter, const QRectF &area, const QString &text, const QFont &font, const QColor &color,
              Qt::Alignment alignment)
{
    const QString line = shownLine(text, font, area.width());
    const QSizeF size = lineSize(line, font);
    qreal x = area.left();
    // Without Qt::AlignAbsolute, left and right swap in right-to-left painters, so the default
    // AlignLeft lands on the right edge.
    const Qt::Alignment horizontal = QStyle::visualAlignment(painter.layoutDirection(), alignment);
    if (horizontal & Qt::AlignRight)
        x = area.right() - size.width();
    else if (horizontal & Qt::AlignHCenter)
        x = area.left() + (area.width() - size.width()) / 2;
    // Centred vertically; e.g. a 17 px line in a 24 px area starts 3.5 px down.
    const qreal y = area.top() + (area.height() - size.height()) / 2;
    painter.save();
    painter.setPen(color);
    TextLayout(line, font, unboundedWidth, Typography::drawnLineSpacing).draw(&painter, QPointF(x, y));
    painter.restore();
}

QPainterPath roundedRect(const QRectF &rect, qreal radius)
{
    // E.g. a 36 × 20 rect with radius 100 gets r = 10.
    const qreal r = std::min({radius, rect.width() / 2, rect.height() / 2});
    QPainterPath path;
    path.addRoundedRect(rect, r, r);
    return path;
}

void drawFocusRing(QPainter &painter, const QRectF &rect, qreal radius)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Colors::gray100(), 1.5));
    // The 1.5 px pen straddles the path, so a 0.75 inset keeps its outer edge on `rect`. The
    // radius shrinks by the same amount, so the corners stay concentric.
    painter.drawPath(roundedRect(rect.adjusted(0.75, 0.75, -0.75, -0.75), std::max<qreal>(0, radius - 0.75)));
    painter.restore();
}

} // namespace brelta::designsystem::kit
