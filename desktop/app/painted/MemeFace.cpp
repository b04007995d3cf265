/*
 * Draws an animated face whose time is cut into fixed steps, each step being one frame of a
 * repeating loop. Setters request a repaint only when the picture can differ, and paint() turns
 * the time into a frame number. Small faces come from a process-wide image cache shared by all
 * items and guarded by a mutex; larger ones are painted directly each time.
 */
#include "MemeFace.h"

#include <QByteArray>
#include <QCache>
#include <QMutex>
#include <QMutexLocker>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tavrine {

namespace {

// The limit is in bytes because each image is inserted with its byte size as cost: a 100 pixel
// square takes 40,000, so about 314 fit.
constexpr int kCacheBytes = 12 * 1024 * 1024;

int framesOf(bool cool)
{
    return cool ? MemeFace::kCoolFrames : MemeFace::kThinkingFrames;
}

// Steps are compared as doubles: a huge or odd time never meets an
// integer conversion.
double stepOf(double time)
{
    return std::floor(time / MemeFace::kStepMs);
}

QByteArray cacheKey(bool cool, int pixels, int frame, const meme::Colors &colors)
{
    // The commas keep numbers apart: frame 1 at 23 pixels and frame 12 at 3 pixels would otherwise
    // share a key.
    QByteArray key = QByteArray::number(cool ? 1 : 0) + ',' + QByteArray::number(frame) + ','
                     + QByteArray::number(pixels);
    for (const QColor &colour : colors)
        key += ',' + QByteArray::number(colour.rgba(), 16);
    return key;
}

struct FrameCache {
    QMutex mutex;
    QCache<QByteArray, QImage> images {kCacheBytes};
};

FrameCache &frameCache()
{
    static FrameCache cache;
    return cache;
}

meme::Frame frameOf(bool cool, double t)
{
    return cool ? meme::coolFrame(t) : meme::thinkingFrame(t);
}

} // namespace

MemeFace::MemeFace(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    connect(this, &QQuickPaintedItem::textureSizeChanged, this, [this] { update(); });
}

void MemeFace::setCool(bool cool)
{
    if (cool == m_cool)
        return;
    m_cool = cool;
    emit coolChanged();
    update();
}

void MemeFace::setTime(double time)
{
    // NaN never equals itself, so without the second test setting NaN repeatedly would signal
    // every time.
    if (time == m_time || (std::isnan(time) && std::isnan(m_time)))
        return;
    const double before = stepOf(m_time);
    const double after = stepOf(time);
    m_time = time;
    emit timeChanged();
    // Not finite: the step reads NaN, never equal; one repaint is right.
    if (!(before == after))
        update();
}

void MemeFace::setColors(const QStringList &colors)
{
    if (colors == m_colors)
        return;
    m_colors = colors;
    // Starts from the originals each time, so a missing or unreadable entry falls back to its
    // original colour, not to the previous one. Surplus entries are ignored.
    m_resolved = meme::originalColors();
    for (int i = 0; i < int(m_resolved.size()) && i < colors.size(); ++i) {
        const QColor colour = QColor::fromString(colors.at(i));
        if (colour.isValid())
            m_resolved[i] = colour;
    }
    emit colorsChanged();
    update();
}

int MemeFace::frameAt(double time, bool cool)
{
    if (!std::isfinite(time))
        return 0;
    const double frames = framesOf(cool);
    double frame = std::fmod(stepOf(time), frames);
    // A time just below zero has step -1, which wraps to the last frame.
    if (frame < 0)
        frame += frames;
    // fmod of an exact whole number is exact; the guard is for -0 and
    // rounding at the wrap.
    return std::clamp(int(frame), 0, int(frames) - 1);
}

QImage MemeFace::cachedFrame(bool cool, int pixels, int frame, const meme::Colors &colors)
{
    const QByteArray key = cacheKey(cool, pixels, frame, colors);
    FrameCache &cache = frameCache();
    // Held until the return: a hit must be copied before another thread can evict it.
    QMutexLocker lock(&cache.mutex);
    if (const QImage *hit = cache.images.object(key))
        return *hit;
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    const double loop = cool ? kCoolFrames * kStepMs : kThinkingFrames * kStepMs;
    meme::paint(painter, frameOf(cool, frame * kStepMs / loop), colors, QRectF(0, 0, pixels, pixels));
    painter.end();
    // The cache owns the copy and may delete it at once if it is too costly, so the local image is
    // returned.
    cache.images.insert(key, new QImage(image), image.sizeInBytes());
    return image;
}

int MemeFace::cachedFrameCount()
{
    FrameCache &cache = frameCache();
    QMutexLocker lock(&cache.mutex);
    return int(cache.images.size());
}

void MemeFace::paint(QPainter *painter)
{
    const double side = std::min(width(), height());
    // Device pixels, rounded up: a side of 33 at scale 1.25 gives 41.25, so 42.
    const double scaled = std::ceil(side * painter->combinedTransform().m11());
    // Written this way round so that NaN is rejected too.
    if (!(scaled > 0))
        return;
    const int frames = framesOf(m_cool);
    const int frame = frameAt(m_time, m_cool);
    if (scaled > kCachedPixels) {
        meme::paint(*painter, frameOf(m_cool, double(frame) / frames), m_resolved, QRectF(0, 0, width(), height()));
        return;
    }
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
    const QImage image = cachedFrame(m_cool, int(scaled), frame, m_resolved);
    painter->drawImage(QRectF((width() - side) / 2, (height() - side) / 2, side, side), image,
                       QRectF(0, 0, image.width(), image.height()));
}

} // namespace tavrine
