#include "MorphIcon.h"

#include "icons/Icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>

namespace tavrine {

namespace {

constexpr double kGrid = 24.0;

template <typename T> bool store(T &field, const T &value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}

bool storeReal(double &field, double value)
{
    if (qFuzzyCompare(field, value) || (qFuzzyIsNull(field) && qFuzzyIsNull(value)))
        return false;
    field = value;
    return true;
}

} // namespace

MorphIcon::MorphIcon(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    connect(this, &QQuickPaintedItem::textureSizeChanged, this, [this] { update(); });
}

void MorphIcon::setIcon(const QString &name)
{
    if (!store(m_icon, name))
        return;
    m_lines.clear();
    for (const QString &text : Icons::paths().value(name)) {
        QList<bool> closed;
        const QList<QList<QPointF>> contours = Icons::contours(text, &closed);
        for (int i = 0; i < contours.size(); ++i)
            m_lines.append({contours.at(i), closed.value(i)});
    }
    emit iconChanged();
    update();
}

void MorphIcon::setColor(const QColor &color)
{
    if (store(m_color, color)) {
        emit colorChanged();
        update();
    }
}

void MorphIcon::setActive(bool active)
{
    if (store(m_active, active))
        emit activeChanged();
}

void MorphIcon::setIconFraction(double fraction)
{
    if (storeReal(m_iconFraction, fraction)) {
        emit iconFractionChanged();
        update();
    }
}

void MorphIcon::setDots(int dots)
{
    if (store(m_dots, dots))
        emit dotsChanged();
}

void MorphIcon::setDotScale(double scale)
{
    if (storeReal(m_dotScale, scale))
        emit dotScaleChanged();
}

void MorphIcon::setLineWidth(double width)
{
    if (storeReal(m_lineWidth, width)) {
        emit lineWidthChanged();
        update();
    }
}

void MorphIcon::paint(QPainter *painter)
{
    // Item coordinates: the texture size only sets the painter's scale.
    const double side = qMin(width(), height()) * m_iconFraction;
    if (side <= 0 || m_lines.isEmpty())
        return;
    const double unit = side / kGrid;

    painter->setRenderHint(QPainter::Antialiasing);
    painter->translate((width() - side) / 2.0, (height() - side) / 2.0);
    painter->scale(unit, unit);
    QPen pen(m_color, m_lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    for (const Line &line : m_lines) {
        if (line.points.isEmpty())
            continue;
        QPainterPath path(line.points.first());
        for (qsizetype i = 1; i < line.points.size(); ++i)
            path.lineTo(line.points.at(i));
        if (line.closed)
            path.closeSubpath();
        // A line of one point (a dot) still shows as a round cap.
        if (line.points.size() == 1)
            path.lineTo(line.points.first());
        painter->drawPath(path);
    }
}

} // namespace tavrine
