#include "designsystem/components/PopupPanel.h"

#include "designsystem/components/KitAccessibility.h"
#include "designsystem/components/KitPainting.h"

#include <QKeyEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include <algorithm>

namespace brelta::designsystem {

namespace {

// A closed panel's last picture: a window that takes no input and fades to nothing, then deletes itself.
class FadingPicture : public QWidget
{
public:
    FadingPicture(QPixmap picture, const QRect &geometry, qreal opacity, std::chrono::milliseconds duration,
                  const QEasingCurve &easing)
        : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint
                               | Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus)
        , m_picture(std::move(picture))
    {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_DeleteOnClose);
        setGeometry(geometry);
        setWindowOpacity(opacity);
        m_fade.setDuration(int(duration.count()));
        m_fade.setEasingCurve(easing);
        m_fade.setStartValue(opacity);
        m_fade.setEndValue(0.0);
        connect(&m_fade, &QVariantAnimation::valueChanged, this,
                [this](const QVariant &value) { setWindowOpacity(value.toReal()); });
        connect(&m_fade, &QVariantAnimation::finished, this, &QWidget::close);
        show();
        m_fade.start();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawPixmap(0, 0, m_picture);
    }

private:
    QPixmap m_picture;
    QVariantAnimation m_fade;
};

} // namespace

QRect PopupPanel::placement(const QRect &owner, QSize size, bool alignTrailing, Qt::LayoutDirection direction,
                            const QRect &bounds)
{
    const bool alignRight = alignTrailing != (direction == Qt::RightToLeft);
    int x = alignRight ? owner.x() + owner.width() - size.width() : owner.x();
    int y = owner.y() + owner.height() + gap;
    if (y + size.height() > bounds.y() + bounds.height() && owner.y() - gap - size.height() >= bounds.y())
        y = owner.y() - gap - size.height();
    x = std::clamp(x, bounds.x(), std::max(bounds.x(), bounds.x() + bounds.width() - size.width()));
    y = std::clamp(y, bounds.y(), std::max(bounds.y(), bounds.y() + bounds.height() - size.height()));
    return QRect(QPoint(x, y), size);
}

QRect PopupPanel::bounds(const QWidget *owner)
{
    // A list hanging out of its popover would float over whatever lies beside it on the desktop.
    const QWidget *window = owner->window();
    QRect area(window->mapToGlobal(QPoint(0, 0)), window->size());
    if (const QScreen *screen = owner->screen())
        area &= screen->availableGeometry();
    return area;
}

PopupPanel::PopupPanel(const QColor &background, std::chrono::milliseconds fade, const QEasingCurve &easing,
                       QWidget *owner)
    : QWidget(owner, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint)
    , m_background(background)
    , m_fadeDuration(fade)
    , m_easing(easing)
    , m_fade(this, fade, easing)
{
    installKitAccessibility();
    setAttribute(Qt::WA_TranslucentBackground);
    connect(&m_fade, &Transition::valueChanged, this, [this](qreal value) { setWindowOpacity(value); });
}

void PopupPanel::openFor(QWidget *owner, bool alignTrailing, int width)
{
    if (!owner || !owner->isVisible())
        return;
    if (layout())
        layout()->activate();
    QSize size = sizeHint();
    if (width > 0)
        size.setWidth(width);
    const QRect ownerRect(owner->mapToGlobal(QPoint(0, 0)), owner->size());
    setLayoutDirection(owner->layoutDirection());
    setGeometry(placement(ownerRect, size, alignTrailing, owner->layoutDirection(), bounds(owner)));
    delete m_fadingOut;
    m_fade.setTarget(0, false);
    setWindowOpacity(0);
    show();
    m_fade.setTarget(1);
}

void PopupPanel::focusRow(QWidget *row)
{
    if (!row) {
        const auto children = findChildren<QWidget *>();
        const auto first = std::find_if(children.begin(), children.end(), [](QWidget *child) {
            return (child->focusPolicy() & Qt::TabFocus) && child->isVisible() && child->isEnabled();
        });
        row = first == children.end() ? nullptr : *first;
    }
    if (row)
        row->setFocus(Qt::TabFocusReason);
}

void PopupPanel::mousePressEvent(QMouseEvent *event)
{
    // Qt closes a pop-up on a press outside it and would then replay that press underneath.
    if (!rect().contains(event->position().toPoint()))
        setAttribute(Qt::WA_NoMouseReplay);
    QWidget::mousePressEvent(event);
}

void PopupPanel::keyPressEvent(QKeyEvent *event)
{
    // Rows pass arrow keys on among themselves; this starts the walk when no row has focus yet.
    if (event->key() == Qt::Key_Down || event->key() == Qt::Key_Up) {
        focusNextPrevChild(event->key() == Qt::Key_Down);
        return;
    }
    QWidget::keyPressEvent(event);
}

void PopupPanel::hideEvent(QHideEvent *event)
{
    // Closing fades out as opening fades in. The panel itself closes at once, so Qt's pop-up handling
    // (the pointer grab, the press that closed it) stays as it is; its picture fades where it was.
    if (!event->spontaneous() && windowOpacity() > 0 && !size().isEmpty())
        m_fadingOut = new FadingPicture(grab(), geometry(), windowOpacity(), m_fadeDuration, m_easing);
    QWidget::hideEvent(event);
    if (!event->spontaneous())
        emit closed();
}

void PopupPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(kit::roundedRect(rect(), 8), m_background);
}

} // namespace brelta::designsystem
