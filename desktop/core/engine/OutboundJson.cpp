// One share-link server as the engine's outbound object: protocol settings,
// transport and TLS or REALITY. Values are written exactly as stored.
#include "engine/EngineConfigBuilder.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace tavrine::EngineConfigBuilder {

namespace {

QString orDefault(const QString &value, const char *fallback)
{
    return value.isEmpty() ? QString::fromLatin1(fallback) : value;
}

// One switch yields both the settings and the protocol name, so the two cannot disagree. VLESS and
// VMess nest their credential in a user below "vnext"; Trojan and Shadowsocks keep it in the
// server entry below "servers".
QJsonObject protocolSettings(const Outbound &o, QString &protocol)
{
    QJsonObject server {{QStringLiteral("address"), o.address}, {QStringLiteral("port"), o.port}};
    switch (o.protocol) {
    case Protocol::Vless: {
        protocol = QStringLiteral("vless");
        // The engine wants "encryption" stated for VLESS even when there is none, hence the
        // fallback "none" instead of a missing key.
        QJsonObject user {{QStringLiteral("id"), o.credential},
                          {QStringLiteral("encryption"), orDefault(o.encryption, "none")}};
        if (!o.flow.isEmpty())
            user.insert(QStringLiteral("flow"), o.flow);
        server.insert(QStringLiteral("users"), QJsonArray {user});
        return {{QStringLiteral("vnext"), QJsonArray {server}}};
    }
    case Protocol::Vmess: {
        protocol = QStringLiteral("vmess");
        const QJsonObject user {{QStringLiteral("id"), o.credential},
                                {QStringLiteral("security"), orDefault(o.encryption, "auto")}};
        server.insert(QStringLiteral("users"), QJsonArray {user});
        return {{QStringLiteral("vnext"), QJsonArray {server}}};
    }
    case Protocol::Trojan:
        protocol = QStringLiteral("trojan");
        server.insert(QStringLiteral("password"), o.credential);
        return {{QStringLiteral("servers"), QJsonArray {server}}};
    case Protocol::Shadowsocks:
        protocol = QStringLiteral("shadowsocks");
        // There is no fallback here, unlike VLESS and VMess: an empty method is written as empty,
        // since no cipher can be assumed for the server.
        server.insert(QStringLiteral("method"), o.encryption);
        server.insert(QStringLiteral("password"), o.credential);
        return {{QStringLiteral("servers"), QJsonArray {server}}};
    }
    // Reached only by a value outside the four cases; the caller's protocol name then stays empty
    // as well.
    return {};
}

// Each key is written only when the server has a value for it, so an absent key leaves the choice
// to the engine. With both allowInsecure and a pinned certificate stored, only the pin is written.
QJsonObject tlsSettings(const Outbound &o)
{
    QJsonObject tls;
    if (!o.sni.isEmpty())
        tls.insert(QStringLiteral("serverName"), o.sni);
    if (!o.fingerprint.isEmpty())
        tls.insert(QStringLiteral("fingerprint"), o.fingerprint);
    if (!o.alpn.isEmpty())
        tls.insert(QStringLiteral("alpn"), QJsonArray::fromStringList(o.alpn));
    if (!o.pinnedPeerCertSha256.isEmpty())
        tls.insert(QStringLiteral("pinnedPeerCertSha256"), o.pinnedPeerCertSha256);
    if (!o.verifyPeerCertByName.isEmpty())
        tls.insert(QStringLiteral("verifyPeerCertByName"), o.verifyPeerCertByName);
    // A pinned certificate already verifies the peer; never weaken it.
    if (o.allowInsecure && o.pinnedPeerCertSha256.isEmpty())
        tls.insert(QStringLiteral("allowInsecure"), true);
    return tls;
}

// Unlike the TLS settings, four keys are always present, even with an empty name or short id. The
// fingerprint falls back to "chrome" because a REALITY client has to imitate some browser's
// handshake.
QJsonObject realitySettings(const Outbound &o)
{
    QJsonObject r {{QStringLiteral("serverName"), o.sni},
                   {QStringLiteral("fingerprint"), orDefault(o.fingerprint, "chrome")},
                   {QStringLiteral("publicKey"), o.publicKey},
                   {QStringLiteral("shortId"), o.shortId}};
    if (!o.spiderX.isEmpty())
        r.insert(QStringLiteral("spiderX"), o.spiderX);
    return r;
}

// Shared by WebSocket, HTTPUpgrade and XHTTP, whose settings use the same two keys. The path is
// never empty; an empty host leaves its key out.
QJsonObject pathAndHost(const Outbound &o)
{
    QJsonObject t {{QStringLiteral("path"), orDefault(o.path, "/")}};
    if (!o.host.isEmpty())
        t.insert(QStringLiteral("host"), o.host);
    return t;
}

// Adds the settings object that belongs to the network name. The comparison is exact, so a name
// that matches no branch leaves the stream with its network and security alone.
void addTransport(const Outbound &o, QJsonObject &stream)
{
    const QString &n = o.network;
    if (n == QLatin1String("tcp") || n == QLatin1String("raw")) {
        // Plain TCP needs no settings of its own; only the imitation of an HTTP request does.
        if (o.headerType != QLatin1String("http"))
            return;
        QJsonObject request {{QStringLiteral("path"), QJsonArray {orDefault(o.path, "/")}}};
        if (!o.host.isEmpty()) {
            QJsonArray hosts;
            // One stored text can hold several hosts: "a.example, b.example" becomes ["a.example",
            // "b.example"]. The blanks around each name are cut, while an empty part between two
            // commas stays as an empty entry.
            for (const QString &h : o.host.split(QLatin1Char(',')))
                hosts.append(h.trimmed());
            request.insert(QStringLiteral("headers"), QJsonObject {{QStringLiteral("Host"), hosts}});
        }
        stream.insert(QStringLiteral("tcpSettings"),
                      QJsonObject {{QStringLiteral("header"),
                                    QJsonObject {{QStringLiteral("type"), QStringLiteral("http")},
                                                 {QStringLiteral("request"), request}}}});
    } else if (n == QLatin1String("ws")) {
        stream.insert(QStringLiteral("wsSettings"), pathAndHost(o));
    } else if (n == QLatin1String("httpupgrade")) {
        stream.insert(QStringLiteral("httpupgradeSettings"), pathAndHost(o));
    } else if (n == QLatin1String("xhttp")) {
        QJsonObject x = pathAndHost(o);
        if (!o.mode.isEmpty())
            x.insert(QStringLiteral("mode"), o.mode);
        if (!o.xhttpExtra.isEmpty()) {
            // The extra settings are stored as text but must go in as a JSON value, not as a
            // string. Text that does not parse to an object or an array is left out, and the path,
            // host and mode still apply.
            QJsonParseError err;
            const QJsonDocument extra = QJsonDocument::fromJson(o.xhttpExtra.toUtf8(), &err);
            if (err.error == QJsonParseError::NoError && extra.isObject())
                x.insert(QStringLiteral("extra"), extra.object());
            else if (err.error == QJsonParseError::NoError && extra.isArray())
                x.insert(QStringLiteral("extra"), extra.array());
        }
        stream.insert(QStringLiteral("xhttpSettings"), x);
    } else if (n == QLatin1String("grpc")) {
        QJsonObject g {{QStringLiteral("serviceName"), o.serviceName}};
        if (!o.authority.isEmpty())
            g.insert(QStringLiteral("authority"), o.authority);
        // In gRPC the stored mode is only a switch: "multi" sets the flag, and any other value
        // leaves the key out.
        if (o.mode == QLatin1String("multi"))
            g.insert(QStringLiteral("multiMode"), true);
        stream.insert(QStringLiteral("grpcSettings"), g);
    } else if (n == QLatin1String("kcp")) {
        stream.insert(QStringLiteral("kcpSettings"), QJsonObject());
        // The engine takes mKCP's header and seed as UDP masks, first the
        // header on the wire, then the packet's authentication: the seed's
        // AES-GCM, else the plain checksum a header always came with.
        QJsonArray masks;
        if (!o.headerType.isEmpty() && o.headerType != QLatin1String("none")) {
            // The mask uses a shorter name than the share link: "wechat-video" becomes
            // "header-wechat". Other names are only given the prefix, so "srtp" becomes
            // "header-srtp".
            const QString header =
                o.headerType == QLatin1String("wechat-video") ? QStringLiteral("wechat") : o.headerType;
            QJsonObject mask {{QStringLiteral("type"), QStringLiteral("header-") + header}};
            // Only the DNS header carries a domain, taken from the host field; for other headers
            // the host is not used.
            if (header == QLatin1String("dns") && !o.host.isEmpty())
                mask.insert(QStringLiteral("settings"), QJsonObject {{QStringLiteral("domain"), o.host}});
            masks.append(mask);
        }
        // For mKCP the path field holds the seed. Header "wechat-video" with path "abc" gives
        // header-wechat, then mkcp-aes128gcm with password "abc"; with an empty path the second
        // mask is mkcp-original. With neither header nor seed the list stays empty and no
        // "finalmask" is written.
        if (!o.path.isEmpty())
            masks.append(QJsonObject {{QStringLiteral("type"), QStringLiteral("mkcp-aes128gcm")},
                                      {QStringLiteral("settings"), QJsonObject {{QStringLiteral("password"), o.path}}}});
        else if (!masks.isEmpty())
            masks.append(QJsonObject {{QStringLiteral("type"), QStringLiteral("mkcp-original")}});
        if (!masks.isEmpty())
            stream.insert(QStringLiteral("finalmask"), QJsonObject {{QStringLiteral("udp"), masks}});
    }
}

} // namespace

// protocolSettings fills in the protocol name as a side effect, so it has to run before the result
// is put together. Security and transport then add separate keys to the same stream object. A
// security other than exactly "tls" or "reality" is written by name, without a settings object.
QJsonObject outboundJson(const Outbound &o)
{
    QString protocol;
    const QJsonObject settings = protocolSettings(o, protocol);

    QJsonObject stream {{QStringLiteral("network"), o.network}, {QStringLiteral("security"), o.security}};
    if (o.security == QLatin1String("tls"))
        stream.insert(QStringLiteral("tlsSettings"), tlsSettings(o));
    else if (o.security == QLatin1String("reality"))
        stream.insert(QStringLiteral("realitySettings"), realitySettings(o));
    addTransport(o, stream);

    return {{QStringLiteral("tag"), ProxyTag},
            {QStringLiteral("protocol"), protocol},
            {QStringLiteral("settings"), settings},
            {QStringLiteral("streamSettings"), stream}};
}

} // namespace tavrine::EngineConfigBuilder
