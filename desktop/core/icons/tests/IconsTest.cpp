/*
 * Checks the icon table and the strokes sampled from it. The table tests compare Icons::paths()
 * with kTable and with a few strings written out in full. The stroke tests then look at what
 * Icons::strokes() makes of those strings: point positions, closed flags, the answer for unknown
 * names and the reuse of results. Stroke i of an icon comes from string i, and the tests rely on
 * that order throughout.
 */
#include "icons/Icons.h"

#include <gtest/gtest.h>

#include <QLineF>
#include <cmath>
#include <QSet>

using namespace tavrine;

namespace {

// Expected shape of one icon. `strokes` is the number of path strings, `closed` lists the
// positions of those ending in a close command, and `commands` holds the upper-case letters used
// by all the strings together, in any order.
struct Row {
    const char *name;
    int strokes;
    QList<int> closed; // counted from 1
    const char *commands;
};

// The icon table every screen relies on: stroke counts drive the morphs.
const QList<Row> kTable = {
    {"Plus", 2, {}, "MHV"},
    {"Power", 2, {}, "MVA"},
    {"Zap", 1, {1}, "MLHAZ"},
    {"ChevronUp", 1, {}, "M"},
    {"ChevronDown", 1, {}, "M"},
    {"ChevronRight", 1, {}, "M"},
    {"Refresh", 4, {}, "MLHVA"},
    {"Gauge", 2, {}, "MA"},
    {"MoreVertical", 3, {}, "MA"},
    {"Info", 3, {}, "MHVA"},
    {"Send", 2, {1}, "MLAZ"},
    {"ArrowDown", 2, {}, "MV"},
    {"ArrowUp", 2, {}, "MV"},
    {"Clipboard", 2, {1}, "MHVAZ"},
    {"Layers", 3, {1}, "MLAZ"},
    {"Pencil", 1, {1}, "MLAZ"},
    {"Trash", 3, {}, "MHVA"},
    {"Settings", 2, {1}, "MLHVAZ"},
    {"ArrowLeft", 2, {}, "MH"},
    {"ChevronsUpDown", 2, {}, "M"},
    {"Check", 1, {}, "ML"},
    {"Search", 2, {}, "MA"},
    {"CheckCheck", 2, {}, "ML"},
    {"Invert", 4, {}, "MH"},
    {"X", 2, {}, "M"},
    {"Monitor", 3, {1}, "MHVAZ"},
    {"Grid", 4, {1, 2, 3, 4}, "MHVAZ"},
    {"Eye", 2, {}, "MA"},
    {"FileDown", 4, {1}, "MHVAZ"},
    {"Download", 3, {}, "MHVA"},
    {"Copy", 2, {1}, "MHVCAZ"},
    {"Pin", 2, {2}, "MLHVAZ"},
    {"PinOff", 4, {}, "MLHVA"},
    {"Route", 3, {}, "MHA"},
    {"Share", 5, {}, "MA"},
    {"Sliders", 9, {}, "MHV"},
    {"Flashlight", 3, {1}, "MHVCAZ"},
    {"Image", 3, {1}, "MLHVAZ"},
    {"QrCode", 8, {8}, "MHVAZ"},
    {"FileText", 5, {1}, "MHVAZ"},
    {"Link", 2, {}, "MLA"},
    {"Braces", 2, {}, "MHVCA"},
    {"RoutePlus", 5, {}, "MHVA"},
    {"RouteImport", 6, {}, "MHVA"},
    {"Circle", 1, {}, "MA"},
    {"CircleCheck", 2, {}, "MA"},
    {"Square", 1, {1}, "MHVAZ"},
    {"SquareCheck", 2, {1}, "MHVAZ"},
    {"ChevronsDownUp", 2, {}, "M"},
    {"LoaderCircle", 1, {}, "MA"},
    {"ShieldCheck", 2, {1}, "MVCAZ"},
    {"FlashlightOff", 4, {}, "MHVCA"},
    {"MoreHorizontal", 3, {}, "MA"},
    {"Globe", 3, {}, "MHA"},
    {"Activity", 1, {}, "MLHA"},
    {"SquareTerminal", 3, {3}, "MHVAZ"},
    {"SquarePlus", 3, {1}, "MHVAZ"},
    {"ArrowRight", 2, {}, "MH"},
    {"ArrowLeftRight", 4, {}, "MLH"},
    {"Shield", 1, {1}, "MVCAZ"},
    {"ExternalLink", 3, {}, "MHVA"},
};

// A set, so neither the order nor the repeats of letters in a row's command string matter.
QSet<QChar> letters(const QString &s)
{
    QSet<QChar> out;
    for (QChar c : s)
        out.insert(c);
    return out;
}

} // namespace

// Walks the table once and checks each icon twice, first as text and then as parsed strokes,
// against the same row. An edit to a drawing that changes its strings, closes or command letters
// needs its row changed too.
TEST(IconTableTest, EveryRowHasItsStrokesClosedStrokesAndCommands)
{
    const auto &table = Icons::paths();
    // Equal sizes, together with the contains() check per row, mean that the table has no icon
    // without a row, since the row names are all different.
    ASSERT_EQ(table.size(), kTable.size());
    qsizetype strings = 0;
    for (const Row &row : kTable) {
        SCOPED_TRACE(row.name);
        const QString name = QString::fromLatin1(row.name);
        ASSERT_TRUE(table.contains(name));
        const QStringList &paths = table.value(name);
        strings += paths.size();
        ASSERT_EQ(paths.size(), row.strokes);

        QSet<QChar> used;
        QList<int> closedStrings;
        for (int i = 0; i < paths.size(); ++i) {
            const QString &p = paths[i];
            int movetos = 0;
            for (qsizetype j = 0; j < p.size(); ++j) {
                const QChar c = p[j];
                if (!c.isLetter())
                    continue;
                used.insert(c.toUpper());
                // Adds 1 for each moveto, upper or lower case, as the comparison's bool converts
                // to an int.
                movetos += c.toUpper() == u'M';
                if (c.toUpper() == u'Z') {
                    // A close must be the last character, because the parser would keep later
                    // segments in the same closed sub-path.
                    EXPECT_EQ(j, p.size() - 1) << "close inside " << p.toStdString();
                }
            }
            // One moveto per string means one sub-path per string, which keeps strings and strokes
            // matched index by index.
            EXPECT_EQ(movetos, 1) << p.toStdString();
            if (p.endsWith(u'z', Qt::CaseInsensitive))
                closedStrings.append(i + 1);
        }
        EXPECT_EQ(closedStrings, row.closed);
        EXPECT_EQ(used, letters(QString::fromLatin1(row.commands)));

        // Each string parses to exactly one stroke of 48 points, with the
        // string's closed flag; a closed stroke ends where it starts.
        const QList<Stroke> &strokes = Icons::strokes(name);
        ASSERT_EQ(strokes.size(), row.strokes);
        QList<int> closedStrokes;
        for (int i = 0; i < strokes.size(); ++i) {
            EXPECT_EQ(strokes[i].points.size(), Icons::kStrokePoints);
            if (strokes[i].closed) {
                closedStrokes.append(i + 1);
                // A closed stroke repeats its first point as its last, so only 47 of its 48 points
                // are distinct.
                EXPECT_LT(QLineF(strokes[i].points.first(), strokes[i].points.last()).length(), 1e-6);
            }
        }
        EXPECT_EQ(closedStrokes, row.closed);
    }
    // The sum of the strokes column in kTable; adding an icon or changing a stroke count means
    // changing this number as well.
    EXPECT_EQ(strings, 165);
}

// Compares whole strings, since the row check would let a changed coordinate through as long as
// the letters and counts stayed the same.
TEST(IconTableTest, GivenDrawingsAreKeptVerbatim)
{
    const auto &table = Icons::paths();
    EXPECT_EQ(table.value("Plus"), QStringList({"M5 12h14", "M12 5v14"}));
    EXPECT_EQ(table.value("ChevronRight"), QStringList({"m9 18 6-6-6-6"}));
    EXPECT_EQ(table.value("MoreVertical"),
              QStringList({"M11 5a1 1 0 1 0 2 0a1 1 0 1 0 -2 0", "M11 12a1 1 0 1 0 2 0a1 1 0 1 0 -2 0",
                           "M11 19a1 1 0 1 0 2 0a1 1 0 1 0 -2 0"}));
    EXPECT_EQ(table.value("Info"), QStringList({"M2 12a10 10 0 1 0 20 0a10 10 0 1 0 -20 0", "M12 16v-4", "M12 8h.01"}));
    EXPECT_EQ(table.value("Check"), QStringList({"M20 6 9 17l-5-5"}));
}

TEST(IconTableTest, LicenceNoticeShipsWithTheDrawings)
{
    const QString notice = Icons::iconSetLicence();
    EXPECT_TRUE(notice.contains("ISC License"));
    EXPECT_TRUE(notice.contains("Permission to use, copy, modify"));
}

TEST(IconStrokesTest, PlusIsTwoEvenlySampledLines)
{
    const QList<Stroke> strokes = Icons::strokes("Plus");
    ASSERT_EQ(strokes.size(), 2);
    for (int i = 0; i < Icons::kStrokePoints; ++i) {
        // 48 points leave 47 gaps, so a line of length 14 starting at 5 has point 0 at 5 and point
        // 47 at 19.
        EXPECT_NEAR(strokes[0].points[i].x(), 5 + i * 14.0 / 47, 1e-6);
        EXPECT_NEAR(strokes[0].points[i].y(), 12, 1e-9);
        EXPECT_NEAR(strokes[1].points[i].x(), 12, 1e-9);
        EXPECT_NEAR(strokes[1].points[i].y(), 5 + i * 14.0 / 47, 1e-6);
    }
    EXPECT_FALSE(strokes[0].closed);
    EXPECT_FALSE(strokes[1].closed);
}

TEST(IconStrokesTest, InfoIsOpenCircleLineAndDot)
{
    const QList<Stroke> strokes = Icons::strokes("Info");
    ASSERT_EQ(strokes.size(), 3);
    const Stroke &circle = strokes[0];
    // The circle is drawn as two half-turn arcs without a close command. Its ends meet, yet it
    // counts as open: the flag follows the command and not the geometry.
    EXPECT_FALSE(circle.closed);
    EXPECT_NEAR(QLineF(circle.points.first(), {2, 12}).length(), 0, 1e-9);
    EXPECT_NEAR(QLineF(circle.points.last(), {2, 12}).length(), 0, 1e-6);
    // Equal steps of arc length (as closely as Qt measures curves): every
    // chord of the circle is about 2 * 10 * sin(pi / 47).
    for (int i = 1; i < circle.points.size(); ++i)
        EXPECT_NEAR(QLineF(circle.points[i - 1], circle.points[i]).length(), 20 * std::sin(M_PI / 47), 0.05);

    EXPECT_NEAR(QLineF(strokes[1].points.first(), {12, 16}).length(), 0, 1e-9);
    EXPECT_NEAR(QLineF(strokes[1].points.last(), {12, 12}).length(), 0, 1e-6);
    EXPECT_NEAR(QLineF(strokes[2].points.first(), {12, 8}).length(), 0, 1e-9);
    EXPECT_NEAR(QLineF(strokes[2].points.last(), {12.01, 8}).length(), 0, 1e-9);
}

TEST(IconStrokesTest, EqualStepsRunAroundCorners)
{
    // "M20 6 9 17l-5-5": the samples sit at equal distances along the
    // polyline, so the corner at (9, 17) falls between two of them.
    const QList<Stroke> strokes = Icons::strokes("Check");
    ASSERT_EQ(strokes.size(), 1);
    const QLineF first(20, 6, 9, 17);
    const QLineF second(9, 17, 4, 12);
    // The legs measure 11 and 5 times the root of 2, about 22.63 together, which makes a step
    // about 0.48. The corner lies at 11/16 of the way, step 32.3, between points 32 and 33.
    const double total = first.length() + second.length();
    for (int i = 0; i < Icons::kStrokePoints; ++i) {
        const QPointF p = strokes[0].points[i];
        // Distance walked along the polyline to reach p.
        const double onFirst = QLineF(first.p1(), p).length();
        // p lies on the first leg when its distances to the two ends add up to the leg's length;
        // otherwise the walk is that whole leg plus the distance from the corner.
        const double walked = std::abs(onFirst + QLineF(p, first.p2()).length() - first.length()) < 1e-6
            ? onFirst
            : first.length() + QLineF(second.p1(), p).length();
        EXPECT_NEAR(walked, i * total / 47, 1e-6) << "point " << i;
    }
}

TEST(IconStrokesTest, ShieldIsOneClosedStroke)
{
    const QList<Stroke> strokes = Icons::strokes("Shield");
    ASSERT_EQ(strokes.size(), 1);
    EXPECT_TRUE(strokes[0].closed);
    EXPECT_LT(QLineF(strokes[0].points.first(), strokes[0].points.last()).length(), 1e-6);

    // The tray draws the same entry as flattened contours.
    QList<bool> closed;
    const auto contours = Icons::contours(Icons::paths().value("Shield").value(0), &closed);
    ASSERT_EQ(contours.size(), 1);
    EXPECT_EQ(closed, QList<bool> {true});
    // More points than the outline has corners shows that its curves were flattened into short
    // lines.
    EXPECT_GT(contours[0].size(), 10);
}

TEST(IconStrokesTest, UnknownNamesGiveEmptyListsAndResultsAreCached)
{
    // Names are matched by case: "Shield" is in the table, "shield" is not.
    EXPECT_TRUE(Icons::strokes("shield").isEmpty());
    EXPECT_TRUE(Icons::strokes("").isEmpty());
    EXPECT_TRUE(Icons::strokes("NoSuchIcon").isEmpty());

    // Compares addresses and not contents: the second call has to return a reference to the very
    // same list.
    const QList<Stroke> *first = &Icons::strokes("Gauge");
    const QList<Stroke> *second = &Icons::strokes("Gauge");
    EXPECT_EQ(first, second);
}

// The icons share path strings: a circle comes first in three of them, and a check mark second in
// three. Equal text must give equal points whichever icon it belongs to, so these are compared
// with == and not through a distance.
TEST(IconStrokesTest, RecurringStringGivesTheSamePointsEverywhere)
{
    const QList<Stroke> circle = Icons::strokes("Circle");
    ASSERT_EQ(circle.size(), 1);
    for (const char *name : {"Info", "CircleCheck", "Globe"}) {
        const QList<Stroke> other = Icons::strokes(name);
        ASSERT_FALSE(other.isEmpty()) << name;
        EXPECT_EQ(other[0].points, circle[0].points) << name;
    }
    const QList<Stroke> check = Icons::strokes("CircleCheck");
    EXPECT_EQ(Icons::strokes("SquareCheck").value(1).points, check.value(1).points);
    EXPECT_EQ(Icons::strokes("ShieldCheck").value(1).points, check.value(1).points);
}
