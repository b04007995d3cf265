// Delay measurement through the engine: how long one or two HTTP requests
// take through a configuration's outbound, as if they came in through the
// local inbound tun-in. The running engine is neither used nor disturbed.
#pragma once

#include "delay/DelayPool.h"
#include "base/HttpClient.h"
#include "base/PublicEndpoints.h"
#include "base/Socks5.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace tavrine::delay {

struct DelayRequest {
    std::string config;
    std::string url;
    int32_t timeoutMs = 0;
    std::string httpMethod;
    int32_t mode = 0; // 1: two requests on new connections; 2: the second reuses; else one
};

class DelayMeter {
public:
    struct Options {
        std::string fallbackProbeUrl = kFallbackProbeUrl;
        // Configurations a slot can carry are measured in the shared
        // instance; the rest in an instance of their own.
        bool usePool = true;
        DelayPool::Options pool;
    };

    explicit DelayMeter(Options options);

    // Milliseconds (at least 1), or -1 with an error.
    int64_t measure(const DelayRequest &request, std::string &error);

    DelayPool &pool() { return m_pool; }

private:
    Options m_options;
    DelayPool m_pool;
};

using Deadline = std::chrono::steady_clock::time_point;

// The measurement through a started instance reached over its SOCKS
// account; the deadline bounds the requests.
int64_t measureDelayVia(Deadline deadline, const SocksAccount &via, const std::string &url,
                        const std::string &httpMethod, int32_t mode, const std::string &fallbackUrl,
                        std::string &error);

// Whether a failed request was turned away (worth one try elsewhere) rather
// than left unanswered until the deadline.
bool refused(const http::Result &result);

// Whether the outbounds alone decide where a configuration sends tun-in's
// TCP traffic, and to which of them; such a configuration fits a pool slot.
bool poolTarget(const Json &config, size_t &target);

} // namespace tavrine::delay
