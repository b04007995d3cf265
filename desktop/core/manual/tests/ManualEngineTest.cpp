// Every form the window offers must give a configuration the engine itself
// accepts: run through `tavrine-engine -test` with the text on stdin, after
// the core's own loading step.
#include "ConfigTestSupport.h"
#include "EngineCheck.h"
#include "Prerequisite.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>

using tavrine::ManualServer;
using namespace tavrine::test;

namespace {

// Read during static initialisation, so enginePath() runs before main has built the
// QCoreApplication and has to work without one. The tests check the path themselves before they
// start the engine.
const QString kEngine = enginePath();

// One way to carry the stream. `fields` uses the keys ManualServer::fromMap reads and is laid over
// a server's form by with(); `what` goes only into failure messages.
struct Transport {
    const char *what;
    QVariantMap fields;
    bool reality; // REALITY runs over this transport
};

// Kept by hand, unlike the cipher lists, which come from ManualServer. Each of the six names in
// ManualServer::Networks has at least one row here, so a new network needs its own row or it goes
// unchecked. A row costs 20 engine runs in the first test (5 servers by 4 securities), and one
// more when `reality` is set.
const Transport kTransports[] = {
    {"tcp", {{"network", "tcp"}}, true},
    {"tcp http header", {{"network", "tcp"}, {"headerType", "http"}, {"path", "/a"}, {"host", "a.example, b.example"}},
     false},
    {"kcp",
     {{"network", "kcp"},
      {"kcpMtu", "1350"},
      {"kcpTti", "20"},
      {"kcpCwndMultiplier", "2"},
      {"kcpMaxSendingWindow", "4096"}},
     false},
    {"kcp dns header", {{"network", "kcp"}, {"headerType", "dns"}, {"host", "d.example"}}, false},
    {"kcp wechat header", {{"network", "kcp"}, {"headerType", "wechat"}}, false},
    {"ws", {{"network", "ws"}, {"path", "/ws"}, {"host", "cdn.example"}}, false},
    {"httpupgrade", {{"network", "httpupgrade"}, {"path", "/up"}, {"host", "up.example"}}, false},
    {"xhttp packet-up with extra",
     {{"network", "xhttp"}, {"xhttpMode", "packet-up"}, {"xhttpExtra", R"({"xPaddingBytes":"100-1000"})"}}, true},
    {"xhttp stream-one", {{"network", "xhttp"}, {"xhttpMode", "stream-one"}}, true},
    {"grpc multi", {{"network", "grpc"}, {"serviceName", "Tun"}, {"authority", "g.example"}, {"multiMode", true}},
     true},
};

struct Security {
    const char *what;
    QVariantMap fields;
};

// Laid over every server and transport pair. REALITY is left out because it runs on some of the
// transports only; it has its own map and its own loop. The order matters: a later test picks the
// plain "tls" row by index.
const Security kSecurities[] = {
    {"none", {{"security", "none"}}},
    {"tls", {{"security", "tls"}, {"sni", "tls.example.com"}, {"alpn", "h2,http/1.1"}, {"fingerprint", "chrome"}}},
    // the core drops the request to skip checks; the engine refuses it
    {"tls insecure", {{"security", "tls"}, {"allowInsecure", true}}},
    {"tls pinned",
     {{"security", "tls"},
      {"pinnedPeerCertSha256", "c1d2e3f4a5b6c7d8e9f0a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6e7f8a9b0c1d2"},
      {"verifyPeerCertByName", "a.example,b.example"}}},
};

// Carries no "network" key, so laying it over a form leaves that form's transport as it was.
const QVariantMap kReality = {{"security", "reality"},
                              {"sni", "www.example.org"},
                              {"fingerprint", "firefox"},
                              {"publicKey", "Z84J2IelR9ch3k8VtlVhhs5ycBUlXA7wHBWcBrjqnAw"},
                              {"shortId", "6ba85179e30d4fc2"},
                              {"spiderX", "/start"}};

const char *kUuid = "27848739-7e62-4138-9fd3-098a63964b6b";

// A password the given Shadowsocks method can take. The 2022 methods want a base64 key of exact
// length, the others take free text. The aes-128 name has to be tested first: it also starts with
// "2022-" and would otherwise get the 32-byte key. The sizes follow from the base64 length: 24
// characters with two `=` make 18 - 2 = 16 bytes, 44 with one make 33 - 1 = 32.
QString keyFor(const QString &method)
{
    if (method == QLatin1String("2022-blake3-aes-128-gcm"))
        return QStringLiteral("c3MtcGFzc3dvcmQtMTYhIQ=="); // 16 bytes
    if (method.startsWith(QLatin1String("2022-")))
        return QStringLiteral("c3MtcGFzc3dvcmQtb2YtdGhpcnR5LXR3by1ieXRlcyE="); // 32 bytes
    return QStringLiteral("ss-pass");
}

// The UUID serves as secret for vless and vmess as it stands; the other protocols lay their own
// secret over it.
const QVariantMap kBase = {{"address", "server.example.com"}, {"port", "443"}, {"secret", kUuid}};

// One server of each protocol that runs over the stream transports.
std::vector<QVariantMap> streamServers()
{
    return {
        with(kBase, {{"protocol", "vless"}}),
        with(kBase, {{"protocol", "trojan"}, {"secret", "trojan-password"}}),
        with(kBase, {{"protocol", "socks"}, {"user", "alice"}, {"secret", "pw"}}),
        with(kBase, {{"protocol", "vmess"}}),
        with(kBase, {{"protocol", "shadowsocks"}, {"encryption", "aes-128-gcm"}, {"secret", "ss-pass"}}),
    };
}

// Every cipher the window lists; the transport doesn't change how it is read.
std::vector<QVariantMap> cipherServers()
{
    // Gives 13 servers with the present lists, 5 vmess and 8 shadowsocks. A cipher added to either
    // list is picked up here without a change, but a new 2022 method with a 16-byte key also needs
    // a branch in keyFor().
    std::vector<QVariantMap> servers;
    for (const QString &security : ManualServer::VmessSecurity)
        servers.push_back(with(kBase, {{"protocol", "vmess"}, {"encryption", security}}));
    for (const QString &method : ManualServer::SsMethods)
        servers.push_back(with(kBase, {{"protocol", "shadowsocks"}, {"encryption", method}, {"secret", keyFor(method)}}));
    return servers;
}

// Names the case in a failure message. A form without "encryption" leaves two spaces in a row, as
// in "vless  tcp none".
std::string describe(const QVariantMap &form, const char *transport, const char *security)
{
    return (form.value("protocol").toString() + " " + form.value("encryption").toString()).toStdString() + " "
        + transport + " " + security;
}

// Converts the form and lets the engine judge the text. A conversion problem ends the check before
// the engine is started. ASSERT_EQ returns from this helper only, so the caller's loop goes on and
// one run reports every combination that fails.
void expectAccepted(const QVariantMap &form, const std::string &what)
{
    ManualServer::Problem problem = ManualServer::None;
    const QString config = ManualServer::fromMap(form).toConfig(&problem);
    ASSERT_EQ(problem, ManualServer::None) << what;
    const EngineVerdict verdict = coreCheck(config);
    EXPECT_EQ(verdict.exitCode, 0) << what << "\n" << config.toStdString() << "\n" << verdict.output.toStdString();
}

} // namespace

TEST(ManualEngine, EveryTransportAndSecurityPassesTheEngineCheck)
{
    TAVRINE_REQUIRE(QFileInfo(kEngine).isExecutable(), "the engine " + kEngine.toStdString());
    // 5 servers by 10 transports by 4 securities, 200 engine runs.
    for (const QVariantMap &server : streamServers()) {
        for (const Transport &transport : kTransports) {
            for (const Security &security : kSecurities)
                expectAccepted(with(with(server, transport.fields), security.fields),
                               describe(server, transport.what, security.what));
        }
    }
    // These forms name neither network nor security, so fromMap's defaults apply, and the fixed
    // labels "tcp" and "none" describe them truly.
    for (const QVariantMap &server : cipherServers())
        expectAccepted(server, describe(server, "tcp", "none"));
}

TEST(ManualEngine, RealityVisionHysteriaAndWireGuardPassTheEngineCheck)
{
    TAVRINE_REQUIRE(QFileInfo(kEngine).isExecutable(), "the engine " + kEngine.toStdString());
    const QVariantMap vless = {{"protocol", "vless"}, {"address", "r.example"}, {"port", "443"}, {"secret", kUuid}};
    // Runs the four rows marked for REALITY: plain tcp, both xhttp modes and grpc.
    for (const Transport &transport : kTransports) {
        if (!transport.reality)
            continue;
        expectAccepted(with(with(vless, transport.fields), kReality), describe(vless, transport.what, "reality"));
    }
    // No transport is laid over either Vision form, so both run on the default tcp.
    expectAccepted(with(with(vless, kReality), {{"flow", "xtls-rprx-vision"}}), "vless vision reality");
    // Index 1 is the "tls" row of kSecurities; reordering that table would change what is tested
    // here while the label stayed the same.
    expectAccepted(with(with(vless, kSecurities[1].fields), {{"flow", "xtls-rprx-vision"}}), "vless vision tls");

    // Protocols that don't use the stream transports, so each form is complete by itself. The
    // lists are written loosely, with a space in hopPorts and a line break in localAddress, and
    // the engine has to accept what the conversion makes of them.
    const struct {
        const char *what;
        QVariantMap form;
    } whole[] = {
        {"hysteria", hysteriaForm()},
        {"hysteria obfs, hopping, pinned",
         with(hysteriaForm(),
              {{"sni", "hy.example.com"},
               {"obfsPassword", "salamander-pass"},
               {"hopPorts", "20000-30000, 40000"},
               {"hopInterval", "15"},
               {"udpIdleTimeout", "60"},
               {"pinnedPeerCertSha256", "c1d2e3f4a5b6c7d8e9f0a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6e7f8a9b0c1d2"}})},
        {"wireguard", wireguardForm()},
        {"wireguard full",
         with(wireguardForm(),
              {{"preSharedKey", "cHJlLXNoYXJlZC1rZXktZm9yLXRlc3RzLW9ubHkuLi4="},
               {"reserved", "1, 2, 3"},
               {"wgMtu", "1280"},
               {"localAddress", "172.16.0.2/32,\nfd01:5ca1:ab1e::2/128"}})},
    };
    for (const auto &c : whole)
        expectAccepted(c.form, c.what);
}

TEST(ManualEngine, GoldenFormsTheEngineCarries)
{
    TAVRINE_REQUIRE(QFileInfo(kEngine).isExecutable(), "the engine " + kEngine.toStdString());
    for (const GoldenForm &golden : goldenForms()) {
        if (!golden.engineCarries)
            continue;
        // The problem isn't asked for here, so a form that fails to convert shows only through the
        // engine's verdict on the resulting text.
        const QString config = ManualServer::fromMap(golden.form).toConfig();
        const EngineVerdict verdict = coreCheck(config);
        EXPECT_EQ(verdict.exitCode, 0) << golden.file << "\n" << verdict.output.toStdString();
    }
}

// The check itself must be able to fail, or the tests above prove nothing:
// the transports this engine removed, which a caller's map may still name,
// and a REALITY server over a transport REALITY doesn't run on.
TEST(ManualEngine, TheCheckRefusesWhatTheEngineLacks)
{
    TAVRINE_REQUIRE(QFileInfo(kEngine).isExecutable(), "the engine " + kEngine.toStdString());
    // No port is given; fromMap fills in 443, so a missing port can't be the reason for a refusal.
    const QVariantMap vless = {{"protocol", "vless"}, {"address", "a.example"}, {"secret", kUuid}};
    const struct {
        const char *what;
        QVariantMap form;
        // Part of the engine's own message. An engine that words its refusal differently fails
        // this test even though it still refuses.
        const char *says;
    } cases[] = {
        {"HTTP/2 transport", with(vless, {{"network", "http"}}), "has been removed"},
        {"QUIC transport", with(vless, {{"network", "quic"}}), "has been removed"},
        {"REALITY over WebSocket", with(with(vless, kReality), {{"network", "ws"}}), "REALITY only supports"},
    };
    for (const auto &c : cases) {
        const QString config = ManualServer::fromMap(c.form).toConfig();
        // An empty text could be refused for being empty, which would prove nothing about the
        // transport. Unlike in expectAccepted(), a failure here ends the whole test.
        ASSERT_FALSE(config.isEmpty()) << c.what;
        const EngineVerdict verdict = coreCheck(config);
        // Greater than zero, not merely different from it: a negative code doesn't count as a
        // refusal. The message below then ties the refusal to the expected cause.
        EXPECT_GT(verdict.exitCode, 0) << c.what;
        EXPECT_TRUE(verdict.output.contains(QLatin1String(c.says))) << c.what << "\n" << verdict.output.toStdString();
    }
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv); // QProcess wants an application object
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
