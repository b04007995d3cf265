#include "ProgramTable.h"

#include <algorithm>
#include <dirent.h>
#include <unistd.h>

namespace tavrine::tun {

ProgramTable::ProgramTable(std::vector<std::string> names, std::string procRoot)
    : m_names(std::move(names))
    , m_procRoot(std::move(procRoot))
{ }

bool ProgramTable::lists(const std::string &program) const
{
    const size_t slash = program.rfind('/');
    const std::string name = slash == std::string::npos ? program : program.substr(slash + 1);
    return !name.empty() && std::find(m_names.begin(), m_names.end(), name) != m_names.end();
}

void ProgramTable::refresh()
{
    m_running.clear();
    if (m_names.empty())
        return;
    DIR *proc = ::opendir(m_procRoot.c_str());
    if (!proc)
        return;
    while (const dirent *entry = ::readdir(proc)) {
        const std::string pid = entry->d_name;
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        char path[4096];
        // Kernel threads and processes of other users we may not read have
        // no program here; neither can be a listed program's flow.
        const ssize_t n = ::readlink((m_procRoot + "/" + pid + "/exe").c_str(), path, sizeof path);
        if (n > 0 && n < static_cast<ssize_t>(sizeof path) && lists(std::string(path, static_cast<size_t>(n))))
            m_running.push_back(static_cast<pid_t>(std::stol(pid)));
    }
    ::closedir(proc);
}

} // namespace tavrine::tun
