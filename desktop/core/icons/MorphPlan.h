// Morph planning between two stroke icons: pairs every stroke on screen
// with one of the next icon (or a point to grow from or shrink into),
// re-orders each target to fit its source, picks one rotation for the
// whole icon, and samples the morph at any position.
#pragma once

#include "icons/Icons.h"

#include <QList>
#include <QPointF>

namespace tavrine {

// One stroke of a morph at a given position.
struct MorphSample {
    QList<QPointF> points;
    double weight = 1; // share of the colour's opacity, 0 to 1
};

class MorphPlan {
public:
    MorphPlan() = default;
    MorphPlan(QList<Stroke> from, QList<Stroke> to, double angle);

    // Pairs and aligns the strokes of `from` with those of `to`.
    static MorphPlan plan(const QList<Stroke> &from, const QList<Stroke> &to);
    // 48 copies of p: the stroke a missing partner grows from or shrinks to.
    static Stroke point(QPointF p);

    // Every pair at position t (0 = sources, 1 = targets). t is not
    // clamped, so a spring's overshoot extrapolates; weights stay in 0..1.
    QList<MorphSample> at(double t) const;

    QList<Stroke> from;
    QList<Stroke> to;
    double angle = 0; // rotation about the grid centre, radians
    QList<QList<QPointF>> turned; // from[i] turned by the full angle
};

} // namespace tavrine
