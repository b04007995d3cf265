/*
 * Builds the link text for one server, with encode() choosing the form by protocol. VLESS and
 * Trojan become a URL with a percent-encoded query, VMess a Base64 JSON object, and Shadowsocks a
 * Base64 user part in front of the host. Fields without a value are mostly left out or written as
 * the default word that the share-link parser understands. The functions keep no state and don't
 * check the server, so address and port go out as they stand.
 */
#include "importer/ShareLinkEncoder.h"

#include "importer/ShareLinkParser.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <utility>
#include <vector>

namespace tavrine::ShareLinkEncoder {

namespace {

using ShareLinkParser::orElse;

// Works on the UTF-8 bytes, keeps "*" and encodes "~", which Qt would do the other way round by
// default: "a b~*" becomes "a%20b%7E*". The result is pure ASCII, so reading it as Latin-1 loses
// nothing.
QString encodeComponent(const QString &text)
{
    return QString::fromLatin1(text.toUtf8().toPercentEncoding("*", "~"));
}

// An IPv6 address holds colons itself; the brackets let a reader tell them from the colon before
// the port.
QString hostPart(const QString &address)
{
    return address.contains(u':') ? u'[' + address + u']' : address;
}

QString encodeStandard(const QString &name, const Outbound &o)
{
    const bool vless = o.protocol == Protocol::Vless;
    // A vector, not a map, so the parameters come out in the order they are added.
    std::vector<std::pair<const char *, QString>> pairs;
    if (vless)
        pairs.emplace_back("encryption", orElse(o.encryption, QStringLiteral("none")));
    pairs.emplace_back("type", o.network);
    pairs.emplace_back("security", o.security);
    pairs.emplace_back("flow", o.flow);
    pairs.emplace_back("sni", o.sni);
    pairs.emplace_back("fp", o.fingerprint);
    pairs.emplace_back("alpn", o.alpn.join(u','));
    // False becomes an empty value, which the loop below drops; the parser takes a missing
    // parameter as false.
    pairs.emplace_back("allowInsecure", o.allowInsecure ? QStringLiteral("1") : QString());
    pairs.emplace_back("pcs", o.pinnedPeerCertSha256);
    pairs.emplace_back("vcn", o.verifyPeerCertByName);
    pairs.emplace_back("pbk", o.publicKey);
    pairs.emplace_back("sid", o.shortId);
    pairs.emplace_back("spx", o.spiderX);
    pairs.emplace_back("headerType", o.headerType);
    pairs.emplace_back("host", o.host);
    // For kcp the path field carries the seed, and the parser puts "seed" back into path.
    pairs.emplace_back(o.network == QLatin1String("kcp") ? "seed" : "path", o.path);
    pairs.emplace_back("serviceName", o.serviceName);
    pairs.emplace_back("mode", o.mode);
    pairs.emplace_back("authority", o.authority);
    pairs.emplace_back("extra", o.xhttpExtra);

    QStringList query;
    for (const auto &[key, value] : pairs)
        if (!value.isEmpty())
            query.append(QLatin1String(key) + u'=' + encodeComponent(value));

    // Encoding the credential keeps an "@", "/" or "#" inside it from ending the user part early.
    // The "?" and "#" are written even when nothing follows them.
    return protocolName(o.protocol).toLower() + QLatin1String("://") + encodeComponent(o.credential) + u'@'
        + hostPart(o.address) + u':' + QString::number(o.port) + u'?' + query.join(u'&') + u'#' + encodeComponent(name);
}

QString encodeVmess(const QString &name, const Outbound &o)
{
    // This form has no members of its own for the gRPC service name and mode: the name travels in
    // "path" and multi mode in "type", in place of the header type.
    const bool grpc = o.network == QLatin1String("grpc");
    QJsonObject json {
        {QStringLiteral("v"), QStringLiteral("2")},
        {QStringLiteral("ps"), name},
        {QStringLiteral("add"), o.address},
        {QStringLiteral("port"), QString::number(o.port)},
        {QStringLiteral("id"), o.credential},
        {QStringLiteral("aid"), QStringLiteral("0")},
        {QStringLiteral("scy"), orElse(o.encryption, QStringLiteral("auto"))},
        {QStringLiteral("net"), o.network},
        {QStringLiteral("type"),
         grpc && o.mode == QLatin1String("multi") ? QStringLiteral("multi")
                                                  : orElse(o.headerType, QStringLiteral("none"))},
        {QStringLiteral("host"), o.host},
        {QStringLiteral("path"), grpc ? o.serviceName : o.path},
        {QStringLiteral("tls"), o.security == QLatin1String("none") ? QString() : o.security},
        {QStringLiteral("sni"), o.sni},
        {QStringLiteral("alpn"), o.alpn.join(u',')},
        {QStringLiteral("fp"), o.fingerprint},
    };
    if (!o.pinnedPeerCertSha256.isEmpty())
        json.insert(QStringLiteral("pcs"), o.pinnedPeerCertSha256);
    if (!o.verifyPeerCertByName.isEmpty())
        json.insert(QStringLiteral("vcn"), o.verifyPeerCertByName);
    if (o.allowInsecure)
        json.insert(QStringLiteral("allowInsecure"), QStringLiteral("1"));
    // The name sits inside the JSON as "ps", so no fragment follows, and the address needs no
    // brackets because the port has its own member.
    return QStringLiteral("vmess://")
        + QString::fromLatin1(QJsonDocument(json).toJson(QJsonDocument::Compact).toBase64());
}

QString encodeShadowsocks(const QString &name, const Outbound &o)
{
    // The URL alphabet without padding has no "+", "/" or "=", so the user part needs no
    // percent-encoding. It has no ":" either, which is how the parser knows it must decode it.
    const QByteArray user = (o.encryption + u':' + o.credential)
                                .toUtf8()
                                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return QStringLiteral("ss://") + QString::fromLatin1(user) + u'@' + hostPart(o.address) + u':'
        + QString::number(o.port) + u'#' + encodeComponent(name);
}

} // namespace

QString encode(const QString &name, const Outbound &outbound)
{
    switch (outbound.protocol) {
    case Protocol::Vless:
    case Protocol::Trojan:
        return encodeStandard(name, outbound);
    case Protocol::Vmess:
        return encodeVmess(name, outbound);
    case Protocol::Shadowsocks:
        return encodeShadowsocks(name, outbound);
    }
    // Reached only by a value outside the listed protocols. With no default label above, compilers
    // can warn when a new protocol isn't handled.
    return QString();
}

} // namespace tavrine::ShareLinkEncoder
