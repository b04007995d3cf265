/*
 * Works on its own copy of the environment, so the caller's object keeps the variables that are
 * removed from the result.
 */
#include "platform/CleanEnvironment.h"

namespace tavrine {

QProcessEnvironment cleanEnvironment(QProcessEnvironment base)
{
    for (const char *name : {"APPIMAGE", "APPDIR", "ARGV0", "OWD", "LD_LIBRARY_PATH", "QT_PLUGIN_PATH",
                             "QML_IMPORT_PATH", "QML2_IMPORT_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH"}) {
        base.remove(QString::fromLatin1(name));
    }
    return base;
}

} // namespace tavrine
