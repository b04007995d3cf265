#include "FlagIcon.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

namespace tavrine {

namespace {

// Badges of several windows may paint on several render threads at once;
// the cache and the shared renderers are used under this lock.
QMutex g_lock;

} // namespace

FlagIcon::FlagIcon(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    connect(this, &QQuickPaintedItem::textureSizeChanged, this, [this] { update(); });
}

QString FlagIcon::pathOf(const QString &code)
{
    return QStringLiteral(":/qt/qml/Tavrine/resources/flags/") + code + QStringLiteral(".svg");
}

void FlagIcon::setCode(const QString &code)
{
    const QString lower = code.toLower();
    if (lower == m_code)
        return;
    m_code = lower;
    // The set also holds regional flags with longer names; those never show.
    m_valid = m_code.size() == 2 && QFile::exists(pathOf(m_code));
    emit codeChanged();
    update();
}

std::shared_ptr<QSvgRenderer> FlagIcon::rendererFor(const QString &code)
{
    static QHash<QString, std::shared_ptr<QSvgRenderer>> cache;
    const auto found = cache.constFind(code);
    if (found != cache.constEnd())
        return found.value();
    auto renderer = std::make_shared<QSvgRenderer>(pathOf(code));
    // A broken picture is remembered as nothing, so it is not read again.
    if (!renderer->isValid())
        renderer.reset();
    cache.insert(code, renderer);
    return renderer;
}

void FlagIcon::paint(QPainter *painter)
{
    if (!m_valid)
        return;
    const QMutexLocker locked(&g_lock);
    const std::shared_ptr<QSvgRenderer> renderer = rendererFor(m_code);
    if (!renderer)
        return;
    painter->setRenderHint(QPainter::Antialiasing, true);
    const qreal side = qMin(width(), height());
    const QRectF square((width() - side) / 2, (height() - side) / 2, side, side);
    QPainterPath circle;
    circle.addEllipse(square);
    painter->setClipPath(circle, Qt::ReplaceClip);
    renderer->render(painter, square);
    painter->setClipping(false);
    painter->setPen(QPen(QColor(0, 0, 0, 64), 0.5, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter->setBrush(Qt::NoBrush);
    painter->drawEllipse(square.adjusted(0.25, 0.25, -0.25, -0.25));
}

} // namespace tavrine
