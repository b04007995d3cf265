// The service log: service.log in the service's log folder, written by every
// root mode (the service, -install, -uninstall, -reset), one generation kept
// as service.log.1 once it grows past 2 MiB. Until a folder is named, and
// always in standard-input mode, lines are dropped. Also the engine's two log
// files, prepared for the user who starts a tunnel.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace tavrine::core {

constexpr uint64_t kServiceLogLimit = 2 * 1024 * 1024;

// Names "<folder>/service.log" for serviceLog() and sends the messages of the
// libraries inside the process there too.
void openServiceLog(const std::string &folder);
// Stops writing (tests); lines are dropped again.
void closeServiceLog();
// One line "[dd.mm HH:MM:SS] text"; safe from any thread.
void serviceLog(const std::string &text);

// The engine's log files in logRoot, as the sanitizer names them.
std::string engineErrorLog(const std::string &logRoot);
std::string engineAccessLog(const std::string &logRoot);

// Before each start: the engine's two log files exist and belong to uid, so
// the engine (running as root) appends to files the user can read. A file
// that belonged to another user is started anew: one user never reads
// another's traffic. Failures are ignored.
void prepareLogs(const std::string &logRoot, uid_t uid);

} // namespace tavrine::core
