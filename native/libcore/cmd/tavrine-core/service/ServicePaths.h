// Where the system service keeps its socket, state, logs and unit, and the
// times its watchdog, shut-down and reset go by. The defaults are the
// installed service's; tests move every path under a folder of their own
// and shorten the times, through the environment of the process.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace tavrine::core {

struct ServicePaths {
    std::string socketDir = "/run/tavrine";
    std::string socket = "/run/tavrine/core.sock";
    std::string stateDir = "/var/lib/tavrine";
    std::string usersFile = "/var/lib/tavrine/users";
    std::string logsDir = "/var/lib/tavrine/logs";
    std::string geoDir = "/var/lib/tavrine/geo";
    std::string unitFile = "/etc/systemd/system/tavrine.service";
    // Read in this order for the operating system's ID.
    std::vector<std::string> osRelease = {"/etc/os-release", "/usr/lib/os-release"};
    std::string selinuxEnforce = "/sys/fs/selinux/enforce";
    // Install folders, tried in this order when writable.
    std::vector<std::string> installDirs = {"/usr/local/lib/tavrine", "/opt/tavrine"};
    // SteamOS, and the last resort elsewhere.
    std::string fallbackInstallDir = "/var/lib/tavrine/bin";

    // Every path above with root put in front ("/tmp/x" makes
    // "/tmp/x/run/tavrine/core.sock").
    static ServicePaths under(const std::string &root);
    // The defaults, or under(TAVRINE_CORE_ROOT) when that variable is set.
    static ServicePaths fromEnvironment();

    // The folders an install may have put the core in: the only ones an
    // install or removal ever deletes.
    std::vector<std::string> knownInstallDirs() const;
};

// Where a core run as a child keeps what must outlive it: a folder of the
// user's own in the temporary folder.
std::string childStateDir();

struct ServiceTimes {
    using ms = std::chrono::milliseconds;
    // The service watchdog.
    ms watchdogTick {5000};
    ms sleepGap {15000}; // a tick this late means the machine slept
    ms sleepGrace {15000}; // the apps' time to come back after a sleep
    ms heartbeatLimit {30000};
    ms requestLimit {20000};
    // The shut-down: how long a beating app gets to read "shutdown", how
    // often that is checked, and how long replies in flight may finish.
    ms shutdownPulseWait {2500};
    ms pulsePoll {100};
    ms replyDrain {1000};
    // The restart for an update waits this long so that hello's reply goes
    // out first.
    ms restartDelay {300};
    // A whole connection, the hold excepted.
    ms connectionDeadline {300000};
    // A refused uid gets at most one line in the service log per window.
    ms refusalLogWindow {60000};
    // -reset.
    ms resetStopLimit {10000};
    ms resetKillLimit {5000};
    ms resetPoll {200};

    // The defaults with the overrides of TAVRINE_SERVICE_TIMES, a list of
    // name=milliseconds separated by commas ("watchdogTick=200,...").
    static ServiceTimes fromEnvironment();
    // Applies such a list; unknown names and bad numbers are skipped.
    void apply(const std::string &overrides);
};

} // namespace tavrine::core
