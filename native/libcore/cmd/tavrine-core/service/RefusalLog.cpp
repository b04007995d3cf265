#include "cmd/tavrine-core/service/RefusalLog.h"

namespace tavrine::core {

namespace {

// Uids are real accounts of the machine, so the table stays small; past
// this size the uids with nothing pending are forgotten.
constexpr size_t kPruneAbove = 4096;

} // namespace

RefusalLog::RefusalLog(std::chrono::milliseconds window)
    : m_window(window)
{ }

std::string RefusalLog::note(long long uid, Clock::time_point now)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_entries.find(uid);
    if (found != m_entries.end() && now - found->second.logged < m_window) {
        ++found->second.unlogged;
        return {};
    }
    if (m_entries.size() > kPruneAbove)
        for (auto it = m_entries.begin(); it != m_entries.end();)
            it = it->second.unlogged == 0 && now - it->second.logged >= m_window ? m_entries.erase(it) : std::next(it);
    Entry &entry = m_entries[uid];
    std::string line = "refused a connection from uid " + std::to_string(uid);
    if (entry.unlogged > 0)
        line += " (" + std::to_string(entry.unlogged) + " more since the last such line)";
    entry.logged = now;
    entry.unlogged = 0;
    return line;
}

} // namespace tavrine::core
