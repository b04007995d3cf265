/*
 * Exercises MorphPlan: plan() pairs the strokes of two icons and at(t) samples the movement
 * between them. Most strokes are built by hand from simple geometry, so the expected pairing,
 * reading direction, rotation and weights can be worked out on paper. In a plan, from and to run
 * side by side, entry i of one moving to entry i of the other, and a stroke without a partner is
 * paired with a single point. Weights tell how far such a stroke has faded or grown.
 */
#include "icons/MorphPlan.h"

#include <gtest/gtest.h>

#include <QLineF>
#include <cmath>

using namespace tavrine;

namespace {

constexpr int N = Icons::kStrokePoints;

// Turns and scales about (12, 12), the same centre the plan turns about. A positive angle goes
// from x towards y, which is clockwise on a screen.
QList<QPointF> turned(const QList<QPointF> &points, double angle, double scale = 1)
{
    QList<QPointF> out;
    for (const QPointF &p : points) {
        const double x = (p.x() - 12) * scale, y = (p.y() - 12) * scale;
        out.append({12 + x * std::cos(angle) - y * std::sin(angle), 12 + x * std::sin(angle) + y * std::cos(angle)});
    }
    return out;
}

// An open L: down the left side, then along the bottom.
Stroke lShape()
{
    Stroke s;
    for (int i = 0; i < N; ++i) {
        // Length walked from (4, 4). Point 31 is at 15.83, still on the side; point 32 is at 16.34
        // and so sits at (4.34, 20), past the corner.
        const double d = i * 24.0 / (N - 1); // 16 down, then 8 across
        s.points.append(d <= 16 ? QPointF(4, 4 + d) : QPointF(4 + (d - 16), 20));
    }
    return s;
}

// A closed, lopsided ring of 47 distinct points plus its first again.
Stroke lopsidedRing()
{
    Stroke s;
    s.closed = true;
    for (int i = 0; i < N - 1; ++i) {
        const double a = 2 * M_PI * i / (N - 1);
        // The uneven radius and the bump at point 10 leave the ring without symmetry, so a wrong
        // start or direction shows up as different points.
        const double r = 6 + 2 * std::cos(a) + 1.5 * std::sin(2 * a) + (i == 10 ? 3 : 0);
        s.points.append({12 + r * std::cos(a), 12 + r * std::sin(a)});
    }
    s.points.append(s.points.first());
    return s;
}

// The ring of `s` read forward (or backward) from ring position `start`.
Stroke ringFrom(const Stroke &s, int start, bool backward)
{
    // Leaves out the closing copy; counting it would place the same point twice in the turned
    // ring. It is added again at the end.
    const int m = int(s.points.size()) - 1;
    Stroke out;
    out.closed = true;
    for (int i = 0; i < m; ++i) {
        const int at = backward ? start - i : start + i;
        // Taking the remainder twice brings negative positions back into range: -5 becomes 42 on a
        // ring of 47.
        out.points.append(s.points[((at % m) + m) % m]);
    }
    out.points.append(out.points.first());
    return out;
}

// The ASSERT leaves only this helper, so a size mismatch skips the point checks but the calling
// test carries on.
void expectSame(const QList<QPointF> &a, const QList<QPointF> &b, double tolerance = 1e-9)
{
    ASSERT_EQ(a.size(), b.size());
    for (qsizetype i = 0; i < a.size(); ++i)
        EXPECT_LT(QLineF(a[i], b[i]).length(), tolerance) << "point " << i;
}

Stroke line(QPointF a, QPointF b)
{
    Stroke s;
    for (int i = 0; i < N; ++i)
        s.points.append(a + (b - a) * (double(i) / (N - 1)));
    return s;
}

} // namespace

// Moving an icon onto itself must choose no rotation, keep every stroke in its order and
// direction, and stand still at all three sampled times with full weight.
TEST(MorphPlanTest, IconAgainstItselfStaysPut)
{
    for (const char *name : {"Settings", "Refresh", "Grid", "Share"}) {
        SCOPED_TRACE(name);
        const QList<Stroke> icon = Icons::strokes(name);
        const MorphPlan plan = MorphPlan::plan(icon, icon);
        EXPECT_EQ(plan.angle, 0);
        ASSERT_EQ(plan.to.size(), icon.size());
        for (qsizetype i = 0; i < icon.size(); ++i)
            EXPECT_EQ(plan.to[i].points, icon[i].points);
        for (double t : {0.0, 0.5, 1.0}) {
            const auto sample = plan.at(t);
            ASSERT_EQ(sample.size(), icon.size());
            for (qsizetype i = 0; i < icon.size(); ++i) {
                expectSame(sample[i].points, icon[i].points);
                EXPECT_EQ(sample[i].weight, 1);
            }
        }
    }
}

TEST(MorphPlanTest, ReversedOpenStrokeIsReadBackwards)
{
    const Stroke source = lShape();
    Stroke target;
    // The same L from its other end. Read in the stored order, the points would cross the shape
    // during the morph; read backwards, they coincide with the source and nothing moves.
    target.points = QList<QPointF>(source.points.crbegin(), source.points.crend());
    const MorphPlan plan = MorphPlan::plan({source}, {target});
    EXPECT_EQ(plan.angle, 0);
    ASSERT_EQ(plan.to.size(), 1);
    EXPECT_EQ(plan.to[0].points, source.points);
    for (double t : {0.3, 0.7})
        expectSame(plan.at(t)[0].points, source.points);
}

TEST(MorphPlanTest, ClosedTargetRestartsOnItsRing)
{
    const Stroke source = lopsidedRing();
    // Starting at -5 puts the source's point 42 first, so its point 0 lands at ring position 5,
    // where a forward reading gives the source back.
    const Stroke fwd5 = ringFrom(source, -5, false); // read forward from 5: the source
    const Stroke fwd4 = ringFrom(source, -4, false); // read forward from 4: the source
    const Stroke bwd46 = ringFrom(source, 46, true); // read backward from 46: the source
    // Checks the helper itself first: each target, read as its comment says, must reproduce the
    // source exactly.
    ASSERT_EQ(ringFrom(fwd5, 5, false).points, source.points);
    ASSERT_EQ(ringFrom(fwd4, 4, false).points, source.points);
    ASSERT_EQ(ringFrom(bwd46, 46, true).points, source.points);

    struct Case {
        const char *name;
        Stroke target;
        QList<QList<QPointF>> winners; // the best candidates there are
    };
    const QList<Case> cases = {
        // Forward runs start at 0 and the odd ring positions: 5 is one.
        {"forward from 5", fwd5, {source.points}},
        // No run starts forward at 4; the runs from 3 and 5 are one step off.
        {"forward from 4", fwd4, {ringFrom(fwd4, 3, false).points, ringFrom(fwd4, 5, false).points}},
        // Backward runs start at even positions below 46; from 0 is one step off.
        {"backward from 46", bwd46, {ringFrom(bwd46, 0, true).points}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const MorphPlan plan = MorphPlan::plan({source}, {c.target});
        ASSERT_EQ(plan.to.size(), 1);
        EXPECT_TRUE(plan.to[0].closed);
        // Where two starts are equally one step away, either is accepted; the test does not settle
        // how the tie falls.
        EXPECT_TRUE(c.winners.contains(plan.to[0].points));
        EXPECT_EQ(plan.to[0].points.size(), N);
    }
}

// Together the cases show both conditions: a turn of 0.5 is used and one of 0.1 is not, and even
// 0.5 is refused when the target is also twice as large, as turning alone then leaves too much
// distance.
TEST(MorphPlanTest, RotationIsUsedOnlyWhenLargeAndWorthIt)
{
    const QList<Stroke> icon = {lShape()};
    struct Case {
        const char *name;
        double turn;
        double scale;
        double angle;
    };
    const QList<Case> cases = {
        {"large turn of the same shape", 0.5, 1, 0.5},
        {"large turn, negative", -0.8, 1, -0.8},
        {"small turn", 0.1, 1, 0},
        {"turn that explains too little", 0.5, 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Stroke target;
        target.points = turned(icon[0].points, c.turn, c.scale);
        const MorphPlan plan = MorphPlan::plan(icon, {target});
        EXPECT_NEAR(plan.angle, c.angle, 1e-9);
        // Whatever the angle, the morph starts on the source and ends on
        // the target, turning on the way.
        expectSame(plan.at(0)[0].points, icon[0].points);
        expectSame(plan.at(1)[0].points, plan.to[0].points, 1e-9);
        // `turned` holds the source after the chosen rotation; at angle 0 it is simply the source.
        expectSame(plan.turned[0], turned(icon[0].points, plan.angle));
    }
}

TEST(MorphPlanTest, TwoSourcesOneTarget)
{
    // `near` lies one unit from the target and `far` at least fifteen, so their costs cannot be
    // confused.
    const Stroke near = line({4, 4}, {20, 4});
    const Stroke far = line({4, 20}, {20, 22});
    const Stroke target = line({4, 5}, {20, 5});
    struct Case {
        const char *name;
        QList<Stroke> from;
        int paired; // the source that gets the target
    };
    const QList<Case> cases = {
        {"lower cost served first", {far, near}, 1},
        {"lower cost served first, other order", {near, far}, 0},
        {"equal cost: lower index first", {near, near}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const MorphPlan plan = MorphPlan::plan(c.from, {target});
        ASSERT_EQ(plan.from.size(), 2);
        // With two sources, 1 - paired is the index of the one left over.
        const int other = 1 - c.paired;
        EXPECT_EQ(plan.to[c.paired].points, target.points);
        // The left-over source shrinks into its own centroid, and its weight falls as 1 - t, which
        // is 0.75 at t = 0.25.
        EXPECT_TRUE(plan.to[other].isPoint());
        expectSame(plan.to[other].points, MorphPlan::point(c.from[other].centroid()).points);
        const auto sample = plan.at(0.25);
        EXPECT_EQ(sample[c.paired].weight, 1);
        EXPECT_DOUBLE_EQ(sample[other].weight, 0.75);
    }
}

TEST(MorphPlanTest, OneSourceTwoTargets)
{
    const Stroke source = line({4, 4}, {20, 4});
    const Stroke far = line({4, 20}, {20, 22});
    const Stroke near = line({4, 5}, {20, 5});
    const MorphPlan plan = MorphPlan::plan({source}, {far, near});
    ASSERT_EQ(plan.from.size(), 2);
    EXPECT_EQ(plan.from[0].points, source.points);
    // The source takes the second target because it is the closer one; the order of the targets
    // does not decide.
    EXPECT_EQ(plan.to[0].points, near.points);
    // The left-over target grows out of its own centroid, as the last pair.
    EXPECT_EQ(plan.to[1].points, far.points);
    const auto start = plan.at(0);
    for (const QPointF &p : start[1].points)
        EXPECT_LT(QLineF(p, far.centroid()).length(), 1e-9);
    EXPECT_EQ(start[1].weight, 0);
    EXPECT_EQ(plan.at(0.6)[1].weight, 0.6);
}

// Positions follow t beyond 0 to 1 while weights stop at the ends. At t = 1.04 the line is at 4 +
// 1.04 * 4 = 8.16, and the fading weight, -0.04 by plain arithmetic, is held at 0.
TEST(MorphPlanTest, OvershootExtrapolatesButClampsWeights)
{
    const Stroke source = line({4, 4}, {20, 4});
    const Stroke gone = line({4, 12}, {20, 12});
    const Stroke target = line({4, 8}, {20, 8});
    const Stroke extra = line({4, 20}, {20, 20});
    // `source` and `gone` are both 4 units from the target, so the tie goes to index 0 and `gone`
    // is the one that fades.
    const MorphPlan shrink = MorphPlan::plan({source, gone}, {target});
    const MorphPlan grow = MorphPlan::plan({source}, {target, extra});
    // The expected y values assume movement in a straight line, which holds only without rotation.
    ASSERT_EQ(shrink.angle, 0);
    struct Case {
        double t;
        double fading;
        double growing;
        double y; // of the moving stroke, 4 -> 8
    };
    const QList<Case> cases = {
        {1.04, 0, 1, 8.16},
        {-0.1, 1, 0, 3.6},
        {0.5, 0.5, 0.5, 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.t);
        const auto s = shrink.at(c.t);
        const auto g = grow.at(c.t);
        EXPECT_NEAR(s[0].points[7].y(), c.y, 1e-9);
        EXPECT_DOUBLE_EQ(s[0].weight, 1);
        EXPECT_DOUBLE_EQ(s[1].weight, c.fading);
        EXPECT_DOUBLE_EQ(g[1].weight, c.growing);
    }
}

// With one side empty every stroke is left over: all fade out at 1 - t, or all grow in at t. Two
// empty sides give an empty plan that can still be sampled.
TEST(MorphPlanTest, MissingSidesGrowOrShrink)
{
    const QList<Stroke> icon = Icons::strokes("Plus");
    const MorphPlan empty = MorphPlan::plan({}, {});
    EXPECT_TRUE(empty.from.isEmpty());
    EXPECT_EQ(empty.angle, 0);
    EXPECT_TRUE(empty.at(0.5).isEmpty());

    const MorphPlan out = MorphPlan::plan(icon, {});
    ASSERT_EQ(out.to.size(), 2);
    for (qsizetype i = 0; i < 2; ++i) {
        EXPECT_EQ(out.to[i].points, MorphPlan::point(icon[i].centroid()).points);
        EXPECT_DOUBLE_EQ(out.at(0.3)[i].weight, 0.7);
    }
    const MorphPlan in = MorphPlan::plan({}, icon);
    ASSERT_EQ(in.to.size(), 2);
    for (qsizetype i = 0; i < 2; ++i) {
        EXPECT_EQ(in.to[i].points, icon[i].points);
        EXPECT_DOUBLE_EQ(in.at(0.3)[i].weight, 0.3);
    }
}

TEST(StrokeTest, CentroidAndPointness)
{
    struct Case {
        const char *name;
        QList<QPointF> points;
        QPointF centroid;
        bool isPoint;
    };
    // An empty stroke reports (12, 12) and counts as a point. The cases also bracket the
    // tolerance: at 12 a difference of 1e-13 is ignored, while 1e-10 already makes a line.
    const QList<Case> cases = {
        {"no points", {}, {12, 12}, true},
        {"one point", {{3, 4}}, {3, 4}, true},
        {"differs by 1e-13 at 12", {{12, 12}, {12 + 1e-13, 12}}, {12, 12}, true},
        {"differs by 1e-10 at 12", {{12, 12}, {12 + 1e-10, 12}}, {12, 12}, false},
        {"near zero", {{0, 0}, {1e-13, 0}}, {0, 0}, true},
        {"a line", {{0, 0}, {2, 4}}, {1, 2}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Stroke s {c.points, false};
        EXPECT_NEAR(s.centroid().x(), c.centroid.x(), 1e-9);
        EXPECT_NEAR(s.centroid().y(), c.centroid.y(), 1e-9);
        EXPECT_EQ(s.isPoint(), c.isPoint);
    }
    const Stroke p = MorphPlan::point({3, 5});
    EXPECT_EQ(p.points, QList<QPointF>(48, QPointF(3, 5)));
    EXPECT_FALSE(p.closed);
}
