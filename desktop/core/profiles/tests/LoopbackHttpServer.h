// A small HTTP/1.1 server on 127.0.0.1 for download tests, plain or over TLS
// with a self-signed certificate made when the test runs. It answers each
// path from a table of canned replies and records every request it saw.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <functional>

namespace tavrine::test {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

struct RecordedRequest {
    QByteArray method;
    QByteArray path;
    HeaderList headers; // as sent, in order; values keep their own spaces

    // The first value of a header, matched without regard to case.
    QByteArray header(const QByteArray &name) const;
    bool has(const QByteArray &name) const;
};

// A time as the value of an HTTP Date header.
QByteArray httpDate(const QDateTime &utc);

struct CannedReply {
    int status = 200;
    HeaderList headers;
    QByteArray body;
    // Accept the request and never answer (time-out tests).
    bool hang = false;
    // Leave out Content-Length and end the body by closing the connection.
    bool closeDelimited = false;
    // When positive, the body goes out one byte per this many milliseconds
    // after the head (a server that keeps a download alive but never ends).
    int dripMs = 0;
};

class LoopbackHttpServer : public QTcpServer {
    Q_OBJECT
public:
    enum class Mode { Plain, Tls };

    explicit LoopbackHttpServer(Mode mode = Mode::Plain, QObject *parent = nullptr);

    // Listens on 127.0.0.1 at a free port; false (with a warning) on failure.
    bool start();
    // "http://127.0.0.1:<port>" + path, or https for a TLS server.
    QString url(const QString &path) const;

    void setReply(const QByteArray &path, const CannedReply &reply) { m_replies.insert(path, reply); }
    // Answers every path not in the table; 404 by default.
    void setFallback(std::function<CannedReply(const RecordedRequest &)> fallback) { m_fallback = std::move(fallback); }

    const QList<RecordedRequest> &requests() const { return m_requests; }
    QList<RecordedRequest> requestsFor(const QByteArray &path) const;
    // While set, a TLS server takes connections and never starts their
    // handshake (a port that never speaks TLS).
    void setStallHandshakes(bool on) { m_stallHandshakes = on; }
    // Connections still open, as this side sees them.
    int openConnections() const { return m_open; }
    // Connections still open, as this side sees them, that sent a request.
    // One the client opened ahead for a queued request it then dropped
    // carries none: the client reuses it or closes it when idle.
    int heldRequests() const { return int(m_asked.size()); }

    // False when TLS or the openssl tool is missing here.
    static bool tlsAvailable();

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    void serve(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const RecordedRequest &request);

    Mode m_mode;
    QHash<QByteArray, CannedReply> m_replies;
    std::function<CannedReply(const RecordedRequest &)> m_fallback;
    QList<RecordedRequest> m_requests;
    QSet<QTcpSocket *> m_asked;
    int m_open = 0;
    bool m_stallHandshakes = false;
};

} // namespace tavrine::test
