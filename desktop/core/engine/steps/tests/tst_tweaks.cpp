/*
 * Feeds configuration text and a set of tweaks to applyTweaks and compares the text or sections
 * that come back; noiseEntries, which builds the noise list from a FragmentSettings, is also
 * called directly. A default ConfigTweaks asks for nothing, so a test switches on only the steps
 * it is about. Results are mostly compared through compact, which evens out spacing and key order
 * but leaves array order significant. Where the raw strings are compared instead, the exact text
 * is part of what is being checked. The later tests combine several tweaks, because steps build on
 * the inbounds, outbounds and rules that other steps have added.
 */
#include "engine/steps/ConfigSteps.h"

#include "StepFixtures.h"

#include <gtest/gtest.h>

using namespace tavrine;
using namespace tavrine::EngineConfigBuilder;
using tavrine::test::compact;
using tavrine::test::obj;

namespace {

ConfigTweaks none()
{
    return ConfigTweaks {};
}

// Narrows a comparison to the outbound list, so a table row need not spell out the rest of the
// configuration. A missing or non-array "outbounds" reads as "[]".
QString outboundsOf(const QString &config)
{
    return compact(obj(config).value("outbounds").toArray());
}

} // namespace

TEST(Tweaks, NothingToDoReturnsTheInputItself)
{
    // The first input has loose spacing and unsorted keys. Parsing it and writing it out again
    // would change both, so equality shows that the text was passed through and not rebuilt. The
    // other two inputs cannot be parsed as an object and must also come back unchanged.
    for (const QString &in :
         {QStringLiteral("{ \"b\": 1,  \"a\": [ ] }"), QStringLiteral("not json at all"), QStringLiteral("")})
        EXPECT_EQ(applyTweaks(in, none()), in);

    // An outbound list with a non-object element is left alone too.
    ConfigTweaks t;
    // Mux gives the step real work here, and the vless outbound alone would qualify for it. The 5
    // beside it makes the whole list off limits, so even the valid outbound gets no mux and the
    // spacing survives.
    t.mux.enabled = true;
    const QString odd = QStringLiteral(R"({ "outbounds": [ {"protocol":"vless"}, 5 ] })");
    EXPECT_EQ(applyTweaks(odd, t), odd);
}

// Each row sets some tweaks, supplies an outbound list and gives the exact list expected back. The
// order of outbounds matters: an added fragment outbound goes last, so whatever was first in the
// list stays first.
TEST(Tweaks, FragmentNoiseAndMuxTable)
{
    const struct {
        const char *name;
        // The row lambdas capture nothing, which is what lets them convert to this plain function
        // pointer.
        void (*set)(ConfigTweaks &);
        const char *outbounds;
        const char *expected;
    } cases[] =
        {
            {"fragment: proxy outbound dials through it, appended last",
             [](ConfigTweaks &t) {
        // Only the switch is set, so the lengths, intervals and packets in the expected text are
        // the FragmentSettings defaults. The existing sockopt is merged and not replaced: "mark"
        // stays beside the new dialerProxy.
        t.fragment.enabled = true;
             },
             R"([{"tag":"proxy","protocol":"vless","streamSettings":{"network":"ws","sockopt":{"mark":1}}},{"tag":"direct","protocol":"freedom"}])",
             R"([{"protocol":"vless","streamSettings":{"network":"ws","sockopt":{"dialerProxy":"fragment","mark":1}},"tag":"proxy"},)"
             R"({"protocol":"freedom","tag":"direct"},)"
             R"({"protocol":"freedom","settings":{"fragment":{"interval":"10-20","length":"50-100","maxSplit":"100-200","packets":"tlshello"}},"tag":"fragment"}])"},
            {"fragment: an existing dialer is kept, the fragment outbound still added",
             [](ConfigTweaks &t) {
        // The outbound already dials through "chain", and overwriting that would break its own
        // route. The fragment outbound is appended regardless of whether anything refers to it.
        t.fragment.enabled = true;
             },
             R"([{"tag":"p","protocol":"trojan","streamSettings":{"sockopt":{"dialerProxy":"chain"}}}])",
             R"([{"protocol":"trojan","streamSettings":{"sockopt":{"dialerProxy":"chain"}},"tag":"p"},)"
             R"({"protocol":"freedom","settings":{"fragment":{"interval":"10-20","length":"50-100","maxSplit":"100-200","packets":"tlshello"}},"tag":"fragment"}])"},
      {"fragment: an outbound already tagged fragment stays and none is added",
       [](ConfigTweaks &t) { t.fragment.enabled = true; },
       R"([{"tag":"fragment","protocol":"freedom","settings":{"x":1}},{"tag":"p","protocol":"socks","streamSettings":7}])",
       R"([{"protocol":"freedom","settings":{"x":1},"tag":"fragment"},{"protocol":"socks","streamSettings":{"sockopt":{"dialerProxy":"fragment"}},"tag":"p"}])"},
      {"noises only, invalid randrange lines: empty settings, still dialed through",
       [](ConfigTweaks &t) {
        // Fragmenting itself stays off, so the added outbound has no "fragment" settings.
        t.fragment.noises = true;
        t.fragment.noiseType = "randrange";
        // No line is a usable length: 0 is below the minimum of 1, 9000 is above 8192, and 3-2
        // runs backwards. With no entries left the "noises" key is omitted instead of being
        // written as an empty array.
        t.fragment.noisePacket = "0-3\n9000\n3-2";
       },
       R"([{"tag":"p","protocol":"vmess"}])",
       R"([{"protocol":"vmess","streamSettings":{"sockopt":{"dialerProxy":"fragment"}},"tag":"p"},{"protocol":"freedom","settings":{},"tag":"fragment"}])"},
        {"noises only, rand type", [](ConfigTweaks &t) { t.fragment.noises = true; },
         R"([{"tag":"p","protocol":"vmess"}])",
         R"([{"protocol":"vmess","streamSettings":{"sockopt":{"dialerProxy":"fragment"}},"tag":"p"},)"
         R"({"protocol":"freedom","settings":{"noises":[{"delay":"10-16","packet":"10-20","type":"rand"}]},"tag":"fragment"}])"},
        {"mux: vision flow, xhttp, hysteria and own mux are skipped",
         [](ConfigTweaks &t) {
        // Only "d" qualifies. "a" and "f" carry the vision flow, in the nested and the flat
        // settings form; "b" uses xhttp, "c" is hysteria and "g" is freedom. "e" has a mux object
        // of its own, which is respected even though it says disabled. The row after this one
        // shows the precedence between the two flow places: the first user's empty flow outweighs
        // the "x" directly under settings, so mux is added.
        t.mux.enabled = true;
        t.mux.concurrency = 4;
        t.mux.xudp = 2;
        t.mux.quic = "skip";
         },
         R"([{"tag":"a","protocol":"vless","settings":{"vnext":[{"users":[{"flow":"xtls-rprx-vision"}]}]}},)"
         R"({"tag":"b","protocol":"vmess","streamSettings":{"network":"xhttp"}},)"
         R"({"tag":"c","protocol":"hysteria"},)"
         R"({"tag":"d","protocol":"trojan","streamSettings":{"network":"ws"}},)"
         R"({"tag":"e","protocol":"vless","mux":{"enabled":false}},)"
         R"({"tag":"f","protocol":"vless","settings":{"flow":"xtls-rprx-vision"}},)"
         R"({"tag":"g","protocol":"freedom"}])",
         R"([{"protocol":"vless","settings":{"vnext":[{"users":[{"flow":"xtls-rprx-vision"}]}]},"tag":"a"},)"
         R"({"protocol":"vmess","streamSettings":{"network":"xhttp"},"tag":"b"},)"
         R"({"protocol":"hysteria","tag":"c"},)"
         R"({"mux":{"concurrency":4,"enabled":true,"xudpConcurrency":2,"xudpProxyUDP443":"skip"},"protocol":"trojan","streamSettings":{"network":"ws"},"tag":"d"},)"
         R"({"mux":{"enabled":false},"protocol":"vless","tag":"e"},)"
         R"({"protocol":"vless","settings":{"flow":"xtls-rprx-vision"},"tag":"f"},)"
         R"({"protocol":"freedom","tag":"g"}])"},
        {"mux: an empty flow in the first user allows mux", [](ConfigTweaks &t) { t.mux.enabled = true; },
         R"([{"protocol":"vless","settings":{"flow":"x","vnext":[{"users":[{"flow":""}]}]}}])",
         R"([{"mux":{"concurrency":8,"enabled":true,"xudpConcurrency":16,"xudpProxyUDP443":"reject"},"protocol":"vless","settings":{"flow":"x","vnext":[{"users":[{"flow":""}]}]}}])"},
        };
    // A fresh ConfigTweaks for each row keeps one row's settings from leaking into the next.
    for (const auto &c : cases) {
        ConfigTweaks t;
        c.set(t);
        const QString in = QStringLiteral(R"({"outbounds":%1})").arg(QString::fromUtf8(c.outbounds));
        EXPECT_EQ(outboundsOf(applyTweaks(in, t)), compact(QString::fromUtf8(c.expected))) << c.name;
    }

    // Once a tweak causes a rewrite, a configuration without an outbound list gains an empty one,
    // even though there is nothing to apply mux to.
    ConfigTweaks t;
    t.mux.enabled = true;
    EXPECT_EQ(applyTweaks(QStringLiteral(R"({"log":{}})"), t), QStringLiteral(R"({"log":{},"outbounds":[]})"));
}

TEST(Tweaks, NoiseEntries)
{
    FragmentSettings f;
    f.noiseType = QStringLiteral("randrange");
    // A range with equal ends leaves a single outcome, which makes the result predictable: length
    // 5 and byte value 255 give five ff bytes, or ten hex digits. The spaces around 255 are
    // trimmed, and the entry is emitted with type "hex", not "randrange".
    f.noisePacket = QStringLiteral("5-5");
    f.noiseRange = QStringLiteral(" 255 ");
    EXPECT_EQ(compact(noiseEntries(f)), QStringLiteral(R"([{"delay":"10-16","packet":"ffffffffff","type":"hex"}])"));

    // Bounds: lengths 1 to 8192, bytes 0 to 255.
    f.noisePacket = QStringLiteral("8192\n\n  2 - 4  \n0\n8193\nabc\n1-2-3");
    f.noiseRange = QString(); // counts as 0-255
    // Two of the seven lines survive: "8192", which sits on the upper limit, and "2 - 4", whose
    // inner and outer spaces are ignored. The blank line, 0, 8193, the word and the three-part
    // range are skipped without affecting their neighbours.
    const QJsonArray noises = noiseEntries(f);
    // This must stop the test on failure, since the lines below index both entries.
    ASSERT_EQ(noises.size(), 2);
    EXPECT_EQ(noises[0].toObject().value("packet").toString().size(), 2 * 8192);
    // A length of 2 to 4 bytes at two digits each gives 4, 6 or 8 digits, so an odd count would
    // mean a broken byte.
    const int len = noises[1].toObject().value("packet").toString().size();
    EXPECT_TRUE(len >= 4 && len <= 8 && len % 2 == 0) << len;
    EXPECT_EQ(QByteArray::fromHex(noises[1].toObject().value("packet").toString().toLatin1()).toHex(),
              noises[1].toObject().value("packet").toString().toLatin1()); // lower-case hex

    // The length is valid, so an empty result in the loop can only come from the byte range. The
    // four ranges are over the limit, reversed, not a number and negative.
    f.noisePacket = QStringLiteral("3");
    for (const char *bad : {"256", "5-4", "x", "-1"}) {
        f.noiseRange = QString::fromLatin1(bad);
        EXPECT_TRUE(noiseEntries(f).isEmpty()) << bad;
    }
    f.noiseRange = QStringLiteral("7-7");
    // Values below 16 keep their leading zero; without it the three bytes would come out as "777".
    EXPECT_EQ(noiseEntries(f)[0].toObject().value("packet").toString(), QStringLiteral("070707"));

    // Other types pass each trimmed line through.
    f.noiseType = QStringLiteral("str");
    // The blank line between the two words yields no entry. The byte range is still 7-7 from above
    // and has no effect on this type.
    f.noisePacket = QStringLiteral(" hello \n\nworld");
    EXPECT_EQ(
        compact(noiseEntries(f)),
        QStringLiteral(
            R"([{"delay":"10-16","packet":"hello","type":"str"},{"delay":"10-16","packet":"world","type":"str"}])"));
}

TEST(Tweaks, SniffingAndLocalProxies)
{
    const QString config = QStringLiteral(
        R"({"inbounds":[{"tag":"tun-in","protocol":"tun","sniffing":{"enabled":true,"destOverride":["tls"]}},{"tag":"other","sniffing":{"x":1}}],)"
        R"("outbounds":[{"tag":"proxy","protocol":"vless"}],)"
        R"("routing":{"rules":[{"inboundTag":["tun-in",5],"port":"53","outboundTag":"dns-out"},{"inboundTag":"tun-in","outboundTag":"x"}]}})");

    ConfigTweaks t;
    // Sniffing is switched off together with adding local proxies to show that the two do not
    // cancel out. "tun-in" ends up disabled, while both local inbounds carry the sniffing object
    // that "tun-in" had on input. Reading it after the switch-off would disable sniffing for them
    // as well.
    t.sniffing = false;
    t.localProxy = LocalProxy {ProxyInbound {1080, QString(), QStringLiteral("ignored")},
                               ProxyInbound {1081, QStringLiteral("u"), QStringLiteral("p")}, false};
    const QJsonObject out = obj(applyTweaks(config, t));
    EXPECT_EQ(
        compact(out.value("inbounds").toArray()),
        compact(QStringLiteral(
            R"([{"tag":"tun-in","protocol":"tun","sniffing":{"enabled":false}},{"tag":"other","sniffing":{"x":1}},)"
            R"({"tag":"local-socks","listen":"127.0.0.1","port":1080,"protocol":"socks","settings":{"auth":"noauth","udp":true},"sniffing":{"enabled":true,"destOverride":["tls"]}},)"
            R"({"tag":"local-http","listen":"127.0.0.1","port":1081,"protocol":"http","settings":{"accounts":[{"user":"u","pass":"p"}]},"sniffing":{"enabled":true,"destOverride":["tls"]}}])")));
    // Only the rule whose inboundTag is a list containing "tun-in" is widened, and the stray 5 is
    // dropped as the list is rebuilt. The rule with a plain string keeps it and does not cover the
    // local proxies.
    EXPECT_EQ(compact(out.value("routing").toObject().value("rules").toArray()),
              compact(QStringLiteral(
                  R"([{"inboundTag":["tun-in","local-socks","local-http"],"port":"53","outboundTag":"dns-out"},)"
                  R"({"inboundTag":"tun-in","outboundTag":"x"}])")));

    // On all interfaces with an account, no sniffing anywhere, no routing.
    ConfigTweaks lan;
    // With no second proxy given, a single inbound is added.
    lan.localProxy = LocalProxy {ProxyInbound {2080, QStringLiteral("a"), QStringLiteral("b")}, std::nullopt, true};
    const QJsonObject bare = obj(applyTweaks(QStringLiteral(R"({"inbounds":[{"tag":"tun-in"}]})"), lan));
    EXPECT_EQ(
        compact(bare.value("inbounds").toArray()[1].toObject()),
        compact(QStringLiteral(R"({"tag":"local-socks","listen":"0.0.0.0","port":2080,"protocol":"socks",)"
                               R"("settings":{"auth":"password","udp":true,"accounts":[{"user":"a","pass":"b"}]}})")));
    // There was no rule to widen, and the step does not create a routing section just for that.
    EXPECT_FALSE(bare.contains("routing"));

    // Sniffing off alone touches only "tun-in".
    ConfigTweaks off;
    // The sniffing object is replaced as a whole, so "routeOnly" goes too. The 7 in the inbound
    // list is carried over, unlike a non-object outbound, which stops the outbound steps.
    off.sniffing = false;
    EXPECT_EQ(
        applyTweaks(
            QStringLiteral(
                R"({"inbounds":[7,{"tag":"tun-in","sniffing":{"enabled":true,"routeOnly":true}},{"tag":"x"}]})"),
            off),
        QStringLiteral(R"({"inbounds":[7,{"sniffing":{"enabled":false},"tag":"tun-in"},{"tag":"x"}],"outbounds":[]})"));
}

TEST(Tweaks, DnsThroughVpnOnlyAddsTheMark)
{
    ConfigTweaks t;
    // The outbounds differ from the input only in spacing and key order; the request itself is
    // passed on as a single top-level flag.
    t.dnsThroughVpn = true;
    EXPECT_EQ(applyTweaks(QStringLiteral(R"({ "outbounds": [ {"tag":"proxy","protocol":"vless"} ] })"), t),
              QStringLiteral(R"({"outbounds":[{"protocol":"vless","tag":"proxy"}],"tavrineDnsThroughVpn":true})"));
}

// Later steps see what earlier ones added: the local proxies widen the rule
// that local DNS put first, and the torrent rules use the profile's direct
// outbound.
TEST(Tweaks, StepsRunInTheirOrder)
{
    const QString config =
        QStringLiteral(R"({"inbounds":[{"tag":"tun-in","protocol":"socks","port":1}],)"
                       R"("outbounds":[{"tag":"proxy","protocol":"vless"},{"tag":"dns-out","protocol":"dns"}],)"
                       R"("routing":{"rules":[{"inboundTag":["tun-in"],"port":"53","outboundTag":"dns-out"}]}})");
    ConfigTweaks t;
    RoutingProfile profile;
    profile.directDomains = QStringList {QStringLiteral("domain:lan")};
    profile.remoteDnsIp = QString();
    profile.domesticDnsIp = QString();
    t.routing = profile;
    t.torrentBypass = true;
    t.torrentClients = QStringList {QStringLiteral("qbittorrent")};
    t.localDnsPort = 10853;
    t.localProxy = LocalProxy {ProxyInbound {1080, {}, {}}, ProxyInbound {1081, {}, {}}, false};
    const QJsonObject out = obj(applyTweaks(config, t));
    const QJsonArray rules = out.value("routing").toObject().value("rules").toArray();
    QStringList summary;
    for (const QJsonValue &r : rules) {
        const QJsonObject o = r.toObject();
        // Each rule is reduced to its outbound tag and the number of inbound tags, for example
        // "dns-out@3". A rule without an inboundTag list counts as 0.
        summary.append(o.value("outboundTag").toString() + u'@'
                       + QString::number(o.value("inboundTag").toArray().size()));
    }
    // The configuration's own port 53 rule is the third one: it started with "tun-in" alone and
    // has 3 tags after both local proxies joined. The first rule has 4 because it also names
    // "dns-in". The direct rules come last, so DNS traffic is matched before any of them.
    EXPECT_EQ(summary,
              (QStringList {"dns-out@4", "dns-out@1", "dns-out@3", "tavrine-direct@0", "tavrine-direct@0",
                            "tavrine-direct@0", "tavrine-direct@0", "tavrine-direct@0"}));
    EXPECT_EQ(compact(rules[0].toObject().value("inboundTag").toArray()),
              QStringLiteral(R"(["dns-in","tun-in","local-socks","local-http"])"));
    // Only the profile's direct outbound, with its settings.
    int directs = 0;
    for (const QJsonValue &o : out.value("outbounds").toArray())
        if (o.toObject().value("tag") == QJsonValue("tavrine-direct")) {
            ++directs;
            EXPECT_TRUE(o.toObject().contains("settings"));
        }
    EXPECT_EQ(directs, 1);
}

TEST(Tweaks, SameInputSameText)
{
    ConfigTweaks t;
    t.mux.enabled = true;
    t.fragment.enabled = true;
    t.routing = RoutingProfile {};
    t.localDnsPort = 53;
    const QString in = QStringLiteral(R"({"z":{"b":1,"a":2},"outbounds":[{"tag":"proxy","protocol":"vless"}]})");
    // Equal input must give equal text. The randrange noises, whose length can vary, stay off
    // here.
    EXPECT_EQ(applyTweaks(in, t), applyTweaks(in, t));
    // Keys are written in sorted order, so "dns" leads although the input began with "z".
    EXPECT_TRUE(applyTweaks(in, t).startsWith(QStringLiteral(R"({"dns":)")));
}
