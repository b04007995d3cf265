// Route arithmetic for the tunnel: IPv4 and IPv6 networks in CIDR form and
// the complement of the user's excluded routes, which is what the TUN must
// capture.
#pragma once

#include <QList>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace tavrine {

// An IPv4 network; host bits are always clear.
struct Cidr {
    quint32 address = 0; // first octet in the most significant byte
    int prefix = 0; // 0 to 32

    // "a.b.c.d" or "a.b.c.d/n"; a missing prefix means /32.
    static std::optional<Cidr> parse(const QString &text);
    QString toString() const;

    quint64 first() const { return address; }
    // Computed in 64 bits so that a /0 block does not overflow.
    quint64 last() const { return quint64(address) + (quint64(1) << (32 - prefix)) - 1; }

    bool operator==(const Cidr &) const = default;
};

// An IPv6 network; host bits are always clear.
struct Cidr6 {
    std::array<quint8, 16> address {}; // network order
    int prefix = 0; // 0 to 128

    // Needs a colon, so IPv4 text is never read as IPv6; a zone is refused.
    static std::optional<Cidr6> parse(const QString &text);
    QString toString() const;
    // True when the first n bits of both addresses are equal.
    bool samePrefix(const Cidr6 &other, int n) const;

    bool operator==(const Cidr6 &) const = default;
};

namespace Ipv4Routes {
// The largest aligned blocks that meet none of the excluded networks, in
// ascending address order.
QList<Cidr> complement(const QList<Cidr> &excluded);
// The private and link-local IPv4 ranges.
QList<Cidr> lan();
} // namespace Ipv4Routes

namespace Ipv6Routes {
QList<Cidr6> complement(const QList<Cidr6> &excluded);
} // namespace Ipv6Routes

} // namespace tavrine
