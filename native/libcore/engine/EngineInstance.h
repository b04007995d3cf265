// One running engine child: its process, the statistics client on its
// injected API inbound, and the SOCKS account to dial through it.
#pragma once

#include "base/ChildProcess.h"
#include "dns/DnsOutbound.h"
#include "engine/EngineFailure.h"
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
#include <thread>
#include <vector>

namespace tavrine::engine {

class Instance {
public:
    // readyPorts: loopback TCP ports that answer once the engine runs.
    Instance(std::unique_ptr<ChildProcess> child, int apiPort, SocksAccount dial, std::vector<int> readyPorts);
    // api: the API inbound's account; without a user it is an open port.
    Instance(std::unique_ptr<ChildProcess> child, const SocksAccount &api, SocksAccount dial,
             std::vector<int> readyPorts);
    ~Instance();
    Instance(const Instance &) = delete;
    Instance &operator=(const Instance &) = delete;

    // Waits until the ready ports answer; the engine's own last words
    // when it ends first or doesn't come up within the limit.
    std::string waitReady(std::chrono::milliseconds limit);
    // What a failed waitReady failed of (kind None for a timeout).
    const Failure &failure() const { return m_failure; }

    // SIGTERM, and SIGKILL when it hasn't ended within the bound. An error
    // when it had to be killed or had already died. Safe to call twice.
    std::string close();
    static constexpr std::chrono::milliseconds closeBound {2000};

    bool alive();
    pid_t pid() const;

    // The process ids of this process's engine instances that run now, the
    // temporary ones included: their memory is the core's.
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
    void attachControl(std::map<std::string, SocksAccount> probes, std::vector<std::string> ownInbounds);

    // The last lines the engine printed.
    std::string lastOutput() const;

    // The TUN that carries its traffic to the instance's SOCKS inbound: it
    // counts that inbound's bytes, and it goes when the engine ends, so no
    // route leads into a TUN that nothing serves.
    void attachTun(std::unique_ptr<tun::Forwarder> forwarder, const TunInbound &inbound);
    // The routes into the engine's own TUN, removed before the engine stops.
    void attachTunLink(std::unique_ptr<tun::TunLink> link, const TunInbound &inbound);

    // The responders of its dns outbounds; they end with the engine.
    void attachDns(std::vector<std::unique_ptr<dns::Responder>> responders);

private:
    void readOutput();

    std::unique_ptr<ChildProcess> m_child;
    SocksAccount m_api;
    SocksAccount m_dial;
    std::map<std::string, SocksAccount> m_probes;
    std::vector<std::string> m_ownInbounds;
    std::vector<int> m_readyPorts;
    Failure m_failure;
    api::StatsClient m_stats;
    std::mutex m_closeMutex;
    std::atomic<bool> m_closed {false};
    mutable std::mutex m_outputMutex;
    std::string m_tail;
    std::mutex m_tunMutex;
    std::unique_ptr<tun::Forwarder> m_tun;
    std::unique_ptr<tun::TunLink> m_tunLink;
    TunInbound m_tunInbound;
    std::thread m_reader;
    std::mutex m_dnsMutex;
    std::vector<std::unique_ptr<dns::Responder>> m_dns;
};

} // namespace tavrine::engine
