// The system's side of a TUN interface that the engine made and serves
// itself: its addresses, the routes and rules that lead traffic into it
// and loosened reverse-path filters, all as for our own forwarder's. The
// interface goes with the engine that holds it; the rules go with this.
#pragma once

#include "ForwarderConfig.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace tavrine::tun {

class ReversePathFilter;

class TunLink {
public:
    // Waits up to wait for the interface named in config to appear, then
    // addresses it, brings it up and routes into it; nullptr and an error
    // when any of that fails (no rule is left behind then). Notes name
    // IPv6 addresses and routes the machine refused.
    static std::unique_ptr<TunLink> attach(const ForwarderConfig &config, std::chrono::milliseconds wait,
                                           std::string &error, std::string &notes);
    ~TunLink();
    // Bytes of the packets the programs sent into the interface and those
    // that came back out of it.
    int64_t uplink() const;
    int64_t downlink() const;
    TunLink(const TunLink &) = delete;
    TunLink &operator=(const TunLink &) = delete;

private:
    TunLink() = default;
    ForwarderConfig m_config;
    std::unique_ptr<ReversePathFilter> m_reversePath;
    bool m_routed = false;
    int64_t counter(bool received) const;
};

} // namespace tavrine::tun
