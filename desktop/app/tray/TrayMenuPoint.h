// Where the tray menu opens: the rules that turn the environment, the
// host's last click and the primary screen into one point. Kept apart from
// the tray so that every desktop layout can be tried without one.
#pragma once

#include <QPoint>
#include <QRect>

namespace tavrine {

struct TrayMenuInputs {
    bool debugMenu = false;       // TAVRINE_DEBUG_TRAY_MENU is exactly "1"
    QPoint lastClick;             // the host's last context point; (0, 0) is none
    bool wayland = false;         // the session is a Wayland one
    QRect primaryGeometry;        // the primary screen, whole
    QRect primaryWorkArea;        // its usable part
    QPoint pointer;               // the mouse pointer
};

QPoint trayMenuPoint(const TrayMenuInputs &in);

// The usable part of a screen: what it reports, or the whole screen less
// a 48-pixel task bar at the bottom when it reports nothing reserved.
QRect usableArea(const QRect &geometry, const QRect &available);

} // namespace tavrine
