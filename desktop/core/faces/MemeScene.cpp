/*
 * Computes the frames of two animated faces as flat lists of shapes and paints them. Path strings
 * and ellipses are flattened into point lists once and kept in static art; each frame function
 * copies that art, moves the points for time t and appends shapes from back to front. Nothing is
 * remembered between frames, so a frame depends only on t. Colours stay out of the shapes, which
 * carry a role and a tone, and are looked up when painting, where the frame's own units are also
 * scaled to the target rectangle.
 */
#include "faces/MemeScene.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace meme {

namespace {

using Contours = QList<QList<QPointF>>;

constexpr double kPi = 3.14159265358979323846;
constexpr int kEllipsePoints = 72;

// ---- path data -------------------------------------------------------------

class PathReader {
public:
    // Keeps a reference to the text, not a copy, so the string must outlive the reader. A reader
    // is good for one read, because its position and result are never reset.
    PathReader(const QString &text, int segments)
        : m_text(text)
        , m_segments(segments)
    { }

    Contours read()
    {
        // Text that opens with numbers is read as if an absolute M stood before them.
        QChar command = QLatin1Char('M');
        skipSeparators();
        while (m_pos < m_text.size()) {
            const QChar next = m_text.at(m_pos);
            // A number where a command could stand repeats the last command, so "L1 2 3 4" draws
            // two lines.
            if (startsNumber(next)) {
                // A repeat of Z would read nothing and never move on.
                if (command.toUpper() == QLatin1Char('Z'))
                    return m_result;
            } else {
                command = next;
                ++m_pos;
            }
            const bool relative = command.isLower();
            // Taken once per command, before any of its points are read, so all points of a
            // relative curve are measured from where the curve starts.
            const QPointF origin = relative ? m_current : QPointF();
            switch (command.toUpper().unicode()) {
            case 'M': {
                finishContour();
                m_current = m_start = origin + readPoint();
                m_open.append(m_current);
                m_control = m_current;
                // Further pairs after a move are lines: "M1 2 3 4" starts at (1, 2) and draws to
                // (3, 4).
                command = relative ? QLatin1Char('l') : QLatin1Char('L');
                break;
            }
            case 'L':
                lineTo(origin + readPoint());
                break;
            case 'H':
                lineTo(QPointF(origin.x() + number(), m_current.y()));
                break;
            case 'V':
                lineTo(QPointF(m_current.x(), origin.y() + number()));
                break;
            case 'C': {
                const QPointF c1 = origin + readPoint();
                const QPointF c2 = origin + readPoint();
                cubicTo(c1, c2, origin + readPoint());
                break;
            }
            case 'S': {
                // Mirrors the last control point about the current point, so the new curve carries
                // on smoothly. After a line or a move the control point equals the current point,
                // and so does its mirror image.
                const QPointF c1 = 2 * m_current - m_control;
                const QPointF c2 = origin + readPoint();
                cubicTo(c1, c2, origin + readPoint());
                break;
            }
            case 'Q': {
                const QPointF q = origin + readPoint();
                const QPointF end = origin + readPoint();
                // Turns the quadratic curve into an equal cubic one by placing each control point
                // two thirds of the way towards q. On one axis, start 0, q 3 and end 6 give
                // control points 2 and 4.
                cubicTo(m_current + 2.0 / 3.0 * (q - m_current), end + 2.0 / 3.0 * (q - end), end);
                break;
            }
            case 'Z':
                // The start point is not added again; a closed contour looks like an open one in
                // the result, and closing it is left to the drawing.
                finishContour();
                m_current = m_start;
                m_control = m_current;
                break;
            default:
                // An unsupported command ends the reading with the contours finished so far; the
                // one still open is not among them.
                return m_result;
            }
            skipSeparators();
        }
        finishContour();
        return m_result;
    }

private:
    static bool startsNumber(QChar c)
    {
        return c.isDigit() || c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('.');
    }

    void skipSeparators()
    {
        while (m_pos < m_text.size() && (m_text.at(m_pos).isSpace() || m_text.at(m_pos) == QLatin1Char(',')))
            ++m_pos;
    }

    // A sign, digits and at most one point; no exponent. Nothing readable
    // consumes one character and counts as 0.
    double number()
    {
        skipSeparators();
        if (m_pos >= m_text.size())
            return 0;
        // A sign counts only at the beginning and a second point ends the number, so "5-3" reads
        // as 5 and -3, and "1.5.5" as 1.5 and .5.
        const qsizetype begin = m_pos;
        if (m_text.at(m_pos) == QLatin1Char('+') || m_text.at(m_pos) == QLatin1Char('-'))
            ++m_pos;
        bool point = false;
        while (m_pos < m_text.size()) {
            const QChar c = m_text.at(m_pos);
            if (c == QLatin1Char('.') && !point)
                point = true;
            else if (!(c >= QLatin1Char('0') && c <= QLatin1Char('9')))
                break;
            ++m_pos;
        }
        if (m_pos == begin) {
            // Stepping over the unreadable character keeps the main loop moving; otherwise it
            // could stay at one place for ever.
            ++m_pos;
            return 0;
        }
        bool ok = false;
        const double value = QStringView(m_text).mid(begin, m_pos - begin).toDouble(&ok);
        return ok ? value : 0;
    }

    QPointF readPoint()
    {
        // Read in its own statement because C++ does not fix the order in which arguments are
        // evaluated, and x and y could come out swapped.
        const double x = number();
        return QPointF(x, number());
    }

    void lineTo(QPointF p)
    {
        m_current = p;
        m_open.append(p);
        m_control = p;
    }

    // Adds one point per segment and not the start, which is already in the open contour. With
    // four segments the curve is sampled at 0.25, 0.5 and 0.75, and the last point is the given
    // end itself, so rounding cannot leave a gap before the next piece.
    void cubicTo(QPointF c1, QPointF c2, QPointF end)
    {
        const QPointF start = m_current;
        for (int i = 1; i <= m_segments; ++i) {
            if (i == m_segments) {
                m_open.append(end);
                break;
            }
            const double s = double(i) / m_segments;
            const double r = 1 - s;
            m_open.append(r * r * r * start + 3 * r * r * s * c1 + 3 * r * s * s * c2 + s * s * s * end);
        }
        m_current = end;
        m_control = c2;
    }

    void finishContour()
    {
        // A contour needs two points to draw anything, so a lone move is dropped.
        if (m_open.size() >= 2)
            m_result.append(m_open);
        m_open.clear();
    }

    const QString &m_text;
    const int m_segments;
    qsizetype m_pos = 0;
    Contours m_result;
    QList<QPointF> m_open;
    QPointF m_current;
    QPointF m_start;
    QPointF m_control;
};

// ---- geometry helpers ----------------------------------------------------------

QList<QPointF> ellipse(double cx, double cy, double rx, double ry, int points = kEllipsePoints)
{
    QList<QPointF> out;
    out.reserve(points);
    for (int k = 0; k < points; ++k) {
        const double a = 2 * kPi * k / points;
        out.append(QPointF(cx + rx * std::cos(a), cy + ry * std::sin(a)));
    }
    return out;
}

// Repeats the first point at the end, for outlines that are to be stroked: painting closes filled
// shapes only. A contour must not be empty, since its first point is read.
Contours closed(Contours contours)
{
    for (QList<QPointF> &contour : contours)
        contour.append(contour.first());
    return contours;
}

// With y growing downwards, 90 degrees takes a point one unit right of c to one unit below it,
// which is clockwise to the viewer.
QPointF rotatedPoint(QPointF p, double cosA, double sinA, QPointF c, double dy)
{
    const QPointF d = p - c;
    return QPointF(c.x() + d.x() * cosA - d.y() * sinA, c.y() + d.x() * sinA + d.y() * cosA + dy);
}

// Turns clockwise on screen by `degrees` about `c`, then moves down by dy.
struct Turn {
    // Sine and cosine are worked out once here, as one turn is applied to hundreds of points.
    Turn(double degrees, QPointF centre, double shift)
        : cosA(std::cos(degrees * kPi / 180))
        , sinA(std::sin(degrees * kPi / 180))
        , c(centre)
        , dy(shift)
    { }

    QPointF operator()(QPointF p) const { return rotatedPoint(p, cosA, sinA, c, dy); }

    Contours operator()(Contours contours) const
    {
        for (QList<QPointF> &contour : contours)
            for (QPointF &p : contour)
                p = (*this)(p);
        return contours;
    }

    double cosA;
    double sinA;
    QPointF c;
    double dy;
};

// ---- the thinking face -------------------------------------------------------

constexpr double kThinkCx = 18;
constexpr double kThinkCy = 17.018;
constexpr double kThinkR = 17;

// Drawn on a 36-unit grid: a smirk, two brows raised unevenly and a hand
// whose index finger props the chin.
const char *const kThinkMouth =
    "M14.4 21.6 C16.3 19.6 20.2 19.29 22.6 20.4 C22.86 21.2 22.4 21.9 21.7 21.9"
    " C19.6 21.1 17.1 21.5 15.4 22.4 C14.7 22.53 14.17 22.1 14.4 21.6 Z";
const char *const kThinkBrows =
    "M8.81 9.7 C10.1 7.1 13.2 5.7 16.4 6.2 C17.2 6.4 17.1 7.6 16.3 7.7"
    " C13.7 7.5 11.5 8.7 10.4 10.5 C9.8 10.72 8.9 10.4 8.81 9.7 Z"
    " M21.1 5.6 C23.6 4.02 27.3 4.5 29.5 6.5 C29.8 7.1 29.3 7.8 28.6 7.6"
    " C26.6 6.2 24.2 5.9 22.0 6.9 C21.3 7.1 20.7 6.1 21.1 5.6 Z";
const char *const kThinkHand =
    "M11.6 36 C8.6 35.6 5.94 33.2 6.2 29.8 C6.5 27.2 8.4 25.7 10.7 25.4 L12.5 19.3"
    " C12.9 17.84 14.9 17.9 15.0 19.5 L14.6 25.1 L21.5 24.2 C23.6 24 25.09 25.2 24.9 26.8"
    " C24.7 28.1 23.6 28.8 22.3 29 C23.8 29.5 24.1 31.5 22.6 32.3 C23.4 33.3 22.9 35.1 21.1 35.5"
    " C18.1 36 14.6 36 11.6 36 Z";

struct ThinkArt {
    QList<QPointF> face;
    Contours details;
    Contours hand;
    QPointF handCenter;
};

// Built on the first call and kept until the program ends, so the returned reference stays valid
// and the paths are parsed only once.
const ThinkArt &thinkArt()
{
    static const ThinkArt art = [] {
        ThinkArt a;
        a.face = ellipse(kThinkCx, kThinkCy, kThinkR, kThinkR, 120);
        a.details = parsePath(QString::fromLatin1(kThinkMouth), kCurveSegments);
        a.details.append(ellipse(13.119, 11.174, 2.125, 2.656));
        a.details.append(ellipse(24.375, 12.236, 2.125, 2.656));
        a.details.append(parsePath(QString::fromLatin1(kThinkBrows), kCurveSegments));
        a.hand = parsePath(QString::fromLatin1(kThinkHand), kCurveSegments);
        // This is the mean of the outline's points, not of its area, so curves, which give many
        // points, weigh more than straight lines. The fallback avoids a division by zero if the
        // path gives no points.
        QPointF sum;
        qsizetype count = 0;
        for (const QList<QPointF> &contour : a.hand) {
            for (const QPointF &p : contour)
                sum += p;
            count += contour.size();
        }
        a.handCenter = count > 0 ? sum / double(count) : QPointF(kThinkCx, kThinkCy);
        return a;
    }();
    return art;
}

double clamped(double v, double lo, double hi)
{
    return std::min(hi, std::max(lo, v));
}

// Longitude of a point on the face seen as a sphere, with the half-width
// of the face at its height.
QPointF onSphere(QPointF p, double spin)
{
    const double v = (p.y() - kThinkCy) / kThinkR;
    // The half-width as a fraction of the radius. Near the top and bottom it would go to zero, so
    // the height is capped at 0.999, which keeps it at about 0.045 and the division below finite.
    const double w = (v > -0.999 && v <= 0.999) ? std::sqrt(1 - v * v) : std::sqrt(1 - 0.999 * 0.999);
    const double u = clamped(clamped((p.x() - kThinkCx) / kThinkR, -w, w) / w, -1, 1);
    const double lambda = std::asin(u) + spin;
    const double s = std::sin(lambda);
    const double c = std::cos(lambda);
    // x carries the projection; y tells whether the point faces the viewer.
    const double side = s > 0 ? 1 : s < 0 ? -1 : 0;
    // A point on the far side is put on the rim, left or right by the sign of s, so a contour that
    // is partly hidden is squeezed against the edge instead of folding back over the face.
    return QPointF(kThinkCx + kThinkR * w * (c >= 0 ? s : side), c >= 0 ? 1 : 0);
}

Shape filled(Contours polygons, int role, double tone = 0)
{
    Shape shape;
    shape.polygons = std::move(polygons);
    shape.role = role;
    shape.tone = tone;
    return shape;
}

} // namespace

QList<QList<QPointF>> parsePath(const QString &text, int segments)
{
    return PathReader(text, segments).read();
}

// Mixes towards white for a positive amount and towards black for a negative one, keeping alpha. A
// channel of 101 becomes 178 at 0.5 and 50 at -0.5, as fractions are cut off; amounts beyond 1
// either way count as 1.
QColor toned(const QColor &color, double amount)
{
    if (amount == 0)
        return color;
    const double target = amount > 0 ? 255 : 0;
    const double f = std::min(std::abs(amount), 1.0);
    const auto mix = [&](int c) { return std::clamp(int(c + f * (target - c)), 0, 255); };
    const QColor rgb = color.toRgb();
    return QColor(mix(rgb.red()), mix(rgb.green()), mix(rgb.blue()), rgb.alpha());
}

Colors originalColors()
{
    // The order is the contract: painting uses a shape's role as the index into these five
    // colours.
    return {QColor(0xFF, 0xCB, 0x4C), QColor(0x65, 0x47, 0x1B), QColor(0xF1, 0x90, 0x20), QColor(0x11, 0x1A, 0x24),
            QColor(0xD2, 0xD2, 0xD2)};
}

Frame thinkingFrame(double t)
{
    const ThinkArt &art = thinkArt();
    // Starts at one degree and turns back by 120 degrees as t goes from 0 to 1. With three copies
    // 120 degrees apart, each one ends where its neighbour began, so the loop closes without a
    // jump.
    const double base = kPi / 180 - t * 2 * kPi / 3;
    Contours details;
    QList<Shape> back;
    QList<Shape> front;
    // 17.85 is the face radius 17 times 1.05: the hand lies on a surface slightly outside the
    // face. The clamp keeps asin within its domain.
    const double handLambda = std::asin(clamped((art.handCenter.x() - kThinkCx) / 17.85, -1, 1));
    for (int copy = 0; copy < 3; ++copy) {
        const double spin = base + copy * 2 * kPi / 3;
        for (const QList<QPointF> &contour : art.details) {
            QList<QPointF> mapped;
            mapped.reserve(contour.size());
            // One visible point is enough to keep the contour; its hidden points already sit on
            // the rim. Heights are taken from the art unchanged, since the head spins about a
            // vertical axis.
            bool facing = false;
            for (const QPointF &p : contour) {
                const QPointF projected = onSphere(p, spin);
                facing = facing || projected.y() > 0;
                mapped.append(QPointF(projected.x(), p.y()));
            }
            if (facing)
                details.append(mapped);
        }

        // Decided for the hand as a whole by its centre, so a hand is never split between the
        // layers behind and before the face.
        const bool handFacing = std::cos(handLambda + spin) >= 0;
        for (int n = 0; n <= 10; ++n) {
            // Eleven copies at slightly different radii give the hand its thickness. They are
            // stacked from far to near: in front the factor grows from 0.87 to 1.05, behind it
            // shrinks from 1.05 to 0.87. The tone rises from -0.16 to -0.106, and the last and
            // nearest copy has the plain colour.
            const double k = handFacing ? (1.05 - 0.18) + 0.18 * n / 10 : 1.05 - 0.18 * n / 10;
            const double tone = n < 10 ? 0.06 * n / 10 - 0.16 : 0;
            Contours layer = art.hand;
            for (QList<QPointF> &contour : layer)
                for (QPointF &p : contour)
                    p.setX(kThinkCx + kThinkR * k * std::sin(std::asin(clamped((p.x() - kThinkCx) / 17.85, -1, 1)) + spin));
            (handFacing ? front : back).append(filled(std::move(layer), Hand, tone));
        }
    }

    Frame frame;
    frame.size = 40;
    // Shapes are painted in list order, so the face must follow the hands behind it and come
    // before its details and the hands in front.
    frame.shapes = back;
    frame.shapes.append(filled({art.face}, Face));
    frame.shapes.append(filled(std::move(details), Details));
    frame.shapes.append(front);
    // The head's centre on the canvas's vertical mid-line, a little low.
    const QPointF from(kThinkCx, kThinkCy);
    const QPointF to(20, 18.518);
    for (Shape &shape : frame.shapes)
        for (QList<QPointF> &contour : shape.polygons)
            for (QPointF &p : contour)
                p = (p - from) * 0.99 + to;
    return frame;
}

// ---- the cool face -------------------------------------------------------------

namespace {

// The two pivots on the 100-unit canvas: the head turns about the first and the glove about the
// second, each on its own.
const QPointF kNeck(41, 97);
const QPointF kWrist(83.5, 28.5);

// The glove on a 36-unit grid, a raised finger, the thumb and a cuff over
// its bottom middle (19, 36), which lands on the wrist.
const char *const kGloveShadow =
    "M11 16 C11 13.5 13 11.6 15.5 11.2 L15.9 5.5 C16.1 4.18 18.6 4.18 18.8 5.5 L19.2 11"
    " L24 11.2 C26.5 11.5 27.73 14 27.5 17 L27 26 C26.6 30 24.5 32.63 21.5 32.63 L16 32.63"
    " C12.5 32.63 10.5 30 10.2 26.5 L9.85 20 C9.85 18 10.3 17 11 16 Z";
const char *const kGlove =
    "M12 30 L26 30 C26.8 30 27.2 30.6 27.2 31.4 L27 35 C27 35.6 26.5 36 26 36 L12 36"
    " C11.4 36 11 35.6 11 35 L10.8 31.4 C10.8 30.6 11.2 30 12 30 Z"
    " M9 18 C9 14.5 11.5 12.5 14.5 12.5 L24 12.5 C27.5 12.5 29.42 15 29.2 18.5 L28.6 25"
    " C28.2 28.4 26 30.5 23 30.5 L15 30.5 C11.6 30.5 9.4 28.2 9.2 25 Z"
    " M14.5 13 L14.8 5.5 C14.9 3.6 16.2 3 17.4 3 C18.8 3 19.8 3.9 19.8 5.6 L19.6 13 Z"
    " M9.5 20.5 C7.8 19.6 7 17.4 7.6 15.8 C8.2 14.3 9.9 13.9 11.2 14.7 L13.6 16.5 L12.2 21.2 Z";

Contours glovePath(const char *text)
{
    Contours contours = parsePath(QString::fromLatin1(text), kCurveSegments);
    for (QList<QPointF> &contour : contours)
        for (QPointF &p : contour)
            p = (p - QPointF(19, 36)) * 0.82 + kWrist;
    return contours;
}

// Art in its resting position, placed on the 100-unit canvas. Brows, glasses bar, temple and smile
// are open lines that make sense only when stroked; the others are outlines of areas.
struct CoolArt {
    QList<QPointF> face;
    Contours foreheadShine;
    Contours brows;
    Contours glassesBar;
    Contours temple;
    Contours lensBacks;
    Contours lensGlass;
    Contours lensGlints;
    Contours smile;
    Contours gloveShadow;
    Contours glove;
};

const CoolArt &coolArt()
{
    static const CoolArt art = [] {
        const auto path = [](const char *text) { return parsePath(QString::fromLatin1(text), kCurveSegments); };
        CoolArt a;
        a.face = ellipse(41, 57, 39.5, 42, 140);
        a.foreheadShine = {ellipse(35, 31.5, 9.5, 4.5), ellipse(60, 31, 8.5, 4.5)};
        a.brows = path("M28.5 22.8 L39.5 22.8 M56 22.6 L64.5 23.8");
        a.glassesBar = path("M2.5 40.5 C18 38 58 37.2 79 39.3");
        a.temple = path("M2.4 40 L3 50");
        a.lensBacks = {ellipse(35.5, 48.5, 15.5, 12.8), ellipse(62.8, 48.2, 13.8, 12.8)};
        a.lensGlass = {ellipse(35.5, 49.2, 13.4, 10.9), ellipse(62.8, 48.9, 11.8, 10.9)};
        a.lensGlints = {ellipse(35.5, 49.2, 10, 8), ellipse(62.8, 48.9, 8.8, 8)};
        a.smile = path("M16.5 63.5 C26 70 38 74 48 73.6 C58 73.2 68 66.5 75.5 59 M16.8 64 Q15.6 62.6 17.2 61.4");
        a.gloveShadow = glovePath(kGloveShadow);
        a.glove = glovePath(kGlove);
        return a;
    }();
    return art;
}

Shape stroked(Contours polygons, int role, double tone, double opacity, double width)
{
    Shape shape = filled(std::move(polygons), role, tone);
    shape.opacity = opacity;
    shape.strokeWidth = width;
    return shape;
}

// The centre is used in canvas units as given, so a highlight that should follow a moving part
// must be passed in already turned.
Shape shaded(Contours polygons, int role, double tone, QPointF centre, double radius, double outerTone)
{
    Shape shape = filled(std::move(polygons), role, tone);
    shape.gradientCenter = centre;
    shape.gradientRadius = radius;
    shape.gradientTone = outerTone;
    return shape;
}

} // namespace

Frame coolFrame(double t)
{
    const CoolArt &art = coolArt();
    // The motions are sines of whole multiples of this angle, so the frames at t 0 and t 1 are the
    // same. The head tilts by up to 2.5 degrees and bobs twice per loop, while the glove swings
    // between 22 and 34 degrees, ahead of the head by 0.9 radians: at t 0 it already stands at
    // about 32.7.
    const double a = 2 * kPi * t;
    const double tilt = 2.5 * std::sin(a);
    const double bob = 0.6 * std::cos(2 * a);
    const double gloveAngle = 28 + 6 * std::sin(a + 0.9);
    const Turn head(tilt, kNeck, bob);
    const Turn glove(gloveAngle, kWrist, 1.4 * bob);

    Frame frame;
    frame.size = 100;
    QList<Shape> &s = frame.shapes;
    // The glove comes first, so the face covers it wherever they overlap.
    s.append(filled(glove(art.gloveShadow), Glove, -0.35));
    // This gradient centre is not turned, so the light stays in place while the glove swings
    // through it; the face and lens highlights move with the head.
    s.append(shaded(glove(art.glove), Glove, 0, QPointF(87.5, 6), 30, -0.3));
    s.append(shaded(head(Contours {art.face}), Face, -0.08, head(QPointF(36, 36)), 78, -0.42));
    s.append(stroked(head(closed({art.face})), Face, -0.7, 0.85, 1.3));
    Shape shine = filled(head(art.foreheadShine), Face, 0.08);
    shine.opacity = 0.3;
    s.append(shine);
    // The brows are stroked twice along the same line. The wide dark stroke shows 0.7 units beyond
    // the narrower, lighter one on either side and so forms a rim.
    s.append(stroked(head(art.brows), Details, -0.25, 1, 4.6));
    s.append(stroked(head(art.brows), Details, 0.12, 1, 3.2));
    s.append(stroked(head(art.smile), Details, -0.15, 0.9, 1.9));
    s.append(stroked(head(art.temple), Glasses, 0, 1, 3.6));
    s.append(filled(head(art.lensBacks), Glasses));
    // Painted between the lens backs and the glass, so the bar crosses the frames but not the
    // glass itself.
    s.append(stroked(head(art.glassesBar), Glasses, 0, 1, 5.6));
    s.append(shaded(head(Contours {art.lensGlass.at(0)}), Glasses, 0.1, head(QPointF(35.5, 44)), 12, -0.15));
    s.append(shaded(head(Contours {art.lensGlass.at(1)}), Glasses, 0.1, head(QPointF(62.8, 43.5)), 12, -0.15));
    s.append(stroked(head(closed(art.lensGlints)), Glasses, 0.22, 0.35, 0.8));
    return frame;
}

// ---- drawing -------------------------------------------------------------------

void paint(QPainter &painter, const Frame &frame, const Colors &colors, const QRectF &rect)
{
    const double side = std::min(rect.width(), rect.height());
    // Written as negations so that a NaN size is turned away along with zero and negative ones,
    // before anything is divided by it.
    if (!(side > 0) || !(frame.size > 0))
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Fits the frame into the largest centred square: a 200 by 100 rectangle gives a side of 100,
    // moved right by 50, and a 40-unit frame is then scaled by 2.5.
    painter.translate(rect.x() + (rect.width() - side) / 2, rect.y() + (rect.height() - side) / 2);
    painter.scale(side / frame.size, side / frame.size);
    for (const Shape &shape : frame.shapes) {
        const bool stroke = shape.strokeWidth > 0;
        QPainterPath path;
        // The glove is made of overlapping outlines that all run clockwise, which this rule fills
        // as one area; the default odd-even rule would leave holes where two of them overlap. A
        // new part drawn the other way round would cut a hole too.
        path.setFillRule(Qt::WindingFill);
        for (const QList<QPointF> &polygon : shape.polygons) {
            if (polygon.isEmpty())
                continue;
            path.moveTo(polygon.first());
            for (qsizetype i = 1; i < polygon.size(); ++i)
                path.lineTo(polygon.at(i));
            // Strokes stay open, or the smile and the glasses bar would get a straight line back
            // to their start.
            if (!stroke)
                path.closeSubpath();
        }
        const QColor plain = colors.at(std::clamp(shape.role, 0, 4));
        const QColor colour = toned(plain, shape.tone);
        // Set for every shape because the painter would otherwise keep the opacity of the one
        // before.
        painter.setOpacity(shape.opacity);
        // A stroke width takes precedence over a gradient, so a shape with both is drawn as a
        // plain line.
        if (stroke) {
            painter.strokePath(path, QPen(QBrush(colour), shape.strokeWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        } else if (shape.gradientRadius > 0) {
            QRadialGradient gradient(shape.gradientCenter, shape.gradientRadius);
            gradient.setColorAt(0, colour);
            gradient.setColorAt(1, toned(plain, shape.gradientTone));
            // Beyond the radius the outer tone simply continues, so a shape larger than its
            // gradient is still covered completely.
            gradient.setSpread(QGradient::PadSpread);
            painter.fillPath(path, gradient);
        } else {
            painter.fillPath(path, colour);
        }
    }
    painter.restore();
}

} // namespace meme
