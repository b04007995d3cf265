// The desktop program's one client of the core service: it turns typed
// operations into request lines of the control protocol (ids, time-outs,
// replies read into typed results) and hands them to one of two transports:
// the system service's Unix socket or a child core's pipes. While it uses
// the service it also greets it, beats every two seconds, passes on the
// service's events, notices a lost service and waits out a restart into an
// updated core.
#pragma once

#include "connection/ChildTransport.h"
#include "connection/CoreStats.h"
#include "connection/ServiceTransport.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

namespace tavrine {

class CoreClient : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool viaService READ viaService NOTIFY viaServiceChanged)
    Q_PROPERTY(QString engineVersion READ engineVersion NOTIFY engineVersionChanged)

public:
    using Done = std::function<void(const QJsonObject &result, const QString &error)>;
    using ErrorDone = std::function<void(const QString &error)>;

    static inline const QString ServiceUnavailableError = ServiceTransport::UnavailableError;
    static inline const QString ServiceTimeoutError = ServiceTransport::TimeoutError;

    explicit CoreClient(QObject *parent = nullptr);
    ~CoreClient() override;

    bool viaService() const { return m_viaService; }
    QString engineVersion() const { return m_engineVersion; }
    bool elevated() const { return m_elevated; }

    // Sends one request; `done` runs exactly once, later, from the event loop.
    // A time-out below 1 means 30 s.
    void call(const QString &method, QJsonObject params, int timeoutMs, Done done);
    // Whether the service socket answers, whatever the transport in use.
    void pingService(int timeoutMs, std::function<void(bool ok)> done);
    void useService(bool on);
    // After a wake: the hold connection again and a new hello.
    void renewService();
    // Ends the hold connection and the child core (3 s to exit, then killed).
    void shutdown();
    void setExecutable(const QString &exe, const QString &dir);
    // The service socket; tests point it at a peer of their own.
    void setSocketPath(const QString &path) { m_service.setSocketPath(path); }
    QString logsDir() const;

    // Typed operations.
    void setup(const QString &assetDir, ErrorDone done);
    void start(const QString &config, ErrorDone done);
    void stop(ErrorDone done);
    void check(const QString &config, ErrorDone done);
    void stats(const QList<QString> &tags, std::function<void(const CoreStats &, const QString &)> done);
    void delay(const QString &config, const QString &url, int timeoutMs, const QString &httpMethod, int mode,
               std::function<void(qint64 ms, const QString &error)> done, bool everyAddress = false);
    void tunTemplate(const QString &config, std::function<void(const QString &config, const QString &error)> done);
    void serverPing(bool icmp, const QString &host, int port, int timeoutMs,
                    std::function<void(qint64 ms, const QString &error)> done);
    void geo(const QString &profileId, const QString &geoipUrl, const QString &geositeUrl, const QString &userAgent,
             const QString &dir, const QString &assetDir, const QString &proxy,
             std::function<void(const QString &dir, const QString &error)> done);

    // Hello and heartbeat timings; tests shorten them.
    int heartbeatMs = 2000;
    int heartbeatTimeoutMs = 5000; // for hello and each heartbeat
    int restartPollMs = 250;
    int restartPolls = 40;

signals:
    void viaServiceChanged();
    void engineVersionChanged();
    void serviceEvent(const QString &kind, const QString &detail);
    void serviceLost(bool hung, const QString &error);
    void serviceRestarted(bool ok, qint64 ms);
    // The child core ended on its own; a fresh one starts on the next request.
    void childCoreExited(int exitCode);

private:
    struct RestartWait;

    CoreTransport &transport();
    void sayHello();
    void beat();
    void waitForRestart();

    ServiceTransport m_service {this};
    ChildTransport m_child {this};
    QString m_buildHash;
    QTimer m_heartbeatTimer;
    QString m_clientId;
    qint64 m_eventSeq = 0;
    int m_beatFailures = 0;
    bool m_beatInFlight = false;
    bool m_greeted = false;
    bool m_elevated = true;
    qint64 m_nextId = 1;
    bool m_viaService = false;
    QString m_engineVersion;
    // The wait for a restarted service, while one runs.
    std::weak_ptr<RestartWait> m_restartWait;
};

} // namespace tavrine
