// The tunnel of the MIXED and TUN modes: the engine's own TUN inbound or the
// object from which the core service plans an outside TUN provider, and the
// IPv6 edits that go with them.
#include "engine/steps/DesktopConfig.h"
#include "engine/steps/Ipv4Routes.h"
#include "engine/steps/StepJson.h"

#include <QFile>
#include <QFileInfo>

namespace tavrine::DesktopConfig {

using namespace stepjson;

namespace {

// The IPv6 block rule selects traffic by this tag, so it has to equal the tag of the tunnel
// inbound in the configuration.
const QString TunInTag = QStringLiteral("tun-in");

// Both tunnel builders take their addresses from here, IPv4 first. The IPv6 entry is the one that
// withoutTunIpv6 later removes from the gateway list.
QJsonArray addresses()
{
    return QJsonArray {TunAddress4, TunAddress6};
}

// Order and duplicates are kept. Blank entries have to go, because the caller reads an empty
// result as "no programs given".
QStringList trimmedNonEmpty(const QStringList &list)
{
    QStringList out;
    for (const QString &entry : list)
        if (const QString t = entry.trimmed(); !t.isEmpty())
            out.append(t);
    return out;
}

// Drops all IPv6 traffic of the tunnel; the core service also reads the key
// as the switch for its IPv4-only policy.
QJsonObject withIpv6Blocked(QJsonObject root)
{
    root.insert(QStringLiteral("tavrineIPv4Only"), true);
    QJsonObject routing = root.value(QStringLiteral("routing")).toObject();
    QJsonArray rules = routing.value(QStringLiteral("rules")).toArray();
    // Routing rules are tried in order and the first match wins. At index 0 this rule comes ahead
    // of any that would send IPv6 to a proxy.
    rules.insert(0,
                 QJsonObject {{QStringLiteral("inboundTag"), QJsonArray {TunInTag}},
                              {QStringLiteral("ip"), QJsonArray {QStringLiteral("::/0")}},
                              {QStringLiteral("outboundTag"), Block6Tag}});
    routing.insert(QStringLiteral("rules"), rules);
    root.insert(QStringLiteral("routing"), routing);
    QJsonArray outbounds = root.value(QStringLiteral("outbounds")).toArray();
    // The blackhole goes last because the engine uses the first outbound for traffic that no rule
    // matches; in front, it would swallow all of that. Neither this append nor the rule insert
    // looks for an earlier copy, so apply the function once per configuration.
    outbounds.append(
        QJsonObject {{QStringLiteral("tag"), Block6Tag}, {QStringLiteral("protocol"), QStringLiteral("blackhole")}});
    root.insert(QStringLiteral("outbounds"), outbounds);
    return root;
}

} // namespace

// Leaves the inbounds as they are and describes the tunnel in one object under TunProviderKey,
// replacing an object already there.
QString withTunProvider(const QString &config, const TunProvider &p, bool blockIpv6)
{
    QJsonObject root = parse(config);

    QJsonArray excluded;
    // A line is tried as an IPv4 network first and then as IPv6. What neither parser accepts is
    // dropped without an error, and accepted networks are written back in the parser's own text
    // form.
    for (const QString &line : p.excluded.split(QLatin1Char('\n'))) {
        if (const auto v4 = Cidr::parse(line))
            excluded.append(v4->toString());
        else if (const auto v6 = Cidr6::parse(line))
            excluded.append(v6->toString());
    }
    QStringList apps = trimmedNonEmpty(p.apps);
    const QStringList block = trimmedNonEmpty(p.block);

    QJsonObject tun {
        {QStringLiteral("provider"), p.provider}, {QStringLiteral("stack"), p.stack}, {QStringLiteral("name"), TunName},
        {QStringLiteral("address"), addresses()}, {QStringLiteral("mtu"), p.mtu},     {QStringLiteral("dns"), p.dns},
        {QStringLiteral("excluded"), excluded},
    };

    // The custom configuration and the program lists reach the result for this provider only; for
    // others they are ignored.
    if (p.provider == QLatin1String("singbox")) {
        const QJsonObject custom = parse(p.custom);
        // Custom text that parses to an empty object counts as not given, so the program list
        // stays in force.
        if (!custom.isEmpty()) {
            tun.insert(QStringLiteral("custom"), custom);
            apps.clear(); // a custom configuration sets its own per-program rules
        }
        // With apps {"a"} the mode is perAppMode. With no apps but block {"b"} it is "OFF" with an
        // empty apps list, so that the block list still has an object to travel in. With both
        // lists empty no perApp key is written and the mode goes unused.
        QString mode;
        if (!apps.isEmpty())
            mode = p.perAppMode;
        else if (!block.isEmpty())
            mode = QStringLiteral("OFF");
        if (!apps.isEmpty() || !block.isEmpty()) {
            QJsonObject perApp {{QStringLiteral("mode"), mode},
                                {QStringLiteral("apps"), QJsonArray::fromStringList(apps)}};
            if (!block.isEmpty())
                perApp.insert(QStringLiteral("block"), QJsonArray::fromStringList(block));
            tun.insert(QStringLiteral("perApp"), perApp);
        }
    }

    root.insert(TunProviderKey, tun);
    if (blockIpv6)
        root = withIpv6Blocked(root);
    return compact(root);
}

// The inbound's settings list the networks to capture and have no place for exclusions, so the
// excluded lines are parsed into networks and their complement becomes the route list.
QString withWindowsTun(const QString &config, int mtu, const QString &dns, const QString &excludedRoutes,
                       bool blockIpv6)
{
    QJsonObject root = parse(config);

    QList<Cidr> excluded4;
    QList<Cidr6> excluded6;
    for (const QString &line : excludedRoutes.split(QLatin1Char('\n'))) {
        if (const auto v4 = Cidr::parse(line))
            excluded4.append(*v4);
        else if (const auto v6 = Cidr6::parse(line))
            excluded6.append(*v6);
    }

    QJsonArray routes;
    for (const Cidr &net : Ipv4Routes::complement(excluded4))
        routes.append(net.toString());
    // With DNS through the tunnel, a DNS server inside an excluded network
    // must still be captured.
    if (root.value(QStringLiteral("tavrineDnsThroughVpn")) == QJsonValue(true)) {
        if (const auto server = Cidr::parse(dns)) {
            for (const Cidr &e : excluded4) {
                if (server->first() >= e.first() && server->last() <= e.last()) {
                    routes.append(dns + QLatin1String("/32"));
                    break;
                }
            }
        }
    }
    for (const Cidr6 &net : Ipv6Routes::complement(excluded6))
        routes.append(net.toString());

    QJsonObject settings {
        {QStringLiteral("name"), TunName},
        {QStringLiteral("mtu"), mtu},
        {QStringLiteral("gateway"), addresses()},
        {QStringLiteral("autoSystemRoutingTable"), routes},
        {QStringLiteral("autoOutboundsInterface"), QStringLiteral("auto")},
    };
    if (!dns.isEmpty())
        settings.insert(QStringLiteral("dns"), QJsonArray {dns});

    QJsonArray inbounds;
    for (const QJsonValue &v : root.value(QStringLiteral("inbounds")).toArray()) {
        QJsonObject inbound = v.toObject();
        if (v.isObject() && str(inbound, QStringLiteral("protocol")) == QLatin1String("tun")) {
            // The whole settings object is replaced, so nothing set there earlier survives; the
            // inbound's other keys, such as its tag, do. Inbounds of other protocols keep their
            // content and position.
            inbound.insert(QStringLiteral("settings"), settings);
            inbounds.append(inbound);
        } else {
            inbounds.append(v);
        }
    }
    root.insert(QStringLiteral("inbounds"), inbounds);
    if (blockIpv6)
        root = withIpv6Blocked(root);
    return compact(root);
}

// Takes the IPv6 entries out of a configuration that already has its tun inbound, without touching
// routing rules or the DNS setting.
QString withoutTunIpv6(const QString &config)
{
    QJsonObject root = parse(config);
    QJsonArray inbounds;
    for (const QJsonValue &v : root.value(QStringLiteral("inbounds")).toArray()) {
        QJsonObject inbound = v.toObject();
        if (!v.isObject() || str(inbound, QStringLiteral("protocol")) != QLatin1String("tun")) {
            inbounds.append(v);
            continue;
        }
        QJsonObject settings = inbound.value(QStringLiteral("settings")).toObject();
        for (const QString &key : {QStringLiteral("gateway"), QStringLiteral("autoSystemRoutingTable")}) {
            QJsonArray kept;
            for (const QJsonValue &entry : settings.value(key).toArray())
                if (!entry.toString().contains(QLatin1Char(':')))
                    kept.append(entry);
            settings.insert(key, kept);
        }
        inbound.insert(QStringLiteral("settings"), settings);
        inbounds.append(inbound);
    }
    root.insert(QStringLiteral("inbounds"), inbounds);
    return compact(root);
}

// A missing interface file means that the system offers no IPv6 at all. Otherwise the switch file
// decides: "1" with its line end trimmed means disabled, and a switch that cannot be opened counts
// as IPv6 being present.
bool ipv6Missing(const Ipv6Probe &probe)
{
    if (!QFileInfo::exists(probe.ifInet6))
        return true;
    QFile file(probe.disableSwitch);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return file.readAll().trimmed() == "1";
}

} // namespace tavrine::DesktopConfig
