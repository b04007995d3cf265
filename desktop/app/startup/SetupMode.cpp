#include "startup/SetupMode.h"

#include <cstdio>

namespace tavrine {

int runSetup(int, char **, const QStringList &args)
{
    // The installer is not part of this build: say so instead of starting
    // the client in its place.
    std::fprintf(stderr, "tavrine: the installer is not part of this build (%s)\n",
                 args.contains(QStringLiteral("--uninstall")) ? "--uninstall" : "--setup");
    return 3;
}

} // namespace tavrine
