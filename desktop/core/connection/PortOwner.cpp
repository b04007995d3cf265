#include "connection/PortOwner.h"

#include "connection/Neighbours.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QScopeGuard>
#include <QTcpServer>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace tavrine {

namespace {

QSet<QString> listeningInodes(quint16 port, const QString &procRoot)
{
    QSet<QString> inodes;
    for (const char *table : {"/net/tcp", "/net/tcp6"}) {
        QFile file(procRoot + QLatin1String(table));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            continue;
        // A /proc table reports a size of 0: atEnd() can't be trusted once
        // the first buffer is read, so the whole table is taken at once.
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (qsizetype i = 1; i < lines.size(); ++i) { // 0: the header
            const QString line = QString::fromLatin1(lines[i]).simplified();
            const QStringList fields = line.split(QLatin1Char(' '));
            if (fields.size() < 10 || fields[3] != QLatin1String("0A"))
                continue;
            const QString &local = fields[1];
            const qsizetype colon = local.lastIndexOf(QLatin1Char(':'));
            if (colon <= 0)
                continue;
            bool ok = false;
            const uint localPort = local.mid(colon + 1).toUInt(&ok, 16);
            if (ok && localPort == port)
                inodes.insert(fields[9]);
        }
    }
    return inodes;
}

// readlink with the 63-byte bound the socket names fit in.
QString linkTarget(const QString &path, int limit)
{
    QByteArray buffer(limit, '\0');
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer.data(), buffer.size());
    if (n <= 0)
        return {};
    return QFile::decodeName(buffer.left(n));
}

// Whether one of the process's descriptors is one of these sockets.
bool holdsOneOf(const QString &processDir, const QSet<QString> &inodes)
{
    const QStringList fds =
        QDir(processDir + QLatin1String("/fd"))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString &fd : fds) {
        const QString target = linkTarget(processDir + QLatin1String("/fd/") + fd, 63);
        if (target.startsWith(QLatin1String("socket:["))
            && inodes.contains(target.mid(8).section(QLatin1Char(']'), 0, 0)))
            return true;
    }
    return false;
}

// A process that ended but was not yet reaped by its parent holds no port
// any more, so a zombie counts as gone.
bool exists(qint64 pid)
{
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close < 0 || line.mid(close + 2, 1) != "Z";
}

// The executable's file name, else the short command name when the
// executable's link can't be read.
QString processName(const QString &processDir, const QString &exePath)
{
    QFile comm(processDir + QLatin1String("/comm"));
    if (exePath.isEmpty() && comm.open(QIODevice::ReadOnly))
        return QString::fromUtf8(comm.readAll()).trimmed();
    return QFileInfo(exePath).fileName();
}

// The "PPid:" line of the process's status; 0 when it can't be read.
qint64 parentPid(const QString &processDir)
{
    QFile status(processDir + QLatin1String("/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // Files under /proc report a size of 0, so atEnd() holds before any
    // read: take the whole text at once.
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("PPid:"))
            return line.mid(5).trimmed().toLongLong();
    return 0;
}

// How long a holder has to end after SIGTERM before SIGKILL.
constexpr int kEndWaitMs = 3000;

// kill() by number alone, where no process descriptor can be had.
QString killByNumber(qint64 pid)
{
    if (::kill(static_cast<pid_t>(pid), SIGTERM) != 0)
        return PortOwner::errorText(errno);
    for (int i = 0; i < kEndWaitMs / 100 && exists(pid); ++i)
        QThread::msleep(100);
    if (!exists(pid))
        return {};
    if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0)
        return PortOwner::errorText(errno);
    return {};
}

// Through the system call: Debian 12's C library declares its wrappers
// without C linkage.
int sendSignal(int pidfd, int signal)
{
    return int(syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

} // namespace

bool PortOwner::busy(quint16 port)
{
    QTcpServer server;
    if (server.listen(QHostAddress(QHostAddress::LocalHost), port)) {
        server.close();
        return false;
    }
    return server.serverError() == QAbstractSocket::AddressInUseError;
}

std::optional<PortOwner::Owner> PortOwner::find(quint16 port, const QString &procRoot)
{
    const QSet<QString> inodes = listeningInodes(port, procRoot);
    if (inodes.isEmpty())
        return std::nullopt;

    const QStringList entries = QDir(procRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString &entry : entries) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid, 10);
        if (!isPid)
            continue;
        const QString processDir = procRoot + QLatin1Char('/') + entry;
        if (holdsOneOf(processDir, inodes)) {
            Owner owner;
            owner.pid = pid;
            owner.path = linkTarget(processDir + QLatin1String("/exe"), 4096);
            owner.name = processName(processDir, owner.path);
            if (const qint64 parent = parentPid(processDir); parent > 0) {
                const QString parentDir = procRoot + QLatin1Char('/') + QString::number(parent);
                owner.parentName = processName(parentDir, linkTarget(parentDir + QLatin1String("/exe"), 4096));
            }
            return owner;
        }
    }
    return Owner {};
}

bool PortOwner::holds(quint16 port, qint64 pid, const QString &procRoot)
{
    if (pid <= 0)
        return false;
    const QSet<QString> inodes = listeningInodes(port, procRoot);
    return !inodes.isEmpty() && holdsOneOf(procRoot + QLatin1Char('/') + QString::number(pid), inodes);
}

bool PortOwner::isOurCore(const Owner &owner)
{
    // The port is usually held by the engine that a stale core runs as its
    // child, not by the core itself.
    const auto isCore = [](const QString &name) {
        return QFileInfo(name).completeBaseName().toLower() == QLatin1String("tavrine-core");
    };
    return isCore(owner.name) || isCore(owner.parentName);
}

QString PortOwner::kill(qint64 pid)
{
    if (pid <= 0)
        return errorText(ESRCH);
    // Signals go through a descriptor of the process, so the SIGKILL after
    // the wait can't reach another process given the same number meanwhile.
    const int fd = int(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (fd < 0 && errno == ESRCH)
        return errorText(ESRCH);
    if (fd < 0) // a kernel older than 5.3, or a sandbox that refuses the call
        return killByNumber(pid);
    const auto closeFd = qScopeGuard([fd] { close(fd); });
    if (sendSignal(fd, SIGTERM) != 0)
        return errorText(errno);
    // The descriptor turns readable once the process has ended.
    pollfd ended{fd, POLLIN, 0};
    QElapsedTimer clock;
    clock.start();
    for (qint64 left = kEndWaitMs; left > 0; left = kEndWaitMs - clock.elapsed()) {
        const int ready = poll(&ended, 1, int(left));
        if (ready > 0)
            return {};
        if (ready < 0 && errno != EINTR)
            break;
    }
    if (sendSignal(fd, SIGKILL) != 0 && errno != ESRCH)
        return errorText(errno);
    return {};
}

QString PortOwner::errorText(int error)
{
    using conn::t;
    switch (error) {
    case EPERM:
    case EACCES:
        return t(QStringLiteral("отказано в доступе"), QStringLiteral("access denied"));
    case ENOENT:
    case ESRCH:
        return t(QStringLiteral("файл не найден"), QStringLiteral("file not found"));
    case ENOEXEC:
        return t(QStringLiteral("это не программа для этой системы"), QStringLiteral("not a program for this system"));
    case EBUSY:
    case ETXTBSY:
        return t(QStringLiteral("файл занят"), QStringLiteral("the file is in use"));
    default:
        return t(QStringLiteral("код ошибки %1"), QStringLiteral("error code %1")).arg(error);
    }
}

std::optional<Interception::Finding> Interception::detect(const QStringList &names)
{
    Q_UNUSED(names);
    return std::nullopt;
}

} // namespace tavrine
