/*
 * Takes an exclusive flock on a file in the data folder and keeps the descriptor open, since
 * closing it gives the lock up. The constructor tries once through tryTake(), and waitFor()
 * repeats that step while the state is Taken. A descriptor that lost the race stays open too, so a
 * retry skips the open and holder() can read the winner's process id through it.
 */
#include "shell/DataFolderLock.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrine {

DataFolderLock::DataFolderLock(const QString &folder)
    : m_path(pathIn(folder))
{
    tryTake();
}

DataFolderLock::~DataFolderLock()
{
    // The file stays: removing it would let a newcomer lock a fresh file
    // while a third process still waits on the old one.
    if (m_fd >= 0)
        ::close(m_fd);
}

QString DataFolderLock::pathIn(const QString &folder)
{
    return folder + QStringLiteral("/instance.lock");
}

void DataFolderLock::tryTake()
{
    if (m_fd < 0) {
        // Never through a link, and never waiting on a planted pipe.
        const int fd = ::open(QFile::encodeName(m_path).constData(),
                              O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        if (fd < 0) {
            m_state = State::Unavailable;
            m_problem = QStringLiteral("cannot open %1: %2").arg(m_path, QString::fromLocal8Bit(strerror(errno)));
            return;
        }
        struct stat info { };
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(fd);
            m_state = State::Unavailable;
            m_problem = QStringLiteral("%1 is not a plain file").arg(m_path);
            return;
        }
        m_fd = fd;
    }
    if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
        m_state = State::Held;
        const QByteArray pid = QByteArray::number(qint64(getpid())) + '\n';
        // A failed write leaves the state Held: the lock is what counts, the id only informs
        // others.
        if (::ftruncate(m_fd, 0) != 0 || ::pwrite(m_fd, pid.constData(), size_t(pid.size()), 0) != pid.size())
            m_problem = QStringLiteral("cannot write %1").arg(m_path);
        return;
    }
    // An interrupted call counts as Taken so that waitFor() tries again.
    if (errno == EWOULDBLOCK || errno == EINTR) {
        m_state = State::Taken;
        return;
    }
    m_state = State::Unavailable;
    m_problem = QStringLiteral("cannot lock %1: %2").arg(m_path, QString::fromLocal8Bit(strerror(errno)));
    ::close(m_fd);
    m_fd = -1;
}

bool DataFolderLock::waitFor(int ms)
{
    QElapsedTimer waited;
    waited.start();
    // Blocks the calling thread. With ms = 120 it tries after about 50, 100 and 150 ms; with 0 it
    // does not try at all, and Unavailable ends the wait at once.
    while (m_state == State::Taken && waited.elapsed() < ms) {
        QThread::msleep(50);
        tryTake();
    }
    return held();
}

qint64 DataFolderLock::holder() const
{
    if (m_state == State::Held)
        return qint64(getpid());
    if (m_fd < 0)
        return -1;
    char text[32] = {};
    const ssize_t got = ::pread(m_fd, text, sizeof text - 1, 0);
    if (got <= 0)
        return -1;
    bool ok = false;
    // "4242\n" gives 4242; an empty file has already given -1 above.
    const qint64 pid = QByteArray(text, int(got)).trimmed().toLongLong(&ok);
    return ok && pid > 0 ? pid : -1;
}

} // namespace tavrine
