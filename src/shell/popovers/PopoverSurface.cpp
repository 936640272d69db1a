/*
 * Paints the dark rounded ground that popover contents stand on and builds the alert content on
 * top of it. PopoverSurface gives each subclass a vertical layout with 16-pixel padding and a
 * 4-pixel gap, which subclasses fetch through layout() and fill. heightAt and fittedSize size a
 * popover from what its content needs rather than from a fixed frame. AlertRoot's height() and
 * heightFor() work from the two texts alone and need no AlertRoot instance.
 */
#include "shell/popovers/PopoverSurface.h"

#include "designsystem/foundation/Colors.h"
#include "designsystem/foundation/Gradients.h"
#include "designsystem/foundation/TextView.h"
#include "designsystem/foundation/Typography.h"
#include "shell/PopoverSizes.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

#include <cmath>

namespace brelta::shell {

namespace {

constexpr int kCornerRadius = 12;
constexpr int kPadding = 16;
constexpr int kAlertTextGap = 4;

using designsystem::BodySize;
using designsystem::BodyView;
using designsystem::BodyWeight;
using designsystem::Colors;

} // namespace

PopoverSurface::PopoverSurface(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    layout->setSpacing(kAlertTextGap);
}

int PopoverSurface::heightAt(int width) const
{
    // QWidget::heightForWidth returns -1 when the layout has no height-for-width dependence, so
    // the larger of it and the minimum size hint's height is always a usable height.
    return std::max(heightForWidth(width), minimumSizeHint().height());
}

QSize PopoverSurface::fittedSize(QSize usual) const
{
    // Only ever grows the height: a usual 300x80 whose content needs 120 at width 300 becomes
    // 300x120, while content needing 50 leaves it at 300x80.
    usual.setHeight(std::max(usual.height(), heightAt(usual.width())));
    return usual;
}

void PopoverSurface::paintGround(QPainter &painter, const QRect &rect, Qt::LayoutDirection direction)
{
    // Saving and restoring keeps the antialiasing hint from leaking into a caller's painter when a
    // content paints its own children after the ground.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Filling the rounded path rather than the whole rect leaves the corners outside the 12-pixel
    // radius unpainted.
    path.addRoundedRect(QRectF(rect), kCornerRadius, kCornerRadius);
    painter.fillPath(path, designsystem::Gradients::background(QRectF(rect), direction));
    painter.restore();
}

void PopoverSurface::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintGround(painter, rect(), layoutDirection());
}

AlertRoot::AlertRoot(const QString &title, const QString &message, QWidget *parent)
    : PopoverSurface(parent)
    , m_title(new BodyView(title, BodySize::Medium, BodyWeight::Bold, Colors::gray100(), this))
    , m_message(new BodyView(message, BodySize::Small, BodyWeight::Regular, Colors::gray100(), this))
{
    m_title->setObjectName(QStringLiteral("alertTitle"));
    m_message->setObjectName(QStringLiteral("alertMessage"));
    // Replaces the base 16-pixel padding with 16 horizontally and 12 vertically, the same paddings
    // height() counts.
    layout()->setContentsMargins(kHorizontalPadding, kVerticalPadding, kHorizontalPadding, kVerticalPadding);
    layout()->addWidget(m_title);
    layout()->addWidget(m_message);
    // A hidden empty text takes no room in the layout, just as height() gives it none.
    m_title->setVisible(!title.isEmpty());
    m_message->setVisible(!message.isEmpty());
    // The trailing stretch keeps the texts at the top when the popover is taller than they need.
    static_cast<QVBoxLayout *>(layout())->addStretch();
    setCursor(Qt::PointingHandCursor);
}

QString AlertRoot::title() const
{
    return m_title->text();
}

QString AlertRoot::message() const
{
    return m_message->text();
}

qreal AlertRoot::height(const QString &title, const QString &message, qreal width)
{
    using designsystem::Typography;
    using designsystem::TypographyType;
    // 20 more than the padding: the text never runs right up to the popover's rounded edge.
    const qreal textWidth = width - 2 * kHorizontalPadding - 20;
    // The height bound is set far beyond any real text, so only textWidth decides where lines
    // wrap.
    constexpr qreal unbounded = 1e6;
    const qreal titleHeight = title.isEmpty()
                                  ? 0
                                  : Typography::measureText(TypographyType::Body, title, QStringLiteral("Inter-Bold"),
                                                            BodySize::Medium, textWidth, unbounded)
                                        .height();
    const qreal messageHeight = message.isEmpty()
                                    ? 0
                                    : Typography::measureText(TypographyType::Body, message, QStringLiteral("Inter"),
                                                              BodySize::Small, textWidth, unbounded)
                                          .height();
    // With vertical padding 12 the fixed part is 24 + 10 = 34; a title measuring 17 and a message
    // measuring 30 give 34 + 17 + 30 = 81.
    return 2 * kVerticalPadding + titleHeight + messageHeight + 10;
}

int AlertRoot::heightFor(const QString &title, const QString &message)
{
    // Rounding up means a measured 80.4 becomes 81, so the last text line is not cut off.
    return int(std::ceil(height(title, message, sizes::kAlertMeasureWidth)));
}

void AlertRoot::mouseReleaseEvent(QMouseEvent *event)
{
    // Only a left-button release inside the alert counts, so pressing on it and dragging off
    // before releasing emits nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit tapped();
    PopoverSurface::mouseReleaseEvent(event);
}

} // namespace brelta::shell
