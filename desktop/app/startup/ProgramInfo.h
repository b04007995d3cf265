// What `tavrine --help` and `tavrine --version` print: answered before any
// application object, settings file or display is touched, so they work in
// a terminal without a desktop and leave nothing behind.
#pragma once

#include <QString>
#include <QStringList>

namespace tavrine::ProgramInfo {

QString helpText(bool russian);
QString versionText();
// Prints the help or the version when the arguments ask for one (in the
// language of the system's locale); the exit code, or -1 to go on.
int answer(const QStringList &args);

} // namespace tavrine::ProgramInfo
