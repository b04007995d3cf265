#include "shell/UserRuntimeFolder.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrine::UserRuntimeFolder {

namespace {

// Fixed rather than $TMPDIR: a client started from another environment
// (the Game Mode plugin, a script) must look where the server is.
const QString SharedTemp = QStringLiteral("/tmp/");

QString plainName()
{
    return QStringLiteral("tavrine-%1").arg(getuid());
}

QString sessionFolder()
{
    const QString given = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(given) && isPrivate(given))
        return QDir::cleanPath(given);
    const QString runtime = QStringLiteral("/run/user/%1").arg(getuid());
    return isPrivate(runtime) ? runtime : QString();
}

// Ours among the names in /tmp: the plain one when it is ours, else the
// first of the fresh ones in byte order, so that every program of the user
// settles on the same folder.
QString ownTempFolder()
{
    const QString plain = plainName();
    if (isPrivate(SharedTemp + plain))
        return SharedTemp + plain;
    const QString prefix = plain + QLatin1Char('-');
    QStringList fresh = QDir(SharedTemp).entryList({prefix + QLatin1Char('*')},
                                                  QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    std::sort(fresh.begin(), fresh.end());
    for (const QString &name : std::as_const(fresh)) {
        if (name.startsWith(prefix) && isPrivate(SharedTemp + name))
            return SharedTemp + name;
    }
    return {};
}

} // namespace

bool isPrivate(const QString &path)
{
    struct stat info { };
    if (lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == getuid() && (info.st_mode & 077) == 0;
}

QString find()
{
    const QString session = sessionFolder();
    return session.isEmpty() ? ownTempFolder() : session;
}

QString make()
{
    const QString found = find();
    if (!found.isEmpty())
        return found;
    const QString plain = SharedTemp + plainName();
    if (::mkdir(QFile::encodeName(plain).constData(), 0700) == 0 && isPrivate(plain))
        return plain;
    // Someone else holds the plain name (or it is ours but open to others,
    // and what lies in it cannot be trusted): a fresh name nobody can have
    // made first.
    QByteArray fresh = QFile::encodeName(plain + QStringLiteral("-XXXXXX"));
    if (!mkdtemp(fresh.data()))
        return {};
    // Another program of ours may have made one at the same time: all
    // settle on the first, and ours goes when it is not that one.
    const QString chosen = ownTempFolder();
    if (chosen != QFile::decodeName(fresh))
        ::rmdir(fresh.constData());
    return chosen;
}

} // namespace tavrine::UserRuntimeFolder
