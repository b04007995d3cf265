// The painted emoji face item of the interface (PaintedMemeFace in QML):
// the frame of the current 5 ms animation step of the thinking or the cool
// face, in five role colours, centred in the item's shorter side. Faces of
// up to 96 texture pixels come from a process-wide cache of small images;
// larger ones are drawn as vectors on every repaint. The item does not
// advance by itself: its user moves `time`.
#pragma once

#include "faces/MemeScene.h"

#include <QImage>
#include <QQuickPaintedItem>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace tavrine {

class MemeFace : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(PaintedMemeFace)
    Q_PROPERTY(bool cool READ cool WRITE setCool NOTIFY coolChanged)
    Q_PROPERTY(double time READ time WRITE setTime NOTIFY timeChanged)
    Q_PROPERTY(QStringList colors READ colors WRITE setColors NOTIFY colorsChanged)

public:
    static constexpr int kThinkingFrames = 240;
    static constexpr int kCoolFrames = 104;
    static constexpr double kStepMs = 5;
    // Larger faces are not cached.
    static constexpr int kCachedPixels = 96;

    explicit MemeFace(QQuickItem *parent = nullptr);

    bool cool() const { return m_cool; }
    void setCool(bool cool);
    double time() const { return m_time; }
    void setTime(double time);
    QStringList colors() const { return m_colors; }
    void setColors(const QStringList &colors);
    const meme::Colors &resolvedColors() const { return m_resolved; }

    void paint(QPainter *painter) override;

    // The loop frame that `time` shows: floor(time / 5) modulo the loop's
    // frames, a negative time wrapping too; a time that is not finite
    // shows frame 0.
    static int frameAt(double time, bool cool);
    // The picture of one frame, pixels square, rendered on a miss; shared
    // by every item of the process and safe from any thread.
    static QImage cachedFrame(bool cool, int pixels, int frame, const meme::Colors &colors);
    static int cachedFrameCount();

signals:
    void coolChanged();
    void timeChanged();
    void colorsChanged();

private:
    bool m_cool = false;
    double m_time = 0;
    QStringList m_colors;
    meme::Colors m_resolved = meme::originalColors();
};

} // namespace tavrine
