/*
 * Turns a filled form into the stream JSON in one pass: security first, then the settings of one
 * transport, then the final mask. Each helper builds one nested piece from the form, and
 * streamSettings puts it under its key. A bad field throws out of its helper, so the caller gets a
 * whole object or an exception, and the order of the calls decides which problem is reported when
 * several fields are wrong. For Hysteria the protocol overrides the form's network and security.
 * Generated masks and port hopping are merged into the final mask typed by the user.
 */
#include "manual/StreamSettings.h"

#include "manual/FieldRules.h"

namespace tavrine::manual {

namespace {

const QString kHysteria = QStringLiteral("hysteria");

QJsonArray texts(const QStringList &values)
{
    return QJsonArray::fromStringList(values);
}

// Blank fields leave their keys out, so an empty form gives `{}`. Nothing is checked here: an odd
// fingerprint goes to the engine as it is.
QJsonObject tlsSettings(const ManualServer &form, bool hysteria)
{
    QJsonObject tls;
    putOptional(tls, QStringLiteral("serverName"), form.sni);
    putOptional(tls, QStringLiteral("fingerprint"), form.fingerprint);
    QStringList alpn = list(form.alpn);
    // Text such as ",," also gives an empty list and so counts as not filled in. A typed list wins
    // even for Hysteria: "h3,h2" stays as it is.
    if (alpn.isEmpty() && hysteria)
        alpn = {QStringLiteral("h3")}; // Hysteria2 runs over QUIC only
    if (!alpn.isEmpty())
        tls.insert(QStringLiteral("alpn"), texts(alpn));
    putTrue(tls, QStringLiteral("allowInsecure"), form.allowInsecure);
    putOptional(tls, QStringLiteral("pinnedPeerCertSha256"), form.pinnedPeerCertSha256);
    putOptional(tls, QStringLiteral("verifyPeerCertByName"), form.verifyPeerCertByName);
    putOptional(tls, QStringLiteral("echConfigList"), form.echConfigList);
    return tls;
}

// Only the public key must be filled, and a blank one throws. serverName and shortId are written
// even when empty, unlike the optional keys below them.
QJsonObject realitySettings(const ManualServer &form)
{
    QJsonObject reality;
    reality.insert(QStringLiteral("publicKey"), required(form.publicKey));
    reality.insert(QStringLiteral("serverName"), form.sni.trimmed());
    reality.insert(QStringLiteral("fingerprint"), orDefault(form.fingerprint, QStringLiteral("chrome")));
    reality.insert(QStringLiteral("shortId"), form.shortId.trimmed());
    putOptional(reality, QStringLiteral("spiderX"), form.spiderX);
    putOptional(reality, QStringLiteral("mldsa65Verify"), form.mldsa65Verify);
    return reality;
}

QJsonObject tcpHttpHeader(const ManualServer &form)
{
    QJsonObject request;
    request.insert(QStringLiteral("path"), QJsonArray {orDefault(form.path, QStringLiteral("/"))});
    // The host field is a list here: "a.example.com, b.example.com" becomes two Host entries.
    // pathAndHost writes the same field as one string.
    const QStringList hosts = list(form.host);
    if (!hosts.isEmpty())
        request.insert(QStringLiteral("headers"), QJsonObject {{QStringLiteral("Host"), texts(hosts)}});
    return {{QStringLiteral("header"),
             QJsonObject {{QStringLiteral("type"), QStringLiteral("http")}, {QStringLiteral("request"), request}}}};
}

QJsonObject kcpSettings(const ManualServer &form)
{
    QJsonObject kcp;
    putNumber(kcp, QStringLiteral("mtu"), form.kcpMtu);
    putNumber(kcp, QStringLiteral("tti"), form.kcpTti);
    putNumber(kcp, QStringLiteral("cwndMultiplier"), form.kcpCwndMultiplier);
    putNumber(kcp, QStringLiteral("maxSendingWindow"), form.kcpMaxSendingWindow);
    return kcp;
}

QJsonObject pathAndHost(const ManualServer &form)
{
    QJsonObject settings {{QStringLiteral("path"), orDefault(form.path, QStringLiteral("/"))}};
    putOptional(settings, QStringLiteral("host"), form.host);
    return settings;
}

QJsonObject xhttpSettings(const ManualServer &form)
{
    QJsonObject xhttp = pathAndHost(form);
    // Only an empty mode becomes "auto". Other text goes out as typed, so "Stream-One " keeps its
    // trailing blank.
    xhttp.insert(QStringLiteral("mode"), form.xhttpMode.isEmpty() ? QStringLiteral("auto") : form.xhttpMode);
    // jsonObject throws on blank text, so an unused extra field has to be skipped before the call.
    if (!form.xhttpExtra.trimmed().isEmpty())
        xhttp.insert(QStringLiteral("extra"), jsonObject(form.xhttpExtra));
    return xhttp;
}

QJsonObject grpcSettings(const ManualServer &form)
{
    QJsonObject grpc {{QStringLiteral("serviceName"), form.serviceName.trimmed()}};
    putOptional(grpc, QStringLiteral("authority"), form.authority);
    putTrue(grpc, QStringLiteral("multiMode"), form.multiMode);
    return grpc;
}

QJsonObject hysteriaSettings(const ManualServer &form)
{
    // The secret is checked while this object is built, so a missing one is reported before a bad
    // idle timeout.
    QJsonObject hysteria {{QStringLiteral("version"), 2}, {QStringLiteral("auth"), required(form.secret)}};
    if (const auto idle = number(form.udpIdleTimeout)) {
        // Both ends are allowed: 2 and 600 pass, 1 and 601 throw. Blank text gives no number and
        // leaves the key out.
        if (*idle < 2 || *idle > 600)
            fail(ManualServer::Number);
        hysteria.insert(QStringLiteral("udpIdleTimeout"), *idle);
    }
    return hysteria;
}

QJsonArray hysteriaMasks(const ManualServer &form)
{
    QJsonArray masks;
    const QString obfs = form.obfsPassword.trimmed();
    if (!obfs.isEmpty()) {
        masks.append(QJsonObject {{QStringLiteral("type"), QStringLiteral("salamander")},
                                  {QStringLiteral("settings"), QJsonObject {{QStringLiteral("password"), obfs}}}});
    }
    return masks;
}

// Port hopping is a QUIC setting to the engine, not a UDP mask.
std::optional<QJsonObject> hysteriaHop(const ManualServer &form)
{
    // Without ports there is no hopping, and a filled interval is ignored.
    if (form.hopPorts.trimmed().isEmpty())
        return std::nullopt;
    QString ports = form.hopPorts;
    ports.remove(u' ');
    // the engine reads the interval as a text range too ("10-20")
    return QJsonObject {{QStringLiteral("ports"), ports},
                        {QStringLiteral("interval"), orDefault(form.hopInterval, QStringLiteral("30"))}};
}

// A header mKCP's older servers put before each packet, and the plain
// checksum that always came with it, as the engine's two UDP masks.
QJsonArray kcpHeaderMasks(const ManualServer &form)
{
    QJsonObject header {{QStringLiteral("type"), QStringLiteral("header-") + form.headerType}};
    const QString domain = form.host.trimmed();
    // Only the dns header carries a domain. For "wechat" the host is not used, and the entry is
    // just {"type":"header-wechat"}.
    if (form.headerType == QStringLiteral("dns") && !domain.isEmpty())
        header.insert(QStringLiteral("settings"), QJsonObject {{QStringLiteral("domain"), domain}});
    return {header, QJsonObject {{QStringLiteral("type"), QStringLiteral("mkcp-original")}}};
}

} // namespace

QJsonObject withUdpMasks(const std::optional<QJsonObject> &finalMask, const QJsonArray &masks)
{
    QJsonObject merged = finalMask.value_or(QJsonObject());
    QJsonArray udp = masks;
    // The old entries must be read before the insert below overwrites them. New masks [salamander]
    // and old [noise] give [salamander, noise].
    for (const QJsonValue &old : merged.value(QStringLiteral("udp")).toArray())
        udp.append(old);
    merged.insert(QStringLiteral("udp"), udp);
    return merged;
}

QJsonObject streamSettings(const ManualServer &form)
{
    // Values left in the form's network and security, such as "ws" and "reality", have no effect
    // once the protocol is Hysteria.
    const bool hysteria = form.protocol == kHysteria;
    const QString network = hysteria ? kHysteria : form.network;
    const QString security = hysteria ? QStringLiteral("tls") : form.security;

    QJsonObject stream {{QStringLiteral("network"), network}, {QStringLiteral("security"), security}};

    if (security == QStringLiteral("tls"))
        stream.insert(QStringLiteral("tlsSettings"), tlsSettings(form, hysteria));
    else if (security == QStringLiteral("reality"))
        stream.insert(QStringLiteral("realitySettings"), realitySettings(form));

    // Names are compared exactly. An unknown network keeps its name in the output but gets no
    // settings object.
    if (network == QStringLiteral("tcp")) {
        if (form.headerType == QStringLiteral("http"))
            stream.insert(QStringLiteral("tcpSettings"), tcpHttpHeader(form));
    } else if (network == QStringLiteral("kcp")) {
        stream.insert(QStringLiteral("kcpSettings"), kcpSettings(form));
    } else if (network == QStringLiteral("ws")) {
        stream.insert(QStringLiteral("wsSettings"), pathAndHost(form));
    } else if (network == QStringLiteral("httpupgrade")) {
        stream.insert(QStringLiteral("httpupgradeSettings"), pathAndHost(form));
    } else if (network == QStringLiteral("xhttp")) {
        stream.insert(QStringLiteral("xhttpSettings"), xhttpSettings(form));
    } else if (network == QStringLiteral("grpc")) {
        stream.insert(QStringLiteral("grpcSettings"), grpcSettings(form));
    } else if (hysteria) {
        // This branch tests the protocol, not the network name, so a VLESS form with network
        // "hysteria" does not get here and needs no Hysteria secret.
        stream.insert(QStringLiteral("hysteriaSettings"), hysteriaSettings(form));
    }

    // Parsed after the transport, so a bad transport number is reported before a bad mask. It
    // stays unset for blank text, and then no finalmask key is written.
    std::optional<QJsonObject> finalMask;
    if (!form.finalMask.trimmed().isEmpty())
        finalMask = jsonObject(form.finalMask);

    const QJsonArray masks = hysteria ? hysteriaMasks(form) : QJsonArray();
    if (!masks.isEmpty())
        finalMask = withUdpMasks(finalMask, masks);
    else if (network == QStringLiteral("kcp") && form.headerType != QStringLiteral("none"))
        finalMask = withUdpMasks(finalMask, kcpHeaderMasks(form));
    if (const std::optional<QJsonObject> hop = hysteria ? hysteriaHop(form) : std::nullopt) {
        // Nested JSON values are copies, so the changed quicParams must be put back into the mask.
        // Its other keys stay: {"congestion":"bbr"} gains udpHop beside it.
        QJsonObject merged = finalMask.value_or(QJsonObject());
        QJsonObject quic = merged.value(QStringLiteral("quicParams")).toObject();
        quic.insert(QStringLiteral("udpHop"), *hop);
        merged.insert(QStringLiteral("quicParams"), quic);
        finalMask = merged;
    }

    if (finalMask)
        stream.insert(QStringLiteral("finalmask"), *finalMask);
    return stream;
}

} // namespace tavrine::manual
