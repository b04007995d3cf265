// Installing, removing and restarting the system service: -install copies
// the core and its files into the install folder, allows the users on the
// socket, makes the system user the engine runs as and writes and starts
// the systemd unit; -uninstall takes it all away; -reset stops and starts the service, killing it when it won't stop.
#pragma once

#include "base/ConfinedAccount.h"
#include "cmd/tavrine-core/service/ServicePaths.h"

#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

namespace tavrine::core {

// The four service operations -reset needs.
class ServiceControl {
public:
    virtual ~ServiceControl() = default;
    virtual std::string stop() = 0;
    // Stopped unless the unit is active, activating or deactivating.
    virtual bool stopped() = 0;
    virtual std::string kill() = 0;
    virtual std::string start() = 0;
};

// ServiceControl through systemctl, found on the search path.
std::unique_ptr<ServiceControl> systemdControl();

// -install <folder> [uids]: an empty uid list falls back to PKEXEC_UID and
// then SUDO_UID.
std::string install(const ServicePaths &paths, const std::string &folder, const std::string &uids);
// The system user the engine and the TUN providers run as, made with
// useradd when missing (an install older than it); a note when it was made.
std::optional<SystemAccount> ensureSystemUser(std::string &error, std::string &note);
// -uninstall, and with it that user.
std::string uninstall(const ServicePaths &paths);
// -reset: 0 when the service stopped and started again, 2 when it had to be
// killed first; 1 with the error on failure.
int runReset(const ServicePaths &paths, const ServiceTimes &times, ServiceControl &control, std::string &error);

// The folder an install goes to: the fallback on SteamOS, else the first
// writable install folder, else the fallback.
std::string installDir(const ServicePaths &paths);
// The folder of the program the unit starts; empty without a unit or an
// ExecStart line.
std::string installedDir(const std::string &unitFile);
// A key of the operating system's release file, unquoted.
std::string osRelease(const ServicePaths &paths, const std::string &key);
// Whether the folder can be made and a file created in it.
bool writable(const std::string &path);

// Copies through "<target>.new" owned by root, then renames it over target.
std::string copyFile(const std::string &source, const std::string &target, mode_t mode);
// Writes through "<path>.new", then renames it over path.
std::string writeFile(const std::string &path, const std::string &bytes, mode_t mode);

// The systemd unit that starts corePath with -service.
std::string unitText(const std::string &corePath);

} // namespace tavrine::core
