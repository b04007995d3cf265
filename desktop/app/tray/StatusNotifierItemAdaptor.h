// The org.kde.StatusNotifierItem interface of the tray item: its
// properties are read from the item at each request, its methods hand the
// host's clicks to the item.
#pragma once

#include "SniTypes.h"

#include <QDBusAbstractAdaptor>
#include <QDBusObjectPath>

namespace tavrine {

// Presents the tray item to a host as D-Bus properties, methods and signals, which Qt exports from
// the class's meta-object data. Most properties are constants answered here, while the icon and
// tool tip are fetched from the item. The property, slot and signal names are what hosts see on
// the bus, so renaming one breaks them.
class StatusNotifierItem;

class StatusNotifierItemAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconName READ emptyName)
    Q_PROPERTY(tavrine::SniPixmaps IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ emptyName)
    Q_PROPERTY(tavrine::SniPixmaps OverlayIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionIconName READ emptyName)
    Q_PROPERTY(tavrine::SniPixmaps AttentionIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ emptyName)
    Q_PROPERTY(tavrine::SniToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)

public:
    explicit StatusNotifierItemAdaptor(StatusNotifierItem *item);

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return QStringLiteral("tavrine"); }
    QString title() const { return QStringLiteral("Tavrine"); }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    // With an empty icon name, a host falls back to the pixmap property beside it.
    QString emptyName() const { return {}; }
    SniPixmaps iconPixmap() const;
    SniPixmaps noPixmaps() const { return {}; }
    SniToolTip toolTip() const;
    // False tells the host to call Activate on a primary click instead of opening a menu.
    bool itemIsMenu() const { return false; }
    // A D-Bus object path cannot be empty, so a placeholder path is given.
    QDBusObjectPath menu() const { return QDBusObjectPath(QStringLiteral("/NO_DBUSMENU")); }

public slots:
    void Activate(int x, int y);
    void SecondaryActivate(int x, int y);
    void ContextMenu(int x, int y);
    void Scroll(int delta, const QString &orientation);
    void ProvideXdgActivationToken(const QString &token);

signals:
    // Declared so that introspection lists them; the item sends NewIcon and NewToolTip as its own
    // messages.
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString &status);

private:
    // Also the parent of this adaptor, which it deletes.
    StatusNotifierItem *m_item;
};

} // namespace tavrine
