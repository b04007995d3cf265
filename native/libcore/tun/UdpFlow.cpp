/*
 * Carries UDP datagrams from the TUN to a SOCKS5 server and the answers back. deliver finds a flow
 * in context.flows or creates it, and send queues datagrams until the flow is ready. Meanwhile
 * controlEvents takes the control socket through connect, opening and handshake; openRelay then
 * connects the datagram socket and empties the queue. Replies enter through relayEvents and go to
 * the stack. context.flows holds plain pointers to flows given to the context by adopt, and end
 * undoes the map entry, the count and both descriptors.
 */
#include "UdpFlow.h"

#include "Stack.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tavrine::tun {

namespace {

constexpr size_t kMaxWaiting = 64;
constexpr size_t kMaxWaitingBytes = 256 * 1024;

// For each end the address bytes, then the port, high byte first (443 is added as 01 BB): 12 bytes
// for an IPv4 pair, 36 for an IPv6 pair.
std::string keyOf(const Endpoint &a, const Endpoint &b)
{
    std::string key;
    for (const Endpoint *e : {&a, &b}) {
        key.append(reinterpret_cast<const char *>(e->address), e->v6 ? 16 : 4);
        key += static_cast<char>(e->port >> 8);
        key += static_cast<char>(e->port & 0xFF);
    }
    return key;
}

bool blocked(const Context &context, const Endpoint &source)
{
    for (const std::string &text : context.config.udpBlockedSources) {
        Prefix p;
        if (Prefix::parse(text, p) && p.contains(source.address, source.v6))
            return true;
    }
    return false;
}

// Two reserved bytes, fragment 0, address type, address and port: 10 bytes for IPv4, 22 for IPv6.
std::string socksHeader(const Endpoint &destination)
{
    std::string h;
    h += '\0';
    h += '\0';
    h += '\0';
    h += destination.v6 ? '\x04' : '\x01';
    h.append(reinterpret_cast<const char *>(destination.address), destination.v6 ? 16 : 4);
    h += static_cast<char>(destination.port >> 8);
    h += static_cast<char>(destination.port & 0xFF);
    return h;
}

} // namespace

void UdpFlow::deliver(Context &context, const Endpoint &source, const Endpoint &destination, const uint8_t *data,
                      size_t size)
{
    if (blocked(context, source))
        return;
    const std::string key = keyOf(source, destination);
    UdpFlow *flow = nullptr;
    if (auto it = context.flows.find(key); it != context.flows.end()) {
        flow = it->second;
    } else {
        if (context.flows.size() >= context.config.maxUdpFlows) {
            // The least recently used flow makes room.
            auto oldest = std::min_element(context.flows.begin(), context.flows.end(), [](auto &a, auto &b) {
                return a.second->m_lastActive < b.second->m_lastActive;
            });
            // end erases the entry from context.flows, so oldest is no longer valid after this
            // call.
            oldest->second->end();
        }
        const SocksTarget &socks = context.programs.targetFor(source, destination, false);
        std::unique_ptr<UdpFlow> made(new UdpFlow(context, socks, source, destination, key));
        flow = made.get();
        made->m_control = connectLoopback(socks.port);
        // Not yet in the map or adopted, the flow is destroyed here, and its destructor takes the
        // count back. This datagram is lost; the next one tries again.
        if (made->m_control < 0)
            return;
        context.flows.emplace(key, flow);
        context.adopt(std::move(made));
        context.loop.add(flow->m_control, EPOLLOUT | EPOLLIN | EPOLLRDHUP, flow);
    }
    flow->send(data, size);
}

void UdpFlow::sweep(Context &context, Clock::time_point now)
{
    // end erases from context.flows, which would break the loop over it, so the idle flows are
    // collected first.
    std::vector<UdpFlow *> idle;
    for (auto &[key, flow] : context.flows) {
        const auto limit = flow->m_destination.port == 53 ? context.config.dnsIdle : context.config.udpIdle;
        if (now - flow->m_lastActive > limit)
            idle.push_back(flow);
    }
    for (UdpFlow *flow : idle)
        flow->end();
}

UdpFlow::UdpFlow(Context &context, const SocksTarget &socks, const Endpoint &source, const Endpoint &destination,
                 std::string key)
    : m_context(context)
    , m_source(source)
    , m_destination(destination)
    , m_key(std::move(key))
    , m_socks(socks, SocksHandshake::Command::UdpAssociate, Endpoint {})
    , m_lastActive(Clock::now())
{
    m_relaySide.flow = this;
    ++m_context.udpFlows;
}

UdpFlow::~UdpFlow()
{
    if (!m_ended)
        --m_context.udpFlows;
    for (int *fd : {&m_control, &m_relay}) {
        if (*fd >= 0) {
            m_context.loop.remove(*fd);
            ::close(*fd);
        }
    }
}

void UdpFlow::send(const uint8_t *data, size_t size)
{
    m_lastActive = Clock::now();
    if (!m_ready) {
        // With 262,000 bytes waiting, a 1,200-byte datagram would make 263,200, above 262,144, and
        // is dropped; a later, smaller one may still fit.
        if (m_waiting.size() >= kMaxWaiting || m_waitingBytes + size > kMaxWaitingBytes)
            return;
        m_waiting.emplace_back(reinterpret_cast<const char *>(data), size);
        m_waitingBytes += size;
        return;
    }
    std::string header = socksHeader(m_destination);
    // One writev on a datagram socket sends one datagram, so header and payload go out together
    // without being copied into one buffer. Only the payload is counted.
    iovec parts[2] = {{header.data(), header.size()}, {const_cast<uint8_t *>(data), size}};
    if (::writev(m_relay, parts, 2) > 0)
        m_context.up += static_cast<int64_t>(size);
}

void UdpFlow::onEvents(uint32_t events)
{
    if (!m_ended)
        controlEvents(events);
}

void UdpFlow::controlEvents(uint32_t events)
{
    if (!m_controlConnected) {
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(m_control, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0 || (events & (EPOLLERR | EPOLLHUP))) {
            end();
            return;
        }
        m_controlConnected = true;
    }
    const std::string &o = m_socks.opening();
    if (m_openingSent < o.size()) {
        const ssize_t n = ::send(m_control, o.data() + m_openingSent, o.size() - m_openingSent, MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN) {
            end();
            return;
        }
        if (n > 0)
            m_openingSent += static_cast<size_t>(n);
        // If EPOLLOUT stayed on, a socket that is writable nearly all the time would wake the loop
        // again and again.
        if (m_openingSent == o.size())
            m_context.loop.modify(m_control, EPOLLIN | EPOLLRDHUP, this);
        return;
    }
    uint8_t buf[512];
    const ssize_t n = ::recv(m_control, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN)) {
        // The association ends with its control connection.
        end();
        return;
    }
    // Once the relay is ready, bytes on the control connection are read and thrown away; the recv
    // above is still needed to notice its close.
    if (n < 0 || m_ready)
        return;
    size_t consumed = 0;
    const auto progress = m_socks.feed(buf, static_cast<size_t>(n), consumed);
    if (progress == SocksHandshake::Progress::Failed) {
        end();
        return;
    }
    if (progress == SocksHandshake::Progress::Done && !openRelay())
        end();
}

bool UdpFlow::openRelay()
{
    Endpoint relay = m_socks.bound();
    // A server that names no address means its own.
    static const uint8_t zero[16] = {};
    if (std::memcmp(relay.address, zero, relay.v6 ? 16 : 4) == 0) {
        relay = {};
        relay.address[0] = 127;
        relay.address[3] = 1;
        relay.port = m_socks.bound().port;
    }
    m_relay = ::socket(relay.v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_relay < 0)
        return false;
    int connected = -1;
    if (relay.v6) {
        sockaddr_in6 to {};
        to.sin6_family = AF_INET6;
        to.sin6_port = htons(relay.port);
        std::memcpy(&to.sin6_addr, relay.address, 16);
        connected = ::connect(m_relay, reinterpret_cast<sockaddr *>(&to), sizeof to);
    } else {
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = htons(relay.port);
        std::memcpy(&to.sin_addr, relay.address, 4);
        connected = ::connect(m_relay, reinterpret_cast<sockaddr *>(&to), sizeof to);
    }
    if (connected != 0 || !m_context.loop.add(m_relay, EPOLLIN, &m_relaySide))
        return false;
    // Must be set before the loop, or send would put each datagram back in the queue.
    m_ready = true;
    while (!m_waiting.empty()) {
        const std::string d = std::move(m_waiting.front());
        m_waiting.pop_front();
        send(reinterpret_cast<const uint8_t *>(d.data()), d.size());
    }
    m_waitingBytes = 0;
    return true;
}

void UdpFlow::relayEvents(uint32_t)
{
    if (m_ended)
        return;
    // A busy relay gets at most 64 reads a turn, so the loop's other handlers get theirs; epoll
    // reports again what is left.
    for (int i = 0; i < 64; ++i) {
        uint8_t *buf = m_context.scratch.data();
        // 262 is the longest header accepted below, 4 + 1 + 255 + 2 with a host name, on top of
        // 65,535 bytes of payload; scratch must hold all 65,797.
        const ssize_t n = ::recv(m_relay, buf, 0xFFFF + 262, MSG_DONTWAIT);
        if (n < 0)
            return;
        // The server's header: reserved, fragment, address, port.
        if (n < 4 || buf[2] != 0)
            continue;
        size_t header = 0;
        switch (buf[3]) {
        case 1:
            header = 4 + 4 + 2;
            break;
        case 4:
            header = 4 + 16 + 2;
            break;
        case 3:
            // An 11-byte name gives 4 + 1 + 11 + 2 = 18. The length byte is used only if it was
            // received.
            header = n > 4 ? 4 + 1 + buf[4] + 2 : 0;
            break;
        default:
            header = 0;
        }
        if (header == 0 || static_cast<size_t>(n) < header)
            continue;
        const size_t size = static_cast<size_t>(n) - header;
        m_lastActive = Clock::now();
        m_context.down += static_cast<int64_t>(size);
        m_context.stack->sendUdp(m_destination, m_source, buf + header, size);
    }
}

void UdpFlow::abort()
{
    end();
}

void UdpFlow::end()
{
    if (m_ended)
        return;
    m_ended = true;
    --m_context.udpFlows;
    m_context.flows.erase(m_key);
    for (int *fd : {&m_control, &m_relay}) {
        if (*fd >= 0) {
            // Taken out of the loop before the close, because the number may go to a new socket at
            // once. The -1 keeps the destructor from closing it again.
            m_context.loop.remove(*fd);
            ::close(*fd);
            *fd = -1;
        }
    }
    m_context.retire(this);
}

} // namespace tavrine::tun
