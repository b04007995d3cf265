#include "shell/UserSocketServer.h"

#include <QFile>
#include <QLocalSocket>
#include <QTimer>

#include <cerrno>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrine {

namespace {

const char IdleTimerName[] = "tavrine-idle-timer";

QTimer *idleTimer(QLocalSocket *socket)
{
    return socket->findChild<QTimer *>(QLatin1String(IdleTimerName), Qt::FindDirectChildrenOnly);
}

} // namespace

UserSocketServer::UserSocketServer(Limits limits, QObject *parent)
    : QObject(parent)
    , m_limits(limits)
{
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &UserSocketServer::accept);
}

UserSocketServer::~UserSocketServer() = default;

bool UserSocketServer::listen(const QString &path)
{
    return m_server.listen(path);
}

void UserSocketServer::close()
{
    m_server.close();
}

int UserSocketServer::connectionCount() const
{
    return int(m_server.findChildren<QLocalSocket *>(QString(), Qt::FindDirectChildrenOnly).size());
}

qint64 UserSocketServer::peerUid(qintptr descriptor)
{
    ucred credentials {};
    socklen_t size = sizeof credentials;
    if (getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return -1;
    return credentials.uid;
}

qint64 UserSocketServer::ownerOf(const QString &path)
{
    struct stat info { };
    if (lstat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return info.st_uid;
}

bool UserSocketServer::ensurePrivateFolder(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    if (mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info { };
    if (lstat(native.constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == getuid() && (info.st_mode & 077) == 0;
}

void UserSocketServer::accept()
{
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        const qint64 uid = peerUid(socket->socketDescriptor());
        if (uid != qint64(getuid())) {
            emit dropped(QStringLiteral("refused a connection from uid %1").arg(uid));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        if (connectionCount() > m_limits.maxConnections) {
            emit dropped(QStringLiteral("too many connections"));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Qt stops reading once a line's worth is buffered, so a flood never
        // reaches memory before it is judged.
        socket->setReadBufferSize(m_limits.maxLineBytes + 1);
        auto *idle = new QTimer(socket);
        idle->setObjectName(QLatin1String(IdleTimerName));
        idle->setSingleShot(true);
        idle->start(m_limits.idleTimeoutMs);
        connect(idle, &QTimer::timeout, socket, [this, socket] {
            emit dropped(QStringLiteral("dropped a silent connection"));
            socket->abort();
        });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onData(socket); });
    }
}

void UserSocketServer::onData(QLocalSocket *socket)
{
    if (socket->canReadLine()) {
        if (QTimer *idle = idleTimer(socket))
            idle->start(m_limits.idleTimeoutMs);
    } else if (socket->bytesAvailable() > m_limits.maxLineBytes) {
        emit dropped(QStringLiteral("dropped a connection with an over-long line"));
        socket->abort();
        return;
    }
    emit readyRead(socket);
    // A consumer that leaves more than a line's worth of unfinished data
    // behind is not served any further.
    if (socket->state() == QLocalSocket::ConnectedState && !socket->canReadLine()
        && socket->bytesAvailable() > m_limits.maxLineBytes) {
        emit dropped(QStringLiteral("dropped a connection with an over-long line"));
        socket->abort();
    }
}

} // namespace tavrine
