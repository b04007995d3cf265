/*
 * Holds the tray item's icon and tool tip and speaks for them on the session bus. show() claims
 * the name, exports the object and registers with the watcher. After that, setIcon() and
 * setToolTip() store a value and announce() sends a bare change signal, on which a host reads the
 * value back through the adaptor. Before show() the setters only store. Notifications take their
 * own path: the server's capabilities are asked for first, and the message is sent when the reply
 * arrives.
 */
#include "StatusNotifierItem.h"

#include "StatusNotifierItemAdaptor.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QtEndian>

#include <algorithm>

namespace tavrine {

namespace {

const QString ItemPath = QStringLiteral("/StatusNotifierItem");
const QString ItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString Watcher = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString WatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString Notifications = QStringLiteral("org.freedesktop.Notifications");
const QString NotificationsPath = QStringLiteral("/org/freedesktop/Notifications");
constexpr int HostCheckMs = 2000;
constexpr int MaxTokenBytes = 512;

// Fits the source inside a square of the given side and keeps its proportions, so a 64x32 image at
// side 16 becomes 16x8. The width and height sent are therefore read from the scaled image, not
// taken from side. Format_ARGB32 also undoes any premultiplied alpha.
SniPixmap pixmapOf(const QImage &source, int side)
{
    const QImage image = source.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                             .convertToFormat(QImage::Format_ARGB32);
    SniPixmap pixmap;
    pixmap.width = image.width();
    pixmap.height = image.height();
    pixmap.bytes.resize(qsizetype(image.width()) * image.height() * 4);
    auto *out = reinterpret_cast<quint32 *>(pixmap.bytes.data());
    for (int y = 0; y < image.height(); ++y) {
        const auto *row = reinterpret_cast<const quint32 *>(image.constScanLine(y));
        // Each pixel is a native 0xAARRGGBB word. Big-endian order puts alpha first in memory on
        // any machine: 0x80FF0000 is sent as the bytes 80 FF 00 00.
        for (int x = 0; x < image.width(); ++x)
            *out++ = qToBigEndian(row[x]);
    }
    return pixmap;
}

void sendNotify(const QString &title, const QString &body)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(Notifications, NotificationsPath, Notifications, QStringLiteral("Notify"));
    // The argument types must match the Notify signature exactly, hence the explicit uint and
    // qint32. Id 0 asks for a new notification instead of replacing one, and -1 leaves the display
    // time to the server.
    call << QStringLiteral("Tavrine") << uint(0) << QStringLiteral("tavrine") << title << body << QStringList()
         << QVariantMap {{QStringLiteral("desktop-entry"), QStringLiteral("tavrine")}} << qint32(-1);
    QDBusConnection::sessionBus().call(call, QDBus::NoBlock);
}

} // namespace

// The process id keeps the name apart from other running instances: process 4242 claims
// org.kde.StatusNotifierItem-4242-1. The last number is fixed, so two items in one process would
// ask for the same name.
StatusNotifierItem::StatusNotifierItem(QObject *parent)
    : QObject(parent)
    , m_serviceName(QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(QCoreApplication::applicationPid()))
{
    registerSniTypes();
    // The adaptor becomes a child of this item, which deletes it; ExportAdaptors in show() finds
    // it through that parent link.
    new StatusNotifierItemAdaptor(this);
}

// Every failure counts as no host: no bus, no watcher, an error reply or a timeout. A running
// watcher is not enough, since it may have no host to draw the items.
bool StatusNotifierItem::hostAvailable()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    const QDBusReply<bool> known = bus.interface()->isServiceRegistered(Watcher);
    if (!known.isValid() || !known.value())
        return false;
    QDBusMessage get = QDBusMessage::createMethodCall(Watcher, WatcherPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << Watcher << QStringLiteral("IsStatusNotifierHostRegistered");
    const QDBusMessage reply = bus.call(get, QDBus::Block, HostCheckMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    // Properties.Get wraps its result in a D-Bus variant, so one layer has to come off before
    // toBool() can see the boolean.
    QVariant value = reply.arguments().constFirst();
    if (value.canConvert<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value.toBool();
}

StatusNotifierItem::~StatusNotifierItem()
{
    // Nothing is put on the bus before show(). Afterwards the name and object must be withdrawn by
    // hand, because the session connection is shared by the process and outlives this item.
    if (!m_registered)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterObject(ItemPath);
    bus.unregisterService(m_serviceName);
}

void StatusNotifierItem::show()
{
    if (m_registered)
        return;
    m_registered = true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The name and object go up before the watcher is told, since a host may query the item as
    // soon as it is registered.
    bus.registerService(m_serviceName);
    bus.registerObject(ItemPath, this, QDBusConnection::ExportAdaptors);
    registerWithWatcher();
    // Covers a watcher that starts late or restarts: each time the name gains an owner, the item
    // registers again.
    m_watcher = new QDBusServiceWatcher(Watcher, bus, QDBusServiceWatcher::WatchForRegistration, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceRegistered, this, &StatusNotifierItem::registerWithWatcher);
}

void StatusNotifierItem::registerWithWatcher()
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(Watcher, WatcherPath, Watcher, QStringLiteral("RegisterStatusNotifierItem"));
    call << m_serviceName;
    QDBusConnection::sessionBus().call(call, QDBus::NoBlock);
}

// The signal carries no value, so the caller must store the new one first. Before show() nothing
// is sent.
void StatusNotifierItem::announce(const QString &signalName)
{
    if (m_registered)
        QDBusConnection::sessionBus().send(QDBusMessage::createSignal(ItemPath, ItemInterface, signalName));
}

void StatusNotifierItem::setIcon(const QImage &image)
{
    m_pixmaps.clear();
    // Several sizes let the host pick one near its panel height instead of scaling a single image.
    // The list is complete before NewIcon goes out.
    for (const int side : {16, 22, 24, 32, 48, 64})
        m_pixmaps.append(pixmapOf(image, side));
    announce(QStringLiteral("NewIcon"));
}

void StatusNotifierItem::setToolTip(const QString &text)
{
    if (text == m_toolTip)
        return;
    m_toolTip = text;
    announce(QStringLiteral("NewToolTip"));
}

// Splits the text at its first line break: "Home\nA<B" gives the title "Home" and the description
// "A&lt;B". Later breaks stay in the description, and text without a break is all title.
SniToolTip StatusNotifierItem::dbusToolTip() const
{
    SniToolTip tip;
    const qsizetype feed = m_toolTip.indexOf(QLatin1Char('\n'));
    tip.title = feed < 0 ? m_toolTip : m_toolTip.left(feed);
    // Hosts may read the description as markup, and it carries server names.
    tip.description = feed < 0 ? QString() : escapeMarkup(m_toolTip.mid(feed + 1));
    return tip;
}

void StatusNotifierItem::notify(const QString &title, const QString &text)
{
    // The body is markup only where the server says so; it carries
    // subscription names, so it is escaped there.
    QDBusMessage ask = QDBusMessage::createMethodCall(Notifications, NotificationsPath, Notifications,
                                                      QStringLiteral("GetCapabilities"));
    // Asking asynchronously keeps the caller from waiting on the notification server. The watcher
    // is a child of this item, so if the item is destroyed before the reply, the notification is
    // dropped.
    auto *pending = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(ask), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [title, text](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusPendingReply<QStringList> capabilities = *call;
        // A failed query counts as no markup support, so the notification still goes out with its
        // text unescaped.
        const bool markup = capabilities.isValid() && capabilities.value().contains(QStringLiteral("body-markup"));
        sendNotify(title, markup ? escapeMarkup(text) : text);
    });
}

void StatusNotifierItem::activate(int x, int y)
{
    emit activated(QPoint(x, y));
}

void StatusNotifierItem::contextMenu(int x, int y)
{
    emit contextMenuRequested(QPoint(x, y));
}

// Each accepted token replaces the previous one; a refused token leaves the environment as it was.
void StatusNotifierItem::provideActivationToken(const QString &token)
{
    if (acceptableToken(token))
        qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
}

bool StatusNotifierItem::acceptableToken(const QString &token)
{
    if (token.size() > MaxTokenBytes)
        return false;
    // Space, control characters and everything beyond ASCII fail. What passes takes one byte per
    // character in UTF-8, so the length check above also holds in bytes. An empty token passes.
    return std::all_of(token.begin(), token.end(), [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7F; });
}

QString StatusNotifierItem::escapeMarkup(QString text)
{
    // The ampersand must go first. Replaced last, it would turn the "&lt;" made from "<" into
    // "&amp;lt;".
    return text.replace(QLatin1Char('&'), QLatin1String("&amp;"))
        .replace(QLatin1Char('<'), QLatin1String("&lt;"))
        .replace(QLatin1Char('>'), QLatin1String("&gt;"));
}

} // namespace tavrine
