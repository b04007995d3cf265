/*
 * Answers newline-ended JSON requests on a local socket: incoming bytes gather in a buffer per
 * connection, a complete line is recorded as a request, and the script's answer goes back in timed
 * pieces. It all runs on Qt's event loop, so nothing is accepted or answered until a test spins
 * that loop, which waitUntil does while it polls its condition.
 */
#include "SocketPeer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTimer>
#include <memory>

namespace tavrine::test {

PeerAnswer PeerAnswer::result(const QJsonObject &result, qint64 id)
{
    return {{QJsonDocument(QJsonObject {{"id", id}, {"result", result}}).toJson(QJsonDocument::Compact) + '\n'}, true};
}

PeerAnswer PeerAnswer::error(const QString &error, qint64 id)
{
    return {{QJsonDocument(QJsonObject {{"id", id}, {"error", error}}).toJson(QJsonDocument::Compact) + '\n'}, true};
}

SocketPeer::SocketPeer(Script script)
    : m_script(std::move(script))
{
    m_server.listen(path());
    QObject::connect(&m_server, &QLocalServer::newConnection, &m_server, [this]() {
        while (QLocalSocket *socket = m_server.nextPendingConnection()) {
            ++connections;
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket, buffer]() {
                *buffer += socket->readAll();
                // A request may arrive in parts; without a newline yet, the bytes stay in the
                // buffer for the next readyRead.
                const qsizetype end = buffer->indexOf('\n');
                if (end < 0)
                    return;
                const QJsonObject request = QJsonDocument::fromJson(buffer->left(end)).object();
                buffer->remove(0, end + 1);
                requests.append(request);
                // A hold never reaches the script, and its connection stays open so that openHolds
                // can count it.
                if (request.value("method").toString() == QLatin1String("hold")) {
                    holds.append(socket);
                    socket->write("{\"id\":0,\"result\":{}}\n");
                    return;
                }
                const PeerAnswer answer = m_script(request);
                QPointer<QLocalSocket> guard(socket);
                for (int i = 0; i < answer.pieces.size(); ++i) {
                    const QByteArray piece = answer.pieces[i];
                    const bool last = i + 1 == answer.pieces.size();
                    // The timers start together, so three pieces go out after 0, 20 and 40 ms.
                    QTimer::singleShot(20 * i, socket, [guard, piece, last, close = answer.close]() {
                        if (!guard)
                            return;
                        guard->write(piece);
                        guard->flush();
                        if (last && close)
                            guard->disconnectFromServer();
                    });
                }
                // Without pieces the loop sets no timer, so hangUp() has to be closed here;
                // silence() stays open.
                if (answer.pieces.isEmpty() && answer.close)
                    socket->disconnectFromServer();
            });
        }
    });
}

int SocketPeer::openHolds() const
{
    int open = 0;
    for (const auto &socket : holds)
        if (socket && socket->state() == QLocalSocket::ConnectedState)
            ++open;
    return open;
}

bool waitUntil(const std::function<bool()> &pred, int ms)
{
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the time, so one that already holds returns true without
    // running any events.
    while (!pred()) {
        if (clock.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

} // namespace tavrine::test
