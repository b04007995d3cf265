// Every form the engine on this machine carries must give a configuration the
// engine itself accepts: run through `v2ray -test` with the text on stdin.
#include "ConfigTestSupport.h"
#include "EngineCheck.h"
#include "Prerequisite.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>

using tavrine::ManualServer;
using namespace tavrine::test;

namespace {

const QString kEngine = enginePath();

struct Transport {
    const char *what;
    QVariantMap fields;
};

// The transports the engine carries; "http" (HTTP/2) and "quic" are not in
// the window's list, but a caller's map may still name them.
const Transport kTransports[] = {
    {"tcp", {{"network", "tcp"}}},
    {"tcp http header", {{"network", "tcp"}, {"headerType", "http"}, {"path", "/a"}, {"host", "a.example, b.example"}}},
    {"kcp",
     {{"network", "kcp"},
      {"kcpMtu", "1350"},
      {"kcpTti", "20"},
      {"kcpCwndMultiplier", "2"},
      {"kcpMaxSendingWindow", "4096"}}},
    {"kcp defaults", {{"network", "kcp"}}},
    {"ws", {{"network", "ws"}, {"path", "/ws"}}},
    {"http/2", {{"network", "http"}}},
    {"quic", {{"network", "quic"}}},
};

const QVariantMap kSecurities[] = {
    {{"security", "none"}},
    {{"security", "tls"}, {"sni", "tls.example.com"}, {"alpn", "h2,http/1.1"}},
    {{"security", "tls"}, {"allowInsecure", true}},
};

std::vector<QVariantMap> carriedServers()
{
    const QVariantMap base = {
        {"address", "server.example.com"}, {"port", "443"}, {"secret", "27848739-7e62-4138-9fd3-098a63964b6b"}};
    std::vector<QVariantMap> servers = {
        with(base, {{"protocol", "vless"}}),
        with(base, {{"protocol", "vless"}, {"encryption", "none"}}),
        with(base, {{"protocol", "trojan"}, {"secret", "trojan-password"}}),
        with(base, {{"protocol", "socks"}, {"secret", ""}}),
        with(base, {{"protocol", "socks"}, {"user", "alice"}, {"secret", "pw"}}),
        with(base, {{"protocol", "socks"}, {"user", "bob"}, {"secret", ""}}),
    };
    for (const QString &security : ManualServer::VmessSecurity)
        servers.push_back(with(base, {{"protocol", "vmess"}, {"encryption", security}}));
    servers.push_back(with(base, {{"protocol", "vmess"}, {"encryption", ""}}));
    // Only the AEAD methods this engine knows; the 2022 ones are refused by it.
    for (const char *method : {"aes-128-gcm", "aes-256-gcm", "chacha20-ietf-poly1305", "none"})
        servers.push_back(with(base, {{"protocol", "shadowsocks"}, {"encryption", method}, {"secret", "ss-pass"}}));
    return servers;
}

} // namespace

TEST(ManualEngine, CarriedFormsPassTheEngineCheck)
{
    TAVRINE_REQUIRE(QFileInfo(kEngine).isExecutable(), "the engine " + kEngine.toStdString());

    int checked = 0;
    for (const QVariantMap &server : carriedServers()) {
        for (const Transport &transport : kTransports) {
            for (const QVariantMap &security : kSecurities) {
                const QVariantMap form = with(with(server, transport.fields), security);
                ManualServer::Problem problem = ManualServer::None;
                const QString config = ManualServer::fromMap(form).toConfig(&problem);
                const std::string what = (form.value("protocol").toString() + " " + form.value("encryption").toString()
                                          + " " + transport.what + " " + form.value("security").toString())
                                             .toStdString();
                ASSERT_EQ(problem, ManualServer::None) << what;
                const EngineVerdict verdict = coreCheck(config);
                EXPECT_EQ(verdict.exitCode, 0) << what << "\n"
                                               << config.toStdString() << "\n"
                                               << verdict.output.toStdString();
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 0);
}

TEST(ManualEngine, GoldenFormsTheEngineCarries)
{
    TAVRINE_REQUIRE(QFileInfo(kEngine).isExecutable(), "the engine " + kEngine.toStdString());
    for (const GoldenForm &golden : goldenForms()) {
        if (!golden.engineCarries)
            continue;
        const QString config = ManualServer::fromMap(golden.form).toConfig();
        const EngineVerdict verdict = coreCheck(config);
        EXPECT_EQ(verdict.exitCode, 0) << golden.file << "\n" << verdict.output.toStdString();
    }
}

// The check itself must be able to fail, or the test above proves nothing.
TEST(ManualEngine, TheCheckRefusesABrokenConfiguration)
{
    TAVRINE_REQUIRE(QFileInfo(kEngine).isExecutable(), "the engine " + kEngine.toStdString());
    const QString config = ManualServer::fromMap({{"protocol", "vless"},
                                                  {"address", "a.example"},
                                                  {"secret", "27848739-7e62-4138-9fd3-098a63964b6b"},
                                                  {"network", "grpc"}})
                               .toConfig();
    ASSERT_FALSE(config.isEmpty());
    EXPECT_NE(coreCheck(config).exitCode, 0);
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv); // QProcess wants an application object
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
