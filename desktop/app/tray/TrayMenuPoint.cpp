/*
 * Picks one point by the first rule that applies, and assumes a task bar where a screen reports
 * none; both functions depend on their arguments alone.
 */
#include "TrayMenuPoint.h"

namespace tavrine {

QPoint trayMenuPoint(const TrayMenuInputs &in)
{
    if (in.debugMenu)
        return in.primaryGeometry.bottomRight() + QPoint(-120, -10);
    if (!in.lastClick.isNull())
        return in.lastClick;
    if (in.wayland) {
        // Wayland tells no pointer position: the end of the panel's edge.
        const QRect &area = in.primaryWorkArea;
        // A top panel pushes the work area down: area top 30 against screen top 0 gives y = 38.
        const bool topPanel = area.top() > in.primaryGeometry.top();
        return {area.right() - 8, topPanel ? area.top() + 8 : area.bottom()};
    }
    return in.pointer;
}

QRect usableArea(const QRect &geometry, const QRect &available)
{
    if (available != geometry)
        return available;
    return geometry.adjusted(0, 0, 0, -48);
}

} // namespace tavrine
