// The geo files the build makes, read by the engine program itself: a SOCKS
// client's connections routed by geoip and geosite rules, checked by
// whether bytes come back. Allowed connections are redirected to a loopback
// source, so no address named here is ever dialled.
#include "BuiltPaths.h"
#include "engine/Engine.h"
#include "testkit/EngineTestKit.h"
#include "LoopbackPorts.h"
#include "base/Socks5.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

using namespace tavrine;
using namespace tavrine::testkit;

namespace {

// Body bytes of GET / through the SOCKS server to host:80; 0 when refused.
long long fetchVia(int socksPort, const std::string &host, std::string &error)
{
    SocksAccount proxy;
    proxy.port = socksPort;
    Fd s = socks5Connect(proxy, host, 80, std::chrono::seconds(10), error);
    if (!s.valid())
        return 0;
    timeval tv {20, 0};
    ::setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (!writeAll(s.get(), "GET / HTTP/1.0\r\nHost: x\r\n\r\n"))
        return 0;
    std::string got;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::recv(s.get(), buf, sizeof buf, 0);
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    const auto end = got.find("\r\n\r\n");
    return end == std::string::npos ? 0 : static_cast<long long>(got.size() - end - 4);
}

} // namespace

TEST(BuiltGeoFiles, EngineRoutesByTheBuiltFiles)
{
    HttpSource site(4096);
    const int socks = tavrine::test::freePort();
    // No wait for the other direction once one has ended: each fetch ends at once.
    Json config = Json::parse(R"({"log":{"loglevel":"warning"},
        "policy":{"levels":{"0":{"uplinkOnly":0,"downlinkOnly":0}}},
        "routing":{"domainStrategy":"AsIs","rules":[
            {"type":"field","ip":["geoip:au","geoip:US","geoip:private"],"outboundTag":"reach"},
            {"type":"field","domain":["geosite:private"],"outboundTag":"reach"},
            {"type":"field","network":"tcp","outboundTag":"block"}]}})");
    config["inbounds"] = Json::array({{{"listen", "127.0.0.1"}, {"port", socks}, {"protocol", "socks"},
                                       {"settings", {{"auth", "noauth"}}}}});
    config["outbounds"] = Json::array(
        {{{"tag", "reach"}, {"protocol", "freedom"},
          {"settings", {{"redirect", "127.0.0.1:" + std::to_string(site.port())}}}},
         {{"tag", "block"}, {"protocol", "blackhole"}, {"settings", {{"response", {{"type", "http"}}}}}}});
    engine::setAssetFolder(TAVRINE_GEO_DIR);
    EngineProcess client(config, socks, TAVRINE_ENGINE_PATH);
    engine::setAssetFolder({});
    ASSERT_TRUE(client.ok()) << client.error();

    // Countries as the pinned range package has them.
    const struct {
        const char *host;
        bool reached;
    } cases[] = {
        {"1.0.0.1", true},           // AU
        {"1.0.1.1", false},          // CN
        {"2001:4860::8888", true},   // US
        {"2400:cb00:19::1", false},  // FR
        {"10.1.2.3", true},          // private
        {"192.168.7.1", true},       // private
        {"fd12::1", true},           // private, unique local
        {"localhost", true},         // private names
        {"printer.local", true},
        {"nas.home.arpa", true},
        {"git.internal", true},
        {"5.1.168.192.in-addr.arpa", true},
        {"local.example.com", false},
        {"localhost.example", false},
    };
    for (const auto &c : cases) {
        std::string error;
        const long long got = fetchVia(socks, c.host, error);
        if (c.reached)
            EXPECT_EQ(got, 4096) << c.host << ": " << error;
        else
            EXPECT_EQ(got, 0) << c.host;
    }
}

TEST(BuiltGeoFiles, CategoriesOnlyAnUpdateBringsAreNamed)
{
    for (const char *rule : {R"("domain":["geosite:ru"])", R"("ip":["geoip:telegram"])"}) {
        SpawnSpec job = engine::command({"-test", "-config", "stdin:"});
        job.argv[0] = TAVRINE_ENGINE_PATH;
        job.env.push_back(std::string("xray.location.asset=") + TAVRINE_GEO_DIR);
        const RunResult r = runToEnd(job,
            std::string(R"({"outbounds":[{"protocol":"freedom","tag":"d"}],"routing":{"rules":[{"type":"field",)")
                + rule + R"(,"outboundTag":"d"}]}})",
            std::chrono::seconds(60));
        EXPECT_NE(r.exitCode, 0) << rule;
        const std::string want = std::string(rule).find("geosite") != std::string::npos
            ? "code not found in geosite.dat: RU"
            : "code not found in geoip.dat: TELEGRAM";
        EXPECT_NE(r.output.find(want), std::string::npos) << r.output;
    }
}
