/*
 * Opens, narrows, limits and fills the file through one descriptor, so each step acts on the same
 * file even if the path is renamed meanwhile.
 */
#include "log/PrivateFile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrine {

bool appendPrivately(const QString &path, const QByteArray &data, qint64 maxBytes)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    struct stat st { };
    bool ok = ::fstat(fd, &st) == 0;
    if (ok && (st.st_mode & 077) != 0)
        ok = ::fchmod(fd, st.st_mode & 0700) == 0;
    // The size before this append decides: exactly maxBytes still grows, one byte more is emptied
    // first.
    if (ok && maxBytes > 0 && st.st_size > maxBytes)
        ok = ::ftruncate(fd, 0) == 0;
    qsizetype done = 0;
    while (ok && done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += ok ? n : 0;
    }
    ::close(fd);
    return ok;
}

} // namespace tavrine
