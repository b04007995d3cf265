// Every way a connection ends or starts over other than a failed start: the
// user's disconnect, the drop of a lost connection with its reason, the
// restart of a hung core or a dead TUN provider, the service's events and
// its loss, and ending the program that holds a needed port.
#include "connection/ConnectionManager.h"

#include "connection/CoreClient.h"
#include "connection/Neighbours.h"
#include "connection/PortOwner.h"
#include "settings/Settings.h"
#include "systemproxy/SystemProxy.h"
#include "traffic/TrafficStats.h"

#include <cerrno>

namespace tavrine {

using conn::LogTag;
using conn::t;

void ConnectionManager::restoreSystemProxy()
{
    if (!m_systemProxySet)
        return;
    SystemProxy::restore();
    m_systemProxySet = false;
}

void ConnectionManager::endConnection(const QString &error)
{
    m_settings.set(SettingsKey::WasConnected, false);
    m_trafficStats.flush();
    m_monitor.clearActive();
    m_profileId.clear();
    setStatus(Disconnected, QString(), std::nullopt, 0, error);
    m_monitor.clearTraffic();
}

void ConnectionManager::disconnectNow()
{
    m_recovery.cancel();
    m_reconnectTimer.stop();
    m_switchPending = false;
    m_options.skipRouting = false;
    enqueue([this](std::function<void()> done) { disconnectStep(std::move(done)); });
}

void ConnectionManager::disconnectStep(std::function<void()> done)
{
    if (m_state == Disconnected) {
        done();
        return;
    }
    m_state = Disconnecting;
    emit statusChanged();
    m_monitor.stop();
    restoreSystemProxy();
    m_core.stop(whileAlive([this, done](const QString &error) {
        if (!error.isEmpty())
            conn::log(LogTag::Core, true, QStringLiteral("stop core: ") + error);
        endConnection(QString());
        conn::log(LogTag::Core, false, QStringLiteral("disconnected"));
        done();
    }));
}

void ConnectionManager::dropConnection(const QString &reason)
{
    conn::log(LogTag::Service, true, QStringLiteral("connection lost: ") + reason);
    m_recovery.cancel();
    m_reconnectTimer.stop();
    m_switchPending = false;
    m_options.skipRouting = false;
    enqueue([this, reason](std::function<void()> done) {
        m_monitor.stop();
        restoreSystemProxy();
        m_core.stop(whileAlive([this, reason, done](const QString &) {
            endConnection(reason);
            done();
        }));
    });
}

void ConnectionManager::restartStep(std::function<void()> done)
{
    m_monitor.stop();
    restoreSystemProxy();
    m_core.stop(whileAlive([this, done](const QString &error) {
        if (!error.isEmpty())
            conn::log(LogTag::Core, true, QStringLiteral("stop core before reconnecting: ") + error);
        connectStep(done);
    }));
}

void ConnectionManager::restartHungCore(int port)
{
    if (m_state != Connected)
        return;
    conn::log(LogTag::Core, true,
              QStringLiteral("core watchdog: the core stopped answering on 127.0.0.1:%1, restarting it").arg(port));
    emit coreRestarted();
    enqueue([this](std::function<void()> done) {
        if (m_state == Connected)
            restartStep(std::move(done));
        else
            done();
    });
}

void ConnectionManager::onServiceEvent(const QString &kind, const QString &detail)
{
    const bool serviceConnection = up() && m_core.viaService();
    if (kind == QLatin1String("shutdown") && serviceConnection) {
        dropConnection(serviceStoppedText(detail));
    } else if (kind == QLatin1String("tunnelStopped") && serviceConnection) {
        dropConnection(t(QStringLiteral("Служба Tavrine остановила туннель: %1"),
                         QStringLiteral("The Tavrine service stopped the tunnel: %1"))
                           .arg(detail));
    } else if (kind == QLatin1String("tunnelDied") && m_state == Connected) {
        conn::log(LogTag::Tun, true, QStringLiteral("the TUN provider exited: ") + detail);
        enqueue([this](std::function<void()> done) {
            if (m_state == Connected)
                restartStep(std::move(done));
            else
                done();
        });
    }
}

void ConnectionManager::onServiceLost(bool hung)
{
    // Right after a wake the link to the service is being renewed.
    if (up() && m_core.viaService() && !m_recovery.active())
        dropConnection(hung ? serviceHungText() : serviceStoppedText(QString()));
}

QString ConnectionManager::killPortOwner(qint64 pid)
{
    // The pid was looked up when the port was found taken. By now that
    // process may have ended and its number gone to another one, which
    // must not be signalled.
    const bool holds = m_busyPort != 0 && PortOwner::holds(m_busyPort, pid);
    const QString error = holds ? PortOwner::kill(pid) : PortOwner::errorText(ESRCH);
    conn::log(LogTag::Core, false,
              QStringLiteral("ending process %1 that holds a port: %2")
                  .arg(pid)
                  .arg(error.isEmpty() ? QStringLiteral("done") : error));
    if (error.isEmpty())
        connectSelected();
    return error;
}

} // namespace tavrine
