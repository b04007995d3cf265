/*
 * Checks the read-only lookups on an engine configuration, plus preferIpv6, which rewrites it.
 * Each test feeds a small JSON text or object containing entries of the wrong type, duplicates and
 * empty names, and expects those to be passed over without an error. Where several entries could
 * answer, the expected values fix which one wins.
 */
#include "engine/EngineConfigBuilder.h"
#include "JsonFixtures.h"

#include <gtest/gtest.h>

using namespace tavrine;
using namespace tavrine::EngineConfigBuilder;
using tavrine::test::compact;
using tavrine::test::obj;

TEST(ConfigQueries, LoopbackAndDirectTags)
{
    const QString config = R"({"outbounds":[
        {"tag":"direct","protocol":"freedom"},
        {"tag":"fragment","protocol":"freedom"},
        {"tag":"block","protocol":"blackhole"},
        {"protocol":"freedom"},
        {"tag":"","protocol":"freedom"},
        {"tag":"l1","protocol":"loopback","settings":{"inboundTag":"in"}},
        {"tag":"l2","protocol":"loopback","settings":{"inboundTag":"in"}},
        {"tag":"l3","protocol":"loopback","settings":{"inboundTag":""}},
        "junk"]})";
    // fragment is left out although it is a freedom outbound too. The two freedom outbounds
    // without a tag, one missing and one empty, together leave a single empty entry.
    EXPECT_EQ(directOutboundTags(config), (QStringList {"direct", ""}));
    // l1 and l2 name the same inbound tag, which is listed once; the empty one of l3 is dropped.
    EXPECT_EQ(loopbackTags(parse(config)), QStringList {"in"});
    EXPECT_TRUE(directOutboundTags("[]").isEmpty());
}

TEST(ConfigQueries, HostOfUrl)
{
    // The scheme is optional: port and path are cut off whether or not one precedes the host.
    const std::pair<const char *, const char *> cases[] = {
        {"https://1.2.3.4:8443/dns-query", "1.2.3.4"},
        {"tcp://9.9.9.9", "9.9.9.9"},
        {"dns.example:53/x", "dns.example"},
        {"8.8.8.8", "8.8.8.8"},
        {"", ""},
    };
    for (const auto &[url, host] : cases)
        EXPECT_EQ(hostOfUrl(url), QString(host)) << url;
}

TEST(ConfigQueries, JsonDnsServerTakesFirstIpv4Host)
{
    struct Case {
        const char *servers;
        const char *expected;
    };
    const Case cases[] = {
        {R"(["dns.google","https://1.0.0.1/dns-query","8.8.4.4"])", "1.0.0.1"},
        {R"([{"address":"tcp://9.9.9.9:53"}])", "9.9.9.9"},
        {R"(["256.1.1.1","","1.2.3"," 1.1.1.1",{"address":5},"10.0.0.255"])", "10.0.0.255"},
        {R"(["2606:4700::1111","localhost"])", ""},
    };
    for (const auto &c : cases) {
        const QString config = QStringLiteral(R"({"dns":{"servers":%1}})").arg(c.servers);
        EXPECT_EQ(jsonDnsServer(config), QString(c.expected)) << c.servers;
    }
}

TEST(ConfigQueries, JsonInboundAccount)
{
    const QString config = R"({"inbounds":[
        {"protocol":"http","settings":{"accounts":[{"user":"h","pass":"hp"}]}},
        {"protocol":"socks","settings":{"accounts":[]}},
        {"protocol":"socks","settings":{"accounts":[{"user":"","pass":"x"},{"user":"skipped"}]}},
        {"protocol":"socks","settings":{"accounts":[{"user":"second"}]}},
        {"protocol":"socks","settings":{"accounts":[{"user":"third","pass":"t"}]}}]})";
    // Just the first account of an inbound counts: its empty user rules out the whole inbound, so
    // "skipped" is never considered. The next inbound supplies "second", and its missing password
    // reads as empty instead of sending the search on to "third".
    EXPECT_EQ(jsonInboundAccount(config, "socks"), (ProxyAccount {"second", ""}));
    EXPECT_EQ(jsonInboundAccount(config, "http"), (ProxyAccount {"h", "hp"}));
    EXPECT_FALSE(jsonInboundAccount(config, "SOCKS"));
    EXPECT_FALSE(jsonInboundAccount(R"({"inbounds":[{"protocol":"socks"}]})", "socks"));
}

TEST(ConfigQueries, PreferIpv6OnlyFillsMissingStrategies)
{
    const QString config = R"({"outbounds":[
        {"tag":"a","protocol":"freedom","settings":{"domainStrategy":"AsIs"}},
        {"tag":"b","protocol":"freedom"},
        {"tag":"c","protocol":"freedom","settings":"odd"},
        {"tag":"d","protocol":"vless"},
        7]})";
    // An existing strategy stays as it is. Outbound c shows that settings of the wrong type are
    // replaced by a fresh object, while d and the bare 7 pass through unchanged and in place.
    EXPECT_EQ(preferIpv6(config), compact(R"({"outbounds":[
        {"tag":"a","protocol":"freedom","settings":{"domainStrategy":"AsIs"}},
        {"tag":"b","protocol":"freedom","settings":{"domainStrategy":"UseIPv6v4"}},
        {"tag":"c","protocol":"freedom","settings":{"domainStrategy":"UseIPv6v4"}},
        {"tag":"d","protocol":"vless"},
        7]})"));
    // The outbounds array is added even when the input had none.
    EXPECT_EQ(preferIpv6(R"({"log":{}})"), compact(R"({"log":{},"outbounds":[]})"));
}

TEST(ConfigQueries, WireGuardEndpoint)
{
    struct Case {
        const char *settings;
        std::optional<ServerAddress> expected;
    };
    // The first peer alone is read, and the brackets of an IPv6 host are removed. The port has to
    // be a number, but 99999 is passed through as it is. An empty host, bracketed or not, gives no
    // endpoint.
    const Case cases[] = {
        {R"({"peers":[{"endpoint":"[2001:db8::1]:443"},{"endpoint":"x:1"}]})", ServerAddress {"2001:db8::1", 443}},
        {R"({"peers":[{"endpoint":"wg.example:51820"}]})", ServerAddress {"wg.example", 51820}},
        {R"({"peers":[{"endpoint":"wg.example:99999"}]})", ServerAddress {"wg.example", 99999}},
        {R"({"peers":[{"endpoint":"wg.example"}]})", std::nullopt},
        {R"({"peers":[{"endpoint":"wg.example:http"}]})", std::nullopt},
        {R"({"peers":[{"endpoint":":51820"}]})", std::nullopt},
        {R"({"peers":[{"endpoint":"[]:51820"}]})", std::nullopt},
        {R"({"peers":[{"endpoint":51820}]})", std::nullopt},
        {R"({"peers":[]})", std::nullopt},
        {R"({})", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(wireGuardEndpoint(obj(c.settings)), c.expected) << c.settings;
}

TEST(ConfigQueries, BalancerTargetSkipsExcludedAndUnknown)
{
    const QJsonObject routing = obj(R"({"balancers":[
        {"tag":"other","selector":["z"]},
        {"tag":"bal","selector":["none-"]},
        {"tag":"bal","selector":[1,"x-","y-"]}]})");
    const QJsonArray outbounds =
        obj(R"({"o":[{"tag":""},{"tag":"x-loop"},{"tag":"y-1"},{"tag":"x-2"}]})").value("o").toArray();
    // Selectors are prefixes, and the order of the outbounds decides, not that of the selectors:
    // with x-loop excluded, y-1 wins over x-2 although "x-" is listed before "y-". The first "bal"
    // matches nothing, so the answer comes from the second one, whose non-string selector 1 is
    // ignored.
    EXPECT_EQ(balancerTarget("bal", routing, outbounds, {"x-loop"}), "y-1");
    EXPECT_EQ(balancerTarget("bal", routing, outbounds, {}), "x-loop");
    EXPECT_EQ(balancerTarget("missing", routing, outbounds, {}), "");
}
