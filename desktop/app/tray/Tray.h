// The program's place in the system tray, seen by the interface as `Tray`:
// the shield icon (green while connected), the tool tip, desktop
// notifications, and the clicks that open the main window or the tray
// menu. It speaks through its own tray item when a tray host is registered
// at start, else through the plain tray icon. It also gives the tray menu
// a screen's work area and moves windows for it.
#pragma once

#include <QImage>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSystemTrayIcon>

class QWindow;

namespace tavrine {

class StatusNotifierItem;

class Tray : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString tooltip READ tooltip WRITE setTooltip NOTIFY tooltipChanged)
    Q_PROPERTY(bool connected READ connected WRITE setConnected NOTIFY connectedChanged)
    Q_PROPERTY(bool memeFace READ memeFace WRITE setMemeFace NOTIFY memeFaceChanged)

public:
    explicit Tray(QObject *parent = nullptr);
    ~Tray() override;

    QString tooltip() const { return m_tooltip; }
    void setTooltip(const QString &text);
    bool connected() const { return m_connected; }
    void setConnected(bool value);
    bool memeFace() const { return m_memeFace; }
    void setMemeFace(bool value);

    Q_INVOKABLE void notify(const QString &title, const QString &text);
    // Whether the program's icon can be seen in a tray now: with no tray
    // host and no system tray, a hidden window could not be brought back.
    Q_INVOKABLE bool present() const;
    Q_INVOKABLE QPoint cursor() const;
    Q_INVOKABLE QRect workArea(QPoint at) const;
    Q_INVOKABLE void setGeometry(QWindow *window, QRect rect) const;

    static QImage shield(bool connected, int size);

    // Null when the plain tray icon is used.
    StatusNotifierItem *item() const { return m_item; }
    const QSystemTrayIcon &fallbackIcon() const { return m_fallback; }

signals:
    void tooltipChanged();
    void connectedChanged();
    void memeFaceChanged();
    void openRequested();
    void menuRequested(QPoint at);

private:
    QImage iconImage(int size) const;
    void applyIcon();
    void onFallbackActivated(QSystemTrayIcon::ActivationReason reason);

    QSystemTrayIcon m_fallback;
    QString m_tooltip = QStringLiteral("Tavrine");
    bool m_connected = false;
    bool m_memeFace = false;
    StatusNotifierItem *m_item = nullptr;
    QPoint m_lastClick;
};

} // namespace tavrine
