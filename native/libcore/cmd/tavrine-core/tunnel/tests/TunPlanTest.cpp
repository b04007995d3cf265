// The TUN provider's plan, its configurations and the server names resolved
// before a TUN comes up.
#include "cmd/tavrine-core/control/ServerNames.h"
#include "cmd/tavrine-core/tunnel/SingBoxProbe.h"
#include "cmd/tavrine-core/tunnel/TunPlan.h"
#include "cmd/tavrine-core/tunnel/TunProviderConfig.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <mutex>

using namespace tavrine;
using namespace tavrine::core;

namespace {

Json options()
{
    return Json::parse(R"({"provider":"singbox","stack":"","name":"Tavrine","address":["10.199.36.1/30"],
                           "mtu":0,"dns":"","excluded":[]})");
}

std::string checked(const Json &value, TunOptions *out = nullptr)
{
    TunOptions o;
    if (auto e = TunOptions::decode(value, o); !e.empty())
        return "decode: " + e;
    const std::string e = o.check();
    if (out)
        *out = o;
    return e;
}

struct FakeSteps {
    std::optional<TunPlan> running;
    int providerStops = 0;
    int engineStops = 0;
    std::vector<std::string> lines;
    TunPlanSteps steps()
    {
        TunPlanSteps s;
        s.runningPlan = [this] { return running; };
        s.stopProvider = [this] { ++providerStops; };
        s.engineRuns = [] { return true; };
        s.stopEngine = [this] { ++engineStops; };
        s.physicalInterface = [](std::string &) { return std::string("eth9"); };
        s.log = [this](const std::string &l) { lines.push_back(l); };
        return s;
    }
};

const std::string kConfig =
    R"({"inbounds":[{"tag":"tun-in","protocol":"socks","port":"1080","settings":{"accounts":[{"user":"u","pass":"p"}]}}],)"
    R"("outbounds":[{"protocol":"vmess"},{"protocol":"blackhole"},{"protocol":"freedom","streamSettings":{"sockopt":{"dialerProxy":"x"}}}],)"
    R"("tavrineTun":{"provider":"singbox","name":"Tavrine","address":["10.199.36.1/30"],"mtu":9000}})";

} // namespace

TEST(TunOptions, ChecksInOrderAndNormalisesTheMtu)
{
    const struct {
        const char *change;
        std::string error;
    } cases[] = {
        {R"({"provider":"wireguard"})", "unknown TUN provider \"wireguard\""},
        {R"({"stack":"lwip"})", "unknown TUN stack \"lwip\""},
        {R"({"name":"a.b"})", "bad TUN name \"a.b\""},
        {R"({"name":"123456789012345678901234567890123"})", "bad TUN name \"123456789012345678901234567890123\""},
        {R"({"name":"My Tunnel 2"})", ""},
        {R"({"address":[]})", "the TUN has no address"},
        {R"({"excluded":["10.0.0.0/8","nonsense"]})", "bad CIDR \"nonsense\""},
        {R"({"dns":"dns.example"})", "bad DNS address \"dns.example\""},
        {R"({"provider":"tun2proxy","custom":{"inbounds":[]}})", "a custom TUN configuration is for sing-box only"},
        {R"({"perApp":{"mode":"on"}})", "unknown per-app mode \"on\""},
        {R"({"perApp":{"mode":"OFF","block":["a\nb"]}})", "bad app name"},
        {R"({"mtu":"1500"})", "decode: cannot read \"mtu\": not a whole number"},
        {R"({"mtu":1500.5})", "decode: cannot read \"mtu\": not a whole number"},
        {R"({"mtu":18446744073709551615})", "decode: cannot read \"mtu\": not a whole number"},
        {R"({"Provider":"tun2proxy"})", ""},
    };
    for (const auto &c : cases) {
        Json o = options();
        o.update(Json::parse(c.change));
        EXPECT_EQ(checked(o), c.error) << c.change;
    }
    for (const auto &[mtu, want] : {std::pair {0, 1500}, std::pair {9000, 9000}, std::pair {70000, 1500}}) {
        Json o = options();
        o["mtu"] = mtu;
        TunOptions out;
        ASSERT_EQ(checked(o, &out), "");
        EXPECT_EQ(out.mtu, want);
    }
}

TEST(TunOptions, DnsThroughTheTunnelKeepsTheResolverInsideIt)
{
    TunOptions o;
    o.dns = "9.9.9.9";
    o.excluded = {"0.0.0.0/0", "10.1.2.3/8", "fd00::/8"};
    protectProviderDNS(o);
    EXPECT_EQ(o.dns, primaryResolver);
    ASSERT_EQ(o.excluded.size(), 33u);
    EXPECT_EQ(o.excluded.front(), "0.0.0.0/8");
    EXPECT_EQ(o.excluded.back(), "fd00::/8");
    for (const auto &p : o.excluded)
        EXPECT_NE(p, "1.1.1.1/32");
    EXPECT_TRUE(std::find(o.excluded.begin(), o.excluded.end(), "1.1.1.0/32") != o.excluded.end());
}

TEST(TunPlan, IsMadeFromTheOptionsAndTheTunInAccount)
{
    FakeSteps fake;
    std::string out;
    std::optional<TunPlan> plan;
    ASSERT_EQ(prepareTunProvider(kConfig, fake.steps(), out, plan), "");
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->socks, (SocksAccountOf {1080, "u", "p"}));
    EXPECT_EQ(plan->options.mtu, 9000);
    EXPECT_EQ(plan->physical, "eth9");
    EXPECT_FALSE(plan->keep);
    EXPECT_EQ(fake.providerStops, 1);
    const Json config = Json::parse(out);
    EXPECT_FALSE(config.contains("tavrineTun"));
    // The engine's own connections leave through the physical interface and
    // carry the mark; a blackhole and a chained outbound are left as they are.
    EXPECT_EQ(config["outbounds"][0]["streamSettings"]["sockopt"].value("interface", ""), "eth9");
    EXPECT_TRUE(config["outbounds"][0]["streamSettings"]["sockopt"].contains("mark"));
    EXPECT_FALSE(config["outbounds"][1].contains("streamSettings"));
    EXPECT_FALSE(config["outbounds"][2]["streamSettings"]["sockopt"].contains("mark"));
    EXPECT_FALSE(config["outbounds"][2]["streamSettings"]["sockopt"].contains("interface"));

    // The same plan again keeps the provider; a new password does not.
    fake.running = plan;
    fake.providerStops = 0;
    ASSERT_EQ(prepareTunProvider(kConfig, fake.steps(), out, plan), "");
    EXPECT_TRUE(plan->keep);
    EXPECT_EQ(fake.providerStops, 0);
    EXPECT_EQ(fake.lines.back(), "TUN provider singbox kept, only the core restarts");
    std::string changed = kConfig;
    changed.replace(changed.find(R"("pass":"p")"), 10, R"("pass":"q")");
    ASSERT_EQ(prepareTunProvider(changed, fake.steps(), out, plan), "");
    EXPECT_FALSE(plan->keep);
    EXPECT_EQ(fake.providerStops, 1);
}

TEST(TunPlan, WithoutTheKeyTheTextPassesAndTheProviderStops)
{
    FakeSteps fake;
    const std::string config = R"({"b":1,"a":{"tavrineSplit":[]}})";
    std::string out;
    std::optional<TunPlan> plan;
    ASSERT_EQ(prepareTunProvider(config, fake.steps(), out, plan), "");
    EXPECT_EQ(out, config);
    EXPECT_FALSE(plan);
    EXPECT_EQ(fake.providerStops, 1);
    EXPECT_EQ(fake.engineStops, 0);

    // Numbers are read whole or not at all: a fraction is never cut off, and
    // a value beyond any integer is never cast.
    for (const char *port : {"0", "70000", "1080.5", "1e300", "-1e300", "18446744073709551617", "-1"}) {
        std::string c = kConfig;
        c.replace(c.find(R"("1080")"), 6, port);
        EXPECT_EQ(prepareTunProvider(c, fake.steps(), out, plan), "the tun-in SOCKS inbound has no port") << port;
    }
    std::string split;
    takeSplitOptions(R"({"tavrineSplit":["a"]})", split);
    EXPECT_EQ(split, R"({"tavrineSplit":["a"]})") << "a list is not the options object";
    takeSplitOptions(R"({"tavrineSplit":{"mode":"x"},"z":1})", split);
    EXPECT_EQ(split, R"({"z":1})");
}

TEST(SingBoxConfig, PerAppRulesAndTheCustomMerge)
{
    TunPlan plan;
    plan.options.provider = "singbox";
    plan.options.name = "Tavrine";
    plan.options.address = {"10.199.36.1/30"};
    plan.options.mtu = 1500;
    plan.options.perApp = {"ON", {"firefox", "/usr/bin/curl"}, {"torrent"}};
    plan.socks = {1080, "", ""};
    plan.physical = "eth0";
    Json c = singBoxDefaultConfig(plan);
    const Json &rules = c["route"]["rules"];
    ASSERT_EQ(rules.size(), 6u);
    // The engines' own processes go direct as the core's do.
    EXPECT_EQ(rules[0], Json::parse(R"({"process_name":["tavrine-core","sing-box","tavrine-engine"],"outbound":"direct"})"));
    EXPECT_EQ(rules[3], Json::parse(R"({"process_name":["torrent"],"action":"reject"})"));
    EXPECT_EQ(rules[4], Json::parse(R"({"process_name":["firefox"],"outbound":"proxy"})"));
    EXPECT_EQ(rules[5], Json::parse(R"({"process_path":["/usr/bin/curl"],"outbound":"proxy"})"));
    EXPECT_EQ(c["route"]["final"], "direct");
    EXPECT_FALSE(c["outbounds"][0].contains("username"));
    EXPECT_FALSE(c["inbounds"][0].contains("route_exclude_address"));
    plan.options.perApp.mode = "OFF";
    EXPECT_EQ(singBoxDefaultConfig(plan)["route"]["rules"].size(), 4u);
    EXPECT_EQ(singBoxDefaultConfig(plan)["route"]["final"], "proxy");

    // Rules and table of the core's own choosing, which it clears after a killed sing-box.
    EXPECT_EQ(c["inbounds"][0]["iproute2_rule_index"], singBoxRulePriority);
    EXPECT_EQ(c["inbounds"][0]["iproute2_table_index"], singBoxTable);

    plan.options.custom = R"({"log":{"output":"/tmp/x"},
        "inbounds":[{"type":"tun","stack":"gvisor","iproute2_rule_index":9000,"iproute2_table_index":2022}],
        "outbounds":[{"tag":"proxy","type":"http"},{"tag":"mine","type":"direct"}],
        "route":{"rules":[{"process_path":["/bin/x"],"outbound":"mine"}]}})";
    Json merged;
    ASSERT_EQ(customSingBoxConfig(plan, merged), "");
    EXPECT_FALSE(merged["log"].contains("output"));
    EXPECT_EQ(merged["inbounds"][0]["interface_name"], "Tavrine");
    EXPECT_EQ(merged["inbounds"][0]["stack"], "gvisor");
    EXPECT_EQ(merged["inbounds"][0]["iproute2_rule_index"], singBoxRulePriority) << "the user's numbers give way";
    EXPECT_EQ(merged["inbounds"][0]["iproute2_table_index"], singBoxTable);
    EXPECT_EQ(merged["outbounds"][0]["type"], "socks");
    EXPECT_EQ(merged["outbounds"][2]["tag"], "mine");
    EXPECT_EQ(merged["outbounds"].size(), 3u);
    EXPECT_EQ(merged["route"]["rules"].size(), 3u) << "own rule 1, the reject rule, the user's rule";
    EXPECT_EQ(merged["route"]["final"], "proxy");

    const struct {
        const char *custom;
        std::string error;
    } refused[] = {
        {R"({"inbounds":[{"type":"tun"},{"type":"tun"}]})",
         "custom TUN configuration: exactly one inbound, of type tun"},
        {R"({"inbounds":[{"type":"mixed"}]})", "custom TUN configuration: the inbound must be of type tun"},
        {R"({"experimental":{},"inbounds":[{"type":"tun"}]})",
         "custom TUN configuration: \"experimental\" is not allowed"},
        {R"({"inbounds":[{"type":"tun"}],"route":{"rules":[{"path":"/x"}]}})",
         "custom TUN configuration: route.rules.path names a file, which is not allowed"},
        {R"({"inbounds":[{"type":"tun","post_up_command":"rm"}]})",
         "custom TUN configuration: inbounds.post_up_command names a command, which is not allowed"},
        // sing-box reads names in any case, folds letters outside ASCII
        // and takes the last of a member given twice.
        {R"({"Experimental":{"debug":{"listen":"0.0.0.0:81"}},"inbounds":[{"type":"tun"}]})",
         "custom TUN configuration: \"experimental\" is not allowed"},
        {R"({"inbounds":[{"type":"tun"}],"services":[{"type":"resolved","listen":"/run/x"}]})",
         "custom TUN configuration: \"services\" is not allowed"},
        {R"({"inbounds":[{"type":"tun"}],"certificate":{"store":"none"}})",
         "custom TUN configuration: \"certificate\" is not allowed"},
        {"{\"e\u212Aperimental\":{},\"inbounds\":[{\"type\":\"tun\"}]}",
         "custom TUN configuration: \"e\u212Aperimental\": member names outside ASCII are not allowed"},
        {R"({"inbounds":[{"type":"tun"}],"route":{"rules":[{"PATH":"/x"}]}})",
         "custom TUN configuration: route.rules.PATH names a file, which is not allowed"},
        {R"({"inbounds":[{"type":"tun"}],"log":{"output":"/root/a","Output":"/root/b"}})",
         "custom TUN configuration: log.\"output\": a member may be given only once"},
        {R"({"inbounds":[{"type":"tun"}],"Inbounds":[{"type":"mixed"}]})",
         "custom TUN configuration: \"inbounds\": a member may be given only once"},
    };
    for (const auto &r : refused) {
        plan.options.custom = r.custom;
        EXPECT_EQ(customSingBoxConfig(plan, merged), r.error) << r.custom;
    }

    // A log output in another case goes as the plain one does, and the
    // sections sing-box reads in any case are merged into, not beside.
    plan.options.custom = R"({"LOG":{"Output":"/root/a","Level":"warn"},"Inbounds":[{"Type":"tun"}],)"
                          R"("Route":{"Final":"direct","Rules":[{"action":"sniff"}]}})";
    ASSERT_EQ(customSingBoxConfig(plan, merged), "");
    EXPECT_EQ(merged["log"], (Json {{"level", "warn"}})) << merged;
    EXPECT_EQ(merged["inbounds"][0]["interface_name"], "Tavrine");
    EXPECT_EQ(merged["route"]["final"], "direct");
    EXPECT_EQ(merged["route"]["rules"].size(), 3u) << merged["route"];
    for (const char *section : {"LOG", "Inbounds", "Route"})
        EXPECT_FALSE(merged.contains(section)) << section;
}

// The start waits for sing-box to match programs only where its rules need
// it and its TUN would catch the probes: else it waits for nothing.
TEST(SingBoxConfig, ProbedForProgramMatchingWhereRulesNeedIt)
{
    TunPlan plan;
    plan.options.name = "Tavrine";
    plan.options.address = {"10.199.36.1/30", "fd74:6176:7269::1/126"};
    plan.options.mtu = 1500;
    const struct {
        const char *name;
        PerApp perApp;
        std::vector<std::string> excluded;
        const char *custom;
        bool probed;
    } cases[] = {
        {"per-app off, nothing blocked", {"OFF", {"firefox"}, {}}, {}, "", false},
        {"apps in mode ON", {"ON", {"firefox"}, {}}, {}, "", true},
        {"a block list alone", {"OFF", {}, {"/usr/bin/torrent"}}, {}, "", true},
        {"the probe's address excluded", {"ON", {"firefox"}, {}}, {"192.0.2.0/24"}, "", false},
        {"a user's own rule by program", {"OFF", {}, {}}, {},
         R"({"inbounds":[{"type":"tun","auto_route":true}],
             "route":{"rules":[{"type":"logical","mode":"or","rules":[{"process_name":["x"]}],"outbound":"direct"}]}})",
         true},
        {"a user's TUN without routes", {"OFF", {}, {"torrent"}}, {},
         R"({"inbounds":[{"type":"tun"}]})", false},
        {"a user's TUN routing other networks only", {"OFF", {}, {"torrent"}}, {},
         R"({"inbounds":[{"type":"tun","auto_route":true,"route_address":["10.0.0.0/8"]}]})", false},
        {"a user's TUN excluding the probe's network, as one string", {"OFF", {}, {"torrent"}}, {},
         R"({"inbounds":[{"type":"tun","auto_route":true,"route_exclude_address":"192.0.2.0/24"}]})", false},
    };
    for (const auto &c : cases) {
        plan.options.perApp = c.perApp;
        plan.options.excluded = c.excluded;
        plan.options.custom = c.custom;
        Json config;
        ASSERT_EQ(singBoxConfig(plan, config), "") << c.name;
        EXPECT_EQ(needsProgramProbe(config), c.probed) << c.name;
    }

    plan.options.custom.clear();
    plan.options.excluded.clear();
    plan.options.perApp = {"ON", {"firefox"}, {}};
    Json config = singBoxDefaultConfig(plan);
    const Json before = config["route"]["rules"];
    addProgramProbe(config, "/usr/lib/tavrine/tavrine-core");
    const Json &rules = config["route"]["rules"];
    ASSERT_EQ(rules.size(), before.size() + 2);
    // Ahead of the rule that sends the core's own connections out.
    EXPECT_EQ(rules[0], Json::parse(R"({"ip_cidr":["192.0.2.1/32"],"port":[9],
        "process_path":["/usr/lib/tavrine/tavrine-core"],"action":"reject"})"));
    EXPECT_EQ(rules[1], Json::parse(R"({"ip_cidr":["192.0.2.1/32"],"port":[9],"action":"reject","method":"drop"})"));
    EXPECT_EQ(rules[2], before[0]);
}

TEST(SingBoxConfig, Tun2proxyArgumentsAndTheTemplate)
{
    TunPlan plan;
    plan.options.name = "Tavrine";
    plan.options.excluded = {"10.0.0.0/8", "fd00::/8"};
    plan.socks = {1080, "us:er", "p@ss"};
    const std::vector<std::string> want = {"--setup",
                                           "--proxy",
                                           "socks5://us%3Aer:p%40ss@127.0.0.1:1080",
                                           "--tun",
                                           "Tavrine",
                                           "--dns",
                                           "over-tcp",
                                           "--dns-addr",
                                           "1.1.1.1",
                                           "--ipv6-enabled",
                                           "--exit-on-fatal-error",
                                           "--verbosity",
                                           "info",
                                           "--bypass",
                                           "10.0.0.0/8",
                                           "--bypass",
                                           "fd00::/8"};
    EXPECT_EQ(tun2proxyArgs(plan), want);

    std::string text;
    ASSERT_EQ(tunTemplate(R"({"tavrineTun":{"provider":"tun2proxy","name":"Tavrine","address":["10.199.36.1/30"],
                              "perApp":{"mode":"weird"},"excluded":[]}})",
                          text),
              "");
    const Json t = Json::parse(text);
    EXPECT_EQ(t["outbounds"][0]["server_port"], 0);
    EXPECT_EQ(t["outbounds"][1]["bind_interface"], "");
    EXPECT_FALSE(t["inbounds"][0].contains("route_exclude_address"));
    EXPECT_NE(text.find("\n  \"dns\""), std::string::npos) << "indented by two blanks";
    EXPECT_EQ(tunTemplate("{}", text), "tavrineTun: the key is missing");
}

TEST(ServerNames, ReplacedAndPinnedWhereTheServerStillNeedsThem)
{
    Json config = Json::parse(R"({"inbounds":[{"protocol":"tun"}],"outbounds":[
        {"protocol":"vless","settings":{"vnext":[{"address":"a.example","port":443},{"address":"b.example","port":443}]},
         "streamSettings":{"security":"tls","tlsSettings":{"serverName":"own.example"}}},
        {"protocol":"vmess","settings":{"vnext":[{"address":"a.example","port":80}]},"streamSettings":{"network":"ws"}},
        {"protocol":"trojan","settings":{"servers":[{"address":"c.example","port":443}]},"streamSettings":{"network":"grpc"}},
        {"protocol":"vless","settings":{"vnext":[{"address":"d.example","port":443}]},
         "streamSettings":{"security":"reality","realitySettings":{"serverName":"r.example"}}},
        {"protocol":"vless","settings":{"vnext":[{"address":"1.2.3.4"},{"address":"e.example:443"},{"address":"localhost"},{"address":"::1"}]}},
        {"protocol":"socks","settings":{"address":"loop.example","port":1}}]})");
    std::vector<std::string> asked;
    ServerNameSteps steps;
    steps.lookup = [&](const std::string &name) { return name == "loop.example" ? "" : "10.0.0." + name.substr(0, 1); };
    const std::string out = resolveServersForTun(compact(config), false, steps);
    const Json r = Json::parse(out);
    const Json &o = r["outbounds"];
    EXPECT_EQ(o[0]["settings"]["vnext"][0]["address"], "10.0.0.a");
    EXPECT_EQ(o[0]["settings"]["vnext"][1]["address"], "10.0.0.b");
    EXPECT_EQ(o[0]["streamSettings"]["tlsSettings"]["serverName"], "own.example");
    EXPECT_FALSE(o[0]["streamSettings"].contains("wsSettings"));
    EXPECT_EQ(o[1]["streamSettings"]["wsSettings"]["host"], "a.example");
    EXPECT_FALSE(o[2]["streamSettings"].contains("grpcSettings"));
    EXPECT_EQ(o[3]["settings"]["vnext"][0]["address"], "10.0.0.d");
    EXPECT_EQ(o[3]["streamSettings"].size(), 2u) << "REALITY with its own name: nothing pinned";
    EXPECT_EQ(o[4], config["outbounds"][4]) << "addresses, ports and bare names are left alone";
    EXPECT_EQ(o[5]["settings"]["address"], "loop.example");

    // DNS through the tunnel, or no TUN: untouched.
    Json dns = config;
    dns["tavrineDnsThroughVpn"] = true;
    EXPECT_EQ(resolveServersForTun(compact(dns), false, steps), compact(dns));
    Json noTun = config;
    noTun["inbounds"][0]["protocol"] = "socks";
    EXPECT_EQ(resolveServersForTun(compact(noTun), false, steps), compact(noTun));
}

TEST(ServerNames, AWireGuardPeersEndpointNameIsReplacedKeepingItsPort)
{
    const struct {
        const char *endpoint;
        const char *after;
    } cases[] = {
        {"wg.example:51820", "10.0.0.w:51820"},
        {"a.example:443", "10.0.0.a:443"}, // shared with a VLESS server: asked once
        {"192.0.2.1:51820", "192.0.2.1:51820"},
        {"[2001:db8::1]:51820", "[2001:db8::1]:51820"},
        {"localhost:51820", "localhost:51820"},
        {"wg.example", "wg.example"},
        {"wg.example:", "wg.example:"},
        {"wg.example:5x", "wg.example:5x"},
        {"gone.example:51820", "gone.example:51820"},
    };
    Json peers = Json::array();
    for (const auto &c : cases)
        peers.push_back({{"publicKey", "k"}, {"endpoint", c.endpoint}});
    Json config = {{"inbounds", Json::array({{{"protocol", "tun"}}})},
                   {"outbounds",
                    Json::array({{{"protocol", "vless"},
                                  {"settings", {{"vnext", Json::array({{{"address", "a.example"}, {"port", 443}}})}}}},
                                 {{"protocol", "wireguard"},
                                  {"settings", {{"address", Json::array({"10.0.0.2/32"})}, {"peers", peers}}}}})}};
    std::vector<std::string> asked;
    std::mutex mutex;
    ServerNameSteps steps;
    steps.lookup = [&](const std::string &name) -> std::string {
        std::lock_guard lock(mutex);
        asked.push_back(name);
        return name == "gone.example" ? "" : "10.0.0." + name.substr(0, 1);
    };
    const Json out = Json::parse(resolveServersForTun(compact(config), false, steps));
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<std::string> {"a.example", "gone.example", "wg.example"}));
    const Json &wg = out["outbounds"][1];
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(wg["settings"]["peers"][i]["endpoint"], cases[i].after) << cases[i].endpoint;
    EXPECT_FALSE(wg.contains("streamSettings")) << "nothing to pin for WireGuard";
    EXPECT_EQ(wg["settings"]["address"], config["outbounds"][1]["settings"]["address"]) << "its own tunnel addresses";
    EXPECT_EQ(out["outbounds"][0]["settings"]["vnext"][0]["address"], "10.0.0.a");
}
