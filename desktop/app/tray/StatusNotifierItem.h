// The program's own tray item on the session bus: owns its bus name,
// exports /StatusNotifierItem through its adaptor, registers with the
// tray watcher (again whenever the watcher comes back), turns the host's
// clicks into signals and sends desktop notifications.
#pragma once

#include "SniTypes.h"

#include <QImage>
#include <QObject>
#include <QPoint>
#include <QString>

class QDBusServiceWatcher;

namespace tavrine {

class StatusNotifierItem : public QObject {
    Q_OBJECT

public:
    explicit StatusNotifierItem(QObject *parent = nullptr);
    // Takes the item off the bus, so a tray made again later is the only one.
    ~StatusNotifierItem() override;

    // Whether a tray host is registered with the watcher; blocks for at
    // most two seconds.
    static bool hostAvailable();

    // Puts the item on the bus; only the first call acts.
    void show();
    void setIcon(const QImage &image);
    void setToolTip(const QString &text);
    void notify(const QString &title, const QString &text);

    QString serviceName() const { return m_serviceName; }
    SniPixmaps pixmaps() const { return m_pixmaps; }
    SniToolTip dbusToolTip() const;

    // Called by the adaptor for the host's requests.
    void activate(int x, int y);
    void contextMenu(int x, int y);
    void provideActivationToken(const QString &token);

    // A token goes into the environment of every later child, so only a
    // short run of visible ASCII is taken.
    static bool acceptableToken(const QString &token);
    // The text with &, < and > written as entities.
    static QString escapeMarkup(QString text);

signals:
    void activated(QPoint at);
    void contextMenuRequested(QPoint at);

private:
    void registerWithWatcher();
    void announce(const QString &signalName);

    QString m_serviceName;
    QString m_toolTip;
    SniPixmaps m_pixmaps;
    QDBusServiceWatcher *m_watcher = nullptr;
    bool m_registered = false;
};

} // namespace tavrine
