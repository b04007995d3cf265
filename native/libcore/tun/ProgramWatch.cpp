#include "ProgramWatch.h"

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

namespace tavrine::tun {

namespace {
// Ended processes leave the table this late at most.
constexpr auto kRescan = std::chrono::seconds(2);
// A fork's child runs its parent's program until it execs its own.
constexpr auto kYoung = std::chrono::seconds(1);
} // namespace

ProgramWatch::ProgramWatch(const std::vector<std::string> &programs)
    : m_table(programs)
    , m_lastPidFd(::open("/proc/sys/kernel/ns_last_pid", O_RDONLY | O_CLOEXEC))
{
    scan(std::chrono::steady_clock::now());
}

ProgramWatch::~ProgramWatch()
{
    if (m_lastPidFd >= 0)
        ::close(m_lastPidFd);
}

std::string ProgramWatch::lastPid() const
{
    char text[32];
    const ssize_t n = m_lastPidFd >= 0 ? ::pread(m_lastPidFd, text, sizeof text, 0) : -1;
    return n > 0 ? std::string(text, static_cast<size_t>(n)) : std::string();
}

void ProgramWatch::scan(std::chrono::steady_clock::time_point now)
{
    m_lastPid = lastPid();
    for (const pid_t pid : m_table.refresh())
        m_young.emplace_back(pid, now);
    m_scanned = now;
}

const ProgramTable &ProgramWatch::current(std::chrono::steady_clock::time_point now)
{
    // Without the kernel's last pid every flow would have to scan: the
    // table is then as fresh as the periodic scan makes it.
    const std::string last = lastPid();
    if (now - m_scanned >= kRescan || (!last.empty() && last != m_lastPid))
        scan(now);
    m_young.erase(std::remove_if(m_young.begin(), m_young.end(), [&](const auto &y) { return now - y.second > kYoung; }),
                  m_young.end());
    for (const auto &y : m_young)
        m_table.look(y.first);
    return m_table;
}

} // namespace tavrine::tun
