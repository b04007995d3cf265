/*
 * Settles which display platform Qt will load by putting a name into QT_QPA_PLATFORM, which Qt
 * reads while the application object is built, so apply() has to run before that.
 */
#include "startup/DisplayPlatform.h"
#include "settings/SettingsKeys.h"

#include "model/AppPaths.h"
#include "util/AtomicFile.h"

namespace tavrine::DisplayPlatform {

QString setting(const QString &key)
{
    return readJsonObject(AppPaths::dataDir() + QStringLiteral("/settings.json")).value(key).toString();
}

QString choose(const QString &qpaSetting, const QString &waylandDisplay, const QString &display)
{
    if (qpaSetting == QLatin1String("WAYLAND") && !waylandDisplay.isEmpty())
        return QStringLiteral("wayland");
    if (qpaSetting == QLatin1String("XCB") && !display.isEmpty())
        return QStringLiteral("xcb");
    // Reached when the setting decided nothing. With both displays X11 wins; with XCB set but only
    // WAYLAND_DISPLAY filled, no branch matches and the empty result leaves the choice to Qt.
    if (!waylandDisplay.isEmpty() && !display.isEmpty())
        return QStringLiteral("xcb");
    return QString();
}

void apply()
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return;
    const QString chosen = choose(setting(SettingsKey::DesktopQpa), qEnvironmentVariable("WAYLAND_DISPLAY"),
                                  qEnvironmentVariable("DISPLAY"));
    if (!chosen.isEmpty())
        qputenv("QT_QPA_PLATFORM", chosen.toLatin1());
}

} // namespace tavrine::DisplayPlatform
