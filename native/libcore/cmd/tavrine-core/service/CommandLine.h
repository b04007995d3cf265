// The command line of tavrine-core: only the first argument chooses the
// mode.
#pragma once

#include <string>
#include <vector>

namespace tavrine::core {

enum class Mode { Stdio, Service, Install, Uninstall, Reset, Help, Version };

struct CommandLine {
    Mode mode = Mode::Stdio;
    std::string installDir; // -install: the folder with the core's files
    std::string installUsers; // -install: comma-separated uids, may be empty
    std::string error; // set when the command line is not usable
};

CommandLine parseCommandLine(const std::vector<std::string> &args);

// What --help prints: the modes and what each one is for.
std::string usageText();

} // namespace tavrine::core
