/*
 * Checks how a routing profile is merged into an engine configuration held as JSON: the order and
 * targets of the rules, the outbounds added for them, the DNS section and the fake DNS settings.
 * The RoutingRules tests take the profile from sixLists, change the fields under test, wrap it
 * with tweaksWith and hand it to withRouting together with a small configuration parsed by obj.
 * rulesOf and shape then cut the result down to short strings, so that one comparison covers both
 * the content and the order of the rules. withKnownTags, profileDns and dnsServer are also called
 * directly. The tests share nothing but constants, so they can run in any order.
 */
#include "engine/steps/ConfigSteps.h"

#include "StepFixtures.h"

#include <gtest/gtest.h>

using namespace tavrine;
using namespace tavrine::EngineConfigBuilder;
using tavrine::test::compact;
using tavrine::test::obj;

namespace {

// A configuration that already has its own DNS section, balancer, rules and direct, block and dns
// outbounds, so tests can tell what is kept from what is replaced. Its first rule sends port 53 to
// an outbound of protocol dns, which decides where that rule ends up.
const QString ShareLike = QStringLiteral(
    R"({"dns":{"servers":["1.1.1.1"],"hosts":{"keep.me":"1.2.3.4","a.example":"9.9.9.9"},"disableCache":true},)"
    R"("inbounds":[{"tag":"tun-in","protocol":"socks","sniffing":{"enabled":true,"destOverride":["http","tls"]}},{"tag":"x","sniffing":{"destOverride":[]}}],)"
    R"("outbounds":[{"tag":"proxy","protocol":"vless"},{"tag":"direct","protocol":"freedom"},{"tag":"block","protocol":"blackhole"},{"tag":"dns-out","protocol":"dns"}],)"
    R"("routing":{"domainStrategy":"IPOnDemand","balancers":[{"tag":"b"}],"rules":[{"inboundTag":["tun-in"],"port":"53","outboundTag":"dns-out"},{"ip":["10.0.0.0/8"],"outboundTag":"direct"}]}})");

// Gives each of the six lists exactly one distinct entry, so a rule can be traced back to its list
// by its first matcher. The DNS addresses are emptied and globalProxy is set, which keeps the DNS
// server rules and the closing catch-all out of the result unless a test asks for them.
RoutingProfile sixLists()
{
    RoutingProfile p;
    p.proxyDomains = {"geosite:p"};
    p.directDomains = {"geosite:d"};
    p.blockDomains = {"geosite:b"};
    p.proxyIps = {"1.0.0.0/8"};
    p.directIps = {"2.0.0.0/8"};
    p.blockIps = {"3.0.0.0/8"};
    p.remoteDnsIp = QString();
    p.domesticDnsIp = QString();
    p.globalProxy = true;
    return p;
}

QJsonArray rulesOf(const QJsonObject &config)
{
    return config.value("routing").toObject().value("rules").toArray();
}

// "domain:p>proxy" for each rule, to compare orders at a glance.
QStringList shape(const QJsonArray &rules)
{
    QStringList out;
    for (const QJsonValue &v : rules) {
        const QJsonObject r = v.toObject();
        // The order of these checks matters: a DNS server rule also has an ip list, and would show
        // up as "ip:" if ruleTag were not looked at first. Only the first entry of a list is
        // shown, and a rule with just a port or a network becomes "other".
        const QString matcher = r.contains("ruleTag") ? r.value("ruleTag").toString()
            : r.contains("domain")                    ? "domain:" + r.value("domain").toArray()[0].toString()
            : r.contains("ip")                        ? "ip:" + r.value("ip").toArray()[0].toString()
                                                      : QStringLiteral("other");
        out.append(matcher + '>' + r.value(r.contains("balancerTag") ? "balancerTag" : "outboundTag").toString());
    }
    return out;
}

ConfigTweaks tweaksWith(const RoutingProfile &p)
{
    ConfigTweaks t;
    t.routing = p;
    return t;
}

} // namespace

TEST(RoutingRules, SixOrdersGiveSixRulesInOrder)
{
    // The configuration has no direct or block outbound, yet rules may point at tavrine-direct and
    // tavrine-block, because withRouting adds those two itself.
    const QJsonObject config = obj(QStringLiteral(R"({"outbounds":[{"tag":"proxy","protocol":"vless"}]})"));
    const QMap<QString, QString> target {{"proxy", "proxy"}, {"direct", "tavrine-direct"}, {"block", "tavrine-block"}};
    const QMap<QString, QString> domain {{"proxy", "geosite:p"}, {"direct", "geosite:d"}, {"block", "geosite:b"}};
    const QMap<QString, QString> ip {{"proxy", "1.0.0.0/8"}, {"direct", "2.0.0.0/8"}, {"block", "3.0.0.0/8"}};
    // Three values that are not in RouteOrders follow the valid ones: a repeated word, an empty
    // string and a valid order in the wrong case. Each must behave like DefaultRouteOrder, so the
    // lookup is exact and case-sensitive.
    QStringList orders = RoutingProfile::RouteOrders;
    orders << "proxy-proxy-block"
           << ""
           << "Block-Direct-Proxy";
    for (const QString &order : orders) {
        RoutingProfile p = sixLists();
        p.routeOrder = order;
        const QStringList words =
            (RoutingProfile::RouteOrders.contains(order) ? order : RoutingProfile::DefaultRouteOrder).split('-');
        QStringList expected;
        for (const QString &w : words)
            expected << "domain:" + domain[w] + '>' + target[w];
        for (const QString &w : words)
            expected << "ip:" + ip[w] + '>' + target[w];
        EXPECT_EQ(shape(rulesOf(withRouting(config, tweaksWith(p)))), expected) << order.toStdString();
    }
}

TEST(RoutingRules, LayoutAroundTheConfigurationsOwnRules)
{
    RoutingProfile p = sixLists();
    // With the ip lists empty, the one "ip:" rule in the result must be the configuration's own.
    p.proxyIps.clear();
    p.directIps.clear();
    p.blockIps.clear();
    // Without globalProxy a last rule sends whatever matched nothing before it to tavrine-direct.
    p.globalProxy = false;
    p.remoteDnsType = "DoH";
    p.remoteDnsIp = " 8.8.8.8 ";
    p.domesticDnsType = "DoU";
    p.domesticDnsIp = "77.88.8.8";
    p.domainStrategy = QString();
    const QJsonObject out = withRouting(obj(ShareLike), tweaksWith(p));
    // From front to back: the rules for the two DNS servers, the configuration's own leading DNS
    // rule, the profile's domain rules, the remaining rules of the configuration and the
    // catch-all. Engine rules are tried from the top, so moving a group changes which rule wins.
    EXPECT_EQ(shape(rulesOf(out)),
              (QStringList {"tavrine-dns-server-remote>proxy", "tavrine-dns-server-domestic>tavrine-direct",
                            "other>dns-out", "domain:geosite:b>tavrine-block", "domain:geosite:d>tavrine-direct",
                            "domain:geosite:p>proxy", "ip:10.0.0.0/8>direct", "other>tavrine-direct"}));
    // The spaces around the address are trimmed, and the port follows the server type: 443 for DoH
    // here, 53 for DoU in the next check. QJsonObject keeps its keys sorted, so an expected text
    // that is not passed through compact must list them alphabetically.
    EXPECT_EQ(compact(rulesOf(out)[0].toObject()),
              QStringLiteral(
                  R"({"ip":["8.8.8.8"],"outboundTag":"proxy","port":"443","ruleTag":"tavrine-dns-server-remote"})"));
    EXPECT_EQ(
        compact(rulesOf(out)[1].toObject()),
        QStringLiteral(
            R"({"ip":["77.88.8.8"],"outboundTag":"tavrine-direct","port":"53","ruleTag":"tavrine-dns-server-domestic"})"));
    EXPECT_EQ(compact(rulesOf(out).last().toObject()),
              QStringLiteral(R"({"network":"tcp,udp","outboundTag":"tavrine-direct"})"));

    const QJsonObject routing = out.value("routing").toObject();
    // An empty strategy in the profile is written as AsIs and replaces the configuration's
    // IPOnDemand, while the balancers next to it stay as they were.
    EXPECT_EQ(routing.value("domainStrategy"), QJsonValue("AsIs"));
    EXPECT_EQ(routing.value("balancers"), obj(ShareLike).value("routing").toObject().value("balancers"));
    // The existing direct and block outbounds are not reused, even though their protocols would
    // fit. The two tavrine outbounds are appended at the end, which leaves the first outbound, the
    // engine's default, in place.
    EXPECT_EQ(
        compact(out.value("outbounds").toArray()),
        compact(QStringLiteral(
            R"([{"tag":"proxy","protocol":"vless"},{"tag":"direct","protocol":"freedom"},{"tag":"block","protocol":"blackhole"},)"
            R"({"tag":"dns-out","protocol":"dns"},{"tag":"tavrine-direct","protocol":"freedom","settings":{"domainStrategy":"UseIP"}},)"
            R"({"tag":"tavrine-block","protocol":"blackhole","settings":{"response":{"type":"http"}}}])")));
}

TEST(RoutingRules, ProxyTargetTable)
{
    // Where proxied traffic goes: the last rule that has a balancerTag and no matcher decides,
    // otherwise the first outbound that is a proxy. In the third case the last catch-all holds the
    // number 5, and the search does not step back to balancer A but goes on to the outbounds.
    // Likewise a first proxy outbound without a tag ends the search, although a tagged one follows
    // it.
    const struct {
        const char *name;
        const char *config;
        const char *proxyRule; // the proxy domain rule's target, or nullptr for no proxy rule
    } cases[] = {
        {"last catch-all balancer rule",
         R"({"outbounds":[{"tag":"p","protocol":"vless"}],"routing":{"rules":[{"balancerTag":"B","network":"tcp"}]}})",
         "balancerTag=B"},
        {"a balancer rule with a matcher is no catch-all; an earlier one with ruleTag is",
         R"({"outbounds":[{"tag":"p","protocol":"vless"}],"routing":{"rules":[{"balancerTag":"A","ruleTag":"r"},{"balancerTag":"B","domain":["x"]}]}})",
         "balancerTag=A"},
        {"catch-all whose balancer is no string: the first proxy outbound",
         R"({"outbounds":[{"tag":"p","protocol":"vless"}],"routing":{"rules":[{"balancerTag":"A","network":"tcp"},{"balancerTag":5}]}})",
         "outboundTag=p"},
        {"first proxy outbound",
         R"({"outbounds":[{"tag":"d","protocol":"freedom"},{"tag":"p","protocol":"shadowsocks"}]})", "outboundTag=p"},
        {"first proxy outbound without a tag", R"({"outbounds":[{"protocol":"vless"},{"tag":"p","protocol":"vmess"}]})",
         nullptr},
        {"only freedom and blackhole",
         R"({"outbounds":[{"tag":"d","protocol":"freedom"},{"tag":"b","protocol":"blackhole"}]})", nullptr},
    };
    RoutingProfile p = sixLists();
    // Both DNS addresses are set so that each case can also show whether its server rule is
    // written.
    p.remoteDnsIp = "9.9.9.9";
    p.domesticDnsIp = "8.8.4.4";
    for (const auto &c : cases) {
        const QJsonArray rules = rulesOf(withRouting(obj(QString::fromUtf8(c.config)), tweaksWith(p)));
        QString proxyTarget;
        bool remoteRule = false;
        bool domesticRule = false;
        for (const QJsonValue &v : rules) {
            const QJsonObject r = v.toObject();
            // Comparing the whole array finds the rule made from proxyDomains, whatever its
            // position.
            if (r.value("domain") == QJsonValue(QJsonArray {"geosite:p"}))
                proxyTarget = r.contains("balancerTag") ? "balancerTag=" + r.value("balancerTag").toString()
                                                        : "outboundTag=" + r.value("outboundTag").toString();
            remoteRule = remoteRule || r.value("ruleTag") == QJsonValue("tavrine-dns-server-remote");
            domesticRule = domesticRule || r.value("ruleTag") == QJsonValue("tavrine-dns-server-domestic");
            if (r.value("domain") == QJsonValue(QJsonArray {"geosite:p"}) && r.contains("balancerTag")) {
                // A rule must name one target, so a balancer takes the place of the outbound tag.
                EXPECT_FALSE(r.contains("outboundTag")) << c.name;
            }
        }
        EXPECT_EQ(proxyTarget, c.proxyRule ? QString::fromUtf8(c.proxyRule) : QString()) << c.name;
        // The remote DNS server is reached through the proxy target, so its rule disappears
        // together with the proxy rule. The domestic one goes to tavrine-direct and is present in
        // every case.
        EXPECT_EQ(remoteRule, c.proxyRule != nullptr) << c.name;
        EXPECT_TRUE(domesticRule) << c.name;
    }
}

TEST(RoutingRules, LeadingDnsRulesNeedADnsOutbound)
{
    RoutingProfile p = sixLists();
    p.proxyIps.clear();
    p.directIps.clear();
    p.blockIps.clear();
    p.proxyDomains.clear();
    p.blockDomains.clear();
    // The outbound is called dns-out but its protocol is freedom. The protocol decides and not the
    // tag, so the port 53 rule is not lifted above the profile's rules.
    const QJsonObject config = obj(
        QStringLiteral(R"({"outbounds":[{"tag":"proxy","protocol":"vless"},{"tag":"dns-out","protocol":"freedom"}],)"
                       R"("routing":{"rules":[{"port":"53","outboundTag":"dns-out"},7]}})"));
    EXPECT_EQ(shape(rulesOf(withRouting(config, tweaksWith(p)))),
              (QStringList {"domain:geosite:d>tavrine-direct", "other>dns-out"}));
    // Non-object rules and outbounds vanish.
    const QJsonObject withJunk = withRouting(
        obj(QStringLiteral(R"({"outbounds":[1,{"tag":"tavrine-direct","protocol":"blackhole"}]})")), tweaksWith(p));
    // An outbound that already carries the tag tavrine-direct is kept as it is, even with another
    // protocol, and no second one is added. Only the missing tavrine-block is appended.
    EXPECT_EQ(
        compact(withJunk.value("outbounds").toArray()),
        compact(QStringLiteral(
            R"([{"tag":"tavrine-direct","protocol":"blackhole"},{"tag":"tavrine-block","protocol":"blackhole","settings":{"response":{"type":"http"}}}])")));
}

TEST(RoutingRules, KnownTagsFilter)
{
    // The filter tells a missing set from an empty one: without a set nothing of that kind is
    // dropped, while an empty set drops every entry of that kind.
    const std::optional<QSet<QString>> geoip = QSet<QString> {"ab"};
    const std::optional<QSet<QString>> noSet;
    const std::optional<QSet<QString>> emptySet = QSet<QString> {};
    const QStringList entries {"geoip:AB",  " GeoIP:!ab ",  "geoip:cd", "geoip:ab@cn",
                               "geosite:x", "domain:x.com", "full:y",   "1.2.3.4/32"};
    // Only geoip:cd goes. For the lookup the surrounding spaces, the case, a leading "!" and an
    // "@" suffix are ignored, so " GeoIP:!ab " is looked up as "ab", but the entry is returned
    // exactly as it was written.
    EXPECT_EQ(
        withKnownTags(entries, geoip, noSet),
        (QStringList {"geoip:AB", " GeoIP:!ab ", "geoip:ab@cn", "geosite:x", "domain:x.com", "full:y", "1.2.3.4/32"}));
    EXPECT_EQ(
        withKnownTags(entries, noSet, emptySet),
        (QStringList {"geoip:AB", " GeoIP:!ab ", "geoip:cd", "geoip:ab@cn", "domain:x.com", "full:y", "1.2.3.4/32"}));
    EXPECT_EQ(withKnownTags({"geosite:x@ads", "geosite:X"}, noSet, QSet<QString> {"x"}),
              (QStringList {"geosite:x@ads", "geosite:X"}));

    // A list that is dropped entirely makes no rule.
    RoutingProfile p = sixLists();
    ConfigTweaks t = tweaksWith(p);
    // The set lacks "p", the sole entry of proxyDomains, which leaves that list empty.
    t.geositeTags = QSet<QString> {"d", "b"};
    const QStringList rules =
        shape(rulesOf(withRouting(obj(QStringLiteral(R"({"outbounds":[{"tag":"proxy","protocol":"vless"}]})")), t)));
    EXPECT_FALSE(rules.contains("domain:geosite:p>proxy"));
    EXPECT_TRUE(rules.contains("domain:geosite:d>tavrine-direct"));
}

TEST(RoutingRules, FakeDnsExtendsTunSniffing)
{
    RoutingProfile p = sixLists();
    p.fakeDns = true;
    const QJsonObject out = withRouting(obj(ShareLike), tweaksWith(p));
    EXPECT_EQ(compact(out.value("fakedns").toArray()),
              QStringLiteral(R"([{"ipPool":"198.18.0.0/15","poolSize":10000}])"));
    // The second inbound has a destOverride list too, but it is not the tun inbound and stays
    // empty.
    EXPECT_EQ(
        compact(out.value("inbounds").toArray()),
        compact(QStringLiteral(
            R"([{"tag":"tun-in","protocol":"socks","sniffing":{"enabled":true,"destOverride":["http","tls","fakedns"]}},{"tag":"x","sniffing":{"destOverride":[]}}])")));
    // Applied to its own output the list does not grow; without sniffing nothing changes.
    const QJsonObject again = withRouting(out, tweaksWith(p));
    EXPECT_EQ(again.value("inbounds"), out.value("inbounds"));
    const QJsonObject plain = withRouting(obj(QStringLiteral(R"({"inbounds":[{"tag":"tun-in"}]})")), tweaksWith(p));
    EXPECT_EQ(compact(plain.value("inbounds").toArray()), QStringLiteral(R"([{"tag":"tun-in"}])"));
}

TEST(ProfileDns, ServersAndHosts)
{
    // The URL and the addresses carry spaces, and the hosts overlap on purpose: a.example is in
    // both the configuration and the profile, and dns.example is both a profile host and the host
    // of the DoH URL.
    RoutingProfile p;
    p.remoteDnsType = "DoH";
    p.remoteDnsDomain = " https://dns.example:8443/dns-query ";
    p.remoteDnsIp = " 9.9.9.9 ";
    p.domesticDnsType = "DoU";
    p.domesticDnsDomain = "https://ignored.example/dns-query";
    p.domesticDnsIp = "77.88.8.8";
    p.dnsHosts = {{"dns.example", "1.1.1.1"}, {"a.example", "2.2.2.2"}};
    const QJsonObject dns = obj(QStringLiteral(
        R"({"servers":["1.1.1.1"],"hosts":{"keep.me":"1.2.3.4","a.example":"9.9.9.9"},"disableCache":true,"queryStrategy":"UseIPv6"})"));

    EXPECT_EQ(
        compact(profileDns(dns, p, {"geosite:p"}, {"geosite:d"}, "UseIPv4")),
        compact(QStringLiteral(
            R"({"servers":["https://dns.example:8443/dns-query",{"address":"https://dns.example:8443/dns-query","domains":["geosite:p"]},)"
            R"({"address":"77.88.8.8","port":53,"domains":["geosite:d"]}],)"
            R"("hosts":{"keep.me":"1.2.3.4","a.example":"2.2.2.2","dns.example":"9.9.9.9"},)"
            R"("disableCache":true,"queryStrategy":"UseIPv4","tag":"tavrine-dns"})")));

    // No direct domains: the domestic server is not listed; no strategy keeps the old one.
    const QJsonObject noDirect = profileDns(dns, p, {}, {}, QString());
    EXPECT_EQ(compact(noDirect.value("servers").toArray()),
              QStringLiteral(R"(["https://dns.example:8443/dns-query"])"));
    EXPECT_EQ(noDirect.value("queryStrategy"), QJsonValue("UseIPv6"));

    // DoH without a URL falls back to the address on port 53, with no host entry.
    RoutingProfile bare;
    bare.remoteDnsType = "DoH";
    bare.remoteDnsDomain = "  ";
    bare.remoteDnsIp = "9.9.9.9";
    bare.domesticDnsIp = QString();
    // The direct domain has no effect here because there is no domestic address to serve it. The
    // hosts object is written even when it is empty.
    const QJsonObject fallback = profileDns(QJsonObject(), bare, {}, {"geosite:d"}, QString());
    EXPECT_EQ(compact(fallback),
              QStringLiteral(R"({"hosts":{},"servers":[{"address":"9.9.9.9","port":53}],"tag":"tavrine-dns"})"));

    // Neither server: the configuration's own servers stay.
    bare.remoteDnsIp = " ";
    EXPECT_EQ(compact(profileDns(dns, bare, {"x"}, {"y"}, "UseIP").value("servers").toArray()),
              QStringLiteral(R"(["1.1.1.1"])"));

    // DoU ignores a URL.
    EXPECT_EQ(dnsServer("DoU", "https://x/dns-query", "1.2.3.4"),
              QJsonValue(QJsonObject {{"address", "1.2.3.4"}, {"port", 53}}));
    // With neither a URL nor an address the result is undefined, which lets a caller tell "no
    // server" from a server entry.
    EXPECT_TRUE(dnsServer("DoH", "", "").isUndefined());
}

TEST(RoutingRules, DnsSectionIsReplacedFromTheProfile)
{
    RoutingProfile p = sixLists();
    p.remoteDnsDomain = "https://dns.example/dns-query";
    ConfigTweaks t = tweaksWith(p);
    // The proxy list's only tag is unknown here, so the DNS section must lose it as well as the
    // rules: the remote server appears once, without a second entry bound to domains.
    t.geositeTags = QSet<QString> {"d"};
    t.queryStrategy = "UseIPv4";
    const QJsonObject dns = withRouting(obj(ShareLike), t).value("dns").toObject();
    EXPECT_EQ(compact(dns.value("servers").toArray()), QStringLiteral(R"(["https://dns.example/dns-query"])"));
    EXPECT_EQ(dns.value("queryStrategy"), QJsonValue("UseIPv4"));
    EXPECT_EQ(dns.value("tag"), QJsonValue("tavrine-dns"));
    EXPECT_EQ(dns.value("disableCache"), QJsonValue(true));
}
