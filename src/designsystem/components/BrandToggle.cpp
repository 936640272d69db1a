/*
 * A checkable switch on KitButton: an optional one-line title beside a pill-shaped track whose
 * knob follows a Transition value from 0 (off) to 1 (on). A user click goes through
 * nextCheckState(), which slides the knob, while a setChecked() from code reaches checkStateSet(),
 * which moves it at once. The track sits at the trailing edge and the title fills the rest of the
 * width. Painting reads the knob value both to cross-fade the grey and brand fills and to place
 * the knob.
 */
#include "designsystem/components/BrandToggle.h"

#include "designsystem/components/KitPainting.h"
#include "designsystem/foundation/Colors.h"
#include "designsystem/foundation/Gradients.h"
#include "designsystem/foundation/Typography.h"

#include <QPainter>
#include <QRadialGradient>

#include <cmath>

using namespace std::chrono_literals;

namespace brelta::designsystem {

namespace {
constexpr int knobDiameter = 16;
constexpr int knobInset = 2;
// Between the title and the track when there is little room.
constexpr int titleSpacing = 8;

QFont titleFont()
{
    return Typography::bodyFont(BodySize::Small, BodyWeight::Regular);
}
} // namespace

BrandToggle::BrandToggle(const QString &title, bool on, QWidget *parent)
    : KitButton(parent)
    , m_knob(this, 150ms, easing::easeInOut(), on ? 1 : 0)
{
    // Must come before setChecked(), which does nothing on a button that is not checkable.
    setCheckable(true);
    setChecked(on);
    setTitle(title);
}

void BrandToggle::setTitle(const QString &title)
{
    m_title = title;
    setAccessibleName(title);
    // With a title the switch spreads over the width it is offered; alone it is just the track.
    setSizePolicy(title.isEmpty() ? QSizePolicy::Fixed : QSizePolicy::Expanding, QSizePolicy::Fixed);
    // sizeHint() depends on the title, so layouts have to ask again.
    updateGeometry();
    update();
}

// Title width, spacing and track side by side; e.g. a title 50.3 × 17.2 px gives width 51 + 8 +
// track width and height max(track height, 18).
QSize BrandToggle::sizeHint() const
{
    if (m_title.isEmpty())
        return trackSize;
    const QSizeF text = kit::lineSize(m_title, titleFont());
    return QSize(int(std::ceil(text.width())) + titleSpacing + trackSize.width(),
                 std::max(trackSize.height(), int(std::ceil(text.height()))));
}

QSize BrandToggle::minimumSizeHint() const
{
    // The title may shrink to an elided line, but the track never does.
    return m_title.isEmpty() ? trackSize : QSize(trackSize.width(), sizeHint().height());
}

QRect BrandToggle::trackRect() const
{
    const int y = (height() - trackSize.height()) / 2;
    // Trailing edge: the right end in left-to-right layouts, x = 0 in right-to-left ones.
    const int x = layoutDirection() == Qt::RightToLeft ? 0 : width() - trackSize.width();
    return QRect(QPoint(x, y), trackSize);
}

void BrandToggle::nextCheckState()
{
    const bool coming = !isChecked();
    // Listeners hear the new state while isChecked() still reports the old one.
    emit aboutToToggle(coming);
    setChecked(coming);
    // A press slides the knob; QAbstractButton skips checkStateSet() while it handles the click.
    m_knob.setTarget(isChecked() ? 1 : 0, true);
}

void BrandToggle::checkStateSet()
{
    // A change made in code jumps, with no slide.
    m_knob.setTarget(isChecked() ? 1 : 0, false);
    update();
}

bool BrandToggle::hitButton(const QPoint &pos) const
{
    // Only the track toggles; a press on the title does nothing.
    return trackRect().contains(pos);
}

void BrandToggle::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect track = trackRect();
    if (!m_title.isEmpty()) {
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        // The title takes whatever width the track and spacing leave, starting past the track in
        // right-to-left layouts.
        const QRectF area(rtl ? track.right() + 1 + titleSpacing : 0, 0, width() - track.width() - titleSpacing,
                          height());
        kit::drawLine(painter, area, m_title, titleFont(), Colors::gray100());
    }

    // The gradient fades in over the grey as the knob travels.
    const qreal on = m_knob.value();
    // A disabled switch draws its track and knob at 40 %.
    const qreal base = isEnabled() ? 1.0 : 0.4;
    // Radius 100 is clamped to half the track height, which gives round ends.
    const QPainterPath shape = kit::roundedRect(track, 100);
    // The two fills share one opacity; e.g. on = 0.25 draws the gradient at 0.25 and the grey at
    // 0.75, both times base.
    painter.setOpacity(base * on);
    painter.fillPath(shape, Gradients::brand(track, layoutDirection()));
    painter.setOpacity(base * (1 - on));
    painter.fillPath(shape, Colors::gray400());
    // The knob is drawn opaque over whichever fill shows.
    painter.setOpacity(base);

    // The knob slides 16 px from the leading inset; its soft shadow stays inside the track.
    const qreal travel = trackSize.width() - knobDiameter - 2 * knobInset;
    const qreal offset = knobInset + travel * on;
    const qreal left =
        layoutDirection() == Qt::RightToLeft ? track.right() + 1 - offset - knobDiameter : track.left() + offset;
    // In right-to-left layouts the offset is measured from the track's right edge, so "on" ends at
    // the left.
    const QRectF knob(left, track.top() + knobInset, knobDiameter, knobDiameter);
    painter.save();
    painter.setClipPath(shape);
    QRadialGradient shadow(knob.center(), knobDiameter / 2.0 + 6);
    // The shadow's radius is the knob radius plus 6 (8 + 6 = 14). The shadow stays solid at alpha
    // 31 out to 8/14 ≈ 0.57, the knob's edge, and then fades to clear over the last 6 px.
    const qreal edge = (knobDiameter / 2.0) / (knobDiameter / 2.0 + 6);
    shadow.setColorAt(0, QColor(0, 0, 0, 31));
    shadow.setColorAt(edge, QColor(0, 0, 0, 31));
    shadow.setColorAt(1, QColor(0, 0, 0, 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(shadow);
    painter.drawEllipse(knob.center(), knobDiameter / 2.0 + 6, knobDiameter / 2.0 + 6);
    painter.restore();
    painter.setPen(Qt::NoPen);
    painter.setBrush(Colors::gray100());
    painter.drawEllipse(knob);

    // The focus ring shows at full strength even when the switch is disabled.
    painter.setOpacity(1);
    if (hasKeyboardFocus())
        kit::drawFocusRing(painter, track, 100);
}

} // namespace brelta::designsystem
