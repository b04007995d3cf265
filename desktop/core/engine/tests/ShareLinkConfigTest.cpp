/*
 * Compares the text the builder writes for a share-link style outbound with the JSON expected of
 * it, in three forms: the full engine configuration, a standalone one that opens its own local
 * proxies, and the indented text shown for editing. The tests also fix which source is used when a
 * profile holds both engine JSON and an outbound, and what comes back when it holds neither or
 * when its JSON cannot be read.
 */
#include "engine/EngineConfigBuilder.h"
#include "JsonFixtures.h"

#include <gtest/gtest.h>

using namespace tavrine;
using namespace tavrine::EngineConfigBuilder;
using tavrine::test::obj;

namespace {

// The protocol is not set here, so these tests run with the default one of Outbound.
Outbound vless()
{
    Outbound o;
    o.address = "203.0.113.7";
    o.port = 443;
    o.credential = "b831381d-6324-4d53-ad4f-8cda48b30811";
    o.security = "tls";
    o.sni = "example.com";
    return o;
}

} // namespace

TEST(FromOutbound, SevenSectionsFourOutboundsTwoRules)
{
    const QString textOut = fromOutbound(vless(), LocalInbound {});
    EXPECT_FALSE(textOut.contains(' '));
    EXPECT_FALSE(textOut.contains('\n'));
    const QJsonObject config = parse(textOut);
    // QJsonObject returns its keys sorted, so this list proves which sections exist and says
    // nothing about their order in the text.
    EXPECT_EQ(config.keys(), (QStringList {"dns", "inbounds", "log", "outbounds", "policy", "routing", "stats"}));

    QStringList tags;
    for (const QJsonValue &o : config.value("outbounds").toArray())
        tags.append(o.toObject().value("tag").toString());
    // The order matters: the engine sends traffic that no rule matches to the first outbound, so
    // proxy has to lead.
    EXPECT_EQ(tags, (QStringList {"proxy", "direct", "block", "dns-out"}));
    EXPECT_EQ(config.value("outbounds").toArray().at(1).toObject(), obj(R"({"tag":"direct","protocol":"freedom"})"));
    EXPECT_EQ(config.value("outbounds").toArray().at(2).toObject(), obj(R"({"tag":"block","protocol":"blackhole"})"));

    EXPECT_EQ(config.value("routing").toObject(), obj(R"({"domainStrategy":"AsIs","rules":[
        {"inboundTag":["tun-in"],"port":"53","outboundTag":"dns-out"},
        {"ip":["10.0.0.0/8","100.64.0.0/10","127.0.0.0/8","169.254.0.0/16","172.16.0.0/12","192.168.0.0/16","fc00::/7","fe80::/10"],"outboundTag":"direct"}]})"));
    EXPECT_EQ(config.value("policy").toObject(), (QJsonObject {{"system", statsPolicy()}}));
    // A missing section would also read as an empty object here; the key list above is what proves
    // that stats is present.
    EXPECT_EQ(config.value("stats").toObject(), QJsonObject());
    EXPECT_EQ(config.value("log").toObject(), obj(R"({"loglevel":"warning"})"));
    EXPECT_EQ(config.value("dns").toObject().value("servers").toArray().size(), 2);
}

TEST(Build, PicksTheRoadForAProfile)
{
    Profile both;
    both.outbound = vless();
    // With both sources filled in, the engine JSON wins and the outbound is ignored, hence the tag
    // mine and not proxy.
    both.engineJson = R"({"inbounds":[{"tag":"in"}],"outbounds":[{"tag":"mine","protocol":"freedom"}]})";
    const QJsonObject fromJson = parse(build(both, LocalInbound {}));
    EXPECT_EQ(fromJson.value("outbounds").toArray().first().toObject().value("tag").toString(), "mine");

    Profile link;
    link.outbound = vless();
    EXPECT_EQ(build(link, LocalInbound {}), fromOutbound(vless(), LocalInbound {}));

    EXPECT_EQ(build(Profile {}, LocalInbound {}), QString());
    // Same input, byte-identical text.
    EXPECT_EQ(build(both, LocalInbound {}), build(both, LocalInbound {}));
}

TEST(StandaloneConfig, RunsByItselfAsLocalProxies)
{
    const QJsonObject config = parse(standaloneConfig("My server", vless()));
    EXPECT_EQ(config.keys(), (QStringList {"dns", "inbounds", "log", "outbounds", "remarks", "routing"}));
    EXPECT_EQ(config.value("remarks").toString(), "My server");
    // The expected array is wrapped in an object under "a" because obj parses objects, and is then
    // taken out again.
    EXPECT_EQ(config.value("inbounds").toArray(),
              obj(R"({"a":[
        {"tag":"socks","listen":"127.0.0.1","port":10808,"protocol":"socks","settings":{"udp":true},
         "sniffing":{"destOverride":["http","tls","quic"],"enabled":true,"routeOnly":true}},
        {"tag":"http","listen":"127.0.0.1","port":10809,"protocol":"http"}]})")
                  .value("a")
                  .toArray());
    const QJsonArray rules = config.value("routing").toObject().value("rules").toArray();
    // The first rule must name both local proxies; there is no tun-in inbound in this form.
    EXPECT_EQ(rules.at(0).toObject().value("inboundTag").toArray(), (QJsonArray {"socks", "http"}));
    EXPECT_FALSE(rules.at(1).toObject().contains("inboundTag"));
    EXPECT_EQ(config.value("outbounds").toArray().first().toObject(), outboundJson(vless()));
}

TEST(EditableJson, IndentsTwoBlanksSortedAndTrimmed)
{
    Profile json;
    json.engineJson = R"({"zeta":{"b":[1,{"c":true}]},"alpha":"x"})";
    // QJsonDocument's own indented form uses four blanks and ends with a newline, so this layout
    // differs from it in both.
    EXPECT_EQ(editableJson(json),
              QStringLiteral("{\n  \"alpha\": \"x\",\n  \"zeta\": {\n    \"b\": [\n      1,\n      {\n        \"c\": "
                             "true\n      }\n    ]\n  }\n}"));

    Profile link;
    link.name = "Named";
    link.outbound = vless();
    const QString shown = editableJson(link);
    EXPECT_TRUE(shown.startsWith("{\n  \"dns\": {"));
    // Compared after parsing, so only the content has to agree, with the profile's name passed on
    // as the remarks.
    EXPECT_EQ(parse(shown), parse(standaloneConfig("Named", vless())));

    // Unreadable JSON gives an empty text; the outbound is not used as a substitute.
    Profile broken;
    broken.engineJson = "{not json";
    broken.outbound = vless();
    EXPECT_EQ(editableJson(broken), QString());
    EXPECT_EQ(editableJson(Profile {}), QString());
    // A top-level array is accepted as well as an object.
    Profile array;
    array.engineJson = R"([{"a":1}])";
    EXPECT_EQ(editableJson(array), QStringLiteral("[\n  {\n    \"a\": 1\n  }\n]"));
}
