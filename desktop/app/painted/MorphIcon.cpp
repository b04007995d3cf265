/*
 * Draws a stroke icon that morphs into the next one and dissolves into a turning orb of dots while
 * active. Setters change the state and, for a new icon or a change of activity, start the timer;
 * its ticks call advance(), which moves the spring, the activation and the orb's phase and asks
 * for a repaint. paint() only reads that state: at activation 0 it draws the morph plan's lines,
 * above it the orb's dots on their way from points on the icon's lines. Those points are matched
 * to the dots by index, so orb and targets must be rebuilt together.
 */
#include "MorphIcon.h"

#include "icons/Icons.h"

#include <QEasingCurve>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tavrine {

namespace {

constexpr double kGrid = 24.0;
// Radians, about 137.5 degrees: turning by this from dot to dot keeps neighbours from lining up in
// columns on the sphere.
constexpr double kGoldenAngle = 2.399963229728653;
// Cosine and sine of 24 degrees, the tilt of the orb toward the viewer.
constexpr double kCos24 = 0.9135454576426009;
constexpr double kSin24 = 0.4067366430758002;
constexpr double kStiffness = 400;
// 2 × 0.72 × √400: a little under critical damping, so the morph
// overshoots by a few percent and settles.
constexpr double kDamping = 28.799999999999997;
// A longer gap between ticks counts as 64 ms, so a stalled interface resumes where it was instead
// of jumping ahead.
constexpr double kMaxStepMs = 64;
// Seconds, unlike the constants around it. The spring is integrated in pieces of at most this
// length, which keeps it stable at this stiffness.
constexpr double kSubStep = 0.004;
constexpr double kOnMs = 650;
constexpr double kOffMs = 550;
constexpr double kTurnMs = 4800;

template <typename T> bool store(T &field, const T &value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}

// The comparison is relative, so rounding noise in a binding neither emits nor repaints. Next to
// zero it is practically exact.
bool storeReal(double &field, double value)
{
    if (qFuzzyCompare(field, value))
        return false;
    field = value;
    return true;
}

// Built once for every item; reading a QEasingCurve is thread-safe.
const QEasingCurve &ease()
{
    static const QEasingCurve curve = [] {
        QEasingCurve c(QEasingCurve::BezierSpline);
        // The curve starts at (0, 0) implicitly and has to end at (1, 1) to map progress 0 to 1
        // onto the full range.
        c.addCubicBezierSegment(QPointF(0.4, 0), QPointF(0.2, 1), QPointF(1, 1));
        return c;
    }();
    return curve;
}

// Maps grid points to item coordinates. The list must not be empty, because first() needs an
// element; strokeWith() checks that before calling.
QPainterPath polyline(const QList<QPointF> &points, QPointF origin, double unit)
{
    QPainterPath path(origin + points.first() * unit);
    for (qsizetype i = 1; i < points.size(); ++i)
        path.lineTo(origin + points.at(i) * unit);
    return path;
}

} // namespace

MorphIcon::MorphIcon(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    connect(this, &QQuickPaintedItem::textureSizeChanged, this, [this] { update(); });
    m_timer.setInterval(16);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &MorphIcon::tick);
    rebuildOrb();
}

void MorphIcon::setIcon(const QString &name)
{
    if (name == m_icon)
        return;
    const QList<Stroke> strokes = Icons::strokes(name);
    if (!m_icon.isEmpty() && !m_plan.from.isEmpty()) {
        // Morph from what is on screen now, also in the middle of a morph;
        // lines that have all but faded are left behind.
        QList<Stroke> from;
        for (const MorphSample &sample : m_plan.at(m_morph))
            if (sample.weight > 0.05)
                from.append(Stroke {sample.points, false});
        // If every old line was too faint to keep, the plan starts from the new strokes
        // themselves, so there is still something to draw.
        m_plan = MorphPlan::plan(from.isEmpty() ? strokes : from, strokes);
        m_morph = 0;
        // The new morph starts at rest; speed left from an interrupted one would belong to another
        // pair of shapes.
        m_morphVelocity = 0;
        ensureTicking();
    } else {
        // The first icon has nothing to morph from and stands at its end position at once, without
        // starting the timer.
        m_plan = MorphPlan::plan(strokes, strokes);
        m_morph = 1;
    }
    m_icon = name;
    m_strokes = strokes;
    m_targets = iconTargets(m_strokes, m_orb);
    emit iconChanged();
    update();
}

void MorphIcon::setColor(const QColor &color)
{
    if (store(m_color, color)) {
        emit colorChanged();
        update();
    }
}

void MorphIcon::setActive(bool active)
{
    if (active == m_active)
        return;
    // Start from the present value, so reversing halfway does not jump: switched off at 0.4, the
    // activation eases from 0.4 to 0 over the full 550 ms.
    m_activationFrom = m_activation;
    m_active = active;
    m_activationElapsed = 0;
    m_activationDuration = active ? kOnMs : kOffMs;
    ensureTicking();
    emit activeChanged();
}

void MorphIcon::setIconFraction(double fraction)
{
    if (storeReal(m_iconFraction, fraction)) {
        emit iconFractionChanged();
        update();
    }
}

void MorphIcon::setDots(int dots)
{
    if (!store(m_dots, dots))
        return;
    // Before the signal, so that handlers and the next paint find orb and targets of the new size.
    rebuildOrb();
    emit dotsChanged();
    update();
}

void MorphIcon::setDotScale(double scale)
{
    if (storeReal(m_dotScale, scale)) {
        emit dotScaleChanged();
        update();
    }
}

void MorphIcon::setLineWidth(double width)
{
    if (storeReal(m_lineWidth, width)) {
        emit lineWidthChanged();
        update();
    }
}

QList<MorphIcon::SpherePoint> MorphIcon::sphere(int n)
{
    QList<SpherePoint> points;
    // Equal steps in height cut a sphere into bands of equal area, so the dots are evenly dense.
    // The half step keeps them off the poles: for n = 4 the heights are 0.75, 0.25, -0.25 and
    // -0.75. A count of zero or less gives an empty orb.
    for (int i = 0; i < n; ++i)
        points.append({std::asin(1 - 2 * (i + 0.5) / n), i * kGoldenAngle});
    return points;
}

QList<MorphIcon::Dot> MorphIcon::frame(const QList<SpherePoint> &points, double phase)
{
    // The orb flattens into a ring on its equator around half a turn and
    // swells back into a sphere by the end of it.
    const double s = (phase < 0.5 ? phase : 1 - phase) / 0.44;
    const double f = s > 1 ? 1 : (s > 0 ? s * s * (3 - 2 * s) : 0);
    QList<Dot> dots;
    dots.reserve(points.size());
    for (int i = 0; i < points.size(); ++i) {
        const double lat = (1 - f) * points.at(i).latitude;
        // One whole turn per phase cycle, so the wrap from 1 to 0 does not show.
        const double lon = points.at(i).longitude - 2 * M_PI * phase;
        const double x = std::cos(lat) * std::sin(lon);
        const double y0 = std::sin(lat);
        const double z0 = std::cos(lat) * std::cos(lon);
        dots.append({x, y0 * kCos24 + z0 * kSin24, z0 * kCos24 - y0 * kSin24, i});
    }
    // Far dots first, so that nearer ones are painted over them. The index keeps each dot's
    // identity through the sort.
    std::sort(dots.begin(), dots.end(), [](const Dot &a, const Dot &b) { return a.z < b.z; });
    return dots;
}

QList<QPointF> MorphIcon::iconTargets(const QList<Stroke> &strokes, const QList<SpherePoint> &points)
{
    struct Segment {
        QPointF a;
        QPointF b;
        double length;
    };
    QList<Segment> segments;
    double total = 0;
    for (const Stroke &stroke : strokes) {
        for (qsizetype i = 1; i < stroke.points.size(); ++i) {
            const QPointF a = stroke.points.at(i - 1);
            const QPointF b = stroke.points.at(i);
            const double length = std::hypot(b.x() - a.x(), b.y() - a.y());
            segments.append({a, b, length});
            total += length;
        }
    }
    if (strokes.isEmpty() || points.isEmpty())
        return {};
    const int n = int(points.size());
    QList<QPointF> spaced;
    spaced.reserve(n);
    for (int k = 0; k < n; ++k) {
        // Strokes without length, such as a lone point, put all the dots on one spot.
        if (total <= 0 || segments.isEmpty()) {
            spaced.append(strokes.first().points.value(0));
            continue;
        }
        // Dots sit at equal distances along all strokes joined end to end: a length of 12 with 4
        // dots gives 0, 3, 6 and 9.
        double d = k * total / n;
        qsizetype s = 0;
        // The bound keeps the walk on the last segment if rounding leaves d slightly too long.
        while (s + 1 < segments.size() && d > segments.at(s).length) {
            d -= segments.at(s).length;
            ++s;
        }
        const Segment &seg = segments.at(s);
        spaced.append(seg.length > 0 ? seg.a + (seg.b - seg.a) * (d / seg.length) : seg.a);
    }

    // Each dot lands on the target that lies in the same direction from
    // the centre, so the orb folds onto the icon without crossings.
    QList<Dot> dots = frame(points, 0);
    // Undo the depth order of frame(), so that position a in the list is dot a again.
    std::sort(dots.begin(), dots.end(), [](const Dot &a, const Dot &b) { return a.index < b.index; });
    QList<int> dotOrder(n);
    std::iota(dotOrder.begin(), dotOrder.end(), 0);
    std::sort(dotOrder.begin(), dotOrder.end(), [&](int a, int b) {
        // The orb's y points up and the grid's down, hence the minus sign; both angles are then
        // measured the same way.
        return std::atan2(-dots.at(a).y, dots.at(a).x) < std::atan2(-dots.at(b).y, dots.at(b).x);
    });
    QList<int> targetOrder(n);
    std::iota(targetOrder.begin(), targetOrder.end(), 0);
    const auto angle = [&](int i) { return std::atan2(spaced.at(i).y() - 12, spaced.at(i).x() - 12); };
    std::sort(targetOrder.begin(), targetOrder.end(), [&](int a, int b) { return angle(a) < angle(b); });
    QList<QPointF> targets(n);
    // The j-th dot by angle gets the j-th target by angle, stored under the dot's own index, which
    // is how paint() looks it up.
    for (int j = 0; j < n; ++j)
        targets[dotOrder.at(j)] = spaced.at(targetOrder.at(j));
    return targets;
}

void MorphIcon::rebuildOrb()
{
    m_orb = sphere(m_dots);
    // Without an icon there are no targets and paint() lets the dots grow out of the centre.
    m_targets = m_icon.isEmpty() ? QList<QPointF>() : iconTargets(m_strokes, m_orb);
}

void MorphIcon::ensureTicking()
{
    if (!m_timer.isActive()) {
        // Restarted only when the timer was idle, so the first step does not include the idle time
        // and a running animation loses none.
        m_clock.restart();
        m_timer.start();
    }
}

void MorphIcon::tick()
{
    const double ms = m_clock.isValid() ? double(m_clock.restart()) : 0;
    if (!advance(ms))
        m_timer.stop();
}

bool MorphIcon::advance(double ms)
{
    const double dt = std::clamp(ms, 0.0, kMaxStepMs);

    bool moving = false;
    if (m_morph != 1 || m_morphVelocity != 0) {
        double left = dt / 1000;
        while (left > 0) {
            const double h = std::min(kSubStep, left);
            // Speed is updated before position, which keeps the integration stable. From rest at
            // 0, the first 4 ms give acceleration 400, speed 1.6 and position 0.0064.
            const double acceleration = -kStiffness * (m_morph - 1) - kDamping * m_morphVelocity;
            m_morphVelocity += acceleration * h;
            m_morph += m_morphVelocity * h;
            left -= h;
        }
        // Both must be small: position alone would also pass while the spring swings through 1 on
        // its overshoot. Snapping to exactly 1 and 0 lets the test above skip a settled spring.
        if (std::abs(m_morph - 1) < 0.001 && std::abs(m_morphVelocity) < 0.01) {
            m_morph = 1;
            m_morphVelocity = 0;
        } else {
            moving = true;
        }
    }

    const double target = m_active ? 1 : 0;
    if (m_activation != target) {
        m_activationElapsed += dt;
        const double p = m_activationDuration > 0 ? m_activationElapsed / m_activationDuration : 1;
        // The last step assigns the target itself, so the exact comparison above ends the
        // transition.
        m_activation = p >= 1 ? target : m_activationFrom + (target - m_activationFrom) * ease().valueForProgress(p);
    }

    // Also on the step that ends the motion, or the final position would not be painted.
    update();
    if (m_active || m_activation > 0) {
        // A 16 ms step adds 1/300 of a turn. The timer keeps running as long as the orb is active
        // or still visible.
        m_phase = std::fmod(m_phase + dt / kTurnMs, 1.0);
        return true;
    }
    return moving;
}

void MorphIcon::paint(QPainter *painter)
{
    // Item coordinates: the texture size only sets the painter's scale.
    const double side = std::min(width(), height());
    if (side <= 0)
        return;
    const double box = side * m_iconFraction;
    const double unit = box / kGrid;
    const QPointF origin(width() / 2 - box / 2, height() / 2 - box / 2);
    const double penWidth = unit * m_lineWidth;

    painter->setRenderHint(QPainter::Antialiasing);
    painter->setBrush(Qt::NoBrush);
    QPen pen(m_color, penWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    const auto strokeWith = [&](const QList<QPointF> &points, double alpha) {
        if (points.isEmpty())
            return;
        QColor c = m_color;
        c.setAlphaF(std::clamp(c.alphaF() * alpha, 0.0, 1.0));
        pen.setColor(c);
        painter->setPen(pen);
        painter->drawPath(polyline(points, origin, unit));
    };

    if (m_activation <= 0) {
        for (const MorphSample &sample : m_plan.at(m_morph))
            if (sample.weight > 0.01)
                strokeWith(sample.points, sample.weight);
        return;
    }

    if (!m_icon.isEmpty() && m_activation < 0.6) {
        // Quadratic fade of the lines under the departing dots: a quarter of their opacity is left
        // at activation 0.3, none from 0.6 on.
        const double fade = (1 - m_activation / 0.6) * (1 - m_activation / 0.6);
        for (const Stroke &stroke : m_strokes)
            strokeWith(stroke.points, fade);
    }

    painter->setPen(Qt::NoPen);
    const double radius = side * 0.41;
    const QPointF centre(width() / 2, height() / 2);
    for (const Dot &dot : frame(m_orb, m_phase)) {
        // Perspective by size: with side 48 and scale 2, the nearest dot is about 3.4 wide and the
        // farthest about 0.4.
        const double full = (0.785 * dot.z + 1) * radius * 0.049 * m_dotScale;
        QPointF start = centre;
        double diameter = full * m_activation;
        if (dot.index < m_targets.size()) {
            start = origin + m_targets.at(dot.index) * unit;
            // Starts as wide as the line it leaves, so that at low activation the dots blend into
            // the strokes.
            diameter = (full - penWidth) * m_activation + penWidth;
        }
        if (diameter <= 0)
            continue;
        // Goes from opaque on the icon to a depth shade on the orb: at full activation 0.846 for
        // the nearest dot and 0.036 for the farthest.
        const double shade = ((0.45 * dot.z + 0.49) * 0.9 - 1) * m_activation + 1;
        if (shade <= 0.01)
            continue;
        QColor c = m_color;
        c.setAlphaF(c.alphaF() * std::clamp(shade, 0.0, 1.0));
        painter->setBrush(c);
        const QPointF orbPoint(centre.x() + dot.x * radius, centre.y() - dot.y * radius);
        const QPointF at = start + (orbPoint - start) * m_activation;
        painter->drawEllipse(at, diameter / 2, diameter / 2);
    }
}

} // namespace tavrine
