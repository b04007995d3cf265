// Whole configurations of representative servers in every tunnel mode,
// compared byte for byte with reviewed files in golden/. Set
// TAVRINE_UPDATE_GOLDEN=1 to rewrite them after an intended change, then
// review the diff.
#include "engine/ConnectionOptions.h"
#include "engine/EngineConfigBuilder.h"
#include "settings/Settings.h"
#include "engine/TunnelMode.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>

using namespace tavrine;
using namespace tavrine::EngineConfigBuilder;

namespace {

// The file part names both the golden file and, for servers made from an Outbound, the profile.
// The pointer is kept as it is, so it has to be a string literal that outlives the list.
struct Server {
    const char *file;
    Profile profile;
};

// Sets only what the link-style servers share; every other field keeps its Outbound default. A
// change of those defaults therefore shows up in several golden files at once.
Outbound base(Protocol p, const char *credential)
{
    Outbound o;
    o.protocol = p;
    o.address = "203.0.113.10";
    o.port = 443;
    o.credential = credential;
    return o;
}

const char *Uuid = "b831381d-6324-4d53-ad4f-8cda48b30811";

// Seven servers, which with four modes make 28 golden files. A new entry has no golden files yet,
// so the comparison fails until an update run has written them.
std::vector<Server> servers()
{
    std::vector<Server> list;
    // Leaves engineJson unset, so the configuration has to be built from the outbound fields. The
    // outbound is copied in, and later edits of the caller's variable do not reach the list.
    auto add = [&](const char *file, Outbound o) {
        Profile p;
        p.name = file;
        p.outbound = o;
        list.push_back({file, p});
    };

    Outbound reality = base(Protocol::Vless, Uuid);
    reality.flow = "xtls-rprx-vision";
    reality.security = "reality";
    reality.sni = "www.example.com";
    reality.publicKey = "Z84J2IelR9ch3k8VtlVhhs5ycBUlXA7wHBWcBrjqnAw";
    reality.shortId = "6ba85179e30d4fc2";
    reality.spiderX = "/";
    add("vless-reality", reality);

    Outbound ws = base(Protocol::Vmess, Uuid);
    ws.network = "ws";
    ws.path = "/ray";
    ws.host = "cdn.example.com";
    ws.security = "tls";
    ws.sni = "cdn.example.com";
    ws.fingerprint = "chrome";
    ws.alpn = {"h2", "http/1.1"};
    add("vmess-ws-tls", ws);

    Outbound grpc = base(Protocol::Trojan, "trojan-password");
    grpc.network = "grpc";
    grpc.serviceName = "tunnel";
    grpc.authority = "grpc.example.com";
    grpc.mode = "multi";
    grpc.security = "tls";
    grpc.sni = "grpc.example.com";
    add("trojan-grpc", grpc);

    Outbound ss = base(Protocol::Shadowsocks, "c3NwYXNzd29yZA==");
    ss.encryption = "2022-blake3-aes-128-gcm";
    add("shadowsocks", ss);

    // With kcp the path carries the seed, not a URL path, and security stays at its default.
    Outbound kcp = base(Protocol::Vmess, Uuid);
    kcp.network = "kcp";
    kcp.headerType = "wechat-video";
    kcp.path = "kcp-seed";
    add("vmess-kcp", kcp);

    Outbound xhttp = base(Protocol::Vless, Uuid);
    xhttp.network = "xhttp";
    xhttp.path = "/xh";
    xhttp.host = "xh.example.com";
    xhttp.mode = "packet-up";
    // This is JSON text held in a string. The builder parses it and nests the result, so it has to
    // stay a valid object or array to appear in the golden file.
    xhttp.xhttpExtra = R"({"xPaddingBytes":"100-1000","noGRPCHeader":false})";
    xhttp.security = "tls";
    xhttp.sni = "xh.example.com";
    add("vless-xhttp", xhttp);

    // A server given as a whole configuration, with no outbound set. It brings its own inbounds,
    // DNS, log, policy and routing, so the golden files show what the builder keeps and what it
    // replaces. The selector "exit-" matches exit-a and exit-b by prefix, while chain leads back
    // into routing through the inbound tag chain-in.
    Profile balancer;
    balancer.name = "balancer";
    balancer.engineJson = QString::fromUtf8(
        R"({"remarks":"Two exits","log":{"loglevel":"info"},)"
        R"("dns":{"servers":["https://1.1.1.1/dns-query","localhost"]},)"
        R"("inbounds":[{"tag":"socks-in","port":1080,"listen":"127.0.0.1","protocol":"socks","settings":{"udp":true,"userLevel":0},)"
        R"("sniffing":{"enabled":true,"destOverride":["http","tls"],"routeOnly":false}},)"
        R"({"tag":"http-in","port":1081,"listen":"127.0.0.1","protocol":"http"},)"
        R"({"tag":"chain-in","port":1082,"listen":"127.0.0.1","protocol":"socks"}],)"
        R"("outbounds":[{"tag":"exit-a","protocol":"vless","settings":{"vnext":[{"address":"198.51.100.1","port":443,"users":[{"id":"b831381d-6324-4d53-ad4f-8cda48b30811","encryption":"none"}]}]},"streamSettings":{"network":"tcp","security":"tls"}},)"
        R"({"tag":"exit-b","protocol":"trojan","settings":{"servers":[{"address":"198.51.100.2","port":443,"password":"pw"}]},"streamSettings":{"network":"ws","security":"tls"}},)"
        R"({"tag":"chain","protocol":"loopback","settings":{"inboundTag":"chain-in"}},)"
        R"({"tag":"direct","protocol":"freedom"}],)"
        R"("routing":{"domainStrategy":"IPIfNonMatch","balancers":[{"tag":"best","selector":["exit-"],"strategy":{"type":"leastPing"}}],)"
        R"("rules":[{"type":"field","inboundTag":["socks-in","http-in"],"balancerTag":"best"},)"
        R"({"type":"field","inboundTag":["chain-in"],"outboundTag":"exit-a"},)"
        R"({"type":"field","ip":["geoip:private"],"outboundTag":"direct"}]},)"
        R"("observatory":{"subjectSelector":["exit-"],"probeInterval":"1m"},)"
        R"("policy":{"levels":{"0":{"handshake":4,"connIdle":300}},"system":{"statsOutboundUplink":false}}})");
    list.push_back({"balancer-json", balancer});
    return list;
}

// The local inbound each mode gets in this fixture: TUN with the engine's
// own TUN; MIXED through an outside TUN provider's loopback account (which
// the connection manager makes per connection); SYSTEM_PROXY and PROXY_ONLY
// from the connection options, the first with the default settings, the
// second with a manual account open to the LAN.
LocalInbound inboundFor(TunnelMode mode)
{
    // A fresh directory gives settings without stored values, so the result does not depend on the
    // machine. It is declared first and so outlives the settings object that uses its path.
    test::TempDataDir dir;
    Settings settings(dir.file("settings.json"));
    ConnectionOptions options(settings);
    switch (mode.value()) {
    case TunnelMode::MIXED:
        // Port, user and password are fixed here because a value made per run would change the
        // bytes compared.
        return {LocalInbound::ProviderSocks, 41337, "6f1c2a9be0d34a7f", "0b8e44c1d2a9f7e3", false};
    case TunnelMode::SYSTEM_PROXY:
        return options.proxyModeInbound(nullptr);
    case TunnelMode::PROXY_ONLY:
        // These values are set after options was constructed, so this mode relies on
        // proxyModeInbound reading the settings at the time of the call.
        settings.set(SettingsKey::SocksAuth, "MANUAL");
        settings.set(SettingsKey::LocalProxyUser, "alice");
        settings.set(SettingsKey::LocalProxyPassword, "s3cret");
        settings.set(SettingsKey::AllowLan, true);
        return options.proxyModeInbound(nullptr);
    // Falls through to the default LocalInbound below, which stands for the engine's own TUN.
    case TunnelMode::TUN:
        break;
    }
    return {};
}

QString goldenPath(const QString &file)
{
    return test::sourceDir() + QStringLiteral("/desktop/core/engine/tests/golden/") + file;
}

} // namespace

TEST(GoldenConfig, RepresentativeServersInEveryMode)
{
    // An unset or non-numeric variable reads as 0, so only the number 1 turns on rewriting.
    const bool update = qEnvironmentVariableIntValue("TAVRINE_UPDATE_GOLDEN") == 1;
    for (const Server &s : servers()) {
        // The bound has to grow with TunnelMode, or a new mode would go untested.
        for (int m = 0; m < 4; ++m) {
            const TunnelMode mode = TunnelMode::fromInt(m);
            const QString file = QStringLiteral("%1.%2.json").arg(QLatin1String(s.file), mode.name());
            // The newline is added on both the writing and the comparing path, so a golden file
            // saved without its final newline no longer matches.
            const QByteArray built = build(s.profile, inboundFor(mode)).toUtf8() + '\n';
            if (update) {
                ASSERT_TRUE(test::writeFile(goldenPath(file), built)) << file.toStdString();
                // An update run compares nothing and passes once the files are written.
                continue;
            }
            const QByteArray golden = test::readFile(goldenPath(file));
            // A missing file and an empty one look alike here, and either ends the test at once. A
            // mismatch below does not, so one run reports every configuration that differs.
            ASSERT_FALSE(golden.isEmpty()) << "missing golden file " << file.toStdString();
            EXPECT_EQ(built.toStdString(), golden.toStdString()) << file.toStdString();
        }
    }
}
