#include "TextMenuFilter.h"

#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>

namespace tavrine {

namespace {

// QQuickTextInput and QQuickTextEdit are private classes: ask by name,
// which also matches every subclass (TextField, TextArea).
bool isTextItem(const QQuickItem *item)
{
    return item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit");
}

} // namespace

TextMenuFilter::TextMenuFilter(QObject *parent)
    : QObject(parent)
{ }

QQuickItem *TextMenuFilter::textItemAt(QQuickWindow *window, QPointF scenePos)
{
    if (!window)
        return nullptr;
    QQuickItem *current = window->contentItem();
    while (current) {
        const QPointF local = current->mapFromScene(scenePos);
        QQuickItem *child = current->childAt(local.x(), local.y());
        if (!child)
            break;
        current = child;
    }
    for (QQuickItem *item = current; item; item = item->parentItem()) {
        if (isTextItem(item))
            return item->isEnabled() && item->isVisible() ? item : nullptr;
    }
    return nullptr;
}

bool TextMenuFilter::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease)
        return false;
    // Only mouse events reach the cast: a window being torn down still sends
    // its own events here after it stopped being a QQuickWindow.
    auto *window = qobject_cast<QQuickWindow *>(watched);
    if (!window)
        return false;
    if (type == QEvent::MouseButtonRelease) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (m_swallowRelease && mouse->button() == Qt::RightButton) {
            m_swallowRelease = false;
            return true;
        }
        return false;
    }
    const auto *mouse = static_cast<QMouseEvent *>(event);
    if (mouse->button() != Qt::RightButton)
        return false;
    QQuickItem *item = textItemAt(window, mouse->scenePosition());
    if (!item)
        return false;
    const QPointF at = item->mapFromScene(mouse->scenePosition());
    m_swallowRelease = true;
    emit requested(item, at.x(), at.y());
    return true;
}

} // namespace tavrine
