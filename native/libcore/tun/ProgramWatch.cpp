#include "ProgramWatch.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace tavrine::tun {

namespace {
// Ended processes leave the table this late at most.
constexpr auto kRescan = std::chrono::seconds(2);
// A fork's child runs its parent's program until it execs its own.
constexpr auto kYoung = std::chrono::milliseconds(100);
constexpr auto kYoungEvery = std::chrono::milliseconds(50);
// More new processes than this since the last flow: one scan is cheaper.
constexpr long kMostNew = 256;
} // namespace

ProgramWatch::ProgramWatch(const std::vector<std::string> &programs, std::string procRoot)
    : m_table(programs, procRoot)
    , m_procRoot(std::move(procRoot))
    , m_lastPidFd(::open("/proc/sys/kernel/ns_last_pid", O_RDONLY | O_CLOEXEC))
{
    scan(std::chrono::steady_clock::now());
}

ProgramWatch::~ProgramWatch()
{
    if (m_lastPidFd >= 0)
        ::close(m_lastPidFd);
}

long ProgramWatch::lastPid() const
{
    char text[32];
    const ssize_t n = m_lastPidFd >= 0 ? ::pread(m_lastPidFd, text, sizeof text - 1, 0) : -1;
    if (n <= 0)
        return -1;
    text[n] = '\0';
    return std::strtol(text, nullptr, 10);
}

void ProgramWatch::scan(TimePoint now)
{
    m_lastPid = lastPid();
    m_table.refresh();
    m_scanned = now;
}

void ProgramWatch::lookAtNew(long last, TimePoint now)
{
    // Pids are handed out in rising order and wrap at the system's limit.
    const long count = last >= m_lastPid ? last - m_lastPid : kMostNew + 1;
    if (count > kMostNew) {
        scan(now);
        return;
    }
    for (long pid = m_lastPid + 1; pid <= last; ++pid) {
        m_table.look(static_cast<pid_t>(pid));
        m_young.emplace_back(static_cast<pid_t>(pid), now);
    }
    m_lastPid = last;
}

const ProgramTable &ProgramWatch::current(TimePoint now)
{
    if (now - m_scanned >= kRescan) {
        scan(now);
        m_young.clear();
    }
    // Without the kernel's last pid the table is as fresh as the periodic
    // scan makes it.
    if (const long last = lastPid(); last >= 0 && last != m_lastPid)
        lookAtNew(last, now);
    if (!m_young.empty() && now - m_youngLooked >= kYoungEvery) {
        m_young.erase(std::remove_if(m_young.begin(), m_young.end(),
                                     [&](const auto &y) { return now - y.second > kYoung; }),
                      m_young.end());
        for (const auto &y : m_young)
            m_table.look(y.first);
        m_youngLooked = now;
    }
    return m_table;
}

} // namespace tavrine::tun
