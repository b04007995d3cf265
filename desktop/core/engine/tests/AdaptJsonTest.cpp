/*
 * Checks adaptJson, which turns a provider's configuration into one the program can run with its
 * own inbound. The inbounds given are replaced by a single local one described by LocalInbound,
 * and routing rules that named the old tags are pointed at "tun-in". Some things are read from the
 * old inbounds before they go, namely sniffing and the user level. Stats and the system part of
 * the policy are set by the program, other sections are carried over, and parts that must not run
 * are removed and reported in AppLog.
 */
#include "engine/EngineConfigBuilder.h"
#include "JsonFixtures.h"
#include "log/AppLog.h"

#include <gtest/gtest.h>

using namespace tavrine;
using namespace tavrine::EngineConfigBuilder;
using tavrine::test::compact;
using tavrine::test::obj;

namespace {

// Uses a default LocalInbound, since the rewriting of rules is looked at here without regard to
// the kind of inbound.
QJsonArray rulesAfter(const QString &config)
{
    return parse(adaptJson(config, LocalInbound {})).value("routing").toObject().value("rules").toArray();
}

} // namespace

// One configuration per row: its inbounds/outbounds, one rule's inboundTag
// before, and that rule's inboundTag after adapting.
TEST(AdaptJson, InboundTagRewrite)
{
    struct Case {
        const char *name;
        const char *inbounds;
        const char *outbounds;
        const char *before;
        const char *after;
    };
    const Case cases[] = {
        {"old tag becomes tun-in", R"([{"tag":"a"},{"tag":"b"}])", "[]", R"(["a"])", R"(["tun-in"])"},
        {"unknown tag untouched", R"([{"tag":"a"},{"tag":"b"}])", "[]", R"(["c"])", R"(["c"])"},
        {"repeats and existing tun-in collapse", R"([{"tag":"a"}])", "[]", R"(["a","tun-in","a"])", R"(["tun-in"])"},
        {"kept tag deduplicated, first wins", R"([{"tag":"a"}])", "[]", R"(["c","a","c"])", R"(["c","tun-in"])"},
        {"loopback tag survives", R"([{"tag":"l"}])", R"([{"protocol":"loopback","settings":{"inboundTag":"l"}}])",
         R"(["l"])", R"(["l","tun-in"])"},
        {"tun-in input is an old tag too", R"([{"tag":"tun-in"}])", "[]", R"(["tun-in","dns-in"])",
         R"(["dns-in","tun-in"])"},
        {"non-strings dropped only when rewritten", R"([{"tag":"a"}])", "[]", R"([1,"a",null])", R"(["tun-in"])"},
        {"non-strings kept when not rewritten", R"([{"tag":"a"}])", "[]", R"([1,"c","c"])", R"([1,"c","c"])"},
        {"single string is not a list", R"([{"tag":"a"}])", "[]", R"("a")", R"("a")"},
    };
    // A list is rewritten only if it holds a tag of a replaced inbound. Kept tags come first, each
    // once, and "tun-in" follows: ["c","a","c"] becomes ["c","tun-in"]. A tag that a loopback
    // outbound feeds still exists after the inbounds are gone, so "l" stays beside "tun-in". A
    // list with no old tag is left exactly as it was, including numbers and repeats.
    for (const auto &c : cases) {
        const QString config =
            QStringLiteral(
                R"({"inbounds":%1,"outbounds":%2,"routing":{"rules":[{"inboundTag":%3,"outboundTag":"x"}]}})")
                .arg(c.inbounds, c.outbounds, c.before);
        const QJsonArray rules = rulesAfter(config);
        // Stops on a wrong count, because the single rule is taken from the array next.
        ASSERT_EQ(rules.size(), 1) << c.name;
        const QJsonObject rule = rules.first().toObject();
        // The expected value is wrapped in an object because one row is a bare string, which is
        // not a JSON document that the helper can return as an object.
        const QJsonValue expected = obj(QStringLiteral("{\"t\":%1}").arg(c.after).toUtf8().constData()).value("t");
        EXPECT_EQ(rule.value("inboundTag"), expected) << c.name;
        EXPECT_EQ(rule.value("outboundTag").toString(), "x") << c.name;
    }
}

TEST(AdaptJson, KeepsEverythingElseAndOwnsInboundStatsPolicy)
{
    // The input mixes what must survive, what must be replaced and what is malformed: a boolean
    // sniffing, a user level given as text, a policy that turns a counter off, and a rule that is
    // a plain string.
    const QString input = R"({
        "remarks":"mine",
        "log":{"loglevel":"debug"},
        "inbounds":[{"tag":"socks","port":1080,"protocol":"socks","sniffing":true,"settings":{"userLevel":"3"}},
                    {"tag":"http","protocol":"http","sniffing":{"enabled":true,"destOverride":["tls"]},"settings":{"userLevel":2}},
                    {"tag":"x","sniffing":{"enabled":false}}],
        "outbounds":[{"tag":"out","protocol":"vmess","remarks":"inner"}],
        "stats":{"x":1},
        "policy":{"levels":{"0":{"handshake":4}},"system":{"statsInboundUplink":false,"other":true}},
        "routing":{"balancers":[{"tag":"b","selector":["out"]}],"rules":[{"inboundTag":["socks"],"outboundTag":"out"},"odd",{"ip":["1.1.1.1"]}]},
        "observatory":{"subjectSelector":["out"]}
    })";
    LocalInbound in;
    in.kind = LocalInbound::ProviderSocks;
    in.port = 4000;
    in.user = "u";
    in.password = "p";
    const QJsonObject out = parse(adaptJson(input, in));

    // Only the top-level remarks are dropped; the member of the same name inside an outbound is
    // left alone.
    EXPECT_FALSE(out.contains("remarks"));
    EXPECT_EQ(out.value("outbounds").toArray().first().toObject().value("remarks").toString(), "inner");
    EXPECT_EQ(out.value("log"), obj(input.toUtf8()).value("log"));
    EXPECT_EQ(out.value("observatory"), obj(input.toUtf8()).value("observatory"));
    // The section is emptied, not merged, so the provider's "x" is gone.
    EXPECT_EQ(out.value("stats").toObject(), QJsonObject());

    // The first object-valued sniffing wins (the boolean one is skipped);
    // the first inbound with a userLevel decides it, a string meaning 0.
    const QJsonArray inbounds = out.value("inbounds").toArray();
    ASSERT_EQ(inbounds.size(), 1);
    const QJsonObject local = inbounds.first().toObject();
    EXPECT_EQ(local.value("tag").toString(), "tun-in");
    EXPECT_EQ(local.value("port").toInt(), 4000);
    // The first inbound's "3" is text and therefore means 0, and the 2 in the second inbound is
    // not consulted. Level 0 is expressed by leaving the member out.
    EXPECT_FALSE(local.value("settings").toObject().contains("userLevel"));
    // The provider's list is extended, not replaced: "tls" keeps its place, and "http" and "quic"
    // are added after it.
    EXPECT_EQ(local.value("sniffing").toObject(), obj(R"({"enabled":true,"destOverride":["tls","http","quic"]})"));

    // The levels and the unknown "other" are kept, while the provider's false for
    // statsInboundUplink is overridden. The program's four counters must be on whatever the
    // provider chose.
    EXPECT_EQ(
        out.value("policy").toObject(),
        obj(R"({"levels":{"0":{"handshake":4}},"system":{"other":true,"statsInboundUplink":true,"statsInboundDownlink":true,"statsOutboundUplink":true,"statsOutboundDownlink":true}})"));

    const QJsonObject routing = out.value("routing").toObject();
    EXPECT_EQ(routing.value("balancers"), obj(input.toUtf8()).value("routing").toObject().value("balancers"));
    // The stray string and the rule without an inboundTag keep their positions. Order matters
    // because routing takes the first rule that matches.
    EXPECT_EQ(
        routing.value("rules").toArray(),
        obj(R"({"r":[{"inboundTag":["tun-in"],"outboundTag":"out"},"odd",{"ip":["1.1.1.1"]}]})").value("r").toArray());
}

TEST(AdaptJson, UserLevelComesFromTheFirstInboundThatHasOne)
{
    struct Case {
        const char *inbounds;
        int level;
    };
    // Having the member at all decides which inbound is used, even if its value is unusable: "3",
    // null and 1.5 each give 0, and the 2 further on is not reached. An inbound without settings
    // is skipped, which is why the first row gives 2.
    const Case cases[] = {
        {R"([{"tag":"a"},{"settings":{"userLevel":2}}])", 2},
        {R"([{"settings":{"userLevel":"3"}},{"settings":{"userLevel":2}}])", 0},
        {R"([{"settings":{"userLevel":null}},{"settings":{"userLevel":2}}])", 0},
        {R"([{"settings":{"userLevel":1.5}}])", 0},
        {R"([{"settings":{"userLevel":7}}])", 7},
        {R"([])", 0},
    };
    for (const auto &c : cases) {
        const QJsonObject out = parse(adaptJson(QStringLiteral(R"({"inbounds":%1})").arg(c.inbounds), LocalInbound {}));
        const QJsonObject settings = out.value("inbounds").toArray().first().toObject().value("settings").toObject();
        // The fallback of 0 treats a missing user level and an explicit 0 as the same.
        EXPECT_EQ(settings.value("userLevel").toInt(0), c.level) << c.inbounds;
    }
}

TEST(AdaptJson, RoutingWithoutRuleArrayIsKept)
{
    // With no array of rules there is nothing to rewrite, and the section has to come through
    // whole, even with "rules" being a string.
    for (const char *routing : {R"({"rules":"x","domainStrategy":"AsIs"})", R"({"domainStrategy":"IPOnDemand"})"}) {
        const QString in = QStringLiteral(R"({"inbounds":[{"tag":"a"}],"routing":%1})").arg(routing);
        EXPECT_EQ(parse(adaptJson(in, LocalInbound {})).value("routing").toObject(), obj(routing)) << routing;
    }
    // A configuration without routing does not gain an empty section.
    EXPECT_FALSE(parse(adaptJson(R"({"inbounds":[]})", LocalInbound {})).contains("routing"));
}

TEST(AdaptJson, TextThatIsNotAnObjectGivesOnlyOwnedSections)
{
    for (const char *input : {"", "[]", "nonsense"}) {
        const QJsonObject out = parse(adaptJson(QString::fromUtf8(input), LocalInbound {}));
        // QJsonObject returns its keys sorted, so the list can be compared directly. Unusable
        // input still yields the sections that the program supplies itself.
        EXPECT_EQ(out.keys(), (QStringList {"inbounds", "policy", "stats"})) << input;
        EXPECT_EQ(out.value("policy").toObject(), (QJsonObject {{"system", statsPolicy()}}));
    }
}

// A provider's configuration reaches the root service in TUN mode: what
// would let it post to local sockets, open listeners or the engine's API
// goes, in any case the engine reads, and the log says what went.
TEST(AdaptJson, WhatTheProgramDoesNotRunIsLeftOutAndLogged)
{
    // Each outbound after "ok" points at a local socket in a different way: a path inside brackets
    // and spaces in an otherwise unknown member, a name starting with "@", a "unix" type beside a
    // harmless-looking dest, and a network name in upper case. "ok" has an ordinary address and
    // port and must stay.
    const QString input = R"({
        "metrics":{"tag":"m","listen":"0.0.0.0:81"},
        "Api":{"tag":"api","services":["HandlerService"]},
        "routing":{"rules":[{"outboundTag":"ok","webhook":{"url":"/run/root.sock:/x?q"}},{"outboundTag":"ok"}]},
        "outbounds":[
            {"tag":"ok","protocol":"vless","settings":{"address":"192.0.2.1","port":443}},
            {"tag":"bracketed","protocol":"freedom","settings":{"redirect":"1.1.1.1:1"},"streamSettings":{"sockopt":{}},
             "x":{"address":"[ /run/root.sock ]"}},
            {"tag":"reality","protocol":"vless","streamSettings":{"realitySettings":{"target":"@abstract"}}},
            {"tag":"unix","protocol":"vless","streamSettings":{"realitySettings":{"type":"unix","dest":"x.sock"}}},
            {"tag":"ds","protocol":"vless","streamSettings":{"network":"DS"}}]
    })";
    // The log is shared by the whole process and may already hold lines from other tests, so only
    // the growth from this count is checked.
    const int before = AppLog::instance().lines().size();
    const QJsonObject out = parse(adaptJson(input, LocalInbound {}));
    // "api" is looked up as well as "Api", so renaming the section to lower case would not pass
    // for removing it.
    for (const char *gone : {"metrics", "Api", "api"})
        EXPECT_FALSE(out.contains(gone)) << gone;
    const QJsonArray rules = out.value("routing").toObject().value("rules").toArray();
    // Both rules remain. Only the webhook is cut out of the first one, because dropping the rule
    // would change where its traffic goes.
    ASSERT_EQ(rules.size(), 2);
    EXPECT_FALSE(rules.at(0).toObject().contains("webhook"));
    EXPECT_EQ(rules.at(0).toObject().value("outboundTag").toString(), "ok");
    const QJsonArray outbounds = out.value("outbounds").toArray();
    // An outbound with a forbidden value is removed entirely, not just stripped of that member.
    ASSERT_EQ(outbounds.size(), 1) << compact(out).toStdString();
    EXPECT_EQ(outbounds.first().toObject().value("tag").toString(), "ok");

    // Everything removed from one configuration is gathered in a single line.
    ASSERT_EQ(AppLog::instance().lines().size(), before + 1);
    const QString line = AppLog::instance().lines().last().text;
    // Removed parts are named by their path with the provider's own spelling. Rules are identified
    // by index, as in rules[0], and outbounds by tag, as in outbounds[ds].
    for (const char *named : {"metrics", "Api", "routing.rules[0].webhook", "outbounds[bracketed].x.address",
                              "outbounds[reality].streamSettings.realitySettings.target",
                              "outbounds[unix].streamSettings.realitySettings.type",
                              "outbounds[ds].streamSettings.network"})
        EXPECT_TRUE(line.contains(QLatin1String(named))) << named << " in " << line.toStdString();

    // A configuration with nothing to leave out says nothing.
    adaptJson(R"({"outbounds":[{"tag":"ok","protocol":"freedom"}]})", LocalInbound {});
    EXPECT_EQ(AppLog::instance().lines().size(), before + 1);
}
