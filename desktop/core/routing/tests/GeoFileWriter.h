// Writes small geo files in the engine's protobuf layout for tests: a list
// of entries (field 1), each with its code (field 1) and its data.
#pragma once

#include <QByteArray>
#include <QList>

namespace tavrine::test::geo {

inline QByteArray varint(quint64 v)
{
    QByteArray out;
    do {
        uchar b = v & 0x7F;
        v >>= 7;
        if (v)
            b |= 0x80;
        out.append(char(b));
    } while (v);
    return out;
}

inline QByteArray lengthField(int field, const QByteArray &body)
{
    return varint(quint64(field) << 3 | 2) + varint(quint64(body.size())) + body;
}

inline QByteArray varintField(int field, quint64 v)
{
    return varint(quint64(field) << 3) + varint(v);
}

// A geosite entry: the code, then domains of type "domain" (2).
inline QByteArray siteEntry(const QByteArray &code, const QList<QByteArray> &domains)
{
    QByteArray body = lengthField(1, code);
    for (const QByteArray &d : domains)
        body += lengthField(2, varintField(1, 2) + lengthField(2, d));
    return lengthField(1, body);
}

// A geoip entry: the code, then IPv4 networks as (4 address bytes, prefix).
inline QByteArray ipEntry(const QByteArray &code, const QList<QPair<QByteArray, int>> &networks)
{
    QByteArray body = lengthField(1, code);
    for (const auto &[ip, prefix] : networks)
        body += lengthField(2, lengthField(1, ip) + varintField(2, quint64(prefix)));
    return lengthField(1, body);
}

} // namespace tavrine::test::geo
