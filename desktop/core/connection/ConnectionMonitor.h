// What runs while a connection is up: the core's counters once a second
// (live speeds and totals, the day's traffic, the core's CPU report), the
// core watchdog on the engine's loopback proxy inbound, the public exit
// address looked up through that inbound, the one DNS verdict of a tunnel
// connection, the requests through the server in every mode,
// the check for programs that loop the tunnel back into itself,
// and the check whether a tunnel survived a sleep. It decides nothing about
// the connection itself: it reports to the connection manager by signals.
#pragma once

#include "connection/CoreWatchdog.h"
#include "connection/ServerCheck.h"
#include "connection/TrafficMeter.h"
#include "engine/TunnelMode.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>
#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace tavrine {

class CoreClient;
class Settings;
class TrafficStats;

class ConnectionMonitor : public QObject {
    Q_OBJECT

public:
    ConnectionMonitor(Settings &settings, TrafficStats &trafficStats, CoreClient &core, QObject *parent = nullptr);

    // Facts of the connection that the manager owns.
    std::function<bool()> connected = [] { return false; };
    std::function<qint64()> since = [] { return qint64(0); };
    std::function<bool()> recovering = [] { return false; };

    // The configuration text and mode of the last successful start.
    void setActive(const QString &config, TunnelMode mode);
    void clearActive();
    const QString &activeConfig() const { return m_activeConfig; }
    std::optional<TunnelMode> activeMode() const { return m_activeMode; }

    // Counters, watchdog and exit address for the active configuration;
    // nothing without one.
    void monitor();
    // Counters and watchdog stop; a lookup still out is dropped.
    void stop();
    bool watching() const { return m_statsTimer.isActive(); }
    void pollStats();
    void lookupExitIp();
    // Whether the tunnel survived a sleep: the engine runs and its TUN
    // adapter is up, or its loopback inbound answers. done is called once.
    void checkTunnel(std::function<void(bool alive)> done);
    // interceptionDelayMs after a tunnel connect, for that connection only.
    void scheduleInterceptionCheck(qint64 since);
    void checkInterception(qint64 since);

    QVariantMap traffic() const { return m_traffic; }
    void clearTraffic();
    QVariantMap exitIp() const { return m_exitIp; }

    // 1: DNS through the tunnel works (or is given up on), -1: it failed, 0:
    // too early to say. elapsedMs counts from the connect.
    static int dnsVerdict(qint64 elapsedMs, qint64 answered, qint64 failed);

    CoreWatchdog &watchdog() { return m_watchdog; }
    ServerCheck &serverCheck() { return m_serverCheck; }
    void setStatsInterval(int ms) { m_statsTimer.setInterval(ms); }

    // Test seams: the time source, the exit-address endpoints (tried in
    // order: a CDN trace, then a plain-text echo), and the waits.
    std::function<qint64()> clock;
    QStringList exitIpUrls;
    int exitIpTimeoutMs = 10000;
    int interceptionDelayMs = 5000;
    QString tunInterface; // the TUN adapter's name

signals:
    void trafficChanged();
    void exitIpChanged();
    void coreCpuReport(QString report);
    // The core reports its engine not running while a connection is held.
    void engineStopped();
    // Not one DNS query through the tunnel got an answer.
    void dnsUnanswered();
    // Requests through the server go unanswered.
    void serverUnanswered();
    void hung(int port);
    void trafficIntercepted(QString product, QString file, QStringList ourFiles);

private:
    void startStats(const QString &config);
    void takeSample(const CoreStats &stats);
    void setExitIp(const QVariantMap &exitIp);
    // The delay test's URL, when it is one a request can go to.
    QUrl checkUrl() const;
    void tryExitIp(QNetworkAccessManager *network, int urlIndex, int gen);

    template <typename F> auto whileAlive(F f)
    {
        return [self = QPointer<ConnectionMonitor>(this), f = std::move(f)](auto &&...args) {
            if (self)
                f(std::forward<decltype(args)>(args)...);
        };
    }

    Settings &m_settings;
    TrafficStats &m_trafficStats;
    CoreClient &m_core;
    QString m_activeConfig;
    std::optional<TunnelMode> m_activeMode;
    QTimer m_statsTimer;
    bool m_statsPending = false;
    int m_pollCount = 0;
    TrafficMeter m_meter;
    bool m_dnsSettled = false;
    QVariantMap m_traffic;
    QVariantMap m_exitIp;
    int m_exitIpSeq = 0;
    CoreWatchdog m_watchdog;
    ServerCheck m_serverCheck;
};

} // namespace tavrine
