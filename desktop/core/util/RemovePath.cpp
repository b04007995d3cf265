#include "util/RemovePath.h"

#include <QFile>

#include <cerrno>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrine {

namespace {

int removeEntry(const char *path, const struct stat *, int type, struct FTW *)
{
    // Deepest first (FTW_DEPTH), links reported as links (FTW_PHYS); an
    // entry that can't go is skipped so the rest still goes.
    if (type == FTW_DP)
        ::rmdir(path);
    else
        ::unlink(path);
    return 0;
}

} // namespace

bool removePath(const QString &path)
{
    if (path.isEmpty())
        return true;
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0)
        return errno == ENOENT;
    if (S_ISDIR(info.st_mode))
        ::nftw(native.constData(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    else
        ::unlink(native.constData());
    return ::lstat(native.constData(), &info) != 0 && errno == ENOENT;
}

} // namespace tavrine
