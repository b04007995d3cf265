// The engine program built from the pinned engine module, on loopback: one
// instance as the remote server, one as the client with a SOCKS inbound,
// bytes fetched through both and counted; its configuration check and its
// version.
#include "BuiltPaths.h"
#include "testkit/EngineTestKit.h"
#include "LoopbackPorts.h"
#include "base/Text.h"

#include <gtest/gtest.h>

using namespace tavrine;
using namespace tavrine::testkit;
using namespace std::chrono_literals;

namespace {

// Server and client cases both take their id from here. VLESS and VMess accept a client only when
// the two ends hold the same one.
const std::string kUuid = "5f3c9d2e-7a41-4b8e-9c06-1d2e3f4a5b6c";

// Runs the built engine once with these arguments and returns its exit code and output. The input
// is what "-config stdin:" reads.
RunResult runEngine(const std::vector<std::string> &args, const std::string &input = {})
{
    SpawnSpec job;
    job.argv = {TAVRINE_ENGINE_PATH};
    job.argv.insert(job.argv.end(), args.begin(), args.end());
    job.env = processEnvironment();
    return runToEnd(job, input, 60s);
}

// Wraps one inbound into a whole server: with freedom as the only outbound, whatever the inbound
// accepts goes straight on to the address asked for.
Json serverConfig(const Json &inbound)
{
    Json c = Json::parse(R"({"log":{"loglevel":"warning"},"outbounds":[{"protocol":"freedom"}]})");
    c["inbounds"] = Json::array({inbound});
    return c;
}

// The SHA-256 of the certificate's DER form, in hex: what a pin names.
std::string certificatePin(const Certificate &cert)
{
    SpawnSpec job;
    // With sh -c, the first argument after the script becomes $0. The path thus reaches openssl as
    // quoted data and is never parsed as shell text.
    job.argv = {"/bin/sh", "-c", "/usr/bin/openssl x509 -in \"$0\" -outform DER | /usr/bin/sha256sum", cert.certFile};
    job.env = processEnvironment();
    const RunResult r = runToEnd(job, {}, 30s);
    // sha256sum prints the digest, blanks and a file name, so the digest ends at the first blank.
    // Without a blank, find gives npos and the whole output is returned.
    return r.output.substr(0, r.output.find(' '));
}

// One link to try: the two ends that must fit each other, and whether bytes are expected to get
// through.
struct Case {
    const char *what;
    Json serverInbound;
    Json clientOutbound;
    bool carries;
};

// Builds the table for one server port. The port is written into both ends of every case, so a new
// port needs a new table.
std::vector<Case> cases(int port, const Certificate &cert)
{
    const Json local = {{"listen", "127.0.0.1"}, {"port", port}};
    const auto inbound = [&](const char *protocol, const Json &settings, const Json &stream = Json::object()) {
        Json in = local;
        in["protocol"] = protocol;
        in["settings"] = settings;
        // Without stream settings the key is left out altogether, and the engine's defaults for
        // the transport apply.
        if (!stream.empty())
            in["streamSettings"] = stream;
        return in;
    };
    const auto outbound = [&](const char *protocol, const Json &settings, const Json &stream = Json::object()) {
        Json out = {{"tag", "proxy"}, {"protocol", protocol}, {"settings", settings}};
        if (!stream.empty())
            out["streamSettings"] = stream;
        return out;
    };
    // Json::array is spelled out because a brace list made only of pairs that begin with a string
    // would be read as an object.
    const Json vnext = Json::array({{{"address", "127.0.0.1"}, {"port", port}, {"users", Json::array({{{"id", kUuid}, {"encryption", "none"}}})}}});
    const Json vmessNext = Json::array({{{"address", "127.0.0.1"}, {"port", port}, {"users", Json::array({{{"id", kUuid}, {"security", "aes-128-gcm"}}})}}});
    const Json ws = {{"network", "ws"}, {"wsSettings", {{"path", "/w"}}}};
    const Json serverTls = {{"network", "tcp"}, {"security", "tls"},
                            {"tlsSettings", {{"certificates", Json::array({{{"certificateFile", cert.certFile}, {"keyFile", cert.keyFile}}})}}}};
    // The pin is all that differs between the last two cases. The wrong one is 64 times 'a', the
    // length of a SHA-256 in hex, so it is well formed but names another certificate.
    const auto pinned = [&](const std::string &pin) {
        return Json {{"network", "tcp"}, {"security", "tls"},
                     {"tlsSettings", {{"serverName", "localhost"}, {"pinnedPeerCertSha256", pin}}}};
    };
    const Json trojanServer = Json::array({{{"address", "127.0.0.1"}, {"port", port}, {"password", "trojan-pass"}}});
    return {
        {"VLESS over TCP", inbound("vless", {{"clients", Json::array({{{"id", kUuid}}})}, {"decryption", "none"}}),
         outbound("vless", {{"vnext", vnext}}), true},
        {"VMess over WebSocket", inbound("vmess", {{"clients", Json::array({{{"id", kUuid}}})}}, ws),
         outbound("vmess", {{"vnext", vmessNext}}, ws), true},
        {"Shadowsocks AEAD",
         inbound("shadowsocks", {{"method", "aes-128-gcm"}, {"password", "ss-pass"}, {"network", "tcp"}}),
         outbound("shadowsocks",
                  {{"servers", Json::array({{{"address", "127.0.0.1"}, {"port", port}, {"method", "aes-128-gcm"},
                                             {"password", "ss-pass"}}})}}),
         true},
        {"Trojan over TLS checked by its pinned certificate",
         inbound("trojan", {{"clients", Json::array({{{"password", "trojan-pass"}}})}}, serverTls),
         outbound("trojan", {{"servers", trojanServer}}, pinned(certificatePin(cert))), true},
        {"Trojan over TLS with a wrong pin: refused, never let through",
         inbound("trojan", {{"clients", Json::array({{{"password", "trojan-pass"}}})}}, serverTls),
         outbound("trojan", {{"servers", trojanServer}}, pinned(std::string(64, 'a'))), false},
    };
}

} // namespace

TEST(EngineProgram, CarriesBytesForEachProtocol)
{
    TempDir dir;
    const Certificate cert = makeCertificate(dir);
    HttpSource site(256 * 1024);
    // This table is only counted, so port 0 is never listened on.
    const size_t count = cases(0, cert).size();
    for (size_t i = 0; i < count; ++i) {
        const int serverPort = tavrine::test::freePort();
        // The table is built again with the port just picked, and one case is taken from it.
        const Case c = cases(serverPort, cert)[i];
        // The server is declared before the client, so at the end of each round the client is
        // destroyed first and never outlives its peer.
        EngineProcess server(serverConfig(c.serverInbound), serverPort, TAVRINE_ENGINE_PATH);
        ASSERT_TRUE(server.ok()) << c.what << ": " << server.error();
        const int socks = tavrine::test::freePort();
        EngineProcess client(clientConfig(socks, c.clientOutbound), socks, TAVRINE_ENGINE_PATH);
        ASSERT_TRUE(client.ok()) << c.what << ": " << client.error();
        std::string error;
        const long long got = fetchThroughSocks(socks, site.port(), error);
        // The exact length is compared, so a body cut short fails as well. For a refused link 0
        // and a negative result both count as nothing fetched.
        if (c.carries)
            EXPECT_EQ(got, 256 * 1024) << c.what << ": " << error;
        else
            EXPECT_LT(got, 1) << c.what;
    }
}

TEST(EngineProgram, ChecksConfigurationsAndTellsItsVersion)
{
    const RunResult version = runEngine({"-version"});
    EXPECT_EQ(version.exitCode, 0) << version.output;
    // The whole output is compared, so moving to another engine version means changing this string
    // too.
    EXPECT_EQ(version.output, "engine 26.3.27\n");

    const RunResult good = runEngine({"-test", "-config", "stdin:"}, compact(serverConfig(
        {{"listen", "127.0.0.1"}, {"port", 1}, {"protocol", "socks"}, {"settings", {{"auth", "noauth"}}}})));
    EXPECT_EQ(good.exitCode, 0) << good.output;
    EXPECT_NE(good.output.find("Configuration OK."), std::string::npos) << good.output;

    // Certificates are never skipped: the engine refuses the old switch and
    // names what replaces it.
    const RunResult insecure = runEngine({"-test", "-config", "stdin:"}, R"({"outbounds":[{"protocol":"trojan",)"
        R"("settings":{"servers":[{"address":"127.0.0.1","port":1,"password":"x"}]},)"
        R"("streamSettings":{"security":"tls","tlsSettings":{"allowInsecure":true}}}]})");
    EXPECT_NE(insecure.exitCode, 0) << insecure.output;
    EXPECT_NE(insecure.output.find("pinnedPeerCertSha256"), std::string::npos) << insecure.output;

    // No arguments at all is a usage error with its own exit code, 2. The refused configuration
    // above only has to give something other than 0.
    const RunResult none = runEngine({});
    EXPECT_EQ(none.exitCode, 2);
    EXPECT_NE(none.output.find("-config FILE is needed"), std::string::npos) << none.output;
}
