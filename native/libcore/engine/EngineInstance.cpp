/*
 * Holds a running engine together with the TUN and DNS responders beside it, and takes them down
 * in a fixed order. The TUN can be dropped from two sides, by close() and by the hook that runs
 * when the engine's output ends, so m_tunMutex guards it there and in counters(). Statistics and
 * dialing go through the accounts given at construction.
 */
#include "engine/EngineInstance.h"

#include "engine/Engine.h"
#include "base/Text.h"

namespace tavrine::engine {

// m_stats is built from m_api, as parts.api has been moved from by then; m_api must therefore stay
// declared before m_stats.
Instance::Instance(Parts parts)
    : m_child(std::move(parts.child))
    , m_api(std::move(parts.api))
    , m_dial(std::move(parts.dial))
    , m_probes(std::move(parts.probes))
    , m_ownInbounds(std::move(parts.ownInbounds))
    , m_stats(m_api)
    , m_tun(std::move(parts.forwarder))
    , m_tunLink(std::move(parts.tunLink))
    , m_tunInbound(std::move(parts.tunInbound))
    , m_dns(std::move(parts.dns))
{
    // The engine's output ends with the engine: its TUN goes with it, at
    // once when it ended before this instance was made.
    m_child->whenEnded([this] {
        std::lock_guard lock(m_tunMutex);
        m_tun.reset();
        m_tunLink.reset();
    });
}

Instance::~Instance()
{
    // Members are destroyed in reverse order of declaration, so without the explicit reset below
    // m_child would outlive the TUN and the mutex its hook uses.
    close();
    // The child's reader ends before the TUN it would drop.
    m_child.reset();
}

std::string Instance::lastOutput() const
{
    return m_child->lastOutput();
}

std::string Instance::close()
{
    // Held until the engine has stopped, so a concurrent second caller waits for that and then
    // gets an empty result, even if the first call got an error.
    std::lock_guard lock(m_closeMutex);
    if (m_closed.exchange(true))
        return {};
    {
        // The routes go before the engine that serves them.
        std::lock_guard tunLock(m_tunMutex);
        m_tun.reset();
        m_tunLink.reset();
    }
    {
        std::lock_guard dnsLock(m_dnsMutex);
        m_dns.clear();
    }
    // m_tunMutex is free again here, because the engine's end runs the hook that takes it.
    return m_child->stop();
}

bool Instance::alive()
{
    return m_child->alive();
}

pid_t Instance::pid() const
{
    return m_child->pid();
}

std::vector<pid_t> Instance::runningPids()
{
    return Child::runningPids();
}

bool Instance::counters(const std::string &pattern, std::map<std::string, int64_t> &out, std::string &error)
{
    if (!m_stats.query(pattern, out, error))
        return false;
    // The TUN's bytes are counted outside the engine, so they are added to its answer, or replace
    // an entry of the same name. Once the TUN is gone, only the engine's own counters remain.
    std::lock_guard lock(m_tunMutex);
    if (!m_tun && !m_tunLink)
        return true;
    const int64_t up = m_tun ? m_tun->uplink() : m_tunLink->uplink();
    const int64_t down = m_tun ? m_tun->downlink() : m_tunLink->downlink();
    const std::string prefix = "inbound>>>" + m_tunInbound.tag + ">>>traffic>>>";
    // Mirrors a substring query: with tag "tun-in", the pattern "uplink" adds only
    // inbound>>>tun-in>>>traffic>>>uplink, and only when that direction is to be counted.
    if (m_tunInbound.countsUplink && (prefix + "uplink").find(pattern) != std::string::npos)
        out[prefix + "uplink"] = up;
    if (m_tunInbound.countsDownlink && (prefix + "downlink").find(pattern) != std::string::npos)
        out[prefix + "downlink"] = down;
    return true;
}

Fd Instance::dial(const std::string &network, const std::string &address, std::chrono::milliseconds timeout,
                  std::string &error)
{
    if (m_dial.port == 0) {
        error = "dial: this engine instance has no dial inbound";
        return {};
    }
    if (network != "tcp") {
        error = "dial: network " + quote(network) + " is not supported";
        return {};
    }
    std::string host;
    int port = 0;
    if (!splitHostPort(address, host, port) || host.empty() || port == 0) {
        error = "dial: invalid destination " + quote(network + ":" + address);
        return {};
    }
    return socks5Connect(m_dial, host, port, timeout, error);
}

} // namespace tavrine::engine

namespace tavrine::engine {

const SocksAccount *Instance::probeAccount(const std::string &tag) const
{
    // The pointer handed out stays valid as long as the instance, since m_probes is const.
    const auto it = m_probes.find(tag);
    return it == m_probes.end() ? nullptr : &it->second;
}

} // namespace tavrine::engine
