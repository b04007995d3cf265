/*
 * Shows the tray icon by one of two routes, chosen once in the constructor: the program's own
 * StatusNotifierItem when a host answers, otherwise QSystemTrayIcon. From then on a non-null
 * m_item marks the first route, and the tool tip, notifications and icon updates branch on it.
 * Clicks on either route leave as openRequested or menuRequested, the latter with a point worked
 * out by cursor(). The setters ignore an unchanged value and update the icon or tool tip before
 * they emit their change signal.
 */
#include "Tray.h"

#include "StatusNotifierItem.h"
#include "TrayMenuPoint.h"
#include "icons/IconPaths.h"
#include "icons/Icons.h"

#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QSvgRenderer>
#include <QTimer>
#include <QWindow>

namespace tavrine {

namespace {

const QColor ConnectedFill(0x22, 0xC5, 0x5E);
const QColor ConnectedOutline(0x15, 0x80, 0x3D);

bool debugMenu()
{
    return qgetenv("TAVRINE_DEBUG_TRAY_MENU") == "1";
}

// Either variable is enough, so a session that sets only WAYLAND_DISPLAY still counts as Wayland.
bool waylandSession()
{
    return qgetenv("XDG_SESSION_TYPE") == "wayland" || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

} // namespace

Tray::Tray(QObject *parent)
    : QObject(parent)
{
    if (StatusNotifierItem::hostAvailable()) {
        m_item = new StatusNotifierItem(this);
        // The icon and tool tip are filled in before show(), so the first host to read the item
        // finds both.
        m_item->setIcon(shield(false, 64));
        m_item->setToolTip(m_tooltip);
        connect(m_item, &StatusNotifierItem::activated, this, &Tray::openRequested);
        connect(m_item, &StatusNotifierItem::contextMenuRequested, this, [this](QPoint at) {
            // Stored before the signal because cursor() reads it to place the menu.
            m_lastClick = at;
            emit menuRequested(cursor());
        });
        m_item->show();
    } else {
        applyIcon();
        m_fallback.setToolTip(m_tooltip);
        connect(&m_fallback, &QSystemTrayIcon::activated, this, &Tray::onFallbackActivated);
        m_fallback.setVisible(true);
    }
    // Runs from the event loop 1.5 seconds later, which leaves the creator time to connect to
    // menuRequested. With this as context, it is dropped if the tray is destroyed first.
    if (debugMenu())
        QTimer::singleShot(1500, this, [this] { emit menuRequested(cursor()); });
}

Tray::~Tray() = default;

// A single or double click opens the program and a context click asks for the menu; other reasons,
// such as a middle click, are ignored.
void Tray::onFallbackActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
        emit openRequested();
    else if (reason == QSystemTrayIcon::Context)
        emit menuRequested(cursor());
}

void Tray::setTooltip(const QString &text)
{
    if (text == m_tooltip)
        return;
    m_tooltip = text;
    if (m_item)
        m_item->setToolTip(text);
    else
        m_fallback.setToolTip(text);
    emit tooltipChanged();
}

void Tray::setConnected(bool value)
{
    if (value == m_connected)
        return;
    m_connected = value;
    applyIcon();
    emit connectedChanged();
}

void Tray::setMemeFace(bool value)
{
    if (value == m_memeFace)
        return;
    m_memeFace = value;
    applyIcon();
    emit memeFaceChanged();
}

void Tray::notify(const QString &title, const QString &text)
{
    if (m_item)
        m_item->notify(title, text);
    else
        m_fallback.showMessage(title, text, QSystemTrayIcon::Information, 10000);
}

bool Tray::present() const
{
    if (m_item)
        return true;
    // The plain icon goes through a tray watcher whenever one is on the bus,
    // and a watcher shows nothing without a host.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected() && bus.interface()
        && bus.interface()->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher")).value())
        return StatusNotifierItem::hostAvailable();
    return QSystemTrayIcon::isSystemTrayAvailable();
}

// Only gathers the inputs; trayMenuPoint() makes the choice. A click at exactly (0, 0) is a null
// point and so reads as no click.
QPoint Tray::cursor() const
{
    TrayMenuInputs in;
    in.debugMenu = debugMenu();
    in.lastClick = m_lastClick;
    in.wayland = waylandSession();
    if (QScreen *primary = QGuiApplication::primaryScreen()) {
        in.primaryGeometry = primary->geometry();
        in.primaryWorkArea = workArea(in.primaryGeometry.center());
    }
    // The pointer is a last resort for X11: Wayland does not tell clients the global pointer
    // position, so there the field keeps its default.
    if (!in.debugMenu && in.lastClick.isNull() && !in.wayland)
        in.pointer = QCursor::pos();
    return trayMenuPoint(in);
}

// A point outside every screen falls back to the primary one; with no screen at all the result is
// an empty rectangle.
QRect Tray::workArea(QPoint at) const
{
    QScreen *screen = QGuiApplication::screenAt(at);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    return usableArea(screen->geometry(), screen->availableGeometry());
}

void Tray::setGeometry(QWindow *window, QRect rect) const
{
    if (window)
        window->setGeometry(rect);
}

QImage Tray::shield(bool connected, int size)
{
    QPainterPath path;
    for (const QString &data : Icons::paths().value(QStringLiteral("Shield"))) {
        for (const QList<QPointF> &contour : Icons::contours(data)) {
            if (contour.isEmpty())
                continue;
            path.moveTo(contour.first());
            for (qsizetype i = 1; i < contour.size(); ++i)
                path.lineTo(contour[i]);
            path.closeSubpath();
        }
    }
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The transforms reach the path in reverse order: the point (12, 12) moves to the origin, is
    // scaled, then lands in the image centre. The image spans 21 path units, so at size 64 one
    // unit is about 3 pixels.
    painter.translate(size / 2.0, size / 2.0);
    painter.scale(size / 21.0, size / 21.0);
    painter.translate(-12, -12);
    const QColor outline = connected ? ConnectedOutline : QColor(0, 0, 0, 150);
    // The pen width is in path units too and grows with the icon: 1.6 units is about 4.9 pixels at
    // size 64.
    painter.setPen(QPen(outline, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(connected ? ConnectedFill : QColor(Qt::white));
    painter.drawPath(path);
    return image;
}

QImage Tray::iconImage(int size) const
{
    if (!m_memeFace)
        return shield(m_connected, size);
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    QSvgRenderer face(QStringLiteral(":/qt/qml/Tavrine/resources/memes/smirk.svg"));
    face.render(&painter, QRectF(0, 0, size, size));
    // SourceIn keeps the alpha of the face already drawn and replaces its colour, so the fill
    // shows only where the face is. The face must therefore be rendered first.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), m_connected ? ConnectedFill : QColor(Qt::white));
    return image;
}

void Tray::applyIcon()
{
    if (m_item) {
        // One large image is enough here, since setIcon() scales it down to each size it offers.
        m_item->setIcon(iconImage(64));
        return;
    }
    QIcon icon;
    // The fallback gets every size drawn from the vector shapes, which keeps small icons sharper
    // than scaling one image down.
    for (const int size : {16, 20, 24, 32, 40, 48, 64})
        icon.addPixmap(QPixmap::fromImage(iconImage(size)), QIcon::Normal, QIcon::Off);
    m_fallback.setIcon(icon);
}

} // namespace tavrine
