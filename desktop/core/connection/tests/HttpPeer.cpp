/*
 * Answers HTTP requests on a loopback port through a caller's handler, with or without TLS, and
 * can make the certificate for it. The server passes each new socket to serve(), which gathers
 * bytes until one request is complete, records it, runs the handler and writes the reply, then
 * closes. All of it runs from Qt signals, so the thread that owns the peer must run its event loop
 * for anything to be answered. The certificate's trust is process-wide state, while requests and
 * handler belong to one peer.
 */
#include "HttpPeer.h"

#include <QProcess>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QFile>

namespace tavrine::test {

// Names match in any letter case and the first match wins. An absent header gives an empty value,
// which serve() relies on: no Content-Length converts to 0, so there is no body to wait for.
QByteArray HttpRequest::header(const QByteArray &name) const
{
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

TestCertificate TestCertificate::make()
{
    // The folder and both PEM files go away when this function returns, so the certificate and key
    // are read into memory before that.
    QTemporaryDir dir;
    const QString key = dir.filePath(QStringLiteral("key.pem"));
    const QString cert = dir.filePath(QStringLiteral("cert.pem"));
    QProcess::execute(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                       QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-subj"),
                       QStringLiteral("/CN=localhost"), QStringLiteral("-addext"),
                       QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost"), QStringLiteral("-days"),
                       QStringLiteral("1"), QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert});
    TestCertificate result;
    QFile certFile(cert), keyFile(key);
    if (certFile.open(QIODevice::ReadOnly))
        result.certificate = QSslCertificate(&certFile, QSsl::Pem);
    if (keyFile.open(QIODevice::ReadOnly))
        result.key = QSslKey(&keyFile, QSsl::Rsa, QSsl::Pem);
    return result;
}

const TestCertificate &trustedCertificate()
{
    // The static's initializer runs on the first call only, so later calls return the same pair
    // and the CA is added once. Call this before making the clients that need it, as a socket
    // takes the default configuration when it is created.
    static const TestCertificate tls = [] {
        TestCertificate made = TestCertificate::make();
        QSslConfiguration trusted = QSslConfiguration::defaultConfiguration();
        trusted.addCaCertificate(made.certificate);
        QSslConfiguration::setDefaultConfiguration(trusted);
        return made;
    }();
    return tls;
}

struct HttpPeer::Impl {
    Handler handler;
    std::unique_ptr<QTcpServer> server;
    QList<HttpRequest> requests;

    void serve(QTcpSocket *socket)
    {
        // Shared with the lambda, so a request that arrives in several pieces builds up across
        // readyRead signals.
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        auto onRead = [this, socket, buffer]() {
            *buffer += socket->readAll();
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            // Splitting on '\n' leaves a '\r' at the end of each line, which the trimming below
            // removes.
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            HttpRequest request;
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            request.method = first.value(0);
            request.url = QUrl::fromEncoded(first.value(1));
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon > 0)
                    request.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
            }
            // A request with a body is answered once all of it is here.
            const qsizetype length = request.header("Content-Length").toLongLong();
            // The 4 is the blank-line separator. With end = 60 and Content-Length 10 the request
            // is whole at 74 bytes; at 70 this returns and the next readyRead parses the headers
            // again.
            if (buffer->size() < end + 4 + length)
                return;
            request.body = buffer->mid(end + 4, length);
            buffer->clear();
            requests.append(request);
            const HttpAnswer answer = handler(request);
            // The request is already recorded here, so a test can see it arrive although the
            // socket stays open without a reply.
            if (answer.silent)
                return;
            QByteArray extra;
            for (const auto &[name, value] : answer.headers)
                extra += name + ": " + value + "\r\n";
            QByteArray reply = "HTTP/1.1 " + QByteArray::number(answer.status) + " X\r\nContent-Type: "
                + answer.contentType + "\r\nContent-Length: " + QByteArray::number(answer.body.size()) + "\r\n" + extra
                + "Connection: close\r\n\r\n" + answer.body;
            socket->write(reply);
            // Closes only after the pending reply has been written out.
            socket->disconnectFromHost();
        };
        QObject::connect(socket, &QTcpSocket::readyRead, socket, onRead);
        // The TLS server may hand the socket over with the request already read.
        if (socket->bytesAvailable() > 0)
            onRead();
    }
};

HttpPeer::HttpPeer(Handler handler, const TestCertificate *tls)
    : d(std::make_unique<Impl>())
{
    d->handler = std::move(handler);
    if (tls) {
        auto server = std::make_unique<QSslServer>();
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(tls->certificate);
        config.setPrivateKey(tls->key);
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
        server->setSslConfiguration(config);
        d->server = std::move(server);
    } else {
        d->server = std::make_unique<QTcpServer>();
    }
    // One signal may stand for several waiting connections, so the queue is drained until it gives
    // null.
    QObject::connect(d->server.get(), &QTcpServer::pendingConnectionAvailable, d->server.get(), [this]() {
        while (QTcpSocket *socket = d->server->nextPendingConnection())
            d->serve(socket);
    });
    // Port 0 lets the system pick a free one, which port() then reports.
    d->server->listen(QHostAddress::LocalHost, 0);
}

HttpPeer::~HttpPeer() = default;

quint16 HttpPeer::port() const
{
    return d->server->serverPort();
}

QList<HttpRequest> HttpPeer::requests() const
{
    return d->requests;
}

} // namespace tavrine::test
