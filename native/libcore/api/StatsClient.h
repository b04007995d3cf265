// Reads an engine instance's traffic counters over the engine's statistics
// API on its injected loopback inbound.
#pragma once

#include "base/Socks5.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace grpc {
class Channel;
}

namespace tavrine::api {

class StatsClient {
public:
    explicit StatsClient(int port, std::chrono::milliseconds deadline = std::chrono::milliseconds(1000));
    // Through an authenticated SOCKS inbound when the account has a user.
    explicit StatsClient(SocksAccount api, std::chrono::milliseconds deadline = std::chrono::milliseconds(1000));
    ~StatsClient();

    // Counters whose names contain pattern (empty: all). A frozen engine
    // can't hold the caller longer than the deadline.
    bool query(const std::string &pattern, std::map<std::string, int64_t> &out, std::string &error);

private:
    struct Stub;
    SocksAccount m_api;
    std::chrono::milliseconds m_deadline;
    std::mutex m_mutex;
    std::unique_ptr<Stub> m_stub;
};

} // namespace tavrine::api
