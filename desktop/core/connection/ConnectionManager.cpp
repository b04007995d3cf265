// The manager's construction and wiring, its status, its serial queue, the
// hooks around sleep and the program's shut-down.
#include "connection/ConnectionManager.h"

#include "connection/CoreClient.h"
#include "connection/Neighbours.h"
#include "profiles/ProfileRepository.h"
#include "settings/Settings.h"
#include "systemproxy/SystemProxy.h"
#include "traffic/TrafficStats.h"

#include <QMetaObject>

namespace tavrine {

using conn::LogTag;

const QString ConnectionManager::ErrorNeedsService = QStringLiteral("needs-service");
const QString ConnectionManager::ErrorServiceOutdated = QStringLiteral("service-outdated");
const QString ConnectionManager::ErrorUpdateRequired = QStringLiteral("update-required");
const QString ConnectionManager::ErrorVersionBlocked = QStringLiteral("version-blocked");

ConnectionManager::ConnectionManager(Settings &settings, ProfileRepository &repository, ConnectionOptions &options,
                                     TrafficStats &trafficStats, CoreClient &core, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_repository(repository)
    , m_options(options)
    , m_trafficStats(trafficStats)
    , m_core(core)
    , m_assembly(settings, options)
    , m_monitor(settings, trafficStats, core)
{
    // Starting a running QTimer restarts its wait, so a burst of requests ends in one reconnect:
    // requests at 0, 200 and 400 ms fire once, at about 900 ms.
    m_reconnectTimer.setSingleShot(true);
    m_reconnectTimer.setInterval(500);
    connect(&m_reconnectTimer, &QTimer::timeout, this, [this]() {
        // While holdReconnect says yes, the timer rearms and asks again every 500 ms. A pending
        // server switch skips the question.
        if (!m_switchPending && holdReconnect()) {
            m_reconnectTimer.start();
            return;
        }
        m_switchPending = false;
        // The connection may have ended during the wait, and a late timer must not bring it back.
        if (up())
            connectSelected();
    });

    // The monitor asks through these callbacks instead of keeping copies, so it sees the state as
    // it is at the moment of the call.
    m_monitor.connected = [this] { return m_state == Connected; };
    m_monitor.since = [this] { return m_since; };
    m_monitor.recovering = [this] { return m_recovery.active(); };
    connect(&m_monitor, &ConnectionMonitor::hung, this, &ConnectionManager::restartHungCore);
    connect(&m_monitor, &ConnectionMonitor::engineStopped, this, &ConnectionManager::onEngineStopped);
    connect(&m_monitor, &ConnectionMonitor::dnsUnanswered, this, &ConnectionManager::onServerUnanswered);
    connect(&m_monitor, &ConnectionMonitor::serverUnanswered, this, &ConnectionManager::onServerUnanswered);
    connect(&m_monitor, &ConnectionMonitor::trafficChanged, this, &ConnectionManager::trafficChanged);
    connect(&m_monitor, &ConnectionMonitor::exitIpChanged, this, &ConnectionManager::exitIpChanged);
    connect(&m_monitor, &ConnectionMonitor::coreCpuReport, this, &ConnectionManager::coreCpuReport);
    connect(&m_monitor, &ConnectionMonitor::trafficIntercepted, this, &ConnectionManager::trafficIntercepted);

    connect(&m_core, &CoreClient::serviceEvent, this, &ConnectionManager::onServiceEvent);
    connect(&m_core, &CoreClient::serviceLost, this, [this](bool hung, const QString &) { onServiceLost(hung); });
    connect(&m_core, &CoreClient::childCoreExited, this, &ConnectionManager::onCoreExited);
    connect(&m_core, &CoreClient::serviceRestarted, this, [this](bool ok, qint64) {
        // setStatus overwrites name, mode and start time as well, so a failed service restart is
        // only reported while there is no connection whose status it would wipe.
        if (!ok && m_state == Disconnected)
            setStatus(Disconnected, QString(), std::nullopt, 0, serviceRestartFailedText());
    });

    m_recovery.connectionUp = [this] { return up(); };
    m_recovery.connected = [this] { return m_state == Connected; };
    m_recovery.selectedId = [this] {
        const Profile *profile = selectedProfile();
        return profile ? profile->id : QString();
    };
    m_recovery.renewService = [this] { m_core.renewService(); };
    m_recovery.tunnelAlive = [this](std::function<void(bool)> done) { m_monitor.checkTunnel(std::move(done)); };
    m_recovery.keep = [this] { m_monitor.monitor(); };
    // The restart goes through the queue like other operations, so it waits for a connect or
    // disconnect already under way.
    m_recovery.reconnect = [this] { enqueue([this](std::function<void()> done) { restartStep(std::move(done)); }); };
}

ConnectionManager::~ConnectionManager() = default;

const StoredData &ConnectionManager::stored() const
{
    return m_repository.storedData();
}

const Profile *ConnectionManager::selectedProfile() const
{
    const StoredData &data = stored();
    // Can be null when no stored profile matches the selected id; callers check for it.
    return data.profile(data.selectedProfileId);
}

QString ConnectionManager::buildConfig(const Profile &profile, TunnelMode mode)
{
    return m_assembly.build(profile, mode);
}

QString ConnectionManager::tunDnsServer(const Profile *profile) const
{
    return m_assembly.tunDnsServer(profile);
}

QList<quint16> ConnectionManager::fixedInboundPorts(const QString &config)
{
    return ConfigAssembly::fixedInboundPorts(config);
}

// ---- status and queue ----

void ConnectionManager::setStatus(State state, const QString &profileName, std::optional<TunnelMode> mode, qint64 since,
                                  const QString &error)
{
    // All the fields are assigned before the signal, so a slot that reads several of them sees one
    // consistent status. An empty error clears the previous one.
    m_state = state;
    m_profileName = profileName;
    m_mode = mode;
    m_since = since;
    m_error = error;
    emit statusChanged();
}

void ConnectionManager::clearError()
{
    if (m_error.isEmpty())
        return;
    m_error.clear();
    emit statusChanged();
}

void ConnectionManager::enqueue(Operation operation)
{
    // On an idle queue the operation starts inside this call, so its first part may have run
    // before enqueue returns. Otherwise it waits its turn.
    m_queue.push_back(std::move(operation));
    if (!m_queueRunning)
        runNext();
}

void ConnectionManager::runNext()
{
    if (m_queue.empty()) {
        m_queueRunning = false;
        return;
    }
    m_queueRunning = true;
    // The operation leaves the queue before it runs, because it may enqueue others itself.
    // m_queueRunning is still true then, so those are only appended.
    Operation operation = std::move(m_queue.front());
    m_queue.pop_front();
    // The flag is shared because std::function copies its target: each copy of done must see that
    // another one was already called. A second report would start the next operation beside a
    // running one.
    auto called = std::make_shared<bool>(false);
    operation([this, called]() {
        // An operation reports once; the next one starts on a later turn.
        if (*called)
            return;
        *called = true;
        // The queued call lets the finishing operation return first, so a run of operations that
        // finish at once doesn't nest on the stack.
        QMetaObject::invokeMethod(this, &ConnectionManager::runNext, Qt::QueuedConnection);
    });
}

void ConnectionManager::reconnectIfActive()
{
    if (up())
        m_reconnectTimer.start();
}

bool ConnectionManager::holdsSettings(quint64 revision) const
{
    // Without a built revision the pending connect will still read the current settings. With one,
    // a connection built from revision 7 holds revisions 5 and 7, but not 8.
    return up() && (!m_builtRevision || *m_builtRevision >= revision);
}

void ConnectionManager::switchToSelected()
{
    if (!up())
        return;
    // The flag stays set until the timer fires or the connection is ended, so a later settings
    // change restarts the wait without making the switch subject to holdReconnect.
    m_switchPending = true;
    m_reconnectTimer.start();
}

// ---- reports of the monitoring ----

void ConnectionManager::onEngineStopped()
{
    // Right after a wake the engine may be down on purpose: the recovery
    // reconnects it.
    if (m_recovery.active())
        return;
    conn::log(LogTag::Core, true, QStringLiteral("the engine stopped unexpectedly"));
    dropConnection(engineStoppedText());
}

void ConnectionManager::onCoreExited(int exitCode)
{
    // During a disconnect the state is no longer up, so the exit that stopping the core brings
    // about isn't taken for a loss.
    if (!up() || m_recovery.active())
        return;
    conn::log(LogTag::Core, true, QStringLiteral("the core exited unexpectedly (%1)").arg(exitCode));
    // The next poll would start a fresh core and read its idle engine as a
    // second loss.
    m_monitor.stop();
    dropConnection(coreStoppedText());
}

void ConnectionManager::onServerUnanswered()
{
    const Profile *profile = selectedProfile();
    // This has to come before the drop: on an idle queue dropConnection starts at once, and
    // endConnection clears the name and the mode.
    emit serverUnreachable(profile ? profile->id : QString(), m_profileName);
    dropConnection(m_mode && m_mode->usesTun() ? serverUnreachableText() : serverDownText());
}

// ---- sleep and shut-down ----

void ConnectionManager::prepareForSleep()
{
    // The recovery is told first, then the polling ends. The connection's state stays as it is, so
    // after the wake it can still count as connected.
    m_recovery.sleeping();
    m_monitor.stop();
}

void ConnectionManager::resumeFromSleep(quint64 wakeId, qint64 atMs)
{
    // woke comes first because the check below depends on whether it began a recovery. The
    // watching test keeps a monitor that is already running from being started again.
    m_recovery.woke(wakeId, atMs);
    // A recovery restarts the monitoring itself once the tunnel proved alive.
    if (!m_recovery.active() && m_state == Connected && !m_monitor.watching())
        m_monitor.monitor();
}

void ConnectionManager::shutdown()
{
    // Shut-down acts directly instead of queueing, since queued operations need further turns of
    // the event loop. Monitoring stops before the flush.
    m_monitor.stop();
    m_trafficStats.flush();
    // A backup can be present although this manager has no proxy set, so either condition leads to
    // the restore.
    if (m_systemProxySet || SystemProxy::hasStaleBackup())
        SystemProxy::restore();
    // With the flag cleared, a later restoreSystemProxy returns without restoring a second time.
    m_systemProxySet = false;
}

} // namespace tavrine
