/*
 * Checks the functions that give the program its own way into a running configuration. watchPort
 * finds a local inbound that can be used, withWatchInbound adds one when there is none, and
 * loopbackProxy turns the inbound into proxy settings. withServerCheckInbound and serverCheckProxy
 * form a similar pair for a separate inbound whose traffic is routed to the server. parseExitIp
 * stands apart and reads the body of an address lookup. The functions that add an inbound hand
 * back the same text when there is nothing to add, so several comparisons are on exact strings.
 */
#include "engine/steps/DesktopConfig.h"

#include "JsonFixtures.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace tavrine;
using namespace tavrine::DesktopConfig;

using tavrine::test::obj;

namespace {

QString cfg(const char *json)
{
    return QString::fromUtf8(json);
}

} // namespace

TEST(WatchPort, PicksOwnLoopbackInboundByTagPriority)
{
    const struct {
        const char *name;
        const char *config;
        int port;
    } cases[] = {
        {"engine TUN only", R"({"inbounds":[{"tag":"tun-in","protocol":"tun","port":0}]})", 0},
        {"provider's loopback socks",
         R"({"inbounds":[{"tag":"tun-in","protocol":"socks","listen":"127.0.0.1","port":2080}]})", 2080},
        {"local socks on all interfaces",
         R"({"inbounds":[{"tag":"tun-in","protocol":"tun"},{"tag":"local-socks","protocol":"socks","listen":"0.0.0.0","port":1080}]})",
         1080},
        {"local socks on a LAN address",
         R"({"inbounds":[{"tag":"local-socks","protocol":"socks","listen":"192.168.1.5","port":1080}]})", 0},
        {"watch inbound of protocol mixed without listen",
         R"({"inbounds":[{"tag":"tavrine-watch","protocol":"mixed","port":3000}]})", 3000},
        {"tag order wins over array order",
         R"({"inbounds":[{"tag":"local-socks","protocol":"socks","port":1080},{"tag":"tun-in","protocol":"http","listen":"::","port":1090}]})",
         1090},
        {"first usable of the same tag",
         R"({"inbounds":[{"tag":"local-http","protocol":"http","port":0},{"tag":"local-http","protocol":"http","listen":"localhost","port":8080}]})",
         8080},
        {"untagged inbound never used", R"({"inbounds":[{"protocol":"socks","port":1080}]})", 0},
        {"port as a string", R"({"inbounds":[{"tag":"tun-in","protocol":"socks","port":"1080"}]})", 0},
        {"other protocol", R"({"inbounds":[{"tag":"tun-in","protocol":"dokodemo-door","port":53}]})", 0},
        {"not JSON", "inbounds", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(watchPort(cfg(c.config)), c.port) << c.name;
}

TEST(WatchInbound, AddedOnlyWhenNoUsableInbound)
{
    // A TUN inbound is not a proxy that can be connected to, so it does not count as usable. The
    // extra "z" shows that unrelated members are carried through.
    const QString tunOnly = cfg(R"({"inbounds":[{"tag":"tun-in","protocol":"tun"}],"z":1})");
    const QString out = withWatchInbound(tunOnly, 41000, QStringLiteral("u1"), QStringLiteral("p1"));
    EXPECT_EQ(
        out.toStdString(),
        R"({"inbounds":[{"protocol":"tun","tag":"tun-in"},{"listen":"127.0.0.1","port":41000,"protocol":"socks",)"
        R"("settings":{"accounts":[{"pass":"p1","user":"u1"}],"auth":"password","udp":false},"tag":"tavrine-watch"}],"z":1})");
    // The added inbound has to be recognised by watchPort itself; otherwise the port would be in
    // the configuration but the lookup would still report 0.
    EXPECT_EQ(watchPort(out), 41000);

    // Port 0 and a configuration that already has an own inbound: the same text.
    const QString loose = cfg(R"({ "inbounds": [ {"tag":"tun-in","protocol":"socks","port":1080} ] })");
    // The loose spacing makes any rewrite visible, so this proves that the input text itself is
    // returned.
    EXPECT_EQ(withWatchInbound(loose, 41000, "u", "p"), loose);
    EXPECT_EQ(withWatchInbound(tunOnly, 0, "u", "p"), tunOnly);
    // Text that is not JSON gets just the watch inbound.
    EXPECT_EQ(obj(withWatchInbound(cfg("garbage"), 5, "u", "p")).value("inbounds").toArray().size(), 1);
}

TEST(LoopbackProxy, DescribesTheInboundOnThatPort)
{
    const struct {
        const char *name;
        const char *config;
        std::optional<QNetworkProxy> proxy;
    } cases[] = {
        {"mixed gives SOCKS5",
         R"({"inbounds":[{"tag":"tavrine-watch","protocol":"mixed","listen":"0.0.0.0","port":3000,"settings":{"accounts":[{"user":"a","pass":"b"}]}}]})",
         QNetworkProxy(QNetworkProxy::Socks5Proxy, "127.0.0.1", 3000, "a", "b")},
        {"http without accounts", R"({"inbounds":[{"tag":"local-http","protocol":"http","port":8080}]})",
         QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", 8080)},
        {"first inbound on the port by array order",
         R"({"inbounds":[{"tag":"x","protocol":"http","port":1080},{"tag":"tun-in","protocol":"socks","port":1080}]})",
         QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", 1080)},
        {"no usable inbound", R"({"inbounds":[{"tag":"tun-in","protocol":"tun"}]})", std::nullopt},
    };
    for (const auto &c : cases) {
        const auto got = loopbackProxy(cfg(c.config));
        // Presence must agree before anything is read: with a mismatch, one of the two optionals
        // would be dereferenced while empty.
        ASSERT_EQ(got.has_value(), c.proxy.has_value()) << c.name;
        if (!got)
            continue;
        // The members are compared one at a time so that a failure shows which of them differs.
        EXPECT_EQ(got->type(), c.proxy->type()) << c.name;
        EXPECT_EQ(got->hostName(), c.proxy->hostName()) << c.name;
        EXPECT_EQ(got->port(), c.proxy->port()) << c.name;
        EXPECT_EQ(got->user(), c.proxy->user()) << c.name;
        EXPECT_EQ(got->password(), c.proxy->password()) << c.name;
    }
}

// The check's rule comes before every rule of the configuration and names
// what carries traffic to the server; a configuration without a server
// gets no check inbound.
TEST(ServerCheckInbound, LeadsToTheServerAheadOfEveryRule)
{
    const struct {
        const char *name;
        const char *config;
        const char *member; // nullptr: the configuration is left as it is
        const char *target;
    } cases[] = {
        {"share link, a direct rule for private addresses",
         R"({"outbounds":[{"tag":"proxy","protocol":"vless"},{"tag":"direct","protocol":"freedom"}],)"
         R"("routing":{"rules":[{"ip":["127.0.0.0/8"],"outboundTag":"direct"}]}})",
         "outboundTag", "proxy"},
        {"the share link's outbound after others",
         R"({"outbounds":[{"tag":"direct","protocol":"freedom"},{"tag":"proxy","protocol":"trojan"}]})", "outboundTag",
         "proxy"},
        {"own configuration with a balancer",
         R"({"outbounds":[{"tag":"de","protocol":"vless"},{"tag":"nl","protocol":"vless"}],)"
         R"("routing":{"balancers":[{"tag":"auto","selector":["de","nl"]}],"rules":[{"network":"tcp,udp","balancerTag":"auto"}]}})",
         "balancerTag", "auto"},
        {"own configuration, its first server",
         R"({"outbounds":[{"tag":"out","protocol":"freedom"},{"tag":"back","protocol":"loopback"},{"tag":"wg","protocol":"wireguard"}]})",
         "outboundTag", "wg"},
        {"no server at all", R"({"outbounds":[{"tag":"direct","protocol":"freedom"}]})", nullptr, nullptr},
    };
    // The rows show how the target is chosen. An outbound tagged "proxy" is taken wherever it
    // stands in the list. With a balancer, the rule names the balancer "auto" and not one of its
    // members. Otherwise the first outbound that leads to a server is used: freedom and loopback
    // are passed over, which leaves "wg".
    for (const auto &c : cases) {
        const QString config = cfg(c.config);
        const QString out = withServerCheckInbound(config, 41000, QStringLiteral("u1"), QStringLiteral("p1"));
        // Without a target the text must come back untouched, and serverCheckProxy then has no
        // inbound to describe.
        if (!c.member) {
            EXPECT_EQ(out, config) << c.name;
            EXPECT_FALSE(serverCheckProxy(out)) << c.name;
            continue;
        }
        const QJsonObject root = obj(out);
        const QJsonArray rules = root.value("routing").toObject().value("rules").toArray();
        const QJsonObject first = rules.at(0).toObject();
        // The rule is limited to the check inbound's own tag, so putting it first does not divert
        // any other traffic.
        EXPECT_EQ(first.value("inboundTag").toArray(), QJsonArray({"tavrine-check"})) << c.name;
        EXPECT_EQ(first.value(c.member).toString(), c.target) << c.name;
        // A configuration without routing counts as zero rules, so exactly one is expected after
        // the check rule is added.
        EXPECT_EQ(rules.size(), obj(config).value("routing").toObject().value("rules").toArray().size() + 1)
            << c.name << ": the configuration's own rules stay";
        const std::optional<QNetworkProxy> proxy = serverCheckProxy(out);
        ASSERT_TRUE(proxy) << c.name;
        EXPECT_EQ(proxy->type(), QNetworkProxy::Socks5Proxy);
        EXPECT_EQ(proxy->hostName(), "127.0.0.1");
        EXPECT_EQ(proxy->port(), 41000);
        EXPECT_EQ(proxy->user(), "u1");
        EXPECT_EQ(proxy->password(), "p1");
        // None of the rows has an inbound of its own, so watchPort must still give 0 although the
        // check inbound now listens on 41000.
        EXPECT_EQ(watchPort(out), watchPort(config)) << c.name << ": the watchdog never probes the check inbound";
    }
    // Port 0 means that no port is available, and even a configuration with a server is then left
    // alone.
    EXPECT_EQ(withServerCheckInbound(cfg(cases[0].config), 0, "u", "p"), cfg(cases[0].config));
}

TEST(ExitIp, ReadsTraceAndEchoAnswers)
{
    const struct {
        QByteArray body;
        const char *ip; // nullptr: empty map
        const char *country;
    } cases[] = {
        {"fl=1\nip=203.0.113.7\nts=1\nloc=DE\n", "203.0.113.7", "de"},
        {"ip=203.0.113.7\r\nloc=DE\r\n", "203.0.113.7", "de"},
        {"ip=203.0.113.7\nloc=XX\n", "203.0.113.7", ""},
        {"ip=203.0.113.7\nloc=T1\n", "203.0.113.7", ""},
        {"ip=203.0.113.7\nloc=USA\n", "203.0.113.7", ""},
        {"ip=1.1.1.1\nip=2.2.2.2\nloc=us\nloc=fr", "2.2.2.2", "fr"},
        {"2001:db8::5\n", "2001:db8::5", ""},
        {"  198.51.100.2  ", "198.51.100.2", ""},
        {"ip=", nullptr, nullptr},
        {"<html><body>blocked</body></html>", nullptr, nullptr},
        {"", nullptr, nullptr},
        {"12345", nullptr, nullptr},
        {"127.1", nullptr, nullptr},
    };
    for (const auto &c : cases) {
        const QVariantMap got = parseExitIp(c.body);
        // Without a valid address the whole map is empty, so a caller can test for that alone.
        if (!c.ip) {
            EXPECT_TRUE(got.isEmpty()) << c.body.toStdString();
            continue;
        }
        // Both keys are present even when the country is unknown; it is then an empty string.
        EXPECT_EQ(got.size(), 2) << c.body.toStdString();
        EXPECT_EQ(got.value("ip").toString().toStdString(), c.ip) << c.body.toStdString();
        EXPECT_EQ(got.value("country").toString().toStdString(), c.country) << c.body.toStdString();
    }
}
