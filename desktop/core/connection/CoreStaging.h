// The copy of the shipped core program and its geo files that the root
// service install reads: a fresh folder only this user can enter, so
// nothing can be swapped in between the copy and the elevated run.
#pragma once

#include <QString>
#include <QStringList>

namespace tavrine {

// What a stage holds: the core program and its geo files.
QStringList stagedFiles();
// Those of them that `from` lacks (a build or package may ship the core
// without geo files), in that order.
QStringList missingFromCore(const QString &from);

// Whether the core programs in `from` can be run as root as they are: they
// and every folder above them belong to root and nobody else may write
// them (a system package's copy), so nothing can be swapped in before the
// elevated run and no stage is needed.
bool rootOwnedCore(const QString &from);

// The usual stage: <data folder>/service-setup.
QString coreStagePath();
// Makes `stage` anew (mode 0700; whatever stood there, a link included, is
// removed first, never followed) and copies tavrine-core, geoip.dat and
// geosite.dat from `from` into it, and the TUN providers that `from` has;
// the programs with mode 0755. The stage, or
// empty when a step failed (what was copied stays until the next stage);
// `failed` then names the file or folder that could not be made.
QString stageCore(const QString &stage, const QString &from, QString *failed = nullptr);
QString stageCore(QString *failed = nullptr);

} // namespace tavrine
