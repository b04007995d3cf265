// The entry of the desktop program: reads the command line and settings.json
// before any application object exists, then runs one of its modes.
#include "startup/CommandLine.h"
#include "startup/DisplayPlatform.h"
#include "startup/Modes.h"
#include "startup/ProgramInfo.h"
#include "startup/SetupMode.h"

#include "platform/WindowsSystem.h"
#include "util/HeapArenas.h"

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(TavrinePlugin)

using namespace tavrine;

int main(int argc, char *argv[])
{
    limitHeapArenas();
    // A negative code means there was nothing to answer and the start goes on; zero or more ends
    // the program with that code.
    if (const int code = ProgramInfo::answer(CommandLine::arguments(argc, argv)); code >= 0)
        return code;
    DisplayPlatform::apply();
    QStringList args = CommandLine::withActionLinks(CommandLine::arguments(argc, argv));

    // The order of these checks decides when options are combined: setup wins over headless, and
    // headless over uninstall. Setup also starts without waiting for another process to end.
    if (args.contains(QStringLiteral("--setup")))
        return runSetup(argc, argv, args);
    if (const qint64 pid = CommandLine::takeRestartAfter(args); pid > 0)
        waitForProcessEnd(pid);
    if (args.contains(QStringLiteral("--headless")))
        return runHeadless(argc, argv);
    if (args.contains(QStringLiteral("--uninstall")))
        return runSetup(argc, argv, args);
    // An AppImage that is not packaged goes to setup, unless --portable or either of the two
    // environment variables is set.
    if (!WindowsSystem::appImage().isEmpty() && !WindowsSystem::isPackaged()
        && !args.contains(QStringLiteral("--portable")) && qEnvironmentVariableIsEmpty("TAVRINE_SELFTEST")
        && qEnvironmentVariableIsEmpty("TAVRINE_GRAB")) {
        return runSetup(argc, argv, args);
    }
    return runInteractive(argc, argv, args);
}
