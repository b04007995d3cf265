// tavrine-core bringing up the engine's TUN for real: a child core (and the
// service) in a network namespace of the test's own, a VMess server and an
// HTTP and DNS host in a second namespace behind a veth pair.
#include "BuiltPaths.h"
#include "engine/Engine.h"
#include "testkit/EngineTestKit.h"
#include "tun/Netlink.h"
#include "testkit/NetnsKit.h"
#include "cmd/tavrine-core/service/ServicePaths.h"
#include "ServiceTestKit.h"

#include <arpa/inet.h>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

using namespace tavrine;
using namespace tavrine::core;
using namespace tavrine::testkit;
using namespace std::chrono_literals;

namespace {

// Drives real tavrine-core processes through connecting, carrying traffic, and stopping or being
// killed, and checks both what arrives and what stays behind in the kernel. The fixture first puts
// up the servers in the peer's namespace, then sets up a child core over its JSON calls. A fetch
// or DNS query then leaves the test's namespace through the TUN and the engine, and comes out of a
// proxy server beside the HTTP or DNS host. The tests use one interface name throughout, so a
// tunnel has to be gone before the next one starts.
const std::string kUuid = "7c1a2b58-4f0e-4d1c-9d2b-3a6f1e0c5b7d";
constexpr int kHttpPort = 8080;
constexpr int kVmessPort = 10086;
constexpr int kDnsPort = 53;
const char *kTun = "tvcore0";

// Answers every A query with 10.9.0.2, over UDP and over TCP.
const char *kDnsServer = R"(
import socket, sys, threading
host, port = sys.argv[1], int(sys.argv[2])
def answer(q):
    end = 12
    while q[end] != 0: end += q[end] + 1
    question = q[12:end + 5]
    record = b'\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04' + bytes([10, 9, 0, 2])
    return q[:2] + b'\x81\x80\x00\x01\x00\x01\x00\x00\x00\x00' + question + record
def exactly(c, n):
    data = b''
    while len(data) < n:
        more = c.recv(n - len(data))
        if not more: return None
        data += more
    return data
def serve(c):
    with c:
        while True:
            size = exactly(c, 2)
            query = size and exactly(c, int.from_bytes(size, 'big'))
            if not query: return
            reply = answer(query)
            c.sendall(len(reply).to_bytes(2, 'big') + reply)
def tcp():
    t = socket.socket()
    t.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    t.bind((host, port))
    t.listen(16)
    while True:
        threading.Thread(target=serve, args=(t.accept()[0],), daemon=True).start()
threading.Thread(target=tcp, daemon=True).start()
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((host, port))
while True:
    q, addr = s.recvfrom(512)
    s.sendto(answer(q), addr)
)";

// A query for "probe.test" sent straight to the server: the route takes it
// into the TUN. The first answer's address, or what went wrong.
std::string resolveA(const std::string &server)
{
    // A fixed 28-byte query: a 12-byte header with id 0x1234, recursion desired and one question,
    // then 12 bytes of name and 4 of type A and class IN. The id is what the reply is matched by.
    const unsigned char query[] = {0x12, 0x34, 1,   0,   0, 1,   0,   0,   0,   0, 0, 0, 5, 'p',
                                   'r',  'o',  'b', 'e', 4, 't', 'e', 's', 't', 0, 0, 1, 0, 1};
    Fd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(kDnsPort);
    ::inet_pton(AF_INET, server.c_str(), &to.sin_addr);
    // UDP may lose the query or the answer, so it is sent anew after each silent 2 seconds, for
    // about 10 seconds in all. A resend can make the tunnel see more than one query for one call.
    for (int attempt = 0; attempt < 5; ++attempt) {
        ::sendto(s.get(), query, sizeof query, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
        pollfd p {s.get(), POLLIN, 0};
        if (::poll(&p, 1, 2000) != 1)
            continue;
        unsigned char reply[512];
        const ssize_t n = ::recv(s.get(), reply, sizeof reply, 0);
        // The DNS host's reply repeats the 16-byte question and adds a 16-byte record, so 28 + 16
        // = 44 bytes is the least that will do. The cast keeps the comparison signed: a failed
        // recv gives -1, which is then too short instead of a huge unsigned number. The length is
        // tested first, so the id bytes are read only when they were received.
        if (n < static_cast<ssize_t>(sizeof query) + 16 || reply[0] != 0x12 || reply[1] != 0x34)
            return "bad answer";
        // The address is taken as the last four bytes of the reply, which holds as long as the A
        // record comes last with nothing after it.
        char text[INET_ADDRSTRLEN];
        ::inet_ntop(AF_INET, reply + n - 4, text, sizeof text);
        return text;
    }
    return "no answer";
}

// Every reverse-path filter of the namespace.
std::map<std::string, std::string> reversePathFilters()
{
    // Keyed by the folder's name: an interface, or the kernel's own "all" and "default". Two of
    // these maps are equal only if the same interfaces exist, so an extra TUN shows as a
    // difference too.
    std::map<std::string, std::string> out;
    DIR *dir = ::opendir("/proc/sys/net/ipv4/conf");
    // A folder that can't be opened gives an empty map, not a crash; a test that then looks up
    // "all" with at() fails there.
    while (const dirent *e = dir ? ::readdir(dir) : nullptr) {
        const std::string name = e->d_name;
        if (name != "." && name != "..")
            out[name] = readText("/proc/sys/net/ipv4/conf/" + name + "/rp_filter");
    }
    if (dir)
        ::closedir(dir);
    return out;
}

// A program's output once it has ended.
std::string outputOf(const std::vector<std::string> &argv)
{
    // The wait is bounded at 20 seconds, longer than the 10 that the relay's curl gives itself, so
    // curl's own timeout message gets into the output.
    Program program(argv, processEnvironment());
    program.waitExit(std::chrono::seconds(20));
    return program.output();
}

// The namespace's policy rules, both families.
std::string policyRules()
{
    return outputOf({"/usr/sbin/ip", "-4", "rule", "show"}) + outputOf({"/usr/sbin/ip", "-6", "rule", "show"});
}

// Counts lines, not occurrences: "ab ab\nab" holds "ab" on 2 lines. With an access log that makes
// it the number of logged connections naming an address.
size_t linesWith(const std::string &text, const std::string &part)
{
    size_t n = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        n += line.find(part) != std::string::npos;
    return n;
}

// Gives each test a peer host with its servers and one child core that is set up but not
// connected. Tests that need more cores make their own, while this one stays as it is.
class TunCore : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fatal checks leave SetUp at once and GoogleTest then skips the test's body, so a
        // broken namespace or server is not mistaken for a broken tunnel.
        ASSERT_TRUE(peer.ok());
        // The stream is a temporary that is closed at the end of the statement, so the whole file
        // is on disk before the servers below are started to read it.
        std::ofstream(files.file("file")) << body;
        std::ofstream(files.file("server.json")) << compact(server());
        http = peer.httpServer(kHttpPort, files.path());
        dns = peer.run({"/usr/bin/python3", "-c", kDnsServer, peer.address(), std::to_string(kDnsPort)});
        vmess = peer.run({tavrine::engine::program(), "-config", files.file("server.json")});
        ASSERT_TRUE(waitTcp(peer.address(), kVmessPort, std::chrono::seconds(15)));
        ASSERT_TRUE(core.ok());
        // Takes call id 1 on this core, which is why the tests number their own calls from 2.
        ASSERT_TRUE(core.call(1, "setup", {{"assetDir", ""}}).contains("result"));
    }

    Json server() const
    {
        Json c = vmessServer(kVmessPort, kUuid);
        // The clients are in the other namespace, so the server has to listen on its end of the
        // veth; a loopback address would be out of their reach.
        c["inbounds"][0]["listen"] = peer.address();
        return c;
    }

    // What the desktop program sends for the engine's TUN, which our
    // forwarder serves; with a rule by program (matching none here) the
    // forwarder also feeds that rule's own inbound.
    Json tunConfig(bool byProgram = false) const
    {
        // The port 0 has no effect, because the inbounds made here are replaced as a whole by the
        // TUN's below.
        Json c = clientConfig(0, vmessOutbound(kVmessPort, kUuid));
        c["outbounds"][0]["settings"]["vnext"][0]["address"] = peer.address();
        Json inbound = tunInbound(kTun);
        inbound["sniffing"] = {{"enabled", true}, {"destOverride", Json::array({"http", "tls"})}};
        c["inbounds"] = Json::array({inbound});
        // Sends all that enters by the TUN to the outbound tagged "proxy". A test that swaps the
        // outbound has to keep that tag, and the traffic counters are asked for by it as well.
        c["routing"]["rules"] =
            Json::array({{{"type", "field"}, {"inboundTag", Json::array({"tun-in"})}, {"outboundTag", "proxy"}}});
        // Rules are tried in order and the first match wins. Placed after the rule for tun-in,
        // which matches everything from the TUN, this one would never be looked at.
        if (byProgram)
            c["routing"]["rules"].insert(c["routing"]["rules"].begin(),
                                         Json {{"process", Json::array({"no-such-program"})}, {"outboundTag", "direct"}});
        return c;
    }

    std::string curl(const std::string &path)
    {
        return curlGet("http://" + peer.address() + ":" + std::to_string(kHttpPort) + path);
    }
    // The kernel drops a vanished interface's routes a moment after its
    // name: a fetch in that moment is refused. A route left into the dead
    // TUN would keep refusing it.
    ::testing::AssertionResult fetchesOnceTheTunIsGone()
    {
        // Keeps the last fetch for the failure message, cut to 200 characters because a wrong body
        // may be as long as the right one.
        std::string got;
        if (waitFor([&] { return (got = curl("/file")) == body; }, std::chrono::seconds(5)))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << got.substr(0, 200);
    }

    // Members are built in this order and destroyed in reverse: the core comes up after the peer
    // and goes first, while the servers and their files still exist.
    PeerHost peer;
    TempDir files;
    // 200003 bytes, which span many packets; the different ending makes a body that was cut short
    // or joined wrongly compare unequal.
    std::string body = std::string(200000, 'b') + "end";
    std::unique_ptr<Background> http, dns, vmess;
    CoreChild core {TAVRINE_CORE_PATH};
};

} // namespace

// The full life of one tunnel: connect, fetch, resolve, count, stop. The counters are read before
// the stop, while the engine that keeps them still runs.
TEST_F(TunCore, CarriesPlainTrafficAndDnsThroughTheTunnelAndCountsIt)
{
    ASSERT_EQ(errorOf(core.call(2, "start", {{"config", compact(tunConfig())}})), "");
    EXPECT_NE(::if_nametoindex(kTun), 0u);
    const std::string got = curl("/file");
    EXPECT_TRUE(got == body) << got.substr(0, 200);
    EXPECT_EQ(resolveA(peer.address()), "10.9.0.2");

    const Json stats = core.call(3, "stats", {{"tags", Json::array({"proxy"})}});
    ASSERT_TRUE(stats.contains("result")) << stats.dump();
    const Json &r = stats["result"];
    EXPECT_TRUE(r["running"].get<bool>());
    // The body alone is 200003 bytes and headers come on top, so the count has a lower bound but
    // no exact value.
    EXPECT_GE(r["downlink"].get<int64_t>(), static_cast<int64_t>(body.size()));
    EXPECT_GT(r["uplink"].get<int64_t>(), 0);
    EXPECT_GE(r["outbounds"]["proxy"].get<int64_t>(), static_cast<int64_t>(body.size()));

    EXPECT_EQ(errorOf(core.call(4, "stop")), "");
    // There is no waiting here, unlike after a kill: once stop has answered, the interface and the
    // rules have to be gone already.
    EXPECT_EQ(::if_nametoindex(kTun), 0u);
    tun::Netlink nl;
    EXPECT_FALSE(nl.hasRule(false, 9001, 0x7476));
    EXPECT_FALSE(nl.hasRule(false, 9000, 254));
    // Straight over the veth again.
    EXPECT_EQ(curl("/file").size(), body.size());
}

// Kills first the engine under a living core, then a whole core, and each time starts another core
// over the result. The last one is stopped in the regular way, to show that nothing of the earlier
// ones remains.
TEST_F(TunCore, WithARuleByProgramTheTunCarriesCountsAndGoesWithAKilledEngineOrCore)
{
    ASSERT_EQ(errorOf(core.call(2, "start", {{"config", compact(tunConfig(true))}})), "");
    ASSERT_TRUE(curl("/file") == body);
    const Json stats = core.call(3, "stats", {{"tags", Json::array({"proxy"})}});
    ASSERT_TRUE(stats.contains("result")) << stats.dump();
    EXPECT_GE(stats["result"]["downlink"].get<int64_t>(), static_cast<int64_t>(body.size()));
    EXPECT_GT(stats["result"]["uplink"].get<int64_t>(), 0);

    const pid_t engine = engineOf(core);
    ASSERT_GT(engine, 0);
    ::kill(engine, SIGKILL);
    EXPECT_TRUE(waitFor([] { return ::if_nametoindex(kTun) == 0; }, std::chrono::seconds(10)));
    // The interface goes with the engine at once; the core takes its rules
    // back only once it has read the engine's last output. Had the next core
    // made its own first, they would go with them.
    tun::Netlink nl;
    // Waits for the first core's cleanup, because that core is still alive and its rules have the
    // same priority as those the next core will make.
    EXPECT_TRUE(waitFor([&] { return !nl.hasRule(false, 9001, 0x7476); }, std::chrono::seconds(10)));
    EXPECT_TRUE(fetchesOnceTheTunIsGone());

    CoreChild next(TAVRINE_CORE_PATH);
    ASSERT_EQ(errorOf(next.call(1, "start", {{"config", compact(tunConfig(true))}})), "");
    ASSERT_TRUE(curl("/file") == body);
    ::kill(next.pid(), SIGKILL);
    // The killed core has to have ended before its leftovers are judged; the interface can take
    // longer, since the engine is a process of its own.
    ASSERT_NE(next.waitExit(std::chrono::seconds(10)), -1);
    EXPECT_TRUE(waitFor([] { return ::if_nametoindex(kTun) == 0; }, std::chrono::seconds(10)));
    EXPECT_TRUE(fetchesOnceTheTunIsGone());
    CoreChild last(TAVRINE_CORE_PATH);
    ASSERT_EQ(errorOf(last.call(1, "start", {{"config", compact(tunConfig(true))}})), "");
    EXPECT_TRUE(curl("/file") == body);
    EXPECT_EQ(errorOf(last.call(2, "stop")), "");
    EXPECT_EQ(::if_nametoindex(kTun), 0u);
    // Also catches a rule left by the killed core: if the last one had only added its own beside
    // it, one would still be found after this stop.
    EXPECT_FALSE(nl.hasRule(false, 9001, 0x7476));
}

// Only the engine is killed and the core lives on, here without a rule by program. The fetch
// afterwards must go straight over the veth with no call to the core in between.
TEST_F(TunCore, AKilledEngineTakesItsTunWithIt)
{
    ASSERT_EQ(errorOf(core.call(2, "start", {{"config", compact(tunConfig())}})), "");
    const pid_t engine = engineOf(core);
    ASSERT_GT(engine, 0);
    ::kill(engine, SIGKILL);
    EXPECT_TRUE(waitFor([] { return ::if_nametoindex(kTun) == 0; }, std::chrono::seconds(10)));
    EXPECT_TRUE(fetchesOnceTheTunIsGone());
}

// The core gets SIGKILL, so it can't clean up after itself. The interface still has to go, and
// plain traffic has to flow before any other core has run.
TEST_F(TunCore, AKilledCoreLeavesNoRouteIntoADeadTun)
{
    ASSERT_EQ(errorOf(core.call(2, "start", {{"config", compact(tunConfig())}})), "");
    ::kill(core.pid(), SIGKILL);
    ASSERT_NE(core.waitExit(std::chrono::seconds(10)), -1);
    EXPECT_TRUE(waitFor([] { return ::if_nametoindex(kTun) == 0; }, std::chrono::seconds(10)));
    EXPECT_EQ(shell("test -z \"$(ip route show table 30326)\""), 0);
    EXPECT_TRUE(fetchesOnceTheTunIsGone());
    // The next core starts over the stale rules.
    CoreChild next(TAVRINE_CORE_PATH);
    ASSERT_EQ(errorOf(next.call(1, "start", {{"config", compact(tunConfig())}})), "");
    EXPECT_TRUE(curl("/file") == body);
    EXPECT_EQ(errorOf(next.call(2, "stop")), "");
}

// Runs two tunnels in turn on the same core, one through each kind of server. An HTTP proxy
// carries no UDP, so in that round the query from the UDP socket can reach the DNS host only over
// TCP, where each message has a two-byte length in front.
TEST_F(TunCore, DnsThroughTheVpnResolvesEveryQueryThroughTheProxyAndCountsIt)
{
    // Servers whose every connection ends at the DNS host, so the public
    // resolvers the rewrite names stay inside the test: a VMess one, and an
    // HTTP proxy server, which carries TCP alone.
    constexpr int kRedirectingPort = 10087, kHttpProxyPort = 10088;
    const std::string redirect = peer.address() + ":" + std::to_string(kDnsPort);
    Json vmess = vmessServer(kRedirectingPort, kUuid);
    vmess["inbounds"][0]["listen"] = peer.address();
    // With a redirect the server connects to this one address whatever destination the client
    // asked for.
    vmess["outbounds"][0]["settings"] = {{"redirect", redirect}};
    // Copied after the redirect was set, so the HTTP proxy has the same outbound and differs only
    // in its inbound.
    Json http = vmess;
    http["inbounds"][0] = {{"listen", peer.address()}, {"port", kHttpProxyPort}, {"protocol", "http"}};
    std::ofstream(files.file("redirecting.json")) << compact(vmess);
    std::ofstream(files.file("http-proxy.json")) << compact(http);
    // From here on this local hides the testkit's function of the same name, so the server's
    // configuration has to be built above.
    auto vmessServer = peer.run({tavrine::engine::program(), "-config", files.file("redirecting.json")});
    auto httpServer = peer.run({tavrine::engine::program(), "-config", files.file("http-proxy.json")});
    ASSERT_TRUE(waitTcp(peer.address(), kRedirectingPort, std::chrono::seconds(15)));
    ASSERT_TRUE(waitTcp(peer.address(), kHttpProxyPort, std::chrono::seconds(15)));

    Json viaVmess = tunConfig();
    viaVmess["outbounds"][0]["settings"]["vnext"][0]["port"] = kRedirectingPort;
    Json viaHttp = tunConfig();
    // Replaces the whole VMess outbound but keeps the tag "proxy", which the routing rule names.
    viaHttp["outbounds"][0] = {{"tag", "proxy"},
                               {"protocol", "http"},
                               {"settings", {{"servers", Json::array({{{"address", peer.address()},
                                                                        {"port", kHttpProxyPort}}})}}}};
    const struct {
        const char *server;
        Json config;
    } cases[] = {{"VMess", viaVmess}, {"HTTP proxy", viaHttp}};
    // Each round uses three ids: 2, 3 and 4 for VMess, then 5, 6 and 7 for the HTTP proxy.
    int64_t id = 2;
    // By value, since the table is const and each round adds a key to its configuration.
    for (auto c : cases) {
        SCOPED_TRACE(c.server);
        c.config["tavrineDnsThroughVpn"] = true;
        ASSERT_EQ(errorOf(core.call(id++, "start", {{"config", compact(c.config)}})), "");
        // Any address on port 53 is taken by the tunnel's DNS.
        EXPECT_EQ(resolveA("192.0.2.53"), "10.9.0.2");
        const Json stats = core.call(id++, "stats", {{"tags", Json::array()}});
        ASSERT_TRUE(stats.contains("result")) << stats.dump();
        // At least one and not exactly one, because resolveA sends its query again when an answer
        // is slow.
        EXPECT_GE(stats["result"]["dnsAnswered"].get<int64_t>(), 1);
        EXPECT_EQ(stats["result"]["dnsFailed"].get<int64_t>(), 0);
        EXPECT_EQ(errorOf(core.call(id++, "stop")), "");
    }
}

// Delay measurements and relays reach the VMess server themselves while a tunnel is up. If their
// connections were caught by the TUN, the running engine would log them, so the proof lies in the
// lines its access log does not have.
TEST_F(TunCore, DelaysAndRelaysLeaveBesideTheRunningTunnel)
{
    const std::string accessLog = files.file("access.log");
    Json c = tunConfig();
    c["log"] = {{"loglevel", "warning"}, {"access", accessLog}};
    ASSERT_EQ(errorOf(core.call(2, "start", {{"config", compact(c)}})), "");
    const std::string target = peer.address() + ":" + std::to_string(kHttpPort);
    const std::string server = peer.address() + ":" + std::to_string(kVmessPort);
    // What the tunnel carries shows in the running engine's access log.
    ASSERT_TRUE(curl("/file") == body);
    // Waiting for the first fetch to be logged gives a known start of one line before anything
    // else connects.
    ASSERT_TRUE(waitFor([&] { return linesWith(readText(accessLog), target) == 1; }, 5s)) << readText(accessLog);

    Json outbound = vmessOutbound(kVmessPort, kUuid);
    outbound["settings"]["vnext"][0]["address"] = peer.address();
    const Json outbounds = Json::array({outbound});
    // Two configurations alike but for an empty policy object, which is enough to take the
    // measurement out of the shared engine. Both ways have to pass beside the tunnel.
    const struct {
        const char *name;
        Json config;
    } delays[] = {
        {"measured in the shared engine", {{"outbounds", outbounds}}},
        {"measured in an engine of its own", {{"outbounds", outbounds}, {"policy", Json::object()}}},
    };
    int64_t id = 3;
    for (const auto &d : delays) {
        const Json r = core.call(id++, "delay",
                                 {{"config", compact(d.config)},
                                  {"url", "http://" + target + "/file"},
                                  {"timeoutMs", 10000},
                                  {"mode", 0}});
        EXPECT_EQ(errorOf(r), "") << d.name;
    }
    const Json relay = core.call(id++, "relay", {{"config", compact(Json {{"outbounds", outbounds}})}});
    ASSERT_EQ(errorOf(relay), "");
    const Json &r = relay["result"];
    // The -p makes curl open a CONNECT tunnel through the relay even for a plain http address.
    // Port and password are those the relay's reply gave.
    const std::string viaRelay = outputOf({"/usr/bin/curl", "-sS", "--max-time", "10", "-p", "-x",
                                           "http://tavrine:" + r["password"].get<std::string>() + "@127.0.0.1:"
                                               + std::to_string(r["port"].get<int>()),
                                           "http://" + target + "/file"});
    EXPECT_TRUE(viaRelay == body) << viaRelay.substr(0, 200);

    // One more through the tunnel, so the log has caught up when it shows.
    ASSERT_TRUE(curl("/file") == body);
    ASSERT_TRUE(waitFor([&] { return linesWith(readText(accessLog), target) >= 2; }, 5s));
    const std::string log = readText(accessLog);
    // Two fetches, two delays and one relayed fetch reached the target, but only the two fetches
    // went through the tunnel: 2 lines, not 5. A line naming the server would mean that a
    // connection to the VMess server itself had entered the TUN.
    EXPECT_EQ(linesWith(log, target), 2u) << log;
    EXPECT_EQ(linesWith(log, server), 0u) << log;
    EXPECT_EQ(errorOf(core.call(id, "stop")), "");
}

namespace {

// A core connected in TUN mode, killed, and started again the same way.
struct CoreRun {
    // The runs are destroyed through a pointer to this base, so without a virtual destructor the
    // process a derived run holds would not be released properly.
    virtual ~CoreRun() = default;
    virtual std::string connect(const Json &config) = 0;
    virtual pid_t pid() = 0;
    virtual void waitGoneAndStartAgain() = 0;
    // Whether the core started again answers.
    virtual bool answers() = 0;
};

struct ChildRun : CoreRun {
    std::unique_ptr<CoreChild> core = std::make_unique<CoreChild>(TAVRINE_CORE_PATH);
    std::string connect(const Json &config) override
    {
        return errorOf(core->call(1, "start", {{"config", compact(config)}}));
    }
    pid_t pid() override { return core->pid(); }
    void waitGoneAndStartAgain() override
    {
        // A fatal check returns only from this function, not from the test. The caller therefore
        // asks answers() next, which fails if no new core came up.
        ASSERT_NE(core->waitExit(10s), -1);
        // The new core is started before the assignment destroys the old object, so it is the wait
        // above that keeps the two from running at once.
        core = std::make_unique<CoreChild>(TAVRINE_CORE_PATH);
    }
    bool answers() override { return errorOf(core->call(2, "version")).empty(); }
};

// The members' order matters: the paths are derived from the root folder, and the service is
// destroyed before the folder it works in.
struct ServiceRun : CoreRun {
    TempDir root;
    ServicePaths paths = ServicePaths::under(root.path());
    std::unique_ptr<Program> service;
    ServiceRun() { launch(); }
    void launch()
    {
        // Each start uses the same root, so a restarted service finds what the killed one left
        // there.
        service = std::make_unique<Program>(std::vector<std::string> {TAVRINE_CORE_PATH, "-service"},
                                            environmentWith({{"TAVRINE_CORE_ROOT", root.path()}}));
        // The outcome of the wait is not kept, since a constructor can't return it; tests check
        // answers() before they go on.
        eventually([&] { return answers(); });
    }
    std::string connect(const Json &config) override
    {
        return errorOf(askJson(paths.socket, {{"id", 1}, {"method", "start"}, {"config", compact(config)}}));
    }
    pid_t pid() override { return service->pid(); }
    void waitGoneAndStartAgain() override
    {
        ASSERT_NE(service->waitExit(10s), -1);
        launch();
    }
    bool answers() override
    {
        return ask(paths.socket, R"({"id":2,"method":"version"})").find("26.3.27") != std::string::npos;
    }
};

} // namespace

TEST_F(TunCore, WhatAKilledCoreLeftIsPutBackWhenItStartsAgain)
{
    // Strict filters, which the tunnel loosens while it runs.
    ASSERT_EQ(shell("for f in /proc/sys/net/ipv4/conf/*/rp_filter; do echo 1 > $f; done"), 0);
    // Taken before any tunnel exists. The text keeps its line end, hence the "1\n" and "2\n" in
    // the checks.
    const auto filtersBefore = reversePathFilters();
    const std::string rulesBefore = policyRules();
    ASSERT_EQ(filtersBefore.at("all"), "1\n");

    // Holds functions and not finished runs, so the service is launched only in its own round,
    // after the child core of the first round has been destroyed.
    const struct {
        const char *name;
        std::function<std::unique_ptr<CoreRun>()> make;
    } modes[] = {
        {"child", [] { return std::make_unique<ChildRun>(); }},
        {"service", [] { return std::make_unique<ServiceRun>(); }},
    };
    for (const auto &mode : modes) {
        SCOPED_TRACE(mode.name);
        auto run = mode.make();
        ASSERT_TRUE(run->answers());
        ASSERT_EQ(run->connect(tunConfig()), "");
        // Shows that the tunnel did change the filters and, below, the rules; without that,
        // finding them as before would prove nothing.
        ASSERT_EQ(reversePathFilters().at("all"), "2\n");
        ASSERT_NE(policyRules(), rulesBefore);
        ::kill(run->pid(), SIGKILL);
        run->waitGoneAndStartAgain();
        ASSERT_TRUE(run->answers());
        // Compared at once and without a new connect: a restarted core has to put things back on
        // its own, before it answers its first request.
        EXPECT_EQ(reversePathFilters(), filtersBefore);
        EXPECT_EQ(policyRules(), rulesBefore);
        EXPECT_EQ(curl("/file").size(), body.size());
    }
}

// The service's engines run only what the product builds, and everything
// the product builds still carries traffic through them: each kind of TUN
// (our forwarder, the engine's own, sing-box, tun2proxy), a delay
// measurement and a relay.
TEST_F(TunCore, TheServiceCarriesEveryKindOfTunnelTheProductBuilds)
{
    // Builds the configuration for an outside provider: a SOCKS inbound with an account on a free
    // loopback port, and tavrineTun describing the interface the provider makes.
    const auto provider = [&](const char *name) {
        Json c = clientConfig(freeLoopbackPort(), vmessOutbound(kVmessPort, kUuid));
        c["outbounds"][0]["settings"]["vnext"][0]["address"] = peer.address();
        c["inbounds"][0]["settings"] = {
            {"auth", "password"}, {"accounts", Json::array({{{"user", "tv"}, {"pass", "pw"}}})}, {"udp", true}};
        c["tavrineTun"] = {{"provider", name}, {"name", kTun}, {"address", Json::array({"172.19.0.1/30"})}, {"mtu", 1500}};
        return c;
    };
    const struct {
        const char *name;
        Json config;
        std::string program; // the provider the service runs beside its engine
    } kinds[] = {
        {"the forwarder", tunConfig(), ""},
        {"a rule by program", tunConfig(true), ""},
        {"sing-box", provider("singbox"), "sing-box"},
        {"tun2proxy", provider("tun2proxy"), "tun2proxy-bin"},
    };
    ServiceRun service;
    ASSERT_TRUE(service.answers());
    // Each kind is stopped before the next begins, as they all use the same interface name.
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.name);
        ASSERT_EQ(service.connect(k.config), "");
        EXPECT_TRUE(curl("/file") == body);
        if (!k.program.empty()) {
            const std::vector<pid_t> children = childrenOf(service.pid());
            // The kernel keeps only 15 characters of a process's name, so the expected one is cut
            // alike. "tun2proxy-bin" has 13 and stays whole, but a longer name would otherwise
            // never match.
            EXPECT_TRUE(std::any_of(children.begin(), children.end(),
                                    [&](pid_t p) { return processName(p) == k.program.substr(0, 15); }));
        }
        EXPECT_EQ(errorOf(askJson(service.paths.socket, {{"id", 5}, {"method", "stop"}})), "");
    }

    Json outbound = vmessOutbound(kVmessPort, kUuid);
    outbound["settings"]["vnext"][0]["address"] = peer.address();
    const Json outbounds = Json::array({outbound});
    const std::string target = peer.address() + ":" + std::to_string(kHttpPort);
    // Asked after the last stop, so the measurement and the relay below have no tunnel to lean on
    // and the service has to run an engine for them.
    const Json delay = askJson(service.paths.socket, {{"id", 6},
                                                      {"method", "delay"},
                                                      {"config", compact(Json {{"outbounds", outbounds}})},
                                                      {"url", "http://" + target + "/file"},
                                                      {"timeoutMs", 10000},
                                                      {"mode", 0}});
    EXPECT_EQ(errorOf(delay), "");
    const Json relay =
        askJson(service.paths.socket, {{"id", 7}, {"method", "relay"}, {"config", compact(Json {{"outbounds", outbounds}})}});
    ASSERT_EQ(errorOf(relay), "");
    const Json &r = relay["result"];
    const std::string viaRelay = outputOf({"/usr/bin/curl", "-sS", "--max-time", "10", "-p", "-x",
                                           "http://tavrine:" + r["password"].get<std::string>() + "@127.0.0.1:"
                                               + std::to_string(r["port"].get<int>()),
                                           "http://" + target + "/file"});
    EXPECT_TRUE(viaRelay == body) << viaRelay.substr(0, 200);
}
