// The service watchdog's decisions: on each tick it stops a tunnel whose
// desktop program is gone (no heartbeat, or no requests and no hold
// connection, for too long), and gives the apps a grace period after the
// machine slept. Times are wall-clock readings, so a suspend shows as a gap.
#pragma once

#include "cmd/tavrine-core/service/ServicePaths.h"

#include <chrono>
#include <optional>
#include <string>

namespace tavrine::core {

class ServiceWatchdog {
public:
    using Time = std::chrono::system_clock::time_point;

    struct Facts {
        bool engineRuns = false;
        Time lastRequest {}; // the epoch until the first request
        int holdCount = 0;
        std::optional<Time> lastPulse;
    };

    struct Verdict {
        std::string sleptLine; // the log line of a detected sleep, or empty
        std::string stopReason; // why the tunnel must stop, or empty
    };

    explicit ServiceWatchdog(const ServiceTimes &times)
        : m_times(times)
    { }

    Verdict tick(Time now, const Facts &facts);

private:
    ServiceTimes m_times;
    std::optional<Time> m_previous;
    std::optional<Time> m_graceEnd;
};

} // namespace tavrine::core
