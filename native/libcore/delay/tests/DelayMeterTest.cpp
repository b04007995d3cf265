// Delay measurement through real engines: a VMess server on loopback as the
// remote, a loopback HTTP server as the URL's host. Each behaviour runs
// through the shared pool and through an instance of its own.
#include "delay/DelayMeter.h"
#include "testkit/EngineTestKit.h"
#include "testkit/HttpTestServer.h"
#include "LoopbackPorts.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <future>
#include <set>
#include <unistd.h>

using namespace tavrine;
using namespace tavrine::delay;
using namespace tavrine::testkit;

namespace {

const std::string kUuid = "2a7f3c1e-9b4d-4e8a-b6c5-0d1e2f3a4b5c";

int engineChildren()
{
    int n = 0;
    for (pid_t p : childrenOf(::getpid()))
        n += processName(p) == "tavrine-engine";
    return n;
}

// What the desktop program sends for a delay test: the profile's outbounds,
// no inbounds, every connection to the measured one.
Json delayConfig(int serverPort, const std::string &uuid = kUuid)
{
    return {
        {"log", {{"loglevel", "none"}}},
        {"inbounds", Json::array()},
        {"outbounds", Json::array({vmessOutbound(serverPort, uuid), {{"tag", "direct"}, {"protocol", "freedom"}}})},
        {"routing",
         {{"domainStrategy", "AsIs"}, {"rules", Json::array({{{"network", "tcp,udp"}, {"outboundTag", "proxy"}}})}}}};
}

class DelayMeterTest : public ::testing::TestWithParam<bool> {
protected:
    static void SetUpTestSuite()
    {
        s_serverPort = tavrine::test::freePort();
        s_server = std::make_unique<EngineProcess>(vmessServer(s_serverPort, kUuid), s_serverPort);
    }
    static void TearDownTestSuite() { s_server.reset(); }

    DelayMeterTest()
        : m_target([this](const HttpRequestSeen &r) { return answer(r); })
    { }
    void SetUp() override { ASSERT_TRUE(s_server->ok()) << s_server->error(); }

    HttpAnswer answer(const HttpRequestSeen &r)
    {
        if (r.target == "/missing")
            return HttpAnswer {404, {}, "no"};
        if (r.target == "/slow")
            return HttpAnswer {200, {}, "late", 0, std::chrono::seconds(5)};
        if (r.target == "/reset")
            return HttpAnswer {200, {}, "", 0, {}, false, true};
        if (r.target == "/once" && ++m_onceSeen > 1)
            return HttpAnswer {200, {}, "", 0, {}, false, true};
        return HttpAnswer {r.target == "/fallback" ? 204 : 200, {}, r.target == "/fallback" ? "" : "ok"};
    }

    DelayMeter::Options options() const
    {
        DelayMeter::Options o;
        o.usePool = GetParam();
        o.fallbackProbeUrl = m_target.url("/fallback");
        return o;
    }

    int64_t measure(const std::string &path, int mode, const std::string &method = "GET", int timeoutMs = 10000,
                    const Json &config = Json())
    {
        DelayRequest r;
        r.config = compact(config.is_null() ? delayConfig(s_serverPort) : config);
        r.url = m_target.url(path);
        r.timeoutMs = timeoutMs;
        r.httpMethod = method;
        r.mode = mode;
        m_error.clear();
        return m_meter.measure(r, m_error);
    }

    std::vector<std::string> targetsSeen() const
    {
        std::vector<std::string> out;
        for (const auto &s : m_target.seen())
            out.push_back(s.method + " " + s.target);
        return out;
    }

    static inline int s_serverPort = 0;
    static inline std::unique_ptr<EngineProcess> s_server;
    std::atomic<int> m_onceSeen {0};
    HttpTestServer m_target;
    DelayMeter m_meter {options()};
    std::string m_error;
};

} // namespace

// The connections are those that carried the requests. The target listens
// on a port the kernel picked, from the range engines take their own ports
// from: an engine of another test given this port just before the target
// bound it knocks on it until it finds its own listener missing, with
// connections that carry no request.
TEST_P(DelayMeterTest, ModesDecideRequestsAndConnections)
{
    const struct {
        int mode, requests, connections;
    } cases[] = {{0, 1, 1}, {7, 1, 1}, {1, 2, 2}, {2, 2, 1}};
    for (const auto &c : cases) {
        const size_t before = m_target.seen().size();
        EXPECT_GE(measure("/ok", c.mode), 1) << c.mode << ": " << m_error;
        const auto seen = m_target.seen();
        std::set<int> connections;
        for (size_t i = before; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].target, "/ok") << c.mode;
            connections.insert(seen[i].connection);
        }
        EXPECT_EQ(seen.size() - before, static_cast<size_t>(c.requests)) << c.mode;
        EXPECT_EQ(connections.size(), static_cast<size_t>(c.connections)) << c.mode;
    }
}

TEST_P(DelayMeterTest, AnyStatusCountsAndOnlyExactHeadIsHead)
{
    EXPECT_GE(measure("/missing", 0), 1) << m_error;
    EXPECT_GE(measure("/ok", 0, "head"), 1) << m_error;
    EXPECT_GE(measure("/ok", 0, "HEAD"), 1) << m_error;
    EXPECT_GE(measure("/ok", 0, ""), 1) << m_error;
    EXPECT_EQ(targetsSeen(), (std::vector<std::string> {"GET /missing", "GET /ok", "HEAD /ok", "GET /ok"}));
}

TEST_P(DelayMeterTest, ARefusedFirstRequestIsTriedOnceAtTheFallback)
{
    EXPECT_GE(measure("/reset", 1), 1) << m_error;
    EXPECT_EQ(targetsSeen(), (std::vector<std::string> {"GET /reset", "GET /fallback", "GET /fallback"}));
}

TEST_P(DelayMeterTest, ATimedOutFirstRequestFailsWithoutRetry)
{
    // Once the engine is up, the time-out is the request's alone.
    ASSERT_GE(measure("/ok", 0), 1) << m_error;
    EXPECT_EQ(measure("/slow", 1, "GET", 2000), -1);
    EXPECT_TRUE(m_error.find("timed out") != std::string::npos
                || m_error.find("deadline exceeded") != std::string::npos)
        << m_error;
    EXPECT_EQ(targetsSeen(), (std::vector<std::string> {"GET /ok", "GET /slow"}));
}

TEST_P(DelayMeterTest, ASecondRequestFailingKeepsTheFirstTime)
{
    EXPECT_GE(measure("/once", 1), 1) << m_error;
    EXPECT_EQ(m_error, "");
    EXPECT_EQ(targetsSeen(), (std::vector<std::string> {"GET /once", "GET /once"}));
}

TEST_P(DelayMeterTest, ConfigurationAndTimeOutErrorsComeBackAsTheyAre)
{
    EXPECT_EQ(measure("/ok", 0, "GET", 0), -1);
    EXPECT_EQ(m_error, "delay timeout must be positive");
    Json reality = delayConfig(s_serverPort);
    reality["outbounds"][0]["streamSettings"] = {{"security", "reality"}};
    EXPECT_EQ(measure("/ok", 0, "GET", 5000, reality), -1);
    EXPECT_NE(m_error.find("REALITY: Empty \"realitySettings\""), std::string::npos) << m_error;
    // Longer than the short ids the engine turns into UUIDs itself.
    EXPECT_EQ(measure("/ok", 0, "GET", 5000, delayConfig(s_serverPort, "not-a-uuid-0123456789abcdefghijk")), -1);
    EXPECT_NE(m_error, "");
    // The dead server: nothing answers on its port.
    const test::RefusingPort dead;
    EXPECT_EQ(measure("/ok", 0, "GET", 5000, delayConfig(dead.port())), -1);
    EXPECT_NE(m_error, "");
    EXPECT_EQ(m_target.requests(), 0);
}

INSTANTIATE_TEST_SUITE_P(PoolAndOwnInstance, DelayMeterTest, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "Pool" : "OwnInstance"; });

// A TLS server whose self-signed certificate the engine refuses answers
// the delay test with the certificate, not a bare HTTP failure; the same
// server trusted through the configuration's own CA is measured.
TEST_P(DelayMeterTest, ARefusedCertificateIsNamed)
{
    TempDir dir;
    const Certificate cert = makeCertificate(dir);
    const int port = tavrine::test::freePort();
    EngineProcess server(trojanServer(port, "secret", cert), port);
    ASSERT_TRUE(server.ok()) << server.error();
    const struct {
        const char *name;
        Json tls;
        bool refused; // else measured
    } cases[] = {
        {"allowInsecure asked for", {{"serverName", "localhost"}, {"allowInsecure", true}}, true},
        {"no server name", {{"allowInsecure", true}}, true},
        // A section beside the routes (the desktop sends the policy) needs an
        // instance of its own; the routes still name the measured outbound.
        {"with a policy", {{"serverName", "localhost"}}, true},
        {"its CA trusted",
         {{"serverName", "localhost"},
          {"certificates", Json::array({{{"usage", "verify"}, {"certificateFile", cert.certFile}}})}},
         false},
    };
    for (const auto &c : cases) {
        Json config = delayConfig(s_serverPort);
        config["outbounds"][0] = trojanOutbound(port, "secret", c.tls);
        if (std::string(c.name) == "with a policy")
            config["policy"] = {{"levels", {{"0", {{"handshake", 4}}}}}};
        const int64_t ms = measure("/", 0, "GET", 10000, config);
        if (c.refused) {
            EXPECT_EQ(ms, -1) << c.name;
            EXPECT_TRUE(namesSelfSignedCertificate(m_error)) << c.name << ": " << m_error;
        } else {
            EXPECT_GT(ms, 0) << c.name << ": " << m_error;
        }
    }
}

class DelayPoolTest : public DelayMeterTest { };

TEST_P(DelayPoolTest, ManyMeasurementsShareOneEngineAndABadOneFailsAlone)
{
    const int before = engineChildren();
    std::vector<std::future<std::pair<int64_t, std::string>>> runs;
    for (int i = 0; i < 24; ++i) {
        runs.push_back(std::async(std::launch::async, [this, i] {
            DelayRequest r;
            r.config = compact(delayConfig(s_serverPort, i == 5 ? "bad-id" : kUuid));
            r.url = m_target.url("/ok");
            r.timeoutMs = 10000;
            r.mode = 1;
            std::string error;
            const int64_t ms = m_meter.measure(r, error);
            return std::make_pair(ms, error);
        }));
    }
    int engines = 0;
    for (int i = 0; i < 24; ++i) {
        const auto [ms, error] = runs[static_cast<size_t>(i)].get();
        engines = std::max(engines, engineChildren() - before);
        if (i == 5) {
            EXPECT_EQ(ms, -1);
            EXPECT_NE(error, "");
        } else {
            EXPECT_GE(ms, 1) << i << ": " << error;
        }
    }
    EXPECT_EQ(engines, 1);
    EXPECT_TRUE(m_meter.pool().running());
}

TEST_P(DelayPoolTest, TheEngineEndsWhenIdleAndComesBackAfterDying)
{
    DelayMeter::Options o = options();
    o.pool.idle = std::chrono::milliseconds(300);
    DelayMeter meter(o);
    DelayRequest r;
    r.config = compact(delayConfig(s_serverPort));
    r.url = m_target.url("/ok");
    r.timeoutMs = 10000;
    std::string error;
    ASSERT_GE(meter.measure(r, error), 1) << error;
    EXPECT_TRUE(meter.pool().running());
    for (int i = 0; i < 300 && meter.pool().running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(meter.pool().running());

    o.pool.idle = std::chrono::minutes(5);
    DelayMeter kept(o);
    ASSERT_GE(kept.measure(r, error), 1) << error;
    const int before = engineChildren();
    for (pid_t p : childrenOf(::getpid()))
        if (processName(p) == "tavrine-engine" && p != s_server->pid())
            ::kill(p, SIGKILL);
    for (int i = 0; i < 300 && kept.pool().running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(kept.measure(r, error), 1) << error;
    EXPECT_EQ(engineChildren(), before);
}

// The pool's ports are its own: another program on one of them (the API's or
// a slot's) is a clash, and the pool starts on fresh ones.
TEST_P(DelayPoolTest, APortOfThePoolThatAnswersIsTriedAgainOnFreshPorts)
{
    for (const size_t held : {size_t(0), size_t(1)}) {
        SCOPED_TRACE(held);
        PortTaker taker(held);
        DelayMeter::Options o = options();
        o.pool.slots = 2;
        o.pool.freePorts = std::ref(taker);
        DelayMeter meter(o);
        DelayRequest r;
        r.config = compact(delayConfig(s_serverPort));
        r.url = m_target.url("/ok");
        r.timeoutMs = 10000;
        std::string error;
        EXPECT_GE(meter.measure(r, error), 1) << error;
        EXPECT_TRUE(taker.held.valid());
        EXPECT_EQ(taker.calls, 2);
        EXPECT_TRUE(meter.pool().running());
    }
}

// A share link's delay configuration as the desktop sends it: counters in
// the policy, a DNS outbound that dials through the proxy (which the core
// turns into loopback pieces of its own), direct and block. The pool takes
// it and measures the proxy.
TEST_P(DelayPoolTest, TheDesktopsOwnShapeIsMeasuredInThePool)
{
    Json config = delayConfig(s_serverPort);
    config["policy"] = {{"system", {{"statsOutboundUplink", true}, {"statsOutboundDownlink", true}}}};
    config["outbounds"].push_back({{"tag", "block"}, {"protocol", "blackhole"}});
    config["outbounds"].push_back({{"tag", "dns-out"},
                                   {"protocol", "dns"},
                                   {"settings", {{"rules", Json::array({{{"action", "direct"}}})}}},
                                   {"streamSettings", {{"sockopt", {{"dialerProxy", "proxy"}}}}}});
    DelayMeter meter(options());
    DelayRequest r;
    r.config = compact(config);
    r.url = m_target.url("/ok");
    r.timeoutMs = 10000;
    std::string error;
    EXPECT_GE(meter.measure(r, error), 1) << error;
    EXPECT_TRUE(meter.pool().running()) << "measured in the pool";
    r.config = compact(delayConfig(tavrine::test::freePort()));
    EXPECT_EQ(meter.measure(r, error), -1);

    // A chain that re-enters through a loopback outbound needs its own
    // routing: it is measured, in an instance of its own.
    DelayMeter fresh(options());
    Json chained = delayConfig(s_serverPort);
    chained["outbounds"][0]["tag"] = "exit";
    chained["outbounds"].push_back({{"tag", "proxy"}, {"protocol", "loopback"}, {"settings", {{"inboundTag", "back"}}}});
    chained["routing"]["rules"] = Json::array({{{"inboundTag", Json::array({"back"})}, {"outboundTag", "exit"}},
                                               {{"network", "tcp,udp"}, {"outboundTag", "proxy"}}});
    r.config = compact(chained);
    EXPECT_GE(fresh.measure(r, error), 1) << error;
    EXPECT_FALSE(fresh.pool().running());
}

TEST_P(DelayPoolTest, ServersOfOneShapeAreEachMeasuredAtTheirOwnServer)
{
    // After the first, the pool fills the others in from their shape: each
    // must still reach its own server with its own account.
    const std::string otherUuid = "5c4b3a2f-1e0d-4c9b-8a7f-6e5d4c3b2a10";
    const int otherPort = tavrine::test::freePort();
    EngineProcess other(vmessServer(otherPort, otherUuid), otherPort);
    ASSERT_TRUE(other.ok()) << other.error();
    const int closedPort = tavrine::test::freePort();
    const struct {
        int port;
        std::string uuid;
        bool answers;
    } servers[] = {
        {s_serverPort, kUuid, true}, {otherPort, otherUuid, true},
        {otherPort, kUuid, false}, // the other server doesn't know this account
        {closedPort, kUuid, false},  {s_serverPort, otherUuid, false},
    };
    for (const auto &s : servers) {
        const int64_t ms = measure("/ok", 0, "GET", 2000, delayConfig(s.port, s.uuid));
        if (s.answers)
            EXPECT_GE(ms, 1) << s.port << " " << s.uuid << ": " << m_error;
        else
            EXPECT_EQ(ms, -1) << s.port << " " << s.uuid;
    }
}

// A list whose servers take every road at once: the pool, chains that need
// an instance of their own, and TLS servers whose refused certificate is
// named by an engine's own handshake. However many ask together, no more
// than four engines run for them at any moment, and each is measured.
TEST_P(DelayPoolTest, AtMostFourEnginesRunForMeasurementsAtOnce)
{
    TempDir dir;
    const Certificate cert = makeCertificate(dir);
    const int tlsPort = tavrine::test::freePort();
    EngineProcess tlsServer(trojanServer(tlsPort, "secret", cert), tlsPort);
    ASSERT_TRUE(tlsServer.ok()) << tlsServer.error();
    const std::set<pid_t> servers {s_server->pid(), tlsServer.pid()};
    const auto engines = [&] {
        int n = 0;
        for (pid_t p : childrenOf(::getpid()))
            n += !servers.count(p) && processName(p) == "tavrine-engine";
        return n;
    };
    enum class Road { Pool, OwnInstance, Certificate };
    const auto config = [&](Road road) {
        Json c = delayConfig(s_serverPort);
        if (road == Road::OwnInstance) {
            c["outbounds"][0]["tag"] = "exit";
            c["outbounds"].push_back(
                {{"tag", "proxy"}, {"protocol", "loopback"}, {"settings", {{"inboundTag", "back"}}}});
            c["routing"]["rules"] = Json::array({{{"inboundTag", Json::array({"back"})}, {"outboundTag", "exit"}},
                                                 {{"network", "tcp,udp"}, {"outboundTag", "proxy"}}});
        } else if (road == Road::Certificate) {
            c["outbounds"][0] = trojanOutbound(tlsPort, "secret", {{"serverName", "localhost"}});
        }
        return compact(c);
    };

    std::atomic<bool> over {false};
    std::atomic<int> most {0};
    std::thread sampler([&] {
        while (!over) {
            most = std::max(most.load(), engines());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::vector<std::pair<Road, std::future<std::pair<int64_t, std::string>>>> runs;
    for (int i = 0; i < 15; ++i) {
        const Road road = static_cast<Road>(i % 3);
        runs.emplace_back(road, std::async(std::launch::async, [&, road] {
                              DelayRequest r;
                              r.config = config(road);
                              r.url = m_target.url("/ok");
                              r.timeoutMs = 20000;
                              std::string error;
                              const int64_t ms = m_meter.measure(r, error);
                              return std::make_pair(ms, error);
                          }));
    }
    for (auto &[road, run] : runs) {
        const auto [ms, error] = run.get();
        if (road == Road::Certificate) {
            EXPECT_EQ(ms, -1);
            EXPECT_TRUE(namesSelfSignedCertificate(error)) << error;
        } else {
            EXPECT_GE(ms, 1) << static_cast<int>(road) << ": " << error;
        }
    }
    over = true;
    sampler.join();
    EXPECT_GE(most, 2);
    EXPECT_LE(most, 4);
}

INSTANTIATE_TEST_SUITE_P(Shared, DelayPoolTest, ::testing::Values(true));

TEST(PoolTarget, OnlyConfigurationsRoutedByTheirOutboundsAloneFitASlot)
{
    const struct {
        const char *name, *config;
        bool fits;
        size_t target;
    } cases[] = {
        {"catch-all rule",
         R"({"outbounds":[{"tag":"a"},{"tag":"b"}],"routing":{"rules":[{"network":"tcp,udp","outboundTag":"b"}]}})",
         true, 1},
        {"no rules: the first", R"({"log":{},"inbounds":[],"outbounds":[{"tag":"a"},{"tag":"b"}]})", true, 0},
        {"rules of other inbounds pass",
         R"({"outbounds":[{"tag":"a"},{"tag":"b"}],"routing":{"rules":[{"inboundTag":["x"],"domain":["d"],"outboundTag":"a"},{"inboundTag":["tun-in"],"outboundTag":"b"}]}})",
         true, 1},
        {"udp rules pass",
         R"({"outbounds":[{"tag":"a"},{"tag":"b"}],"routing":{"rules":[{"network":"udp","outboundTag":"a"}]}})", true,
         0},
        {"a domain rule decides by destination",
         R"({"outbounds":[{"tag":"a"}],"routing":{"rules":[{"domain":["x"],"outboundTag":"a"}]}})", false, 0},
        {"a balancer chooses", R"({"outbounds":[{"tag":"a"}],"routing":{"rules":[{"balancerTag":"b"}]}})", false, 0},
        {"an unknown target", R"({"outbounds":[{"tag":"a"}],"routing":{"rules":[{"outboundTag":"zz"}]}})", false, 0},
        {"its own DNS", R"({"dns":{},"outbounds":[{"tag":"a"}]})", false, 0},
        {"a policy of levels", R"({"policy":{"levels":{"0":{"handshake":1}}},"outbounds":[{"tag":"a"}]})", false, 0},
        {"a policy of counters alone",
         R"({"policy":{"system":{"statsOutboundUplink":true}},"outbounds":[{"tag":"a"}]})", true, 0},
        {"inbounds of its own", R"({"inbounds":[{}],"outbounds":[{"tag":"a"}]})", false, 0},
        {"no outbounds", R"({"outbounds":[]})", false, 0},
    };
    for (const auto &c : cases) {
        size_t target = 99;
        EXPECT_EQ(poolTarget(Json::parse(c.config), target), c.fits) << c.name;
        if (c.fits) {
            EXPECT_EQ(target, c.target) << c.name;
        }
    }
}
