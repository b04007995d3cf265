// The client side of a SOCKS5 handshake, without blocking: the greeting,
// the password login and the request go out in one write, and the
// server's answers are taken as they arrive.
#pragma once

#include "ForwarderConfig.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace tavrine::tun {

// An IPv4 or IPv6 address and port.
struct Endpoint {
    bool v6 = false;
    uint8_t address[16] = {};
    uint16_t port = 0;
};

// The meaning of a SOCKS5 reply code other than success.
const char *socksReplyText(uint8_t code);

class SocksHandshake {
public:
    enum class Command : uint8_t { Connect = 1, UdpAssociate = 3 };
    enum class Progress { NeedMore, Done, Failed };

    SocksHandshake(const SocksTarget &server, Command command, const Endpoint &destination);

    // Every byte the client sends, at once.
    const std::string &opening() const { return m_opening; }

    // Takes what the server sent; consumed tells how much of it belonged
    // to the handshake (the rest is already the destination's data).
    Progress feed(const uint8_t *data, size_t size, size_t &consumed);

    const std::string &error() const { return m_error; }
    // The address the server reported (the relay of UDP ASSOCIATE).
    const Endpoint &bound() const { return m_bound; }

private:
    enum class Stage { Method, Login, Reply, Done };
    Progress fail(std::string error);

    std::string m_opening;
    bool m_login = false;
    Stage m_stage = Stage::Method;
    std::string m_pending;
    std::string m_error;
    Endpoint m_bound;
};

} // namespace tavrine::tun
