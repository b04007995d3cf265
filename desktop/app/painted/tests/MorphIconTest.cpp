// The morphing stroke icon: its spring and orb timing stepped by hand, and
// its pictures held against the planned points of the morph.
#include "MorphIcon.h"
#include "PaintedImage.h"

#include "icons/Icons.h"

#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <cmath>

using namespace tavrine;

namespace {

// Icon points live on a grid of 24 units, so this side gives four pixels to a unit.
constexpr int kSide = 96;

QImage paintedOf(MorphIcon &icon)
{
    return test::paintedImage(icon, kSide, kSide);
}

int inked(const QImage &image, int threshold = 60)
{
    // Each comparison adds 0 or 1. The test is strict, so a threshold of 0 counts a pixel with the
    // slightest alpha.
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += qAlpha(image.pixel(x, y)) > threshold;
    return count;
}

// Pixels inked in one picture and blank in the other.
int differing(const QImage &a, const QImage &b)
{
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            count += (qAlpha(a.pixel(x, y)) > 128) != (qAlpha(b.pixel(x, y)) > 128);
    return count;
}

QPoint onScreen(QPointF grid)
{
    // A grid point maps to the pixel that contains it: (12.3, 5) becomes (49, 20), since 12.3 × 4
    // is 49.2 and floor drops the rest.
    const double unit = kSide / 24.0;
    return QPoint(int(std::floor(grid.x() * unit)), int(std::floor(grid.y() * unit)));
}

// Every planned point of the shape at the icon's morph position lies on
// ink, and no ink lies far from the planned lines.
void expectDrawsThePlan(MorphIcon &icon)
{
    const QImage image = paintedOf(icon);
    const QList<MorphSample> shape = icon.plan().at(icon.morphPosition());
    QImage near(kSide, kSide, QImage::Format_Grayscale8);
    near.fill(0);
    // Counts the points really tested; without the lower bound at the end, a plan with no solid
    // samples would pass unnoticed.
    int checked = 0;
    for (const MorphSample &sample : shape) {
        // A sample that is still fading may be too pale for the ink test, so points must show ink
        // only at a weight of 0.9 or more.
        if (sample.weight < 0.9)
            continue;
        for (const QPointF &p : sample.points) {
            const QPoint at = onScreen(p);
            if (!image.rect().contains(at))
                continue;
            ++checked;
            EXPECT_GT(qAlpha(image.pixel(at)), 100) << "no ink at " << at.x() << "," << at.y();
        }
    }
    // The mask takes in samples of any weight, faint ones too, so that ink from a fading line
    // isn't counted as stray. Each point marks a square of 17 by 17 pixels, eight pixels or two
    // grid units to each side.
    for (const MorphSample &sample : shape)
        for (const QPointF &p : sample.points)
            for (int dy = -8; dy <= 8; ++dy)
                for (int dx = -8; dx <= 8; ++dx)
                    if (near.rect().contains(onScreen(p) + QPoint(dx, dy)))
                        near.setPixel(onScreen(p) + QPoint(dx, dy), 255);
    int stray = 0;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            stray += qAlpha(image.pixel(x, y)) > 60 && qGray(near.pixel(x, y)) == 0;
    EXPECT_GT(checked, 40);
    EXPECT_EQ(stray, 0);
}

void fill(MorphIcon &icon, const QString &name)
{
    icon.setColor(Qt::black);
    icon.setIcon(name);
}

} // namespace

// The first icon has nothing to morph from, so it must stand at position 1 with no ticking.
// Setting the same name again must neither emit the signal nor start a morph.
TEST(MorphIcon, TheFirstIconShowsAtOnceAndTheSameNameChangesNothing)
{
    MorphIcon icon;
    QSignalSpy changed(&icon, &MorphIcon::iconChanged);
    fill(icon, QStringLiteral("Power"));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(icon.morphPosition(), 1.0);
    EXPECT_FALSE(icon.ticking());
    icon.setIcon(QStringLiteral("Power"));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(icon.ticking());
    expectDrawsThePlan(icon);
}

// Two icons that were set directly serve as pictures of the start and the end. The morphing one
// must match the first at position 0 and the second at position 1, within 30 pixels, and differ
// from both by more than 100 at half way.
TEST(MorphIcon, AMorphIsDrawnAlongItsPlanFromStartToEnd)
{
    MorphIcon reference;
    fill(reference, QStringLiteral("ShieldCheck"));
    const QImage target = paintedOf(reference);
    MorphIcon original;
    fill(original, QStringLiteral("Power"));
    const QImage source = paintedOf(original);

    MorphIcon icon;
    fill(icon, QStringLiteral("Power"));
    icon.setIcon(QStringLiteral("ShieldCheck"));
    EXPECT_TRUE(icon.ticking());
    ASSERT_EQ(icon.morphPosition(), 0.0);
    expectDrawsThePlan(icon);
    EXPECT_LT(differing(paintedOf(icon), source), 30);

    // Half way: neither icon, but the plan's midway shape.
    while (icon.morphPosition() < 0.5)
        icon.advance(1);
    EXPECT_NEAR(icon.morphPosition(), 0.5, 0.02);
    expectDrawsThePlan(icon);
    const QImage middle = paintedOf(icon);
    EXPECT_GT(differing(middle, source), 100);
    EXPECT_GT(differing(middle, target), 100);

    // advance() returns true while something still moves, so this runs the morph until it has
    // settled.
    while (icon.advance(16)) { }
    EXPECT_EQ(icon.morphPosition(), 1.0);
    expectDrawsThePlan(icon);
    EXPECT_LT(differing(paintedOf(icon), target), 30);
}

TEST(MorphIcon, TheSpringOvershootsAndSettlesAfter28Ticks)
{
    MorphIcon icon;
    fill(icon, QStringLiteral("Plus"));
    icon.setIcon(QStringLiteral("X"));
    double peak = 0;
    int ticks = 0;
    // The call that returns false also moves the spring but skips the loop body, hence the one
    // added to the count below. The limit of 100 ends the test if the spring never settles.
    while (icon.advance(16)) {
        peak = std::max(peak, icon.morphPosition());
        ++ticks;
        ASSERT_LT(ticks, 100);
    }
    EXPECT_NEAR(peak, 1.031, 0.002);
    EXPECT_EQ(ticks + 1, 28);
    EXPECT_EQ(icon.morphPosition(), 1.0);
}

TEST(MorphIcon, AnIconChangedMidMorphStartsFromTheShapeOnScreen)
{
    MorphIcon icon;
    fill(icon, QStringLiteral("Plus"));
    icon.setIcon(QStringLiteral("Check"));
    // Five steps of 16 ms leave the morph under way, with its shape between the two icons.
    for (int i = 0; i < 5; ++i)
        icon.advance(16);
    // The shape must be copied before the next setIcon(), which replaces the plan. Samples at a
    // weight of 0.05 or less are left out, as the new plan is expected to start without them.
    QList<QList<QPointF>> onScreenNow;
    for (const MorphSample &s : icon.plan().at(icon.morphPosition()))
        if (s.weight > 0.05)
            onScreenNow.append(s.points);
    icon.setIcon(QStringLiteral("X"));
    EXPECT_EQ(icon.morphPosition(), 0.0);
    ASSERT_EQ(icon.plan().from.size(), onScreenNow.size());
    for (qsizetype i = 0; i < onScreenNow.size(); ++i)
        EXPECT_EQ(icon.plan().from.at(i).points, onScreenNow.at(i));
}

// Checks the orb's activation on the way in, on the way out from a value below 1, and at rest,
// with the steps counted against the 550 ms duration.
TEST(MorphIcon, TheOrbEasesInAndOutFromWhereItStands)
{
    MorphIcon icon;
    fill(icon, QStringLiteral("Gauge"));
    icon.setActive(true);
    EXPECT_TRUE(icon.ticking());
    // A stall counts as 64 ms at most.
    icon.advance(500);
    const double afterStall = icon.activation();
    EXPECT_GT(afterStall, 0);
    EXPECT_LT(afterStall, 0.3);
    // With the stall this makes 64 + 15 × 16 = 304 ms, short of the full time, so the activation
    // is still below 1 when it is turned round.
    for (int i = 0; i < 15; ++i)
        icon.advance(16);
    const double reached = icon.activation();
    ASSERT_LT(reached, 1);
    icon.setActive(false);
    // The way out takes the full 550 ms from the value reached.
    for (int i = 0; i < 34; ++i)
        icon.advance(16);
    EXPECT_LT(icon.activation(), reached);
    EXPECT_GT(icon.activation(), 0);
    // The 34 steps above add up to 544 ms, just short of 550; this one makes 560 and must land on
    // exactly 0.
    icon.advance(16);
    EXPECT_EQ(icon.activation(), 0.0);
    // Idle again: one last step reports that nothing moves.
    EXPECT_FALSE(icon.advance(16));

    icon.setActive(true);
    // Sixty steps are 960 ms, well past the easing. Each must still report movement while the orb
    // is active, and the phase must have moved on from 0.
    for (int i = 0; i < 60; ++i)
        EXPECT_TRUE(icon.advance(16));
    EXPECT_EQ(icon.activation(), 1.0);
    EXPECT_GT(icon.phase(), 0);
}

TEST(MorphIcon, TheFullOrbIsARoundBallOfDots)
{
    MorphIcon icon;
    icon.setColor(Qt::black);
    icon.setActive(true);
    for (int i = 0; i < 60; ++i)
        icon.advance(16);
    const QImage image = paintedOf(icon);
    // R = 0.41 of the side around the centre: nothing beyond R plus a dot.
    const double r = kSide * 0.41;
    int outside = 0;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            if (qAlpha(image.pixel(x, y)) > 0
                && std::hypot(x + 0.5 - kSide / 2.0, y + 0.5 - kSide / 2.0) > r + r * 0.049 * 2 * 1.8)
                ++outside;
    EXPECT_EQ(outside, 0);
    EXPECT_GT(inked(image, 10), 200);

    // No icon was set, so without dots the picture must be wholly blank.
    icon.setDots(0);
    EXPECT_EQ(inked(paintedOf(icon), 0), 0);
}

TEST(MorphIcon, TargetsSpreadEvenlyAlongTheLines)
{
    const auto orb = MorphIcon::sphere(8);
    ASSERT_EQ(orb.size(), 8);
    // The first dot sits in the middle of the topmost of eight equal bands of height: 1 - 2 × 0.5
    // / 8 = 0.875, and the latitude is the arcsine of that.
    EXPECT_NEAR(orb.first().latitude, std::asin(1 - 2 * 0.5 / 8), 1e-12);
    EXPECT_TRUE(MorphIcon::sphere(0).isEmpty());

    // One horizontal line from (4,12) to (20,12): 8 targets 2 units apart.
    const QList<Stroke> line {Stroke {{QPointF(4, 12), QPointF(20, 12)}, false}};
    QList<QPointF> targets = MorphIcon::iconTargets(line, orb);
    ASSERT_EQ(targets.size(), 8);
    QList<double> xs;
    for (const QPointF &t : targets) {
        EXPECT_EQ(t.y(), 12);
        xs.append(t.x());
    }
    // Targets come in the order of the dots, not along the line, so they are sorted before the
    // spacing is checked. The expected values run from 4 to 18; the end at 20 gets no target.
    std::sort(xs.begin(), xs.end());
    for (int k = 0; k < 8; ++k)
        EXPECT_NEAR(xs.at(k), 4 + 2 * k, 1e-9);

    // Strokes without length send every dot to the first point.
    const QList<Stroke> dot {Stroke {{QPointF(7, 9), QPointF(7, 9)}, false}};
    for (const QPointF &t : MorphIcon::iconTargets(dot, orb))
        EXPECT_EQ(t, QPointF(7, 9));
    EXPECT_TRUE(MorphIcon::iconTargets({}, orb).isEmpty());
}

TEST(MorphIcon, TheOrbFlattensIntoARingAtHalfATurn)
{
    const auto orb = MorphIcon::sphere(72);
    // A frame lists its dots by rising z, whatever order the sphere has them in.
    const auto sorted = MorphIcon::frame(orb, 0);
    for (qsizetype i = 1; i < sorted.size(); ++i)
        EXPECT_LE(sorted.at(i - 1).z, sorted.at(i).z);
    // On the ring every dot lies on the tilted equator: y = z × tan 24°.
    for (const auto &d : MorphIcon::frame(orb, 0.5)) {
        // The first check keeps each dot on the unit sphere. The second uses the cosine and sine
        // of 24° and is the tilted plane's equation, with no division.
        EXPECT_NEAR(std::hypot(d.x, std::hypot(d.y, d.z)), 1, 1e-9);
        EXPECT_NEAR(d.y * 0.9135454576426009 - d.z * 0.4067366430758002, 0, 1e-9);
    }
}

TEST(MorphIcon, RealSettersIgnoreFuzzyEqualValues)
{
    MorphIcon icon;
    QSignalSpy fraction(&icon, &MorphIcon::iconFractionChanged);
    // This is 1e-13 away from the starting value of 1 and must count as no change. The step from
    // 0.0001 to 0 below must count, so a tolerance wide enough to join those two would fail here.
    icon.setIconFraction(1.0000000000001);
    EXPECT_EQ(fraction.count(), 0);
    icon.setIconFraction(0.0001);
    icon.setIconFraction(0);
    EXPECT_EQ(fraction.count(), 2);
    EXPECT_EQ(icon.iconFraction(), 0.0);
}
