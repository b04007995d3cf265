// A local stream socket server that only this user's programs may use: the
// peer's uid is read from the kernel (SO_PEERCRED) for every connection and
// anything else is closed without a word; open connections, the length of
// an unfinished line and (when asked) the time a client may stay silent are
// bounded, so no client can hold the program's memory. A full server still
// takes a new connection: the one silent the longest makes room for it, so
// connections that never speak cannot lock anyone out. It owns its socket
// file: listening takes the path over in one step, and closing removes the
// file only while it is still the one this server made, never the file of
// a newer instance that took the path over since. It carries bytes only;
// what a line means is the owner's business.
#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <sys/types.h>

class QLocalSocket;
class QSocketNotifier;

namespace tavrine {

class UserSocketServer : public QObject {
    Q_OBJECT

public:
    struct Limits {
        // Past this, a new connection pushes out the one that has been silent
        // the longest: first those that never completed a line, oldest first,
        // then the one whose last line is the oldest.
        int maxConnections = 16;
        // An unfinished line longer than this drops the connection.
        qint64 maxLineBytes = 1 << 20;
        // A connection that completes no line within this time (from its
        // start or its previous line) is dropped; 0: never.
        int idleTimeoutMs = 30000;
    };

    explicit UserSocketServer(Limits limits, QObject *parent = nullptr);
    ~UserSocketServer() override;

    // Listens at `path` with owner-only access, replacing whatever socket
    // file lay there. False when listening failed.
    bool listen(const QString &path);
    // Stops listening; open connections stay.
    void close();
    bool isListening() const { return m_fd >= 0; }
    int connectionCount() const;
    Limits &limits() { return m_limits; }

    // The uid of the process at the other end of a connected socket, or -1.
    static qint64 peerUid(qintptr descriptor);
    // The pid of that process, or -1; for a client, the server's pid.
    static qint64 peerPid(qintptr descriptor);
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
    void adopt(int descriptor);
    // Drops the connection silent the longest; false when none is open.
    bool makeRoom();
    void onData(QLocalSocket *socket);

    Limits m_limits;
    // Orders connections by their last sign of life.
    quint64 m_clock = 0;
    int m_fd = -1;
    QString m_path;
    // The socket file this server made, to know it again at close.
    dev_t m_device = 0;
    ino_t m_inode = 0;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace tavrine
