#include "shell/UserSocketServer.h"

#include <QFile>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QTimer>
#include <QVariant>

#include <cerrno>
#include <cstring>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tavrine {

namespace {

const char IdleTimerName[] = "tavrine-idle-timer";
// When the connection last showed life (connected, or completed a line),
// on the server's clock, and whether it ever completed a line.
const char LastLifeName[] = "tavrine-last-life";
const char SpokeName[] = "tavrine-spoke";
const char DroppedName[] = "tavrine-dropped";

// Open and not yet dropped: a dropped one waits for its deferred delete.
bool live(const QLocalSocket *socket)
{
    return socket->state() == QLocalSocket::ConnectedState && !socket->property(DroppedName).toBool();
}

QTimer *idleTimer(QLocalSocket *socket)
{
    return socket->findChild<QTimer *>(QLatin1String(IdleTimerName), Qt::FindDirectChildrenOnly);
}

// The kernel's record of the process at the other end of a connection.
std::optional<ucred> credentialsOf(qintptr descriptor)
{
    ucred credentials {};
    socklen_t size = sizeof credentials;
    if (getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return std::nullopt;
    return credentials;
}

} // namespace

UserSocketServer::UserSocketServer(Limits limits, QObject *parent)
    : QObject(parent)
    , m_limits(limits)
{
}

UserSocketServer::~UserSocketServer()
{
    close();
}

bool UserSocketServer::listen(const QString &path)
{
    close();
    const QByteArray target = QFile::encodeName(path);
    // Made owner-only under a name of its own beside the path, then moved
    // over the path in one step: the path never admits others, and a stale
    // file of a crashed instance is replaced rather than removed first.
    const QByteArray fresh = target + ".new-" + QByteArray::number(getpid());
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (fresh.size() >= qsizetype(sizeof address.sun_path))
        return false;
    std::memcpy(address.sun_path, fresh.constData(), size_t(fresh.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    ::unlink(fresh.constData());
    struct stat info { };
    const bool ok = ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0
        && ::chmod(fresh.constData(), 0600) == 0 && ::listen(fd, 50) == 0 && ::lstat(fresh.constData(), &info) == 0
        && ::rename(fresh.constData(), target.constData()) == 0;
    if (!ok) {
        ::close(fd);
        ::unlink(fresh.constData());
        return false;
    }
    m_fd = fd;
    m_path = path;
    m_device = info.st_dev;
    m_inode = info.st_ino;
    m_notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &UserSocketServer::accept);
    return true;
}

void UserSocketServer::close()
{
    if (m_fd < 0)
        return;
    m_notifier.reset();
    ::close(m_fd);
    m_fd = -1;
    // A newer instance may have taken the path over since: its file stays.
    const QByteArray target = QFile::encodeName(m_path);
    struct stat info { };
    if (::lstat(target.constData(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_dev == m_device
        && info.st_ino == m_inode) {
        ::unlink(target.constData());
    }
}

int UserSocketServer::connectionCount() const
{
    int count = 0;
    for (const QLocalSocket *socket : findChildren<QLocalSocket *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (live(socket))
            ++count;
    }
    return count;
}

qint64 UserSocketServer::peerUid(qintptr descriptor)
{
    const std::optional<ucred> peer = credentialsOf(descriptor);
    return peer ? qint64(peer->uid) : -1;
}

qint64 UserSocketServer::peerPid(qintptr descriptor)
{
    const std::optional<ucred> peer = credentialsOf(descriptor);
    return peer ? qint64(peer->pid) : -1;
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
    // A round takes no more than the server holds, so the requests of those
    // just taken are read before a burst of newer connections pushes them
    // out; the listener's notifier brings the rest on the next round.
    for (int taken = 0; taken < qMax(1, m_limits.maxConnections);) {
        const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client >= 0) {
            adopt(client);
            ++taken;
        } else if (errno != EINTR && errno != ECONNABORTED) {
            return;
        }
    }
}

bool UserSocketServer::makeRoom()
{
    QLocalSocket *quietest = nullptr;
    std::pair<bool, quint64> quietestRank;
    for (QLocalSocket *socket : findChildren<QLocalSocket *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!live(socket))
            continue;
        const std::pair<bool, quint64> rank {socket->property(SpokeName).toBool(),
                                             socket->property(LastLifeName).toULongLong()};
        if (!quietest || rank < quietestRank) {
            quietest = socket;
            quietestRank = rank;
        }
    }
    if (!quietest)
        return false;
    emit dropped(quietestRank.first ? QStringLiteral("full: dropped the connection silent the longest")
                                    : QStringLiteral("full: dropped the oldest connection that never spoke"));
    quietest->setProperty(DroppedName, true);
    quietest->abort();
    return true;
}

void UserSocketServer::adopt(int descriptor)
{
    const qint64 uid = peerUid(descriptor);
    if (uid != qint64(getuid())) {
        emit dropped(QStringLiteral("refused a connection from uid %1").arg(uid));
        ::close(descriptor);
        return;
    }
    while (connectionCount() >= qMax(1, m_limits.maxConnections) && makeRoom()) { }
    auto owned = std::make_unique<QLocalSocket>();
    if (!owned->setSocketDescriptor(descriptor)) {
        ::close(descriptor);
        return;
    }
    owned->setParent(this);
    QLocalSocket *socket = owned.release();
    socket->setProperty(LastLifeName, ++m_clock);
    socket->setProperty(SpokeName, false);
    // Qt stops reading once a line's worth is buffered, so a flood never
    // reaches memory before it is judged.
    socket->setReadBufferSize(m_limits.maxLineBytes + 1);
    if (m_limits.idleTimeoutMs > 0) {
        auto *idle = new QTimer(socket);
        idle->setObjectName(QLatin1String(IdleTimerName));
        idle->setSingleShot(true);
        idle->start(m_limits.idleTimeoutMs);
        connect(idle, &QTimer::timeout, socket, [this, socket] {
            emit dropped(QStringLiteral("dropped a silent connection"));
            socket->abort();
        });
    }
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onData(socket); });
}

void UserSocketServer::onData(QLocalSocket *socket)
{
    if (socket->canReadLine()) {
        socket->setProperty(LastLifeName, ++m_clock);
        socket->setProperty(SpokeName, true);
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
