// A SOCKS5 CONNECT client: how the core service dials a destination through
// an engine instance's own loopback SOCKS inbound.
#pragma once

#include "base/Net.h"

#include <chrono>
#include <string>

namespace tavrine {

struct SocksAccount {
    int port = 0; // on 127.0.0.1
    std::string user; // empty: no authentication
    std::string password;
};

// Opens a connection to host:port (a name or an IP literal) through the
// SOCKS5 server; an invalid Fd and an error on failure.
Fd socks5Connect(const SocksAccount &proxy, const std::string &host, int port, std::chrono::milliseconds timeout,
                 std::string &error);

} // namespace tavrine
