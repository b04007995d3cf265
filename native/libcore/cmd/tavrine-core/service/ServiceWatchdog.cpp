#include "cmd/tavrine-core/service/ServiceWatchdog.h"

#include "base/Text.h"

namespace tavrine::core {

namespace {

std::string wholeSeconds(std::chrono::system_clock::duration d)
{
    return formatDuration(std::chrono::round<std::chrono::seconds>(d));
}

} // namespace

ServiceWatchdog::Verdict ServiceWatchdog::tick(Time now, const Facts &facts)
{
    Verdict v;
    if (m_previous && now - *m_previous > m_times.sleepGap) {
        m_graceEnd = now + m_times.sleepGrace;
        v.sleptLine = "watchdog: the machine slept (" + wholeSeconds(now - *m_previous)
            + " without a tick); the apps get " + wholeSeconds(m_times.sleepGrace) + " to come back";
    }
    m_previous = now;
    if (!facts.engineRuns || (m_graceEnd && now < *m_graceEnd))
        return v;
    if (facts.lastPulse) {
        if (now - *facts.lastPulse > m_times.heartbeatLimit)
            v.stopReason = "no heartbeat from the app for " + wholeSeconds(now - *facts.lastPulse);
    } else if (facts.holdCount <= 0 && now - facts.lastRequest > m_times.requestLimit) {
        v.stopReason = "no requests for " + wholeSeconds(now - facts.lastRequest) + ", the app is gone";
    }
    return v;
}

} // namespace tavrine::core
