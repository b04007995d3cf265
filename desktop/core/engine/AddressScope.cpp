#include "engine/AddressScope.h"

namespace tavrine {

namespace {

bool inV4(quint32 ip, quint32 net, int bits)
{
    const quint32 mask = bits == 0 ? 0 : ~quint32(0) << (32 - bits);
    return (ip & mask) == (net & mask);
}

// An IPv4-mapped IPv6 address is classified as the IPv4 address it carries.
QHostAddress unmapped(const QHostAddress &a)
{
    if (a.protocol() != QAbstractSocket::IPv6Protocol)
        return a;
    bool ok = false;
    const quint32 v4 = a.toIPv4Address(&ok);
    return ok ? QHostAddress(v4) : a;
}

} // namespace

bool isPrivateUse(const QHostAddress &address)
{
    const QHostAddress a = unmapped(address);
    if (a.protocol() == QAbstractSocket::IPv4Protocol) {
        const quint32 ip = a.toIPv4Address();
        return inV4(ip, 0x0A000000, 8) || inV4(ip, 0xAC100000, 12) || inV4(ip, 0xC0A80000, 16);
    }
    return false;
}

bool isLocalAddress(const QHostAddress &address)
{
    const QHostAddress a = unmapped(address);
    if (a.protocol() == QAbstractSocket::IPv4Protocol) {
        const quint32 ip = a.toIPv4Address();
        return inV4(ip, 0x7F000000, 8) || isPrivateUse(a) || inV4(ip, 0xA9FE0000, 16);
    }
    if (a.protocol() == QAbstractSocket::IPv6Protocol) {
        const Q_IPV6ADDR ip = a.toIPv6Address();
        const bool loopback = a == QHostAddress(QHostAddress::LocalHostIPv6);
        // The mask keeps the top two bits of the second byte: fe80 to febf is link-local, fec0 to
        // feff site-local.
        const bool linkLocal = ip[0] == 0xfe && (ip[1] & 0xc0) == 0x80;
        const bool siteLocal = ip[0] == 0xfe && (ip[1] & 0xc0) == 0xc0;
        const bool uniqueLocal = (ip[0] & 0xfe) == 0xfc;
        return loopback || linkLocal || siteLocal || uniqueLocal;
    }
    return false;
}

bool isPublicServer(const QString &address)
{
    QHostAddress ip;
    if (ip.setAddress(address))
        return !isLocalAddress(ip);
    return address.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0;
}

} // namespace tavrine
