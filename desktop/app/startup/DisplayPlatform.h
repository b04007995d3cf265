// The choices made before the application object exists: the display
// platform from the `desktop_qpa` setting and the environment, and the
// settings main reads straight from settings.json for them.
#pragma once

#include <QString>

namespace tavrine::DisplayPlatform {

// A text setting read straight from settings.json in the data folder;
// empty when the file is missing, unreadable or not an object.
QString setting(const QString &key);
// The platform to force, or empty for none: "wayland" for WAYLAND with a
// Wayland display, "xcb" for XCB with an X display, or when both exist.
QString choose(const QString &qpaSetting, const QString &waylandDisplay, const QString &display);
// Sets QT_QPA_PLATFORM from the setting unless it is set already.
void apply();

} // namespace tavrine::DisplayPlatform
