// Keeps a table of running listed programs fresh enough to decide each new
// flow by, at a cost that stays small on a machine that starts processes
// all the time. The processes made since the last flow (the pid namespace's
// last pid moved) are looked at one by one before the flow is decided; a
// process that was that new is looked at again, at most every 50 ms, for a
// tenth of a second, since a fork's child execs its program just after;
// and every 2 s a scan of every process drops what ended and finds what
// execed in place. With nothing new a flow costs one read of a small
// kernel file.
#pragma once

#include "ProgramTable.h"

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace tavrine::tun {

class ProgramWatch {
public:
    explicit ProgramWatch(const std::vector<std::string> &programs, std::string procRoot = "/proc");
    ~ProgramWatch();
    ProgramWatch(const ProgramWatch &) = delete;
    ProgramWatch &operator=(const ProgramWatch &) = delete;

    // The table, brought up to date for a flow that starts now.
    const ProgramTable &current(std::chrono::steady_clock::time_point now);

private:
    using TimePoint = std::chrono::steady_clock::time_point;
    long lastPid() const;
    void scan(TimePoint now);
    void lookAtNew(long last, TimePoint now);

    ProgramTable m_table;
    std::string m_procRoot;
    int m_lastPidFd = -1;
    long m_lastPid = -1;
    TimePoint m_scanned;
    TimePoint m_youngLooked;
    std::vector<std::pair<pid_t, TimePoint>> m_young;
};

} // namespace tavrine::tun
