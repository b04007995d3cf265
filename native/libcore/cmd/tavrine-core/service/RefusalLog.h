// The log lines for refused peers of the service socket. The socket is open
// to every local user, so a line for each refused connect would let anyone
// flood the service log and push out what it holds; each uid gets at most
// one line per window, carrying the count of the refusals in between.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace tavrine::core {

class RefusalLog {
public:
    using Clock = std::chrono::steady_clock;

    explicit RefusalLog(std::chrono::milliseconds window = std::chrono::minutes(1));

    // The line to log for a refusal of uid (-1 when unknown) now, or empty
    // while that uid's window since its last line is still open.
    std::string note(long long uid, Clock::time_point now = Clock::now());

private:
    struct Entry {
        Clock::time_point logged;
        uint64_t unlogged = 0;
    };

    const std::chrono::milliseconds m_window;
    std::mutex m_mutex;
    std::map<long long, Entry> m_entries;
};

} // namespace tavrine::core
