// The TUN-to-SOCKS forwarder: makes the TUN interface and its routes, and
// on a thread of its own carries every TCP connection and UDP flow that
// enters the interface to a loopback SOCKS5 server. No Qt, no gRPC.
// One forwarder runs per process (lwIP keeps global state).
#pragma once

#include "ForwarderConfig.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tavrine::tun {

class Forwarder {
public:
    // Makes the interface, installs the routes and starts carrying
    // traffic; nullptr and an error when any of it fails (nothing is left
    // behind then).
    static std::unique_ptr<Forwarder> start(const ForwarderConfig &config, std::string &error);
    // Stops carrying traffic, removes the rules and closes the interface,
    // which takes its routes with it.
    ~Forwarder();
    Forwarder(const Forwarder &) = delete;
    Forwarder &operator=(const Forwarder &) = delete;

    // Payload bytes from the applications to the server and back.
    int64_t uplink() const;
    int64_t downlink() const;
    // Live TCP connections and UDP flows.
    int64_t tcpSessions() const;
    int64_t udpFlows() const;
    // What was left out (IPv6 the machine refused), one line each.
    const std::string &notes() const;

    struct State;

private:
    explicit Forwarder(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

} // namespace tavrine::tun
