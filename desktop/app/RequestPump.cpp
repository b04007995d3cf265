/*
 * Takes request lines off a socket, passes each to the handler and writes its reply back, with
 * run() entered from the owner, from bytesWritten and from a zero timer that m_scheduled keeps to
 * one at a time.
 */
#include "RequestPump.h"

#include <QLocalSocket>
#include <QTimer>

namespace tavrine {

RequestPump::RequestPump(QLocalSocket *socket, Handler handler)
    : QObject(socket)
    , m_socket(socket)
    , m_handler(std::move(handler))
{
    // Replies drained to the kernel may let held requests through.
    connect(socket, &QLocalSocket::bytesWritten, this, &RequestPump::run);
}

// The handler counts only on the first call; later ones return the existing pump with its own.
RequestPump *RequestPump::of(QLocalSocket *socket, const Handler &handler)
{
    if (auto *pump = socket->findChild<RequestPump *>(QString(), Qt::FindDirectChildrenOnly))
        return pump;
    return new RequestPump(socket, handler);
}

void RequestPump::run()
{
    if (m_scheduled)
        return;
    for (int handled = 0; m_socket->canReadLine(); ++handled) {
        if (m_socket->bytesToWrite() > MaxUnsentBytes)
            return;
        // Of 20 waiting lines, 8 are answered now, 8 in the next turn and 4 after that.
        if (handled == LinesPerTurn) {
            m_scheduled = true;
            QTimer::singleShot(0, this, [this] {
                m_scheduled = false;
                run();
            });
            return;
        }
        const QByteArray reply = m_handler(m_socket->readLine());
        if (!reply.isEmpty()) {
            m_socket->write(reply + '\n');
            m_socket->flush();
        }
        if (m_socket->state() != QLocalSocket::ConnectedState)
            return;
    }
}

} // namespace tavrine
