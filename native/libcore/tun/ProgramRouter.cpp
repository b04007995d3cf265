/*
 * Chooses the SOCKS target of a new flow by finding which listed program owns its socket.
 * targetFor() goes from the endpoints to the socket's inode, from there to a process and then to
 * its program path, and falls back to the common target as soon as a step finds nothing. The
 * returned reference points into the config, which must outlive the router and its callers' use of
 * the result.
 */
#include "ProgramRouter.h"

#include "SocketOwner.h"

#include <arpa/inet.h>
#include <cstring>

namespace tavrine::tun {

namespace {

// The port is converted from host order; the address bytes are copied as they are.
sockaddr_storage socketAddress(const Endpoint &e)
{
    sockaddr_storage s {};
    if (e.v6) {
        auto &in6 = reinterpret_cast<sockaddr_in6 &>(s);
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(e.port);
        std::memcpy(&in6.sin6_addr, e.address, 16);
    } else {
        auto &in = reinterpret_cast<sockaddr_in &>(s);
        in.sin_family = AF_INET;
        in.sin_port = htons(e.port);
        std::memcpy(&in.sin_addr, e.address, 4);
    }
    return s;
}

} // namespace

ProgramRouter::ProgramRouter(const ForwarderConfig &config)
    : m_config(config)
{
    std::vector<std::string> every;
    for (const ProgramRoute &r : config.programRoutes) {
        // A route with no programs still gets its list, so that index i means the same route in
        // m_lists and programRoutes.
        m_lists.emplace_back(r.programs);
        every.insert(every.end(), r.programs.begin(), r.programs.end());
    }
    if (!every.empty()) {
        m_watch = std::make_unique<ProgramWatch>(every);
        m_diagnostics = std::make_unique<SocketDiagnostics>();
    }
}

ProgramRouter::~ProgramRouter() = default;

const SocksTarget &ProgramRouter::targetFor(const Endpoint &source, const Endpoint &destination, bool tcp)
{
    if (!m_watch)
        return m_config.socks;
    const ProgramTable &table = m_watch->current(std::chrono::steady_clock::now());
    if (table.running().empty())
        return m_config.socks;
    const sockaddr_storage local = socketAddress(source), remote = socketAddress(destination);
    const auto owner = tcp ? m_diagnostics->tcpOwner(local, remote) : m_diagnostics->udpOwner(local, remote);
    if (!owner)
        return m_config.socks;
    const pid_t holder = holderOf(owner->inode, table.running());
    if (holder < 0)
        return m_config.socks;
    const std::string program = table.programOf(holder);
    // The first route that names the program wins.
    for (size_t i = 0; i < m_lists.size(); ++i)
        if (m_lists[i].names(program))
            return m_config.programRoutes[i].socks;
    return m_config.socks;
}

} // namespace tavrine::tun
