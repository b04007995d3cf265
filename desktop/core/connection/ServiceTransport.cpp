/*
 * Carries one-line JSON requests to the service over a local socket and brings back one line for
 * each. send() and ping() both go through exchange(), which keeps the state of a request in a
 * shared Exchange, retries while no connection can be made and ends at the first of reply, error
 * or timeout. The hold connection is separate from these and has no retry or timeout.
 */
#include "connection/ServiceTransport.h"

#include "connection/CoreReply.h"

#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <memory>

namespace tavrine {

namespace {

// Id 0 is reserved for these two fixed lines; the client never uses it.
const QByteArray kHoldLine = QByteArrayLiteral("{\"id\":0,\"method\":\"hold\"}\n");
const QByteArray kProbeLine = QByteArrayLiteral("{\"id\":0,\"method\":\"version\"}\n");
// With the 50 ms pause below, 40 attempts that fail at once span 39 pauses, about 1950 ms, unless
// the request's timeout ends them sooner.
constexpr int kMaxAttempts = 40;
constexpr int kRetryMs = 50;

} // namespace

// Kept alive by the closures that share it; the transport holds only weak pointers. The attempt
// member closes a reference cycle, so whoever ends an exchange must clear it or the state leaks.
struct ServiceTransport::Exchange {
    QPointer<QLocalSocket> socket;
    QByteArray buffer;
    int attempts = 0;
    bool connected = false;
    bool finished = false;
    Bytes done;
    // Holds the exchange itself; cleared when the exchange ends.
    std::function<void()> attempt;
};

ServiceTransport::ServiceTransport(QObject *parent)
    : CoreTransport(parent)
{ }

ServiceTransport::~ServiceTransport()
{
    releaseHold();
    for (const auto &weak : m_exchanges)
        if (const auto exchange = weak.lock()) {
            // Marked finished first, so that a socket signal still to come does nothing; dropping
            // done means the caller hears nothing.
            exchange->finished = true;
            exchange->attempt = nullptr;
            exchange->done = nullptr;
        }
}

void ServiceTransport::send(qint64, const QString &, const QByteArray &line, int timeoutMs, Reply done)
{
    // A connection carries one request: the reply's id plays no part.
    exchange(line, timeoutMs, [done](const QByteArray &bytes, const QString &error) {
        if (!error.isEmpty()) {
            done({}, error);
            return;
        }
        const corereply::Parsed reply = corereply::parse(bytes);
        if (!reply.error.isEmpty()) {
            done({}, reply.error);
            return;
        }
        // A result that is missing or isn't an object arrives as an empty object with no error.
        done(reply.object.value(QLatin1String("result")).toObject(), QString());
    });
}

void ServiceTransport::exchange(const QByteArray &line, int timeoutMs, Bytes done)
{
    auto state = std::make_shared<Exchange>();
    state->done = std::move(done);
    // Ended exchanges are swept out here, on the next request, so the list doesn't grow with the
    // number of requests.
    std::erase_if(m_exchanges, [](const std::weak_ptr<Exchange> &e) { return e.expired(); });
    m_exchanges.push_back(state);

    // The only way an exchange reports. The first call wins; a timeout firing after the reply
    // finds finished set and returns.
    auto complete = [state](const QByteArray &bytes, const QString &error) {
        if (state->finished)
            return;
        state->finished = true;
        if (state->socket)
            state->socket->deleteLater();
        state->attempt = nullptr;
        auto callback = std::move(state->done);
        callback(bytes.trimmed(), error);
    };

    // One limit for the whole exchange, retries included: with 1000 ms, about 20 attempts fit.
    QTimer::singleShot(timeoutMs, this, [complete]() { complete({}, TimeoutError); });

    // The attempt function holds the state; ending the exchange clears it.
    state->attempt = [this, state, line, complete]() {
        if (state->finished)
            return;
        auto *socket = new QLocalSocket(this);
        state->socket = socket;
        state->connected = false;
        connect(socket, &QLocalSocket::connected, socket, [state, socket, line]() {
            state->connected = true;
            socket->write(line);
        });
        connect(socket, &QLocalSocket::readyRead, socket, [state, socket, complete]() {
            if (state->finished)
                return;
            state->buffer += socket->readAll();
            // A reply may come in pieces; it is complete once the buffer ends with a line feed.
            if (state->buffer.endsWith('\n'))
                complete(state->buffer, QString());
        });
        connect(socket, &QLocalSocket::errorOccurred, socket,
                [this, state, socket, complete](QLocalSocket::LocalSocketError error) {
            // Each attempt has its own socket, so a late error from an earlier one is ignored.
            if (state->finished || state->socket != socket)
                return;
            const bool connected = state->connected || socket->state() == QLocalSocket::ConnectedState;
            // A peer that closes without a final line feed has still replied: what came so far is
            // handed on.
            if (!state->buffer.isEmpty() && error == QLocalSocket::PeerClosedError) {
                complete(state->buffer, QString());
                return;
            }
            // Only a connection that was never made is retried. Once connected, the request may
            // have reached the service, and sending it again could run it twice.
            if (!connected && state->buffer.isEmpty()) {
                socket->deleteLater();
                if (++state->attempts < kMaxAttempts) {
                    QTimer::singleShot(kRetryMs, Qt::PreciseTimer, this, [state]() {
                        // A copy: ending the exchange inside clears the member.
                        if (auto attempt = state->attempt)
                            attempt();
                    });
                    return;
                }
            }
            const QString reason = socket->errorString();
            socket->deleteLater();
            complete({}, UnavailableError + reason);
        });
        socket->connectToServer(m_socketPath, QIODevice::ReadWrite);
    };
    // Called through a copy, as in the retry: complete() clears the member, and a function must
    // not be destroyed while it runs.
    auto first = state->attempt;
    first();
}

void ServiceTransport::ping(int timeoutMs, std::function<void(bool)> done)
{
    exchange(kProbeLine, timeoutMs, [done](const QByteArray &bytes, const QString &error) {
        // A plain text search, without parsing: an error reply, a timeout or a failed connection
        // gives false.
        done(error.isEmpty() && bytes.contains("\"result\""));
    });
}

void ServiceTransport::hold()
{
    if (m_holdSocket)
        return;
    auto *socket = new QLocalSocket(this);
    // Set before connecting, so holding() is already true while the connection is being made, and
    // a failure inside connectToServer() finds the socket to clear.
    m_holdSocket = socket;
    connect(socket, &QLocalSocket::connected, socket, [socket]() { socket->write(kHoldLine); });
    connect(socket, &QLocalSocket::readyRead, socket, [socket]() { socket->readAll(); });
    // Both signals can come for one socket; the comparison makes the second do nothing and keeps
    // an old socket from clearing a newer hold.
    auto gone = [this, socket]() {
        if (m_holdSocket == socket) {
            m_holdSocket = nullptr;
            socket->deleteLater();
        }
    };
    connect(socket, &QLocalSocket::disconnected, this, gone);
    connect(socket, &QLocalSocket::errorOccurred, this, gone);
    socket->connectToServer(m_socketPath, QIODevice::ReadWrite);
}

void ServiceTransport::releaseHold()
{
    if (!m_holdSocket)
        return;
    QLocalSocket *socket = m_holdSocket;
    m_holdSocket = nullptr;
    // This is QObject's disconnect: it detaches the signal handlers, so that abort() doesn't set
    // off the gone handler.
    socket->disconnect();
    socket->abort();
    socket->deleteLater();
}

} // namespace tavrine
