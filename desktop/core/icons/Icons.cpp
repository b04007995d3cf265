/*
 * Turns path-data strings into point lists in two ways. strokes() takes a name's strings from the
 * built-in table, resamples each parsed sub-path to evenly spaced points and keeps the result in a
 * static cache. contours() flattens the string it is given and caches nothing.
 */
#include "icons/Icons.h"

#include "icons/PathParser.h"

#include <QHash>

namespace tavrine {

QPointF Stroke::centroid() const
{
    if (points.isEmpty())
        return {12, 12};
    QPointF sum(0, 0);
    for (const QPointF &p : points)
        sum += p;
    return sum / double(points.size());
}

bool Stroke::isPoint() const
{
    for (const QPointF &p : points) {
        if (!(p == points.first()))
            return false;
    }
    return true;
}

namespace Icons {

namespace {

Stroke resample(const detail::SubPath &sub)
{
    Stroke stroke;
    stroke.closed = sub.closed;
    stroke.points.reserve(kStrokePoints);
    const double length = sub.path.length();
    for (int i = 0; i < kStrokePoints; ++i) {
        if (length > 0) {
            // Dividing by 47 rather than 48 puts the first point on the path's start and the last
            // on its end: a length of 94 gives steps of 2, from 0 to 94.
            const double at = i * length / (kStrokePoints - 1);
            stroke.points.append(sub.path.pointAtPercent(sub.path.percentAtLength(at)));
        } else {
            // Without length all 48 points coincide, so isPoint() holds for the stroke.
            stroke.points.append(sub.path.currentPosition());
        }
    }
    return stroke;
}

} // namespace

const QList<Stroke> &strokes(const QString &name)
{
    static QHash<QString, QList<Stroke>> cache;
    const auto found = cache.constFind(name);
    if (found != cache.constEnd())
        return *found;

    QList<Stroke> list;
    // An unknown name gives no strings; its empty list is cached too.
    for (const QString &text : paths().value(name)) {
        for (const detail::SubPath &sub : detail::parse(text))
            list.append(resample(sub));
    }
    return *cache.insert(name, list);
}

QList<QList<QPointF>> contours(const QString &text, QList<bool> *closed)
{
    QList<QList<QPointF>> result;
    for (const detail::SubPath &sub : detail::parse(text)) {
        QList<QPointF> points;
        for (const QPolygonF &polygon : sub.path.toSubpathPolygons())
            points += polygon;
        result.append(points);
        if (closed)
            closed->append(sub.closed);
    }
    return result;
}

} // namespace Icons
} // namespace tavrine
