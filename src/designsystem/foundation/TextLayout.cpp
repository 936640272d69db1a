/*
 * Lays the text out once, in the constructor: wrapped lines are stacked with `lineSpacing` between
 * them, and the widest natural line width and the last line's bottom are recorded. draw() and
 * lineStart() reuse that layout.
 */
#include "designsystem/foundation/TextLayout.h"

#include <QPainter>
#include <QTextOption>

namespace brelta::designsystem {

TextLayout::TextLayout(const QString &text, const QFont &font, qreal wrapWidth, qreal lineSpacing, qreal maxHeight,
                       Qt::Alignment alignment)
{
    QString laidOut = text;
    // QTextLayout breaks lines at LineSeparator, so each newline starts a new line.
    laidOut.replace(QLatin1Char('\n'), QChar::LineSeparator);
    m_layout = std::make_unique<QTextLayout>(laidOut, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setAlignment(alignment);
    m_layout->setTextOption(option);
    m_layout->setCacheEnabled(true);
    m_layout->beginLayout();
    qreal y = 0;
    qreal widest = 0;
    qreal bottom = 0;
    while (true) {
        // At least one line is always laid out. E.g. with 20 px lines, spacing 4 and maxHeight 30,
        // lines start at 0 and 24, and the third would start at 48, which is past the limit.
        if (m_lineCount > 0 && maxHeight >= 0 && y > maxHeight)
            break;
        QTextLine line = m_layout->createLine();
        if (!line.isValid())
            break;
        line.setLeadingIncluded(true);
        line.setLineWidth(wrapWidth);
        line.setPosition(QPointF(0, y));
        widest = std::max(widest, line.naturalTextWidth());
        // The height ends at the last line's bottom, without trailing spacing.
        bottom = y + line.height();
        y = bottom + lineSpacing;
        ++m_lineCount;
    }
    m_layout->endLayout();
    m_size = QSizeF(widest, bottom);
}

int TextLayout::lineStart(int index) const
{
    return m_layout->lineAt(index).textStart();
}

void TextLayout::draw(QPainter *painter, const QPointF &origin) const
{
    m_layout->draw(painter, origin);
}

} // namespace brelta::designsystem
