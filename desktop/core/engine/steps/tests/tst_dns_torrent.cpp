/*
 * Tests two steps that insert rules into a parsed engine configuration: withLocalDns, which adds a
 * DNS inbound and sends its queries to a DNS outbound, and withTorrentBypass, which sends torrent
 * traffic to a direct outbound. Both are position-sensitive, since the engine takes the first
 * routing rule that matches. The tables therefore compare the whole rule array and not just the
 * presence of a rule. Both steps also have to cope with a routing value that is no object.
 */
#include "engine/steps/ConfigSteps.h"

#include "StepFixtures.h"

#include <gtest/gtest.h>

using namespace tavrine;
using namespace tavrine::EngineConfigBuilder;
using tavrine::test::compact;
using tavrine::test::obj;

TEST(LocalDns, InboundRulesAndDnsOutbound)
{
    // The cases differ in which outbound answers DNS. A tagged DNS outbound is reused when it is
    // the first DNS outbound; otherwise tavrine-dns-out is appended and dials through the first
    // server outbound, past direct and block. If that server has no tag there is nothing to dial
    // through, and the new outbound carries neither settings nor stream settings.
    const struct {
        const char *name;
        const char *outbounds;
        // Tag that both inserted rules must point at.
        const char *target;
        const char *added; // compact outbound appended, or nullptr
    } cases[] = {
        {"share-link dns-out is used", R"([{"tag":"proxy","protocol":"vless"},{"tag":"dns-out","protocol":"dns"}])",
         "dns-out", nullptr},
        {"own DNS outbound dialing through the proxy",
         R"([{"tag":"proxy","protocol":"vless"},{"tag":"direct","protocol":"freedom"},{"tag":"block","protocol":"blackhole"}])",
         "tavrine-dns-out",
         R"({"protocol":"dns","settings":{"rules":[{"action":"hijack","qType":"1,28"},{"action":"direct"}]},"streamSettings":{"sockopt":{"dialerProxy":"proxy"}},"tag":"tavrine-dns-out"})"},
        {"server outbound without a tag: no dialer", R"([{"tag":"direct","protocol":"freedom"},{"protocol":"vmess"}])",
         "tavrine-dns-out", R"({"protocol":"dns","tag":"tavrine-dns-out"})"},
        {"untagged DNS outbound first: the tagged one is ignored",
         R"([{"protocol":"dns"},{"tag":"d2","protocol":"dns"},{"tag":"p","protocol":"trojan"}])", "tavrine-dns-out",
         R"({"protocol":"dns","settings":{"rules":[{"action":"hijack","qType":"1,28"},{"action":"direct"}]},"streamSettings":{"sockopt":{"dialerProxy":"p"}},"tag":"tavrine-dns-out"})"},
    };
    for (const auto &c : cases) {
        const QJsonObject in = obj(
            QStringLiteral(
                R"({"inbounds":[{"tag":"tun-in"}],"outbounds":%1,"routing":{"rules":[{"ip":["10.0.0.0/8"],"outboundTag":"direct"}]}})")
                .arg(QString::fromUtf8(c.outbounds)));
        const QJsonObject out = withLocalDns(in, 10853);
        const QString target = QString::fromUtf8(c.target);
        EXPECT_EQ(
            compact(out.value("routing").toObject().value("rules").toArray()),
            compact(QStringLiteral(
                        R"([{"inboundTag":["dns-in","tun-in"],"port":"53","outboundTag":"%1"},)"
                        R"({"inboundTag":["dns-in"],"outboundTag":"%1"},{"ip":["10.0.0.0/8"],"outboundTag":"direct"}])")
                        .arg(target)))
            << c.name;
        const QJsonArray outbounds = out.value("outbounds").toArray();
        const int before = in.value("outbounds").toArray().size();
        // The count catches a needless extra outbound when one is reused, and an appended one that
        // replaced another.
        EXPECT_EQ(outbounds.size(), before + (c.added ? 1 : 0)) << c.name;
        if (c.added) {
            EXPECT_EQ(compact(outbounds.last().toObject()), QString::fromUtf8(c.added)) << c.name;
        }
        // The port passed to the step is where dns-in listens; the port 53 in its settings is the
        // destination. The existing tun-in keeps its place in front.
        EXPECT_EQ(
            compact(out.value("inbounds").toArray()),
            compact(QStringLiteral(
                R"([{"tag":"tun-in"},{"tag":"dns-in","listen":"127.0.0.1","port":10853,"protocol":"dokodemo-door",)"
                R"("settings":{"address":"1.1.1.1","port":53,"network":"tcp,udp"}}])")))
            << c.name;
    }

    // A routing value of the wrong type is replaced by an object holding just the rules, and both
    // rules are written even though the input has no inbounds or outbounds.
    const QJsonObject bare = withLocalDns(obj(QStringLiteral(R"({"routing":"odd"})")), 53);
    EXPECT_EQ(bare.value("routing").toObject().keys(), QStringList {"rules"});
    EXPECT_EQ(bare.value("routing").toObject().value("rules").toArray().size(), 2);
}

TEST(TorrentBypass, RulesAfterLeadingDnsRules)
{
    // Bare list elements without the surrounding brackets, so that the cases can splice them
    // between other rules. The process rule comes first, then the protocol, then the ports.
    const QString torrent = QStringLiteral(R"({"process":["qbittorrent","deluge"],"outboundTag":"tavrine-direct"},)"
                                           R"({"protocol":["bittorrent"],"outboundTag":"tavrine-direct"},)"
                                           R"({"port":"6881-6889,51413","outboundTag":"tavrine-direct"})");
    const QString dnsOutbound = QStringLiteral(R"({"tag":"dns-out","protocol":"dns"})");
    // A rule counts as a leading DNS rule by its DNS-server rule tag, by an outbound whose
    // protocol really is dns, or by tavrine-dns inside an inbound array. The torrent rules go in
    // at the first rule that is none of these, so the domain rule in the second case ends up
    // behind them.
    const struct {
        const char *name;
        QString outbounds;
        QString rules;
        QString expected;
    } cases[] = {
        {"no rules", dnsOutbound, "", torrent},
        {"after a DNS-server rule and a DNS outbound rule", dnsOutbound,
         R"({"ruleTag":"tavrine-dns-server-remote","ip":["1.1.1.1"]},{"outboundTag":"dns-out"},{"domain":["x"],"outboundTag":"proxy"})",
         R"({"ruleTag":"tavrine-dns-server-remote","ip":["1.1.1.1"]},{"outboundTag":"dns-out"},)" + torrent
             + R"(,{"domain":["x"],"outboundTag":"proxy"})"},
        {"DNS inbound rule counts when it names the tag in an array", dnsOutbound,
         R"({"inboundTag":["x","tavrine-dns"],"outboundTag":"proxy"},{"outboundTag":"proxy"})",
         R"({"inboundTag":["x","tavrine-dns"],"outboundTag":"proxy"},)" + torrent + R"(,{"outboundTag":"proxy"})"},
        {"DNS inbound tag as a plain string does not count", dnsOutbound,
         R"({"inboundTag":"tavrine-dns","outboundTag":"proxy"})",
         torrent + R"(,{"inboundTag":"tavrine-dns","outboundTag":"proxy"})"},
        {"dns-out that is no DNS outbound does not count", R"({"tag":"dns-out","protocol":"freedom"})",
         R"({"outboundTag":"dns-out"})", torrent + R"(,{"outboundTag":"dns-out"})"},
    };
    for (const auto &c : cases) {
        const QJsonObject in =
            obj(QStringLiteral(R"({"outbounds":[%1],"routing":{"rules":[%2]}})").arg(c.outbounds, c.rules));
        const QJsonObject out = withTorrentBypass(in, {"qbittorrent", "deluge"});
        // The brackets are added here because rules and expected hold bare elements; with an empty
        // rules text the input is simply an empty array.
        EXPECT_EQ(compact(out.value("routing").toObject().value("rules").toArray()), compact("[" + c.expected + "]"))
            << c.name;
    }
}

TEST(TorrentBypass, DirectOutboundAndEmptyProcessList)
{
    // Without program names the process rule is left out entirely, and just the protocol and port
    // rules remain. The number under routing gives way to an object, and the missing outbounds
    // array is created for tavrine-direct.
    const QJsonObject out = withTorrentBypass(obj(QStringLiteral(R"({"routing":7})")), {});
    EXPECT_EQ(
        compact(out),
        compact(QStringLiteral(R"({"outbounds":[{"tag":"tavrine-direct","protocol":"freedom"}],)"
                               R"("routing":{"rules":[{"protocol":["bittorrent"],"outboundTag":"tavrine-direct"},)"
                               R"({"port":"6881-6889,51413","outboundTag":"tavrine-direct"}]}})")));
    const QJsonObject kept = withTorrentBypass(
        obj(QStringLiteral(
            R"({"outbounds":[{"tag":"tavrine-direct","protocol":"freedom","settings":{"domainStrategy":"UseIP"}}]})")),
        {"x"});
    // An outbound that already has the tag is kept with its own settings and no second one is
    // added. The expected text is written with sorted keys, since it does not pass through compact
    // itself.
    EXPECT_EQ(
        compact(kept.value("outbounds").toArray()),
        QStringLiteral(R"([{"protocol":"freedom","settings":{"domainStrategy":"UseIP"},"tag":"tavrine-direct"}])"));
    // Rules are not checked for duplicates: three from the first call and three from the second
    // make six, so a caller should apply the step once per configuration.
    EXPECT_EQ(withTorrentBypass(kept, {"x"}).value("routing").toObject().value("rules").toArray().size(), 6);
}
