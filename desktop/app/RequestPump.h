// Answers the request lines of one control connection: a few per turn of
// the event loop, so a burst on one connection never holds the others or
// the window, and none while the client's unsent replies pile up past a
// few MB, so a client that never reads cannot fill the program's memory.
// Requests stay in the socket's bounded read buffer meanwhile, and the
// kernel holds back the rest.
#pragma once

#include <QByteArray>
#include <QObject>

#include <functional>

class QLocalSocket;

namespace tavrine {

class RequestPump : public QObject {
    Q_OBJECT

public:
    // The reply line (without its line feed) to one request line; empty
    // for a line that gets no reply.
    using Handler = std::function<QByteArray(const QByteArray &line)>;

    static constexpr int LinesPerTurn = 8;
    static constexpr qint64 MaxUnsentBytes = 4 * 1024 * 1024;

    // The connection's pump, made on first use as a child of the socket.
    static RequestPump *of(QLocalSocket *socket, const Handler &handler);
    // Answers what may be answered now, and comes back for the rest.
    void run();

private:
    RequestPump(QLocalSocket *socket, Handler handler);

    QLocalSocket *m_socket;
    Handler m_handler;
    bool m_scheduled = false;
};

} // namespace tavrine
