// Prints what a painted face costs: building a frame of each face, drawing
// it as vectors at the sizes the interface uses, and a frame cache hit
// against a miss.
#include "MemeFace.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>

using namespace tavrine;

namespace {

// Average wall time of one call over `rounds` calls, which must be above zero. The work receives
// the round number, so it can pick a different frame each time.
template <typename F> double microsecondsPer(int rounds, F &&work)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < rounds; ++i)
        work(i);
    return double(timer.nsecsElapsed()) / rounds / 1e3;
}

} // namespace

int main(int argc, char **argv)
{
    // Has to be set before the application object, which loads the platform plugin when it is
    // constructed. No display is needed then.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Volatile, so the compiler cannot drop frame builds whose results are otherwise unused.
    volatile qsizetype sink = 0;

    QElapsedTimer first;
    first.start();
    // Comes before the other measurements, because later calls find the art already parsed.
    sink = sink + meme::thinkingFrame(0).shapes.size() + meme::coolFrame(0).shapes.size();
    std::printf("first frames (art parsed once): %.0f us\n", first.nsecsElapsed() / 1e3);

    std::printf("thinking frame build: %.1f us\n",
                microsecondsPer(2000, [&](int i) { sink = sink + meme::thinkingFrame((i % 240) / 240.0).shapes.size(); }));
    std::printf("cool frame build: %.1f us\n",
                microsecondsPer(2000, [&](int i) { sink = sink + meme::coolFrame((i % 104) / 104.0).shapes.size(); }));

    const meme::Colors colours = meme::originalColors();
    // These draw directly through meme::paint() and leave the frame cache untouched, so the misses
    // measured further down are real ones.
    for (const int side : {22, 72, 108, 152}) {
        QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
        for (const bool cool : {false, true}) {
            const int frames = cool ? MemeFace::kCoolFrames : MemeFace::kThinkingFrames;
            // The time includes clearing the image and setting up the painter.
            const double us = microsecondsPer(300, [&](int i) {
                image.fill(Qt::transparent);
                QPainter painter(&image);
                const double t = double(i % frames) / frames;
                meme::paint(painter, cool ? meme::coolFrame(t) : meme::thinkingFrame(t), colours,
                            QRectF(0, 0, side, side));
            });
            std::printf("%s face, build and paint at %d px: %.1f us\n", cool ? "cool" : "thinking", side, us);
        }
    }

    // Misses: every frame of the loop once; hits: the same frames again.
    for (const int pixels : {22, 72, 96}) {
        // The round count equals the loop length, so no frame repeats, and each size needs its own
        // pictures.
        const double miss = microsecondsPer(MemeFace::kThinkingFrames, [&](int i) {
            sink = sink + MemeFace::cachedFrame(false, pixels, i, colours).width();
        });
        const double hit = microsecondsPer(100'000, [&](int i) {
            sink = sink + MemeFace::cachedFrame(false, pixels, i % MemeFace::kThinkingFrames, colours).width();
        });
        std::printf("cache at %d px: miss %.1f us, hit %.2f us\n", pixels, miss, hit);
    }
    std::printf("cache entries: %d\n", MemeFace::cachedFrameCount());
    return 0;
}
