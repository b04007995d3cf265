// The painted stroke icon item of the interface (PaintedMorphIcon in QML):
// draws one icon of the built-in table as round-capped lines on its
// 24-unit grid, in one colour, centred in the item's shorter side. A new
// icon replaces the old one at once; `active`, `dots` and `dotScale` are
// kept for the busy orb but draw nothing yet.
#pragma once

#include <QColor>
#include <QList>
#include <QPointF>
#include <QQuickPaintedItem>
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

signals:
    void iconChanged();
    void colorChanged();
    void activeChanged();
    void iconFractionChanged();
    void dotsChanged();
    void dotScaleChanged();
    void lineWidthChanged();

private:
    struct Line {
        QList<QPointF> points;
        bool closed = false;
    };

    QString m_icon;
    // Flattened on the GUI thread when the icon is set, so painting (which
    // may run on the render thread) only reads finished points.
    QList<Line> m_lines;
    QColor m_color = Qt::white;
    bool m_active = false;
    double m_iconFraction = 1.0;
    int m_dots = 72;
    double m_dotScale = 2.0;
    double m_lineWidth = 2.0;
};

} // namespace tavrine
