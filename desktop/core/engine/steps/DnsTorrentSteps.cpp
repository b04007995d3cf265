// The local DNS inbound and the torrent bypass.
#include "engine/steps/ConfigSteps.h"

#include "engine/EngineConfigBuilder.h"

namespace tavrine::EngineConfigBuilder {

// Finds or adds a DNS outbound, adds the inbound, then puts two rules ahead of the existing ones.
// Changes are made on copies of the sections, which take effect when they are inserted back at the
// end.
QJsonObject withLocalDns(QJsonObject config, int port)
{
    QJsonArray outbounds = config.value(QStringLiteral("outbounds")).toArray();
    QString target;
    for (const QJsonValue &v : outbounds) {
        const QJsonObject o = v.toObject();
        // The first DNS outbound decides. If it has no tag, no rule can point to it, so the target
        // stays empty and an own outbound is added below.
        if (str(o, QStringLiteral("protocol")) == QLatin1String("dns")) {
            target = str(o, QStringLiteral("tag"));
            break;
        }
    }
    if (target.isEmpty()) {
        // No usable DNS outbound: add our own, dialing through the first
        // outbound that reaches a server.
        static const QStringList local {QStringLiteral("freedom"), QStringLiteral("blackhole"), QStringLiteral("dns"),
                                        QStringLiteral("loopback")};
        // Stays empty when no tagged outbound reaches a server; the DNS outbound is then made with
        // an empty dialer tag.
        QString dialer;
        for (const QJsonValue &v : outbounds) {
            const QJsonObject o = v.toObject();
            if (!local.contains(str(o, QStringLiteral("protocol"))) && !str(o, QStringLiteral("tag")).isEmpty()) {
                dialer = str(o, QStringLiteral("tag"));
                break;
            }
        }
        // Appended, not put in front, because the first outbound is the engine's default for
        // unmatched traffic.
        outbounds.append(ownDnsOutbound(OwnDnsOutTag, dialer));
        target = OwnDnsOutTag;
    }

    QJsonArray inbounds = config.value(QStringLiteral("inbounds")).toArray();
    // This protocol forwards to a fixed destination, so each query arriving on the port is treated
    // as bound for port 53 of the primary resolver. The rules below then hand it to the DNS
    // outbound.
    inbounds.append(QJsonObject {{QStringLiteral("tag"), DnsInTag},
                                 {QStringLiteral("listen"), QStringLiteral("127.0.0.1")},
                                 {QStringLiteral("port"), port},
                                 {QStringLiteral("protocol"), QStringLiteral("dokodemo-door")},
                                 {QStringLiteral("settings"),
                                  QJsonObject {{QStringLiteral("address"), primaryResolver},
                                               {QStringLiteral("port"), 53},
                                               {QStringLiteral("network"), QStringLiteral("tcp,udp")}}}});

    QJsonObject routing = config.value(QStringLiteral("routing")).toObject();
    // Both rules stand before the profile's own, which could otherwise send the queries elsewhere.
    // The first takes port 53 from the inbound and the TUN; the second takes whatever else enters
    // by the inbound, while other TUN traffic goes on to the later rules.
    QJsonArray rules {
        QJsonObject {{QStringLiteral("inboundTag"), QJsonArray {DnsInTag, TunTag}},
                     {QStringLiteral("port"), QStringLiteral("53")},
                     {QStringLiteral("outboundTag"), target}},
        QJsonObject {{QStringLiteral("inboundTag"), QJsonArray {DnsInTag}}, {QStringLiteral("outboundTag"), target}},
    };
    for (const QJsonValue &v : routing.value(QStringLiteral("rules")).toArray())
        rules.append(v);
    routing.insert(QStringLiteral("rules"), rules);
    config.insert(QStringLiteral("inbounds"), inbounds);
    config.insert(QStringLiteral("outbounds"), outbounds);
    config.insert(QStringLiteral("routing"), routing);
    return config;
}

// Splits the rules after the leading DNS ones and puts the torrent rules in the gap. The tweaks
// pipeline runs the local DNS step later, so that step's rules end up ahead of these.
QJsonObject withTorrentBypass(QJsonObject config, const QStringList &clients)
{
    QJsonArray outbounds = config.value(QStringLiteral("outbounds")).toArray();
    QJsonObject routing = config.value(QStringLiteral("routing")).toObject();
    const QJsonArray rules = routing.value(QStringLiteral("rules")).toArray();

    // Tags of all DNS outbounds, needed to recognise the rules that lead to one of them.
    QSet<QString> dnsTags;
    bool haveDirect = false;
    for (const QJsonValue &v : outbounds) {
        const QJsonObject o = v.toObject();
        if (str(o, QStringLiteral("protocol")) == QLatin1String("dns") && o.value(QStringLiteral("tag")).isString())
            dnsTags.insert(o.value(QStringLiteral("tag")).toString());
        haveDirect = haveDirect || str(o, QStringLiteral("tag")) == RoutingDirectTag;
    }

    // DNS rules stay in front, so that torrent port rules never catch DNS.
    qsizetype leading = 0;
    // Counts the unbroken run of DNS rules at the start. For the order DNS, DNS, domain, DNS it
    // stops at 2, and the last DNS rule stays behind the torrent rules. A rule counts by its
    // target, its source or its rule tag.
    for (; leading < rules.size(); ++leading) {
        const QJsonObject rule = rules[leading].toObject();
        const QJsonValue target = rule.value(QStringLiteral("outboundTag"));
        const bool toDns = target.isString() && dnsTags.contains(target.toString());
        const bool fromDns = rule.value(QStringLiteral("inboundTag")).toArray().contains(QJsonValue(DnsTag));
        const bool dnsServer = str(rule, QStringLiteral("ruleTag")).startsWith(DnsServerRuleStem);
        if (!toDns && !fromDns && !dnsServer)
            break;
    }

    QJsonArray newRules;
    for (qsizetype i = 0; i < leading; ++i)
        newRules.append(rules[i]);
    // An empty client list leaves out the process rule alone; the protocol and port rules are
    // added regardless.
    if (!clients.isEmpty())
        newRules.append(QJsonObject {{QStringLiteral("process"), QJsonArray::fromStringList(clients)},
                                     {QStringLiteral("outboundTag"), RoutingDirectTag}});
    // The engine learns the protocol by sniffing, so this rule can match only where the inbound
    // sniffs. The port rule does not depend on that.
    newRules.append(QJsonObject {{QStringLiteral("protocol"), QJsonArray {QStringLiteral("bittorrent")}},
                                 {QStringLiteral("outboundTag"), RoutingDirectTag}});
    newRules.append(
        QJsonObject {{QStringLiteral("port"), TorrentPorts}, {QStringLiteral("outboundTag"), RoutingDirectTag}});
    for (qsizetype i = leading; i < rules.size(); ++i)
        newRules.append(rules[i]);

    routing.insert(QStringLiteral("rules"), newRules);
    config.insert(QStringLiteral("routing"), routing);
    // The new rules need an outbound with this tag. It is added once, and at the end, so the
    // default outbound stays the same.
    if (!haveDirect) {
        outbounds.append(QJsonObject {{QStringLiteral("tag"), RoutingDirectTag},
                                      {QStringLiteral("protocol"), QStringLiteral("freedom")}});
        config.insert(QStringLiteral("outbounds"), outbounds);
    }
    return config;
}

} // namespace tavrine::EngineConfigBuilder
