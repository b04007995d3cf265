// DNS through the tunnel: the rewrite's tags, DNS target, balancers and DNS
// servers, and that what it writes runs in this engine.
#include "engine/ConfigChain.h"
#include "dns/DnsPolicy.h"
#include "engine/Engine.h"

#include <gtest/gtest.h>

using namespace tavrine;
using namespace tavrine::dns;

namespace {

// Goes through the text form of the rewrite, so parsing the result also shows that it is valid
// JSON. On an error the test is marked as failed with the input shown, and a null value comes
// back.
Json rewrite(const std::string &in)
{
    std::string out;
    const std::string error = prepareDNSPolicy(in, out);
    EXPECT_EQ(error, "") << in;
    return error.empty() ? Json::parse(out) : Json();
}

std::vector<std::string> tagsOf(const Json &list)
{
    std::vector<std::string> out;
    // An entry without a tag gives an empty string instead of being skipped, so positions in the
    // result match those in the list.
    for (const auto &e : list)
        out.push_back(e.value("tag", std::string()));
    return out;
}

// Holds the special cases checked below: a server name with capitals and a final dot, a proxy
// without a tag whose server is an IP address, an outbound that is no proxy, an inbound without a
// tag, and an old DNS section with its own tag, server and hosts.
const char *kTypical = R"({"tavrineDnsThroughVpn":true,
  "inbounds":[{"tag":"tun-in","protocol":"socks","port":10808},{"protocol":"http","port":10809}],
  "outbounds":[{"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"Srv.Example.","port":443,
                 "users":[{"id":"b831381d-6324-4d53-ad4f-8cda48b30811","encryption":"none"}]}]}},
               {"protocol":"trojan","settings":{"servers":[{"address":"192.0.2.4","port":443,"password":"x"}]}},
               {"tag":"direct","protocol":"freedom"}],
  "routing":{"rules":[{"type":"field","domain":["lan.example"],"outboundTag":"direct"},
                      {"type":"field","inboundTag":["tun-in"],"outboundTag":"proxy"}]},
  "dns":{"servers":["8.8.4.4"],"hosts":{"a.example":"192.0.2.1"},"tag":"old"}})";

} // namespace

TEST(DnsPolicy, AnythingButTrueLeavesTheTextAsItCame)
{
    // The string "true" isn't the boolean and doesn't switch the rewrite on. The odd spacing in
    // the inputs shows that the text comes back byte for byte and isn't parsed and written again.
    for (const char *in : {R"({"tavrineDnsThroughVpn":false, "x":1})", R"({"tavrineDnsThroughVpn":"true"})",
                           R"({ "outbounds" : [] })"}) {
        std::string out;
        EXPECT_EQ(prepareDNSPolicy(in, out), "");
        EXPECT_EQ(out, in);
    }
    std::string out;
    EXPECT_NE(prepareDNSPolicy("[true]", out), "");
    // Switched on but without a proxy, the rewrite gives an error instead of letting DNS leave
    // directly.
    EXPECT_EQ(prepareDNSPolicy(R"({"tavrineDnsThroughVpn":true,"outbounds":[{"protocol":"freedom"}]})", out),
              "DNS through VPN: no supported proxy outbound; disable DNS through VPN to use the configuration's DNS");
}

TEST(DnsPolicy, SendsDnsOfEveryInboundAndOfTheEngineThroughTheProxy)
{
    const Json c = rewrite(kTypical);
    EXPECT_FALSE(c.contains("tavrineDnsThroughVpn"));
    // The untagged proxy gets a tag; the two added outbounds come last.
    EXPECT_EQ(tagsOf(c["outbounds"]),
              (std::vector<std::string> {"proxy", "tavrine-dns-proxy", "direct", "tavrine-vpn-dns-forward",
                                         "tavrine-vpn-dns-out"}));
    // A loopback outbound feeds its traffic back into routing under the given inbound tag.
    // Together with the dialerProxy below this makes a chain: the dns outbound's own connections
    // go to the forward outbound, return as "tavrine-vpn-dns", and the first rule sends them to
    // the proxy.
    EXPECT_EQ(c["outbounds"][3].dump(),
              R"({"protocol":"loopback","settings":{"inboundTag":"tavrine-vpn-dns"},"tag":"tavrine-vpn-dns-forward"})");
    EXPECT_EQ(c["outbounds"][4]["streamSettings"]["sockopt"]["dialerProxy"], "tavrine-vpn-dns-forward");
    EXPECT_EQ(c["outbounds"][4]["settings"]["rules"].dump(),
              R"([{"action":"hijack","qType":"1,28"},{"action":"direct"}])");
    const Json &rules = c["routing"]["rules"];
    // Two added rules and the two that were there. The added ones must stand first, since the
    // first match decides: the existing rule for tun-in would otherwise take port 53 to the proxy
    // before the dns outbound saw it.
    ASSERT_EQ(rules.size(), 4u);
    EXPECT_EQ(rules[0].dump(), R"({"inboundTag":["tavrine-vpn-dns"],"outboundTag":"proxy"})");
    // A rule can name an inbound by its tag alone, so the untagged http inbound isn't listed.
    EXPECT_EQ(rules[1].dump(), R"({"inboundTag":["tun-in"],"outboundTag":"tavrine-vpn-dns-out","port":"53"})");
    // Only the servers' names go to the direct DNS-over-HTTPS servers; old
    // hosts stay, nothing else of the old section does.
    const Json &dns = c["dns"];
    // The old tag is replaced, because the first routing rule finds the engine's own queries by
    // this one.
    EXPECT_EQ(dns["tag"], "tavrine-vpn-dns");
    EXPECT_EQ(dns["hosts"].dump(), R"({"a.example":"192.0.2.1"})");
    ASSERT_EQ(dns["servers"].size(), 4u);
    for (int i : {0, 1}) {
        // "Srv.Example." is lowered and loses its final dot. The trojan server is an IP address
        // and adds no entry.
        EXPECT_EQ(dns["servers"][i]["domains"].dump(), R"(["full:srv.example"])");
        // Keeps these two direct servers from being asked about names outside their list when
        // another server fails, which would carry such names past the tunnel.
        EXPECT_EQ(dns["servers"][i]["skipFallback"], true);
        EXPECT_EQ(dns["servers"][i]["timeoutMs"], 3000);
    }
    // The "+local" form connects directly, without routing. The proxy's name has to be resolved
    // this way: asking through the proxy would need the very address being looked up.
    EXPECT_EQ(dns["servers"][0]["address"], "https+local://1.1.1.1/dns-query");
    EXPECT_EQ(dns["servers"][1]["address"], "https+local://8.8.8.8/dns-query");
    // Everything else over TCP, which any proxy carries.
    EXPECT_EQ(dns["servers"][2], "tcp://1.1.1.1");
    EXPECT_EQ(dns["servers"][3], "tcp://8.8.8.8");
    // Each proxy resolves its server through that DNS.
    EXPECT_EQ(c["outbounds"][0]["streamSettings"]["sockopt"]["domainStrategy"], "ForceIPv4v6");
    // The strategy is set here as well, although this proxy's server is an IP address.
    EXPECT_EQ(c["outbounds"][1]["streamSettings"]["sockopt"]["domainStrategy"], "ForceIPv4v6");
    EXPECT_FALSE(c["outbounds"][2].contains("streamSettings")) << "not a proxy";

    // The engine takes it as it is.
    engine::Config loaded;
    // The original text goes in, not the result from above, so this also shows that loading
    // applies the rewrite by itself. The single dns entry is the added outbound.
    ASSERT_EQ(loadEngineConfig(kTypical, loaded), "");
    EXPECT_EQ(engine::check(loaded), "");
    EXPECT_EQ(loaded.dns.size(), 1u);
}

TEST(DnsPolicy, AddedTagsStayClearOfTakenOnesAndOfOutboundPrefixes)
{
    // A tag moves when a taken tag equals it or is a prefix of it, not the other way round.
    // "tavrine-vpn-dns" is a prefix of the out and forward tags, so all three get the underscore;
    // "tavrine-vpn-dns-out" is a prefix of neither other tag, so those two stay as they are.
    const struct {
        const char *name, *taken;
        std::vector<std::string> expected; // dns, out, forward
    } cases[] = {
        {"the DNS tag itself is an outbound's",
         "tavrine-vpn-dns",
         {"_tavrine-vpn-dns", "_tavrine-vpn-dns-out", "_tavrine-vpn-dns-forward"}},
        {"a prefix of all three",
         "tavrine-vpn",
         {"_tavrine-vpn-dns", "_tavrine-vpn-dns-out", "_tavrine-vpn-dns-forward"}},
        {"only the out tag",
         "tavrine-vpn-dns-out",
         {"tavrine-vpn-dns", "_tavrine-vpn-dns-out", "tavrine-vpn-dns-forward"}},
    };
    for (const auto &c : cases) {
        const Json out = rewrite(std::string(R"({"tavrineDnsThroughVpn":true,"outbounds":[{"tag":")") + c.taken
                                 + R"(","protocol":"freedom"},{"tag":"p","protocol":"socks"}]})");
        // The list holds the taken tag, the proxy "p", the forward outbound and the dns outbound,
        // in this order, hence the positions 2 and 3 below.
        const auto tags = tagsOf(out["outbounds"]);
        EXPECT_EQ(out["dns"]["tag"], c.expected[0]) << c.name;
        EXPECT_EQ(tags[3], c.expected[1]) << c.name;
        EXPECT_EQ(tags[2], c.expected[2]) << c.name;
        // Without a tagged inbound, only the engine's own DNS rule is added.
        EXPECT_EQ(out["routing"]["rules"].size(), 1u) << c.name;
        // An IP-only server: the tunnel's resolvers alone.
        EXPECT_EQ(out["dns"]["servers"].dump(), R"(["tcp://1.1.1.1","tcp://8.8.8.8"])") << c.name;
    }
}

TEST(DnsPolicy, BalancersOfProxiesBecomeTheTargetAsACopy)
{
    const std::string head = R"({"tavrineDnsThroughVpn":true,"inbounds":[{"tag":"tun-in"}],
      "outbounds":[{"tag":"p-a","protocol":"vmess"},{"tag":"p-b","protocol":"vless"},{"tag":"p-free","protocol":"freedom"},
                   {"tag":"q-a","protocol":"trojan"}],)";
    // The last catch-all leads to a balancer with a freedom outbound: no fit,
    // and the earlier one's outbound is no proxy either: the first proxy.
    Json c = rewrite(head + R"("routing":{"balancers":[{"tag":"b","selector":["p-"]}],
      "rules":[{"inboundTag":["tun-in"],"outboundTag":"p-free"},{"inboundTag":["tun-in"],"balancerTag":"b"}]}})");
    // "p-" also selects p-free, a freedom outbound, so DNS sent to that balancer could leave
    // outside the tunnel. The target falls back to p-a, the first proxy in the list.
    EXPECT_EQ(c["routing"]["rules"][0].dump(), R"({"inboundTag":["tavrine-vpn-dns"],"outboundTag":"p-a"})");
    // No copy is added when the balancer isn't used for DNS.
    EXPECT_EQ(c["routing"]["balancers"].size(), 1u);
    // Selectors become explicit, without the added outbounds.
    EXPECT_EQ(c["routing"]["balancers"][0]["selector"].dump(), R"(["p-a","p-b","p-free"])");

    c = rewrite(
        head
        + R"("routing":{"balancers":[{"tag":"b","selector":["q-","p-b"],"fallbackTag":"direct","strategy":{"type":"random"}}],
      "rules":[{"type":"field","inboundTag":["tun-in"],"balancerTag":"b"},{"domain":["x"],"outboundTag":"p-free"}]}})");
    // This time "q-" and "p-b" select proxies alone, so the rule may point to a balancer.
    EXPECT_EQ(c["routing"]["rules"][0].dump(),
              R"({"balancerTag":"tavrine-vpn-dns-balancer","inboundTag":["tavrine-vpn-dns"]})");
    ASSERT_EQ(c["routing"]["balancers"].size(), 2u);
    // The copy lists its members in the order of the outbounds, p-b before q-a, not in that of the
    // selectors. The strategy is kept, but the fallback "direct" is no proxy here and is replaced
    // by the first member, p-b.
    EXPECT_EQ(
        c["routing"]["balancers"][1].dump(),
        R"({"fallbackTag":"p-b","selector":["p-b","q-a"],"strategy":{"type":"random"},"tag":"tavrine-vpn-dns-balancer"})");
}

TEST(DnsPolicy, AForceStrategyStaysAndAnyOtherBecomesForceIPv4v6)
{
    // With a Force strategy a connection fails when its name can't be resolved, while UseIP and
    // AsIs may still go on with the bare name. A sockopt that isn't an object is replaced by one
    // that holds the strategy.
    const struct {
        const char *sockopt;
        const char *strategy;
    } cases[] = {
        {R"({"domainStrategy":"ForceIPv4"})", "ForceIPv4"},
        {R"({"domainStrategy":"ForceIPv6v4"})", "ForceIPv6v4"},
        {R"({"domainStrategy":"UseIP"})", "ForceIPv4v6"},
        {R"({"domainStrategy":"AsIs","mark":7})", "ForceIPv4v6"},
        {R"("not an object")", "ForceIPv4v6"},
    };
    for (const auto &c : cases) {
        const Json out = rewrite(std::string(R"({"tavrineDnsThroughVpn":true,"outbounds":[{"tag":"p","protocol":"http",)")
                                 + R"("settings":{"servers":[{"address":"192.0.2.9","port":3128}]},)"
                                 + R"("streamSettings":{"sockopt":)" + c.sockopt + "}}]}");
        EXPECT_EQ(out["outbounds"][0]["streamSettings"]["sockopt"]["domainStrategy"], c.strategy) << c.sockopt;
        // A server given by its address alone needs no direct DNS.
        EXPECT_EQ(out["dns"]["servers"].dump(), R"(["tcp://1.1.1.1","tcp://8.8.8.8"])");
    }
}

TEST(DnsPolicy, EndpointDomainsAreTheServersNamesOnly)
{
    // Each protocol keeps its servers elsewhere: vnext, peers with an endpoint, or servers. Ports,
    // outer spaces and the final dot are cut off. Both IP addresses, the name with a space and the
    // number are left out, and the freedom entry isn't looked at, as it is no proxy.
    const Json outbounds = Json::parse(R"([
      {"protocol":"vmess","settings":{"vnext":[{"address":"b.example:443"},{"address":"192.0.2.1"}]}},
      {"protocol":"wireguard","settings":{"peers":[{"endpoint":"[2001:db8::1]:51820"},{"endpoint":"wg.example:51820"}]}},
      {"protocol":"socks","settings":{"servers":[{"address":" A.Example. "},{"address":"bad name"},{"address":7}]}},
      {"protocol":"freedom","settings":{"address":"not.a.proxy"}}])");
    // Sorted, not in the order found, which would be b, wg, a.
    EXPECT_EQ(dnsEndpointDomains(outbounds),
              (std::vector<std::string> {"full:a.example", "full:b.example", "full:wg.example"}));
}
