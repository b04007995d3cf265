// One running engine: its ready child, the statistics client on its injected
// API inbound, the SOCKS accounts to dial through it, and what runs beside
// it (its DNS responders, its TUN). Built whole, once the child is ready.
#pragma once

#include "dns/DnsOutbound.h"
#include "engine/EngineChild.h"
#include "engine/EngineTun.h"
#include "tun/Forwarder.h"
#include "tun/TunLink.h"
#include "base/Net.h"
#include "base/Socks5.h"
#include "api/StatsClient.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavrine::engine {

class Instance {
public:
    // What an instance is made of, gathered by the start's steps before the
    // instance exists. In the order they come up: parts dropped unused go
    // as close() takes them down, the TUN first and the engine last.
    struct Parts {
        // Ready: its loopback ports answer.
        std::unique_ptr<Child> child;
        // The API inbound's account; without a user it is an open port.
        SocksAccount api;
        // The loopback SOCKS inbound that routes like tun-in (port 0 without).
        SocksAccount dial;
        // By outbound tag: the accounts that dial through one outbound.
        std::map<std::string, SocksAccount> probes;
        // The inbounds the engine layer added, whose traffic is ours.
        std::vector<std::string> ownInbounds;
        // The responders of its dns outbounds; they end with the engine.
        std::vector<std::unique_ptr<dns::Responder>> dns;
        // The TUN that carries its traffic to the instance's SOCKS inbound
        // (the forwarder), or the routes into the engine's own TUN: either
        // counts that inbound's bytes, and goes when the engine ends, so no
        // route leads into a TUN that nothing serves.
        std::unique_ptr<tun::Forwarder> forwarder;
        std::unique_ptr<tun::TunLink> tunLink;
        TunInbound tunInbound;
    };

    explicit Instance(Parts parts);
    ~Instance();
    Instance(const Instance &) = delete;
    Instance &operator=(const Instance &) = delete;

    // The TUN first, then the responders, then the engine: SIGTERM, and
    // SIGKILL when it hasn't ended within the bound. An error when it had
    // to be killed or had already died. Safe to call twice.
    std::string close();
    static constexpr std::chrono::milliseconds closeBound = Child::stopBound;

    bool alive();
    pid_t pid() const;

    // The process ids of this process's engine instances that run now, the
    // temporary ones and those still starting included: their memory is the
    // core's.
    static std::vector<pid_t> runningPids();

    // Counters whose names contain pattern.
    bool counters(const std::string &pattern, std::map<std::string, int64_t> &out, std::string &error);

    // Opens a TCP connection to address ("host:port") routed as if it came
    // in through tun-in. Only instances started with a dial inbound can.
    Fd dial(const std::string &network, const std::string &address, std::chrono::milliseconds timeout,
            std::string &error);

    // The account of the loopback SOCKS inbound that routes like tun-in
    // (port 0 without one).
    const SocksAccount &dialAccount() const { return m_dial; }

    // The API inbound's account (no user: an open port).
    const SocksAccount &apiAccount() const { return m_api; }
    // The account that dials through one outbound whatever routing would
    // choose; null for an outbound without one.
    const SocksAccount *probeAccount(const std::string &tag) const;
    // The inbounds the engine layer added, whose traffic is ours.
    const std::vector<std::string> &ownInbounds() const { return m_ownInbounds; }

    // The last lines the engine printed.
    std::string lastOutput() const;

private:
    std::unique_ptr<Child> m_child;
    const SocksAccount m_api;
    const SocksAccount m_dial;
    const std::map<std::string, SocksAccount> m_probes;
    const std::vector<std::string> m_ownInbounds;
    api::StatsClient m_stats;
    std::mutex m_closeMutex;
    std::atomic<bool> m_closed {false};
    std::mutex m_tunMutex;
    std::unique_ptr<tun::Forwarder> m_tun;
    std::unique_ptr<tun::TunLink> m_tunLink;
    const TunInbound m_tunInbound;
    std::mutex m_dnsMutex;
    std::vector<std::unique_ptr<dns::Responder>> m_dns;
};

} // namespace tavrine::engine
