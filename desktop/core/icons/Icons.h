// Stroke icons: the named icons of the built-in table as strokes of 48
// points (for morphing), and any path-data string as flattened contours
// (for plain drawing, such as the tray's shield).
#pragma once

#include "icons/IconPaths.h"

#include <QList>
#include <QPointF>
#include <QString>

namespace tavrine {

// One line of an icon on the 24-unit grid.
struct Stroke {
    QList<QPointF> points;
    bool closed = false;

    // Mean of the points; the grid centre for a stroke without points.
    QPointF centroid() const;
    // True when the stroke has no extent: no points, or all on its first.
    bool isPoint() const;
};

namespace Icons {

// Points per stroke: every stroke of every icon has exactly this many, so
// two icons can be blended point by point.
inline constexpr int kStrokePoints = 48;

// The icon's strokes in table order, each resampled to 48 points at equal
// arc length; an empty list for a name the table lacks. Parsed once per
// name and cached: the reference stays valid only until the next call
// (copy the list to keep it). Calls must not overlap.
const QList<Stroke> &strokes(const QString &name);

// One path-data string flattened, one point list per sub-path. When
// `closed` is given, one flag per sub-path is appended to it.
QList<QList<QPointF>> contours(const QString &text, QList<bool> *closed = nullptr);

} // namespace Icons
} // namespace tavrine
