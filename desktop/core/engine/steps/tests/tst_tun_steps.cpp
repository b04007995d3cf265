/*
 * Checks how a desktop configuration is prepared for a TUN device in two ways. withTunProvider
 * describes an external provider in a separate tavrineTun object, while withWindowsTun rewrites
 * the settings of the engine's own tun inbounds, and withoutTunIpv6 can afterwards strip the IPv6
 * parts from that result. These functions take and return JSON text, so the tests parse the output
 * with obj and compare parts of it with compact. The last test covers ipv6Missing, which reads its
 * answer from two files whose paths are passed in.
 */
#include "engine/steps/DesktopConfig.h"

#include "TestSupport.h"

#include "JsonFixtures.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

using namespace tavrine;
using namespace tavrine::DesktopConfig;

using tavrine::test::compact;
using tavrine::test::obj;

namespace {

// A provider without apps, block list, custom configuration or exclusions, so each test adds just
// what it is about. perAppMode is BYPASS, which makes it visible when the mode is written as OFF
// for lack of apps.
TunProvider singbox()
{
    TunProvider p;
    p.provider = QStringLiteral("singbox");
    p.stack = QStringLiteral("gvisor");
    p.mtu = 9000;
    p.dns = QStringLiteral("1.1.1.1");
    p.perAppMode = QStringLiteral("BYPASS");
    return p;
}

} // namespace

TEST(TunProvider, WritesTheProviderObject)
{
    TunProvider p = singbox();
    p.excluded = QStringLiteral("10.1.2.3/8\n\n 192.168.1.10 \nfe80::1\n10.0.0.0/33\nexample.com\n10.1.2.3/8");
    const QString out = withTunProvider(QStringLiteral(R"({"inbounds":[{"tag":"tun-in"}]})"), p, false);
    EXPECT_EQ(out.toStdString(),
              R"({"inbounds":[{"tag":"tun-in"}],"tavrineTun":{"address":["10.199.36.1/30","fd74:6176:7269::1/126"],)"
              R"("dns":"1.1.1.1","excluded":["10.0.0.0/8","192.168.1.10/32","fe80::1/128","10.0.0.0/8"],)"
              R"("mtu":9000,"name":"Tavrine","provider":"singbox","stack":"gvisor"}})");
}

TEST(TunProvider, PerAppAndCustomTable)
{
    // perApp is written when there are apps or blocked apps, and with no apps its mode is OFF
    // whatever the profile says. A custom configuration counts only if it parses to an object that
    // is not empty. It then displaces the apps but not the block list. With "{}", "[1]" or broken
    // text the apps apply as if no custom text had been given.
    const struct {
        const char *name;
        const char *provider;
        QStringList apps;
        QStringList block;
        const char *custom;
        const char *perApp; // compact JSON or nullptr for none
        bool hasCustom;
    } cases[] = {
        {"apps only, blank entry dropped",
         "singbox",
         {"  ", "firefox"},
         {},
         "",
         R"({"apps":["firefox"],"mode":"BYPASS"})",
         false},
        {"block only", "singbox", {}, {"steam"}, "", R"({"apps":[],"block":["steam"],"mode":"OFF"})", false},
        {"neither", "singbox", {}, {}, "", nullptr, false},
        {"custom replaces the apps", "singbox", {"firefox"}, {}, R"({"log":{}})", nullptr, true},
        {"custom keeps the block list",
         "singbox",
         {"firefox"},
         {"steam"},
         R"({"log":{}})",
         R"({"apps":[],"block":["steam"],"mode":"OFF"})",
         true},
        {"custom empty object", "singbox", {"firefox"}, {}, "{}", R"({"apps":["firefox"],"mode":"BYPASS"})", false},
        {"custom array", "singbox", {"firefox"}, {}, "[1]", R"({"apps":["firefox"],"mode":"BYPASS"})", false},
        {"custom broken", "singbox", {"firefox"}, {}, "{", R"({"apps":["firefox"],"mode":"BYPASS"})", false},
        {"tun2proxy ignores all of it", "tun2proxy", {"firefox"}, {"steam"}, R"({"log":{}})", nullptr, false},
    };
    for (const auto &c : cases) {
        TunProvider p = singbox();
        p.provider = QString::fromLatin1(c.provider);
        p.apps = c.apps;
        p.block = c.block;
        p.custom = QString::fromUtf8(c.custom);
        const QJsonObject tun = obj(withTunProvider(QStringLiteral("{}"), p, false)).value("tavrineTun").toObject();
        EXPECT_EQ(tun.value("provider").toString(), p.provider) << c.name;
        // The custom key must be absent, and not just empty, when the text was not accepted.
        EXPECT_EQ(tun.contains("custom"), c.hasCustom) << c.name;
        if (c.perApp)
            EXPECT_EQ(compact(tun.value("perApp")).toStdString(), c.perApp) << c.name;
        else
            EXPECT_FALSE(tun.contains("perApp")) << c.name;
    }
}

TEST(TunProvider, PerAppModeOffIsPassedOn)
{
    TunProvider p = singbox();
    // Unlike the OFF that is written for an empty list, this one comes from the profile, and the
    // apps are still listed beside it.
    p.perAppMode = QStringLiteral("OFF");
    p.apps = QStringList {QStringLiteral("firefox")};
    const QJsonObject tun = obj(withTunProvider(QStringLiteral("{}"), p, false)).value("tavrineTun").toObject();
    EXPECT_EQ(compact(tun.value("perApp")), QStringLiteral(R"({"apps":["firefox"],"mode":"OFF"})"));
}

TEST(TunProvider, Ipv6BlockingAndBadInput)
{
    // Text that does not parse is treated as an empty object, so the result still holds the
    // provider and the IPv6 block.
    const QString out = withTunProvider(QStringLiteral("not json"), singbox(), true);
    const QJsonObject root = obj(out);
    EXPECT_EQ(root.value("tavrineIPv4Only"), QJsonValue(true));
    EXPECT_EQ(compact(root.value("routing")),
              QStringLiteral(R"({"rules":[{"inboundTag":["tun-in"],"ip":["::/0"],"outboundTag":"tavrine-block6"}]})"));
    EXPECT_EQ(compact(root.value("outbounds")), QStringLiteral(R"([{"protocol":"blackhole","tag":"tavrine-block6"}])"));
    EXPECT_TRUE(root.contains("tavrineTun"));

    // The rule goes first; a second application adds a second pair.
    const QString twice = withTunProvider(
        withTunProvider(
            QStringLiteral(R"({"routing":{"rules":[{"outboundTag":"direct"}]},"outbounds":[{"tag":"proxy"}]})"),
            singbox(), true),
        singbox(), true);
    // Two block rules and the original one. Finding "direct" at index 2 shows that each
    // application puts its rule in front, where it is reached before any rule that could let IPv6
    // through. The three outbounds are the proxy and one block outbound per application.
    const QJsonArray rules = obj(twice).value("routing").toObject().value("rules").toArray();
    ASSERT_EQ(rules.size(), 3);
    EXPECT_EQ(rules[0].toObject().value("outboundTag"), QJsonValue("tavrine-block6"));
    EXPECT_EQ(rules[2].toObject().value("outboundTag"), QJsonValue("direct"));
    EXPECT_EQ(obj(twice).value("outbounds").toArray().size(), 3);
}

TEST(EngineTun, SettingsOfEveryTunInbound)
{
    // Four kinds of entry: a tun inbound with settings, one without, one whose protocol differs in
    // case and a plain number.
    const QString in = QStringLiteral(
        R"({"inbounds":[{"tag":"tun-in","protocol":"tun","settings":{"name":"engine0","mtu":1500},"sniffing":{"enabled":true}},)"
        R"({"tag":"b","protocol":"tun"},{"tag":"c","protocol":"Tun","settings":{"x":1}},7]})");
    const QJsonObject root = obj(withWindowsTun(in, 1400, QString(), QString(), false));
    const QJsonArray inbounds = root.value("inbounds").toArray();
    ASSERT_EQ(inbounds.size(), 4);
    // The settings are replaced as a whole, so engine0 and its MTU of 1500 are gone, while
    // sniffing beside them survives. Without exclusions the table holds the two default routes,
    // and an empty DNS address writes no dns key.
    const QString expected =
        QStringLiteral(R"({"autoOutboundsInterface":"auto","autoSystemRoutingTable":["0.0.0.0/0","::/0"],)"
                       R"("gateway":["10.199.36.1/30","fd74:6176:7269::1/126"],"mtu":1400,"name":"Tavrine"})");
    EXPECT_EQ(compact(inbounds[0].toObject().value("settings")), expected);
    EXPECT_EQ(inbounds[0].toObject().value("sniffing").toObject().value("enabled"), QJsonValue(true));
    EXPECT_EQ(compact(inbounds[1].toObject().value("settings")), expected);
    // The protocol is compared case-sensitively, so "Tun" keeps its settings.
    EXPECT_EQ(compact(inbounds[2].toObject().value("settings")), QStringLiteral(R"({"x":1})"));
    EXPECT_EQ(inbounds[3], QJsonValue(7));
    EXPECT_FALSE(root.contains("tavrineIPv4Only"));

    EXPECT_EQ(obj(withWindowsTun(QStringLiteral("{}"), 1500, QString(), QString(), false)).value("inbounds"),
              QJsonValue(QJsonArray()));
}

TEST(EngineTun, RoutingTableWithDnsException)
{
    // The placeholder sits after the inbounds array, so an extra member has to bring its own
    // leading comma, and an empty one still leaves valid JSON.
    const QString tun = QStringLiteral(R"({"inbounds":[{"tag":"tun-in","protocol":"tun"}]%1})");
    const QString excluded = QStringLiteral("192.0.2.0/24\nfc00::/7\nnot a route");
    auto table = [&](const QString &extra, const QString &dns, const QString &routes) {
        const QJsonObject settings = obj(withWindowsTun(tun.arg(extra), 1500, dns, routes, false))
                                         .value("inbounds")
                                         .toArray()[0]
                                         .toObject()
                                         .value("settings")
                                         .toObject();
        QStringList out;
        for (const QJsonValue &v : settings.value("autoSystemRoutingTable").toArray())
            out.append(v.toString());
        return std::make_pair(out, settings);
    };

    const auto [withDns, settings] = table(QStringLiteral(",\"tavrineDnsThroughVpn\":true"), "192.0.2.53", excluded);
    const int at = withDns.indexOf(QStringLiteral("192.0.2.53/32"));
    // The next lines read the neighbours of this index, so it must not be 0 or -1. They show that
    // the /32 is placed after the last IPv4 route and before the first IPv6 one.
    ASSERT_GT(at, 0);
    EXPECT_FALSE(withDns[at - 1].contains(u':'));
    EXPECT_TRUE(withDns[at + 1].contains(u':'));
    EXPECT_EQ(withDns.count(QStringLiteral("192.0.2.53/32")), 1);
    EXPECT_FALSE(withDns.contains(QStringLiteral("192.0.2.0/24")));
    EXPECT_FALSE(withDns.contains(QStringLiteral("fc00::/7")));
    EXPECT_TRUE(withDns.contains(QStringLiteral("fe00::/7"))); // the excluded block's sibling
    EXPECT_EQ(compact(settings.value("dns")), QStringLiteral(R"(["192.0.2.53"])"));

    const struct {
        const char *name;
        QString extra;
        QString dns;
    } without[] = {
        {"mark missing", QString(), "192.0.2.53"},
        {"mark false", ",\"tavrineDnsThroughVpn\":false", "192.0.2.53"},
        {"mark as a string", ",\"tavrineDnsThroughVpn\":\"true\"", "192.0.2.53"},
        {"dns empty", ",\"tavrineDnsThroughVpn\":true", ""},
        {"dns outside the exclusions", ",\"tavrineDnsThroughVpn\":true", "198.51.100.1"},
    };
    for (const auto &c : without) {
        const auto [routes, s] = table(c.extra, c.dns, excluded);
        for (const QString &r : routes)
            EXPECT_FALSE(r.startsWith(c.dns + "/32") && !c.dns.isEmpty()) << c.name;
        // The dns key depends on the address alone and is written with or without the mark.
        EXPECT_EQ(s.contains("dns"), !c.dns.isEmpty()) << c.name;
    }
}

TEST(EngineTun, Ipv6BlockingAndStripping)
{
    const QString built = withWindowsTun(QStringLiteral(R"({"inbounds":[{"tag":"tun-in","protocol":"tun"}]})"), 1500,
                                         QStringLiteral("1.1.1.1"), QStringLiteral("10.0.0.0/8"), true);
    EXPECT_EQ(obj(built).value("tavrineIPv4Only"), QJsonValue(true));
    EXPECT_EQ(obj(built).value("routing").toObject().value("rules").toArray().size(), 1);

    const QJsonObject settings =
        obj(withoutTunIpv6(built)).value("inbounds").toArray()[0].toObject().value("settings").toObject();
    EXPECT_EQ(compact(settings.value("gateway")), QStringLiteral(R"(["10.199.36.1/30"])"));
    for (const QJsonValue &v : settings.value("autoSystemRoutingTable").toArray())
        EXPECT_FALSE(v.toString().contains(u':'));
    EXPECT_EQ(settings.value("autoSystemRoutingTable").toArray().size(), 8);
    EXPECT_EQ(settings.value("dns"), QJsonValue(QJsonArray {"1.1.1.1"}));

    // Other inbounds are untouched and the text is only compacted; a tun
    // inbound without the arrays gets them empty; non-strings stay.
    EXPECT_EQ(withoutTunIpv6(QStringLiteral(R"({ "inbounds": [ {"protocol":"socks","listen":"::"} ] })")),
              QStringLiteral(R"({"inbounds":[{"listen":"::","protocol":"socks"}]})"));
    EXPECT_EQ(
        withoutTunIpv6(QStringLiteral(R"({"inbounds":[{"protocol":"tun","settings":{"gateway":[1,"::1/128"]}}]})")),
        QStringLiteral(R"({"inbounds":[{"protocol":"tun","settings":{"autoSystemRoutingTable":[],"gateway":[1]}}]})"));
    // A document that is not an object comes back as an object with an empty inbounds list.
    EXPECT_EQ(withoutTunIpv6(QStringLiteral("[]")), QStringLiteral(R"({"inbounds":[]})"));
}

TEST(EngineTun, Ipv6ProbeReadsGivenPaths)
{
    QTemporaryDir dir;
    const QString inet6 = dir.filePath("if_inet6");
    const QString sw = dir.filePath("disable_ipv6");
    // The paths are given by the caller, so the test can play through the states of a system with
    // files in a temporary directory. The steps build on each other: each write changes the state
    // the next check reads, which is why a failed write ends the test.
    const Ipv6Probe probe {inet6, sw};

    EXPECT_TRUE(ipv6Missing(probe)); // no interface list
    ASSERT_TRUE(test::writeFile(inet6, "00000000000000000000000000000001 01 80 10 80       lo\n"));
    EXPECT_FALSE(ipv6Missing(probe)); // no switch file: cannot be opened, skip
    // The space and the newline around the 1 must not matter.
    ASSERT_TRUE(test::writeFile(sw, " 1\n"));
    EXPECT_TRUE(ipv6Missing(probe));
    ASSERT_TRUE(test::writeFile(sw, "0\n"));
    EXPECT_FALSE(ipv6Missing(probe));
    // The whole content is compared, so a value that merely begins with 1 does not count as
    // switched off.
    ASSERT_TRUE(test::writeFile(sw, "10\n"));
    EXPECT_FALSE(ipv6Missing(probe));
}
