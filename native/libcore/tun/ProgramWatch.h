// Keeps a table of running listed programs fresh enough to decide each new
// flow by: a new process since the last scan (the pid namespace's last pid
// moved) scans again before the flow is decided, a process that was new at
// that scan is looked at again for a second (it execs its program just
// after the fork), and every 2 s a scan drops what ended. With nothing new,
// a flow costs one read of a small kernel file.
#pragma once

#include "ProgramTable.h"

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace tavrine::tun {

class ProgramWatch {
public:
    explicit ProgramWatch(const std::vector<std::string> &programs);
    ~ProgramWatch();
    ProgramWatch(const ProgramWatch &) = delete;
    ProgramWatch &operator=(const ProgramWatch &) = delete;

    // The table, brought up to date for a flow that starts now.
    const ProgramTable &current(std::chrono::steady_clock::time_point now);

private:
    std::string lastPid() const;
    void scan(std::chrono::steady_clock::time_point now);

    ProgramTable m_table;
    int m_lastPidFd = -1;
    std::string m_lastPid;
    std::chrono::steady_clock::time_point m_scanned;
    std::vector<std::pair<pid_t, std::chrono::steady_clock::time_point>> m_young;
};

} // namespace tavrine::tun
