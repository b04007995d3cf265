// The local side of a connection: its one inbound "tun-in" and the extra
// local proxies a TUN-mode connection carries beside it.
#pragma once

#include <QString>
#include <optional>

namespace tavrine {

struct LocalInbound {
    enum Kind { EngineTun = 0, ProviderSocks = 1, ProxySocks = 2 };

    // 0: the engine's own TUN; 1: loopback SOCKS with an account that an
    // outside TUN provider feeds; 2: the SOCKS inbound of the proxy modes.
    int kind = EngineTun;
    int port = 0;
    // An empty user means no authentication.
    QString user;
    QString password;
    // Kind 2 only: listen on all interfaces instead of the loopback address.
    bool allowLan = false;
};

struct ProxyInbound {
    int port = 0;
    QString user;
    QString password;
};

struct LocalProxy {
    std::optional<ProxyInbound> socks;
    std::optional<ProxyInbound> http;
    bool allowLan = false;
};

// A local proxy's account; both empty means no authentication.
struct ProxyAccount {
    QString user;
    QString password;
    friend bool operator==(const ProxyAccount &, const ProxyAccount &) = default;
};

} // namespace tavrine
