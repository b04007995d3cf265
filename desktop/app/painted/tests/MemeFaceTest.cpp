// The painted face: which frame a time shows (odd times included), when
// it repaints, how colour texts resolve, when the shared frame cache is
// used and that it holds up under several painting threads.
#include "MemeFace.h"
#include "PaintedImage.h"

#include <QGuiApplication>
#include <QPainter>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

using namespace tavrine;

namespace {

// Counts the scene graph's calls of paint().
class CountingFace : public MemeFace {
public:
    // Tests compare this before and after a window frame; the difference tells whether the face
    // was repainted.
    int paints = 0;
    void paint(QPainter *painter) override
    {
        ++paints;
        MemeFace::paint(painter);
    }
};

// Colours no other case uses, so that cache counts are this case's own.
QStringList ownColours(int seed)
{
    // Only the red byte follows the seed: 12 gives #0c0709. Seeds that differ by a multiple of 256
    // would share cache entries.
    return {QStringLiteral("#%1%2%3").arg(seed % 256, 2, 16, QLatin1Char('0')).arg(7, 2, 16, QLatin1Char('0')).arg(9, 2, 16, QLatin1Char('0'))};
}

// Paints the face as a texture of a scaled display would show it: side 64 at scale 1.5 becomes a
// 96 pixel image.
QImage paintedAt(MemeFace &face, int side, double scale)
{
    face.setSize(QSizeF(side, side));
    const int pixels = int(std::ceil(side * scale));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.scale(scale, scale);
    face.paint(&painter);
    painter.end();
    return image;
}

} // namespace

// Worked rows: 525 / 5 is step 105, which is frame 1 of 104; -1 / 5 rounds down to step -1, which
// wraps to the last frame, 239 or 103.
TEST(MemeFace, FrameOfTimeTable)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    const struct {
        double time;
        bool cool;
        int frame;
    } cases[] = {
        {0, false, 0},
        {4.9, false, 0},
        {5, false, 1},
        {525, true, 1},
        {520, true, 0},
        {1200, false, 0},
        {1195, false, 239},
        {-1, false, 239},
        {-1, true, 103},
        {-520, true, 0},
        {std::nan(""), false, 0},
        {inf, true, 0},
        {-inf, false, 0},
        // Far beyond any integer: still a frame of the loop.
        {1e300, false, int(std::fmod(std::floor(1e300 / 5), 240))},
        {-1e300, true, int(std::fmod(std::floor(-1e300 / 5), 104) + (std::fmod(std::floor(-1e300 / 5), 104) < 0 ? 104 : 0))},
        {double(std::numeric_limits<qint64>::max()) * 8, false, int(std::fmod(std::floor(double(std::numeric_limits<qint64>::max()) * 8 / 5), 240))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.time);
        const int frame = MemeFace::frameAt(c.time, c.cool);
        EXPECT_EQ(frame, c.frame);
        EXPECT_GE(frame, 0);
        EXPECT_LT(frame, c.cool ? 104 : 240);
    }
}

TEST(MemeFace, PaintsTheFrameItsTimeSelects)
{
    const struct {
        double time;
        bool cool;
        int frame;
    } cases[] = {{525, true, 1}, {1200, false, 0}, {-1, false, 239}, {-1, true, 103}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.time);
        MemeFace face;
        face.setCool(c.cool);
        face.setTime(c.time);
        const QImage painted = test::paintedImage(face, 48, 48);
        EXPECT_EQ(painted, MemeFace::cachedFrame(c.cool, 48, c.frame, meme::originalColors()));
        // A frame seven steps away must look different, or the equality above would also hold for
        // a face that ignored its time.
        EXPECT_NE(painted, MemeFace::cachedFrame(c.cool, 48, (c.frame + 7) % (c.cool ? 104 : 240), meme::originalColors()));
    }
}

TEST(MemeFace, RepaintsOnlyOnANewStep)
{
    // The face has to sit in a shown window, because the scene graph decides here when paint()
    // runs.
    QQuickWindow window;
    window.resize(80, 80);
    CountingFace face;
    face.setParentItem(window.contentItem());
    face.setSize(QSizeF(64, 64));
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return face.paints > 0; }, 5000));

    // Waits for a frame of the window, which paints the face when it is dirty.
    const auto nextFrame = [&] {
        // The spy exists before the update is requested, so the swap cannot be missed. Asking the
        // window for a frame leaves a clean face clean, which makes a count of zero meaningful.
        QSignalSpy swapped(&window, &QQuickWindow::frameSwapped);
        window.update();
        return swapped.wait(5000);
    };
    // Lets repaints left over from showing the window finish before counting starts.
    ASSERT_TRUE(nextFrame());
    QSignalSpy changed(&face, &MemeFace::timeChanged);
    // The rows run in order, each starting from the time the previous one left. 4.9 stays in step
    // 0, 5 enters step 1 and 9.99 stays there. The repeated NaN must count as unchanged although
    // NaN differs from itself in a plain comparison.
    const struct {
        double time;
        bool emits;
        bool repaints;
    } steps[] = {{4.9, true, false}, {4.9, false, false}, {5, true, true}, {9.99, true, false},
                 {-0.1, true, true}, {std::nan(""), true, true}, {std::nan(""), false, false}, {0, true, true}};
    for (const auto &step : steps) {
        SCOPED_TRACE(step.time);
        const int paints = face.paints;
        const qsizetype emitted = changed.size();
        face.setTime(step.time);
        EXPECT_EQ(changed.size() - emitted, step.emits ? 1 : 0);
        ASSERT_TRUE(nextFrame());
        EXPECT_EQ(face.paints - paints, step.repaints ? 1 : 0);
    }
    // A new face, new colours and a new texture size repaint too.
    for (const auto &change : std::vector<std::function<void()>> {
             [&] { face.setCool(true); }, [&] { face.setColors({QStringLiteral("#123456")}); },
             [&] { face.setTextureSize(QSize(100, 100)); }}) {
        const int paints = face.paints;
        change();
        ASSERT_TRUE(nextFrame());
        EXPECT_EQ(face.paints - paints, 1);
    }
}

TEST(MemeFace, ColourTextsTable)
{
    const meme::Colors original = meme::originalColors();
    // A missing, empty or unreadable text keeps its role's original colour, and a sixth text is
    // ignored. Eight digits carry alpha first, so #80FF0000 is half transparent red.
    const struct {
        QStringList texts;
        meme::Colors expected;
    } cases[] = {
        {{"#FF0000", "no colour"}, {QColor(255, 0, 0), original[1], original[2], original[3], original[4]}},
        {{}, original},
        {{"#80FF0000", "red", "#0f0", "", "#AABBCC", "#FFFFFF"},
         {QColor(255, 0, 0, 0x80), QColor(255, 0, 0), QColor(0, 255, 0), original[3], QColor(0xAA, 0xBB, 0xCC)}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.texts.join(QLatin1Char(' ')).toStdString());
        MemeFace face;
        // Start from another list, so that each case, the empty one included, is a change that
        // emits. It also shows that roles fall back to the originals and not to the previous
        // colours.
        face.setColors({QStringLiteral("#010203")});
        QSignalSpy changed(&face, &MemeFace::colorsChanged);
        face.setColors(c.texts);
        EXPECT_EQ(changed.size(), 1);
        for (int role = 0; role < 5; ++role)
            EXPECT_EQ(face.resolvedColors()[role].rgba(), c.expected[role].rgba()) << "role " << role;
        // Setting an equal list again must stay silent.
        face.setColors(c.texts);
        EXPECT_EQ(changed.size(), 1);
    }
}

TEST(MemeFace, SmallFacesComeFromTheCacheLargeOnesAreDrawn)
{
    // The limit counts texture pixels, not item size: 64 at 1.5 and 48 at 2 both make 96 and are
    // cached, while 72 at 1.5 makes 108 and is not.
    const struct {
        int side;
        double scale;
        int newEntries;
    } cases[] = {{96, 1, 1}, {97, 1, 0}, {64, 1.5, 1}, {72, 1.5, 0}, {48, 2, 1}};
    int seed = 11;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.side * c.scale);
        MemeFace face;
        // A fresh seed per case, so no case finds an entry that an earlier one left.
        face.setColors(ownColours(++seed));
        const int before = MemeFace::cachedFrameCount();
        const QImage image = paintedAt(face, c.side, c.scale);
        EXPECT_EQ(MemeFace::cachedFrameCount() - before, c.newEntries);
        // A repaint of the same frame reuses the entry.
        paintedAt(face, c.side, c.scale);
        EXPECT_EQ(MemeFace::cachedFrameCount() - before, c.newEntries);
        // Cached or not, the face fills the texture's side.
        int left = image.width(), right = -1;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) > 0) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        // At 96 pixels the face must begin left of column 16 and reach past column 80. A blank
        // image keeps the starting values and fails both checks.
        EXPECT_LT(left, image.width() / 6);
        EXPECT_GT(right, image.width() * 5 / 6);
    }
}

TEST(MemeFace, EqualItemsShareEntries)
{
    const QStringList colours = ownColours(201);
    const int before = MemeFace::cachedFrameCount();
    MemeFace first, second;
    for (MemeFace *face : {&first, &second}) {
        face->setCool(true);
        face->setColors(colours);
        // 12 ms is step 2 for both items, so the second one should find the picture of the first;
        // 17 ms below is step 3.
        face->setTime(12);
    }
    const QImage a = test::paintedImage(first, 40, 40);
    const QImage b = test::paintedImage(second, 40, 40);
    EXPECT_EQ(a, b);
    EXPECT_EQ(MemeFace::cachedFrameCount() - before, 1);
    // Another frame is another entry.
    second.setTime(17);
    test::paintedImage(second, 40, 40);
    EXPECT_EQ(MemeFace::cachedFrameCount() - before, 2);
}

TEST(MemeFace, WideItemShowsTheFaceInItsCentredSquare)
{
    MemeFace face;
    const QImage wide = test::paintedImage(face, 100, 40);
    const QImage square = test::paintedImage(face, 40, 40);
    // The square starts at (100 - 40) / 2 = 30, a whole pixel, so the two pictures can be compared
    // exactly.
    EXPECT_EQ(wide.copy(30, 0, 40, 40), square);
    // Columns 29 and 70 are the first ones outside the square on either side.
    for (int y = 0; y < 40; ++y)
        for (int x : {0, 29, 70, 99})
            ASSERT_EQ(qAlpha(wide.pixel(x, y)), 0);
    // No width, nothing drawn.
    face.setSize(QSizeF(0, 40));
    QImage blank(40, 40, QImage::Format_ARGB32_Premultiplied);
    blank.fill(Qt::transparent);
    QPainter painter(&blank);
    face.paint(&painter);
    painter.end();
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ(qAlpha(blank.pixel(x, y)), 0);
}

TEST(MemeFace, ThreadsPaintingAtOnceGetTheSamePictures)
{
    const meme::Colors colours {QColor(1, 2, 3), QColor(4, 5, 6), QColor(7, 8, 9), QColor(10, 11, 12), QColor(13, 14, 15)};
    constexpr int kThreads = 8;
    constexpr int kFrames = 24;
    // Sized before the threads start, and each thread appends only to its own inner list, so no
    // lock is needed.
    std::vector<std::vector<QImage>> seen(kThreads);
    std::atomic<int> ready {0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            ++ready;
            // Spin until all threads have arrived, so that their first cache misses overlap.
            while (ready.load() < kThreads) { }
            for (int f = 0; f < kFrames; ++f) {
                // 7 and 24 have no common factor, so each thread visits all 24 frames once, in its
                // own order. Even threads draw the cool face and odd ones the thinking face;
                // threads 0 and 6, for example, ask for the same pictures at different moments.
                const int frame = (f * 7 + i) % kFrames;
                seen[i].push_back(MemeFace::cachedFrame(i % 2 == 0, 32 + (f % 3), frame, colours));
                // Large faces bypass the cache and build their frames here.
                QImage big(120, 120, QImage::Format_ARGB32_Premultiplied);
                QPainter painter(&big);
                meme::paint(painter, i % 2 == 0 ? meme::coolFrame(frame / 104.0) : meme::thinkingFrame(frame / 240.0),
                            colours, QRectF(0, 0, 120, 120));
            }
        });
    }
    // All threads must have ended before their lists are read.
    for (std::thread &thread : threads)
        thread.join();
    for (int i = 0; i < kThreads; ++i)
        for (int f = 0; f < kFrames; ++f) {
            // Frame, face and size must be computed exactly as in the threads, or the comparison
            // would pair different pictures.
            const int frame = (f * 7 + i) % kFrames;
            ASSERT_EQ(seen[i][f], MemeFace::cachedFrame(i % 2 == 0, 32 + (f % 3), frame, colours));
        }
}
