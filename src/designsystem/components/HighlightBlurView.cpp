/*
 * Paints the glow of a HighlightBlurView with a GlowLayer, a sibling widget in the same parent.
 * syncLayer() keeps that layer at the view's geometry grown by `spread` on every side, behind the
 * other children, and visible only when the view is. Moves, resizes, show, hide and parent changes
 * all re-sync the layer. GlowLayer keeps the opacity it was built with, so setOpacity() replaces
 * it. The layer renders its image lazily through renderGlow().
 */
#include "designsystem/components/HighlightBlurView.h"

#include "designsystem/foundation/Colors.h"

#include <QEvent>
#include <QGraphicsBlurEffect>
#include <QGraphicsEllipseItem>
#include <QGraphicsScene>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace brelta::designsystem {

namespace {

// Scaled by the view's opacity, so setOpacity(0.5) paints at 0.325.
constexpr qreal glowOpacity = 0.65;

class GlowLayer : public QWidget
{
public:
    GlowLayer(QSize ellipse, qreal opacity, QWidget *parent) : QWidget(parent), m_ellipse(ellipse), m_opacity(opacity)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_TranslucentBackground);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const qreal ratio = devicePixelRatioF();
        // The cached image is rendered again when the widget moves to a screen with another pixel
        // ratio.
        if (m_glow.isNull() || m_glow.devicePixelRatio() != ratio)
            m_glow = HighlightBlurView::renderGlow(m_ellipse, ratio);
        QPainter painter(this);
        painter.setOpacity(glowOpacity * m_opacity);
        painter.drawImage(QPointF(0, 0), m_glow);
    }

private:
    QSize m_ellipse;
    qreal m_opacity;
    QImage m_glow;
};

} // namespace

// Negative sizes are clamped to 0.
HighlightBlurView::HighlightBlurView(int width, int height, QWidget *parent)
    : QWidget(parent)
    , m_size(std::max(0, width), std::max(0, height))
{
    // A layout gives the view exactly its size; the glow's extra margin is drawn by the layer
    // outside it.
    setFixedSize(m_size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    syncLayer();
}

HighlightBlurView::~HighlightBlurView()
{
    // The layer belongs to the parent, not to this view, so it is deleted here. If the parent
    // destroyed it first, the QPointer is null and nothing happens.
    delete m_layer;
}

// The image is the ellipse plus `spread` on each side, in device pixels; e.g. size 100 × 40 at
// ratio 2 gives 400 × 280.
QImage HighlightBlurView::renderGlow(QSize size, qreal ratio)
{
    // Qt's blur spreads the ellipse by its radius; rendering in device pixels keeps it smooth when scaled.
    const QSize device(int(std::ceil((size.width() + 2 * spread) * ratio)),
                       int(std::ceil((size.height() + 2 * spread) * ratio)));
    QImage image(device, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // An empty size still yields a transparent image covering the spread frame.
    if (!size.isEmpty()) {
        QGraphicsScene scene(QRectF(QPointF(0, 0), device));
        auto *ellipse =
            scene.addEllipse(QRectF(spread * ratio, spread * ratio, size.width() * ratio, size.height() * ratio),
                             Qt::NoPen, Colors::brandPink());
        auto *blur = new QGraphicsBlurEffect;
        blur->setBlurRadius(spread * ratio);
        blur->setBlurHints(QGraphicsBlurEffect::QualityHint);
        // The item takes ownership of the effect, and the scene frees both when it goes out of
        // scope.
        ellipse->setGraphicsEffect(blur);
        QPainter painter(&image);
        scene.render(&painter, QRectF(QPointF(0, 0), device), scene.sceneRect());
    }
    // With the ratio set, drawImage() at (0, 0) covers the layer's logical size.
    image.setDevicePixelRatio(ratio);
    return image;
}

void HighlightBlurView::setOpacity(qreal opacity)
{
    opacity = std::clamp(opacity, 0.0, 1.0);
    // Repeated or out-of-range values that clamp to the current opacity keep the existing layer.
    if (opacity == m_opacity)
        return;
    m_opacity = opacity;
    // The layer is made with its opacity; a new one takes the new value.
    delete m_layer;
    // m_layer is null after the delete, so syncLayer() builds a new layer with the new opacity.
    syncLayer();
}

bool HighlightBlurView::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ParentChange:
        syncLayer();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void HighlightBlurView::syncLayer()
{
    QWidget *parent = parentWidget();
    // A top-level view, or one without a parent, has nowhere to place a sibling, so it shows no
    // glow.
    if (!parent || isWindow()) {
        delete m_layer;
        return;
    }
    // After a reparent, the old layer lives in the wrong parent and is replaced.
    if (!m_layer || m_layer->parentWidget() != parent) {
        delete m_layer;
        m_layer = new GlowLayer(m_size, m_opacity, parent);
    }
    m_layer->setGeometry(geometry().adjusted(-spread, -spread, spread, spread));
    // Lowered on every sync, so children added since then stay in front of the glow.
    m_layer->lower();
    m_layer->setVisible(isVisibleTo(parent));
}

} // namespace brelta::designsystem
