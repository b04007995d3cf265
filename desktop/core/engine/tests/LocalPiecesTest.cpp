/*
 * Checks the smaller pieces of a configuration one at a time: the local inbound, the DNS outbound
 * and the log section. Each builder result is compared with JSON written inline, either as compact
 * text or as a parsed object. The expected side passes through the same Qt parser, so member order
 * does not matter but array order does.
 */
#include "engine/EngineConfigBuilder.h"
#include "JsonFixtures.h"

#include <gtest/gtest.h>

using namespace tavrine;
using namespace tavrine::EngineConfigBuilder;
using tavrine::test::compact;
using tavrine::test::obj;

namespace {

// Expected whenever a TUN kind gets a sniffing object that is not enabled.
const char *DefaultSniff = R"({"destOverride":["http","tls","quic"],"enabled":true,"routeOnly":true})";

struct InboundCase {
    const char *name;
    LocalInbound inbound;
    int userLevel;
    const char *expected;
};

} // namespace

TEST(LocalInbound, EachKindGivesItsObject)
{
    const InboundCase cases[] = {
        {"engine tun",
         {0, 1234, "u", "p", true},
         0,
         R"({"port":0,"protocol":"tun","settings":{"mtu":1500,"name":"engine0"},"sniffing":{"destOverride":["http","tls","quic"],"enabled":true,"routeOnly":true},"tag":"tun-in"})"},
        {"provider socks, empty user still authenticates",
         {1, 2345, "", "", true},
         0,
         R"({"listen":"127.0.0.1","port":2345,"protocol":"socks","settings":{"accounts":[{"pass":"","user":""}],"auth":"password","ip":"127.0.0.1","udp":true},"sniffing":{"destOverride":["http","tls","quic"],"enabled":true,"routeOnly":true},"tag":"tun-in"})"},
        {"proxy socks without user",
         {2, 10808, "", "secret", false},
         0,
         R"({"listen":"127.0.0.1","port":10808,"protocol":"socks","settings":{"auth":"noauth","udp":true},"sniffing":{"destOverride":["http","tls","quic"],"enabled":true,"routeOnly":true},"tag":"tun-in"})"},
        {"proxy socks with user on the LAN",
         {2, 10808, "me", "pw", true},
         5,
         R"({"listen":"0.0.0.0","port":10808,"protocol":"socks","settings":{"accounts":[{"pass":"pw","user":"me"}],"auth":"password","udp":true,"userLevel":5},"sniffing":{"destOverride":["http","tls","quic"],"enabled":true,"routeOnly":true},"tag":"tun-in"})"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(text(localInbound(c.inbound, std::nullopt, c.userLevel)), compact(c.expected)) << c.name;
}

TEST(LocalInbound, SniffingOfTunKindsIsForcedOnButKeepsUserMembers)
{
    struct Case {
        int kind;
        const char *given;
        const char *expected;
    };
    // Only a boolean true counts as enabled; false or the string "true" discards the given object
    // for the defaults. An enabled object keeps its members, and missing protocols are appended
    // after its own: tls, fakedns becomes tls, fakedns, http, quic. A destOverride that is not an
    // array counts as empty.
    const Case cases[] = {
        {0, R"({"enabled":false,"destOverride":["tls"]})", DefaultSniff},
        {1, R"({"enabled":"true"})", DefaultSniff},
        {0, R"({"enabled":true,"destOverride":["tls","fakedns"],"routeOnly":false,"metadataOnly":true})",
         R"({"enabled":true,"destOverride":["tls","fakedns","http","quic"],"routeOnly":false,"metadataOnly":true})"},
        {1, R"({"enabled":true,"destOverride":"http"})", R"({"enabled":true,"destOverride":["http","tls","quic"]})"},
        // The proxy-mode inbound takes the configuration's choice as it is.
        {2, R"({"enabled":false})", R"({"enabled":false})"},
    };
    for (const auto &c : cases) {
        LocalInbound in;
        in.kind = c.kind;
        const QJsonObject out = localInbound(in, obj(c.given), 0);
        EXPECT_EQ(out.value("sniffing").toObject(), obj(c.expected)) << c.kind << " " << c.given;
    }
}

TEST(OwnDnsOutbound, DialerAddsHijackRulesAndSockopt)
{
    EXPECT_EQ(
        text(ownDnsOutbound("dns-out", "proxy")),
        compact(
            R"({"protocol":"dns","settings":{"rules":[{"action":"hijack","qType":"1,28"},{"action":"direct"}]},"streamSettings":{"sockopt":{"dialerProxy":"proxy"}},"tag":"dns-out"})"));
    // Without a dialer both the rules and the stream settings are left out.
    EXPECT_EQ(text(ownDnsOutbound("x", "")), compact(R"({"protocol":"dns","tag":"x"})"));
}

TEST(WithLogs, ReplacesTheWholeLogSection)
{
    const QString in = R"({"log":{"loglevel":"debug","dnsLog":true},"outbounds":[]})";
    // The error path comes before the access path in the arguments. The old dnsLog member is gone
    // because nothing is merged.
    EXPECT_EQ(withLogs(in, "/l/e.log", "/l/a.log", "warning"),
              compact(R"({"log":{"access":"/l/a.log","error":"/l/e.log","loglevel":"warning"},"outbounds":[]})"));
    // Unparsable input is treated as an empty configuration, and empty arguments are still
    // written.
    EXPECT_EQ(withLogs("not json", "", "", ""), compact(R"({"log":{"access":"","error":"","loglevel":""}})"));
}
