/*
 * Checks the path-data reader at two levels. PathReader is called directly for numbers and
 * separators, while whole strings go through parse(), where the QPainterPath elements matter, or
 * through Icons::contours(), where the flattened points do. Expected values are worked out by hand
 * from the path data. Tests that index elements rely on Qt's storage: one element for a moveto or
 * a line, three for a cubic.
 */
#include "icons/Icons.h"
#include "icons/PathParser.h"

#include <gtest/gtest.h>

#include <QLineF>
#include <cmath>

using namespace tavrine;
using Icons::detail::parse;
using Icons::detail::PathReader;

namespace {

void expectNear(QPointF got, QPointF want, double tolerance = 1e-9)
{
    EXPECT_NEAR(got.x(), want.x(), tolerance) << "want (" << want.x() << ", " << want.y() << ")";
    EXPECT_NEAR(got.y(), want.y(), tolerance) << "want (" << want.x() << ", " << want.y() << ")";
}

// Reads exactly as many numbers as the caller expects; it does not check that the text is used up.
QList<double> readAll(const QString &text, int count)
{
    PathReader in(text);
    QList<double> out;
    for (int i = 0; i < count; ++i)
        out.append(in.number());
    return out;
}

} // namespace

TEST(PathReaderTest, ReadsNumbersTheWayPathDataPacksThem)
{
    struct Case {
        QString text;
        QList<double> numbers;
    };
    // The packed cases show where one number ends without a separator: at a second dot, at a sign
    // outside the exponent, or at a dot after the exponent. The broken ones, such as "-" or "1e",
    // must give 0.
    const QList<Case> cases = {
        {"-12.77.04", {-12.77, 0.04}},
        {"-.78-1.63", {-0.78, -1.63}},
        {".5.5", {0.5, 0.5}},
        {"1e2-3", {100, -3}},
        {"2.5E-1.5", {0.25, 0.5}},
        {" , 1,\t2\n,3", {1, 2, 3}},
        {QStringLiteral("4\u00a05\u00856"), {4, 5, 6}},
        {"+7", {7}},
        {"", {0}},
        {"   ", {0}},
        {"-", {0}},
        {".", {0}},
        {"1e", {0}},
        {"3e+", {0}},
        // Non-ASCII digits are taken as part of the number but do not convert.
        {QStringLiteral("\u0661\u0662 8"), {0, 8}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(readAll(c.text, int(c.numbers.size())), c.numbers) << c.text.toStdString();
}

TEST(PathReaderTest, NumberStopsBeforeTheNextSeparatorOrLetter)
{
    // The comma is left in place by the first read and skipped by the second, which then stops at
    // once on the x and returns 0 for an empty run.
    PathReader in(QStringLiteral("12,x"));
    EXPECT_EQ(in.number(), 12);
    EXPECT_EQ(in.peek(), u',');
    EXPECT_EQ(in.number(), 0); // "x" is no number: nothing taken
    EXPECT_EQ(in.peek(), u'x');
}

TEST(PathParserTest, ContoursOfLinesAndRepeats)
{
    struct Case {
        const char *name;
        QString text;
        QList<QList<QPointF>> contours;
        QList<bool> closed;
    };
    // A stray character is treated as a repeat of the command in force: "#" after "L1 1" reads
    // nothing, so the parse ends and the open sub-path is lost. Numbers after a close do the same,
    // which is why that square yields no contour at all. In the case that draws on after a close,
    // (0, 0) appears twice because QPainterPath starts again with a moveto there.
    const QList<Case> cases = {
        {"relative h and v", "M21 3v5h-5", {{{21, 3}, {21, 8}, {16, 8}}}, {false}},
        {"pair after moveto is a line", "M20 6 9 17l-5-5", {{{20, 6}, {9, 17}, {4, 12}}}, {false}},
        {"relative moveto repeats as relative lines", "m18 15-6-6-6 6", {{{18, 15}, {12, 9}, {6, 15}}}, {false}},
        {"upper-case H and V are absolute", "M1 1H5V7", {{{1, 1}, {5, 1}, {5, 7}}}, {false}},
        {"close returns to the start", "M0 0h4v4z", {{{0, 0}, {4, 0}, {4, 4}, {0, 0}}}, {true}},
        {"two sub-paths", "M0 0h4v4zM10 10h1", {{{0, 0}, {4, 0}, {4, 4}, {0, 0}}, {{10, 10}, {11, 10}}}, {true, false}},
        {"segments after a close stay in the sub-path",
         "M0 0h4v4zl1 1",
         {{{0, 0}, {4, 0}, {4, 4}, {0, 0}, {0, 0}, {1, 1}}},
         {true}},
        {"lone moveto before another is dropped", "M5 5M6 6L7 7", {{{6, 6}, {7, 7}}}, {false}},
        {"unknown letter drops the sub-path under way", "M1 1L2 2M3 3L4 4B", {{{1, 1}, {2, 2}}}, {false}},
        {"unknown lower-case letter too", "M1 1L2 2M3 3L4 4b5", {{{1, 1}, {2, 2}}}, {false}},
        {"lone moveto", "M5 5", {}, {}},
        {"empty", "", {}, {}},
        {"separators only", " ,\t ", {}, {}},
        {"no command first", "5 5L1 1", {}, {}},
        {"arc back onto the current point adds nothing", "M0 0A5 5 0 0 1 0 0", {}, {}},
        {"arc with a zero radius is a line", "M0 0A0 5 0 0 1 10 0", {{{0, 0}, {10, 0}}}, {false}},
        {"stray character ends the parse", "M0 0L1 1#2 2", {}, {}},
        {"numbers after a close end the parse", "M0 0h4v4z 5 5", {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // One flag is put in beforehand, so a version that cleared the list or wrote over it would
        // fail the comparison below.
        QList<bool> closed {true}; // flags are appended after what is there
        const auto got = Icons::contours(c.text, &closed);
        ASSERT_EQ(got.size(), c.contours.size());
        for (qsizetype i = 0; i < got.size(); ++i) {
            ASSERT_EQ(got[i].size(), c.contours[i].size()) << "contour " << i;
            for (qsizetype j = 0; j < got[i].size(); ++j)
                expectNear(got[i][j], c.contours[i][j]);
        }
        EXPECT_EQ(closed, QList<bool> {true} + c.closed);
        EXPECT_EQ(Icons::contours(c.text).size(), c.contours.size()); // null flag list
    }
}

TEST(PathParserTest, FullCircleIsFourCubicsEndingOnItsStart)
{
    const auto subs = parse(QStringLiteral("M2 12a10 10 0 1 0 20 0a10 10 0 1 0 -20 0"));
    ASSERT_EQ(subs.size(), 1);
    EXPECT_FALSE(subs[0].closed);
    const QPainterPath &path = subs[0].path;
    // One moveto and four cubics: each of the two half-turn arcs is cut into quarter turns.
    ASSERT_EQ(path.elementCount(), 1 + 4 * 3);
    for (int i = 1; i < path.elementCount(); i += 3)
        EXPECT_EQ(path.elementAt(i).type, QPainterPath::CurveToElement);
    // Elements 1 to 3 and 4 to 6 are the first two cubics, so element 6 is where the first arc
    // ends, opposite the start.
    expectNear(path.elementAt(6), {22, 12});
    expectNear(path.currentPosition(), {2, 12});
    // Cubics only approximate a circle, so the radius is checked to 0.01 and not exactly.
    for (const QPointF &p : path.toFillPolygon())
        EXPECT_NEAR(QLineF(p, {12, 12}).length(), 10, 0.01);
}

TEST(PathParserTest, ArcWithTooSmallRadiiBecomesHalfCircle)
{
    // Radii 1 cannot span 10 units: they are scaled up to 5 about (5, 0).
    const auto subs = parse(QStringLiteral("M0 0A1 1 0 0 1 10 0"));
    ASSERT_EQ(subs.size(), 1);
    // The scaled arc is a half turn, hence two cubics after the moveto.
    EXPECT_EQ(subs[0].path.elementCount(), 1 + 2 * 3);
    const auto points = Icons::contours(QStringLiteral("M0 0A1 1 0 0 1 10 0")).value(0);
    ASSERT_GT(points.size(), 4);
    // Starting from 0 means that an arc on the wrong side would leave this at 0 and fail the check
    // for -5.
    double lowest = 0;
    for (const QPointF &p : points) {
        EXPECT_NEAR(QLineF(p, {5, 0}).length(), 5, 0.01);
        lowest = std::min(lowest, p.y());
    }
    // The sweep flag runs it through negative y (clockwise on screen).
    EXPECT_NEAR(lowest, -5, 0.01);
    expectNear(points.last(), {10, 0});

    // The same arc with the sweep flag off must bulge to the other side, so here the largest y is
    // measured.
    const auto other = Icons::contours(QStringLiteral("M0 0A1 1 0 0 0 10 0")).value(0);
    double highest = 0;
    for (const QPointF &p : other)
        highest = std::max(highest, p.y());
    EXPECT_NEAR(highest, 5, 0.01);
}

TEST(PathParserTest, ArcFlagsTakeOneCharacterEach)
{
    struct Case {
        QString text;
        QPointF end;
    };
    // The end points follow from adding the last two numbers to the moveto: 20 - 12.77 = 7.23 and
    // 20 + 0.04 = 20.04. If a flag took more than its one character, the numbers after it would
    // shift and the end would be wrong.
    const QList<Case> cases = {
        {"M1 1a.5.5 0 0 0 .937-.024", {1.937, 0.976}},
        {"M20 20a9 9 0 1 1-12.77.04", {7.23, 20.04}},
        {"M0 0a1 1 0 1110 0", {10, 0}}, // flags packed against the x
        {"M0 0a5 5 0 1 0 10 0h1", {11, 0}}, // large arc, then a line
    };
    for (const Case &c : cases) {
        const auto subs = parse(c.text);
        ASSERT_EQ(subs.size(), 1) << c.text.toStdString();
        expectNear(subs[0].path.currentPosition(), c.end);
    }
}

TEST(PathParserTest, LargeArcFlagPicksTheLongWayRound)
{
    // Radius 5 from (0, 0) to (5, 5) about (5, 0) or (0, 5): a quarter or
    // three quarters of a circle.
    const auto small = parse(QStringLiteral("M0 0A5 5 0 0 0 5 5"));
    const auto large = parse(QStringLiteral("M0 0A5 5 0 1 0 5 5"));
    ASSERT_EQ(small.size(), 1);
    ASSERT_EQ(large.size(), 1);
    // One cubic per quarter turn: the short way needs one, the long way three.
    EXPECT_EQ(small[0].path.elementCount(), 1 + 3);
    EXPECT_EQ(large[0].path.elementCount(), 1 + 3 * 3);
    // Qt measures curves approximately: within half a percent is enough here.
    EXPECT_NEAR(small[0].path.length(), 5 * M_PI / 2, 0.04);
    // Three quarters of a circle of radius 5 is about 23.56 long, and half a percent of that is
    // 0.12.
    EXPECT_NEAR(large[0].path.length(), 5 * 3 * M_PI / 2, 0.12);
}

TEST(PathParserTest, SmoothCurvesReflectTheLastControl)
{
    struct Case {
        const char *text;
        int element; // the element holding the curve's first control
        QPointF control;
    };
    // The element index counts the moveto as 0 and three elements for each curve, so a second
    // curve starts at 4 and a third at 7. After one line it is 2. quadTo() stores a cubic too,
    // which is why the T cases use the same positions.
    const QList<Case> cases = {
        // S after C reflects C's second control about the current point.
        {"M0 0C1 1 2 1 3 0S5 -1 6 0", 4, {4, -1}},
        {"M0 0c1 1 2 1 3 0s2-1 3 0", 4, {4, -1}},
        // S after a line starts at the current point.
        {"M0 0L1 1S2 2 3 3", 2, {1, 1}},
        // T after Q: control (3, -1), stored as a cubic 2/3 of the way to it.
        {"M0 0Q1 1 2 0T4 0", 4, {2 + 2.0 / 3, -2.0 / 3}},
        // T after T keeps reflecting: (5, 1), cubic control (4 + 2/3, 2/3).
        {"M0 0Q1 1 2 0T4 0T6 0", 7, {4 + 2.0 / 3, 2.0 / 3}},
    };
    for (const Case &c : cases) {
        const auto subs = parse(QString::fromLatin1(c.text));
        ASSERT_EQ(subs.size(), 1) << c.text;
        // Stops the test before elementAt() is asked for an element that a shorter path does not
        // have.
        ASSERT_GT(subs[0].path.elementCount(), c.element) << c.text;
        SCOPED_TRACE(c.text);
        expectNear(subs[0].path.elementAt(c.element), c.control);
    }
}
