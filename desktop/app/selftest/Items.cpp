/*
 * Walks the item tree and tells what an item is and whether it shows, reading live state and
 * keeping none of its own. Type questions rest on the meta-object's class name, cut back to the
 * name used in QML.
 */
#include "selftest/Items.h"

#include <QMetaObject>
#include <QQuickItem>

#include <algorithm>

namespace tavrine {

namespace {

// The engine adds a marker and a number to class names: "IconButton_QMLTYPE_12" and
// "IconButton_QML_7" both become "IconButton", while a name with neither marker comes back
// unchanged.
QString cutQmlSuffixes(QString name)
{
    const qsizetype type = name.indexOf(QLatin1String("_QMLTYPE_"));
    if (type >= 0)
        name.truncate(type);
    const qsizetype qml = name.indexOf(QLatin1String("_QML_"));
    if (qml >= 0)
        name.truncate(qml);
    return name;
}

} // namespace

void eachItem(QQuickItem *item, const std::function<void(QQuickItem *)> &visit)
{
    if (!item)
        return;
    visit(item);
    const QList<QQuickItem *> children = item->childItems();
    for (QQuickItem *child : children)
        eachItem(child, visit);
}

bool shown(const QQuickItem *item)
{
    if (!item || item->width() <= 1 || item->height() <= 1)
        return false;
    // Each ancestor's own opacity is tested, not the product: an item at 0.1 inside another at 0.1
    // still counts as shown.
    for (const QQuickItem *at = item; at; at = at->parentItem()) {
        if (!at->isVisible() || at->opacity() < 0.05)
            return false;
    }
    return true;
}

QString typeOf(const QObject *object)
{
    if (!object)
        return {};
    return cutQmlSuffixes(QString::fromLatin1(object->metaObject()->className()));
}

bool is(const QObject *object, const QString &typeName)
{
    if (!object)
        return false;
    for (const QMetaObject *meta = object->metaObject(); meta; meta = meta->superClass()) {
        QString name = QString::fromLatin1(meta->className());
        // A namespaced class is matched by its last part, so "tavrine::Panel" answers to "Panel".
        const qsizetype scope = name.lastIndexOf(QLatin1String("::"));
        if (scope >= 0)
            name = name.mid(scope + 2);
        name = cutQmlSuffixes(name);
        if (name == typeName)
            return true;
        // Qt Quick's own types carry a prefix their QML names lack: a Row
        // is a QQuickRow.
        if (name.startsWith(QLatin1String("QQuick")) && name.mid(6) == typeName)
            return true;
    }
    return false;
}

bool isHint(const QPointer<QQuickItem> &popup)
{
    return popup && popup->parent() && popup->parent()->inherits("QQuickToolTip");
}

bool anyNewPopup(const QList<QPointer<QQuickItem>> &now, const QList<QPointer<QQuickItem>> &before)
{
    return std::any_of(now.begin(), now.end(), [&](const QPointer<QQuickItem> &popup) {
        // Guarded pointers of popups destroyed since the list was taken are null and don't count.
        return popup && !isHint(popup) && !before.contains(popup);
    });
}

} // namespace tavrine
