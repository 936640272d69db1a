/*
 * Holds the kit's easing curves and Transition, which drives its value toward a target with a
 * QVariantAnimation. An event filter on the host tracks whether it is shown. Every change passes
 * through apply(), which repaints the host and emits valueChanged only when the value actually
 * differs.
 */
#include "designsystem/components/Transition.h"

#include <QEvent>

namespace brelta::designsystem {

namespace easing {

QEasingCurve easeInOut()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

QEasingCurve easeIn()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(1, 1), QPointF(1, 1));
    return curve;
}

} // namespace easing

// The host must not be null; whether it is shown is taken now and then followed through its Show
// and Hide events.
Transition::Transition(QWidget *host, std::chrono::milliseconds duration, const QEasingCurve &easing, qreal initial)
    : QObject(host)
    , m_host(host)
    , m_value(initial)
    , m_target(initial)
    , m_shown(host->isVisible())
{
    m_animation.setDuration(int(duration.count()));
    m_animation.setEasingCurve(easing);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) { apply(v.toReal()); });
    host->installEventFilter(this);
}

void Transition::setTarget(qreal target, bool animated)
{
    // A repeated target is ignored when it has already been reached or is already being animated
    // toward, so the animation does not restart.
    if (target == m_target && (isRunning() || m_value == target))
        return;
    m_target = target;
    // Stopped first so a running animation cannot overwrite the jump below.
    m_animation.stop();
    if (!animated || !m_shown || m_value == target) {
        apply(target);
        return;
    }
    // Starts from the current value; e.g. at 0.3 heading to 1, setTarget(0) eases from 0.3 to 0
    // over the full duration.
    m_animation.setStartValue(m_value);
    m_animation.setEndValue(target);
    m_animation.start();
}

bool Transition::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_host) {
        if (event->type() == QEvent::Show) {
            m_shown = true;
        } else if (event->type() == QEvent::Hide) {
            m_shown = false;
            // Hiding mid-animation lands the value on its target at once.
            if (isRunning()) {
                m_animation.stop();
                apply(m_target);
            }
        }
    }
    // Never consumes the event, so the host still handles it.
    return false;
}

void Transition::apply(qreal value)
{
    if (value == m_value)
        return;
    m_value = value;
    if (m_host)
        m_host->update();
    emit valueChanged(value);
}

} // namespace brelta::designsystem
