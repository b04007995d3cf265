// A routing profile written into a finished configuration: its rules in the
// profile's order, the rules for its own DNS servers, and its DNS section.
#include "engine/steps/ConfigSteps.h"

#include "engine/EngineConfigBuilder.h"
#include "engine/steps/StepJson.h"
#include "util/TextParts.h"

namespace tavrine::EngineConfigBuilder {

namespace {

using stepjson::objectList;
using stepjson::toArray;

// Where a rule sends its traffic: ("outboundTag" or "balancerTag", value).
using Target = std::optional<std::pair<QString, QString>>;

// A rule that sends all remaining traffic to a balancer, else the first
// outbound that reaches a server.
Target proxyTarget(const QList<QJsonObject> &rules, const QList<QJsonObject> &outbounds)
{
    // A rule with a key outside this set, such as "domain" or "inboundTag", takes only part of the
    // traffic and cannot stand for the default route.
    static const QSet<QString> catchAllKeys {QStringLiteral("balancerTag"), QStringLiteral("network"),
                                             QStringLiteral("type"), QStringLiteral("ruleTag")};
    for (auto it = rules.crbegin(); it != rules.crend(); ++it) {
        if (!it->contains(QStringLiteral("balancerTag")))
            continue;
        const QStringList keys = it->keys();
        if (!std::all_of(keys.begin(), keys.end(), [](const QString &k) { return catchAllKeys.contains(k); }))
            continue;
        const QJsonValue balancer = it->value(QStringLiteral("balancerTag"));
        if (balancer.isString())
            return std::make_pair(QStringLiteral("balancerTag"), balancer.toString());
        break; // an unusable balancer: fall back to the first proxy outbound
    }
    for (const QJsonObject &o : outbounds) {
        if (!ProxyProtocols.contains(str(o, QStringLiteral("protocol"))))
            continue;
        // The first outbound with a proxy protocol decides alone. If its tag is not a string the
        // result is empty, and withRouting then writes neither the profile's proxy rules nor the
        // rule for the remote DNS server.
        const QJsonValue tag = o.value(QStringLiteral("tag"));
        if (tag.isString())
            return std::make_pair(QStringLiteral("outboundTag"), tag.toString());
        return std::nullopt;
    }
    return std::nullopt;
}

QJsonObject dnsServerRule(const QString &suffix, const QString &ip, const QString &type,
                          const std::pair<QString, QString> &target)
{
    // Matches on address and port together, so other traffic to the same address still follows the
    // later rules. DoH queries travel over HTTPS, hence 443; other types use 53.
    return QJsonObject {
        {QStringLiteral("ruleTag"), DnsServerRuleStem + QLatin1Char('-') + suffix},
        {QStringLiteral("ip"), QJsonArray {ip}},
        {QStringLiteral("port"), type == RoutingProfile::DnsDoh ? QStringLiteral("443") : QStringLiteral("53")},
        {target.first, target.second}};
}

bool hasTag(const QList<QJsonObject> &outbounds, const QString &tag)
{
    return std::any_of(outbounds.begin(), outbounds.end(),
                       [&](const QJsonObject &o) { return str(o, QStringLiteral("tag")) == tag; });
}

} // namespace

QStringList withKnownTags(const QStringList &entries, const std::optional<QSet<QString>> &geoip,
                          const std::optional<QSet<QString>> &geosite)
{
    QStringList out;
    for (const QString &entry : entries) {
        const QString lowered = entry.trimmed().toLower();
        const std::optional<QSet<QString>> *known = nullptr;
        QString code;
        if (lowered.startsWith(QLatin1String("geoip:"))) {
            known = &geoip;
            code = lowered.mid(6);
        } else if (lowered.startsWith(QLatin1String("geosite:"))) {
            known = &geosite;
            code = lowered.mid(8);
        }
        // Entries without a geo prefix pass unchecked, and so do geo entries when no tag set was
        // given: an absent set means unknown, while an empty one would drop every entry of its
        // kind.
        if (!known || !known->has_value()) {
            out.append(entry);
            continue;
        }
        // The attribute and the negation are not part of the list's name, so they are cut for the
        // lookup only and the entry goes out as written. "geosite:google@ads" looks up "google"
        // and "geoip:!cn" looks up "cn". The sets must hold lower-case names, because the text was
        // lowered above.
        code = before(code, QStringLiteral("@"));
        if (code.startsWith(QLatin1Char('!')))
            code.remove(0, 1);
        if ((*known)->contains(code))
            out.append(entry);
    }
    return out;
}

QJsonObject withRouting(QJsonObject config, const ConfigTweaks &tweaks)
{
    // The caller must have set tweaks.routing; it is dereferenced without a check.
    const RoutingProfile &p = *tweaks.routing;
    const QList<QJsonObject> outbounds = objectList(config.value(QStringLiteral("outbounds")));
    QJsonObject routing = config.value(QStringLiteral("routing")).toObject();
    const QList<QJsonObject> rules = objectList(routing.value(QStringLiteral("rules")));

    // Taken from the incoming rules and outbounds, before the profile adds its own, so the target
    // is the configuration's own server or balancer.
    const Target proxy = proxyTarget(rules, outbounds);
    const std::pair<QString, QString> direct {QStringLiteral("outboundTag"), RoutingDirectTag};
    const std::pair<QString, QString> block {QStringLiteral("outboundTag"), RoutingBlockTag};

    // An unknown order is replaced as a whole by the default. This matters because any word other
    // than "proxy" or "direct" is treated as block below.
    const QString order =
        RoutingProfile::RouteOrders.contains(p.routeOrder) ? p.routeOrder : RoutingProfile::DefaultRouteOrder;
    const QStringList words = order.split(QLatin1Char('-'));
    QList<QJsonObject> profileRules;
    // All domain rules come before the first IP rule, so a name match decides before any address
    // range is tried. For the words block, direct, proxy that means domain rules in this order,
    // then IP rules in the same order.
    for (const bool domains : {true, false}) {
        for (const QString &word : words) {
            const Target target = word == QLatin1String("proxy") ? proxy
                : word == QLatin1String("direct")                ? Target(direct)
                                                                 : Target(block);
            const QStringList entries =
                withKnownTags(domains ? p.sites(word) : p.ips(word), tweaks.geoipTags, tweaks.geositeTags);
            if (!target || entries.isEmpty())
                continue;
            // Domains and addresses get separate rules because the conditions within one rule must
            // all hold; a joint rule would match only traffic that meets both.
            profileRules.append(QJsonObject {
                {domains ? QStringLiteral("domain") : QStringLiteral("ip"), QJsonArray::fromStringList(entries)},
                {target->first, target->second}});
        }
    }

    // The profile's own DNS servers are reached the way their names resolve:
    // the remote one through the server, the domestic one directly.
    QList<QJsonObject> dnsRules;
    // The remote rule needs a proxy target. The domestic one does not, since the direct outbound
    // it names is added below if it is missing.
    if (const QString ip = p.remoteDnsIp.trimmed(); !ip.isEmpty() && proxy)
        dnsRules.append(dnsServerRule(QStringLiteral("remote"), ip, p.remoteDnsType, *proxy));
    if (const QString ip = p.domesticDnsIp.trimmed(); !ip.isEmpty())
        dnsRules.append(dnsServerRule(QStringLiteral("domestic"), ip, p.domesticDnsType, direct));

    QSet<QString> dnsOutboundTags;
    for (const QJsonObject &o : outbounds)
        if (str(o, QStringLiteral("protocol")) == QLatin1String("dns") && o.value(QStringLiteral("tag")).isString())
            dnsOutboundTags.insert(o.value(QStringLiteral("tag")).toString());
    // Counts the unbroken run of DNS rules at the head and stops at the first other rule. For DNS,
    // DNS, other, DNS the count is 2, and the last one keeps its place among the rest.
    qsizetype leading = 0;
    while (leading < rules.size()) {
        const QJsonValue target = rules[leading].value(QStringLiteral("outboundTag"));
        if (!target.isString() || !dnsOutboundTags.contains(target.toString()))
            break;
        ++leading;
    }

    // The order decides, as the first match wins. The DNS server rules lead, or a rule that hands
    // port 53 to a DNS outbound would catch the queries to those servers. The profile rules must
    // precede the remaining ones, where a balancer catch-all would leave them nothing.
    QList<QJsonObject> newRules = dnsRules + rules.mid(0, leading) + profileRules + rules.mid(leading);
    // Sends what no rule matched direct. It comes last, so a catch-all already in the
    // configuration still wins. With globalProxy set, unmatched traffic goes to the first
    // outbound.
    if (!p.globalProxy)
        newRules.append(QJsonObject {{QStringLiteral("network"), QStringLiteral("tcp,udp")},
                                     {QStringLiteral("outboundTag"), RoutingDirectTag}});

    QJsonArray newOutbounds = toArray(outbounds);
    // An outbound that already has the tag is kept with its own settings. New ones go to the end
    // so that the first outbound remains the default.
    if (!hasTag(outbounds, RoutingDirectTag))
        newOutbounds.append(QJsonObject {
            {QStringLiteral("tag"), RoutingDirectTag},
            {QStringLiteral("protocol"), QStringLiteral("freedom")},
            {QStringLiteral("settings"), QJsonObject {{QStringLiteral("domainStrategy"), QStringLiteral("UseIP")}}}});
    if (!hasTag(outbounds, RoutingBlockTag))
        newOutbounds.append(
            QJsonObject {{QStringLiteral("tag"), RoutingBlockTag},
                         {QStringLiteral("protocol"), QStringLiteral("blackhole")},
                         {QStringLiteral("settings"),
                          QJsonObject {{QStringLiteral("response"),
                                        QJsonObject {{QStringLiteral("type"), QStringLiteral("http")}}}}}});

    // The incoming domainStrategy is always replaced. With "AsIs" the engine does not resolve
    // names for routing, so IP rules do not match a connection known only by name.
    routing.insert(QStringLiteral("rules"), toArray(newRules));
    routing.insert(QStringLiteral("domainStrategy"),
                   p.domainStrategy.isEmpty() ? QStringLiteral("AsIs") : p.domainStrategy);
    config.insert(QStringLiteral("routing"), routing);
    config.insert(QStringLiteral("outbounds"), newOutbounds);

    // Has to come before the fakedns step, which puts its entry into the server list written here.
    config.insert(QStringLiteral("dns"),
                  profileDns(config.value(QStringLiteral("dns")).toObject(), p,
                             withKnownTags(p.proxyDomains, tweaks.geoipTags, tweaks.geositeTags),
                             withKnownTags(p.directDomains, tweaks.geoipTags, tweaks.geositeTags),
                             tweaks.queryStrategy));

    if (p.fakeDns) {
        // The /15 holds 131072 addresses, so a pool of 10000 fits.
        config.insert(QStringLiteral("fakedns"),
                      QJsonArray {QJsonObject {{QStringLiteral("ipPool"), QStringLiteral("198.18.0.0/15")},
                                               {QStringLiteral("poolSize"), 10000}}});
        // The pool hands out addresses only as a DNS server of its own, first
        // so that it answers before the real ones; the engine's own lookups
        // pass it by.
        QJsonObject dns = config.value(QStringLiteral("dns")).toObject();
        QJsonArray servers = dns.value(QStringLiteral("servers")).toArray();
        // The list may be the incoming one, kept when the profile names no usable server, and may
        // already hold the entry.
        if (!servers.contains(QJsonValue(QStringLiteral("fakedns"))))
            servers.prepend(QStringLiteral("fakedns"));
        dns.insert(QStringLiteral("servers"), servers);
        config.insert(QStringLiteral("dns"), dns);
        QJsonArray inbounds;
        for (const QJsonValue &v : config.value(QStringLiteral("inbounds")).toArray()) {
            QJsonObject in = v.toObject();
            // Other inbounds, and a TUN inbound without a sniffing object, are copied as they are,
            // so the list keeps its length and order.
            if (!v.isObject() || str(in, QStringLiteral("tag")) != TunTag
                || !in.value(QStringLiteral("sniffing")).isObject()) {
                inbounds.append(v);
                continue;
            }
            QJsonObject sniffing = in.value(QStringLiteral("sniffing")).toObject();
            QJsonArray dest = sniffing.value(QStringLiteral("destOverride")).toArray();
            // Lets sniffing turn a pool address back into the name it stands for. Without it,
            // rules and outbounds would see an address that leads nowhere.
            if (!dest.contains(QJsonValue(QStringLiteral("fakedns"))))
                dest.append(QStringLiteral("fakedns"));
            sniffing.insert(QStringLiteral("destOverride"), dest);
            in.insert(QStringLiteral("sniffing"), sniffing);
            inbounds.append(in);
        }
        config.insert(QStringLiteral("inbounds"), inbounds);
    }
    return config;
}

QJsonValue dnsServer(const QString &type, const QString &domain, const QString &ip)
{
    // The kind of value tells callers what they got: a string is a DoH URL, an object a plain
    // server on port 53, and Undefined means no server. DoH with a blank domain falls through to
    // the plain form if there is an address.
    if (type == RoutingProfile::DnsDoh && !domain.trimmed().isEmpty())
        return domain.trimmed();
    if (!ip.trimmed().isEmpty())
        return QJsonObject {{QStringLiteral("address"), ip.trimmed()}, {QStringLiteral("port"), 53}};
    return QJsonValue(QJsonValue::Undefined);
}

QJsonObject withDomains(const QJsonValue &server, const QStringList &domains)
{
    // A server written as a string has no place for a domain list, so it first becomes an object
    // with the string as its address.
    QJsonObject out =
        server.isObject() ? server.toObject() : QJsonObject {{QStringLiteral("address"), server.toString()}};
    out.insert(QStringLiteral("domains"), QJsonArray::fromStringList(domains));
    return out;
}

QJsonObject profileDns(const QJsonObject &dns, const RoutingProfile &p, const QStringList &remoteDomains,
                       const QStringList &domesticDomains, const QString &queryStrategy)
{
    const QJsonValue remote = dnsServer(p.remoteDnsType, p.remoteDnsDomain, p.remoteDnsIp);
    const QJsonValue domestic = dnsServer(p.domesticDnsType, p.domesticDnsDomain, p.domesticDnsIp);

    QJsonObject hosts = dns.value(QStringLiteral("hosts")).toObject();
    // Later entries win: the profile's hosts replace incoming ones of the same name, and the DoH
    // entries below replace both.
    for (auto it = p.dnsHosts.cbegin(); it != p.dnsHosts.cend(); ++it) // QMap: ascending keys
        hosts.insert(it.key(), it.value());
    // A DoH server's host name resolves to the address given with it.
    if (remote.isString() && !p.remoteDnsIp.trimmed().isEmpty())
        hosts.insert(hostOfUrl(remote.toString()), p.remoteDnsIp.trimmed());
    // Only the string form has a host name to resolve. Pinning it spares the engine a lookup that
    // would need a working DNS server first.
    if (domestic.isString() && !p.domesticDnsIp.trimmed().isEmpty())
        hosts.insert(hostOfUrl(domestic.toString()), p.domesticDnsIp.trimmed());

    QJsonArray servers;
    // The remote server goes in once for all names and again with its own domains; the domestic
    // one only with domains, so it never serves as a general resolver. If both have domains the
    // list has three entries: remote, remote with domains, domestic with domains.
    if (!remote.isUndefined()) {
        servers.append(remote);
        if (!remoteDomains.isEmpty())
            servers.append(withDomains(remote, remoteDomains));
    }
    if (!domestic.isUndefined() && !domesticDomains.isEmpty())
        servers.append(withDomains(domestic, domesticDomains));
    // Reached when the profile names no server, or only a domestic one without domains; the
    // incoming servers then stay in use.
    if (servers.isEmpty())
        servers = dns.value(QStringLiteral("servers")).toArray();

    QJsonObject out = dns;
    out.insert(QStringLiteral("servers"), servers);
    out.insert(QStringLiteral("hosts"), hosts);
    // Replaces any incoming tag. The withPerApp step reads it to include the engine's own queries
    // in its rules for chained configurations.
    out.insert(QStringLiteral("tag"), DnsTag);
    // An empty strategy leaves the incoming value in place.
    if (!queryStrategy.isEmpty())
        out.insert(QStringLiteral("queryStrategy"), queryStrategy);
    return out;
}

} // namespace tavrine::EngineConfigBuilder
