// Watches that the engine of the running connection still answers on its
// loopback proxy inbound. A probe is a plain TCP connection to 127.0.0.1 on
// that port with a few bytes of the inbound's own protocol; any byte back
// is an answer. Probes run every 15 s while the inbound answers and every
// 3 s after a miss; once it has answered, three misses in a row mean the
// engine hung, and hung(port) is emitted once.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>

class QTcpSocket;

namespace tavrine {

class CoreWatchdog : public QObject {
    Q_OBJECT

public:
    // What the watched inbound speaks, which decides the probe's bytes: the
    // engine's SOCKS inbounds stay silent on an HTTP request but answer a
    // SOCKS greeting, its HTTP inbounds the other way round.
    enum class Speaks { Http, Socks };

    // Reads TAVRINE_DEBUG_CORE_HANG (seconds): from that long after the
    // first answer on, probes send nothing, as if the engine hung.
    explicit CoreWatchdog(QObject *parent = nullptr);
    ~CoreWatchdog() override;

    // Begins watching the port (the first probe after retryMs); a port
    // below 1 leaves the watchdog stopped.
    void start(int port, Speaks speaks = Speaks::Http);
    void stop();
    int port() const { return m_port; }

    // One probe whatever the watchdog does; done(true) when the inbound
    // answered. done is called once, unless context goes first.
    static void probeOnce(QObject *context, int port, Speaks speaks, int timeoutMs, std::function<void(bool)> done);
    static QByteArray probeBytes(Speaks speaks);

    int intervalMs = 15000; // after an answer
    int retryMs = 3000; // after a miss, and before the first probe
    int probeTimeoutMs = 3000;
    int maxFailures = 3;
    int hangAfterMs = -1; // the simulated hang; -1 off

signals:
    void hung(int port);

private:
    void probe();
    void finishProbe(bool ok);
    void dropSocket();

    QTimer m_probeTimer;
    QTimer m_timeoutTimer;
    QPointer<QTcpSocket> m_socket;
    Speaks m_speaks = Speaks::Http;
    int m_port = 0;
    int m_failures = 0;
    bool m_answered = false;
    qint64 m_answeredAtMs = 0;
    int m_probeSeq = 0;
};

} // namespace tavrine
