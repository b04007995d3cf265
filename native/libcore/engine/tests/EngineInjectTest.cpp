/*
 * Checks what engine::inject adds to a user's configuration, by injecting into literal JSON and
 * comparing the returned config with the ports, accounts and tags reported beside it. No engine is
 * started here. Inbounds are looked up by position, so the tests rely on the injected ones
 * following the user's: the API first, then the dial or probe inbound. Rules go the other way
 * round, with injected ones standing before the user's.
 */
#include "engine/Engine.h"

#include <gtest/gtest.h>

using namespace tavrine;

TEST(EngineInject, AddsItsOwnInboundsWithoutTouchingTheUsers)
{
    const Json config = Json::parse(R"({
        "api": {"tag": "myapi", "services": ["HandlerService"]},
        "inbounds": [{"tag": "tun-in", "protocol": "socks", "listen": "127.0.0.1", "port": 1080},
                     {"tag": "tavrine-api-in", "protocol": "http", "listen": "10.0.0.1", "port": 8080}],
        "outbounds": [{"tag": "proxy", "protocol": "vmess"}],
        "routing": {"rules": [{"type": "field", "inboundTag": "tun-in", "outboundTag": "proxy"},
                              {"type": "field", "inboundTag": ["other"], "outboundTag": "proxy"}]}
    })");
    engine::StartOptions options;
    options.dialInbound = true;
    const engine::Injected out = engine::inject(config, options);
    const Json &c = out.config;

    // Only statistics are served on the injected port, under the user's tag.
    EXPECT_EQ(c["api"], (Json {{"tag", "myapi"}, {"services", {"StatsService"}}}));
    EXPECT_TRUE(c["stats"].is_object());

    // The user's two inbounds plus the API's and the dial one make 4. This is an ASSERT because
    // the lines below index elements 2 and 3.
    ASSERT_EQ(c["inbounds"].size(), 4u);
    const Json &api = c["inbounds"][2];
    EXPECT_EQ(api["tag"], "_tavrine-api-in"); // the user's tag was taken
    EXPECT_EQ(api["listen"], "127.0.0.1");
    EXPECT_EQ(api["port"], out.apiPort);
    const Json &dial = c["inbounds"][3];
    EXPECT_EQ(dial["listen"], "127.0.0.1");
    EXPECT_EQ(dial["settings"]["auth"], "password");
    EXPECT_EQ(dial["settings"]["accounts"][0]["user"], out.dial.user);
    EXPECT_EQ(out.dial.password.size(), 32u);

    // The API rule comes first so no catch-all rule can take its traffic;
    // the dial inbound joins exactly the rules that name tun-in.
    const Json &rules = c["routing"]["rules"];
    // The user's two rules plus the API's make 3: the dial inbound brings no rule of its own.
    ASSERT_EQ(rules.size(), 3u);
    EXPECT_EQ(rules[0]["inboundTag"], Json::array({"_tavrine-api-in"}));
    EXPECT_EQ(rules[0]["outboundTag"], "myapi");
    // The user wrote this inboundTag as a bare string. It has to become a list before a second tag
    // can join it.
    EXPECT_EQ(rules[1]["inboundTag"], Json::array({"tun-in", dial["tag"]}));
    EXPECT_EQ(rules[2]["inboundTag"], Json::array({"other"}));

    // The start waits for the local SOCKS inbound and its own ports, not for
    // an inbound bound to another address.
    EXPECT_EQ(out.readyPorts, (std::vector<int> {1080, out.apiPort, out.dial.port}));
}

TEST(EngineInject, WorksOnAConfigurationWithNothingInIt)
{
    const engine::Injected out = engine::inject(Json::object(), {});
    EXPECT_EQ(out.config["api"]["tag"], "tavrine-api");
    EXPECT_EQ(out.config["inbounds"].size(), 1u);
    EXPECT_EQ(out.config["routing"]["rules"].size(), 1u);
    // Default options ask for no dial inbound, so its port stays 0 and the one inbound counted
    // above is the API's.
    EXPECT_EQ(out.dial.port, 0);
}

TEST(EngineInject, ProbesAndTheSteeringApiAnswerOnlyToTheirAccounts)
{
    const Json config = Json::parse(R"({
        "inbounds": [{"tag": "tun-in", "protocol": "socks", "listen": "127.0.0.1", "port": 1080}],
        "outbounds": [{"tag": "a", "protocol": "vmess"}, {"tag": "b", "protocol": "vmess"}],
        "routing": {"rules": [{"type": "field", "inboundTag": ["tun-in"], "balancerTag": "bal"}]}
    })");
    engine::StartOptions options;
    // "a" is named twice on purpose: a repeated tag must still give one account and one rule, so 2
    // probes are expected below, not 3.
    options.probeOutbounds = {"a", "b", "a"};
    const engine::Injected out = engine::inject(config, options);
    const Json &c = out.config;

    EXPECT_EQ(c["api"]["services"], Json::array({"StatsService", "RoutingService"}));
    ASSERT_EQ(c["inbounds"].size(), 3u);
    const Json &api = c["inbounds"][1];
    EXPECT_EQ(api["protocol"], "socks");
    EXPECT_EQ(api["settings"]["auth"], "password");
    EXPECT_EQ(api["settings"]["accounts"], Json::array({{{"user", out.api.user}, {"pass", out.api.password}}}));
    EXPECT_EQ(api["port"], out.apiPort);

    // One probe inbound; each account's user is forced onto its outbound
    // before any rule of the user's.
    const Json &probe = c["inbounds"][2];
    EXPECT_EQ(probe["settings"]["auth"], "password");
    ASSERT_EQ(out.probes.size(), 2u);
    EXPECT_EQ(probe["settings"]["accounts"].size(), 2u);
    EXPECT_NE(out.probes.at("a").user, out.probes.at("b").user);
    const Json &rules = c["routing"]["rules"];
    // One API rule, two probe rules and the user's own make 4. The probe rules follow the order of
    // probeOutbounds, hence "a" at index 1 and "b" at index 2.
    ASSERT_EQ(rules.size(), 4u);
    EXPECT_EQ(rules[0]["inboundTag"], Json::array({api["tag"]}));
    for (int i : {1, 2}) {
        const std::string tag = i == 1 ? "a" : "b";
        EXPECT_EQ(rules[i]["inboundTag"], Json::array({probe["tag"]}));
        EXPECT_EQ(rules[i]["user"], Json::array({out.probes.at(tag).user}));
        EXPECT_EQ(rules[i]["outboundTag"], tag);
    }
    EXPECT_EQ(rules[3]["balancerTag"], "bal");
    EXPECT_EQ(out.ownInbounds, (std::vector<std::string> {api["tag"], probe["tag"]}));
    // The probe accounts share one inbound and so one port. Taking it from "a" covers "b" too, and
    // it is listed once.
    EXPECT_EQ(out.readyPorts, (std::vector<int> {1080, out.apiPort, out.probes.at("a").port}));
}
