// The desktop's side of the tray, for the tests: a tray watcher that
// answers whether a host is registered as it is told (or never answers)
// and records registrations, a notification server that records what it
// is sent, and an observer of the tray item's signals. Every event is one
// line on standard output; "ready" follows once the names are owned.
//
//   tray_bus_peer [--watcher true|false|silent] [--notifications markup|plain]
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <cstdio>

namespace {

void say(const QString &line)
{
    std::printf("%s\n", line.toUtf8().constData());
    // Standard output is a pipe here and so fully buffered; without the flush a line would sit in
    // the buffer while the test waits for it.
    std::fflush(stdout);
}

// Works on raw messages, so no interface has to be declared. Each Get is answered with the host
// state, whichever property was asked for.
class Watcher : public QDBusVirtualObject {
public:
    explicit Watcher(QString host)
        : m_host(std::move(host))
    { }

    QString introspect(const QString &) const override { return {}; }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.member() == QLatin1String("Get")) {
            // Returning true claims the message as handled, so Qt sends no error in its place and
            // the caller hears nothing at all.
            if (m_host == QLatin1String("silent"))
                return true;
            // The reply to Get must carry a variant, so the bool is wrapped once more. Any word
            // other than "true" or "silent" means no host.
            connection.send(message.createReply(
                QVariant::fromValue(QDBusVariant(m_host == QLatin1String("true")))));
            return true;
        }
        if (message.member() == QLatin1String("RegisterStatusNotifierItem")) {
            say(QStringLiteral("register ") + message.arguments().value(0).toString());
            connection.send(message.createReply());
            return true;
        }
        // Left unclaimed, the call is answered by Qt with an error.
        return false;
    }

private:
    QString m_host;
};

class Notifications : public QDBusVirtualObject {
public:
    explicit Notifications(bool markup)
        : m_markup(markup)
    { }

    QString introspect(const QString &) const override { return {}; }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.member() == QLatin1String("GetCapabilities")) {
            QStringList caps {QStringLiteral("body")};
            if (m_markup)
                caps << QStringLiteral("body-markup");
            connection.send(message.createReply(caps));
            return true;
        }
        if (message.member() == QLatin1String("Notify")) {
            const QVariantList args = message.arguments();
            QVariantMap hints;
            // The hints map arrives still packed, and QJsonValue cannot convert it in that form;
            // it is unpacked here and put back at its place, index 6, below.
            if (args.size() > 6)
                args[6].value<QDBusArgument>() >> hints;
            QJsonArray values;
            for (int i = 0; i < args.size(); ++i)
                values.append(i == 6 ? QJsonValue(QJsonObject::fromVariantMap(hints))
                                     : QJsonValue::fromVariant(args[i]));
            // The signature has no spaces and compact JSON writes a line feed in a text as an
            // escape, so the event stays on one line and splits cleanly at its first two spaces.
            say(QStringLiteral("notify ") + message.signature() + QLatin1Char(' ')
                + QString::fromUtf8(QJsonDocument(values).toJson(QJsonDocument::Compact)));
            // Notify returns an unsigned id; the cast keeps the reply's type right.
            connection.send(message.createReply(uint(1)));
            return true;
        }
        return false;
    }

private:
    bool m_markup;
};

// A QObject because the bus connection below finds its slot by name. It takes the whole message,
// so one slot serves signals with any arguments.
class SignalLog : public QObject {
    Q_OBJECT

public slots:
    void seen(const QDBusMessage &message) { say(QStringLiteral("signal ") + message.member()); }
};

} // namespace

// A peer that was just stopped may still hold the name for a moment.
bool own(QDBusConnection &bus, const QString &name)
{
    // 200 tries 10 ms apart, about two seconds in all.
    for (int i = 0; i < 200; ++i) {
        if (bus.registerService(name))
            return true;
        QThread::msleep(10);
    }
    return false;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Exit codes 2 (no bus) and 3 (name not obtained) come without a "ready" line, so the waiting
    // test sees the process end and stops waiting.
    if (!bus.isConnected())
        return 2;

    SignalLog log;
    // The empty service and signal name match any sender and any signal; the path and interface
    // narrow that to tray items.
    bus.connect(QString(), QStringLiteral("/StatusNotifierItem"), QStringLiteral("org.kde.StatusNotifierItem"),
                QString(), &log, SLOT(seen(QDBusMessage)));

    const qsizetype watcherAt = args.indexOf(QStringLiteral("--watcher"));
    // Without the option indexOf gives -1 and this reads the program's own path, but the object is
    // then never put on the bus. An option with nothing after it gives an empty string.
    Watcher watcher(args.value(watcherAt + 1));
    if (watcherAt > 0) {
        // The object goes up before the name, so whoever sees the name finds the object behind it.
        bus.registerVirtualObject(QStringLiteral("/StatusNotifierWatcher"), &watcher);
        if (!own(bus, QStringLiteral("org.kde.StatusNotifierWatcher")))
            return 3;
    }
    const qsizetype notifyAt = args.indexOf(QStringLiteral("--notifications"));
    Notifications notifications(args.value(notifyAt + 1) == QLatin1String("markup"));
    if (notifyAt > 0) {
        bus.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), &notifications);
        if (!own(bus, QStringLiteral("org.freedesktop.Notifications")))
            return 3;
    }
    say(QStringLiteral("ready"));
    return app.exec();
}

#include "TrayBusPeer.moc"
