/*
 * Converts network prefixes between text and bytes and tests whether an address lies inside one.
 * Bytes are kept in network order, and an IPv4 prefix uses only the first four.
 */
#include "ForwarderConfig.h"

#include <arpa/inet.h>
#include <charconv>
#include <cstring>

namespace tavrine::tun {

bool Prefix::parse(std::string_view text, Prefix &out)
{
    Prefix p;
    const auto slash = text.find('/');
    const std::string address(text.substr(0, slash));
    if (address.find(':') != std::string::npos) {
        p.v6 = true;
        if (::inet_pton(AF_INET6, address.c_str(), p.bytes) != 1)
            return false;
    } else if (::inet_pton(AF_INET, address.c_str(), p.bytes) != 1) {
        return false;
    }
    const int max = p.v6 ? 128 : 32;
    p.length = max;
    if (slash != std::string_view::npos) {
        const std::string_view len = text.substr(slash + 1);
        int n = -1;
        const auto [end, ec] = std::from_chars(len.data(), len.data() + len.size(), n);
        // from_chars accepts a minus sign and stops at the first non-digit, hence the range check
        // and the check that all the text was used.
        if (ec != std::errc() || end != len.data() + len.size() || len.empty() || n < 0 || n > max)
            return false;
        p.length = n;
    }
    out = p;
    return true;
}

std::string Prefix::address() const
{
    char buf[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(v6 ? AF_INET6 : AF_INET, bytes, buf, sizeof buf);
    return buf;
}

std::string Prefix::toString() const
{
    return address() + "/" + std::to_string(length);
}

bool Prefix::contains(const uint8_t *other, bool otherV6) const
{
    if (otherV6 != v6)
        return false;
    const int full = length / 8;
    if (std::memcmp(bytes, other, static_cast<size_t>(full)) != 0)
        return false;
    const int rest = length % 8;
    if (rest == 0)
        return true;
    const uint8_t mask = static_cast<uint8_t>(0xFF << (8 - rest));
    return (bytes[full] & mask) == (other[full] & mask);
}

} // namespace tavrine::tun
