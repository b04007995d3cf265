#include "model/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tavrine {

namespace {

QString envPath(const char *name)
{
    return qEnvironmentVariable(name);
}

void makeDir(const QString &path, bool privateDir)
{
    if (QFileInfo::exists(path))
        return;
    if (QDir().mkpath(path) && privateDir)
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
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
    // The folder holds credentials: keep it private when we create it.
    makeDir(dir, true);
    return dir;
}

QString AppPaths::logsDir()
{
    const QString dir = dataDir() + QStringLiteral("/logs");
    makeDir(dir, false);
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
    const QString shared = QDir::cleanPath(program + QStringLiteral("/../share/tavrine"));
    if (QFileInfo(shared + QLatin1Char('/') + CoreExeName).isFile())
        return shared;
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
