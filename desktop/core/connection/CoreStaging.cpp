#include "connection/CoreStaging.h"

#include "model/AppPaths.h"
#include "util/RemovePath.h"

#include <QFile>

#include <sys/stat.h>

namespace tavrine {

QString coreStagePath()
{
    return AppPaths::dataDir() + QStringLiteral("/service-setup");
}

QString stageCore(const QString &stage, const QString &from, QString *failed)
{
    const auto fail = [failed](const QString &what) {
        if (failed)
            *failed = what;
        return QString();
    };
    // mkdir fails on anything that appeared since the removal: the folder is ours.
    if (!removePath(stage) || ::mkdir(QFile::encodeName(stage).constData(), 0700) != 0)
        return fail(stage);
    for (const QString &name : {AppPaths::CoreExeName, QStringLiteral("geoip.dat"), QStringLiteral("geosite.dat")}) {
        const QString source = from + QLatin1Char('/') + name;
        if (!QFile::copy(source, stage + QLatin1Char('/') + name))
            return fail(source);
    }
    const QString core = stage + QLatin1Char('/') + AppPaths::CoreExeName;
    if (::chmod(QFile::encodeName(core).constData(), 0755) != 0)
        return fail(core);
    return stage;
}

QString stageCore(QString *failed)
{
    return stageCore(coreStagePath(), AppPaths::coreDir(), failed);
}

} // namespace tavrine
