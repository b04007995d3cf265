// The system service's Unix socket as a transport: every request opens a
// connection of its own that carries that request and its reply (retried
// while the service is not there yet), and one long-lived hold connection
// ties a tunnel started through the service to this program's life.
#pragma once

#include "connection/CoreTransport.h"

#include <QString>
#include <memory>
#include <vector>

class QLocalSocket;

namespace tavrine {

class ServiceTransport : public CoreTransport {
    Q_OBJECT

public:
    using Bytes = std::function<void(const QByteArray &reply, const QString &error)>;

    // The socket's own errors; the socket's reason follows the first.
    static inline const QString UnavailableError = QStringLiteral("Tavrine service is not available: ");
    static inline const QString TimeoutError = QStringLiteral("the Tavrine service didn't answer in time");

    explicit ServiceTransport(QObject *parent = nullptr);
    ~ServiceTransport() override;

    QString socketPath() const { return m_socketPath; }
    void setSocketPath(const QString &path) { m_socketPath = path; }

    void send(qint64 id, const QString &method, const QByteArray &line, int timeoutMs, Reply done) override;
    // One line over a new connection; the reply's bytes, trimmed.
    void exchange(const QByteArray &line, int timeoutMs, Bytes done);
    // Whether the service answers the version probe with a result.
    void ping(int timeoutMs, std::function<void(bool ok)> done);

    // Opens the hold connection unless one is open; it fails silently and is
    // opened again only when asked again.
    void hold();
    // Closes it at once.
    void releaseHold();
    bool holding() const { return m_holdSocket != nullptr; }

private:
    struct Exchange;

    QString m_socketPath = QStringLiteral("/run/tavrine/core.sock");
    // Exchanges in flight: ending the transport ends them without a report.
    std::vector<std::weak_ptr<Exchange>> m_exchanges;
    QLocalSocket *m_holdSocket = nullptr;
};

} // namespace tavrine
