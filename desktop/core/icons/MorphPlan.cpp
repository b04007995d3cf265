/*
 * Plans and samples the blend from one list of strokes to another. plan() pairs strokes greedily
 * by distance, lets align() choose each target's point order, fills gaps with single-point strokes
 * and settles on one angle for the whole icon. The constructor then stores the fully turned
 * sources, which at() needs to split the movement into a rotation and a straight correction.
 * Points are matched by index throughout, so both strokes of a pair need equally many.
 */
#include "icons/MorphPlan.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace tavrine {

namespace {

constexpr double kCentre = 12;
// Below this the icon is not turned at all: small turns look like jitter.
constexpr double kMinAngle = 0.2;
// A turn is used only when it brings the icon this much closer.
constexpr double kTurnGain = 0.35;

// A positive angle carries the x axis towards the y axis: a quarter turn takes (13, 12) to (12,
// 13).
QList<QPointF> turn(const QList<QPointF> &points, double angle)
{
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    QList<QPointF> out;
    out.reserve(points.size());
    for (const QPointF &p : points) {
        const double x = p.x() - kCentre;
        const double y = p.y() - kCentre;
        out.append({kCentre + x * c - y * s, kCentre + x * s + y * c});
    }
    return out;
}

// The turn about the centre that brings a closest to b (least squares).
double angleBetween(const QList<QPointF> &a, const QList<QPointF> &b)
{
    // The two sums are the cosine and sine parts of the best turn, weighted by distance from the
    // centre. One pair with offsets (1, 0) and (0, 1) gives dot 0 and cross 1, hence a quarter
    // turn.
    double dot = 0;
    double cross = 0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const QPointF u = a[i] - QPointF(kCentre, kCentre);
        const QPointF v = b[i] - QPointF(kCentre, kCentre);
        dot += u.x() * v.x() + u.y() * v.y();
        cross += u.x() * v.y() - u.y() * v.x();
    }
    return a.isEmpty() ? 0 : std::atan2(cross, dot);
}

// Mean gap between points of equal index. The list a must not be empty, as its size is the
// divisor.
double distance(const QList<QPointF> &a, const QList<QPointF> &b)
{
    double sum = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        sum += std::hypot(a[i].x() - b[i].x(), a[i].y() - b[i].y());
    return sum / double(a.size());
}

// b's points re-ordered (reversed, and for a closed b started elsewhere on
// its ring) so that they run alongside a's; no point moves.
Stroke align(const Stroke &a, const Stroke &b)
{
    QList<QList<QPointF>> candidates;
    candidates.append(b.points);
    QList<QPointF> reversed(b.points.crbegin(), b.points.crend());
    candidates.append(reversed);

    if (b.closed) {
        // A closed stroke's last point is taken to repeat its first, so the ring leaves it out and
        // each candidate repeats its own start instead. With 48 points the ring has 47, and the
        // odd starts 1 to 45 add 46 candidates to the first two.
        const qsizetype m = b.points.size() - 1;
        if (m > 1) {
            const QList<QPointF> ring = b.points.mid(0, m);
            for (qsizetype k = 1; k < m; k += 2) {
                QList<QPointF> forward;
                forward.reserve(m + 1);
                for (qsizetype i = 0; i < m; ++i)
                    forward.append(ring[(k + i) % m]);
                forward.append(ring[k]);
                candidates.append(forward);

                QList<QPointF> backward;
                backward.reserve(m + 1);
                // The remainder of a negative number is negative in C++, hence the added m: k = 1,
                // i = 1 gives -1, which becomes 46 in a ring of 47.
                for (qsizetype i = 0; i < m; ++i)
                    backward.append(ring[((k - 1 - i) % m + m) % m]);
                backward.append(ring[k - 1]);
                candidates.append(backward);
            }
        }
    }

    qsizetype best = 0;
    double bestScore = std::numeric_limits<double>::infinity();
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        const QList<QPointF> &q = candidates[i];
        const double theta = angleBetween(a.points, q);
        // An order that fits well only after a turn may still win here, since plan() can later
        // rotate the whole icon. The strict comparison below keeps the earliest candidate on a
        // tie, so the target's own order is preferred.
        const double score = std::min(distance(turn(a.points, theta), q), distance(a.points, q));
        if (score < bestScore) {
            bestScore = score;
            best = i;
        }
    }
    return Stroke {candidates[best], b.closed};
}

double fit(const Stroke &source, const Stroke &target)
{
    // Measured without any turn, even where align() picked the order for its turned score.
    return distance(source.points, align(source, target).points);
}

} // namespace

MorphPlan::MorphPlan(QList<Stroke> from_, QList<Stroke> to_, double angle_)
    : from(std::move(from_))
    , to(std::move(to_))
    , angle(angle_)
{
    // The members are already filled here; the parameters carry an underscore because they have
    // been moved from.
    turned.reserve(from.size());
    for (const Stroke &s : from)
        turned.append(turn(s.points, angle));
}

Stroke MorphPlan::point(QPointF p)
{
    // The full point count lets at() blend this stroke index by index like any other.
    return Stroke {QList<QPointF>(Icons::kStrokePoints, p), false};
}

MorphPlan MorphPlan::plan(const QList<Stroke> &from, const QList<Stroke> &to)
{
    const qsizetype n = from.size();
    const qsizetype m = to.size();

    QList<double> cost(n, 0);
    for (qsizetype k = 0; k < n; ++k) {
        if (m == 0)
            continue;
        double lowest = std::numeric_limits<double>::infinity();
        for (qsizetype j = 0; j < m; ++j)
            lowest = std::min(lowest, fit(from[k], to[j]));
        // The cost of a source is its distance to its nearest target. Sources with the closest
        // match choose first below, and the stable sort keeps equal ones in their given order.
        cost[k] = lowest;
    }
    QList<qsizetype> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) { return cost[a] < cost[b]; });

    QList<qsizetype> remaining(m);
    std::iota(remaining.begin(), remaining.end(), 0);
    QList<qsizetype> partner(n, -1);
    for (qsizetype k : order) {
        if (remaining.isEmpty())
            break;
        qsizetype chosen = 0;
        double lowest = fit(from[k], to[remaining[0]]);
        for (qsizetype r = 1; r < remaining.size(); ++r) {
            const double d = fit(from[k], to[remaining[r]]);
            if (d < lowest) {
                lowest = d;
                chosen = r;
            }
        }
        partner[k] = remaining.takeAt(chosen);
    }

    QList<Stroke> sources;
    QList<Stroke> targets;
    for (qsizetype k = 0; k < n; ++k) {
        sources.append(from[k]);
        // A source left without a partner shrinks into its own centre. With three sources and one
        // target, one is paired and two shrink.
        targets.append(partner[k] >= 0 ? align(from[k], to[partner[k]]) : point(from[k].centroid()));
    }
    // Targets nobody took come after all the sources, each growing out of its own centre.
    for (qsizetype j : remaining) {
        sources.append(point(to[j].centroid()));
        targets.append(to[j]);
    }

    QList<QPointF> all;
    QList<QPointF> allTargets;
    for (qsizetype i = 0; i < sources.size(); ++i) {
        all += sources[i].points;
        allTargets += targets[i].points;
    }
    double angle = 0;
    if (!all.isEmpty()) {
        const double theta = angleBetween(all, allTargets);
        // Both tests must pass: the angle is at least 0.2 radians, and turning cuts the mean gap
        // below 0.35 of the unturned one. A gap of 4 has to drop under 1.4; otherwise the points
        // move straight.
        if (std::abs(theta) >= kMinAngle
            && kTurnGain * distance(all, allTargets) > distance(turn(all, theta), allTargets))
            angle = theta;
    }
    return MorphPlan(std::move(sources), std::move(targets), angle);
}

QList<MorphSample> MorphPlan::at(double t) const
{
    const double phi = t * angle;
    const double c = std::cos(phi);
    const double s = std::sin(phi);
    QList<MorphSample> out;
    out.reserve(from.size());
    for (qsizetype i = 0; i < from.size(); ++i) {
        const QList<QPointF> &p = from[i].points;
        const QList<QPointF> &q = to[i].points;
        const QList<QPointF> &u = turned[i];
        MorphSample sample;
        sample.points.reserve(p.size());
        for (qsizetype j = 0; j < p.size(); ++j) {
            const double x = p[j].x() - kCentre;
            const double y = p[j].y() - kCentre;
            // The source point is turned by t of the angle, then shifted by t of what the full
            // turn leaves uncorrected. At t = 0 this is p; at t = 1 the turned point equals u, so
            // the sum comes to q.
            sample.points.append({kCentre + x * c - y * s + t * (q[j].x() - u[j].x()),
                                  kCentre + x * s + y * c + t * (q[j].y() - u[j].y())});
        }
        const bool grows = from[i].isPoint();
        const bool fades = to[i].isPoint();
        // Only a stroke with a point at exactly one end fades; a pair of two points keeps full
        // weight. The clamp matters for overshoot: t = 1.1 would otherwise give a fading stroke
        // -0.1.
        if (grows && !fades)
            sample.weight = std::clamp(t, 0.0, 1.0);
        else if (fades && !grows)
            sample.weight = std::clamp(1 - t, 0.0, 1.0);
        out.append(sample);
    }
    return out;
}

} // namespace tavrine
