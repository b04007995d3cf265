#include "engine/EngineInstance.h"

#include "engine/Engine.h"
#include "base/Text.h"

#include <algorithm>
#include <cerrno>
#include <set>
#include <unistd.h>

namespace tavrine::engine {

namespace {
// Enough for a panic line and the stack trace that follows it.
constexpr size_t kTailSize = 16384;

// Every instance of the process, for runningPids().
std::mutex g_instancesMutex;
std::set<Instance *> g_instances;
} // namespace

Instance::Instance(std::unique_ptr<ChildProcess> child, int apiPort, SocksAccount dial, std::vector<int> readyPorts)
    : Instance(std::move(child), SocksAccount {apiPort, {}, {}}, std::move(dial), std::move(readyPorts))
{ }

Instance::Instance(std::unique_ptr<ChildProcess> child, const SocksAccount &api, SocksAccount dial,
                   std::vector<int> readyPorts)
    : m_child(std::move(child))
    , m_api(api)
    , m_dial(std::move(dial))
    , m_readyPorts(std::move(readyPorts))
    , m_stats(api)
{
    m_reader = std::thread([this] { readOutput(); });
    std::lock_guard lock(g_instancesMutex);
    g_instances.insert(this);
}

Instance::~Instance()
{
    {
        std::lock_guard lock(g_instancesMutex);
        g_instances.erase(this);
    }
    close();
    if (m_reader.joinable())
        m_reader.join();
}

void Instance::readOutput()
{
    // The engine's console goes on to our standard error (the desktop
    // program keeps it as the core's console log); the tail explains a
    // failed start.
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(m_child->outputFd(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        writeAll(2, std::string_view(buf, static_cast<size_t>(n)));
        std::lock_guard lock(m_outputMutex);
        m_tail.append(buf, static_cast<size_t>(n));
        if (m_tail.size() > kTailSize)
            m_tail.erase(0, m_tail.size() - kTailSize);
    }
    // The engine's output ends with the engine: its TUN goes with it.
    {
        std::lock_guard lock(m_tunMutex);
        m_tun.reset();
        m_tunLink.reset();
    }
    // Say so when nobody asked it to end, so the console log shows why the
    // tunnel went away.
    if (!m_closed)
        writeAll(2, "engine: process " + std::to_string(m_child->pid()) + " ended by itself\n");
}

std::string Instance::lastOutput() const
{
    std::lock_guard lock(m_outputMutex);
    return m_tail;
}

std::string Instance::waitReady(std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (m_child->waitEnded(std::chrono::milliseconds(0))) {
            // Let the reader catch the engine's last words.
            if (m_reader.joinable())
                m_reader.join();
            const int code = m_child->reap();
            m_failure = failureOf(lastOutput());
            const std::string why = engineReason(lastOutput());
            return "engine: " + (why.empty() ? "exited with code " + std::to_string(code) : why);
        }
        // Reading the socket tables takes milliseconds on a busy machine,
        // many times a connect's cost: they are read once every port answers.
        const bool answering = std::all_of(m_readyPorts.begin(), m_readyPorts.end(), loopbackPortAnswers);
        // Ports found ready stay ticked off. A port counts only as the
        // engine's own listener: another program that took it in between
        // would answer too, and the engine would then end on the clash. The
        // engine asks for port sharing, so another engine may even listen
        // beside it, and connections would be dealt out between the two.
        if (answering) {
            const std::vector<PortListeners> listeners = readyListeners(m_child->pid(), m_readyPorts);
            std::vector<int> waiting;
            for (size_t i = 0; i < m_readyPorts.size(); ++i) {
                if (listeners[i] == PortListeners::Shared) {
                    close();
                    m_failure = portClashOn(m_readyPorts[i]);
                    return portClashError(m_readyPorts[i]);
                }
                if (listeners[i] != PortListeners::OnlyPid)
                    waiting.push_back(m_readyPorts[i]);
            }
            m_readyPorts = std::move(waiting);
            if (m_readyPorts.empty())
                return {};
        }
        if (std::chrono::steady_clock::now() >= end) {
            close();
            return "engine: did not start within "
                + formatDuration(std::chrono::duration_cast<std::chrono::seconds>(limit));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void Instance::attachTun(std::unique_ptr<tun::Forwarder> forwarder, const TunInbound &inbound)
{
    std::lock_guard lock(m_tunMutex);
    m_tun = std::move(forwarder);
    m_tunInbound = inbound;
    // An engine that ended meanwhile leaves no TUN behind.
    if (m_child->waitEnded(std::chrono::milliseconds(0)))
        m_tun.reset();
}

void Instance::attachTunLink(std::unique_ptr<tun::TunLink> link, const TunInbound &inbound)
{
    std::lock_guard lock(m_tunMutex);
    m_tunLink = std::move(link);
    m_tunInbound = inbound;
    if (m_child->waitEnded(std::chrono::milliseconds(0)))
        m_tunLink.reset();
}

void Instance::attachDns(std::vector<std::unique_ptr<dns::Responder>> responders)
{
    std::lock_guard lock(m_dnsMutex);
    m_dns = std::move(responders);
}

std::string Instance::close()
{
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
    if (m_child->waitEnded(std::chrono::milliseconds(0))) {
        const int code = m_child->reap();
        return code == 0 ? std::string() : "engine: had already ended with code " + std::to_string(code);
    }
    m_child->closeInput();
    const auto started = std::chrono::steady_clock::now();
    m_child->terminate(closeBound);
    if (std::chrono::steady_clock::now() - started >= closeBound)
        return "engine: did not stop within "
            + formatDuration(std::chrono::duration_cast<std::chrono::seconds>(closeBound)) + ", killed";
    return {};
}

bool Instance::alive()
{
    return !m_child->waitEnded(std::chrono::milliseconds(0));
}

pid_t Instance::pid() const
{
    return m_child->pid();
}

std::vector<pid_t> Instance::runningPids()
{
    std::lock_guard lock(g_instancesMutex);
    std::vector<pid_t> pids;
    // One that ended by itself stays unreaped until it is closed: its pid
    // can't have gone to another process, and a zombie has no memory.
    for (Instance *i : g_instances)
        if (!i->m_closed)
            pids.push_back(i->pid());
    return pids;
}

bool Instance::counters(const std::string &pattern, std::map<std::string, int64_t> &out, std::string &error)
{
    if (!m_stats.query(pattern, out, error))
        return false;
    std::lock_guard lock(m_tunMutex);
    if (!m_tun && !m_tunLink)
        return true;
    const int64_t up = m_tun ? m_tun->uplink() : m_tunLink->uplink();
    const int64_t down = m_tun ? m_tun->downlink() : m_tunLink->downlink();
    const std::string prefix = "inbound>>>" + m_tunInbound.tag + ">>>traffic>>>";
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
    const auto it = m_probes.find(tag);
    return it == m_probes.end() ? nullptr : &it->second;
}

void Instance::attachControl(std::map<std::string, SocksAccount> probes, std::vector<std::string> ownInbounds)
{
    m_probes = std::move(probes);
    m_ownInbounds = std::move(ownInbounds);
}

} // namespace tavrine::engine
