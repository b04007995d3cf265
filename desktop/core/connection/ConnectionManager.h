// The one owner of the connection: connects the selected server, watches it,
// and disconnects, restarts or drops it. Every connect, disconnect and
// restart is one operation of a serial queue, so two never overlap. The
// connection's state, last error and traffic are published to the interface
// as App.connection.
#pragma once

#include "connection/ConfigAssembly.h"
#include "connection/ConnectionMonitor.h"
#include "connection/SleepRecovery.h"
#include "engine/ConnectionOptions.h"
#include "engine/TunnelMode.h"
#include "model/Models.h"
#include "systemproxy/SystemProxy.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>
#include <deque>
#include <functional>
#include <optional>

namespace tavrine {

class CoreClient;
class ProfileRepository;
class Settings;
class TrafficStats;

class ConnectionManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(State state READ state NOTIFY statusChanged)
    Q_PROPERTY(bool up READ up NOTIFY statusChanged)
    Q_PROPERTY(QString profileName READ profileName NOTIFY statusChanged)
    Q_PROPERTY(QString mode READ modeName NOTIFY statusChanged)
    Q_PROPERTY(qint64 since READ since NOTIFY statusChanged)
    Q_PROPERTY(QString error READ error NOTIFY statusChanged)
    Q_PROPERTY(QVariantMap traffic READ traffic NOTIFY trafficChanged)
    Q_PROPERTY(QVariantMap exitIp READ exitIp NOTIFY exitIpChanged)

public:
    enum State { Disconnected = 0, Connecting = 1, Connected = 2, Disconnecting = 3 };
    Q_ENUM(State)

    static const QString ErrorNeedsService;
    static const QString ErrorServiceOutdated;
    static const QString ErrorUpdateRequired;
    static const QString ErrorVersionBlocked;

    using Operation = std::function<void(std::function<void()> done)>;

    using ProviderSocks = ConfigAssembly::ProviderSocks;

    // Hooks the controller binds to services of other subsystems.
    std::function<bool()> serviceOutdated = [] { return false; };
    std::function<QString()> updateGate = [] { return QString(); };
    std::function<bool()> isAdmin = [] { return false; };
    std::function<bool()> holdReconnect = [] { return false; };
    std::function<void(const QString &profileId, std::function<void(bool)> done)> ensureGeoFiles =
        [](const QString &, std::function<void(bool)> done) { done(false); };
    // Points the desktop's proxy at the local HTTP inbound; false when it was
    // left alone. Tests that must not touch the desktop replace it.
    std::function<bool(int port, bool bypassLocal, const QString &exceptions)> enableSystemProxy = SystemProxy::enable;

    ConnectionManager(Settings &settings, ProfileRepository &repository, ConnectionOptions &options,
                      TrafficStats &trafficStats, CoreClient &core, QObject *parent = nullptr);
    ~ConnectionManager() override;

    State state() const { return m_state; }
    bool up() const { return m_state == Connecting || m_state == Connected; }
    QString profileName() const { return m_profileName; }
    // The stored server the running (or starting) connection was made with.
    QString profileId() const { return m_profileId; }
    QString modeName() const { return m_mode ? m_mode->name() : QString(); }
    std::optional<TunnelMode> mode() const { return m_mode; }
    qint64 since() const { return m_since; }
    QString error() const { return m_error; }
    QVariantMap traffic() const { return m_monitor.traffic(); }
    QVariantMap exitIp() const { return m_monitor.exitIp(); }
    QString activeConfig() const { return m_monitor.activeConfig(); }
    const ProviderSocks &providerSocks() const { return m_assembly.providerSocks(); }

    // Ends the process that holds the port last reported by portBusy; a
    // pid that no longer holds it is treated as gone and left alone.
    Q_INVOKABLE QString killPortOwner(qint64 pid);
    Q_INVOKABLE void toggle();
    Q_INVOKABLE void connectSelected();
    Q_INVOKABLE void disconnectNow();
    Q_INVOKABLE void reconnectIfActive();
    // The selected server changed: while connecting or connected, the
    // connection moves to it after the same debounce, whatever has the
    // focus (choosing a server is no typing).
    Q_INVOKABLE void switchToSelected();
    Q_INVOKABLE void clearError();
    // Whether the running connection, or the one being made, already holds
    // the settings as stored at `revision` (Settings::storedAt): a connect
    // that has yet to build its configuration will read them.
    bool holdsSettings(quint64 revision) const;

    // On the application's quit: statistics stop, counters are saved and the
    // system proxy is given back.
    void shutdown();

    // The sleep watch's two signals, wired by the controller: before a sleep
    // only the monitoring stops; after a wake the recovery decides whether
    // the connection survived.
    void prepareForSleep();
    void resumeFromSleep(quint64 wakeId, qint64 atMs);

    // Ends the connection with the reason shown to the user.
    void dropConnection(const QString &reason);

    void enqueue(Operation operation);

    // The configuration text of a connection to the profile in this mode.
    QString buildConfig(const Profile &profile, TunnelMode mode);
    // The DNS server address the TUN interface is given.
    QString tunDnsServer(const Profile *profile) const;
    // The local listening ports of a configuration, first seen first.
    static QList<quint16> fixedInboundPorts(const QString &config);

    static QString serviceUnavailableText(const QString &reason);
    static QString serviceHungText();
    static QString serviceStoppedText(const QString &detail);
    static QString serviceNoRightsText();
    static QString serviceRestartFailedText();
    static QString samePortsText();
    static QString blockListUnavailableText();
    // A server whose port no connection can use (share links keep the port
    // they were written with).
    static QString serverPortText(const QString &server, int port);
    static QString serverUnreachableText();
    // The same loss in the proxy modes, where the system's DNS never goes
    // through the tunnel: only the server can be at fault.
    static QString serverDownText();
    // A connection lost because its engine, or the child core holding it,
    // ended on its own: the user is no longer protected.
    static QString engineStoppedText();
    static QString coreStoppedText();
    // The desktop's proxy was left alone because its backup can't be saved.
    static QString systemProxyFailedText();
    static QString serviceErrorText(const QString &error);
    static QString geoErrorText(const QString &error);

    // The parts the manager is made of; tests shorten their waits.
    ConnectionMonitor &monitoring() { return m_monitor; }
    ConfigAssembly &assembly() { return m_assembly; }
    SleepRecovery &recovery() { return m_recovery; }

signals:
    void statusChanged();
    void trafficChanged();
    void exitIpChanged();
    void connectFailed(QString error, QString mode);
    void geoFailed(QString text);
    void connectedWithoutRouting(bool ok);
    void trafficIntercepted(QString product, QString file, QStringList ourFiles);
    void portBusy(int port, QString name, qint64 pid, QString path);
    // The server stopped answering; emitted while `mode` still names the
    // connection's mode, just before the connection is dropped.
    void serverUnreachable(QString profileId, QString name);
    void coreCpuReport(QString report);
    void coreRestarted();

private:
    void setStatus(State state, const QString &profileName, std::optional<TunnelMode> mode, qint64 since,
                   const QString &error);
    void runNext();

    // The connect road.
    void connectStep(std::function<void()> done);
    void refuse(const QString &error, std::function<void()> &done);
    void prepareAssets(const Profile &profile, std::function<void(const QString &note)> next);
    void startResolved(const QString &config, const Profile &profile, TunnelMode mode, std::function<void()> done);
    void startCore(const QString &config, const QString &name, TunnelMode mode, std::function<void()> done);
    void startFailed(const QString &error, const QString &config, const QString &name, TunnelMode mode,
                     std::function<void()> done);
    void systemProxyFailed(const QString &name, TunnelMode mode, std::function<void()> done);

    // Reports of the monitoring.
    void onEngineStopped();
    void onCoreExited(int exitCode);
    // The DNS verdict or the proxy modes' requests: the server is gone.
    void onServerUnanswered();

    // Ending a connection.
    void disconnectStep(std::function<void()> done);
    void restartStep(std::function<void()> done);
    void restartHungCore(int port);
    void endConnection(const QString &error);
    void restoreSystemProxy();
    void onServiceEvent(const QString &kind, const QString &detail);
    void onServiceLost(bool hung);

    // A callback that does nothing once the manager is gone: the core client
    // outlives it and ends its pending requests when it shuts down.
    template <typename F> auto whileAlive(F f)
    {
        return [self = QPointer<ConnectionManager>(this), f = std::move(f)](auto &&...args) {
            if (self)
                f(std::forward<decltype(args)>(args)...);
        };
    }

    const StoredData &stored() const;
    const Profile *selectedProfile() const;

    Settings &m_settings;
    ProfileRepository &m_repository;
    ConnectionOptions &m_options;
    TrafficStats &m_trafficStats;
    CoreClient &m_core;
    QNetworkAccessManager m_network;
    State m_state = Disconnected;
    QString m_profileName;
    QString m_profileId;
    std::optional<TunnelMode> m_mode;
    qint64 m_since = 0;
    QString m_error;
    bool m_systemProxySet = false;
    std::deque<Operation> m_queue;
    bool m_queueRunning = false;
    QTimer m_reconnectTimer;
    // The pending reconnect is a server switch, which typing doesn't hold.
    bool m_switchPending = false;
    bool m_autoKillUsed = false;
    // The settings revision the connection's configuration was built from;
    // none while a connect has yet to build it.
    std::optional<quint64> m_builtRevision;
    // The port of the last portBusy: killPortOwner only ends its holder.
    quint16 m_busyPort = 0;
    ConfigAssembly m_assembly;
    ConnectionMonitor m_monitor;
    SleepRecovery m_recovery;
};

} // namespace tavrine
