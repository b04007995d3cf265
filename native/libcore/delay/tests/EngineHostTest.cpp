// The engine host against real engine processes: a VMess or Trojan server on
// loopback as the remote, an HTTP source as the destination.
#include "delay/EngineHost.h"
#include "testkit/EngineTestKit.h"
#include "testkit/HttpTestServer.h"
#include "base/Socks5.h"
#include "base/Text.h"
#include "LoopbackPorts.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <thread>
#include <sys/socket.h>
#include <unistd.h>

using namespace tavrine;
using namespace tavrine::delay;
using namespace tavrine::testkit;

namespace {

// The server in SetUpTestSuite and the client outbounds of this fixture use the same id. A VMess
// server accepts only ids it knows, so changing one side alone makes the fetches fail.
const std::string kUuid = "b831381d-6324-4d53-ad4f-8cda48b30811";

// Keeps the children whose process name is the engine's. TearDown compares two of these lists with
// ==, so another pid in the same place fails as surely as a longer list.
std::vector<pid_t> engineChildren()
{
    std::vector<pid_t> out;
    for (pid_t p : childrenOf(::getpid()))
        if (processName(p) == "tavrine-engine")
            out.push_back(p);
    return out;
}

// One VMess server and one HTTP source serve the whole suite, while each test gets its own host. A
// fetch goes from the test's SOCKS connection into the host's engine, over VMess to the shared
// server and from there to the source, all on loopback.
class EngineHostTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_serverPort = tavrine::test::freePort();
        s_server = std::make_unique<EngineProcess>(vmessServer(s_serverPort, kUuid), s_serverPort);
        // The source's body size. Tests compare what they fetched and counted with the same 64 *
        // 1024, so the two have to change together.
        s_source = std::make_unique<HttpSource>(64 * 1024);
    }
    static void TearDownTestSuite()
    {
        s_server.reset();
        s_source.reset();
    }
    void SetUp() override
    {
        // A fatal failure here makes gtest skip the test's body, so no test runs against a server
        // that didn't come up.
        ASSERT_TRUE(s_server->ok()) << s_server->error();
        // Taken once the shared server is running, since that is an engine process too and would
        // otherwise look like a leftover in TearDown.
        m_before = engineChildren();
    }
    void TearDown() override
    {
        // Must come before the children are counted. Tests that have already stopped the host may
        // get here too: stopping an idle host is no error.
        m_host.stop();
        // Nothing a test started may outlive it.
        EXPECT_EQ(engineChildren(), m_before);
    }

    std::string clientText(int socksPort) const
    {
        return compact(clientConfig(socksPort, vmessOutbound(s_serverPort, kUuid)));
    }

    static inline int s_serverPort = 0;
    static inline std::unique_ptr<EngineProcess> s_server;
    static inline std::unique_ptr<HttpSource> s_source;
    // gtest builds a new fixture object for each test, so no counters or running engine carry over
    // from the test before.
    EngineHost m_host;
    std::vector<pid_t> m_before;
};

} // namespace

TEST_F(EngineHostTest, NothingRunningReadsZeroAndStopsCleanly)
{
    // An empty string means success here, as it does for start and checkConfig.
    EXPECT_EQ(m_host.stop(), "");
    EXPECT_FALSE(m_host.isRunning());
    EXPECT_EQ(m_host.uplinkTotal(), 0);
    EXPECT_EQ(m_host.downlinkTotal(), 0);
    EXPECT_EQ(m_host.outboundTotal("proxy"), 0);
}

TEST_F(EngineHostTest, CountsTrafficOfTunInAndOutboundsButNotItsOwnQueries)
{
    const int socks = tavrine::test::freePort();
    ASSERT_EQ(m_host.start(clientText(socks)), "");
    ASSERT_TRUE(m_host.isRunning());
    // Reading the counters is traffic on the injected API inbound; it must
    // never show in what is reported.
    for (int i = 0; i < 3; ++i) {
        // The injected API's own tags are asked for by name as well. Several rounds are needed
        // because the traffic of one read could show up only in the next.
        const auto t = m_host.totals({"proxy", "direct", "tavrine-api", "tavrine-api-in"});
        EXPECT_EQ(t.uplink, 0);
        EXPECT_EQ(t.downlink, 0);
        for (const auto &[tag, total] : t.outbounds)
            EXPECT_EQ(total, 0) << tag;
    }
    std::string error;
    ASSERT_EQ(fetchThroughSocks(socks, s_source->port(), error), 64 * 1024) << error;
    // "missing" is the tag of no outbound. It must still get an entry, as at() below would throw
    // for an absent key.
    const auto t = m_host.totals({"proxy", "direct", "missing"});
    EXPECT_TRUE(t.running);
    EXPECT_GT(t.uplink, 0);
    // At least the body's 65536 bytes; the response headers come on top, so the exact figure isn't
    // fixed.
    EXPECT_GE(t.downlink, 64 * 1024);
    EXPECT_GE(t.outbounds.at("proxy"), 64 * 1024);
    EXPECT_EQ(t.outbounds.at("direct"), 0);
    EXPECT_EQ(t.outbounds.at("missing"), 0);
    // Two separate reads can be equal only because the fetch is over and nothing else uses tun-in.
    EXPECT_EQ(m_host.downlinkTotal(), t.downlink);

    EXPECT_EQ(m_host.stop(), "");
    EXPECT_FALSE(m_host.isRunning());
    EXPECT_EQ(m_host.totals({"proxy"}).outbounds.at("proxy"), 0);
}

// An upload through the outbound: its total is what went up as well as the
// short answer that came down.
TEST_F(EngineHostTest, AnOutboundsTotalCountsWhatItSends)
{
    constexpr int64_t kUpload = 256 * 1024;
    HttpTestServer sink([](const HttpRequestSeen &r) {
        HttpAnswer a;
        a.body = std::to_string(r.body.size());
        // The read loop below ends when the connection closes. Without this it would sit in recv
        // until the timeout.
        a.close = true;
        return a;
    });
    const int socks = tavrine::test::freePort();
    ASSERT_EQ(m_host.start(clientText(socks)), "");
    std::string error;
    SocksAccount proxy;
    proxy.port = socks;
    const Fd s = socks5Connect(proxy, "127.0.0.1", sink.port(), std::chrono::seconds(10), error);
    ASSERT_TRUE(s.valid()) << error;
    // Bounds each recv to 20 seconds: a stalled transfer then ends the loop with -1 and fails the
    // check on the answer, rather than hanging the test.
    timeval tv {20, 0};
    ::setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ASSERT_TRUE(writeAll(s.get(), "POST /up HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(kUpload)
                                      + "\r\n\r\n" + std::string(kUpload, 'u')));
    std::string answer;
    char buf[4096];
    for (ssize_t n; (n = ::recv(s.get(), buf, sizeof buf, 0)) > 0;)
        answer.append(buf, static_cast<size_t>(n));
    // The sink answers with the length of the body it read.
    ASSERT_NE(answer.find("\r\n\r\n" + std::to_string(kUpload)), std::string::npos) << answer;

    const auto t = m_host.totals({"proxy", "direct"});
    EXPECT_GE(t.uplink, kUpload);
    EXPECT_GT(t.downlink, 0);
    // The 262144 bytes went up, so a downlink under 4096 shows that they aren't booked in the
    // wrong direction.
    EXPECT_LT(t.downlink, 4096);
    // The engine's outbound uplink leaves out the first read of payload, the
    // one its VMess client sends with the request header (measured: 8 KiB).
    EXPECT_GT(t.outbounds.at("proxy"), kUpload - 16 * 1024);
    // The window is 245760 to 278528 bytes. It leaves room for the missing first read and for
    // headers and the answer, but an upload counted twice, 524288, would fall outside.
    EXPECT_LT(t.outbounds.at("proxy"), kUpload + 16 * 1024);
    EXPECT_EQ(t.outbounds.at("direct"), 0);
    EXPECT_EQ(m_host.outboundTotal("proxy"), t.outbounds.at("proxy"));
}

TEST_F(EngineHostTest, CountsOnlyTheCountersTheConfigurationTurnsOn)
{
    const int socks = tavrine::test::freePort();
    Json config = clientConfig(socks, vmessOutbound(s_serverPort, kUuid));
    // With both sections gone the engine keeps no counters. The start must still succeed, and the
    // totals read 0 instead of failing.
    config.erase("policy");
    config.erase("stats");
    ASSERT_EQ(m_host.start(compact(config)), "");
    std::string error;
    ASSERT_EQ(fetchThroughSocks(socks, s_source->port(), error), 64 * 1024) << error;
    EXPECT_EQ(m_host.uplinkTotal(), 0);
    EXPECT_EQ(m_host.downlinkTotal(), 0);
    EXPECT_EQ(m_host.outboundTotal("proxy"), 0);

    // Only the outbounds' downlink counts: the total is that counter alone.
    const int socks2 = tavrine::test::freePort();
    config = clientConfig(socks2, vmessOutbound(s_serverPort, kUuid));
    // Replaces the whole "system" object, so whatever other counter switches clientConfig put
    // there are gone and this one is left.
    config["policy"]["system"] = {{"statsOutboundDownlink", true}};
    ASSERT_EQ(m_host.start(compact(config)), "");
    ASSERT_EQ(fetchThroughSocks(socks2, s_source->port(), error), 64 * 1024) << error;
    const int64_t total = m_host.outboundTotal("proxy");
    EXPECT_GE(total, 64 * 1024);
    // One download is 65536 bytes plus some overhead. Reaching 131072 would mean that it was
    // counted twice.
    EXPECT_LT(total, 2 * 64 * 1024);
    EXPECT_EQ(m_host.downlinkTotal(), 0) << "tun-in's counters are off";
}

TEST_F(EngineHostTest, StartReplacesTheRunningEngineAndAFailedStartLeavesNothing)
{
    ASSERT_EQ(m_host.start(clientText(tavrine::test::freePort())), "");
    const pid_t first = m_host.enginePid();
    ASSERT_EQ(m_host.start(clientText(tavrine::test::freePort())), "");
    const pid_t second = m_host.enginePid();
    EXPECT_NE(first, second);
    // There is no waiting here: the second start has to have ended the first engine by the time it
    // returns.
    EXPECT_FALSE(processAlive(first));

    // Any value but 0 would do, so that a kept counter can be told from a reset one below.
    m_host.dnsAnswered = 7;
    // The engine itself refuses this one at start: the port is taken.
    const int busy = s_source->port();
    const std::string error = m_host.start(clientText(busy));
    EXPECT_EQ(error, "engine: failed to listen on 127.0.0.1:" + std::to_string(busy) + ": address already in use");
    EXPECT_FALSE(m_host.isRunning());
    // A failed start doesn't fall back to the engine that ran before; that one has ended as well.
    EXPECT_FALSE(processAlive(second));
    EXPECT_EQ(m_host.dnsAnswered.load(), 7); // kept by a failed start

    ASSERT_EQ(m_host.start(clientText(tavrine::test::freePort())), "");
    EXPECT_EQ(m_host.dnsAnswered.load(), 0); // reset by a good one
}

TEST_F(EngineHostTest, CheckNamesWhatIsWrongAndLeavesNoEngineBehind)
{
    Json reality = clientConfig(tavrine::test::freePort(), vmessOutbound(s_serverPort, kUuid));
    reality["outbounds"][0]["streamSettings"] = {{"security", "reality"}, {"realitySettings", {{"publicKey", "k"}}}};
    // The engine's own words for the bad key, from the check and from a
    // start alike, rather than a run in the clear.
    const std::string refused = m_host.checkConfig(compact(reality));
    EXPECT_TRUE(startsWith(refused, "engine: ")) << refused;
    EXPECT_NE(refused.find("REALITY"), std::string::npos) << refused;
    EXPECT_NE(refused.find("invalid \"password\": k"), std::string::npos) << refused;
    // Compared with the whole text of the check, so both paths must report the engine's refusal in
    // the same words.
    EXPECT_EQ(m_host.start(compact(reality)), refused);
    EXPECT_FALSE(m_host.isRunning());

    EXPECT_EQ(m_host.checkConfig(clientText(tavrine::test::freePort())), "");

    Json bad = clientConfig(tavrine::test::freePort(), vmessOutbound(s_serverPort, kUuid));
    bad["outbounds"][0]["protocol"] = "nosuchprotocol";
    const std::string error = m_host.checkConfig(compact(bad));
    EXPECT_TRUE(startsWith(error, "engine: ")) << error;
    EXPECT_NE(error.find("nosuchprotocol"), std::string::npos) << error;
    EXPECT_FALSE(m_host.isRunning());
}

TEST_F(EngineHostTest, TemporaryInstanceDialsThroughAsIfFromTunIn)
{
    // tun-in goes to the proxy, everything else is blocked: a dial that
    // didn't route like tun-in would get nowhere.
    Json config = clientConfig(tavrine::test::freePort(), vmessOutbound(s_serverPort, kUuid));
    config["outbounds"].push_back({{"tag", "block"}, {"protocol", "blackhole"}});
    // Rules are tried in order and the first match wins, so the tun-in rule has to stand before
    // the one that catches all TCP and UDP.
    config["routing"]["rules"] = Json::array({{{"type", "field"}, {"inboundTag", "tun-in"}, {"outboundTag", "proxy"}},
                                              {{"type", "field"}, {"network", "tcp,udp"}, {"outboundTag", "block"}}});
    std::string error;
    auto instance = m_host.startTemporary(compact(config), error);
    ASSERT_TRUE(instance) << error;
    EXPECT_FALSE(m_host.isRunning()); // outside the host's own state

    Fd conn = EngineHost::dialThrough(*instance, "tcp", "127.0.0.1:" + std::to_string(s_source->port()), error);
    ASSERT_TRUE(conn.valid()) << error;
    ASSERT_TRUE(writeAll(conn.get(), "GET / HTTP/1.0\r\n\r\n"));
    char buf[64] = {};
    // MSG_WAITALL gathers up to 63 bytes, so a status line split over several segments doesn't
    // fail the test. The last byte of the zeroed buffer stays 0 and ends the string for
    // startsWith. "HTTP/1.0 200" is 12 characters, hence more than 12.
    ASSERT_GT(::recv(conn.get(), buf, sizeof buf - 1, MSG_WAITALL), 12);
    EXPECT_TRUE(startsWith(buf, "HTTP/1.0 200"));

    // No port, a port above 65535, and nothing at all: each must be refused as a destination, with
    // the reason in error.
    for (const char *bad : {"127.0.0.1", "127.0.0.1:99999", ""}) {
        EXPECT_FALSE(EngineHost::dialThrough(*instance, "tcp", bad, error).valid());
        EXPECT_TRUE(startsWith(error, "dial: invalid destination")) << error;
    }
    // The address is well formed here, so it is the network that gets refused.
    EXPECT_FALSE(EngineHost::dialThrough(*instance, "udp", "127.0.0.1:53", error).valid());

    // Read before close, to check afterwards that this very process is gone.
    const pid_t pid = instance->pid();
    EXPECT_EQ(instance->close(), "");
    EXPECT_FALSE(processAlive(pid));
}

TEST_F(EngineHostTest, AnEngineThatDiedDoesNotCountAsRunning)
{
    ASSERT_EQ(m_host.start(clientText(tavrine::test::freePort())), "");
    const pid_t pid = m_host.enginePid();
    ASSERT_TRUE(m_host.totals({}).running);
    // SIGKILL can't be caught, so the engine gets no chance to shut down in order. Death by signal
    // 9 is reported as 128 + 9 = 137, the code in the text that stop returns below.
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    // The death may take a moment to be noticed, so this polls for up to 200 times 10 ms, about 2
    // seconds, and goes on as soon as it shows.
    for (int i = 0; i < 200 && m_host.totals({}).running; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(m_host.totals({"proxy"}).running);
    // Stopping it tells what happened.
    EXPECT_EQ(m_host.stop(), "engine: had already ended with code 137");
    EXPECT_FALSE(m_host.isRunning());
}

TEST_F(EngineHostTest, StopIsBoundedWhenTheEngineIsFrozen)
{
    ASSERT_EQ(m_host.start(clientText(tavrine::test::freePort())), "");
    const pid_t pid = m_host.enginePid();
    // 0 or -1 would stop the test's process group or every process.
    ASSERT_GT(pid, 0);
    // A stopped process stays alive but runs nothing, so it can't act on a request to end. SIGKILL
    // works on it all the same, which is why stop's text must speak of killing.
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    // A frozen engine can't hold a counter read beyond its deadline either.
    EXPECT_EQ(m_host.uplinkTotal(), 0);
    const std::string error = m_host.stop();
    EXPECT_NE(error.find("killed"), std::string::npos) << error;
    EXPECT_FALSE(m_host.isRunning());
    EXPECT_FALSE(processAlive(pid));
}

TEST_F(EngineHostTest, TheEngineGetsTheAssetFolderAndNoInheritedEngineVariables)
{
    TempDir assets;
    // Has to be set before the start, as a process gets its environment when it is launched.
    engine::setAssetFolder(assets.path());
    ASSERT_EQ(m_host.start(clientText(tavrine::test::freePort())), "");
    // The kernel shows the environment here as NAME=value entries, each ended by a zero byte. It
    // is readable only while the engine lives, so it is read before TearDown stops it.
    std::ifstream in("/proc/" + std::to_string(m_host.enginePid()) + "/environ");
    std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The setting isn't tied to this host, and the temporary folder ends with the test, so it is
    // cleared for the tests that follow.
    engine::setAssetFolder("");
    // The closing zero byte makes the path the entry's whole value; a longer path that merely
    // begins with it wouldn't match.
    EXPECT_NE(env.find(std::string("xray.location.asset=") + assets.path() + '\0'), std::string::npos);
}

// A certificate the engine would refuse on every request fails the start,
// named; one the configuration trusts starts and carries traffic.
TEST(AllowInsecure, NeverSkipsCertificateChecks)
{
    // Declared first so that it is destroyed last: the certificate files stay in place while the
    // server and the hosts below use them.
    TempDir dir;
    const Certificate cert = makeCertificate(dir);
    const int port = tavrine::test::freePort();
    EngineProcess server(trojanServer(port, "secret", cert), port);
    ASSERT_TRUE(server.ok()) << server.error();
    HttpSource source(1000);

    const struct {
        const char *name;
        Json tls;
        bool works;
    } cases[] = {
        {"allowInsecure asked for, dropped", {{"serverName", "localhost"}, {"allowInsecure", true}}, false},
        {"the test's own CA trusted",
         {{"serverName", "localhost"},
          {"certificates", Json::array({{{"usage", "verify"}, {"certificateFile", cert.certFile}}})}},
         true},
    };
    for (const auto &c : cases) {
        // A new host for each case, so nothing of a refused start reaches the next one.
        EngineHost host;
        const int socks = tavrine::test::freePort();
        // Both cases dial the same Trojan server with the same password. Only the TLS settings
        // differ, so a different outcome comes from them.
        const std::string started = host.start(compact(clientConfig(socks, trojanOutbound(port, "secret", c.tls))));
        if (!c.works) {
            EXPECT_TRUE(namesSelfSignedCertificate(started)) << c.name << ": " << started;
            EXPECT_FALSE(host.isRunning()) << c.name;
            continue;
        }
        ASSERT_EQ(started, "") << c.name;
        std::string error;
        EXPECT_EQ(fetchThroughSocks(socks, source.port(), error), 1000) << c.name << ": " << error;
        host.stop();
    }
}
