/*
 * Tests the configuration built for measuring a server's delay, and the rule filter for loopback
 * chains. buildForDelayTest is fed a share-link server, a whole engine configuration and an empty
 * profile, and its text is parsed back for comparison. loopbackRules is called directly on a
 * parsed configuration, because its result depends on the order and the shape of many rules.
 */
#include "engine/steps/ConfigSteps.h"

#include "StepFixtures.h"

#include <gtest/gtest.h>

using namespace tavrine;
using namespace tavrine::EngineConfigBuilder;
using tavrine::test::compact;
using tavrine::test::obj;

namespace {

Profile jsonProfile(const QString &json)
{
    Profile p;
    p.name = QStringLiteral("t");
    p.engineJson = compact(json);
    return p;
}

Profile shareLink()
{
    return test::loopbackVmess(QStringLiteral("s"));
}

// Missing or mistyped levels turn into empty values on the way, so an empty result means either no
// rules or no routing at all.
QJsonArray rules(const QString &config)
{
    return obj(config).value("routing").toObject().value("rules").toArray();
}

} // namespace

TEST(DelayTest, ShareLinkServer)
{
    const QJsonObject out = obj(buildForDelayTest(shareLink(), QString()));
    // QJsonObject returns its keys sorted, so the list is alphabetical whatever order the builder
    // wrote them in.
    EXPECT_EQ(out.keys(), (QStringList {"inbounds", "log", "outbounds", "policy", "routing"}));
    // Comparing with an empty array also proves that the key is there: a missing one would give an
    // undefined value.
    EXPECT_EQ(out.value("inbounds"), QJsonValue(QJsonArray()));
    EXPECT_EQ(compact(out.value("log").toObject()), QStringLiteral(R"({"loglevel":"none"})"));
    QStringList tags;
    for (const QJsonValue &o : out.value("outbounds").toArray())
        tags.append(o.toObject().value("tag").toString());
    EXPECT_EQ(tags, (QStringList {"proxy", "direct", "block", "dns-out"}));
    EXPECT_EQ(compact(out.value("routing").toObject()),
              QStringLiteral(R"({"domainStrategy":"AsIs","rules":[{"network":"tcp,udp","outboundTag":"proxy"}]})"));
}

TEST(DelayTest, WholeConfigurations)
{
    // No proxy protocol: no test rule at all.
    const QString wg =
        QStringLiteral(R"({"outbounds":[{"tag":"wg","protocol":"wireguard"},{"tag":"d","protocol":"freedom"}],)"
                       R"("dns":{"servers":["1.1.1.1"]},"stats":{},"policy":{"levels":{"0":{"handshake":2}}}})");
    const QJsonObject out = obj(buildForDelayTest(jsonProfile(wg), QString()));
    EXPECT_TRUE(rules(compact(out)).isEmpty());
    // The input has both dns and stats, so their absence shows that the delay test drops them.
    EXPECT_FALSE(out.contains("dns"));
    EXPECT_FALSE(out.contains("stats"));
    // The built configuration's policy, the profile's own levels included.
    EXPECT_EQ(compact(out.value("policy").toObject().value("levels").toObject()),
              QStringLiteral(R"({"0":{"handshake":2}})"));

    // A given tag wins over the first proxy outbound, even one that is unknown.
    EXPECT_EQ(compact(rules(buildForDelayTest(jsonProfile(wg), "member-2"))),
              QStringLiteral(R"([{"network":"tcp,udp","outboundTag":"member-2"}])"));
    // Nothing to build: empty outbounds, the given tag still named.
    const QJsonObject empty = obj(buildForDelayTest(Profile {}, "x"));
    EXPECT_EQ(empty.value("outbounds"), QJsonValue(QJsonArray()));
    // With neither an outbound nor JSON in the profile, the rule still comes out, pointing at a
    // tag that no outbound carries.
    EXPECT_EQ(compact(rules(compact(empty))), QStringLiteral(R"([{"network":"tcp,udp","outboundTag":"x"}])"));
}

TEST(DelayTest, LoopbackChainKeepsItsRules)
{
    const QString chain = QStringLiteral(
        R"({"outbounds":[{"tag":"P","protocol":"vless","settings":{"vnext":[{"address":"127.0.0.1","port":1,"users":[{"id":"b831381d-6324-4d53-ad4f-8cda48b30811","encryption":"none"}]}]}},)"
        R"({"tag":"C","protocol":"loopback","settings":{"inboundTag":"T"}},)"
        R"({"tag":"X-loop","protocol":"loopback","settings":{"inboundTag":"T"}},)"
        R"({"tag":"X-1","protocol":"vmess"},{"tag":"X-2","protocol":"vmess"}],)"
        R"("routing":{"balancers":[{"tag":"B","selector":["X-"]},{"tag":"N","selector":["none-"]}],"rules":[)"
        R"({"inboundTag":"T","network":"tcp","outboundTag":"P"},)"
        R"({"inboundTag":"T","domain":["x"],"outboundTag":"P"},)"
        R"({"outboundTag":"C"},)"
        R"({"network":"udp","outboundTag":"P"},)"
        R"({"inboundTag":["tun-in","T"],"outboundTag":"P"},)"
        R"({"inboundTag":"T,,tun-in","balancerTag":"B"},)"
        R"({"inboundTag":"T","balancerTag":"N"},)"
        R"({"inboundTag":"other","outboundTag":"P"}]}})");
    const QJsonObject parsed = obj(chain);
    // Traced in order: the tcp rule stays with its tag turned into an array. The domain rule and
    // the rule to C vanish. The udp rule had no inbound and gains T, and the rule for tun-in and T
    // is narrowed to T. Balancer B becomes X-1, its first match that is no loopback, as X-loop is
    // passed over. N matches no outbound and the rule for the inbound "other" does not concern T,
    // so both go. The closing tcp,udp rule to P has no counterpart in the input.
    EXPECT_EQ(compact(loopbackRules(parsed, {"T"})),
              compact(QStringLiteral(R"([{"inboundTag":["T"],"network":"tcp","outboundTag":"P"},)"
                                     R"({"inboundTag":["T"],"network":"udp","outboundTag":"P"},)"
                                     R"({"inboundTag":["T"],"outboundTag":"P"},)"
                                     R"({"inboundTag":["T"],"outboundTag":"X-1"},)"
                                     R"({"inboundTag":["T"],"network":"tcp,udp","outboundTag":"P"}])")));
}
