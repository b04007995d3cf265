// The painted stroke icon item of the interface (PaintedMorphIcon in QML):
// draws one icon of the built-in table as round-capped lines on its
// 24-unit grid, in one colour, centred in the item's shorter side. A new
// icon morphs from the shape on screen into the new one on a spring;
// `active` dissolves the lines into a turning orb of dots (the busy mark)
// and turning it off flies the dots back onto the lines.
#pragma once

#include "icons/MorphPlan.h"

#include <QColor>
#include <QElapsedTimer>
#include <QList>
#include <QPointF>
#include <QQuickPaintedItem>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

namespace tavrine {

class MorphIcon : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(PaintedMorphIcon)
    Q_PROPERTY(QString icon READ icon WRITE setIcon NOTIFY iconChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(double iconFraction READ iconFraction WRITE setIconFraction NOTIFY iconFractionChanged)
    Q_PROPERTY(int dots READ dots WRITE setDots NOTIFY dotsChanged)
    Q_PROPERTY(double dotScale READ dotScale WRITE setDotScale NOTIFY dotScaleChanged)
    Q_PROPERTY(double lineWidth READ lineWidth WRITE setLineWidth NOTIFY lineWidthChanged)

public:
    // One projected orb dot: on the unit sphere, x right, y up, z toward
    // the viewer; `index` is its place in the orb.
    struct Dot {
        double x = 0;
        double y = 0;
        double z = 0;
        int index = 0;
    };
    // A dot of the orb as latitude and longitude, radians.
    struct SpherePoint {
        double latitude = 0;
        double longitude = 0;
    };

    explicit MorphIcon(QQuickItem *parent = nullptr);

    QString icon() const { return m_icon; }
    void setIcon(const QString &name);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    bool active() const { return m_active; }
    void setActive(bool active);
    double iconFraction() const { return m_iconFraction; }
    void setIconFraction(double fraction);
    int dots() const { return m_dots; }
    void setDots(int dots);
    double dotScale() const { return m_dotScale; }
    void setDotScale(double scale);
    double lineWidth() const { return m_lineWidth; }
    void setLineWidth(double width);

    void paint(QPainter *painter) override;

    static QList<SpherePoint> sphere(int n);
    static QList<Dot> frame(const QList<SpherePoint> &points, double phase);
    static QList<QPointF> iconTargets(const QList<Stroke> &strokes, const QList<SpherePoint> &points);

    // One animation step of `ms` milliseconds (capped at 64); the timer
    // calls it with the time measured since the last step. Returns whether
    // anything still moves.
    bool advance(double ms);
    double morphPosition() const { return m_morph; }
    double activation() const { return m_activation; }
    double phase() const { return m_phase; }
    bool ticking() const { return m_timer.isActive(); }
    const MorphPlan &plan() const { return m_plan; }

signals:
    void iconChanged();
    void colorChanged();
    void activeChanged();
    void iconFractionChanged();
    void dotsChanged();
    void dotScaleChanged();
    void lineWidthChanged();

private:
    void rebuildOrb();
    void ensureTicking();
    void tick();

    QString m_icon;
    QColor m_color = Qt::white;
    bool m_active = false;
    double m_iconFraction = 1.0;
    int m_dots = 72;
    double m_dotScale = 2.0;
    double m_lineWidth = 2.0;

    MorphPlan m_plan;
    // The current icon's own strokes, copied when it is set: painting may
    // run on the render thread and must not reach the shared icon cache.
    QList<Stroke> m_strokes;
    double m_morph = 1.0;
    double m_morphVelocity = 0;
    double m_activation = 0;
    double m_activationFrom = 0;
    double m_activationElapsed = 0;
    double m_activationDuration = 0;
    double m_phase = 0;
    QList<SpherePoint> m_orb;
    QList<QPointF> m_targets;
    QTimer m_timer;
    QElapsedTimer m_clock;
};

} // namespace tavrine
