// The built-in table of stroke icons: each name maps to its SVG path-data
// strings on a 24-unit grid, one string per stroke, in stroke order. The
// table is generated at build time from the pinned open icon set, whose
// licence notice ships with the program through iconSetLicence().
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

namespace tavrine::Icons {

// Built on first use, never changed afterwards.
const QHash<QString, QStringList> &paths();

// The icon set's licence notice, which must travel with its drawings.
QString iconSetLicence();

} // namespace tavrine::Icons
