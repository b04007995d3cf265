// The running processes whose program a rule by program names, matched as
// the engine's process rules match: the last part of the program's path
// (/proc/<pid>/exe). A scan of every process costs about a millisecond or
// two, so it is done when the table is refreshed, never per flow; with no
// listed program running a flow needs no look-up at all.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace tavrine::tun {

class ProgramTable {
public:
    explicit ProgramTable(std::vector<std::string> names, std::string procRoot = "/proc");

    // Scans the processes afresh.
    void refresh();
    // The processes found by the last refresh, in no particular order.
    const std::vector<pid_t> &running() const { return m_running; }
    // Whether a program's path names one of the listed programs.
    bool lists(const std::string &program) const;

private:
    std::vector<std::string> m_names;
    std::string m_procRoot;
    std::vector<pid_t> m_running;
};

} // namespace tavrine::tun
