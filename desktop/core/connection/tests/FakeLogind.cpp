/*
 * Joins the bus at the given address under a connection name of its own, claims the logind service
 * name there and broadcasts the sleep signal.
 */
#include "FakeLogind.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace tavrine::test {

FakeLogind::FakeLogind(const QString &busAddress)
    : m_connection(QDBusConnection::connectToBus(busAddress, QStringLiteral("fake-logind")))
{
    // The && keeps interface() unused when the bus can't be reached; a name that already has
    // another owner leaves this false too.
    m_registered = m_connection.isConnected()
        && m_connection.interface()->registerService(QStringLiteral("org.freedesktop.login1")).value()
            == QDBusConnectionInterface::ServiceRegistered;
}

FakeLogind::~FakeLogind()
{
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-logind"));
}

bool FakeLogind::prepareForSleep(bool sleeping)
{
    QDBusMessage signal =
        QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                   QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"));
    signal << sleeping;
    return m_connection.send(signal);
}

} // namespace tavrine::test
