// What the self-test knows of the window's items: walking them, whether
// one shows, what QML type it is, and which popups are hover hints.
#pragma once

#include <QList>
#include <QPointer>
#include <QString>

#include <functional>

class QObject;
class QQuickItem;

namespace tavrine {

// Depth first from item, the item before its children, children in order.
void eachItem(QQuickItem *item, const std::function<void(QQuickItem *)> &visit);
// An item counts as shown when it and every ancestor are visible with an
// opacity of at least 0.05, and it is more than 1 wide and high.
bool shown(const QQuickItem *item);
// True when the item, or any class it derives from, is the QML type named.
bool is(const QObject *object, const QString &typeName);
// The QML type name of the object's own class.
QString typeOf(const QObject *object);
// A hover hint opens by itself under a resting pointer, whatever the click
// before did: it is no answer to anything.
bool isHint(const QPointer<QQuickItem> &popup);
// True when a popup open now wasn't open before, hover hints left out.
bool anyNewPopup(const QList<QPointer<QQuickItem>> &now, const QList<QPointer<QQuickItem>> &before);

} // namespace tavrine
