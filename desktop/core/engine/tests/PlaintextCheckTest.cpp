/*
 * Checks the decision whether a server would carry traffic unencrypted over a public network. It
 * starts with the address test, then covers the verdict for a single outbound object, for a stored
 * profile with either a link outbound or a whole configuration, and finally the message shown to
 * the user. Later stages build on the earlier ones: a local address turns an otherwise refused
 * outbound into an allowed one, and an allowed verdict gives an empty message.
 */
#include "engine/AddressScope.h"
#include "engine/PlaintextCheck.h"
#include "JsonFixtures.h"

#include <gtest/gtest.h>

using namespace tavrine;
using tavrine::test::obj;

TEST(AddressScope, LocalAndPublicServers)
{
    const std::pair<const char *, bool> cases[] = {
        {"8.8.8.8", true},
        {"100.64.0.1", true},
        {"172.32.0.1", true},
        {"0.0.0.0", true},
        {"2001:db8::1", true},
        {"example.com", true},
        {"", true},
        {"localhost.example", true},
        {"fec0::1", false},
        {"127.0.0.1", false},
        {"127.255.1.2", false},
        {"10.1.2.3", false},
        {"172.16.0.1", false},
        {"172.31.255.255", false},
        {"192.168.1.10", false},
        {"169.254.3.4", false},
        {"::1", false},
        {"fe80::1", false},
        {"fd00::1", false},
        {"fc00::2", false},
        {"LocalHost", false},
        {"localhost", false},
        {"::ffff:192.168.0.1", false},
        {"::ffff:8.8.8.8", true},
    };
    for (const auto &[address, isPublic] : cases)
        EXPECT_EQ(isPublicServer(address), isPublic) << address;
}

TEST(PlaintextCheck, VerdictPerOutbound)
{
    using V = PlaintextVerdict;
    struct Case {
        const char *name;
        const char *outbound;
        V expected;
    };
    // VLESS and Trojan to a public address need tls or reality, in any letter case, and missing
    // stream settings count as none. An address directly in settings goes before the one in vnext.
    // For Shadowsocks one plain method is enough, at the top or in any listed server. VMess is
    // refused for "none" or "zero" at the top or on any user, unless the stream has TLS.
    // WireGuard, Hysteria and an empty object are allowed.
    const Case cases[] = {
        {"vless none public",
         R"({"protocol":"vless","settings":{"vnext":[{"address":"8.8.8.8"}]},"streamSettings":{"security":"none"}})",
         V::Unencrypted},
        {"vless tls",
         R"({"protocol":"vless","settings":{"vnext":[{"address":"8.8.8.8"}]},"streamSettings":{"security":"tls"}})",
         V::Allowed},
        {"vless reality upper",
         R"({"protocol":"VLESS","settings":{"vnext":[{"address":"8.8.8.8"}]},"streamSettings":{"security":"REALITY"}})",
         V::Allowed},
        {"protocol in capitals", R"({"protocol":"VLESS","settings":{"vnext":[{"address":"8.8.8.8"}]}})",
         V::Unencrypted},
        {"trojan no security",
         R"({"protocol":"trojan","settings":{"servers":[{"address":"x.example"}]},"streamSettings":{}})",
         V::Unencrypted},
        {"vless private", R"({"protocol":"vless","settings":{"vnext":[{"address":"192.168.1.10"}]}})", V::Allowed},
        {"vless loopback", R"({"protocol":"vless","settings":{"vnext":[{"address":"127.0.0.1"}]}})", V::Allowed},
        {"vless ula", R"({"protocol":"vless","settings":{"vnext":[{"address":"fd00::1"}]}})", V::Allowed},
        {"vless localhost", R"({"protocol":"vless","settings":{"vnext":[{"address":"LOCALhost"}]}})", V::Allowed},
        {"settings address wins",
         R"({"protocol":"vless","settings":{"address":"10.0.0.1","vnext":[{"address":"8.8.8.8"}]}})", V::Allowed},
        {"no address at all is public", R"({"protocol":"trojan"})", V::Unencrypted},
        {"ss none", R"({"protocol":"shadowsocks","settings":{"servers":[{"address":"8.8.8.8","method":"None"}]}})",
         V::ShadowsocksPlain},
        {"ss plain top",
         R"({"protocol":"shadowsocks","settings":{"method":"PLAIN","servers":[{"address":"8.8.8.8","method":"aes-128-gcm"}]}})",
         V::ShadowsocksPlain},
        {"ss second server none",
         R"({"protocol":"shadowsocks","settings":{"method":"aes-128-gcm","servers":[{"address":"8.8.8.8","method":"aes-128-gcm"},{"method":"none"}]}})",
         V::ShadowsocksPlain},
        {"ss cipher",
         R"({"protocol":"shadowsocks","settings":{"servers":[{"address":"8.8.8.8","method":"chacha20-ietf-poly1305"}]}})",
         V::Allowed},
        {"ss private none",
         R"({"protocol":"shadowsocks","settings":{"servers":[{"address":"10.0.0.1","method":"none"}]}})", V::Allowed},
        {"vmess auto",
         R"({"protocol":"vmess","settings":{"vnext":[{"address":"8.8.8.8","users":[{"security":"auto"},{"security":"aes-128-gcm"}]}]}})",
         V::Allowed},
        {"vmess zero user",
         R"({"protocol":"vmess","settings":{"vnext":[{"address":"8.8.8.8","users":[{"security":"auto"}]},{"users":[{"security":"Zero"}]}]}})",
         V::Unencrypted},
        {"vmess top none",
         R"({"protocol":"vmess","settings":{"security":"none","vnext":[{"address":"8.8.8.8","users":[{}]}]}})",
         V::Unencrypted},
        {"vmess tls none user",
         R"({"protocol":"vmess","settings":{"vnext":[{"address":"8.8.8.8","users":[{"security":"none"}]}]},"streamSettings":{"security":"tls"}})",
         V::Allowed},
        {"wireguard", R"({"protocol":"wireguard","settings":{"address":"8.8.8.8"}})", V::Allowed},
        {"hysteria", R"({"protocol":"hysteria","settings":{"address":"8.8.8.8"}})", V::Allowed},
        {"empty", "{}", V::Allowed},
    };
    for (const auto &c : cases)
        EXPECT_EQ(plaintextVerdict(obj(c.outbound)), c.expected) << c.name;
}

namespace {

// Leaves the outbound unset, so the verdict can only come from the JSON.
Profile engineProfile(const char *json)
{
    Profile p;
    p.engineJson = QString::fromUtf8(json);
    return p;
}

// Templates for two chained arg calls: the first fills %1 with the tag, the second fills %2 with
// the last part of the address. Swapping the calls would swap the values, because arg replaces the
// lowest marker left.
const char *PlainOut =
    R"({"tag":"%1","protocol":"vless","settings":{"vnext":[{"address":"198.51.100.%2"}]},"streamSettings":{"security":"none"}})";
const char *TlsOut =
    R"({"tag":"%1","protocol":"trojan","settings":{"servers":[{"address":"198.51.100.%2"}]},"streamSettings":{"security":"tls"}})";

// The selector matches tags by prefix, so only outbounds whose tag starts with "m-" become members
// of the balancer.
Profile balanced(const QStringList &outbounds)
{
    Profile p;
    p.engineJson = QStringLiteral(R"({"routing":{"balancers":[{"tag":"b","selector":["m-"]}]},"outbounds":[%1]})")
                       .arg(outbounds.join(','));
    return p;
}

} // namespace

TEST(PlaintextCheck, StoredServers)
{
    using V = PlaintextVerdict;
    // Only the address is set, so this also checks that a default Outbound has no transport
    // security.
    Outbound link;
    link.address = "198.51.100.9";
    Profile linkProfile;
    linkProfile.outbound = link;
    EXPECT_EQ(plaintextVerdict(linkProfile), V::Unencrypted);
    // The same profile is changed step by step, so the order matters. Security is still "reality"
    // when the protocol becomes Shadowsocks below, which shows that REALITY does not excuse a
    // plain Shadowsocks method.
    linkProfile.outbound->security = "reality";
    EXPECT_EQ(plaintextVerdict(linkProfile), V::Allowed);
    linkProfile.outbound->protocol = Protocol::Shadowsocks;
    linkProfile.outbound->encryption = "none";
    EXPECT_EQ(plaintextVerdict(linkProfile), V::ShadowsocksPlain);

    // A profile with neither an outbound nor JSON has nothing to refuse.
    EXPECT_EQ(plaintextVerdict(Profile {}), V::Allowed);
    // Plumbing outbounds are skipped; the first proxy decides.
    EXPECT_EQ(
        plaintextVerdict(engineProfile(
            R"({"outbounds":[{"protocol":"freedom"},{"protocol":"dns"},{"protocol":"loopback"},{"protocol":"trojan","settings":{"servers":[{"address":"198.51.100.1"}]}},{"protocol":"vless","streamSettings":{"security":"tls"}}]})")),
        V::Unencrypted);
    // With plumbing outbounds alone no proxy is found, even though this one has a public address.
    // The capital F shows that the protocol name is matched in any letter case.
    EXPECT_EQ(
        plaintextVerdict(engineProfile(R"({"outbounds":[{"protocol":"Freedom","settings":{"address":"1.2.3.4"}}]})")),
        V::Allowed);

    // One allowed member is enough for the whole balancer: m-1 is plain, m-2 uses TLS.
    EXPECT_EQ(plaintextVerdict(balanced({QString(PlainOut).arg("m-1").arg(1), QString(TlsOut).arg("m-2").arg(2)})),
              V::Allowed);
    // Two refused members: the last one's reason.
    const QString plainSs =
        R"({"tag":"m-2","protocol":"shadowsocks","settings":{"servers":[{"address":"198.51.100.3","method":"none"}]}})";
    // Here m-1 alone would give Unencrypted, but m-2 comes later and its reason is returned.
    EXPECT_EQ(plaintextVerdict(balanced({QString(PlainOut).arg("m-1").arg(1), plainSs})), V::ShadowsocksPlain);
    // A member tag that no outbound bears reads as an empty object: allowed.
    EXPECT_EQ(plaintextVerdict(balanced({QString(PlainOut).arg("m-1").arg(1), QString(PlainOut).arg("x").arg(2)})),
              V::Unencrypted);
}

#include "engine/EngineConfigBuilder.h"
#include "lang/Lang.h"

// The message is chosen at the time of the call, so one unchanged profile gives Russian and then
// English text.
TEST(PlaintextCheck, ReasonFollowsTheLanguageSwitch)
{
    // The language is shared by the whole process, so it is saved here and put back at the end.
    // The checks between are EXPECT and not ASSERT, which lets a failed one still reach the
    // restore.
    const bool was = Lang::russian();
    Outbound plain;
    plain.address = "198.51.100.9";
    Profile p;
    p.outbound = plain;

    Lang::setRussian(true);
    EXPECT_TRUE(
        EngineConfigBuilder::plaintextReason(p).startsWith(QStringLiteral("Сервер передаёт трафик без шифрования")));
    Lang::setRussian(false);
    EXPECT_EQ(EngineConfigBuilder::plaintextReason(p),
              "The server sends traffic unencrypted, which the core no longer allows. Ask the provider for a "
              "server with TLS or REALITY.");
    // This overload takes a single outbound object instead of a profile.
    EXPECT_EQ(EngineConfigBuilder::plaintextReason(
                  obj(R"({"protocol":"shadowsocks","settings":{"servers":[{"address":"8.8.8.8","method":"plain"}]}})")),
              "The server uses Shadowsocks without encryption, which the core no longer supports. Ask the provider "
              "for a server with a supported cipher.");
    // An allowed server has an empty reason, so callers can test the text for emptiness.
    p.outbound->security = "tls";
    EXPECT_EQ(EngineConfigBuilder::plaintextReason(p), QString());
    Lang::setRussian(was);
}
