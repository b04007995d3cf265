// The TUN inbound as this engine runs it: a loopback SOCKS inbound plus the
// forwarder's settings, marked outbounds and no inbound counters; rules by
// program moved to inbounds the forwarder feeds; the engine's own TUN
// inbound when asked for.
#include "engine/EngineTun.h"

#include <gtest/gtest.h>

using namespace tavrine;
using namespace tavrine::engine;

namespace {

// A fresh configuration for each test to alter. It holds a case of each thing the realisation
// treats differently: a TUN with addresses of both families, an inbound to leave alone, outbounds
// without a mark, with a mark and without connections, and a rule dropping one source's UDP. The
// two inbound counters differ, so a mix-up of uplink and downlink would show.
Json tunConfig()
{
    return Json::parse(R"({
        "policy": {"system": {"statsInboundUplink": true, "statsInboundDownlink": false,
                              "statsOutboundUplink": true}},
        "inbounds": [{"tag": "tun-in", "protocol": "tun", "port": 0,
                      "settings": {"name": "Tavrine", "mtu": 9000, "gateway": ["10.199.36.1/30", "fd74:6176:7269::1/126"],
                                   "autoSystemRoutingTable": ["0.0.0.0/1", "128.0.0.0/1", "::/0"], "dns": ["1.1.1.1"]},
                      "sniffing": {"enabled": true, "destOverride": ["tls"]}},
                     {"tag": "local-socks", "protocol": "socks", "port": 10808}],
        "outbounds": [{"tag": "proxy", "protocol": "vmess"},
                      {"tag": "direct", "protocol": "freedom", "streamSettings": {"sockopt": {"mark": 5}}},
                      {"tag": "block", "protocol": "blackhole"}],
        "routing": {"rules": [{"inboundTag": ["tun-in"], "source": ["192.168.1.20"], "network": "udp",
                               "outboundTag": "tavrine-loop"}]}
    })");
}

} // namespace

TEST(TunInboundRealisation, BecomesALoopbackSocksInboundAndTheForwardersSettings)
{
    Json config = tunConfig();
    std::optional<TunInbound> tun;
    // The configuration is rewritten in place. An empty string means success, and only then does
    // tun hold what the forwarder needs.
    ASSERT_EQ(realiseTunInbound(config, tun), "");
    ASSERT_TRUE(tun);
    const Json &in = config["inbounds"][0];
    EXPECT_EQ(in["tag"], "tun-in");
    EXPECT_EQ(in["protocol"], "socks");
    EXPECT_EQ(in["listen"], "127.0.0.1");
    // The TUN inbound had port 0. The port written here and the one given to the forwarder must be
    // equal, or its connections would not reach the engine; the same goes for the account below.
    EXPECT_EQ(in["port"], tun->forwarder.socks.port);
    EXPECT_EQ(in["settings"]["accounts"][0]["user"], tun->forwarder.socks.user);
    EXPECT_EQ(in["settings"]["accounts"][0]["pass"], tun->forwarder.socks.password);
    EXPECT_EQ(tun->forwarder.socks.user.size(), 24u);
    EXPECT_TRUE(in["settings"]["udp"].get<bool>());
    EXPECT_EQ(in["sniffing"]["destOverride"][0], "tls");
    EXPECT_EQ(config["inbounds"][1]["protocol"], "socks") << "other inbounds stay";

    EXPECT_EQ(tun->forwarder.name, "Tavrine");
    EXPECT_EQ(tun->forwarder.mtu, 9000);
    EXPECT_EQ(tun->forwarder.addresses, (std::vector<std::string> {"10.199.36.1/30", "fd74:6176:7269::1/126"}));
    EXPECT_EQ(tun->forwarder.routes, (std::vector<std::string> {"0.0.0.0/1", "128.0.0.0/1", "::/0"}));
    // Taken from the rule that sends UDP of this source to tavrine-loop. The rule itself stays in
    // the configuration, as the expected rules of the last test show.
    EXPECT_EQ(tun->forwarder.udpBlockedSources, std::vector<std::string> {"192.168.1.20"});

    // The engine's own connections carry the mark; a blackhole dials nothing.
    EXPECT_EQ(config["outbounds"][0]["streamSettings"]["sockopt"]["mark"], tun->forwarder.mark);
    // This outbound came with mark 5, which is replaced. The first had no streamSettings at all,
    // so they are created for it.
    EXPECT_EQ(config["outbounds"][1]["streamSettings"]["sockopt"]["mark"], tun->forwarder.mark);
    EXPECT_FALSE(config["outbounds"][2].contains("streamSettings"));

    // The forwarder counts what the inbound counters would have.
    EXPECT_TRUE(tun->countsUplink);
    EXPECT_FALSE(tun->countsDownlink);
    // The key is removed, not set to false. The outbound counter next to it must survive.
    EXPECT_FALSE(config["policy"]["system"].contains("statsInboundUplink"));
    EXPECT_TRUE(config["policy"]["system"]["statsOutboundUplink"].get<bool>());
}

TEST(TunInboundRealisation, RefusesWhatCannotBeMade)
{
    // Each change is laid over the valid TUN settings and must give exactly this error. The second
    // name is 17 characters long, where Linux allows an interface name 15; an IPv4 prefix ends at
    // /32, so /33 is out of range.
    const struct {
        const char *change;
        std::string error;
    } cases[] = {
        {R"({"name": "My Tunnel"})", "engine: bad TUN name \"My Tunnel\""},
        {R"({"name": "a-name-of-16-char"})", "engine: bad TUN name \"a-name-of-16-char\""},
        {R"({"gateway": []})", "engine: the TUN has no address"},
        {R"({"gateway": ["10.0.0.1/33"]})", "engine: bad TUN gateway entry \"10.0.0.1/33\""},
        {R"({"autoSystemRoutingTable": ["example.com"]})",
         "engine: bad TUN autoSystemRoutingTable entry \"example.com\""},
    };
    for (const auto &c : cases) {
        Json config = tunConfig();
        // update replaces whole keys, so an empty gateway list takes the place of both addresses
        // instead of being merged with them.
        config["inbounds"][0]["settings"].update(Json::parse(c.change));
        std::optional<TunInbound> tun;
        EXPECT_EQ(realiseTunInbound(config, tun), c.error) << c.change;
    }
    Json two = tunConfig();
    // The local SOCKS inbound is overwritten with a copy of the TUN, which makes two.
    two["inbounds"][1] = two["inbounds"][0];
    std::optional<TunInbound> tun;
    EXPECT_EQ(realiseTunInbound(two, tun), "engine: only one TUN inbound can run");

    Json none = Json::parse(R"({"inbounds":[{"protocol":"socks"}],"outbounds":[{"protocol":"freedom"}]})");
    // Kept for comparison: the freedom outbound would get a mark if there were a TUN, so a stray
    // change would show.
    const Json before = none;
    EXPECT_EQ(realiseTunInbound(none, tun), "");
    EXPECT_FALSE(tun);
    EXPECT_EQ(none, before) << "without a TUN nothing is marked";
}

TEST(TunInboundRealisation, RulesByProgramGoToInboundsOfTheirOwnThatTheForwarderFeeds)
{
    Json config = tunConfig();
    // The pushed rules follow the UDP rule at index 0. They cover the three ways a program rule
    // can relate to the TUN: no inboundTag, so it holds for every inbound; the TUN alone; another
    // inbound alone.
    auto &rules = config["routing"]["rules"];
    rules.push_back({{"process", Json::array({"qbittorrent", "/opt/x/deluge"})}, {"outboundTag", "direct"}});
    rules.push_back({{"process", "steam"}, {"inboundTag", Json::array({"tun-in"})}, {"outboundTag", "block"}});
    // Only for the local proxy: the engine matches it itself.
    rules.push_back({{"process", Json::array({"curl"})}, {"inboundTag", Json::array({"local-socks"})},
                     {"outboundTag", "direct"}});
    std::optional<TunInbound> tun;
    ASSERT_EQ(realiseTunInbound(config, tun), "");
    ASSERT_TRUE(tun);
    EXPECT_EQ(tun->stack, TunStack::Forwarder);

    const auto &routes = tun->forwarder.programRoutes;
    // Three rules name programs but two routes come out, because the curl rule does not concern
    // the TUN. The bare string "steam" becomes a list of one.
    ASSERT_EQ(routes.size(), 2u);
    EXPECT_EQ(routes[0].programs, (std::vector<std::string> {"qbittorrent", "/opt/x/deluge"}));
    EXPECT_EQ(routes[1].programs, (std::vector<std::string> {"steam"}));
    // Each route's inbound: its port and account, the TUN's sniffing.
    const Json &inbounds = config["inbounds"];
    // Two inbounds were there and each route adds one, so the inbound of route i is at 2 + i.
    ASSERT_EQ(inbounds.size(), 4u);
    for (size_t i = 0; i < routes.size(); ++i) {
        const Json &in = inbounds[2 + i];
        EXPECT_EQ(in["tag"], "tavrine-program-" + std::to_string(i));
        EXPECT_EQ(in["port"], routes[i].socks.port);
        EXPECT_NE(routes[i].socks.port, tun->forwarder.socks.port);
        EXPECT_EQ(in["settings"]["accounts"][0]["user"], routes[i].socks.user);
        EXPECT_EQ(in["settings"]["accounts"][0]["pass"], routes[i].socks.password);
        EXPECT_EQ(in["sniffing"], inbounds[0]["sniffing"]);
    }
    // The UDP rule names tun-in, so it gains both program inbounds; otherwise traffic moved there
    // would escape it. The first program rule held for every inbound and splits in two: one rule
    // for its own inbound, where the program is already known, and one that keeps matching by
    // process for local-socks. The steam rule named only the TUN and just moves. The curl rule is
    // untouched. That makes 1 + 2 + 1 + 1 = 5, in the order of the rules they came from.
    const Json expected = Json::parse(R"([
        {"inboundTag": ["tun-in", "tavrine-program-0", "tavrine-program-1"], "source": ["192.168.1.20"],
         "network": "udp", "outboundTag": "tavrine-loop"},
        {"inboundTag": ["tavrine-program-0"], "outboundTag": "direct"},
        {"process": ["qbittorrent", "/opt/x/deluge"], "inboundTag": ["local-socks"], "outboundTag": "direct"},
        {"inboundTag": ["tavrine-program-1"], "outboundTag": "block"},
        {"process": ["curl"], "inboundTag": ["local-socks"], "outboundTag": "direct"}
    ])");
    EXPECT_EQ(config["routing"]["rules"], expected);

    // The engine's own TUN shows the engine the programs: nothing moves.
    setTunStack(TunStack::Engine);
    Json own = tunConfig();
    own["routing"]["rules"].push_back({{"process", Json::array({"curl"})}, {"outboundTag", "direct"}});
    // Copied before the call, to show that a rule by program keeps its process key on this stack.
    const Json ownRules = own["routing"]["rules"];
    ASSERT_EQ(realiseTunInbound(own, tun), "");
    setTunStack(TunStack::Forwarder);
    ASSERT_TRUE(tun);
    EXPECT_EQ(tun->stack, TunStack::Engine);
    EXPECT_TRUE(tun->forwarder.programRoutes.empty());
    EXPECT_EQ(own["routing"]["rules"], ownRules);
    EXPECT_EQ(own["inbounds"].size(), 2u);
    // What the engine's own inbound reads, and nothing it would ignore.
    const Json &engineIn = tun->engineInbound;
    EXPECT_EQ(engineIn["protocol"], "tun");
    EXPECT_EQ(engineIn["tag"], "tun-in");
    // The key mtu comes out as MTU, while gateway, autoSystemRoutingTable and dns are left out.
    EXPECT_EQ(engineIn["settings"], (Json {{"name", "Tavrine"}, {"MTU", 9000}}));
    EXPECT_EQ(engineIn["sniffing"]["destOverride"][0], "tls");
}
