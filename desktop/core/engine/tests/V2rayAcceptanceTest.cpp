// Every configuration the builder makes for what Debian's v2ray 4.34
// carries (VMess, VLESS without flow, Trojan, Shadowsocks over TCP, the
// HTTP header, WebSocket and mKCP, with or without TLS) must be accepted by
// the real engine's own checker.
#include "engine/EngineConfigBuilder.h"
#include "Prerequisite.h"
#include "EngineCheck.h"

#include <gtest/gtest.h>

#include <QFileInfo>

using namespace tavrine;
using namespace tavrine::EngineConfigBuilder;

namespace {

// Read once during static initialisation, before any test runs. The fixture and the last test use
// it to see whether the engine is there.
const QString V2ray = test::enginePath();

// Exit code and the checker's output for one configuration given on stdin.
std::pair<int, QString> engineCheck(const QString &config)
{
    const test::EngineVerdict verdict = test::coreCheck(config);
    return {verdict.exitCode, verdict.output};
}

// A named change to an outbound that server() has already filled. The plain function pointer means
// the lambdas can capture nothing, so a variant depends only on the outbound it is given.
struct Transport {
    const char *name;
    void (*apply)(Outbound &);
};

const Transport transports[] =
    {
        {"tcp", [](Outbound &) {}},
        {"tcp-http",
         [](Outbound &o) {
    // The network is left at its default, so this variant differs from plain tcp by the header
    // alone. The host is a comma-separated list with a blank, which the builder has to turn into
    // something the engine takes.
    o.headerType = "http";
    o.host = "a.example, b.example";
    o.path = "/h";
         }},
        {"ws",
         [](Outbound &o) {
    o.network = "ws";
    o.path = "/ws";
    o.host = "cdn.example";
         }},
                {"kcp",
                 [](Outbound &o) {
    o.network = "kcp";
    o.headerType = "wechat-video";
    o.path = "seed";
                 }},
    {"kcp-bare", [](Outbound &o) { o.network = "kcp"; }},
    };

// Builds the least an outbound needs for its protocol. VLESS and VMess get a UUID because the
// engine identifies their users by one; the others take a plain password. Only Shadowsocks and
// VMess get a cipher here, the rest keep the default.
Outbound server(Protocol p)
{
    Outbound o;
    o.protocol = p;
    o.address = "127.0.0.1";
    o.port = 44300;
    o.credential = p == Protocol::Vless || p == Protocol::Vmess ? "b831381d-6324-4d53-ad4f-8cda48b30811" : "secret";
    if (p == Protocol::Shadowsocks)
        o.encryption = "aes-128-gcm";
    if (p == Protocol::Vmess)
        o.encryption = "aes-128-gcm";
    return o;
}

// Three ways in: a provider inbound with a login, an open proxy, and a proxy with a login and the
// last flag set. The provider one has to stay first if the broken-outbound test below is to keep
// using it through front().
std::vector<LocalInbound> inbounds()
{
    LocalInbound provider {LocalInbound::ProviderSocks, 41080, "u", "p", false};
    LocalInbound open {LocalInbound::ProxySocks, 10808, "", "", false};
    LocalInbound lan {LocalInbound::ProxySocks, 10808, "tavrine_abc123", "pw", true};
    return {provider, open, lan};
}

class V2rayAccepts : public ::testing::TestWithParam<Protocol> {
protected:
    // Runs before each protocol's instance, so the need for the engine is stated once for the
    // whole suite.
    void SetUp() override
    {
        TAVRINE_REQUIRE(QFileInfo(V2ray).isExecutable(), "the engine " + V2ray.toStdString());
    }
};

} // namespace

// For one protocol, five transports times two securities give ten outbounds. Each is checked with
// three inbounds and once standalone, which makes 40 checks, or 160 over the four protocols.
TEST_P(V2rayAccepts, EveryTransportSecurityAndInbound)
{
    for (const Transport &t : transports) {
        for (const char *security : {"none", "tls"}) {
            // Made afresh for each combination; a reused outbound would carry the header, host or
            // TLS fields of the previous round into the next.
            Outbound o = server(GetParam());
            t.apply(o);
            o.security = security;
            if (o.security == QLatin1String("tls")) {
                o.sni = "example.com";
                o.alpn = {"h2", "http/1.1"};
                o.allowInsecure = true;
            }
            for (const LocalInbound &in : inbounds()) {
                Profile profile;
                profile.outbound = o;
                // Kept in a variable because a failure prints it in full beside the engine's
                // output, which is enough to repeat the check by hand.
                const QString config = withLogs(build(profile, in), "", "", "warning");
                const auto [code, output] = engineCheck(config);
                EXPECT_EQ(code, 0) << t.name << "/" << security << " kind " << in.kind << "\n"
                                   << output.toStdString() << "\n"
                                   << config.toStdString();
            }
            // Outside the inbound loop because the standalone form brings its own local proxies
            // and does not depend on the inbound.
            const auto [code, output] = engineCheck(standaloneConfig("standalone", o));
            EXPECT_EQ(code, 0) << "standalone " << t.name << "/" << security << "\n" << output.toStdString();
        }
    }
}

// The protocol names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Protocols, V2rayAccepts,
                         ::testing::Values(Protocol::Vless, Protocol::Vmess, Protocol::Trojan, Protocol::Shadowsocks),
                         [](const auto &info) { return protocolName(info.param).toStdString(); });

// The checker really reads the outbound: a VMess user id that is no UUID
// is refused, so a pass above means the builder's objects were understood.
TEST(V2rayAcceptsWholeConfig, CheckerRefusesABrokenOutbound)
{
    // Only the credential departs from what server() makes, so the outbound is otherwise of the
    // kind the suite above expects to be accepted.
    Outbound o = server(Protocol::Vmess);
    o.credential = "not-a-uuid";
    Profile profile;
    profile.outbound = o;
    EXPECT_NE(engineCheck(build(profile, inbounds().front())).first, 0);
}

TEST(V2rayAcceptsWholeConfig, AdaptedSocksHttpAndBalancer)
{
    // This goes through the builder's other road, a profile with engine JSON of its own. The rules
    // refer to the inbound tags in-socks and in-http, so replacing the inbounds must not leave
    // those references dangling. The selector s- takes s-1 and s-2 but not direct, and user level
    // 1 has a matching policy entry.
    const QString engineJson = R"({
        "remarks":"chain",
        "log":{"loglevel":"info"},
        "inbounds":[{"tag":"in-socks","port":1080,"listen":"127.0.0.1","protocol":"socks","settings":{"udp":true,"userLevel":1}},
                    {"tag":"in-http","port":1081,"listen":"127.0.0.1","protocol":"http"}],
        "outbounds":[{"tag":"s-1","protocol":"socks","settings":{"servers":[{"address":"127.0.0.1","port":2080}]}},
                     {"tag":"s-2","protocol":"http","settings":{"servers":[{"address":"127.0.0.1","port":2081}]}},
                     {"tag":"direct","protocol":"freedom"}],
        "routing":{"domainStrategy":"IPIfNonMatch",
                   "balancers":[{"tag":"bal","selector":["s-"]}],
                   "rules":[{"type":"field","inboundTag":["in-socks","in-http"],"balancerTag":"bal"},
                            {"type":"field","ip":["geoip:private"],"outboundTag":"direct"}]},
        "policy":{"levels":{"1":{"handshake":4}}}
    })";
    Profile profile;
    profile.engineJson = engineJson;
    for (const LocalInbound &in : inbounds()) {
        const QString config = withLogs(build(profile, in), "", "", "info");
        // geoip:private needs the asset files; check with the rule's IP list
        // spelled out instead.
        QString checked = config;
        // The quotes belong to the search text, so only a whole string value is replaced. The
        // failure message still prints the builder's own text.
        checked.replace("\"geoip:private\"", "\"10.0.0.0/8\"");
        const auto [code, output] = engineCheck(checked);
        EXPECT_EQ(code, 0) << "kind " << in.kind << "\n" << output.toStdString() << "\n" << config.toStdString();
    }
}

// The check judges what the core hands the engine, not the program's text:
// the engine alone refuses a spelling the core rewrites, and runs a REALITY
// outbound without REALITY where the core refuses it by name.
TEST(V2rayAcceptsWholeConfig, TheCheckJudgesWhatTheCoreSends)
{
    TAVRINE_REQUIRE(QFileInfo(V2ray).isExecutable(), "the engine " + V2ray.toStdString());
    // The two expected verdicts differ in each row, so neither row could pass if both checks
    // judged the same text in the same way.
    const struct {
        const char *name;
        const char *stream;
        bool engineAloneAccepts;
        bool coreAccepts;
    } cases[] = {
        {"raw transport", R"({"network":"raw","rawSettings":{}})", false, true},
        {"reality", R"({"network":"tcp","security":"reality","realitySettings":{"serverName":"a.example"}})", true,
         false},
    };
    for (const auto &c : cases) {
        // Written by hand instead of built, so the stream settings reach the check exactly as the
        // row spells them; %1 is where they go in.
        const QString config = QStringLiteral(R"({
            "inbounds":[{"tag":"in","port":10808,"listen":"127.0.0.1","protocol":"socks","settings":{}}],
            "outbounds":[{"tag":"proxy","protocol":"vless","streamSettings":%1,
                "settings":{"vnext":[{"address":"127.0.0.1","port":443,
                    "users":[{"id":"b831381d-6324-4d53-ad4f-8cda48b30811","encryption":"none"}]}]}}]
        })")
                                   .arg(QLatin1String(c.stream));
        EXPECT_EQ(test::engineTest(config).exitCode == 0, c.engineAloneAccepts) << c.name;
        const test::EngineVerdict verdict = test::coreCheck(config);
        EXPECT_EQ(verdict.exitCode == 0, c.coreAccepts) << c.name << "\n" << verdict.output.toStdString();
    }
}
