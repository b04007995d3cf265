// Programs that catch the system's packets and send them again (DPI-bypass
// tools): finding them among the running processes and stopping them.
#pragma once

#include "base/Json.h"

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tavrine::core {

struct Interceptor {
    std::string name; // the tool
    std::string label; // the tool and the process's name as read
    pid_t pid = 0;
    std::string service; // the systemd unit that runs it, empty when none

    Json toJson() const;
};

// The tool a process name belongs to; empty when it is none of them.
std::string interceptorTool(const std::string &processName);

// The systemd unit under /system.slice/ named by a process's cgroup text.
std::string systemUnit(const std::string &cgroup);

// Scans a process folder ("/proc").
std::string findInterceptorsIn(const std::string &folder, std::vector<Interceptor> &out);

// Why a found process may not be stopped for the user asker; empty when it
// may. A name is only what a process calls itself: it is stopped only while
// its executable file bears a name of the same tool and root or the asker
// runs it (real, effective and saved uid), so that no user ends another
// user's program, or the system unit it runs in, by naming it like a tool.
// procEntry is the process's folder ("/proc/<pid>").
std::string stopRefusal(const std::string &procEntry, const Interceptor &interceptor, uid_t asker);

class Interceptors {
public:
    std::string procFolder = "/proc";
    // The systemctl program; empty: looked up on PATH.
    std::string systemctl;
    // How long a process that was asked to end may take before it is killed,
    // and how often it is looked at meanwhile.
    std::chrono::milliseconds grace {2000};
    std::chrono::milliseconds poll {100};

    // The interceptors method: names, labels, found (each null when empty).
    std::string list(Json &result) const;
    // The stopInterceptors method for the user asker: stopped and left.
    // What stopRefusal refuses is left running, and its refusal counts as a
    // failed stop.
    std::string stopAll(Json &result, uid_t asker) const;
    // Stops one found process of asker's, or its unit; what stopRefusal
    // refuses is the error. The process is held by a descriptor of its own
    // while it is judged, so a pid that a new process takes meanwhile is
    // never signalled.
    std::string stop(const Interceptor &interceptor, uid_t asker) const;
};

} // namespace tavrine::core
