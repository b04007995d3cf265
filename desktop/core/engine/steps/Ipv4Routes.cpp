/*
 * Turns network text into masked CIDR blocks and works out which blocks remain once a set of
 * networks is taken away. Both parsers check numbers through one strict helper and clear the host
 * bits, so a parsed network begins at its own first address. The complement functions start from a
 * default block, the whole address space at prefix 0, and pass it to a recursive walk that drops
 * covered blocks, keeps untouched ones and halves the rest. The IPv4 walk compares address ranges,
 * the IPv6 walk leading bits. Results collect in the list handed down the recursion.
 */
#include "engine/steps/Ipv4Routes.h"

#include <QHostAddress>
#include <QStringList>

#include <algorithm>

namespace tavrine {

namespace {

// Plain decimal digits only: toInt alone would take "+8" and " 8", so text
// the engine reads differently (or refuses) would pass as a network. A
// leading zero is refused too: other tools read "010" as octal.
std::optional<int> decimal(const QString &text, int maxDigits, int max)
{
    if (text.isEmpty() || text.size() > maxDigits || (text.size() > 1 && text.front() == QLatin1Char('0')))
        return std::nullopt;
    int value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
    }
    if (value > max)
        return std::nullopt;
    return value;
}

quint32 maskOf(int prefix)
{
    // Shifting a 32-bit value by 32 is undefined, so prefix 0 needs its own branch. For /12 the
    // shift is 20, which gives 0xFFF00000.
    return prefix == 0 ? 0u : ~quint32(0) << (32 - prefix);
}

void clearHostBits(std::array<quint8, 16> &bytes, int prefix)
{
    for (int i = 0; i < 16; ++i) {
        // How many network bits fall into this byte or later ones. For /20 the values are 20, 12,
        // 4 and -4: two bytes stay, the third is masked with 0xF0, the rest become zero.
        const int keep = prefix - i * 8;
        if (keep >= 8)
            continue;
        bytes[i] = keep <= 0 ? 0 : quint8(bytes[i] & (0xFF << (8 - keep)));
    }
}

void walk4(const Cidr &block, const QList<Cidr> &excluded, QList<Cidr> &out)
{
    bool overlaps = false;
    // The loop goes on after an overlap, because a later entry may still cover the block. Two
    // entries that cover it only together make it split, and each half is then dropped by its own
    // entry.
    for (const Cidr &e : excluded) {
        if (block.first() >= e.first() && block.last() <= e.last())
            return; // covered
        if (block.last() >= e.first() && e.last() >= block.first())
            overlaps = true;
    }
    if (!overlaps) {
        out.append(block);
        return;
    }
    // An overlapping block that is not covered is never a /32, so it splits.
    const int prefix = block.prefix + 1;
    walk4(Cidr {block.address, prefix}, excluded, out);
    walk4(Cidr {block.address | (quint32(1) << (32 - prefix)), prefix}, excluded, out);
}

void walk6(const Cidr6 &block, const QList<Cidr6> &excluded, QList<Cidr6> &out)
{
    bool overlaps = false;
    for (const Cidr6 &e : excluded) {
        if (e.prefix <= block.prefix && block.samePrefix(e, e.prefix))
            return; // covered
        // CIDR blocks are either nested or disjoint, so equal bits over the shorter prefix prove
        // an overlap. A /128 that overlaps is already covered above, which ends the recursion.
        if (block.samePrefix(e, std::min(block.prefix, e.prefix)))
            overlaps = true;
    }
    if (!overlaps) {
        out.append(block);
        return;
    }
    const int prefix = block.prefix + 1;
    Cidr6 lower = block;
    lower.prefix = prefix;
    Cidr6 upper = lower;
    const int bit = prefix - 1; // counted from the most significant bit
    // Sets the bit the longer prefix has just gained: fc00::/7 gives bit 7, so byte 0 gets 0x01
    // and the upper half is fd00::/8.
    upper.address[bit / 8] |= quint8(0x80 >> (bit % 8));
    walk6(lower, excluded, out);
    walk6(upper, excluded, out);
}

} // namespace

std::optional<Cidr> Cidr::parse(const QString &text)
{
    const QStringList parts = text.trimmed().split(QLatin1Char('/'));
    if (parts.size() > 2)
        return std::nullopt;
    const QStringList octets = parts[0].split(QLatin1Char('.'));
    if (octets.size() != 4)
        return std::nullopt;
    quint32 address = 0;
    for (const QString &octet : octets) {
        const std::optional<int> v = decimal(octet, 3, 255);
        if (!v)
            return std::nullopt;
        address = (address << 8) | quint32(*v);
    }
    int prefix = 32;
    if (parts.size() == 2) {
        const std::optional<int> bits = decimal(parts[1], 2, 32);
        if (!bits)
            return std::nullopt;
        prefix = *bits;
    }
    return Cidr {address & maskOf(prefix), prefix};
}

QString Cidr::toString() const
{
    return QStringLiteral("%1.%2.%3.%4/%5")
        .arg(address >> 24)
        .arg((address >> 16) & 0xFF)
        .arg((address >> 8) & 0xFF)
        .arg(address & 0xFF)
        .arg(prefix);
}

std::optional<Cidr6> Cidr6::parse(const QString &input)
{
    QString text = input.trimmed();
    if (text.isEmpty() || !text.contains(QLatin1Char(':')))
        return std::nullopt;
    if (!text.contains(QLatin1Char('/')))
        text += QLatin1String("/128");
    const QStringList parts = text.split(QLatin1Char('/'));
    if (parts.size() != 2)
        return std::nullopt;
    const std::optional<int> bits = decimal(parts[1], 3, 128);
    if (!bits)
        return std::nullopt;
    const int prefix = *bits;
    QHostAddress host;
    if (std::any_of(parts[0].cbegin(), parts[0].cend(), [](QChar c) { return c.isSpace(); })
        || !host.setAddress(parts[0]) || host.protocol() != QAbstractSocket::IPv6Protocol || !host.scopeId().isEmpty())
        return std::nullopt;
    Cidr6 net;
    const Q_IPV6ADDR raw = host.toIPv6Address();
    for (int i = 0; i < 16; ++i)
        net.address[i] = raw[i];
    net.prefix = prefix;
    clearHostBits(net.address, prefix);
    return net;
}

QString Cidr6::toString() const
{
    Q_IPV6ADDR raw;
    for (int i = 0; i < 16; ++i)
        raw[i] = address[i];
    return QHostAddress(raw).toString() + QLatin1Char('/') + QString::number(prefix);
}

bool Cidr6::samePrefix(const Cidr6 &other, int n) const
{
    for (int i = 0; i < 16 && n > 0; ++i, n -= 8) {
        const quint8 mask = n >= 8 ? 0xFF : quint8(0xFF << (8 - n));
        if ((address[i] & mask) != (other.address[i] & mask))
            return false;
    }
    return true;
}

QList<Cidr> Ipv4Routes::complement(const QList<Cidr> &excluded)
{
    QList<Cidr> out;
    walk4(Cidr {}, excluded, out);
    return out;
}

QList<Cidr> Ipv4Routes::lan()
{
    // The results are dereferenced unchecked, so each literal here must be text that parse
    // accepts.
    return {*Cidr::parse(QStringLiteral("10.0.0.0/8")), *Cidr::parse(QStringLiteral("172.16.0.0/12")),
            *Cidr::parse(QStringLiteral("192.168.0.0/16")), *Cidr::parse(QStringLiteral("169.254.0.0/16"))};
}

QList<Cidr6> Ipv6Routes::complement(const QList<Cidr6> &excluded)
{
    QList<Cidr6> out;
    walk6(Cidr6 {}, excluded, out);
    return out;
}

} // namespace tavrine
