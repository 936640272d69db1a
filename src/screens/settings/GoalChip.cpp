#include "screens/settings/GoalChip.h"

#include "designsystem/components/KitPainting.h"
#include "designsystem/foundation/Colors.h"
#include "designsystem/foundation/Gradients.h"
#include "designsystem/foundation/Typography.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace brelta::screens {

using namespace designsystem;

namespace {
constexpr int kVerticalPadding = 8;
constexpr int kHorizontalPadding = 12;
constexpr qreal kDisabledOpacity = 0.5;

QFont chipFont()
{
    return Typography::bodyFont(BodySize::Small, BodyWeight::Regular);
}
} // namespace

GoalChip::GoalChip(const QString &title, Style style, QWidget *parent)
    : KitButton(parent)
    , m_title(title)
    , m_style(style)
{
    setAccessibleName(title);
    setCheckable(false);
    setCursor(Qt::PointingHandCursor);
    // Both pages flow their chips at the width of their names.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setToolTip(title);
}

void GoalChip::setSelected(bool selected)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    update();
}

QSize GoalChip::sizeHint() const
{
    // Measured as it is drawn, in fractional pixels and rounded up: a whole-pixel advance can fall short
    // of the drawn text by a fraction, and the title would then be elided in a chip sized for it.
    const int textWidth = int(std::ceil(kit::lineSize(m_title, chipFont()).width()));
    return QSize(textWidth + 2 * kHorizontalPadding, QFontMetrics(chipFont()).height() + 2 * kVerticalPadding);
}

QRectF GoalChip::textArea() const
{
    return QRectF(rect()).adjusted(kHorizontalPadding, 0, -kHorizontalPadding, 0);
}

QString GoalChip::shownTitle() const
{
    return kit::shownLine(m_title, chipFont(), textArea().width());
}

QSize GoalChip::minimumSizeHint() const
{
    // On the settings card a chip keeps its name whole; on the onboarding page a name wider than the whole
    // row is elided rather than widening the popover.
    if (m_style == Style::Settings)
        return sizeHint();
    return QSize(2 * kHorizontalPadding, sizeHint().height());
}

void GoalChip::changeEvent(QEvent *event)
{
    KitButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
        setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void GoalChip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isEnabled() ? 1.0 : kDisabledOpacity);
    QPainterPath capsule;
    const qreal radius = height() / 2.0;
    capsule.addRoundedRect(QRectF(rect()), radius, radius);
    if (m_selected)
        painter.fillPath(capsule, Gradients::brand(QRectF(rect()), layoutDirection()));
    else
        painter.fillPath(capsule, m_style == Style::Settings ? Colors::overlay40() : Colors::overlay20());
    if (hasKeyboardFocus()) {
        painter.setPen(QPen(Colors::gray100(), 1));
        painter.drawPath(capsule);
    }
    kit::drawLine(painter, textArea(), m_title, chipFont(), Colors::gray100(), Qt::AlignCenter);
}

} // namespace brelta::screens
