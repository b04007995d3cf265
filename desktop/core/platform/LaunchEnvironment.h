// The environment for programs this one starts while it may itself run from
// an AppImage: the AppImage's own variables would make the started program
// load this image's libraries and plugins, or take itself for the image.
#pragma once

#include <QProcessEnvironment>
#include <QStringList>

namespace tavrine {

// The AppImage runtime's variables, in the order the runtime sets them.
QStringList appImageVariables();

// The given environment (the system's by default) without those variables.
QProcessEnvironment launchEnvironment(QProcessEnvironment environment = QProcessEnvironment::systemEnvironment());

} // namespace tavrine
