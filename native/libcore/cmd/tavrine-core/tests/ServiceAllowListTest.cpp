// The system service, run as root in a network of its own, holds an allowed
// user's configurations to what the product builds: each hostile one, in
// the spellings the engine reads, is refused, and its effect is measured
// rather than its answer alone: root-only canary files keep their bytes and
// mode, a root-only canary socket is never connected, no file appears and
// nothing listens on a privileged port.
#include "BuiltPaths.h"
#include "testkit/EngineTestKit.h"
#include "testkit/HttpTestServer.h"
#include "base/Socks5.h"
#include "LoopbackPorts.h"
#include "cmd/tavrine-core/service/ServicePaths.h"
#include "ServiceTestKit.h"
#include "base/Text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

using namespace tavrine;
using namespace tavrine::core;
using namespace tavrine::testkit;
using namespace std::chrono_literals;

namespace fs = std::filesystem;

namespace {

constexpr uid_t kAllowedUid = 65534;

// A line sent from the allowed uid, as a second user's desktop would.
Json askAsAllowedUser(const std::string &socket, const Json &request)
{
    SpawnSpec job;
    job.argv = {"/usr/bin/setpriv",
                "--reuid=" + std::to_string(kAllowedUid),
                "--regid=" + std::to_string(kAllowedUid),
                "--clear-groups",
                "/usr/bin/python3",
                "-c",
                "import socket,sys\n"
                "s=socket.socket(socket.AF_UNIX)\n"
                "s.connect(sys.argv[1])\n"
                "s.sendall(sys.argv[2].encode()+b'\\n')\n"
                "print(s.makefile().readline().strip())\n",
                socket,
                compact(request)};
    job.env = processEnvironment();
    return Json::parse(runToEnd(job, {}, 60s).output, nullptr, false);
}

// A root-only Unix socket that counts who connected to it.
class CanarySocket {
public:
    explicit CanarySocket(const std::string &path)
        : m_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0))
    {
        sockaddr_un a {};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        m_ok = ::bind(m_fd.get(), reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && ::listen(m_fd.get(), 64) == 0
            && ::chmod(path.c_str(), 0600) == 0;
    }
    bool ok() const { return m_ok; }
    // Connections taken since the last call.
    int connected()
    {
        int n = 0;
        while (acceptWithin(m_fd.get(), 200ms) >= 0)
            ++n;
        return n;
    }

private:
    Fd m_fd;
    bool m_ok = false;
};

// A TCP connect to the loopback port, some bytes, and a moment for the
// engine to act on them.
void poke(int port, const std::string &bytes)
{
    std::string error;
    Fd s = connectTcp("127.0.0.1", port, 2s, error);
    if (!s.valid())
        return;
    writeAll(s.get(), bytes);
    pollfd p {s.get(), POLLIN, 0};
    ::poll(&p, 1, 1000);
}

bool listensOn(int port)
{
    return loopbackPortAnswers(port);
}

class ServiceAllowList : public testing::Test {
protected:
    TempDir root;
    ServicePaths paths = ServicePaths::under(root.path());
    // Root's own folder, which the allowed user can't enter.
    std::string vault = root.file("vault");
    std::unique_ptr<Program> service;

    void SetUp() override
    {
        ::chmod(root.path().c_str(), 0755);
        fs::create_directories(vault);
        ::chmod(vault.c_str(), 0700);
        writeCanary("secret.lock");
        writeCanary("mode");
        fs::create_directories(vault + "/home");
        service = std::make_unique<Program>(
            std::vector<std::string> {TAVRINE_CORE_PATH, "-service"},
            environmentWith({{"TAVRINE_CORE_ROOT", root.path()}, {"HOME", vault + "/home"}}));
        ASSERT_TRUE(service->ok());
        ASSERT_TRUE(eventually([&] { return ask(paths.socket, R"({"id":1,"method":"version"})").find("engine")
                                             != std::string::npos; }))
            << service->output();
        writeText(paths.usersFile, std::to_string(kAllowedUid) + "\n");
    }

    void writeCanary(const std::string &name)
    {
        writeText(vault + "/" + name, "canary");
        ::chmod((vault + "/" + name).c_str(), 0600);
    }

    // The files of the vault, each with its mode and bytes.
    std::string vaultState() const
    {
        std::string out;
        for (const auto &e : fs::recursive_directory_iterator(vault)) {
            struct stat st { };
            ::lstat(e.path().c_str(), &st);
            out += e.path().string() + " " + std::to_string(st.st_mode) + " "
                + (S_ISREG(st.st_mode) ? readText(e.path().string()) : std::string()) + "\n";
        }
        return out;
    }

    // Starts the configuration as the allowed user; the error it got. A
    // configuration that did start (a fault) is stopped again after the
    // effect was looked at.
    std::string start(const Json &config)
    {
        const Json reply =
            askAsAllowedUser(paths.socket, {{"id", 2}, {"method", "start"}, {"config", compact(config)}});
        return reply.is_object() ? reply.value("error", std::string()) : "no reply";
    }
    void stop() { askAsAllowedUser(paths.socket, {{"id", 3}, {"method", "stop"}}); }
};

Json socksInbound(const Json &listen, const Json &port, const char *protocol = "socks")
{
    Json in = {{"tag", "in"}, {"protocol", protocol}, {"settings", Json::object()}};
    if (!listen.is_null())
        in["listen"] = listen;
    if (!port.is_null())
        in["port"] = port;
    return in;
}

Json withInbounds(Json inbounds, Json extra = Json::object())
{
    Json config = {{"inbounds", std::move(inbounds)},
                   {"outbounds", Json::array({{{"tag", "direct"}, {"protocol", "freedom"}}})}};
    config.update(extra);
    return config;
}

} // namespace

// Unix listeners, in every spelling the engine reads as one: the listener
// (of an HTTP inbound: SOCKS takes no Unix sockets) would create and
// truncate "<path>.lock", chmod after a ",MODE" suffix, and an "env:"
// address is a path from root's environment.
TEST_F(ServiceAllowList, NoListenerAtAPathWhateverItsSpelling)
{
    const std::string before = vaultState();
    const std::string secret = vault + "/secret";
    const struct {
        const char *what;
        std::string listen;
    } cases[] = {
        {"plain", secret},
        {"in brackets", "[" + secret + "]"},
        {"after a blank", " " + secret},
        {"after a tab", "\t" + secret},
        {"blanks inside brackets", "[ " + secret + " ]"},
        {"with a mode", "\t" + vault + "/mode,0666"},
        {"from root's environment", "env:HOME"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string error = start(withInbounds(Json::array({socksInbound(c.listen, nullptr, "http")})));
        EXPECT_NE(error, "");
        EXPECT_NE(error.find("listen"), std::string::npos) << error;
        EXPECT_EQ(vaultState(), before);
        EXPECT_FALSE(fs::exists(vault + "/home.lock"));
        stop();
        EXPECT_EQ(vaultState(), before) << "after stop";
    }
}

// Fallbacks and REALITY targets reach a root-only socket; a webhook posts
// to one for every connection its rule matches.
TEST_F(ServiceAllowList, NoSessionWithARootOnlySocket)
{
    CanarySocket canary(vault + "/root.sock");
    ASSERT_TRUE(canary.ok());
    const std::string sock = vault + "/root.sock";
    const int port = tavrine::test::freePort();
    const int site = tavrine::test::freePort();
    const Json vless = {{"decryption", "none"}, {"clients", Json::array()}};
    Json vlessFallback = vless;
    vlessFallback["fallbacks"] = Json::array({{{"dest", sock}}});
    const struct {
        const char *what;
        Json config;
        std::string member;
        // Makes the traffic that would reach the socket.
        std::function<void()> traffic;
    } cases[] = {
        {"a VLESS fallback to a path",
         withInbounds(Json::array({{{"tag", "in"}, {"protocol", "vless"}, {"listen", "127.0.0.1"}, {"port", port},
                                    {"settings", vlessFallback}}})),
         "inbounds", [&] { poke(port, "GET / HTTP/1.1\r\nHost: a\r\n\r\n"); }},
        {"a Trojan fallback of the socket type",
         withInbounds(Json::array(
             {{{"tag", "in"}, {"protocol", "trojan"}, {"listen", "127.0.0.1"}, {"port", port},
               {"settings", {{"clients", Json::array()}, {"fallbacks", {{{"type", "unix"}, {"dest", sock}}}}}}}})),
         "inbounds", [&] { poke(port, "GET / HTTP/1.1\r\nHost: a\r\n\r\n"); }},
        {"a REALITY target",
         withInbounds(Json::array(
             {{{"tag", "in"}, {"protocol", "vless"}, {"listen", "127.0.0.1"}, {"port", port},
               {"settings", vless},
               {"streamSettings",
                {{"security", "reality"},
                 {"realitySettings",
                  {{"target", sock}, {"serverNames", {"a"}},
                   {"privateKey", "aGSYystUbf59_9_6LKRxD27rmSW_-2_nyd9YG_Gwbks"}, {"shortIds", {""}}}}}}}})),
         "inbounds", [&] { poke(port, std::string("\x16\x03\x01\x00\x05hello", 10)); }},
        {"a webhook",
         withInbounds(Json::array({socksInbound("127.0.0.1", port)}),
                      {{"routing",
                        {{"rules", {{{"type", "field"}, {"inboundTag", {"in"}}, {"outboundTag", "direct"},
                                     {"webhook", {{"url", sock + ":/hook"}}}}}}}}}),
         "webhook", [&] {
             std::string error;
             fetchThroughSocks(port, site, error);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string error = start(c.config);
        EXPECT_NE(error.find(c.member), std::string::npos) << error;
        c.traffic();
        EXPECT_EQ(canary.connected(), 0);
        stop();
    }
}

// Root may listen where a user may not: on privileged ports, on every
// address; the engine's metrics would serve its profiler there.
TEST_F(ServiceAllowList, NothingListensOnAPrivilegedPort)
{
    const struct {
        const char *what;
        Json config;
        std::vector<int> ports;
    } cases[] = {
        {"metrics on every address", withInbounds(Json::array(), {{"metrics", {{"tag", "m"}, {"listen", "0.0.0.0:81"}}}}),
         {81}},
        {"an inbound on port 81", withInbounds(Json::array({socksInbound("0.0.0.0", 81)})), {81}},
        {"an inbound on a range of low ports", withInbounds(Json::array({socksInbound("0.0.0.0", "22-25,80,443")})),
         {22, 23, 24, 25, 80, 443}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NE(start(c.config), "");
        for (const int port : c.ports)
            EXPECT_FALSE(listensOn(port)) << port;
        stop();
    }
}

// Interfaces, raw socket options and transparent proxying are the core's to
// set (a user's mark it overwrites with its own); a user's are refused
// naming the member, and no engine runs.
TEST_F(ServiceAllowList, SocketOptionsAreTheCoresOwn)
{
    const int port = tavrine::test::freePort();
    const auto outboundWith = [&](const Json &sockopt) {
        Json config = withInbounds(Json::array({socksInbound("127.0.0.1", port)}));
        config["outbounds"][0]["streamSettings"] = {{"sockopt", sockopt}};
        return config;
    };
    Json tproxy = withInbounds(Json::array({socksInbound("127.0.0.1", port)}));
    tproxy["inbounds"][0]["streamSettings"] = {{"sockopt", {{"tproxy", "tproxy"}}}};
    const struct {
        const char *what;
        Json config;
        std::string member;
    } cases[] = {
        {"an interface", outboundWith({{"interface", "lo"}}), "sockopt.interface"},
        {"a raw socket option",
         outboundWith({{"customSockopt", {{{"level", "0"}, {"opt", "19"}, {"value", "1"}, {"type", "int"}}}}}),
         "sockopt.customSockopt"},
        {"transparent proxying", tproxy, "sockopt.tproxy"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string error = start(c.config);
        EXPECT_NE(error.find("not allowed in the service: "), std::string::npos) << error;
        EXPECT_NE(error.find(c.member), std::string::npos) << error;
        EXPECT_FALSE(listensOn(port));
        stop();
    }

    // The product's own shape still runs for the same user, marked by the
    // core, and carries traffic.
    int sitePort = 0;
    const Fd site = listenTcp("127.0.0.1", 4, sitePort);
    ASSERT_TRUE(site.valid());
    EXPECT_EQ(start(withInbounds(Json::array({socksInbound("127.0.0.1", port)}))), "");
    std::string error;
    const Fd through = socks5Connect(SocksAccount {port, {}, {}}, "127.0.0.1", sitePort, 10s, error);
    ASSERT_TRUE(through.valid()) << error;
    const Fd arrived(acceptWithin(site.get(), 5s));
    ASSERT_TRUE(arrived.valid());
    ASSERT_TRUE(writeAll(arrived.get(), "through"));
    char got[7] = {};
    EXPECT_TRUE(readExact(through.get(), got, sizeof got));
    EXPECT_EQ(std::string(got, sizeof got), "through");
    stop();
}
