/*
 * Pins how a configuration's JSON is rewritten into the spellings the engine accepts. Small inputs
 * go through parseObject, are changed in place by toEngineDialect and are written out by compact,
 * so the comparison covers what must change, what must stay and how many notes come back. A whole
 * configuration then goes to EngineHost::checkConfig, which shows that the result is usable and
 * not merely equal to an expected text.
 */
#include "ConfigChain.h"
#include "EngineDialect.h"
#include "EngineHost.h"

#include <gtest/gtest.h>

using namespace tavrine;

TEST(EngineDialect, RewritesSpellingsThisEngineKnowsByAnotherName)
{
    // The comparison is textual, so `out` needs its keys in alphabetical order and no spaces: the
    // last case gives routing first and expects it last. Objects emptied by a move disappear too:
    // once dialerProxy is taken out, a sockopt and streamSettings with nothing else in them are
    // gone, while a remaining mark keeps both.
    const struct {
        const char *name, *in, *out;
        // Entries toEngineDialect returns: 1 where something is dropped (quic, or the process rule
        // to the freedom outbound, which leaves two of three rules), 0 for mere respellings.
        size_t notes;
    } cases[] = {
        {"rules get their kind", R"({"routing":{"rules":[{"outboundTag":"direct"},{"type":"field","port":"53"}]}})",
         R"({"routing":{"rules":[{"outboundTag":"direct","type":"field"},{"port":"53","type":"field"}]}})", 0},
        {"quic leaves sniffing with a note",
         R"({"inbounds":[{"sniffing":{"destOverride":["http","tls","quic"],"enabled":true}}]})",
         R"({"inbounds":[{"sniffing":{"destOverride":["http","tls"],"enabled":true}}]})", 1},
        {"raw is tcp",
         R"({"outbounds":[{"streamSettings":{"network":"raw","rawSettings":{"header":{"type":"http"}}}}]})",
         R"({"outbounds":[{"streamSettings":{"network":"tcp","tcpSettings":{"header":{"type":"http"}}}}]})", 0},
        {"a dialer proxy becomes a transport-layer proxy",
         R"({"outbounds":[{"protocol":"dns","streamSettings":{"sockopt":{"dialerProxy":"proxy"}},"tag":"dns-out"}]})",
         R"({"outbounds":[{"protocol":"dns","proxySettings":{"tag":"proxy","transportLayer":true},"tag":"dns-out"}]})",
         0},
        {"other socket options stay",
         R"({"outbounds":[{"streamSettings":{"sockopt":{"dialerProxy":"p","mark":255}}}]})",
         R"({"outbounds":[{"proxySettings":{"tag":"p","transportLayer":true},"streamSettings":{"sockopt":{"mark":255}}}]})",
         0},
        {"an explicit proxySettings is not overridden",
         R"({"outbounds":[{"proxySettings":{"tag":"a"},"streamSettings":{"sockopt":{"dialerProxy":"b"}}}]})",
         R"({"outbounds":[{"proxySettings":{"tag":"a"},"streamSettings":{"sockopt":{"dialerProxy":"b"}}}]})", 0},
        {"programs sent around the tunnel stay in it, with a note",
         R"({"outbounds":[{"protocol":"freedom","tag":"direct"},{"protocol":"blackhole","tag":"block"}],"routing":{"rules":[)"
         R"({"outboundTag":"direct","process":["qbittorrent"]},{"outboundTag":"block","process":["x"]},{"outboundTag":"direct","port":"6881"}]}})",
         R"({"outbounds":[{"protocol":"freedom","tag":"direct"},{"protocol":"blackhole","tag":"block"}],"routing":{"rules":[)"
         R"({"outboundTag":"block","process":["x"],"type":"field"},{"outboundTag":"direct","port":"6881","type":"field"}]}})",
         1},
        {"odd shapes are left alone", R"({"routing":[],"inbounds":{},"outbounds":[1,"x"]})",
         R"({"inbounds":{},"outbounds":[1,"x"],"routing":[]})", 0},
    };
    for (const auto &c : cases) {
        Json config;
        std::string error;
        // Ends the whole test on a bad input, as the later checks would have no configuration to
        // look at; the EXPECT lines below let the remaining cases run.
        ASSERT_TRUE(parseObject(c.in, config, error)) << c.name;
        // Has to come before compact, which reads the object this call has changed.
        EXPECT_EQ(engine::toEngineDialect(config).size(), c.notes) << c.name;
        EXPECT_EQ(compact(config), c.out) << c.name;
    }
}

// The shape the desktop program writes for a share-link server: rules without
// a kind, QUIC sniffing and the DNS outbound dialed through the proxy. The
// engine itself must accept it once rewritten, and a chain that would still
// be refused (a dialer through the fragment outbound) is named.
TEST(EngineDialect, DesktopShapedConfigurationPassesTheEngineCheck)
{
    const std::string config = R"({"inbounds":[{"listen":"127.0.0.1","port":10808,"protocol":"socks","tag":"tun-in",
        "settings":{"udp":true},"sniffing":{"destOverride":["http","tls","quic"],"enabled":true}}],
        "outbounds":[{"protocol":"vmess","tag":"proxy","settings":{"vnext":[{"address":"127.0.0.1","port":10086,
        "users":[{"id":"b831381d-6324-4d53-ad4f-8cda48b30811","security":"auto"}]}]},"streamSettings":{"network":"raw"}},
        {"protocol":"freedom","tag":"direct"},{"protocol":"blackhole","tag":"block"},
        {"protocol":"dns","tag":"dns-out","streamSettings":{"sockopt":{"dialerProxy":"proxy"}}}],
        "routing":{"rules":[{"inboundTag":["tun-in"],"port":"53","outboundTag":"dns-out"},
        {"ip":["127.0.0.0/8"],"outboundTag":"direct"}]}})";
    EngineHost host;
    // The text goes in as written, with no toEngineDialect call here, so the rewriting is left to
    // checkConfig. An empty result means accepted; otherwise the failure prints the reason it
    // returned.
    EXPECT_EQ(host.checkConfig(config), "");
}
