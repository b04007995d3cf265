// Read-only facts about a configuration: where its server is, which
// outbounds go direct, which DNS server and local account it names.
#include "engine/EngineConfigBuilder.h"

#include "util/TextParts.h"

#include <QRegularExpression>

namespace tavrine::EngineConfigBuilder {

// Gathers settings.inboundTag of the loopback outbounds in document order. A missing or empty tag
// is dropped, and a repeated one is kept once.
QStringList loopbackTags(const QJsonObject &config)
{
    QStringList out;
    for (const QJsonValue &v : objects(config, QStringLiteral("outbounds"))) {
        const QJsonObject o = v.toObject();
        if (str(o, QStringLiteral("protocol")) != QLatin1String("loopback"))
            continue;
        const QString tag = str(o.value(QStringLiteral("settings")).toObject(), QStringLiteral("inboundTag"));
        if (!tag.isEmpty() && !out.contains(tag))
            out.append(tag);
    }
    return out;
}

QStringList directOutboundTags(const QString &config)
{
    QStringList out;
    for (const QJsonValue &v : objects(parse(config), QStringLiteral("outbounds"))) {
        const QJsonObject o = v.toObject();
        // hasString drops an outbound without a tag but lets an explicit empty tag through. Unlike
        // in loopbackTags, duplicates stay in the list.
        if (str(o, QStringLiteral("protocol")) == QLatin1String("freedom") && hasString(o, QStringLiteral("tag"))
            && str(o, QStringLiteral("tag")) != FragmentTag)
            out.append(str(o, QStringLiteral("tag")));
    }
    return out;
}

QString hostOfUrl(const QString &url)
{
    // The scheme has to go first: a cut at the colon before that would stop at the one in "://"
    // instead of the one before the port.
    return before(before(after(url, QStringLiteral("://"), url), QStringLiteral("/")), QStringLiteral(":"));
}

// Returns the host of the first DNS server that is a plain IPv4 literal, without scheme, path or
// port. Host names fail the pattern and the search moves on to the next entry; if none fits, the
// result is empty.
QString jsonDnsServer(const QString &config)
{
    // Each octet is held to 0 to 255: the first two alternatives take 250 to 255 and 200 to 249,
    // the third what lies below, so 256 has no match.
    static const QRegularExpression ipv4(
        QStringLiteral("^(25[0-5]|2[0-4]\\d|1?\\d?\\d)(\\.(25[0-5]|2[0-4]\\d|1?\\d?\\d)){3}$"));
    const QJsonObject dns = parse(config).value(QStringLiteral("dns")).toObject();
    for (const QJsonValue &v : objects(dns, QStringLiteral("servers"))) {
        // A server is written either as a bare string or as an object with an address member.
        // Anything else reads as empty and is skipped.
        const QString entry = v.isString() ? v.toString() : str(v.toObject(), QStringLiteral("address"));
        if (entry.isEmpty())
            continue;
        const QString host = hostOfUrl(entry);
        if (ipv4.match(host).hasMatch())
            return host;
    }
    return {};
}

// Finds the first inbound of this protocol whose first account has a user. An inbound without
// accounts, or with an empty user, does not end the search, but further accounts of the same
// inbound are not read. A missing password comes back empty.
std::optional<ProxyAccount> jsonInboundAccount(const QString &config, const QString &protocol)
{
    for (const QJsonValue &v : objects(parse(config), QStringLiteral("inbounds"))) {
        const QJsonObject in = v.toObject();
        if (str(in, QStringLiteral("protocol")) != protocol)
            continue;
        const QJsonArray accounts =
            objects(in.value(QStringLiteral("settings")).toObject(), QStringLiteral("accounts"));
        if (accounts.isEmpty())
            continue;
        const QJsonObject first = accounts.first().toObject();
        const QString user = str(first, QStringLiteral("user"));
        if (!user.isEmpty())
            return ProxyAccount {user, str(first, QStringLiteral("pass"))};
    }
    return std::nullopt;
}

QString preferIpv6(const QString &config)
{
    QJsonObject root = parse(config);
    QJsonArray out;
    for (const QJsonValue &v : objects(root, QStringLiteral("outbounds"))) {
        QJsonObject o = v.toObject();
        QJsonObject settings = o.value(QStringLiteral("settings")).toObject();
        // An existing domainStrategy wins, whatever its value. The v.isObject() test keeps a
        // malformed element from being treated as an outbound; it is copied through unchanged.
        if (v.isObject() && str(o, QStringLiteral("protocol")) == QLatin1String("freedom")
            && !settings.contains(QStringLiteral("domainStrategy"))) {
            settings.insert(QStringLiteral("domainStrategy"), QStringLiteral("UseIPv6v4"));
            // Qt JSON objects are values, so the changed settings must be put back into the
            // outbound, and the outbound into the new array, or the edit would be lost.
            o.insert(QStringLiteral("settings"), settings);
            out.append(o);
        } else {
            out.append(v);
        }
    }
    // This runs even when nothing was changed, so a configuration without outbounds comes back
    // with an empty array under that key.
    root.insert(QStringLiteral("outbounds"), out);
    return text(root);
}

// Returns the first outbound tag that starts with one of the balancer's selectors. Outbound order
// decides, not selector order: with selectors "b", "a" and outbounds "a1", "b1" the result is
// "a1". Untagged and excluded outbounds are passed over, and an empty string means no match.
QString balancerTarget(const QString &balancerTag, const QJsonObject &routing, const QJsonArray &outbounds,
                       const QSet<QString> &excluded)
{
    for (const QJsonValue &b : objects(routing, QStringLiteral("balancers"))) {
        const QJsonObject balancer = b.toObject();
        if (str(balancer, QStringLiteral("tag")) != balancerTag)
            continue;
        QStringList selectors;
        for (const QJsonValue &s : objects(balancer, QStringLiteral("selector"))) {
            if (s.isString())
                selectors.append(s.toString());
        }
        for (const QJsonValue &o : outbounds) {
            const QString tag = str(o.toObject(), QStringLiteral("tag"));
            if (tag.isEmpty() || excluded.contains(tag))
                continue;
            for (const QString &prefix : selectors) {
                if (tag.startsWith(prefix))
                    return tag;
            }
        }
    }
    return {};
}

namespace {

bool isProxyProtocol(const QString &protocol)
{
    return ProxyProtocols.contains(protocol);
}

} // namespace

// A parsed outbound answers at once; otherwise the address is dug out of the engine JSON. With a
// tag, the first outbound bearing it is the sole candidate and there is no fallback to another
// one.
std::optional<ServerAddress> serverOf(const Profile &profile, const QString &tag)
{
    if (profile.outbound)
        return ServerAddress {profile.outbound->address, profile.outbound->port};
    if (profile.engineJson.isEmpty())
        return std::nullopt;

    const QJsonArray outbounds = objects(parse(profile.engineJson), QStringLiteral("outbounds"));
    std::optional<QJsonObject> chosen;
    if (!tag.isEmpty()) {
        for (const QJsonValue &v : outbounds) {
            if (str(v.toObject(), QStringLiteral("tag")) == tag) {
                chosen = v.toObject();
                break;
            }
        }
    } else {
        for (const QJsonValue &v : outbounds) {
            if (isProxyProtocol(str(v.toObject(), QStringLiteral("protocol")))) {
                chosen = v.toObject();
                break;
            }
        }
        // WireGuard gets a second pass so that it is used only when no proxy-protocol outbound
        // exists, even if it is listed first. The check on chosen ends this pass at once when the
        // first one succeeded.
        for (const QJsonValue &v : outbounds) {
            if (chosen)
                break;
            if (str(v.toObject(), QStringLiteral("protocol")) == QLatin1String("wireguard"))
                chosen = v.toObject();
        }
    }
    if (!chosen)
        return std::nullopt;

    const QJsonValue settingsValue = chosen->value(QStringLiteral("settings"));
    if (!settingsValue.isObject())
        return std::nullopt;
    const QJsonObject settings = settingsValue.toObject();
    // Tried before the general lookup, which knows only an address and port held in vnext, in
    // servers or directly in the settings.
    if (auto wg = wireGuardEndpoint(settings))
        return wg;

    // The settings themselves are the default place for the address. The first entry of vnext,
    // then of servers, replaces them if it is an object; an empty list or an odd first entry leads
    // on to the next key.
    QJsonObject server = settings;
    for (const QString &key : {QStringLiteral("vnext"), QStringLiteral("servers")}) {
        const QJsonArray list = objects(settings, key);
        if (!list.isEmpty() && list.first().isObject()) {
            server = list.first().toObject();
            break;
        }
    }
    const QJsonValue address = server.value(QStringLiteral("address"));
    const QJsonValue port = server.value(QStringLiteral("port"));
    // A port written as a string is rejected, but a fractional number or one beyond int passes
    // this test and is returned as port 0 by wholeInt.
    if (!address.isString() || !port.isDouble())
        return std::nullopt;
    return ServerAddress {address.toString(), wholeInt(port)};
}

// Judges by the outbound's protocol name alone. The first outbound that bears the tag, or without
// a tag the first proxy-protocol or wireguard one, settles the answer and ends the loop. A parsed
// outbound is answered with false before any JSON is read.
bool isUdpServer(const Profile &profile, const QString &tag)
{
    if (profile.outbound || profile.engineJson.isEmpty())
        return false;
    auto isUdp = [](const QString &protocol) {
        return protocol == QLatin1String("hysteria") || protocol == QLatin1String("wireguard");
    };
    for (const QJsonValue &v : objects(parse(profile.engineJson), QStringLiteral("outbounds"))) {
        const QJsonObject o = v.toObject();
        const QString protocol = str(o, QStringLiteral("protocol"));
        if (!tag.isEmpty()) {
            if (str(o, QStringLiteral("tag")) == tag)
                return isUdp(protocol);
        } else if (isProxyProtocol(protocol) || protocol == QLatin1String("wireguard")) {
            return isUdp(protocol);
        }
    }
    return false;
}

// Pools the selectors of all balancers and lists the tags that start with at least one of them, in
// outbound order. An outbound is added once even when several selectors fit: "proxy" and "proxy-a"
// both match "proxy-a1", which appears a single time.
QStringList balancerMembers(const Profile &profile)
{
    if (profile.engineJson.isEmpty())
        return {};
    const QJsonObject config = parse(profile.engineJson);
    QStringList prefixes;
    const QJsonObject routing = config.value(QStringLiteral("routing")).toObject();
    for (const QJsonValue &b : objects(routing, QStringLiteral("balancers"))) {
        for (const QJsonValue &s : objects(b.toObject(), QStringLiteral("selector"))) {
            if (s.isString())
                prefixes.append(s.toString());
        }
    }
    if (prefixes.isEmpty())
        return {};
    QStringList members;
    for (const QJsonValue &v : objects(config, QStringLiteral("outbounds"))) {
        const QJsonObject o = v.toObject();
        // An empty selector is a prefix of every string, so without this check it would also add
        // outbounds that have no tag.
        if (!hasString(o, QStringLiteral("tag")))
            continue;
        const QString tag = str(o, QStringLiteral("tag"));
        if (std::any_of(prefixes.cbegin(), prefixes.cend(), [&](const QString &p) { return tag.startsWith(p); }))
            members.append(tag);
    }
    return members;
}

} // namespace tavrine::EngineConfigBuilder
