#include "designsystem/foundation/ViewHelpers.h"

#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollArea>

namespace brelta::designsystem {

void makeTransparent(QScrollArea *area)
{
    QPalette clear = area->palette();
    clear.setColor(QPalette::Window, Qt::transparent);
    clear.setColor(QPalette::Base, Qt::transparent);
    for (QWidget *view : {static_cast<QWidget *>(area), area->viewport(), area->widget()}) {
        if (!view)
            continue;
        view->setPalette(clear);
        view->setAutoFillBackground(false);
    }
}

SizeCalculator::SizeCalculator(QWidget *view) : QObject(view), m_view(view)
{
    view->installEventFilter(this);
    if (view->isVisible())
        measure();
}

bool SizeCalculator::eventFilter(QObject *watched, QEvent *event)
{
    // A freshly shown child may still wait for its parent's layout pass, which is already queued: measure
    // after it.
    if (watched == m_view && event->type() == QEvent::Show)
        QMetaObject::invokeMethod(this, &SizeCalculator::measure, Qt::QueuedConnection);
    return false;
}

void SizeCalculator::measure()
{
    if (!m_view || !m_view->isVisible())
        return;
    m_size = m_view->size();
    emit sizeMeasured(m_size);
}

TapOutside::TapOutside(QWidget *view) : QObject(view), m_view(view) {}

TapOutside::~TapOutside()
{
    setActive(false);
}

void TapOutside::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    if (active)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
}

bool TapOutside::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::MouseButtonPress || !watched->isWidgetType() || !m_view || !m_view->isVisible())
        return false;
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return false;
    const QPoint global = static_cast<QMouseEvent *>(event)->globalPosition().toPoint();
    if (!screen->geometry().contains(global) || m_view->rect().contains(m_view->mapFromGlobal(global)))
        return false;
    emit tappedOutside();
    return true;
}

namespace {

// A view that grows takes the room as offered, as a text field takes the width of its box; only a view that
// keeps its own size is placed by the alignment. Placed by a horizontal alignment, a grid keeps even a
// growing view at its size hint, and the rest of the row would neither show its text nor take its clicks.
Qt::Alignment placementOf(const QWidget *view, Qt::Alignment alignment)
{
    const QSizePolicy policy = view->sizePolicy();
    if (policy.horizontalPolicy() & QSizePolicy::ExpandFlag)
        alignment &= ~Qt::AlignHorizontal_Mask;
    if (policy.verticalPolicy() & QSizePolicy::ExpandFlag)
        alignment &= ~Qt::AlignVertical_Mask;
    return alignment;
}

} // namespace

PlaceholderStack::PlaceholderStack(QWidget *view, QWidget *hint, Qt::Alignment alignment, QWidget *parent)
    : QWidget(parent)
    , m_view(view)
    , m_hint(hint)
{
    auto *layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    QSizePolicy hintPolicy = hint->sizePolicy();
    hintPolicy.setRetainSizeWhenHidden(true);
    hint->setSizePolicy(hintPolicy);
    layout->addWidget(hint, 0, 0, alignment);
    layout->addWidget(view, 0, 0, placementOf(view, alignment));
    view->raise();
}

void PlaceholderStack::setHintShown(bool shown)
{
    m_hint->setVisible(shown);
}

} // namespace brelta::designsystem
