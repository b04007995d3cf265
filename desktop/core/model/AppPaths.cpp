#include "model/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace tavrine {

namespace {

QString envPath(const char *name)
{
    return qEnvironmentVariable(name);
}

// Both folders hold credentials or logs quoting them: private to the user,
// and an existing one with wider rights (an older version, a copied home)
// is tightened, never widened. Our own folder only: not one a user pointed
// the data folder's parent at.
void makePrivateDir(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st { };
    if (::lstat(native.constData(), &st) != 0) {
        if (!QDir().mkpath(path))
            return;
        ::chmod(native.constData(), 0700);
        return;
    }
    if (S_ISDIR(st.st_mode) && (st.st_mode & 077) != 0 && st.st_uid == ::geteuid())
        ::chmod(native.constData(), st.st_mode & 0700);
}

QString programDir()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(QLatin1Char('/'), 0, -2);
}

} // namespace

QString AppPaths::dataDir()
{
    QString base = envPath("APPDATA");
    if (base.isEmpty())
        base = envPath("XDG_CONFIG_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.config");
    QString root = QDir::cleanPath(base);
    if (root.endsWith(QLatin1Char('/')))
        root.chop(1); // the file-system root itself
    const QString dir = root + QStringLiteral("/Tavrine");
    makePrivateDir(dir);
    return dir;
}

QString AppPaths::logsDir()
{
    const QString dir = dataDir() + QStringLiteral("/logs");
    makePrivateDir(dir);
    return dir;
}

QString AppPaths::geoDir(const QString &name, bool system)
{
    return (system ? ServiceStateDir : dataDir()) + QStringLiteral("/geo/") + name;
}

QString AppPaths::coreDir()
{
    const QString env = envPath("TAVRINE_CORE_DIR");
    if (!env.isEmpty())
        return QDir::cleanPath(env);
    return coreDirFor(programDir());
}

QString AppPaths::coreDirFor(const QString &program)
{
    // A system package's programs folder; share/ held it in older packages.
    for (const char *packaged : {"/../lib/tavrine", "/../share/tavrine"}) {
        const QString dir = QDir::cleanPath(program + QLatin1String(packaged));
        if (QFileInfo(dir + QLatin1Char('/') + CoreExeName).isFile())
            return dir;
    }
    return program + QStringLiteral("/resources");
}

QString AppPaths::coreExe()
{
    return coreDir() + QLatin1Char('/') + CoreExeName;
}

QString AppPaths::serviceInstallDir()
{
    return serviceInstallDirFrom(ServiceUnitFile);
}

QString AppPaths::serviceInstallDirFrom(const QString &unitFile)
{
    QFile file(unitFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &raw : lines) {
        const QByteArray line = raw.trimmed();
        if (!line.startsWith("ExecStart="))
            continue;
        const QString command = QString::fromUtf8(line.mid(10));
        const QString program = command.section(QLatin1Char(' '), 0, 0);
        return QFileInfo(program).absolutePath();
    }
    return {};
}

} // namespace tavrine
