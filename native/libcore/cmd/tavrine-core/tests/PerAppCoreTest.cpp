// Routing by program with real traffic: a child core brings up the TUN in a
// network namespace of the test's own (our forwarder finding the programs
// for the engine's rules, or sing-box's matching programs, in front of the
// engine's SOCKS inbounds), and two copies of curl under different names
// (or the same name in different folders) fetch from a host two hops away;
// for UDP through our forwarder, two copies of python3 ask it by datagram.
// The host answers with the address each request came from: its own when
// the request went through the VMess server beside it, ours when it went
// straight through the router. Through the root service, the programs are
// told apart by the root core and by sing-box as the service's own user.
#include "BuiltPaths.h"
#include "engine/Engine.h"
#include "testkit/EngineTestKit.h"
#include "testkit/NetnsKit.h"
#include "cmd/tavrine-core/service/ServicePaths.h"
#include "ServiceTestKit.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <net/if.h>

using namespace tavrine;
using namespace tavrine::testkit;

namespace {

const std::string kUuid = "5d0c7e21-93ab-4f6e-8c1d-2b4a6e9f0d13";
constexpr int kHttpPort = 8080;
// On the host's loopback, reached by our default route: sing-box keeps
// destinations of the networks we are on out of its TUN.
const std::string kSite = "10.77.0.1";
constexpr int kVmessPort = 10086;
const char *kTun = "tvapp0";

// Answers HTTP, and UDP on the same port, with the address each request
// came from.
const char *kWhoAsked = R"(
import http.server, socket, sys, threading
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = self.client_address[0].encode()
        self.send_response(200)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args): pass
def udp():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((sys.argv[1], int(sys.argv[2])))
    while True:
        _, source = s.recvfrom(2048)
        s.sendto(source[0].encode(), source)
threading.Thread(target=udp, daemon=True).start()
http.server.ThreadingHTTPServer((sys.argv[1], int(sys.argv[2])), Handler).serve_forever()
)";

// Asks the host over UDP (port 8080 too) where the datagram came from,
// asking again as programs do when a datagram goes missing.
const char *kWhoAskedUdp = R"(
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(1)
for _ in range(4):
    s.sendto(b'who', (sys.argv[1], int(sys.argv[2])))
    try:
        print(s.recv(2048).decode(), end='')
        sys.exit(0)
    except OSError:
        pass
sys.exit(1)
)";

class PerAppCore : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(peer.ok());
        ASSERT_EQ(peer.shell("ip addr add " + kSite + "/32 dev lo"), 0);
        Json server = vmessServer(kVmessPort, kUuid);
        server["inbounds"][0]["listen"] = peer.address();
        std::ofstream(files.file("server.json")) << compact(server);
        vmess = peer.run({tavrine::engine::program(), "-config", files.file("server.json")});
        http = peer.run({"/usr/bin/python3", "-c", kWhoAsked, kSite, std::to_string(kHttpPort)});
        ASSERT_TRUE(waitTcp(peer.address(), kVmessPort, std::chrono::seconds(15)));
        ASSERT_TRUE(waitTcp(kSite, kHttpPort, std::chrono::seconds(15)));
        ASSERT_TRUE(core.ok());
        ASSERT_TRUE(core.call(1, "setup", {{"assetDir", ""}}).contains("result"));
    }

    // A copy of curl at folder/name.
    std::string program(const std::string &folder, const std::string &name)
    {
        std::filesystem::create_directories(files.file(folder));
        const std::string path = files.file(folder + "/" + name);
        std::filesystem::copy_file("/usr/bin/curl", path, std::filesystem::copy_options::overwrite_existing);
        return path;
    }

    // Where a fetch by the program arrived from: the peer's own address
    // (through the tunnel), ours (direct), or "refused".
    std::string fetchBy(const std::string &path, int proxyPort = 0)
    {
        SpawnSpec launch;
        launch.argv = {path, "-sS", "--max-time", "10",
                       "http://" + kSite + ":" + std::to_string(kHttpPort) + "/"};
        if (proxyPort)
            launch.argv.insert(launch.argv.begin() + 1, {"-x", "socks5://127.0.0.1:" + std::to_string(proxyPort)});
        launch.env = processEnvironment();
        const RunResult r = runToEnd(launch, {}, std::chrono::seconds(20));
        return r.exitCode == 0 ? r.output : "refused";
    }

    // A copy of Debian's python3 at folder/name.
    std::string python(const std::string &folder, const std::string &name)
    {
        std::filesystem::create_directories(files.file(folder));
        const std::string path = files.file(folder + "/" + name);
        std::filesystem::copy_file("/usr/bin/python3", path, std::filesystem::copy_options::overwrite_existing);
        return path;
    }

    // Where a datagram by the program arrived from, or "refused" when no
    // answer came.
    std::string askByUdp(const std::string &path)
    {
        SpawnSpec launch;
        launch.argv = {path, "-c", kWhoAskedUdp, kSite, std::to_string(kHttpPort)};
        launch.env = processEnvironment();
        const RunResult r = runToEnd(launch, {}, std::chrono::seconds(20));
        return r.exitCode == 0 ? r.output : "refused";
    }

    // The engine's TUN with the rules the desktop writes for a per-app
    // mode and a block list (each a list of program names or paths).
    // Without proxyPort the TUN, else only a local SOCKS inbound there (the
    // proxy modes).
    Json config(const std::string &mode, const Json &apps, const Json &block, int proxyPort = 0) const
    {
        Json c = clientConfig(0, vmessOutbound(kVmessPort, kUuid));
        c["outbounds"][0]["settings"]["vnext"][0]["address"] = peer.address();
        c["inbounds"] = Json::array({tunInbound(kTun)});
        if (proxyPort)
            c["inbounds"] = Json::array({{{"tag", "tun-in"},
                                          {"listen", "127.0.0.1"},
                                          {"port", proxyPort},
                                          {"protocol", "socks"},
                                          {"settings", {{"auth", "noauth"}, {"udp", false}}}}});
        Json rules = Json::array();
        if (!block.empty())
            rules.push_back({{"process", block}, {"outboundTag", "tavrine-app-block"}});
        if (mode == "BYPASS")
            rules.push_back({{"process", apps}, {"outboundTag", "tavrine-app-direct"}});
        if (mode == "ON") {
            rules.push_back({{"process", apps}, {"outboundTag", "proxy"}});
            rules.push_back({{"network", "tcp,udp"}, {"outboundTag", "tavrine-app-direct"}});
        }
        rules.push_back({{"inboundTag", Json::array({"tun-in"})}, {"outboundTag", "proxy"}});
        c["routing"]["rules"] = rules;
        c["outbounds"].push_back({{"tag", "tavrine-app-direct"}, {"protocol", "freedom"}});
        c["outbounds"].push_back({{"tag", "tavrine-app-block"}, {"protocol", "blackhole"}});
        return c;
    }

    // What the desktop program sends for sing-box: the engine's SOCKS
    // inbound, and the per-app lists inside tavrineTun for sing-box to match.
    Json singBoxConfig(const std::string &mode, const Json &apps, const Json &block) const
    {
        Json c = clientConfig(socksPort, vmessOutbound(kVmessPort, kUuid));
        c["outbounds"][0]["settings"]["vnext"][0]["address"] = peer.address();
        c["tavrineTun"] = {{"provider", "singbox"},
                           {"name", kTun},
                           {"address", Json::array({"172.19.0.1/30"})},
                           {"mtu", 1500},
                           {"perApp", {{"mode", mode}, {"apps", apps}, {"block", block}}}};
        return c;
    }

    PeerHost peer;
    TempDir files;
    int socksPort = freeLoopbackPort();
    std::unique_ptr<Background> vmess, http;
    CoreChild core {TAVRINE_CORE_PATH};
};

// Over the TUN: "engine" (its TUN inbound and process rules, which our
// forwarder applies) or "singbox" (its process rules, then the engine's
// SOCKS inbound), started by a child core or, "-service", by the root
// service, whose children run as its own system user.
class PerAppTun : public PerAppCore, public ::testing::WithParamInterface<std::string> {
protected:
    void SetUp() override
    {
        PerAppCore::SetUp();
        if (HasFatalFailure() || !viaService())
            return;
        service = std::make_unique<Program>(std::vector<std::string> {TAVRINE_CORE_PATH, "-service"},
                                            environmentWith({{"TAVRINE_CORE_ROOT", root.path()}}));
        ASSERT_TRUE(eventually([&] { return call(1, "version").contains("result"); })) << service->output();
    }

    bool viaService() const { return GetParam().find("-service") != std::string::npos; }

    Json config(const std::string &mode, const Json &apps, const Json &block) const
    {
        return GetParam().rfind("singbox", 0) == 0 ? singBoxConfig(mode, apps, block)
                                                   : PerAppCore::config(mode, apps, block);
    }

    Json call(int64_t id, const std::string &method, Json params = Json::object())
    {
        if (!viaService())
            return core.call(id, method, params);
        params["id"] = id;
        params["method"] = method;
        return askJson(paths.socket, params);
    }

    TempDir root;
    core::ServicePaths paths = core::ServicePaths::under(root.path());
    std::unique_ptr<Program> service;
};

} // namespace

TEST_P(PerAppTun, EachModeSendsTheChosenProgramsTheirWay)
{
    // The server beside the host reaches it from the host's own address.
    const std::string tunnelled = kSite, direct = peer.ourAddress();
    const std::string listed = program("a", "listed-app"), other = program("b", "other-app");
    // The same name as the listed one, in another folder.
    const std::string twin = program("c", "listed-app");
    const struct {
        const char *name;
        std::string mode;
        Json apps, block;
        std::string listedGoes, otherGoes;
        const std::string *otherPath;
    } cases[] = {
        {"BYPASS by name", "BYPASS", {"listed-app"}, Json::array(), direct, tunnelled, &other},
        {"ON by name", "ON", {"listed-app"}, Json::array(), tunnelled, direct, &other},
        {"ON by path, a same-named program elsewhere", "ON", {listed}, Json::array(), tunnelled, direct, &twin},
        {"BYPASS by path", "BYPASS", {listed}, Json::array(), direct, tunnelled, &twin},
        {"per-app off, a list left in place", "OFF", {"listed-app"}, Json::array(), tunnelled, tunnelled, &other},
        {"blocked by name, per-app off", "OFF", Json::array(), {"listed-app"}, "refused", tunnelled, &other},
        {"blocked by path in ON mode", "ON", {"other-app"}, {listed}, "refused", tunnelled, &other},
    };
    int64_t id = 2;
    for (const auto &c : cases) {
        ASSERT_EQ(errorOf(call(id++, "start", {{"config", compact(config(c.mode, c.apps, c.block))}})), "") << c.name;
        EXPECT_EQ(fetchBy(listed), c.listedGoes) << c.name;
        EXPECT_EQ(fetchBy(*c.otherPath), c.otherGoes) << c.name;
        EXPECT_EQ(errorOf(call(id++, "stop")), "") << c.name;
        EXPECT_EQ(::if_nametoindex(kTun), 0u) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Tun, PerAppTun, ::testing::Values("engine", "singbox", "engine-service", "singbox-service"),
                         [](const auto &info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST_F(PerAppCore, ProgramsUsingTheLocalProxyAreToldApartToo)
{
    const std::string listed = program("a", "listed-app"), other = program("b", "other-app"),
                      blocked = program("b", "blocked-app");
    const int port = freeLoopbackPort();
    ASSERT_EQ(
        errorOf(core.call(2, "start", {{"config", compact(config("BYPASS", {"listed-app"}, {"blocked-app"}, port))}})),
        "");
    EXPECT_EQ(fetchBy(listed, port), peer.ourAddress());
    EXPECT_EQ(fetchBy(other, port), kSite);
    EXPECT_EQ(fetchBy(blocked, port), "refused");
    EXPECT_EQ(errorOf(core.call(3, "stop")), "");
}

TEST_F(PerAppCore, TheForwarderSendsTheChosenProgramsUdpTheirWay)
{
    const std::string listed = python("a", "listed-app"), other = python("b", "other-app");
    const struct {
        const char *name;
        std::string mode;
        Json apps, block;
        std::string listedGoes, otherGoes;
    } cases[] = {
        {"BYPASS by name", "BYPASS", {"listed-app"}, Json::array(), peer.ourAddress(), kSite},
        {"ON by path", "ON", {listed}, Json::array(), kSite, peer.ourAddress()},
        {"blocked by name, per-app off", "OFF", Json::array(), {"listed-app"}, "refused", kSite},
    };
    int64_t id = 2;
    for (const auto &c : cases) {
        ASSERT_EQ(errorOf(core.call(id++, "start", {{"config", compact(config(c.mode, c.apps, c.block))}})), "")
            << c.name;
        EXPECT_EQ(askByUdp(listed), c.listedGoes) << c.name;
        EXPECT_EQ(askByUdp(other), c.otherGoes) << c.name;
        EXPECT_EQ(errorOf(core.call(id++, "stop")), "") << c.name;
    }
}
