// Pings: the time to open a TCP connection, the round trip of one ICMP echo,
// and the engine's delay to every address of a server's name. Names are
// looked up with the system resolver and, when it gives nothing, over
// DNS-over-HTTPS at two public resolvers addressed by IP.
#pragma once

#include "delay/DelayMeter.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrine::core {

using Clock = std::chrono::steady_clock;
using SocketControls = std::vector<std::function<void(int fd)>>;
using delay::Deadline;
using delay::DelayRequest;

class Ping {
public:
    // The DNS-over-HTTPS endpoints, asked in this order.
    std::vector<std::string> dohEndpoints;
    // The system resolver: every address of a name, within the deadline.
    std::function<std::vector<std::string>(const std::string &name, Deadline deadline)> systemLookup;
    // What the running engine does to its direct connections' sockets.
    std::function<SocketControls()> controls = [] { return SocketControls {}; };
    // Raw ICMP sockets need root; others get an unprivileged ping socket.
    std::function<bool()> privileged;
    std::function<void(const std::string &line)> log = [](const std::string &) {};
    // One delay measurement (everyAddress measures each address with it).
    std::function<int64_t(const DelayRequest &, std::string &error)> measureDelay;

    Ping();

    // The tcping and icmp methods: milliseconds, or -1 with an error.
    int64_t tcpPing(const std::string &host, int64_t port, int32_t timeoutMs, std::string &error) const;
    int64_t icmpPing(const std::string &host, int32_t timeoutMs, std::string &error) const;
    // The delay method with everyAddress: the best of every address.
    int64_t delayEveryAddress(const DelayRequest &request, std::string &error) const;

    // At most 4 addresses, IPv4 first, no loopback or unspecified ones.
    std::vector<std::string> serverAddresses(Deadline deadline, const std::string &name) const;
    std::vector<std::string> lookupOverDoH(Deadline deadline, const std::string &name) const;
    // The address to ping: the host itself when it is an IP address, else
    // its first server address.
    std::string pingAddress(Deadline deadline, const std::string &host, std::string &error) const;
};

// The addresses of type 1 and 28 in a DNS-over-HTTPS JSON answer.
std::vector<std::string> parseDoHAnswer(std::string_view body);

// The system resolver's addresses of a name, given up at the deadline.
std::vector<std::string> systemAddresses(const std::string &name, Deadline deadline);

// An ICMPv4 echo request with its checksum.
std::string echoRequest(uint16_t identifier, uint16_t sequence);

// Whether a packet read from an ICMP socket is the echo reply looked for;
// a raw socket's packets start with their IPv4 header.
bool isEchoReply(std::string_view packet, bool withIpHeader, uint16_t sequence);

// Whether the sender of a received packet has the address.
bool sameHost(const sockaddr_in &sender, const in_addr &address);

int64_t icmpEcho(const std::string &address, std::chrono::milliseconds timeout, bool privileged,
                 const SocketControls &controls, std::string &error);

} // namespace tavrine::core
