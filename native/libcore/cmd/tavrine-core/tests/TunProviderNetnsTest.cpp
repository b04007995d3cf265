// The outside TUN providers for real: a child core starts sing-box or
// tun2proxy-bin (built next to it) in a network namespace of the test's own,
// and a plain curl reaches a site that only the server's namespace may
// reach, through the provider's TUN, the engine's SOCKS inbound and a VMess
// server in that namespace. Started by the root service, the engine and the
// providers run as its system user with no right beyond the tunnel's.
#include "BuiltPaths.h"
#include "engine/Engine.h"
#include "testkit/EngineTestKit.h"
#include "LoopbackPorts.h"
#include "testkit/NetnsKit.h"
#include "cmd/tavrine-core/service/ServicePaths.h"
#include "ServiceTestKit.h"
#include "cmd/tavrine-core/tunnel/TunProviderConfig.h"

#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <net/if.h>
#include <pwd.h>
#include <set>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tavrine;
using namespace tavrine::testkit;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string kUuid = "5b0e8d3c-2a71-4f96-8c4d-1e9a7b3f6d20";
constexpr int kVmessPort = 10086;
constexpr int kSitePort = 8080;
// On the server's loopback; the server refuses it to anyone but itself,
// at once (a host that forwards says so by ICMP).
const std::string kSite = "10.77.0.1";
const char *kTun = "tvprov0";

struct Provider {
    const char *name;     // as tavrineTun names it
    const char *program;  // the file next to the core
};

// Names the case in the test's listed name (not its address).
void PrintTo(const Provider &p, std::ostream *os)
{
    *os << p.name;
}

std::string outputOf(const std::vector<std::string> &argv)
{
    Program program(argv, processEnvironment());
    program.waitExit(20s);
    return program.output();
}

// What a provider may change and must put back.
std::string networkState()
{
    std::string out;
    for (const char *family : {"-4", "-6"}) {
        out += outputOf({"/usr/sbin/ip", family, "rule", "show"});
        // Link-local addresses come whenever the veth's DAD ends.
        std::istringstream routes(outputOf({"/usr/sbin/ip", family, "route", "show", "table", "all"}));
        for (std::string line; std::getline(routes, line);)
            if (line.find("fe80:") == std::string::npos)
                out += line + "\n";
    }
    // tun2proxy's DNS: a bind mount over resolv.conf.
    std::ifstream mounts("/proc/self/mountinfo");
    for (std::string line; std::getline(mounts, line);)
        if (line.find(" /etc/resolv.conf ") != std::string::npos)
            out += line + "\n";
    return out + outputOf({"/usr/sbin/ip", "-br", "link", "show"});
}

bool interfaceUp(const std::string &name)
{
    Fd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ifreq ifr {};
    std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
    return ::ioctl(s.get(), SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags & IFF_UP);
}

// The process id of parent's child running program, or -1.
pid_t childRunning(pid_t parent, const std::string &program)
{
    DIR *dir = ::opendir("/proc");
    pid_t found = -1;
    while (const dirent *e = dir ? ::readdir(dir) : nullptr) {
        const pid_t pid = std::atoi(e->d_name);
        if (pid <= 0)
            continue;
        std::error_code ec;
        const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
        if (ec || exe.filename() != program)
            continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        // pid (comm) state ppid ...
        const auto close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 2));
        std::string state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent && state != "Z") {
            found = pid;
            break;
        }
    }
    if (dir)
        ::closedir(dir);
    return found;
}

// Ended (a zombie that waits for its new parent counts as ended).
bool gone(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    const auto close = line.rfind(')');
    return close != std::string::npos && line.compare(close + 2, 1, "Z") == 0;
}

// The priorities of the policy rules in both families, once per rule.
std::multiset<int> rulePriorities()
{
    std::multiset<int> out;
    for (const char *family : {"-4", "-6"}) {
        std::istringstream rules(outputOf({"/usr/sbin/ip", family, "rule", "show"}));
        for (std::string line; std::getline(rules, line);)
            out.insert(std::atoi(line.c_str()));
    }
    return out;
}

size_t singBoxRules()
{
    const std::multiset<int> all = rulePriorities();
    return std::distance(all.lower_bound(core::singBoxRulePriority),
                         all.lower_bound(core::singBoxRulePriority + core::singBoxRuleSpan));
}

int scratchFiles(const std::string &folder)
{
    int n = 0;
    for (const auto &e : fs::directory_iterator(folder))
        n += e.path().filename().string().rfind("sing-box-", 0) == 0;
    return n;
}

class TunProviderNetns : public ::testing::TestWithParam<Provider> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(peer.ok());
        ASSERT_EQ(peer.shell("ip addr add " + kSite + "/32 dev lo && ip rule add pref 100 lookup local"
                             " && ip rule del pref 0 && ip rule add pref 50 iif " + peer.link() + "1 to " + kSite
                             + " prohibit && sysctl -qw net.ipv4.ip_forward=1"),
                  0);
        std::ofstream(files.file("file")) << body;
        Json server = vmessServer(kVmessPort, kUuid);
        server["inbounds"][0]["listen"] = peer.address();
        std::ofstream(files.file("server.json")) << compact(server);
        site = peer.run({"/usr/bin/python3", "-m", "http.server", std::to_string(kSitePort), "--bind", kSite,
                         "--directory", files.path()});
        vmess = peer.run({tavrine::engine::program(), "-config", files.file("server.json")});
        ASSERT_TRUE(waitTcp(peer.address(), kVmessPort, 15s));
        ASSERT_EQ(peer.shell("for i in $(seq 100); do curl -sfo /dev/null http://" + kSite + ":"
                             + std::to_string(kSitePort) + "/file && exit 0; sleep 0.1; done; exit 1"),
                  0);
        core = startCore();
        ASSERT_TRUE(core->ok());
        ASSERT_TRUE(core->call(1, "setup", {{"assetDir", ""}}).contains("result"));
    }

    void TearDown() override { core.reset(); }

    // The core writes sing-box's file, and its record of what it changed,
    // where TMPDIR says.
    std::unique_ptr<CoreChild> startCore() const
    {
        return std::make_unique<CoreChild>(TAVRINE_CORE_PATH, std::vector<std::string> {}, -1,
                                           environmentWith({{"TMPDIR", scratch.path()}}));
    }

    // What the desktop program sends for an outside provider: the SOCKS
    // inbound tun-in with an account, and tavrineTun naming the provider.
    Json config() const
    {
        Json c = clientConfig(socksPort, vmessOutbound(kVmessPort, kUuid));
        c["outbounds"][0]["settings"]["vnext"][0]["address"] = peer.address();
        c["inbounds"][0]["settings"] = {{"auth", "password"},
                                        {"accounts", Json::array({{{"user", "tv"}, {"pass", "p@ss:w rd"}}})},
                                        {"udp", true}};
        c["tavrineTun"] = {{"provider", GetParam().name},
                           {"name", kTun},
                           {"address", Json::array({"172.19.0.1/30"})},
                           {"mtu", 1500}};
        return c;
    }

    std::string start(const Json &c) { return errorOf(core->call(++id, "start", {{"config", compact(c)}})); }
    std::string site_() { return curlGet("http://" + kSite + ":" + std::to_string(kSitePort) + "/file"); }
    pid_t provider() { return childRunning(core->pid(), GetParam().program); }

    // Events since the last call, as "kind: detail".
    std::vector<std::string> events()
    {
        const Json r = core->call(++id, "heartbeat", {{"client", "test"}, {"seq", seq}});
        std::vector<std::string> out;
        if (!r.contains("result"))
            return out;
        seq = r["result"]["seq"].get<uint64_t>();
        for (const auto &e : r["result"].value("events", Json::array()))
            out.push_back(e["kind"].get<std::string>() + ": " + e.value("detail", std::string()));
        return out;
    }

    PeerHost peer;
    TempDir files, scratch;
    std::string body = std::string(300000, 't') + "end";
    std::unique_ptr<Background> site, vmess;
    int socksPort = tavrine::test::freePort();
    std::unique_ptr<CoreChild> core;
    int64_t id = 1;
    uint64_t seq = 0;
};

} // namespace

TEST_P(TunProviderNetns, CarriesAPlainProgramAndLeavesNothingBehind)
{
    ASSERT_TRUE(site_() != body) << "the site must be out of the client's reach without the tunnel";
    const std::string before = networkState();

    ASSERT_EQ(start(config()), "");
    EXPECT_TRUE(interfaceUp(kTun));
    EXPECT_GT(provider(), 0);
    const std::string got = site_();
    EXPECT_TRUE(got == body) << got.substr(0, 300);
    const Json stats = core->call(++id, "stats", {{"tags", Json::array({"proxy"})}});
    ASSERT_TRUE(stats.contains("result")) << stats.dump();
    EXPECT_GE(stats["result"]["downlink"].get<int64_t>(), static_cast<int64_t>(body.size()));

    EXPECT_EQ(errorOf(core->call(++id, "stop")), "");
    EXPECT_EQ(::if_nametoindex(kTun), 0u);
    EXPECT_EQ(provider(), -1);
    EXPECT_EQ(scratchFiles(scratch.path()), 0);
    // Routes and rules settle as the interface goes.
    EXPECT_TRUE(waitFor([&] { return networkState() == before; }, 5s)) << networkState() << "\nwas\n" << before;
}

TEST_P(TunProviderNetns, AKilledProviderComesBackThreeTimesThenTheTunnelDies)
{
    // Another program's rules, in both families: where sing-box's lie by its
    // own defaults, and just outside the range the core gives it. No
    // provider's start or end may take them.
    const int foreign[] = {9000, 9010, tavrine::core::singBoxRulePriority - 1,
                           tavrine::core::singBoxRulePriority + tavrine::core::singBoxRuleSpan};
    for (const int priority : foreign)
        ASSERT_EQ(shell("ip -4 rule add pref " + std::to_string(priority) + " from 192.0.2.0/24 lookup 100 && ip -6 rule"
                        " add pref " + std::to_string(priority) + " from 2001:db8::/32 lookup 100"),
                  0);
    const std::string before = networkState();
    ASSERT_EQ(start(config()), "");
    events();
    if (std::string(GetParam().name) == "singbox") {
        EXPECT_GT(singBoxRules(), 0u) << "sing-box's rules where the core put them";
    }
    for (int end = 1; end <= 4; ++end) {
        SCOPED_TRACE(end);
        const pid_t running = provider();
        ASSERT_GT(running, 0);
        const unsigned tun = ::if_nametoindex(kTun);
        ::kill(running, SIGKILL);
        if (end == 4)
            break;
        // A new TUN, not the dead one the kernel is still taking down.
        ASSERT_TRUE(waitFor(
            [&] {
                const unsigned now = ::if_nametoindex(kTun);
                return provider() > 0 && provider() != running && now != 0 && now != tun && interfaceUp(kTun);
            },
            30s));
        const std::string got = site_();
        ASSERT_TRUE(got == body) << got.substr(0, 300);
    }
    std::vector<std::string> seen;
    ASSERT_TRUE(waitFor(
        [&] {
            for (auto &e : events())
                seen.push_back(e);
            return !seen.empty();
        },
        20s));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].rfind(std::string("tunnelDied: ") + GetParam().name + " exited: ", 0), 0u) << seen[0];
    // The dead sing-box's rules are gone, the other program's stay.
    EXPECT_EQ(singBoxRules(), 0u);
    for (const int priority : foreign)
        EXPECT_EQ(rulePriorities().count(priority), 2u) << priority;
    // Given up: no fifth process.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(provider(), -1);
    EXPECT_EQ(errorOf(core->call(++id, "stop")), "");
    EXPECT_EQ(scratchFiles(scratch.path()), 0);
    EXPECT_TRUE(waitFor([&] { return networkState() == before; }, 5s)) << networkState() << "\nwas\n" << before;
}

TEST_P(TunProviderNetns, TheNextCorePutsBackWhatAKilledOneLeft)
{
    const std::string before = networkState();
    ASSERT_EQ(start(config()), "");
    ASSERT_TRUE(site_() == body);
    const pid_t running = provider();
    ASSERT_GT(running, 0);
    ::kill(core->pid(), SIGKILL);
    ASSERT_GE(core->waitExit(10s), 0);
    core.reset();

    core = startCore();
    ASSERT_TRUE(core->ok());
    // Answering means it has looked for what the killed one left.
    ASSERT_TRUE(core->call(++id, "setup", {{"assetDir", ""}}).contains("result"));
    EXPECT_TRUE(waitFor([&] { return gone(running); }, 10s)) << "the provider outlived its core";
    EXPECT_EQ(scratchFiles(scratch.path()), 0);
    EXPECT_TRUE(waitFor([&] { return networkState() == before; }, 15s)) << networkState() << "\nwas\n" << before;
    // And the tunnel comes up again over what is left.
    ASSERT_EQ(start(config()), "");
    const std::string got = site_();
    EXPECT_TRUE(got == body) << got.substr(0, 300);
    EXPECT_EQ(errorOf(core->call(++id, "stop")), "");
    EXPECT_TRUE(waitFor([&] { return networkState() == before; }, 5s)) << networkState() << "\nwas\n" << before;
}

INSTANTIATE_TEST_SUITE_P(Providers, TunProviderNetns,
                         ::testing::Values(Provider {"singbox", "sing-box"}, Provider {"tun2proxy", "tun2proxy-bin"}),
                         [](const auto &info) { return std::string(info.param.name); });

// A user's own sing-box configuration, merged with what ties it to the
// engine: gVisor's stack instead of the default one, its own log settings.
class SingBoxCustom : public TunProviderNetns { };

TEST_P(SingBoxCustom, AUsersOwnConfigurationCarriesTrafficAndABadOneIsRefused)
{
    const struct {
        const char *name;
        Json custom;
        std::string error;
    } cases[] = {
        {"an inbound of another type", {{"inbounds", Json::array({{{"type", "mixed"}}})}},
         "custom TUN configuration: the inbound must be of type tun"},
        {"a rule set read from a file",
         {{"inbounds", Json::array({{{"type", "tun"}}})},
          {"route", {{"rule_set", Json::array({{{"type", "local"}, {"tag", "x"}, {"path", "/etc/passwd"}}})}}}},
         "custom TUN configuration: route.rule_set.path names a file, which is not allowed"},
        {"two inbounds", {{"inbounds", Json::array({{{"type", "tun"}}, {{"type", "tun"}}})}},
         "custom TUN configuration: exactly one inbound, of type tun"},
        // sing-box reads names in any case: its profiler would listen as root.
        {"a debug listener in capitals",
         {{"inbounds", Json::array({{{"type", "tun"}}})},
          {"Experimental", {{"debug", {{"listen", "127.0.0.1:81"}}}}}},
         "custom TUN configuration: \"experimental\" is not allowed"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Json config = this->config();
        config["tavrineTun"]["custom"] = c.custom;
        EXPECT_EQ(start(config), c.error);
        EXPECT_EQ(provider(), -1);
        EXPECT_EQ(scratchFiles(scratch.path()), 0);
        EXPECT_FALSE(loopbackPortAnswers(81));
    }

    // The log's file in another case than sing-box's own spelling goes too.
    const std::string log = scratch.file("own.log");
    Json config = this->config();
    config["tavrineTun"]["custom"] = {
        {"Log", {{"level", "warn"}, {"Output", log}}},
        {"inbounds", Json::array({{{"type", "tun"}, {"stack", "gvisor"}, {"mtu", 1400}, {"auto_route", true},
                                   {"strict_route", true}}})},
        {"outbounds", Json::array({{{"type", "block"}, {"tag", "proxy"}}})},
        {"route", {{"rules", Json::array({{{"action", "sniff"}}})}}}};
    ASSERT_EQ(start(config), "");
    EXPECT_TRUE(interfaceUp(kTun));
    const std::string got = site_();
    EXPECT_TRUE(got == body) << "the core's SOCKS outbound replaces the user's \"proxy\": " << got.substr(0, 300);
    EXPECT_EQ(errorOf(core->call(++id, "stop")), "");
    EXPECT_FALSE(fs::exists(log)) << "the provider logs to its output";
    EXPECT_EQ(scratchFiles(scratch.path()), 0);
}

INSTANTIATE_TEST_SUITE_P(Providers, SingBoxCustom, ::testing::Values(Provider {"singbox", "sing-box"}),
                         [](const auto &info) { return std::string(info.param.name); });

namespace {

// A field of a process's status, without its name and the blank that ends
// a list.
std::string statusOf(pid_t pid, const std::string &name)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(name + ":\t", 0) == 0) {
            std::string value = line.substr(name.size() + 2);
            while (!value.empty() && value.back() == ' ')
                value.pop_back();
            return value;
        }
    return "missing";
}

// The service as root runs it, with the tunnel of each provider: the
// engine's (our forwarder in front of it), sing-box or tun2proxy.
class ConfinedChildren : public TunProviderNetns {
protected:
    void SetUp() override
    {
        TunProviderNetns::SetUp();
        if (HasFatalFailure())
            return;
        service = std::make_unique<Program>(std::vector<std::string> {TAVRINE_CORE_PATH, "-service"},
                                            environmentWith({{"TAVRINE_CORE_ROOT", root.path()}}));
        ASSERT_TRUE(eventually([&] {
            return ask(paths.socket, R"({"id":1,"method":"version"})").find("result") != std::string::npos;
        })) << service->output();
    }

    bool engineTun() const { return std::string(GetParam().name) == "engine"; }

    // The engine's TUN with a rule by program (matching none here), which
    // our forwarder takes; the others are the desktop program's provider
    // configuration.
    Json tunnelConfig() const
    {
        if (!engineTun())
            return config();
        Json c = clientConfig(0, vmessOutbound(kVmessPort, kUuid));
        c["outbounds"][0]["settings"]["vnext"][0]["address"] = peer.address();
        c["inbounds"] = Json::array({tunInbound(kTun)});
        c["routing"]["rules"] = Json::array({{{"process", Json::array({"no-such-program"})}, {"outboundTag", "direct"}},
                                             {{"inboundTag", Json::array({"tun-in"})}, {"outboundTag", "proxy"}}});
        return c;
    }

    std::string ask_(const std::string &method, Json params = Json::object())
    {
        params["id"] = ++id;
        params["method"] = method;
        return errorOf(askJson(paths.socket, params));
    }

    TempDir root;
    core::ServicePaths paths = core::ServicePaths::under(root.path());
    std::unique_ptr<Program> service;
};

} // namespace

TEST_P(ConfinedChildren, RunAsTheirOwnUserWithTheTunnelsCapabilityAloneAndTrafficFlows)
{
    const passwd *user = ::getpwnam("tavrine-engine");
    ASSERT_NE(user, nullptr) << "the service makes it";
    ASSERT_EQ(ask_("start", {{"config", compact(tunnelConfig())}}), "");

    std::vector<std::pair<std::string, pid_t>> children = {{"tavrine-engine", childRunning(service->pid(), "tavrine-engine")}};
    if (!engineTun())
        children.emplace_back(GetParam().program, childRunning(service->pid(), GetParam().program));
    const std::string uid = std::to_string(user->pw_uid), gid = std::to_string(user->pw_gid);
    for (const auto &[program, pid] : children) {
        SCOPED_TRACE(program);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(statusOf(pid, "Uid"), uid + "\t" + uid + "\t" + uid + "\t" + uid);
        EXPECT_EQ(statusOf(pid, "Gid"), gid + "\t" + gid + "\t" + gid + "\t" + gid);
        EXPECT_EQ(statusOf(pid, "Groups"), "");
        // CAP_NET_ADMIN alone: the TUN, its routes and rules, marked sockets.
        // With our forwarder the core finds the programs behind a rule by
        // program, so the engine gets no right to read other processes.
        const std::string capabilities = "0000000000001000";
        for (const char *field : {"CapEff", "CapPrm", "CapInh", "CapAmb", "CapBnd"})
            EXPECT_EQ(statusOf(pid, field), capabilities) << field;
        EXPECT_EQ(statusOf(pid, "NoNewPrivs"), "1");
    }
    const std::string got = site_();
    EXPECT_TRUE(got == body) << got.substr(0, 300);
    // tun2proxy may not mount: the system's resolver file is pinned to its
    // DNS by the service, as tun2proxy itself would, and given back.
    const bool tun2proxy = std::string(GetParam().name) == "tun2proxy";
    const std::string resolvers = readText("/etc/resolv.conf");
    if (tun2proxy) {
        EXPECT_EQ(resolvers, "nameserver 10.0.0.1\n");
    }
    EXPECT_EQ(ask_("stop"), "");
    if (tun2proxy) {
        EXPECT_TRUE(waitFor([&] { return readText("/etc/resolv.conf") != resolvers; }, 5s));
    }
}

// Once is enough: the engine reads its geo files the same way with every
// provider; with sing-box it holds CAP_NET_ADMIN alone.
class ConfinedEngine : public ConfinedChildren { };

TEST_P(ConfinedEngine, CannotReadARootOnlyFile)
{
    // A profile's geo files that only root may read, and a rule that makes
    // the engine load one.
    const std::string geo = paths.geoDir + "/profile";
    fs::create_directories(geo);
    for (const char *name : {"geoip.dat", "geosite.dat"}) {
        fs::copy_file(fs::path(TAVRINE_CORE_PATH).parent_path() / name, geo + "/" + name);
        ASSERT_EQ(::chmod((geo + "/" + name).c_str(), 0600), 0);
    }
    ASSERT_EQ(ask_("setup", {{"assetDir", geo}}), "");
    Json c = tunnelConfig();
    c["routing"]["rules"].insert(c["routing"]["rules"].begin(),
                                 Json {{"ip", Json::array({"geoip:private"})}, {"outboundTag", "proxy"}});
    const std::string refused = ask_("start", {{"config", compact(c)}});
    EXPECT_NE(refused.find("permission denied"), std::string::npos) << refused;
    EXPECT_FALSE(site_() == body) << "no tunnel";

    // Readable by others, the same start works.
    for (const char *name : {"geoip.dat", "geosite.dat"})
        ASSERT_EQ(::chmod((geo + "/" + name).c_str(), 0644), 0);
    ASSERT_EQ(ask_("start", {{"config", compact(c)}}), "");
    const std::string got = site_();
    EXPECT_TRUE(got == body) << got.substr(0, 300);
    EXPECT_EQ(ask_("stop"), "");
}

INSTANTIATE_TEST_SUITE_P(Providers, ConfinedEngine, ::testing::Values(Provider {"singbox", "sing-box"}),
                         [](const auto &info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Providers, ConfinedChildren,
                         ::testing::Values(Provider {"engine", "tavrine-engine"}, Provider {"singbox", "sing-box"},
                                           Provider {"tun2proxy", "tun2proxy-bin"}),
                         [](const auto &info) { return std::string(info.param.name); });
