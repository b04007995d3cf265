// A local stream socket server that only this user's programs may use: the
// peer's uid is read from the kernel (SO_PEERCRED) for every connection and
// anything else is closed without a word; open connections, the length of
// an unfinished line and the time a client may stay silent are bounded, so
// no client can hold the program's memory or its event loop. It carries
// bytes only; what a line means is the owner's business.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

class QLocalSocket;

namespace tavrine {

class UserSocketServer : public QObject {
    Q_OBJECT

public:
    struct Limits {
        int maxConnections = 16;
        // An unfinished line longer than this drops the connection.
        qint64 maxLineBytes = 1 << 20;
        // A connection that completes no line within this time (from its
        // start or its previous line) is dropped.
        int idleTimeoutMs = 30000;
    };

    explicit UserSocketServer(Limits limits, QObject *parent = nullptr);
    ~UserSocketServer() override;

    // Listens at `path` with owner-only access; the caller has cleared the
    // path. False when listening failed.
    bool listen(const QString &path);
    void close();
    bool isListening() const { return m_server.isListening(); }
    int connectionCount() const;
    Limits &limits() { return m_limits; }

    // The uid of the process at the other end of a connected socket, or -1.
    static qint64 peerUid(qintptr descriptor);
    // The owner of the file at path (not following a final link), or -1.
    static qint64 ownerOf(const QString &path);
    // A folder (not a link) owned by this user that nobody else may enter;
    // created with mode 0700 when missing. False when it cannot be made so.
    static bool ensurePrivateFolder(const QString &path);

signals:
    // Data arrived on an accepted connection (a child of this object).
    void readyRead(QLocalSocket *socket);
    // A connection was refused or dropped; for the owner's log.
    void dropped(const QString &reason);

private:
    void accept();
    void onData(QLocalSocket *socket);

    Limits m_limits;
    QLocalServer m_server;
};

} // namespace tavrine
