/*
 * Supplies the program folder for an elevated install, or shows that the installed copy can be
 * used where it is. rootOwnedCore checks owner, mode and file kind from the two programs up to the
 * root folder; stageCore instead builds a private copy. Staging goes in a fixed order: clear,
 * create, copy, set modes. The first step that fails ends it with an empty result.
 */
#include "connection/CoreStaging.h"

#include "model/AppPaths.h"
#include "util/RemovePath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace tavrine {

QStringList stagedFiles()
{
    return {AppPaths::CoreExeName, AppPaths::EngineExeName, QStringLiteral("geoip.dat"), QStringLiteral("geosite.dat")};
}

QStringList missingFromCore(const QString &from)
{
    QStringList missing;
    for (const QString &name : stagedFiles()) {
        // isFile follows links, so a link to a file counts as present, while a folder of that name
        // counts as missing.
        if (!QFileInfo(from + QLatin1Char('/') + name).isFile())
            missing << name;
    }
    return missing;
}

namespace {

bool rootOnly(const QByteArray &path)
{
    struct stat st { };
    // Mode 0755 passes and 0775 fails on the group's write bit; a path that can't be examined
    // fails too.
    return ::lstat(path.constData(), &st) == 0 && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0
        && (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode));
}

} // namespace

bool rootOwnedCore(const QString &from)
{
    const QString dir = QFileInfo(from).absoluteFilePath();
    for (const QString &program : {AppPaths::CoreExeName, AppPaths::EngineExeName}) {
        if (!rootOnly(QFile::encodeName(dir + QLatin1Char('/') + program)))
            return false;
    }
    // A link anywhere on the way fails the check: lstat sees the link.
    for (QString folder = QDir::cleanPath(dir);; folder = QFileInfo(folder).path()) {
        if (!rootOnly(QFile::encodeName(folder)))
            return false;
        if (folder == QLatin1String("/"))
            return true;
    }
}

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
    // All four are required here: a missing geoip.dat ends the stage with its source path in
    // `failed`.
    for (const QString &name : stagedFiles()) {
        const QString source = from + QLatin1Char('/') + name;
        if (!QFile::copy(source, stage + QLatin1Char('/') + name))
            return fail(source);
    }
    QStringList programs = {AppPaths::CoreExeName, AppPaths::EngineExeName};
    for (const QString &name : AppPaths::TunProviderExeNames) {
        const QString source = from + QLatin1Char('/') + name;
        if (!QFileInfo(source).isFile())
            continue;
        if (!QFile::copy(source, stage + QLatin1Char('/') + name))
            return fail(source);
        programs << name;
    }
    // Copying keeps the source's permissions, so the programs' modes are set whatever the source
    // had.
    for (const QString &program : programs) {
        const QString path = stage + QLatin1Char('/') + program;
        if (::chmod(QFile::encodeName(path).constData(), 0755) != 0)
            return fail(path);
    }
    return stage;
}

QString stageCore(QString *failed)
{
    return stageCore(coreStagePath(), AppPaths::coreDir(), failed);
}

} // namespace tavrine
