/*
 * Turns the arguments into a mode with its operands, and holds the help text. Nothing is carried
 * out here: the caller must look at the error first and act on the mode only when it is empty.
 */
#include "cmd/tavrine-core/service/CommandLine.h"

#include "base/Text.h"

namespace tavrine::core {

CommandLine parseCommandLine(const std::vector<std::string> &args)
{
    CommandLine c;
    // No arguments leave the default mode, which answers requests on standard input and output.
    if (args.empty())
        return c;
    const std::string &first = args[0];
    if (first == "-service") {
        c.mode = Mode::Service;
    } else if (first == "-install") {
        c.mode = Mode::Install;
        // An empty folder name is refused like a missing one. The uids are passed on as text and
        // checked during the install.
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
    } else if (first == "--help" || first == "-help" || first == "-h") {
        c.mode = Mode::Help;
    } else if (first == "--version" || first == "-version") {
        c.mode = Mode::Version;
    } else {
        // The mode is still the default here, so a caller that ignored the error would start
        // serving requests on a mistyped command.
        c.error = "unknown command " + quote(first);
    }
    return c;
}

std::string usageText()
{
    // Keep this in step with the parser above, which also takes "-h", "-help" and "-version".
    return "Usage: tavrine-core [MODE]\n"
           "The core service of the Tavrine VPN and proxy client. The desktop program runs it;\n"
           "a person runs it only to install or remove the system service.\n"
           "\n"
           "Modes:\n"
           "  (none)                      answer requests on standard input and output (the desktop program's child)\n"
           "  -service                    run as the system service on its control socket (systemd starts it)\n"
           "  -install FOLDER [UID,...]   install the system service from FOLDER, allowing the users (root only)\n"
           "  -uninstall                  remove the system service, its folders and its state (root only)\n"
           "  -reset                      stop and start the system service, killing it if it hangs (root only)\n"
           "  --help                      show this text\n"
           "  --version                   show the version\n";
}

} // namespace tavrine::core
