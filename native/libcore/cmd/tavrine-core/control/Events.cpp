/*
 * Keeps a bounded list of numbered events and the last beat of each client, each class under its
 * own mutex. A reader passes the highest number it knows to since() and gets the later events
 * still kept, together with the newest number.
 */
#include "cmd/tavrine-core/control/Events.h"

namespace tavrine::core {

void EventRing::push(const std::string &kind, const std::string &detail)
{
    std::unique_lock lock(m_mutex);
    ServiceEvent e;
    e.seq = ++m_seq;
    e.kind = kind;
    e.detail = detail;
    e.at = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
               .count();
    m_events.push_back(e);
    while (m_events.size() > kKept)
        m_events.pop_front();
    // Unlocked first so that onPush may call back into the ring; events pushed at the same time
    // may therefore reach it out of order.
    lock.unlock();
    if (onPush)
        onPush(e);
}

std::vector<ServiceEvent> EventRing::since(uint64_t seq, uint64_t &newest) const
{
    std::lock_guard lock(m_mutex);
    // Read under the same lock as the events, so number and list belong together.
    newest = m_seq;
    std::vector<ServiceEvent> out;
    for (const auto &e : m_events)
        if (e.seq > seq)
            out.push_back(e);
    return out;
}

uint64_t EventRing::newest() const
{
    std::lock_guard lock(m_mutex);
    return m_seq;
}

void Heartbeats::pulse(const std::string &client, Time at)
{
    if (client.empty())
        return;
    std::lock_guard lock(m_mutex);
    m_pulses[client.substr(0, kMaxIdBytes)] = at;
    if (!m_latest || at > *m_latest)
        m_latest = at;
    // Age is measured against the latest beat, not the current time, so the newest client always
    // stays.
    std::erase_if(m_pulses, [&](const auto &entry) { return *m_latest - entry.second > kForgetAfter; });
    while (m_pulses.size() > kMaxClients) {
        auto oldest = m_pulses.begin();
        for (auto it = m_pulses.begin(); it != m_pulses.end(); ++it)
            if (it->second < oldest->second)
                oldest = it;
        m_pulses.erase(oldest);
    }
}

std::optional<Heartbeats::Time> Heartbeats::last() const
{
    std::lock_guard lock(m_mutex);
    return m_latest;
}

size_t Heartbeats::clients() const
{
    std::lock_guard lock(m_mutex);
    return m_pulses.size();
}

} // namespace tavrine::core
