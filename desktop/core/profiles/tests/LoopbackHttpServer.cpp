/*
 * Answers HTTP requests on the loopback address from replies that a test has prepared, over plain
 * TCP or TLS. An accepted connection gets a socket owned by the server; its bytes are gathered
 * until the request head is complete, then the request is recorded and answered by path. Sockets
 * delete themselves on disconnection, and the handlers on their destruction keep the open and
 * asked counts right. The work is driven by signals, so replies go out only while the test runs an
 * event loop on the server's thread.
 */
#include "LoopbackHttpServer.h"

#include <QDir>
#include <QHostAddress>
#include <QLocale>
#include <QProcess>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QFile>

namespace tavrine::test {

namespace {

// Both members stay null when the openssl tool is missing or fails; tlsAvailable() tests for
// exactly that.
struct TestCertificate {
    QSslCertificate certificate;
    QSslKey key;
};

// Made once per test process with the openssl tool, valid for one day.
const TestCertificate &testCertificate()
{
    // A failed attempt is kept just like a good one: the static is set once, so later calls do not
    // try again.
    static const TestCertificate made = [] {
        TestCertificate out;
        if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
            return out;
        // The folder goes away with this object when the lambda returns, so both PEM files must be
        // read into memory before that.
        QTemporaryDir dir;
        const QString keyPath = dir.filePath(QStringLiteral("key.pem"));
        const QString certPath = dir.filePath(QStringLiteral("cert.pem"));
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-days", "1",
                       "-keyout", keyPath, "-out", certPath});
        if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
            return out;
        QFile certFile(certPath), keyFile(keyPath);
        if (certFile.open(QIODevice::ReadOnly))
            out.certificate = QSslCertificate(certFile.readAll(), QSsl::Pem);
        if (keyFile.open(QIODevice::ReadOnly))
            out.key = QSslKey(keyFile.readAll(), QSsl::Rsa, QSsl::Pem);
        return out;
    }();
    return made;
}

// A status without a case here still gets a valid status line: 503 goes out as "HTTP/1.1 503
// Status".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

} // namespace

// An absent header and one sent with an empty value both give an empty array; has() tells them
// apart.
QByteArray RecordedRequest::header(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

bool RecordedRequest::has(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

LoopbackHttpServer::LoopbackHttpServer(Mode mode, QObject *parent)
    : QTcpServer(parent)
    , m_mode(mode)
{ }

bool LoopbackHttpServer::tlsAvailable()
{
    return QSslSocket::supportsSsl() && !testCertificate().certificate.isNull() && !testCertificate().key.isNull();
}

bool LoopbackHttpServer::start()
{
    // The first check in the process runs openssl and blocks until it ends, for up to 60 seconds.
    if (m_mode == Mode::Tls && !tlsAvailable()) {
        qWarning("TLS test server: no TLS support or no openssl tool");
        return false;
    }
    // Port 0 lets the system pick a free port. url() reads it back through serverPort(), so build
    // URLs after start() has succeeded.
    if (!listen(QHostAddress::LocalHost, 0)) {
        qWarning("test server: %s", qPrintable(errorString()));
        return false;
    }
    return true;
}

QString LoopbackHttpServer::url(const QString &path) const
{
    // The path goes in last, so a sequence such as "%20" in it is not taken for a place marker.
    return QStringLiteral("%1://127.0.0.1:%2%3")
        .arg(m_mode == Mode::Tls ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(serverPort())
        .arg(path);
}

QByteArray httpDate(const QDateTime &utc)
{
    // The C locale keeps day and month names English on any system. The time is turned to UTC
    // before the literal GMT is added: 01:00 at UTC+3 is written as 22:00 of the day before.
    return QLocale::c().toString(utc.toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'")).toLatin1();
}

QList<RecordedRequest> LoopbackHttpServer::requestsFor(const QByteArray &path) const
{
    QList<RecordedRequest> out;
    for (const RecordedRequest &r : m_requests) {
        if (r.path == path)
            out << r;
    }
    return out;
}

void LoopbackHttpServer::incomingConnection(qintptr socketDescriptor)
{
    // A plain socket never replies to the client's TLS greeting. The connection counts in m_open
    // but, as serve() is skipped, never in m_asked.
    if (m_mode == Mode::Tls && m_stallHandshakes) {
        auto *socket = new QTcpSocket(this);
        socket->setSocketDescriptor(socketDescriptor);
        ++m_open;
        connect(socket, &QObject::destroyed, this, [this] { --m_open; });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        return;
    }
    if (m_mode == Mode::Plain) {
        auto *socket = new QTcpSocket(this);
        socket->setSocketDescriptor(socketDescriptor);
        serve(socket);
        return;
    }
    auto *socket = new QSslSocket(this);
    socket->setSocketDescriptor(socketDescriptor);
    socket->setLocalCertificate(testCertificate().certificate);
    socket->setPrivateKey(testCertificate().key);
    // A client that refuses our certificate ends the handshake; just drop it.
    connect(socket, &QSslSocket::errorOccurred, socket, &QObject::deleteLater);
    // The handlers are connected before the handshake starts. readyRead then brings decrypted
    // bytes, so serve() needs no TLS case.
    serve(socket);
    socket->startServerEncryption();
}

void LoopbackHttpServer::serve(QTcpSocket *socket)
{
    // Shared with the readyRead handler, so a head that arrives in several pieces adds up across
    // calls.
    auto buffer = std::make_shared<QByteArray>();
    ++m_open;
    connect(socket, &QObject::destroyed, this, [this, socket] {
        --m_open;
        m_asked.remove(socket);
    });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
        buffer->append(socket->readAll());
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QList<QByteArray> lines = buffer->left(end).split('\n');
        buffer->clear();
        RecordedRequest request;
        // value() gives an empty array for a missing part, so a malformed request line is recorded
        // with empty fields instead of reading out of range.
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            // Splitting at the line feed leaves a carriage return on the lines before the last;
            // the last one's lies at `end` and is already cut off.
            QByteArray line = lines[i];
            if (line.endsWith('\r'))
                line.chop(1);
            // Skips a line with no colon (-1) or with nothing before it (0).
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            // Keep the value as sent, but for the one space after the colon.
            QByteArray value = line.mid(colon + 1);
            if (value.startsWith(' '))
                value.remove(0, 1);
            request.headers.append({line.left(colon).trimmed(), value});
        }
        // Recorded before answering, so hanging requests are listed too.
        m_requests.append(request);
        m_asked.insert(socket);
        answer(socket, request);
    });
}

void LoopbackHttpServer::answer(QTcpSocket *socket, const RecordedRequest &request)
{
    // The table wins over the fallback, and 404 is left for a path that neither covers.
    CannedReply reply;
    if (m_replies.contains(request.path))
        reply = m_replies.value(request.path);
    else if (m_fallback)
        reply = m_fallback(request);
    else
        reply.status = 404;
    // The socket stays open and in m_asked until the client gives up, which heldRequests() shows.
    if (reply.hang)
        return;

    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    for (const auto &h : reply.headers)
        head += h.first + ": " + h.second + "\r\n";
    // Without a length the client has to take the end of the connection as the end of the body.
    if (!reply.closeDelimited)
        head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    socket->write(head);
    if (reply.dripMs > 0 && !reply.body.isEmpty()) {
        // Owned by the socket, so a client that leaves early ends the drip too. With dripMs 50 and
        // body "abc", bytes go out after about 50, 100 and 150 ms, and the third tick also closes
        // the connection.
        auto *drip = new QTimer(socket);
        auto left = std::make_shared<QByteArray>(reply.body);
        connect(drip, &QTimer::timeout, socket, [socket, drip, left] {
            socket->write(left->left(1));
            left->remove(0, 1);
            if (left->isEmpty()) {
                drip->stop();
                socket->disconnectFromHost();
            }
        });
        drip->start(reply.dripMs);
        return;
    }
    socket->write(reply.body);
    socket->disconnectFromHost(); // after the buffered bytes are written
}

} // namespace tavrine::test
