/*
 * Pins down the rewrites a configuration's text goes through before the engine gets it: two of
 * them alone, and the load as a whole. Results are compared as exact text, so the cases also fix
 * when a rewrite hands its input back as it was and when it writes the JSON anew with sorted keys.
 * An empty returned string means success.
 */
#include "engine/ConfigChain.h"

#include <gtest/gtest.h>

using namespace tavrine;
using namespace tavrine::engine;

TEST(DropAllowInsecure, RemovesOnlyTrueInsideTlsSettings)
{
    // The xtlsSettings case shows that the parent's name must match whole. Where the input has a
    // space, its survival proves that the text itself comes back when nothing is removed. The
    // number in big is above the signed 64-bit maximum, 9223372036854775807, yet must come through
    // digit for digit.
    const struct {
        const char *name, *in, *out;
    } cases[] = {
        {"no mention, even broken JSON, is untouched", R"({"a":1,)", R"({"a":1,)"},
        {"true inside tlsSettings goes",
         R"({"outbounds":[{"streamSettings":{"tlsSettings":{"allowInsecure":true,"serverName":"x"}}}]})",
         R"({"outbounds":[{"streamSettings":{"tlsSettings":{"serverName":"x"}}}]})"},
        {"deep in arrays too", R"({"z":[[{"tlsSettings":{"allowInsecure":true}}]],"big":12345678901234567890})",
         R"({"big":12345678901234567890,"z":[[{"tlsSettings":{}}]]})"},
        {"false stays, text unchanged", R"({"tlsSettings": {"allowInsecure": false}})",
         R"({"tlsSettings": {"allowInsecure": false}})"},
        {"a string stays", R"({"tlsSettings":{"allowInsecure":"true"}})",
         R"({"tlsSettings":{"allowInsecure":"true"}})"},
        {"elsewhere stays", R"({"xtlsSettings":{"allowInsecure":true}, "allowInsecure":true})",
         R"({"xtlsSettings":{"allowInsecure":true}, "allowInsecure":true})"},
    };
    for (const auto &c : cases) {
        std::string out;
        EXPECT_EQ(dropAllowInsecure(c.in, out), "") << c.name;
        EXPECT_EQ(out, c.out) << c.name;
    }
    std::string out;
    // The first case above is broken too but passes, as it never mentions the key; once the key
    // occurs, the text has to parse.
    EXPECT_NE(dropAllowInsecure(R"({"allowInsecure":)", out), "");
}

TEST(LoadEngineConfig, StripsPrivateKeysAndStopsAtTheFirstFailure)
{
    engine::Config loaded;
    // The private keys go even when they are false, and log stays as it was.
    ASSERT_EQ(loadEngineConfig(
                  R"({"tavrineIPv4Only":false,"tavrineDnsThroughVpn":false,"tavrineRestoreIPv6Names":false,"log":{}})",
                  loaded),
              "");
    EXPECT_EQ(compact(loaded.json), R"({"log":{}})");

    EXPECT_NE(loadEngineConfig("[1,2]", loaded), "");
    EXPECT_NE(loadEngineConfig("", loaded), "");
    // Nesting too deep for the rewrites' walks is an error, not a crash;
    // brackets inside texts don't count.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // The nesting sits in three places: under a plain key, beside allowInsecure, whose mention
    // makes dropAllowInsecure parse the text, and in an outbound's settings. The depth error must
    // come first each time, since a recursive walk over 100000 levels could exhaust the stack.
    for (const std::string &text : {"{\"a\":" + deep + "}", "{\"allowInsecure\":1,\"a\":" + deep + "}",
                                    "{\"outbounds\":[{\"protocol\":\"vless\",\"settings\":" + deep + "}]}"})
        EXPECT_EQ(loadEngineConfig(text, loaded), "json: nested deeper than 1000 levels");
    // Counted, the 2000 brackets would pass the limit of 1000. The escaped quote after them must
    // not end the text, or the brace that follows would count as nesting.
    EXPECT_EQ(loadEngineConfig("{\"log\":{\"x\":\"" + std::string(2000, '[') + "\\\"{\"}}", loaded), "");
    // Without outbounds there is nothing to carry the DNS, and the load reports that instead of
    // going on without the VPN.
    EXPECT_EQ(loadEngineConfig(R"({"tavrineDnsThroughVpn":true})", loaded),
              "DNS through VPN: no supported proxy outbound; disable DNS through VPN to use the configuration's DNS");
}

TEST(PrepareIPPolicy, KeepsTheConnectionOnIPv4)
{
    // In the tagged case the block rule has to come first, or the rule sending ports 0-65535 to
    // proxy would take IPv6 destinations; the inbounds with an empty tag or none are not named in
    // it. In the direct-dial case a sockopt that is a list gives way to an object, while the mark
    // in a proper one is kept.
    const struct {
        const char *name, *in, *out;
        bool ipv6Names;
    } cases[] = {
        {"both keys false: untouched", R"({"tavrineIPv4Only":false, "tavrineRestoreIPv6Names":false})",
         R"({"tavrineIPv4Only":false, "tavrineRestoreIPv6Names":false})", false},
        {"restore names alone: only the key goes, IPv6 destinations go to their names",
         R"({"outbounds":[{"protocol":"freedom"}],"tavrineRestoreIPv6Names":true})",
         R"({"outbounds":[{"protocol":"freedom"}]})", true},
        {"tagged inbounds get the block rule in front; proxies that resolve targets do it to IPv4, the others "
         "leave them to the server; all dial their servers on IPv4",
         R"({"inbounds":[{"tag":"tun-in"},{"tag":""},{"port":1}],"outbounds":[{"protocol":"vmess","tag":"proxy",)"
         R"("targetStrategy":"UseIPv6"},{"tag":"x"},{"protocol":"vless","targetStrategy":"AsIs"}],)"
         R"("routing":{"rules":[{"outboundTag":"proxy","port":"0-65535"}]},"tavrineIPv4Only":true})",
         R"({"dns":{"queryStrategy":"UseIPv4"},"inbounds":[{"tag":"tun-in"},{"tag":""},{"port":1}],)"
         R"("outbounds":[{"protocol":"vmess","streamSettings":{"sockopt":{"domainStrategy":"ForceIPv4"}},)"
         R"("tag":"proxy","targetStrategy":"ForceIPv4"},)"
         R"({"streamSettings":{"sockopt":{"domainStrategy":"ForceIPv4"}},"tag":"x"},)"
         R"({"protocol":"vless","streamSettings":{"sockopt":{"domainStrategy":"ForceIPv4"}},"targetStrategy":"AsIs"},)"
         R"({"protocol":"blackhole","tag":"tavrine-ipv4-block"}],)"
         R"("routing":{"rules":[{"inboundTag":["tun-in"],"ip":["::/0"],"outboundTag":"tavrine-ipv4-block"},)"
         R"({"outboundTag":"proxy","port":"0-65535"}]}})",
         true},
        {"no tagged inbound: no block rule; direct dials resolve to IPv4",
         R"({"dns":{"servers":["1.1.1.1",{"address":"8.8.8.8"}]},"outbounds":[{"protocol":"freedom","targetStrategy":"UseIPv6",)"
         R"("settings":{"domainStrategy":"UseIPv6","targetStrategy":"x","redirect":"r"},"streamSettings":{"sockopt":[]}},)"
         R"({"protocol":"freedom","streamSettings":{"network":"tcp","sockopt":{"mark":1}}}],"tavrineIPv4Only":true})",
         R"({"dns":{"queryStrategy":"UseIPv4","servers":["1.1.1.1",{"address":"8.8.8.8","queryStrategy":"UseIPv4"}]},)"
         R"("outbounds":[{"protocol":"freedom","settings":{"redirect":"r"},)"
         R"("streamSettings":{"sockopt":{"domainStrategy":"ForceIPv4"}}},)"
         R"({"protocol":"freedom","streamSettings":{"network":"tcp","sockopt":{"domainStrategy":"ForceIPv4","mark":1}}}]})",
         true},
        {"blackhole, dns and loopback outbounds stay",
         R"({"outbounds":[{"protocol":"dns","targetStrategy":"UseIP"},{"protocol":"loopback"}],"tavrineIPv4Only":true})",
         R"({"dns":{"queryStrategy":"UseIPv4"},"outbounds":[{"protocol":"dns","targetStrategy":"UseIP"},{"protocol":"loopback"}]})",
         true},
        {"the IPv6 blackhole switches it on", R"({"outbounds":[{"protocol":"blackhole","tag":"tavrine-block6"}]})",
         R"({"dns":{"queryStrategy":"UseIPv4"},"outbounds":[{"protocol":"blackhole","tag":"tavrine-block6"}]})", true},
        {"an IPv6 outbound of another protocol does not",
         R"({"outbounds":[{"protocol":"freedom","tag":"tavrine-block6"}]})",
         R"({"outbounds":[{"protocol":"freedom","tag":"tavrine-block6"}]})", false},
    };
    for (const auto &c : cases) {
        std::string out;
        // Starts as the opposite of the expected value, so a call that never sets it fails the
        // case.
        bool ipv6Names = !c.ipv6Names;
        EXPECT_EQ(prepareIPPolicy(c.in, out, ipv6Names), "") << c.name;
        EXPECT_EQ(out, c.out) << c.name;
        EXPECT_EQ(ipv6Names, c.ipv6Names) << c.name;
    }
    // What it writes is what this engine runs.
    engine::Config loaded;
    // A tagged inbound, a direct outbound and a vmess one bring the block rule and both kinds of
    // outbound rewrite before the engine's check below.
    EXPECT_EQ(
        loadEngineConfig(
            R"({"inbounds":[{"tag":"tun-in","protocol":"socks","port":1080}],)"
            R"("outbounds":[{"protocol":"freedom","settings":{"domainStrategy":"UseIPv6"}},)"
            R"({"protocol":"vmess","settings":{"vnext":[{"address":"127.0.0.1","port":1,"users":[{"id":)"
            R"("b831381d-6324-4d53-ad4f-8cda48b30811"}]}]}}],"tavrineIPv4Only":true})",
            loaded),
        "");
    EXPECT_TRUE(loaded.ipv6Names);
    EXPECT_EQ(engine::check(loaded), "");
}
