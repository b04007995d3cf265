/*
 * Filters an environment by the list from appImageVariables(), so a name added there is also
 * removed by launchEnvironment().
 */
#include "platform/LaunchEnvironment.h"

namespace tavrine {

QStringList appImageVariables()
{
    return {QStringLiteral("APPIMAGE"),        QStringLiteral("APPDIR"),          QStringLiteral("ARGV0"),
            QStringLiteral("OWD"),             QStringLiteral("LD_LIBRARY_PATH"), QStringLiteral("QT_PLUGIN_PATH"),
            QStringLiteral("QML_IMPORT_PATH"), QStringLiteral("QML2_IMPORT_PATH")};
}

QProcessEnvironment launchEnvironment(QProcessEnvironment environment)
{
    // Removing a name that is not set does nothing.
    for (const QString &name : appImageVariables())
        environment.remove(name);
    return environment;
}

} // namespace tavrine
