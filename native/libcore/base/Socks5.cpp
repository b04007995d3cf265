/*
 * Dials the local SOCKS5 server and talks it through to an open connection to the destination. The
 * steps run in a fixed order: method offer, account if asked for, connect request, then the reply
 * with its bound address. A successful reply is read to its exact length, so the first byte the
 * caller reads belongs to the destination. An early return drops the Fd, which closes the
 * connection.
 */
#include "base/Socks5.h"

#include "tun/SocksHandshake.h"

#include <arpa/inet.h>
#include <cstring>
#include <sys/socket.h>
#include <sys/time.h>

namespace tavrine {

Fd socks5Connect(const SocksAccount &proxy, const std::string &host, int port, std::chrono::milliseconds timeout,
                 std::string &error)
{
    Fd s = connectTcp("127.0.0.1", proxy.port, timeout, error);
    if (!s.valid()) {
        error = "socks: " + error;
        return {};
    }
    // The handshake must not hang on a frozen engine.
    timeval tv {static_cast<time_t>(timeout.count() / 1000), static_cast<suseconds_t>((timeout.count() % 1000) * 1000)};
    ::setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(s.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);

    const bool auth = !proxy.user.empty();
    // One method is offered: 2 for user and password, 0 for none. The length is given because the
    // second string holds a NUL byte, at which a plain literal would be cut.
    std::string hello = auth ? std::string("\x05\x01\x02", 3) : std::string("\x05\x01\x00", 3);
    unsigned char reply[4];
    if (!writeAll(s.get(), hello) || !readExact(s.get(), reply, 2) || reply[0] != 5) {
        error = "socks: handshake failed";
        return {};
    }
    if (reply[1] == 2) {
        // Each length travels in a single byte, so 255 is the most it can say.
        if (proxy.user.size() > 255 || proxy.password.size() > 255) {
            error = "socks: account too long";
            return {};
        }
        std::string req("\x01", 1);
        req += static_cast<char>(proxy.user.size());
        req += proxy.user;
        req += static_cast<char>(proxy.password.size());
        req += proxy.password;
        if (!writeAll(s.get(), req) || !readExact(s.get(), reply, 2) || reply[1] != 0) {
            error = "socks: authentication failed";
            return {};
        }
    } else if (reply[1] != 0) {
        error = "socks: no acceptable authentication method";
        return {};
    }

    std::string req("\x05\x01\x00", 3);
    in_addr v4;
    in6_addr v6;
    // Literals go as raw address bytes, which inet_pton already leaves in network order; a name is
    // passed on as it is, with no lookup here.
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        req += '\x01';
        req.append(reinterpret_cast<const char *>(&v4), 4);
    } else if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
        req += '\x04';
        req.append(reinterpret_cast<const char *>(&v6), 16);
    } else {
        if (host.empty() || host.size() > 255) {
            error = "socks: bad host name";
            return {};
        }
        req += '\x03';
        req += static_cast<char>(host.size());
        req += host;
    }
    // High byte first: 443 goes out as 01 BB.
    req += static_cast<char>((port >> 8) & 0xFF);
    req += static_cast<char>(port & 0xFF);
    if (!writeAll(s.get(), req) || !readExact(s.get(), reply, 4) || reply[0] != 5) {
        error = "socks: connect request failed";
        return {};
    }
    if (reply[1] != 0) {
        error = std::string("socks: ") + tun::socksReplyText(reply[1]);
        return {};
    }
    // Counts what is left of the reply: the address and two bytes of port. SIZE_MAX marks an
    // unknown address type or a name length that couldn't be read.
    size_t skip = 0;
    unsigned char lenByte = 0;
    switch (reply[3]) {
    case 1:
        skip = 4 + 2;
        break;
    case 4:
        skip = 16 + 2;
        break;
    case 3:
        if (!readExact(s.get(), &lenByte, 1))
            skip = SIZE_MAX;
        else
            skip = lenByte + 2u;
        break;
    default:
        skip = SIZE_MAX;
    }
    // The longest rest is a 255-byte name plus the port, 257 bytes, so it fits.
    char buf[300];
    if (skip == SIZE_MAX || !readExact(s.get(), buf, skip)) {
        error = "socks: bad reply";
        return {};
    }
    // The caller owns the connection from here; its own timeouts apply.
    timeval none {0, 0};
    ::setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
    ::setsockopt(s.get(), SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
    return s;
}

} // namespace tavrine
