/*
 * Turns the program's arguments into a mode and, for -install, a directory and an optional user
 * list. The mode is already Install when its directory turns out to be missing, so a caller must
 * look at error before it acts on mode.
 */
#include "CommandLine.h"

#include "Text.h"

namespace tavrine::core {

CommandLine parseCommandLine(const std::vector<std::string> &args)
{
    CommandLine c;
    if (args.empty())
        return c;
    const std::string &first = args[0];
    if (first == "-service") {
        c.mode = Mode::Service;
    } else if (first == "-install") {
        c.mode = Mode::Install;
        if (args.size() < 2 || args[1].empty()) {
            c.error = "usage: -install <directory with the core files> [uid[,uid…]]";
            return c;
        }
        c.installDir = args[1];
        if (args.size() > 2)
            c.installUsers = args[2];
    } else if (first == "-uninstall") {
        c.mode = Mode::Uninstall;
    } else if (first == "-reset") {
        c.mode = Mode::Reset;
    } else {
        c.error = "unknown command " + quote(first);
    }
    return c;
}

} // namespace tavrine::core
