/*
 * Paints a gradient background and keeps three child layers over it: a stretched overlay image, an
 * optional centred glow and the caller's content, all placed again on every resize. The view's
 * size hints come from the content when there is one.
 */
#include "screens/frames/OnboardingBackgroundView.h"

#include "designsystem/components/HighlightBlurView.h"
#include "designsystem/foundation/Gradients.h"
#include "screens/frames/ScreenImage.h"

#include <QPainter>

namespace brelta::screens {

OnboardingBackgroundView::OnboardingBackgroundView(bool withHighlight, QWidget *content, QWidget *parent)
    : QWidget(parent)
    , m_overlay(
          new ScreenImage(QStringLiteral("onboarding_background_overlay"), ScreenImage::Scaling::Stretch, 0, this))
    , m_content(content)
{
    // Children stack in creation order: the overlay, then the glow, then the content on top.
    if (withHighlight) {
        m_highlight = new designsystem::HighlightBlurView(kHighlightWidth, kHighlightHeight, this);
        m_highlight->setOpacity(kHighlightOpacity);
    }
    if (m_content) {
        // Reparenting makes this view own the content. raise() lifts it above the overlay and the
        // glow whatever its stacking was before.
        m_content->setParent(this);
        m_content->raise();
    }
    placeLayers();
}

QSize OnboardingBackgroundView::sizeHint() const
{
    // The content fills the whole view, so its hints stand for the view's.
    return m_content ? m_content->sizeHint() : QWidget::sizeHint();
}

QSize OnboardingBackgroundView::minimumSizeHint() const
{
    return m_content ? m_content->minimumSizeHint() : QWidget::minimumSizeHint();
}

void OnboardingBackgroundView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), designsystem::Gradients::background(rect(), layoutDirection()));
}

void OnboardingBackgroundView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeLayers();
}

void OnboardingBackgroundView::placeLayers()
{
    m_overlay->setGeometry(rect());
    if (m_highlight) {
        const QSize glow(kHighlightWidth, kHighlightHeight);
        // The glow keeps its fixed size and is only moved. A 400 by 300 view puts the 280 by 120
        // glow at (60, 90); an odd difference loses its half pixel to integer division.
        m_highlight->setGeometry(QRect(QPoint((width() - glow.width()) / 2, (height() - glow.height()) / 2), glow));
    }
    if (m_content)
        m_content->setGeometry(rect());
}

} // namespace brelta::screens
