// The tweaks pipeline over a finished configuration.
#include "engine/steps/ConfigSteps.h"

#include "engine/EngineConfigBuilder.h"

#include <QRandomGenerator>
#include <QRegularExpression>

namespace tavrine::EngineConfigBuilder {

namespace {

// Guards the early return of applyTweaks, so a new tweak has to be added here too or it does
// nothing when used alone. Sniffing is tested the other way round because switching it off is what
// needs work. The DNS port is tested for presence, so a port of 0 still counts as set.
bool nothingToDo(const ConfigTweaks &t)
{
    return !t.fragment.enabled && !t.fragment.noises && !t.mux.enabled && !t.localProxy && !t.routing && t.sniffing
        && !t.localDnsPort && !t.dnsThroughVpn && !t.torrentBypass;
}

// "low-high" or a single number, within [min, max].
std::optional<std::pair<int, int>> range(const QString &text, int min, int max)
{
    static const QRegularExpression pair(QStringLiteral("^(\\d+)\\s*-\\s*(\\d+)$"));
    static const QRegularExpression single(QStringLiteral("^\\d+$"));
    bool okLow = false;
    bool okHigh = false;
    int low = 0;
    int high = 0;
    // With limits 1 and 8192, "10-20" gives {10, 20} and "15" gives {15, 15}, while "20-10" and
    // "0-5" give nothing.
    if (const auto m = pair.match(text); m.hasMatch()) {
        low = m.captured(1).toInt(&okLow);
        high = m.captured(2).toInt(&okHigh);
    } else if (single.match(text).hasMatch()) {
        low = high = text.toInt(&okLow);
        okHigh = okLow;
    }
    // Text that matches neither pattern leaves both flags false, and digits too large for an int
    // make toInt clear its flag, so this one test covers bad syntax, overflow, reversed bounds and
    // the limits.
    if (!okLow || !okHigh || low < min || low > high || high > max)
        return std::nullopt;
    return std::make_pair(low, high);
}

// An empty user name means an open proxy: SOCKS then says "noauth" and no accounts are written.
// UDP is a SOCKS setting and is left out for HTTP.
QJsonObject proxyInbound(const QString &tag, const QString &protocol, const ProxyInbound &in, const QString &listen,
                         const std::optional<QJsonValue> &sniffing)
{
    QJsonObject settings;
    if (protocol == QLatin1String("socks")) {
        settings.insert(QStringLiteral("auth"),
                        in.user.isEmpty() ? QStringLiteral("noauth") : QStringLiteral("password"));
        settings.insert(QStringLiteral("udp"), true);
    }
    if (!in.user.isEmpty())
        settings.insert(QStringLiteral("accounts"), QJsonArray {account(in.user, in.password)});
    QJsonObject inbound {{QStringLiteral("tag"), tag},
                         {QStringLiteral("listen"), listen},
                         {QStringLiteral("port"), in.port},
                         {QStringLiteral("protocol"), protocol},
                         {QStringLiteral("settings"), settings}};
    if (sniffing)
        inbound.insert(QStringLiteral("sniffing"), *sniffing);
    return inbound;
}

// The extra SOCKS and HTTP proxies of the TUN modes; rules of "tun-in" are
// widened to them so that they route like the tunnel.
QJsonObject withLocalProxy(QJsonObject root, const LocalProxy &proxy)
{
    QJsonArray inbounds = root.value(QStringLiteral("inbounds")).toArray();
    // The first inbound that has a sniffing block lends it to the new proxies, so that domain
    // rules see their traffic in the same way. If none has one, the key is left out.
    std::optional<QJsonValue> sniffing;
    for (const QJsonValue &v : inbounds) {
        const QJsonObject in = v.toObject();
        if (in.contains(QStringLiteral("sniffing"))) {
            sniffing = in.value(QStringLiteral("sniffing"));
            break;
        }
    }
    const QString listen = proxy.allowLan ? QStringLiteral("0.0.0.0") : QStringLiteral("127.0.0.1");
    QList<QJsonObject> added;
    if (proxy.socks)
        added.append(proxyInbound(LocalSocksTag, QStringLiteral("socks"), *proxy.socks, listen, sniffing));
    if (proxy.http)
        added.append(proxyInbound(LocalHttpTag, QStringLiteral("http"), *proxy.http, listen, sniffing));
    // Neither proxy was asked for, so the rules have nothing to be widened to.
    if (added.isEmpty())
        return root;

    if (root.value(QStringLiteral("routing")).isObject()) {
        QJsonObject routing = root.value(QStringLiteral("routing")).toObject();
        QJsonArray rules;
        for (const QJsonValue &v : routing.value(QStringLiteral("rules")).toArray()) {
            QJsonObject rule = v.toObject();
            const QJsonArray tags = rule.value(QStringLiteral("inboundTag")).toArray();
            // A rule with no inboundTag list applies to every inbound already and needs no
            // widening. Rules that name only other inbounds are passed on unchanged too.
            if (!v.isObject() || !tags.contains(QJsonValue(TunTag))) {
                rules.append(v);
                continue;
            }
            QJsonArray widened;
            for (const QJsonValue &t : tags)
                if (t.isString())
                    widened.append(t);
            // With only SOCKS added, ["tun-in"] becomes ["tun-in", LocalSocksTag]. The tags come
            // from the inbounds just built, so rules and inbounds cannot disagree.
            for (const QJsonObject &in : added)
                widened.append(in.value(QStringLiteral("tag")));
            rule.insert(QStringLiteral("inboundTag"), widened);
            rules.append(rule);
        }
        routing.insert(QStringLiteral("rules"), rules);
        root.insert(QStringLiteral("routing"), routing);
    }
    for (const QJsonObject &in : added)
        inbounds.append(in);
    root.insert(QStringLiteral("inbounds"), inbounds);
    return root;
}

} // namespace

// Builds one noise per non-blank line of the packet text. For "randrange" a line is a length or a
// range of lengths in bytes; for other types it is the packet itself and is copied unchecked.
QJsonArray noiseEntries(const FragmentSettings &f)
{
    QJsonArray out;
    const bool randrange = f.noiseType == QLatin1String("randrange");
    for (const QString &raw : f.noisePacket.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        QJsonObject noise {{QStringLiteral("delay"), f.noiseDelay}};
        if (!randrange) {
            noise.insert(QStringLiteral("type"), f.noiseType);
            noise.insert(QStringLiteral("packet"), line);
            out.append(noise);
            continue;
        }
        // A length outside 1 to 8192 skips its own line only. The byte range is shared by all
        // lines, so a bad one leaves a "randrange" setup with no noises.
        const auto length = range(line, 1, 8192);
        const QString byteText = f.noiseRange.isEmpty() ? QStringLiteral("0-255") : f.noiseRange;
        const auto bytes = range(byteText.trimmed(), 0, 255);
        if (!length || !bytes)
            continue;
        // Fresh bytes for every configuration, so the noise never repeats.
        QRandomGenerator *rng = QRandomGenerator::global();
        // The upper bound of bounded() is exclusive, hence the + 1: "4-4" becomes bounded(4, 5)
        // and always yields 4. The byte range below needs the same, or 255 could never occur.
        const int n = rng->bounded(length->first, length->second + 1);
        // The buffer may start uninitialized because the loop overwrites each byte before it is
        // read.
        QByteArray packet(n, Qt::Uninitialized);
        for (char &b : packet)
            b = char(rng->bounded(bytes->first, bytes->second + 1));
        // The engine is given finished bytes and not the "randrange" type. A packet of 3 bytes is
        // written as 6 hex digits.
        noise.insert(QStringLiteral("type"), QStringLiteral("hex"));
        noise.insert(QStringLiteral("packet"), QString::fromLatin1(packet.toHex()));
        out.append(noise);
    }
    return out;
}

// Says whether applyTweaks may add its own mux block. An outbound that already has one keeps it,
// and hysteria, any non-empty flow and the xhttp transport rule it out.
bool muxCompatible(const QJsonObject &outbound)
{
    if (outbound.contains(QStringLiteral("mux"))
        || str(outbound, QStringLiteral("protocol")) == QLatin1String("hysteria"))
        return false;
    const QJsonObject settings = outbound.value(QStringLiteral("settings")).toObject();
    // Looks at the first user of the first server. at(0) on an empty array yields an undefined
    // value, so a missing level ends in "not a string" and the flow directly under settings is
    // read instead.
    const QJsonValue userFlow = settings.value(QStringLiteral("vnext"))
                                    .toArray()
                                    .at(0)
                                    .toObject()
                                    .value(QStringLiteral("users"))
                                    .toArray()
                                    .at(0)
                                    .toObject()
                                    .value(QStringLiteral("flow"));
    const QString flow = userFlow.isString() ? userFlow.toString() : str(settings, QStringLiteral("flow"));
    if (!flow.isEmpty())
        return false;
    return str(outbound.value(QStringLiteral("streamSettings")).toObject(), QStringLiteral("network"))
        != QLatin1String("xhttp");
}

// Edits the outbounds first, then routing, DNS and inbounds. On either early return the caller
// gets the original text back, not a reformatted copy.
QString applyTweaks(const QString &config, const ConfigTweaks &t)
{
    if (nothingToDo(t))
        return config;
    QJsonObject root = parse(config);
    const QJsonArray outbounds = root.value(QStringLiteral("outbounds")).toArray();
    for (const QJsonValue &v : outbounds)
        if (!v.isObject())
            return config; // an outbound list we cannot read is left alone

    // Noises alone also need the extra outbound, since both features are settings of the same
    // freedom outbound.
    const bool fragmenting = t.fragment.enabled || t.fragment.noises;
    bool haveFragment = false;
    QJsonArray rewritten;
    for (const QJsonValue &v : outbounds) {
        QJsonObject outbound = v.toObject();
        // Checked for every outbound, not just proxies: one that already carries the tag is used
        // as it stands, and the fragment settings are then not written.
        haveFragment = haveFragment || str(outbound, QStringLiteral("tag")) == FragmentTag;
        if (ProxyProtocols.contains(str(outbound, QStringLiteral("protocol")))) {
            if (fragmenting) {
                QJsonObject stream = outbound.value(QStringLiteral("streamSettings")).toObject();
                QJsonObject sockopt = stream.value(QStringLiteral("sockopt")).toObject();
                // An outbound that already dials through another one keeps its chain.
                if (!sockopt.value(QStringLiteral("dialerProxy")).isString()) {
                    // This names an outbound that must exist by the end. Either the list had it
                    // already or the block after the loop adds it.
                    sockopt.insert(QStringLiteral("dialerProxy"), FragmentTag);
                    stream.insert(QStringLiteral("sockopt"), sockopt);
                    outbound.insert(QStringLiteral("streamSettings"), stream);
                }
            }
            if (t.mux.enabled && muxCompatible(outbound))
                outbound.insert(QStringLiteral("mux"),
                                QJsonObject {{QStringLiteral("enabled"), true},
                                             {QStringLiteral("concurrency"), t.mux.concurrency},
                                             {QStringLiteral("xudpConcurrency"), t.mux.xudp},
                                             {QStringLiteral("xudpProxyUDP443"), t.mux.quic}});
        }
        rewritten.append(outbound);
    }
    // Appended at the end so that the first outbound, which serves as the default, stays first.
    if (fragmenting && !haveFragment) {
        QJsonObject settings;
        if (t.fragment.enabled)
            settings.insert(QStringLiteral("fragment"),
                            QJsonObject {{QStringLiteral("packets"), t.fragment.packets},
                                         {QStringLiteral("length"), t.fragment.length},
                                         {QStringLiteral("interval"), t.fragment.interval},
                                         {QStringLiteral("maxSplit"), t.fragment.maxSplit}});
        if (t.fragment.noises) {
            // If no noise line was valid the key is left out, but the outbound is still added
            // because the proxies above dial through it.
            if (const QJsonArray noises = noiseEntries(t.fragment); !noises.isEmpty())
                settings.insert(QStringLiteral("noises"), noises);
        }
        rewritten.append(QJsonObject {{QStringLiteral("tag"), FragmentTag},
                                      {QStringLiteral("protocol"), QStringLiteral("freedom")},
                                      {QStringLiteral("settings"), settings}});
    }
    root.insert(QStringLiteral("outbounds"), rewritten);

    if (t.routing)
        root = withRouting(root, t);
    if (t.torrentBypass)
        root = withTorrentBypass(root, t.torrentClients);
    if (t.localDnsPort)
        root = withLocalDns(root, *t.localDnsPort);
    // Has to follow the routing, torrent and DNS steps: it widens only the tunnel rules present at
    // this moment, so a rule added later would not cover the local proxies.
    if (t.localProxy)
        root = withLocalProxy(root, *t.localProxy);
    if (!t.sniffing) {
        QJsonArray inbounds;
        for (const QJsonValue &v : root.value(QStringLiteral("inbounds")).toArray()) {
            QJsonObject in = v.toObject();
            if (v.isObject() && str(in, QStringLiteral("tag")) == TunTag) {
                // Replaces the tunnel's whole sniffing object, including any list of protocols in
                // it; other inbounds keep theirs.
                in.insert(QStringLiteral("sniffing"), QJsonObject {{QStringLiteral("enabled"), false}});
                inbounds.append(in);
            } else {
                inbounds.append(v);
            }
        }
        root.insert(QStringLiteral("inbounds"), inbounds);
    }
    if (t.dnsThroughVpn)
        root.insert(DnsThroughVpnKey, true);
    return text(root);
}

} // namespace tavrine::EngineConfigBuilder
