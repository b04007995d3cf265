// The environment for programs this program starts while it may itself run
// from an AppImage: the variables the AppImage set for the program inside it
// would point the child at the old, soon unmounted image.
#pragma once

#include <QProcessEnvironment>

namespace tavrine {

// `base` without APPIMAGE, APPDIR, ARGV0, OWD, LD_LIBRARY_PATH,
// QT_PLUGIN_PATH, QML_IMPORT_PATH, QML2_IMPORT_PATH and
// QT_QPA_PLATFORM_PLUGIN_PATH.
QProcessEnvironment cleanEnvironment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment());

} // namespace tavrine
