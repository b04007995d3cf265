// The service's event ring and the clients' heartbeats, which hello and
// heartbeat report.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tavrine::core {

struct ServiceEvent {
    uint64_t seq = 0;
    std::string kind; // "shutdown", "tunnelStopped" or "tunnelDied"
    std::string detail;
    int64_t at = 0; // milliseconds since the Unix epoch
};

// The last 64 events with their sequence numbers (the first is 1).
class EventRing {
public:
    static constexpr size_t kKept = 64;
    // Called with each event as it is added (the service logs it); set
    // before the first push.
    std::function<void(const ServiceEvent &)> onPush;
    void push(const std::string &kind, const std::string &detail);
    // Kept events numbered above seq, oldest first, and the newest number.
    std::vector<ServiceEvent> since(uint64_t seq, uint64_t &newest) const;
    uint64_t newest() const;

private:
    mutable std::mutex m_mutex;
    std::deque<ServiceEvent> m_events;
    uint64_t m_seq = 0;
};

// When each client last said hello or beat; wall-clock, so a suspend shows.
// A client silent for longer than the service ever waits for one is
// forgotten, and the table holds a bounded number of clients: ids are the
// peers' own text. The latest beat is kept apart and never forgotten.
class Heartbeats {
public:
    using Time = std::chrono::system_clock::time_point;
    static constexpr std::chrono::seconds kForgetAfter {60};
    static constexpr size_t kMaxClients = 64;
    static constexpr size_t kMaxIdBytes = 128;

    void pulse(const std::string &client, Time at);
    std::optional<Time> last() const;
    size_t clients() const;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, Time> m_pulses;
    std::optional<Time> m_latest;
};

} // namespace tavrine::core
