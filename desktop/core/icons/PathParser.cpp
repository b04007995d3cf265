/*
 * Turns SVG path data into QPainterPath sub-paths in one pass from left to right. parse() runs the
 * loop: it takes a command letter, or keeps the one in force, reads the operands through
 * PathReader and appends segments to the path being built. That path is stored when the next
 * moveto or the end of the text is reached. Reads all advance one shared index, so operands must
 * be read in the order the data lists them. Arcs pass through arcTo(), which writes them as cubic
 * curves.
 */
#include "icons/PathParser.h"

#include <QtMath>
#include <cmath>

namespace tavrine::Icons::detail {

namespace {

bool isSeparator(QChar c)
{
    return c.isSpace() || c == u',';
}

// Appends an elliptic arc from the path's current point to `to` as cubic
// curves of at most a quarter turn each (SVG's end-point to centre form).
void arcTo(QPainterPath &path, QPointF from, double rx, double ry, double degrees, bool large, bool sweep, QPointF to)
{
    // With equal ends x1 and y1 would both be 0, and num / den below would divide by zero.
    if (from == to)
        return;
    if (rx == 0 || ry == 0) {
        path.lineTo(to);
        return;
    }
    rx = std::abs(rx);
    ry = std::abs(ry);
    const double phi = qDegreesToRadians(degrees);
    const double cosPhi = std::cos(phi);
    const double sinPhi = std::sin(phi);

    // (x1, y1) is the start point seen from the middle of the chord, turned by -phi so that the
    // ellipse's axes lie along x and y.
    const double dx = (from.x() - to.x()) / 2;
    const double dy = (from.y() - to.y()) / 2;
    const double x1 = cosPhi * dx + sinPhi * dy;
    const double y1 = -sinPhi * dx + cosPhi * dy;

    // Above 1 the ellipse is too small to touch both ends, and scaling both radii by the root
    // makes it just fit. Radii 1 over a chord of 10 give x1 = -5 and lambda = 25, so both radii
    // become 5.
    const double lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
    if (lambda > 1) {
        rx *= std::sqrt(lambda);
        ry *= std::sqrt(lambda);
    }

    const double rx2 = rx * rx, ry2 = ry * ry;
    const double num = rx2 * ry2 - rx2 * y1 * y1 - ry2 * x1 * x1;
    const double den = rx2 * y1 * y1 + ry2 * x1 * x1;
    // Once the radii have been scaled up num is zero in theory, and rounding can push it below;
    // the clamp keeps the root from giving NaN.
    double f = std::sqrt(std::max(0.0, num / den));
    // Two centres fit, one on each side of the chord. From (0, 0) to (5, 5) with radius 5 and no
    // sweep, the small arc takes f = -1 and centre (5, 0), the large one f = 1 and centre (0, 5).
    if (large == sweep)
        f = -f;
    const double cxp = f * rx * y1 / ry;
    const double cyp = -f * ry * x1 / rx;
    const double cx = cosPhi * cxp - sinPhi * cyp + (from.x() + to.x()) / 2;
    const double cy = sinPhi * cxp + cosPhi * cyp + (from.y() + to.y()) / 2;

    const double ux = (x1 - cxp) / rx, uy = (y1 - cyp) / ry;
    const double vx = (-x1 - cxp) / rx, vy = (-y1 - cyp) / ry;
    const double theta1 = std::atan2(uy, ux);
    // Cross and dot product give the shorter signed angle; the sweep flag then decides the
    // direction, adding or taking a full turn when the sign disagrees. In the large-arc example
    // above, +90 degrees becomes -270.
    double delta = std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
    if (sweep && delta < 0)
        delta += 2 * M_PI;
    else if (!sweep && delta > 0)
        delta -= 2 * M_PI;

    // The small allowance stops a quarter turn that rounding made slightly too long from being cut
    // into two pieces.
    const int pieces = int(std::ceil(std::abs(delta) / (M_PI / 2) - 1e-9));
    if (pieces <= 0)
        return;
    const double step = delta / pieces;
    // Handle length for a cubic that follows an arc of angle step. It carries the sign of step, so
    // the tangents also point the right way on a negative sweep.
    const double k = 4.0 / 3.0 * std::tan(step / 4);
    auto point = [&](double t) {
        return QPointF(cx + rx * std::cos(t) * cosPhi - ry * std::sin(t) * sinPhi,
                       cy + rx * std::cos(t) * sinPhi + ry * std::sin(t) * cosPhi);
    };
    auto tangent = [&](double t) {
        return QPointF(-rx * std::sin(t) * cosPhi - ry * std::cos(t) * sinPhi,
                       -rx * std::sin(t) * sinPhi + ry * std::cos(t) * cosPhi);
    };
    for (int j = 0; j < pieces; ++j) {
        const double a = theta1 + j * step;
        const double b = a + step;
        // The last piece ends on `to` itself, not on a rounded point, because parse() carries on
        // from exactly that position.
        const QPointF end = j == pieces - 1 ? to : point(b);
        path.cubicTo(point(a) + k * tangent(a), point(b) - k * tangent(b), end);
    }
}

} // namespace

void PathReader::skipSeparators()
{
    while (!atEnd() && isSeparator(m_text.at(m_pos)))
        ++m_pos;
}

// Takes the longest run that can still be one number and converts it afterwards. A second dot, a
// dot after the exponent, or a sign anywhere but at the start or right after the e ends the run,
// so "2.5E-1.5" reads as 0.25 and then 0.5.
double PathReader::number()
{
    skipSeparators();
    if (atEnd())
        return 0;
    const qsizetype start = m_pos;
    if (peek() == u'+' || peek() == u'-')
        ++m_pos;
    bool dot = false;
    bool exponent = false;
    while (!atEnd()) {
        const QChar c = m_text.at(m_pos);
        if (c.isDigit()) {
            ++m_pos;
        } else if (c == u'.' && !dot && !exponent) {
            dot = true;
            ++m_pos;
        } else if ((c == u'e' || c == u'E') && !exponent) {
            exponent = true;
            ++m_pos;
            if (peek() == u'+' || peek() == u'-')
                ++m_pos;
        } else {
            break;
        }
    }
    bool ok = false;
    // The run stays consumed even when it does not convert: "1e" gives 0 and the index still moves
    // past it.
    const double value = m_text.mid(start, m_pos - start).toDouble(&ok);
    return ok ? value : 0;
}

bool PathReader::flag()
{
    skipSeparators();
    // Exactly one character is taken, so flags may be packed against what follows: "1110" is flag
    // 1, flag 1 and then the number 10.
    return take() == u'1';
}

QList<SubPath> parse(const QString &text)
{
    PathReader in(text);
    QList<SubPath> result;
    QPainterPath path;
    bool closed = false;
    QPointF current(0, 0);
    QPointF start(0, 0);
    QPointF control(0, 0);
    QChar command; // in force; null before the first letter
    QChar previous; // upper-case letter of the last command run

    // QPainterPath counts a path holding only a moveto as empty, which is how a lone moveto gets
    // left out.
    auto finish = [&] {
        if (!path.isEmpty())
            result.append({path, closed});
    };

    while (true) {
        in.skipSeparators();
        if (in.atEnd())
            break;
        const qsizetype before = in.pos();
        const bool repeated = !in.peek().isLetter();
        if (!repeated)
            command = in.take();
        else if (command.isNull())
            return result; // data that does not start with a command
        const bool relative = command.isLower();
        const QChar op = command.toUpper();
        // Fixed before any operand is read, so the control points and the end of a relative curve
        // are all measured from where the segment starts.
        const QPointF base = relative ? current : QPointF(0, 0);
        // x and y are read in separate statements because C++ leaves the order of function
        // arguments open; folded into one call, the two could swap.
        auto point = [&] {
            const double x = in.number();
            const double y = in.number();
            return base + QPointF(x, y);
        };

        if (op == u'M') {
            finish();
            path = QPainterPath();
            closed = false;
            current = start = point();
            path.moveTo(current);
            // Further pairs after a moveto are lines, so "m18 15-6-6-6 6" goes on as if an l stood
            // before the second pair.
            command = relative ? QChar(u'l') : QChar(u'L');
        } else if (op == u'L') {
            current = point();
            path.lineTo(current);
        } else if (op == u'H') {
            current.setX(in.number() + (relative ? current.x() : 0));
            path.lineTo(current);
        } else if (op == u'V') {
            current.setY(in.number() + (relative ? current.y() : 0));
            path.lineTo(current);
        } else if (op == u'C') {
            const QPointF c1 = point();
            const QPointF c2 = point();
            current = point();
            path.cubicTo(c1, c2, current);
            control = c2;
        } else if (op == u'S') {
            // Mirrors the last control point about the current point: a curve with second control
            // (2, 1) that ends at (3, 0) gives (4, -1).
            const QPointF c1 = previous == u'C' ? 2 * current - control : current;
            const QPointF c2 = point();
            current = point();
            path.cubicTo(c1, c2, current);
            control = c2;
        } else if (op == u'Q') {
            const QPointF c = point();
            current = point();
            path.quadTo(c, current);
            control = c;
        } else if (op == u'T') {
            const QPointF c = previous == u'Q' ? 2 * current - control : current;
            current = point();
            path.quadTo(c, current);
            control = c;
        } else if (op == u'A') {
            const double rx = in.number();
            const double ry = in.number();
            const double angle = in.number();
            const bool large = in.flag();
            const bool sweep = in.flag();
            const QPointF to = point();
            arcTo(path, current, rx, ry, angle, large, sweep, to);
            current = to;
        } else if (op == u'Z') {
            path.closeSubpath();
            // The flag holds until the next moveto, so segments drawn after the close join the
            // same closed sub-path, starting again from its start point.
            closed = true;
            current = start;
        } else {
            return result; // unknown command: drop the sub-path under way
        }

        // S counts as C and T as Q, so a chain of smooth commands keeps reflecting the control
        // point of the one before.
        if (op == u'S')
            previous = u'C';
        else if (op == u'T')
            previous = u'Q';
        else
            previous = op;

        // A repeated command that read nothing (a stray character, or
        // numbers after a close) would never move on: treat it as the end.
        if (repeated && in.pos() == before)
            return result;
    }
    // Reached only when the text runs out; the returns inside the loop skip it and so lose the
    // sub-path under way.
    finish();
    return result;
}

} // namespace tavrine::Icons::detail
