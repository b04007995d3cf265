// The running processes whose program a rule by program names, matched as
// the engine's process rules match: by the last part of the program's path
// (/proc/<pid>/exe), by its whole path, or by a folder ending in "/" that
// holds it. A scan of every process costs about a millisecond or two, so it
// is done when the table is refreshed, never per flow; with no listed
// program running a flow needs no look-up at all.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace tavrine::tun {

// One rule's list of programs.
class ProgramList {
public:
    explicit ProgramList(const std::vector<std::string> &entries);
    bool names(const std::string &program) const;
    bool empty() const { return m_names.empty() && m_paths.empty() && m_folders.empty(); }

private:
    std::vector<std::string> m_names;
    std::vector<std::string> m_paths;
    std::vector<std::string> m_folders;
};

class ProgramTable {
public:
    explicit ProgramTable(const std::vector<std::string> &entries, std::string procRoot = "/proc");

    // Scans the processes afresh.
    void refresh();
    // Looks at one process, adding it when it runs a listed program.
    void look(pid_t pid);
    // The processes found running a listed program, in no particular order.
    const std::vector<pid_t> &running() const { return m_running; }
    // The program of one of those; empty for any other process.
    std::string programOf(pid_t pid) const;
    // Whether a program's path names one of the listed programs.
    bool lists(const std::string &program) const { return m_list.names(program); }

private:
    std::string exeOf(const std::string &pid) const;

    ProgramList m_list;
    std::string m_procRoot;
    std::vector<pid_t> m_running;
    std::vector<std::string> m_programs; // beside m_running
};

} // namespace tavrine::tun
