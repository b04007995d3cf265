#include "util/ReplaceFile.h"

#include "util/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrine {

bool replaceFile(const QString &path, const QByteArray &data, unsigned mode, QString *error)
{
    const auto fail = [&](const char *step) {
        if (error) {
            *error = QStringLiteral("%1 %2: %3")
                         .arg(QLatin1String(step), path, QString::fromLocal8Bit(std::strerror(errno)));
        }
        return false;
    };
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    QDir().mkpath(folder);
    // Hidden, so that a leftover of a killed run is never read as an entry.
    QByteArray temporary = QFile::encodeName(folder + QStringLiteral("/.") + info.fileName()) + ".XXXXXX";
    // mkostemp creates the name exclusively: a link planted at it fails
    // the call instead of being followed.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return fail("create");
    const auto abandon = [&](const char *step) {
        const int saved = errno;
        ::close(fd);
        ::unlink(temporary.constData());
        errno = saved;
        return fail(step);
    };
    if (!writeAll(fd, data))
        return abandon("write");
    if (::fchmod(fd, mode_t(mode)) != 0)
        return abandon("chmod");
    if (::fsync(fd) != 0)
        return abandon("sync");
    if (::close(fd) != 0) {
        const int saved = errno;
        ::unlink(temporary.constData());
        errno = saved;
        return fail("close");
    }
    // rename() replaces whatever the path names, a link included, and
    // never resolves it.
    if (::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0) {
        const int saved = errno;
        ::unlink(temporary.constData());
        errno = saved;
        return fail("rename");
    }
    syncFolder(QFile::encodeName(folder));
    return true;
}

} // namespace tavrine
