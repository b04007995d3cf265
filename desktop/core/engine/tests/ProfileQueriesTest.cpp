/*
 * Asks three questions about a profile without making a configuration: which server it reaches,
 * whether that server is a UDP one, and which outbounds its balancers pick from. JSON literals are
 * turned into profiles by a small helper, and the answers are compared with values written out by
 * hand. The first two questions also take an outbound tag, and the last part of the first test
 * fills in a profile's outbound directly to see which source wins.
 */
#include "engine/EngineConfigBuilder.h"
#include "JsonFixtures.h"

#include <gtest/gtest.h>

using namespace tavrine;
using namespace tavrine::EngineConfigBuilder;

namespace {

// Sets nothing but the JSON, so the answers in these tests come from its text and not from a
// profile's own outbound.
Profile jsonProfile(const QString &json)
{
    Profile p;
    p.engineJson = json;
    return p;
}

} // namespace

TEST(ServerOf, Table)
{
    struct Case {
        const char *name;
        const char *json;
        const char *tag;
        std::optional<ServerAddress> expected;
    };
    // The rows pin the order of the search. WireGuard is only a fallback: in the second row it
    // stands first, yet the trojan server t:2 is returned. Within one outbound an unusable vnext
    // gives way to servers or to the settings themselves. A port written as "7" yields no address
    // at all, while 7.5 keeps the address and reports port 0.
    const Case cases[] = {
        {"wireguard after freedom",
         R"({"outbounds":[{"protocol":"freedom"},{"protocol":"wireguard","settings":{"peers":[{"endpoint":"[2001:db8::5]:443"}]}}]})",
         "", ServerAddress {"2001:db8::5", 443}},
        {"proxy before wireguard",
         R"({"outbounds":[{"protocol":"wireguard","settings":{"peers":[{"endpoint":"w:1"}]}},{"protocol":"trojan","settings":{"servers":[{"address":"t","port":2}]}}]})",
         "", ServerAddress {"t", 2}},
        {"unknown tag",
         R"({"outbounds":[{"tag":"p","protocol":"vless","settings":{"vnext":[{"address":"a","port":1}]}}]})", "nope",
         std::nullopt},
        {"tag chooses",
         R"({"outbounds":[{"tag":"p","protocol":"vless","settings":{"vnext":[{"address":"a","port":1}]}},{"tag":"q","protocol":"vmess","settings":{"vnext":[{"address":"b","port":2}]}}]})",
         "q", ServerAddress {"b", 2}},
        {"empty vnext falls to settings",
         R"({"outbounds":[{"protocol":"vless","settings":{"vnext":[],"address":"s","port":7}}]})", "",
         ServerAddress {"s", 7}},
        {"vnext not objects falls to servers",
         R"({"outbounds":[{"protocol":"vless","settings":{"vnext":[1],"servers":[{"address":"v","port":8}]}}]})", "",
         ServerAddress {"v", 8}},
        {"string port", R"({"outbounds":[{"protocol":"socks","settings":{"servers":[{"address":"s","port":"7"}]}}]})",
         "", std::nullopt},
        {"fractional port",
         R"({"outbounds":[{"protocol":"socks","settings":{"servers":[{"address":"s","port":7.5}]}}]})", "",
         ServerAddress {"s", 0}},
        {"settings not object", R"({"outbounds":[{"protocol":"http","settings":[]}]})", "", std::nullopt},
        {"no proxy outbound", R"({"outbounds":[{"protocol":"freedom","settings":{"address":"x","port":1}}]})", "",
         std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(serverOf(jsonProfile(c.json), c.tag), c.expected) << c.name;

    // A filled-in outbound beats the JSON even when the tag names an outbound there: the answer is
    // link.example:8443, not h:9, and the hysteria entry does not make the server a UDP one.
    Profile link =
        jsonProfile(R"({"outbounds":[{"tag":"x","protocol":"hysteria","settings":{"address":"h","port":9}}]})");
    link.outbound = Outbound {};
    link.outbound->address = "link.example";
    link.outbound->port = 8443;
    EXPECT_EQ(serverOf(link, "x"), (ServerAddress {"link.example", 8443}));
    EXPECT_FALSE(isUdpServer(link));
    EXPECT_EQ(serverOf(Profile {}), std::nullopt);
}

TEST(IsUdpServer, FirstDecidingOutboundWins)
{
    // Freedom decides nothing and is passed over. Unlike the address search, WireGuard counts here
    // where it stands, so it wins over a later vless.
    const std::tuple<const char *, const char *, bool> cases[] = {
        {R"({"outbounds":[{"protocol":"vless"},{"protocol":"hysteria"}]})", "", false},
        {R"({"outbounds":[{"protocol":"freedom"},{"protocol":"wireguard"},{"protocol":"vless"}]})", "", true},
        {R"({"outbounds":[{"protocol":"hysteria"}]})", "", true},
        {R"({"outbounds":[{"tag":"a","protocol":"vless"},{"tag":"b","protocol":"hysteria"}]})", "b", true},
        {R"({"outbounds":[{"tag":"a","protocol":"vless"}]})", "zz", false},
        {R"({"outbounds":[{"protocol":"freedom"}]})", "", false},
    };
    for (const auto &[json, tag, udp] : cases)
        EXPECT_EQ(isUdpServer(jsonProfile(json), tag), udp) << json << " " << tag;
}

TEST(BalancerMembers, SelectorPrefixesInOutboundOrder)
{
    // The two selectors are pooled and the outbounds walked once, so the result follows outbound
    // order and keeps the repeated a-1. The selector 3 and the tag 5 are not strings and match
    // nothing.
    EXPECT_EQ(balancerMembers(jsonProfile(R"({"routing":{"balancers":[{"selector":["a-"]},{"selector":["b-",3]}]},
        "outbounds":[{"tag":"a-1"},{"tag":"c-1"},{"tag":"b-2"},{"tag":"a-1"},{"tag":5}]})")),
              (QStringList {"a-1", "b-2", "a-1"}));
    // Tagged proxies alone make no members; a balancer has to select them.
    EXPECT_TRUE(balancerMembers(
                    jsonProfile(R"({"outbounds":[{"tag":"p1","protocol":"vless"},{"tag":"p2","protocol":"vless"}]})"))
                    .isEmpty());
    EXPECT_EQ(balancerMembers(
                  jsonProfile(R"({"routing":{"balancers":[{"selector":[""]}]},"outbounds":[{"tag":"x"},{"tag":""}]})")),
              (QStringList {"x", ""}));
}
