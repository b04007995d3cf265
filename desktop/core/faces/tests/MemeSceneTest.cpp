// The face art: the path reader's grammar and its stopping rules, toning,
// the frames' make-up and loop closure, and where paint() puts a face.
#include "faces/MemeScene.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <cmath>

using namespace meme;

namespace {

using Contours = QList<QList<QPointF>>;

QImage drawn(const Frame &frame, QSize size, QRectF rect = QRectF())
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paint(painter, frame, originalColors(), rect.isNull() ? QRectF(QPointF(), QSizeF(size)) : rect);
    painter.end();
    return image;
}

QRect inkBox(const QImage &image)
{
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0)
                box |= QRect(x, y, 1, 1);
    return box;
}

// The share of pixels whose colour differs by more than a little.
double differingShare(const QImage &a, const QImage &b)
{
    int differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            differing += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q))
                                 + std::abs(qAlpha(p) - qAlpha(q))
                         > 60;
        }
    return double(differing) / (a.width() * a.height());
}

} // namespace

TEST(MemeScene, ParsePathTable)
{
    const struct {
        const char *text;
        Contours expected;
    } cases[] = {
        {"M0 0 L10 0 L10 10 Z", {{{0, 0}, {10, 0}, {10, 10}}}},
        {"M0 0 10 0 10 10", {{{0, 0}, {10, 0}, {10, 10}}}},
        {"m1 1 2 2", {{{1, 1}, {3, 3}}}},
        {"M5 5", {}},
        {"", {}},
        {" ,\t\n", {}},
        {"M0 0 L1 1 A1 1 0 0 1 2 2", {}},
        {"M0 0 L1 1 Z M2 2 T3 3", {{{0, 0}, {1, 1}}}},
        {"M0,0L1.5.5", {{{0, 0}, {1.5, 0.5}}}},
        {"M0 0L2-3", {{{0, 0}, {2, -3}}}},
        {"M1 1 h2 v3 H0 V0", {{{1, 1}, {3, 1}, {3, 4}, {0, 4}, {0, 0}}}},
        // After Z the current point is the subpath's start again, which
        // the next contour does not repeat.
        {"M2 2 L4 2 Z l1 1 l1 0", {{{2, 2}, {4, 2}}, {{3, 3}, {4, 3}}}},
        // No exponent form: e ends the number and, read as a command, stops
        // the reader; where a number is due it reads as 0.
        {"M0 0 L1 1e2", {}},
        {"M0 0 L1e2 3", {{{0, 0}, {1, 0}, {2, 3}}}},
        // Numbers right after Z, with no command, end the reading there.
        {"M0 0 L1 1 Z 5 5 L9 9", {{{0, 0}, {1, 1}}}},
        {"M0 0 L1 1 z.5", {{{0, 0}, {1, 1}}}},
        {"M0 0 L1 1 Z-1 M3 3 L4 4", {{{0, 0}, {1, 1}}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const Contours got = parsePath(QString::fromLatin1(c.text), 16);
        ASSERT_EQ(got.size(), c.expected.size());
        for (qsizetype i = 0; i < got.size(); ++i) {
            ASSERT_EQ(got[i].size(), c.expected[i].size()) << "contour " << i;
            for (qsizetype j = 0; j < got[i].size(); ++j) {
                EXPECT_NEAR(got[i][j].x(), c.expected[i][j].x(), 1e-9);
                EXPECT_NEAR(got[i][j].y(), c.expected[i][j].y(), 1e-9);
            }
        }
    }
}

TEST(MemeScene, CurvesAddTheirSegmentsAndEndOnTheirEndPoint)
{
    const struct {
        const char *text;
        int segments;
        qsizetype points;
        QPointF last;
    } cases[] = {
        {"M0 0 C0 10 10 10 10 0", 16, 17, {10, 0}},
        {"M0 0 Q5 10 10 0", 16, 17, {10, 0}},
        {"M0 0 c0 10 10 10 10 0 s10 -10 10 0", 4, 9, {20, 0}},
        {"M0 0 C0 10 10 10 10 0 L3 3", 0, 2, {3, 3}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const Contours got = parsePath(QString::fromLatin1(c.text), c.segments);
        ASSERT_EQ(got.size(), 1);
        EXPECT_EQ(got[0].size(), c.points);
        EXPECT_EQ(got[0].last(), c.last);
    }
    // The quadratic's middle point lies halfway up to its control point.
    const Contours q = parsePath(QStringLiteral("M0 0 Q5 10 10 0"), 2);
    EXPECT_NEAR(q[0][1].x(), 5, 1e-9);
    EXPECT_NEAR(q[0][1].y(), 5, 1e-9);
}

TEST(MemeScene, TonedTable)
{
    const QColor translucentGold(0xFF, 0xCB, 0x4C, 0x80);
    const struct {
        QColor colour;
        double amount;
        QColor expected;
    } cases[] = {
        {translucentGold, 0, translucentGold},
        {translucentGold, 2, QColor(255, 255, 255, 0x80)},
        {QColor(128, 128, 128), 0.5, QColor(191, 191, 191)},
        {QColor(128, 128, 128), -0.5, QColor(64, 64, 64)},
        {QColor(128, 128, 128), -3, QColor(0, 0, 0)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.amount);
        EXPECT_EQ(toned(c.colour, c.amount).rgba(), c.expected.rgba());
    }
    // Amount 0 gives the colour back as it was, in its own model too: a
    // colour made from HSV equals only another HSV colour.
    const QColor hsv = QColor::fromHsv(30, 200, 100);
    EXPECT_NE(hsv.toRgb(), hsv);
    EXPECT_TRUE(toned(hsv, 0) == hsv);
}

TEST(MemeScene, FramesHaveTheirShapesAtEveryMoment)
{
    for (const double t : {0.0, 0.25, 0.5, 0.999, 1.0}) {
        SCOPED_TRACE(t);
        const Frame thinking = thinkingFrame(t);
        EXPECT_EQ(thinking.size, 40);
        EXPECT_EQ(thinking.shapes.size(), 35);
        const Frame cool = coolFrame(t);
        EXPECT_EQ(cool.size, 100);
        EXPECT_EQ(cool.shapes.size(), 14);
    }
}

TEST(MemeScene, LoopsCloseOnThemselves)
{
    // The thinking face's copies trade places: the picture is the same.
    EXPECT_LT(differingShare(drawn(thinkingFrame(0), {120, 120}), drawn(thinkingFrame(1), {120, 120})), 0.002);
    // Half a loop on, the features stand elsewhere.
    EXPECT_GT(differingShare(drawn(thinkingFrame(0), {120, 120}), drawn(thinkingFrame(1.0 / 6), {120, 120})), 0.01);

    const Frame start = coolFrame(0);
    const Frame end = coolFrame(1);
    for (qsizetype s = 0; s < start.shapes.size(); ++s)
        for (qsizetype c = 0; c < start.shapes[s].polygons.size(); ++c)
            for (qsizetype p = 0; p < start.shapes[s].polygons[c].size(); ++p) {
                const QPointF d = start.shapes[s].polygons[c][p] - end.shapes[s].polygons[c][p];
                ASSERT_LT(std::hypot(d.x(), d.y()), 1e-9);
            }
}

TEST(MemeScene, CoolFaceStartsUprightAndRaised)
{
    // At t = 0 the head is not turned and bobs 0.6 down; the face outline
    // starts at its rightmost point.
    const QPointF first = coolFrame(0).shapes[2].polygons[0][0];
    EXPECT_NEAR(first.x(), 41 + 39.5, 1e-9);
    EXPECT_NEAR(first.y(), 57 + 0.6, 1e-9);
    EXPECT_NEAR(coolFrame(0).shapes[2].gradientCenter.y(), 36 + 0.6, 1e-9);
}

TEST(MemeScene, PaintFillsTheCentredSquare)
{
    for (const auto &frame : {thinkingFrame(0.3), coolFrame(0.3)}) {
        const QImage wide = drawn(frame, {200, 100});
        const QRect box = inkBox(wide);
        ASSERT_FALSE(box.isEmpty());
        EXPECT_GE(box.left(), 50);
        EXPECT_LE(box.right(), 149);
        // The same face as in a 100 x 100 picture, moved by 50.
        const QImage square = drawn(frame, {100, 100});
        EXPECT_EQ(wide.copy(50, 0, 100, 100), square);
    }
}

TEST(MemeScene, PaintIntoAnEmptyRectangleDrawsNothing)
{
    QImage image(60, 60, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setOpacity(0.5);
    for (const QRectF rect : {QRectF(0, 0, 0, 50), QRectF(0, 0, 50, 0), QRectF(0, 0, -10, 50)})
        paint(painter, coolFrame(0), originalColors(), rect);
    EXPECT_EQ(painter.opacity(), 0.5);
    EXPECT_EQ(painter.transform(), QTransform());
    painter.end();
    EXPECT_TRUE(inkBox(image).isEmpty());
}

TEST(MemeScene, RolesTakeTheirColours)
{
    // The thinking face's centre is face colour, its hand in the hand colour.
    Colors colours = originalColors();
    colours[Face] = QColor(0, 0, 255);
    QImage image(120, 120, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paint(painter, thinkingFrame(0.5), colours, QRectF(0, 0, 120, 120));
    painter.end();
    int blue = 0;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 120; ++x)
            blue += image.pixel(x, y) == qRgb(0, 0, 255);
    EXPECT_GT(blue, 3000);
}
