#include "TextMenuFilter.h"

#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>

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
    return window ? topTextItem(window->contentItem(), scenePos) : nullptr;
}

// Walks the items under the point from the top down, as a press is handed
// out: children above their parent, the higher z (and the later sibling)
// first, hidden and disabled branches skipped. The first text item reached
// is the answer; an item that takes presses reached before any text item
// covers the field (a button, a popup's dimmed layer), so there is none.
// Items that take no presses (full-window overlays, wheel areas) let the
// walk go on below them.
QQuickItem *TextMenuFilter::topTextItem(QQuickItem *item, QPointF scenePos, bool *covered)
{
    bool coveredHere = false;
    if (!covered)
        covered = &coveredHere;
    const bool inside = item->contains(item->mapFromScene(scenePos));
    if (item->clip() && !inside)
        return nullptr;
    QList<QQuickItem *> children = item->childItems();
    std::stable_sort(children.begin(), children.end(),
                     [](const QQuickItem *a, const QQuickItem *b) { return a->z() < b->z(); });
    for (auto it = children.crbegin(); it != children.crend() && !*covered; ++it) {
        QQuickItem *child = *it;
        if (!child->isVisible() || !child->isEnabled())
            continue;
        if (QQuickItem *found = topTextItem(child, scenePos, covered))
            return found;
    }
    if (*covered || !inside)
        return nullptr;
    if (isTextItem(item))
        return item;
    // The popup layer takes every button but passes on what no popup
    // wants; a popup, and a modal popup's dimmed layer, cover what lies
    // below them.
    if (item->inherits("QQuickOverlay"))
        return nullptr;
    const QQuickItem *parent = item->parentItem();
    if (item->acceptedMouseButtons() != Qt::NoButton || (parent && parent->inherits("QQuickOverlay")))
        *covered = true;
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
