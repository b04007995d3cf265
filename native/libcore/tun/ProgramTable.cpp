/*
 * Matches program paths against listed entries and keeps the processes that run a listed program.
 * refresh() rebuilds the table from the proc directory, while look() updates a single pid between
 * scans; both read the exe link and ask ProgramList. m_running and m_programs are parallel, so an
 * index must mean the same process in both.
 */
#include "ProgramTable.h"

#include <algorithm>
#include <dirent.h>
#include <unistd.h>

namespace tavrine::tun {

// Sorts entries by form: a trailing slash makes a folder, any other slash a path, the rest names.
// Names lose a ".exe" ending, so "curl.exe" is stored as "curl"; paths are kept as written.
ProgramList::ProgramList(const std::vector<std::string> &entries)
{
    for (const std::string &e : entries) {
        if (e.empty())
            continue;
        if (e.back() == '/')
            m_folders.push_back(e);
        else if (e.find('/') != std::string::npos)
            m_paths.push_back(e);
        else
            m_names.push_back(e.size() > 4 && e.compare(e.size() - 4, 4, ".exe") == 0 ? e.substr(0, e.size() - 4) : e);
    }
}

bool ProgramList::names(const std::string &program) const
{
    if (program.empty())
        return false;
    const size_t slash = program.rfind('/');
    const std::string name = slash == std::string::npos ? program : program.substr(slash + 1);
    if (!name.empty() && std::find(m_names.begin(), m_names.end(), name) != m_names.end())
        return true;
    if (std::find(m_paths.begin(), m_paths.end(), program) != m_paths.end())
        return true;
    // The slash at the end of a folder keeps the match on whole path parts: "/opt/app/" holds
    // "/opt/app/bin/x" but not "/opt/apple".
    return std::any_of(m_folders.begin(), m_folders.end(),
                       [&](const std::string &f) { return program.compare(0, f.size(), f) == 0; });
}

ProgramTable::ProgramTable(const std::vector<std::string> &entries, std::string procRoot)
    : m_list(entries)
    , m_procRoot(std::move(procRoot))
{ }

std::string ProgramTable::exeOf(const std::string &pid) const
{
    char path[4096];
    // Kernel threads and processes of other users we may not read have no
    // program here; neither can be a listed program's flow.
    const ssize_t n = ::readlink((m_procRoot + "/" + pid + "/exe").c_str(), path, sizeof path);
    // readlink adds no terminator, and a result that fills the buffer may be cut short, so it
    // counts as no program.
    return n > 0 && n < static_cast<ssize_t>(sizeof path) ? std::string(path, static_cast<size_t>(n)) : std::string();
}

void ProgramTable::refresh()
{
    m_running.clear();
    m_programs.clear();
    if (m_list.empty())
        return;
    DIR *proc = ::opendir(m_procRoot.c_str());
    if (!proc)
        return;
    while (const dirent *entry = ::readdir(proc)) {
        const std::string pid = entry->d_name;
        // Only all-digit entries are processes.
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        const std::string program = exeOf(pid);
        if (m_list.names(program)) {
            m_running.push_back(static_cast<pid_t>(std::stol(pid)));
            m_programs.push_back(program);
        }
    }
    ::closedir(proc);
}

void ProgramTable::look(pid_t pid)
{
    if (m_list.empty())
        return;
    // A pid handed out again is another process: what it runs now decides.
    if (const auto it = std::find(m_running.begin(), m_running.end(), pid); it != m_running.end()) {
        // This goes first, because erasing from m_running invalidates the iterator that gives the
        // index.
        m_programs.erase(m_programs.begin() + (it - m_running.begin()));
        m_running.erase(it);
    }
    // A process that has ended yields an empty path, which no list names, so it stays out of the
    // table.
    const std::string program = exeOf(std::to_string(pid));
    if (m_list.names(program)) {
        m_running.push_back(pid);
        m_programs.push_back(program);
    }
}

std::string ProgramTable::programOf(pid_t pid) const
{
    const auto it = std::find(m_running.begin(), m_running.end(), pid);
    return it == m_running.end() ? std::string() : m_programs[static_cast<size_t>(it - m_running.begin())];
}

} // namespace tavrine::tun
