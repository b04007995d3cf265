/*
 * Tests the steps that route or block traffic by program, working on configuration text.
 * withPerApp picks the target of the main traffic, then writes a process rule and, depending on
 * the mode, a catch-all around the existing rules. withBlockedApps puts a refusal in front of
 * everything, so it has to run after withPerApp. Input that gives a step nothing to do must come
 * back as the identical text.
 */
#include "engine/steps/DesktopConfig.h"

#include "JsonFixtures.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace tavrine;
using namespace tavrine::DesktopConfig;

using tavrine::test::compact;
using tavrine::test::obj;

namespace {

// A fragment without braces, which each user wraps into an object. The freedom outbound stands
// first, so a step that simply took the first outbound as the server would fail the tests.
const char *const Outbounds =
    R"("outbounds":[{"tag":"direct","protocol":"freedom"},{"tag":"proxy","protocol":"vless"},{"tag":"dns-out","protocol":"dns"}])";

} // namespace

TEST(PerApp, RulesByModeAndTarget)
{
    // BYPASS moves the DNS rule from second place to the front, adds its own rule and keeps the
    // rest. ON keeps just the DNS rules, then sends the listed programs to the target and
    // everything else direct. The target is the proxy outbound unless a rule without conditions
    // beyond tcp,udp names a balancer, which is why B is taken and "other", limited to a domain,
    // is not. An unknown mode still appends the direct outbound, although no rule of that case
    // uses it.
    const struct {
        const char *name;
        QString config;
        const char *mode;
        QStringList apps;
        const char *rules; // compact "routing"."rules", or nullptr: text unchanged
        bool directOutboundAppended; // "tavrine-app-direct" added at the end
    } cases[] = {
        {"bypass keeps existing rules behind the DNS rules",
         QString(
             R"({%1,"routing":{"rules":[{"ip":["10.0.0.0/8"],"outboundTag":"direct"},{"port":"53","outboundTag":"dns-out"}]}})")
             .arg(Outbounds),
         "BYPASS",
         {" firefox ", "", "/usr/bin/curl"},
         R"([{"outboundTag":"dns-out","port":"53"},{"outboundTag":"tavrine-app-direct","process":["firefox","/usr/bin/curl"]},{"ip":["10.0.0.0/8"],"outboundTag":"direct"}])",
         true},
        {"on drops all but DNS rules",
         QString(
             R"({%1,"routing":{"rules":[{"outboundTag":"dns-out"},{"domain":["a"],"outboundTag":"direct"},{"ip":["1.1.1.1"],"outboundTag":"proxy"},{"network":"udp","outboundTag":"direct"}]}})")
             .arg(Outbounds),
         "ON",
         {"firefox"},
         R"([{"outboundTag":"dns-out"},{"outboundTag":"proxy","process":["firefox"]},{"network":"tcp,udp","outboundTag":"tavrine-app-direct"}])",
         true},
        {"catch-all balancer rule is the target",
         QString(
             R"({%1,"routing":{"rules":[{"balancerTag":"other","domain":["x"]},{"balancerTag":"B","network":"tcp,udp"}]}})")
             .arg(Outbounds),
         "ON",
         {"firefox"},
         R"([{"balancerTag":"B","process":["firefox"]},{"network":"tcp,udp","outboundTag":"tavrine-app-direct"}])",
         true},
        {"unknown mode: target rule only, others kept",
         QString(R"({%1,"routing":{"rules":[{"domain":["a"],"outboundTag":"direct"}]}})").arg(Outbounds),
         "SOMETHING",
         {"firefox"},
         R"([{"outboundTag":"proxy","process":["firefox"]},{"domain":["a"],"outboundTag":"direct"}])",
         true},
        {"existing direct outbound is reused",
         R"({"outbounds":[{"tag":"proxy","protocol":"trojan"},{"tag":"tavrine-app-direct","protocol":"freedom","settings":{"x":1}}]})",
         "BYPASS",
         {"firefox"},
         R"([{"outboundTag":"tavrine-app-direct","process":["firefox"]}])",
         false},
        {"first server outbound without a tag: nothing",
         R"({"outbounds":[{"protocol":"freedom","tag":"d"},{"protocol":"vmess"},{"protocol":"vless","tag":"p"}]})",
         "BYPASS",
         {"firefox"},
         nullptr,
         false},
        {"mode OFF", QString(R"({%1})").arg(Outbounds), "OFF", {"firefox"}, nullptr, false},
        {"blank list", QString(R"({%1})").arg(Outbounds), "ON", {" ", ""}, nullptr, false},
        {"not JSON", "nonsense", "ON", {"firefox"}, nullptr, false},
    };
    for (const auto &c : cases) {
        // The lists are passed with their blanks: " firefox " has to come out trimmed, and empty
        // names have to disappear.
        const QString out = withPerApp(c.config, QString::fromLatin1(c.mode), c.apps);
        if (!c.rules) {
            // Compares the raw text, so even parsing and writing it again with sorted keys would
            // fail. This also covers text that is no JSON.
            EXPECT_EQ(out, c.config) << c.name;
            continue;
        }
        const QJsonObject root = obj(out);
        EXPECT_EQ(compact(root.value("routing").toObject().value("rules")), QString::fromUtf8(c.rules)) << c.name;
        const QJsonArray outbounds = root.value("outbounds").toArray();
        // The comparison is exact on purpose. In the reuse case the last outbound has the same tag
        // but also its own settings, so it does not count as appended.
        EXPECT_EQ(outbounds.last().toObject() == QJsonObject({{"tag", "tavrine-app-direct"}, {"protocol", "freedom"}}),
                  c.directOutboundAppended)
            << c.name;
        // Catches an outbound inserted anywhere but at the end, which the check of the last
        // element would miss.
        EXPECT_EQ(outbounds.size(),
                  obj(c.config).value("outbounds").toArray().size() + (c.directOutboundAppended ? 1 : 0))
            << c.name;
    }
}

TEST(PerApp, LoopbackChainsLimitRulesToOwnInbounds)
{
    // One outbound is a loopback that feeds chain-in. The second inbound has no tag, so no rule
    // can name it, and the dns object has a tag of its own.
    const QString config = QStringLiteral(
        R"({"dns":{"tag":"dns-q"},"inbounds":[{"tag":"socks-in"},{"protocol":"socks"},{"tag":"chain-in"}],)"
        R"("outbounds":[{"tag":"proxy","protocol":"vless"},{"tag":"c","protocol":"loopback","settings":{"inboundTag":"chain-in"}}],)"
        R"("routing":{"rules":[{"domain":["a"],"outboundTag":"proxy"},{"ip":["b"],"outboundTag":"c"},{"network":"udp","outboundTag":"proxy"}]}})");
    const QJsonArray rules =
        obj(withPerApp(config, "ON", {"firefox"})).value("routing").toObject().value("rules").toArray();
    // The inbound list holds the tagged inbounds, then tun-in, which this configuration does not
    // define, then the tag of the dns object. Unlike in the plain ON case, the three existing
    // rules survive behind the new ones.
    EXPECT_EQ(
        compact(rules),
        QStringLiteral(
            R"([{"inboundTag":["socks-in","chain-in","tun-in","dns-q"],"outboundTag":"proxy","process":["firefox"]},)"
            R"({"inboundTag":["socks-in","chain-in","tun-in","dns-q"],"network":"tcp,udp","outboundTag":"tavrine-app-direct"},)"
            R"({"domain":["a"],"outboundTag":"proxy"},{"ip":["b"],"outboundTag":"c"},{"network":"udp","outboundTag":"proxy"}])"));
}

TEST(BlockedApps, RuleFirstAndOutboundAlways)
{
    const QString config = QStringLiteral(
        R"({"outbounds":[{"tag":"proxy","protocol":"vless"}],"routing":{"rules":[{"outboundTag":"proxy","port":"53"}]}})");
    // A list of blank names counts as empty, so neither the rule nor the outbound is added.
    EXPECT_EQ(withBlockedApps(config, {" ", ""}), config);

    const QString once = withBlockedApps(config, {" steam ", ""});
    EXPECT_EQ(
        once.toStdString(),
        R"({"outbounds":[{"protocol":"vless","tag":"proxy"},{"protocol":"blackhole","tag":"tavrine-app-block"}],)"
        R"("routing":{"rules":[{"outboundTag":"tavrine-app-block","process":["steam"]},{"outboundTag":"proxy","port":"53"}]}})");
    // The step does not recognise its own earlier work. The first call leaves two outbounds and
    // two rules, and the second adds one of each, giving three.
    const QJsonObject twice = obj(withBlockedApps(once, {"steam"}));
    EXPECT_EQ(twice.value("outbounds").toArray().size(), 3);
    EXPECT_EQ(twice.value("routing").toObject().value("rules").toArray().size(), 3);

    // An array at the top level is treated as an empty configuration here, whereas withPerApp
    // returns text that is not JSON untouched.
    EXPECT_EQ(
        withBlockedApps("[]", {"steam"}).toStdString(),
        R"({"outbounds":[{"protocol":"blackhole","tag":"tavrine-app-block"}],"routing":{"rules":[{"outboundTag":"tavrine-app-block","process":["steam"]}]}})");
}

// After the per-app step the block rule still comes first, ahead of the DNS
// rules: a blocked program is refused whatever else matches.
TEST(BlockedApps, AfterPerAppComesFirst)
{
    const QString config =
        QString(R"({%1,"routing":{"rules":[{"port":"53","outboundTag":"dns-out"}]}})").arg(Outbounds);
    // The inner call puts its rule behind the DNS rule, then the outer one inserts at the very
    // front. In the opposite order the block rule would already be among the rules that withPerApp
    // rearranges.
    const QJsonArray rules = obj(withBlockedApps(withPerApp(config, "BYPASS", {"firefox"}), {"steam"}))
                                 .value("routing")
                                 .toObject()
                                 .value("rules")
                                 .toArray();
    // Stops the test before the indexing below could reach past the end of the array.
    ASSERT_EQ(rules.size(), 3);
    EXPECT_EQ(rules[0].toObject().value("outboundTag"), QJsonValue("tavrine-app-block"));
    EXPECT_EQ(rules[1].toObject().value("outboundTag"), QJsonValue("dns-out"));
    EXPECT_EQ(rules[2].toObject().value("outboundTag"), QJsonValue("tavrine-app-direct"));
}
