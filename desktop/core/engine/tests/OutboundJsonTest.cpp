/*
 * Checks how a stored Outbound becomes the engine's outbound object. Each table row starts from
 * the same minimal server, changes a few fields through its edit function and compares one member
 * of the outboundJson result with inline JSON. The first test covers the protocol settings and the
 * set of top-level members, the second the security and transport parts of streamSettings.
 * Comparison is by object, so an extra or missing member fails a row but member order does not.
 */
#include "engine/EngineConfigBuilder.h"
#include "JsonFixtures.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tavrine;
using namespace tavrine::EngineConfigBuilder;
using tavrine::test::obj;

namespace {

// Network and security are left at their defaults, which the rows below show as "tcp" and "none".
// Rows that do not touch them depend on that.
Outbound server(Protocol p)
{
    Outbound o;
    o.protocol = p;
    o.address = "srv.example";
    o.port = 443;
    o.credential = "cred";
    return o;
}

// One row of either table. The edit runs on a new server each time, so rows do not affect one
// another and may be reordered.
struct Case {
    const char *name;
    Protocol protocol;
    std::function<void(Outbound &)> edit;
    // Only this part of the result is compared, so a row says nothing about the other one.
    const char *member; // "settings" or "streamSettings"
    const char *expected;
};

} // namespace

TEST(OutboundJson, ProtocolSettings)
{
    // These rows separate defaults that are written from fields that are left out. VLESS writes
    // encryption "none" but omits an empty flow, VMess writes security "auto" and ignores flow
    // altogether, and Shadowsocks writes its method even when it is empty. A flow such as
    // xtls-rprx-vision-udp443 is passed on unchanged.
    const Case cases[] =
        {
            {"vless defaults", Protocol::Vless, [](Outbound &) {}, "settings",
             R"({"vnext":[{"address":"srv.example","port":443,"users":[{"encryption":"none","id":"cred"}]}]})"},
            {"vless flow", Protocol::Vless,
             [](Outbound &o) {
        o.flow = "xtls-rprx-vision";
        o.encryption = "mlkem";
             },
             "settings",
             R"({"vnext":[{"address":"srv.example","port":443,"users":[{"encryption":"mlkem","flow":"xtls-rprx-vision","id":"cred"}]}]})"},
            {"vless flow as stored", Protocol::Vless,
             [](Outbound &o) { o.flow = "xtls-rprx-vision-udp443"; },
             "settings",
             R"({"vnext":[{"address":"srv.example","port":443,"users":[{"encryption":"none","flow":"xtls-rprx-vision-udp443","id":"cred"}]}]})"},
            {"vmess default security", Protocol::Vmess, [](Outbound &o) { o.flow = "ignored"; }, "settings",
             R"({"vnext":[{"address":"srv.example","port":443,"users":[{"id":"cred","security":"auto"}]}]})"},
            {"trojan", Protocol::Trojan, [](Outbound &) {}, "settings",
             R"({"servers":[{"address":"srv.example","password":"cred","port":443}]})"},
            {"shadowsocks empty method still written", Protocol::Shadowsocks, [](Outbound &) {}, "settings",
             R"({"servers":[{"address":"srv.example","method":"","password":"cred","port":443}]})"},
    };
    for (const auto &c : cases) {
        Outbound o = server(c.protocol);
        c.edit(o);
        const QJsonObject out = outboundJson(o);
        // QJsonObject::keys returns sorted names, so this list has to stay in alphabetical order.
        // It also proves that streamSettings is present even when no row field asked for it.
        EXPECT_EQ(out.keys(), (QStringList {"protocol", "settings", "streamSettings", "tag"})) << c.name;
        EXPECT_EQ(out.value("tag").toString(), "proxy");
        EXPECT_EQ(out.value(c.member).toObject(), obj(c.expected)) << c.name;
    }
    // The loop never looks at the protocol member, so two names are checked here.
    EXPECT_EQ(outboundJson(server(Protocol::Shadowsocks)).value("protocol").toString(), "shadowsocks");
    EXPECT_EQ(outboundJson(server(Protocol::Vmess)).value("protocol").toString(), "vmess");
}

TEST(OutboundJson, SecurityAndTransports)
{
    const Case cases[] =
        {
            {"tls full", Protocol::Vless,
             [](Outbound &o) {
        // Each optional TLS field is set once here; the empty tlsSettings row further down shows
        // that unset ones leave no member behind.
        o.security = "tls";
        o.sni = "sni.example";
        o.fingerprint = "firefox";
        o.alpn = {"h2", "http/1.1"};
        o.allowInsecure = true;
        o.verifyPeerCertByName = "name.example";
             },
             "streamSettings",
             R"({"network":"tcp","security":"tls","tlsSettings":{"allowInsecure":true,"alpn":["h2","http/1.1"],"fingerprint":"firefox","serverName":"sni.example","verifyPeerCertByName":"name.example"}})"},
            {"tls pin drops allowInsecure", Protocol::Trojan,
             [](Outbound &o) {
        // Both fields are set, but the pin wins and allowInsecure is not written.
        o.security = "tls";
        o.allowInsecure = true;
        o.pinnedPeerCertSha256 = "abcd";
             },
             "streamSettings", R"({"network":"tcp","security":"tls","tlsSettings":{"pinnedPeerCertSha256":"abcd"}})"},
               {"tls empty object", Protocol::Trojan, [](Outbound &o) { o.security = "tls"; }, "streamSettings",
                R"({"network":"tcp","security":"tls","tlsSettings":{}})"},
               {"TLS in capitals is not tls", Protocol::Trojan,
                [](Outbound &o) {
        // The security value is matched exactly. "TLS" is copied through as text, but no
        // tlsSettings are made and the SNI is lost.
        o.security = "TLS";
        o.sni = "x";
                },
                "streamSettings", R"({"network":"tcp","security":"TLS"})"},
        {"reality defaults", Protocol::Vless,
         [](Outbound &o) {
        // Unlike TLS, REALITY writes serverName and shortId even when empty, and a missing
        // fingerprint becomes "chrome". Only spiderX is left out when unset.
        o.security = "reality";
        o.publicKey = "pk";
         },
         "streamSettings",
         R"({"network":"tcp","security":"reality","realitySettings":{"fingerprint":"chrome","publicKey":"pk","serverName":"","shortId":""}})"},
        {"reality spider", Protocol::Vless,
         [](Outbound &o) {
        // The public key is left unset here and still appears as an empty string.
        o.security = "reality";
        o.sni = "a";
        o.fingerprint = "safari";
        o.shortId = "01";
        o.spiderX = "/s";
         },
         "streamSettings",
         R"({"network":"tcp","security":"reality","realitySettings":{"fingerprint":"safari","publicKey":"","serverName":"a","shortId":"01","spiderX":"/s"}})"},
        {"empty network and security written", Protocol::Vless,
         [](Outbound &o) {
        // Empty strings are written as they are; there is no fallback to "tcp" or "none".
        o.network = "";
        o.security = "";
         },
         "streamSettings", R"({"network":"","security":""})"},
        {"tcp header none", Protocol::Vmess,
         [](Outbound &o) {
        // Without an http header the tcp transport has no settings section, so the path has
        // nowhere to go and is dropped.
        o.headerType = "none";
        o.path = "/x";
         },
         "streamSettings", R"({"network":"tcp","security":"none"})"},
        {"raw http header with hosts", Protocol::Vmess,
         [](Outbound &o) {
        // The network name "raw" is kept, yet the section is still called tcpSettings. The host is
        // split at commas and trimmed, and the gap between two commas stays as an empty entry, so
        // "a.example, b.example,,c" gives four hosts. The unset path becomes "/".
        o.network = "raw";
        o.headerType = "http";
        o.host = "a.example, b.example,,c";
         },
         "streamSettings",
         R"({"network":"raw","security":"none","tcpSettings":{"header":{"type":"http","request":{"path":["/"],"headers":{"Host":["a.example","b.example","","c"]}}}}})"},
        {"tcp http header path", Protocol::Vmess,
         [](Outbound &o) {
        // With no host the headers member is absent instead of holding an empty list.
        o.headerType = "http";
        o.path = "/p";
         },
         "streamSettings",
         R"({"network":"tcp","security":"none","tcpSettings":{"header":{"type":"http","request":{"path":["/p"]}}}})"},
        {"ws default path", Protocol::Vmess, [](Outbound &o) { o.network = "ws"; }, "streamSettings",
         R"({"network":"ws","security":"none","wsSettings":{"path":"/"}})"},
        {"httpupgrade", Protocol::Vless,
         [](Outbound &o) {
        o.network = "httpupgrade";
        o.path = "/u";
        o.host = "h";
         },
         "streamSettings",
         R"({"network":"httpupgrade","security":"none","httpupgradeSettings":{"host":"h","path":"/u"}})"},
        {"xhttp object extra", Protocol::Vless,
         [](Outbound &o) {
        // The extra text is parsed and nested as JSON, not written as a string. The path was not
        // set and defaults to "/".
        o.network = "xhttp";
        o.mode = "packet-up";
        o.xhttpExtra = R"({"xPaddingBytes":"100-1000"})";
         },
         "streamSettings",
         R"({"network":"xhttp","security":"none","xhttpSettings":{"extra":{"xPaddingBytes":"100-1000"},"mode":"packet-up","path":"/"}})"},
        {"xhttp array extra", Protocol::Vless,
         [](Outbound &o) {
        // An array is accepted as well as an object.
        o.network = "xhttp";
        o.xhttpExtra = "[1,2]";
         },
         "streamSettings", R"({"network":"xhttp","security":"none","xhttpSettings":{"extra":[1,2],"path":"/"}})"},
        {"xhttp scalar extra dropped", Protocol::Vless,
         [](Outbound &o) {
        // A bare number is neither object nor array, so extra is left out while the rest of the
        // section is built as usual.
        o.network = "xhttp";
        o.xhttpExtra = "5";
         },
         "streamSettings", R"({"network":"xhttp","security":"none","xhttpSettings":{"path":"/"}})"},
        {"xhttp broken extra dropped", Protocol::Vless,
         [](Outbound &o) {
        // Text that does not parse is dropped in the same way and does not stop the build.
        o.network = "xhttp";
        o.xhttpExtra = "{oops";
         },
         "streamSettings", R"({"network":"xhttp","security":"none","xhttpSettings":{"path":"/"}})"},
        {"grpc multi", Protocol::Trojan,
         [](Outbound &o) {
        // The mode is not copied for gRPC: "multi" turns into multiMode true.
        o.network = "grpc";
        o.serviceName = "svc";
        o.authority = "au";
        o.mode = "multi";
         },
         "streamSettings",
         R"({"network":"grpc","security":"none","grpcSettings":{"authority":"au","multiMode":true,"serviceName":"svc"}})"},
        {"grpc gun", Protocol::Trojan,
         [](Outbound &o) {
        // "gun" leaves no trace, as multiMode is written only for multi. The service name appears
        // even when empty, the authority does not.
        o.network = "grpc";
        o.mode = "gun";
         },
         "streamSettings", R"({"network":"grpc","security":"none","grpcSettings":{"serviceName":""}})"},
        {"kcp empty", Protocol::Vmess, [](Outbound &o) { o.network = "kcp"; }, "streamSettings",
         R"({"network":"kcp","security":"none","kcpSettings":{}})"},
        {"kcp header seed", Protocol::Vmess,
         [](Outbound &o) {
        // For kcp the header and the seed go into finalmask beside an empty kcpSettings. The order
        // of the udp array is fixed: first the header, with "wechat-video" shortened to
        // header-wechat, then the entry that holds the seed as its password.
        o.network = "kcp";
        o.headerType = "wechat-video";
        o.path = "seed";
         },
         "streamSettings",
         R"({"network":"kcp","security":"none","kcpSettings":{},"finalmask":{"udp":[{"type":"header-wechat"},)"
         R"({"type":"mkcp-aes128gcm","settings":{"password":"seed"}}]}})"},
        {"kcp header without seed", Protocol::Vmess,
         [](Outbound &o) {
        // The dns header takes its domain from the host. With a header but no seed, the second
        // entry becomes mkcp-original.
        o.network = "kcp";
        o.headerType = "dns";
        o.host = "dns.example";
         },
         "streamSettings",
         R"({"network":"kcp","security":"none","kcpSettings":{},"finalmask":{"udp":[)"
         R"({"type":"header-dns","settings":{"domain":"dns.example"}},{"type":"mkcp-original"}]}})"},
        {"kcp seed alone, header none", Protocol::Vmess,
         [](Outbound &o) {
        // A header of "none" adds no entry, but the seed still adds its own. With neither, as in
        // the "kcp empty" row, finalmask is absent.
        o.network = "kcp";
        o.headerType = "none";
        o.path = "seed";
         },
         "streamSettings",
         R"({"network":"kcp","security":"none","kcpSettings":{},"finalmask":{"udp":[)"
         R"({"type":"mkcp-aes128gcm","settings":{"password":"seed"}}]}})"},
        {"unknown network", Protocol::Vmess,
         [](Outbound &o) {
        // An unrecognised network keeps its name and gets no settings section, so the path is
        // dropped.
        o.network = "quic";
        o.path = "/x";
         },
         "streamSettings", R"({"network":"quic","security":"none"})"},
        };
    for (const auto &c : cases) {
        Outbound o = server(c.protocol);
        c.edit(o);
        EXPECT_EQ(outboundJson(o).value(c.member).toObject(), obj(c.expected)) << c.name;
    }
}
