/*
 * Turns Ctrl+wheel events into zoom requests on the controller, carrying what is left of a step
 * over to the next event.
 */
#include "startup/ZoomWheel.h"

#include "AppController.h"

#include <QWheelEvent>

namespace tavrine {

ZoomWheel::ZoomWheel(AppController *controller)
    : QObject(controller)
    , m_controller(controller)
{ }

bool ZoomWheel::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Wheel)
        return QObject::eventFilter(watched, event);
    const auto *wheel = static_cast<QWheelEvent *>(event);
    if (!wheel->modifiers().testFlag(Qt::ControlModifier)) {
        m_accumulated = 0;
        return false;
    }
    if (wheel->phase() == Qt::ScrollBegin)
        m_accumulated = 0;
    m_accumulated += wheel->angleDelta().y();
    // Deltas of 50, 50 and 50 make 150: one step goes out and 30 stays.
    while (qAbs(m_accumulated) >= 120) {
        const int direction = m_accumulated > 0 ? 1 : -1;
        m_accumulated -= direction * 120;
        emit m_controller->zoomRequested(direction);
    }
    // Consumed even below a full step.
    return true;
}

} // namespace tavrine
