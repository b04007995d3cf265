// The installer mode (--setup, --uninstall, an AppImage outside its
// installed place).
#pragma once

#include <QStringList>

namespace tavrine {

int runSetup(int argc, char **argv, const QStringList &args);

} // namespace tavrine
