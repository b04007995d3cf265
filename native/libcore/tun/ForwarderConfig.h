// What the TUN forwarder is started with: the interface, the routes it
// captures, the loopback SOCKS5 servers it carries the flows to (one for
// every flow, others for listed programs), and how the engine's own traffic
// is kept out of the interface, and where its changes to the system are
// written down.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tavrine::tun {

class SystemChanges;

// An IPv4 or IPv6 network in prefix notation.
struct Prefix {
    bool v6 = false;
    uint8_t bytes[16] = {};
    int length = 0;

    // "10.0.0.1/8", "fd00::1/64" or a bare address (a host prefix).
    static bool parse(std::string_view text, Prefix &out);
    std::string address() const;
    std::string toString() const; // address as written, "/" and the length
    bool contains(const uint8_t *address, bool v6) const;
};

struct SocksTarget {
    int port = 0; // on 127.0.0.1
    std::string user; // empty: no authentication
    std::string password;
};

// The flows of the listed programs go to a SOCKS server of their own, where
// the engine routes them as its rule by program says.
struct ProgramRoute {
    std::vector<std::string> programs; // names, paths, or folders ending in "/"
    SocksTarget socks;
};

struct ForwarderConfig {
    std::string name; // the interface's name
    int mtu = 1500;
    std::vector<std::string> addresses; // the interface's own, in prefix notation
    std::vector<std::string> routes; // destinations captured into the interface
    SocksTarget socks;
    // In order: a flow goes to the first route that lists its program,
    // every other flow to socks.
    std::vector<ProgramRoute> programRoutes;

    // Sockets carrying this mark (the engine's outbounds) never use the
    // interface: their lookups go to the main table.
    uint32_t mark = 0x7476;
    // The table that holds the captured routes, and the priorities of the
    // two policy rules (mark, then the table).
    uint32_t table = 0x7476;
    uint32_t rulePriority = 9000;
    // The ledger that holds the rules and loosened filters while they stand,
    // for the next run after a killed one; none writes nothing down.
    std::shared_ptr<SystemChanges> changes;

    // UDP from these sources is dropped: the machine's own addresses, whose
    // datagrams came back into the tunnel instead of leaving beside it.
    std::vector<std::string> udpBlockedSources;

    std::chrono::milliseconds udpIdle {60000};
    std::chrono::milliseconds dnsIdle {10000};
    size_t maxUdpFlows = 1024;
};

} // namespace tavrine::tun
