// Reads and sets the choice of a running engine's balancers through the
// engine's routing API. Like the handler API, it is reached only through an
// authenticated loopback SOCKS inbound: the routing service steers traffic,
// so other local users must not reach it.
#pragma once

#include "base/Socks5.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace tavrine::api {

class RoutingClient {
public:
    explicit RoutingClient(SocksAccount api, std::chrono::milliseconds deadline = std::chrono::milliseconds(3000));
    ~RoutingClient();

    struct Balancer {
        std::string override; // empty: the balancer's own strategy picks
        std::vector<std::string> principal; // what the strategy prefers now
        bool hasPrincipal = false; // false when the engine reported none
    };
    std::string balancer(const std::string &tag, Balancer &out);
    // The empty target clears the override.
    std::string setOverride(const std::string &tag, const std::string &target);

private:
    struct Channel;
    std::unique_ptr<Channel> m_channel;
};

} // namespace tavrine::api
