// Which balancers a failover watcher would watch, and the watcher itself
// beside real engines.
#include "engine/Engine.h"
#include "delay/EngineHost.h"
#include "testkit/EngineTestKit.h"
#include "delay/Failover.h"
#include "testkit/HttpTestServer.h"
#include "LoopbackPorts.h"
#include "base/PublicEndpoints.h"
#include "api/RoutingClient.h"
#include "api/StatsClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <iterator>
#include <thread>

using namespace tavrine;
using namespace tavrine::delay;

TEST(Failover, WatchesTaggedBalancersWithSelectorsAndPicksAnHttpProbeUrl)
{
    const struct {
        const char *name, *config;
        std::vector<BalancerInfo> balancers;
        std::string url;
    } cases[] = {
        {"no balancers", R"({"routing":{}})", {}, kDefaultProbeUrl},
        {"not JSON", "{", {}, kDefaultProbeUrl},
        {"untagged or without selector are left out",
         R"({"routing":{"balancers":[{"selector":["a"]},{"tag":"b","selector":[]},{"tag":"c","selector":["x","y"]}]}})",
         {{"c", {"x", "y"}}},
         kDefaultProbeUrl},
        {"a wrong shape gives nothing",
         R"({"routing":{"balancers":[{"tag":1,"selector":["a"]}]}})",
         {},
         kDefaultProbeUrl},
        {"observatory URL",
         R"({"observatory":{"probeUrl":"http://probe.example/204"}})",
         {},
         "http://probe.example/204"},
        {"a non-HTTP observatory URL yields to the burst observatory",
         R"({"observatory":{"probeUrl":"ftp://x"},"burstObservatory":{"pingConfig":{"destination":"https://b.example/"}}})",
         {},
         "https://b.example/"},
        {"neither is HTTP",
         R"({"observatory":{"probeUrl":"x"},"burstObservatory":{"pingConfig":{"destination":"y"}}})",
         {},
         kDefaultProbeUrl},
    };
    for (const auto &c : cases) {
        std::string url;
        EXPECT_EQ(failoverTargets(c.config, url), c.balancers) << c.name;
        EXPECT_EQ(url, c.url) << c.name;
    }
}

// The watcher over real engines: a client whose balancer picks between two
// loopback servers by the observatory's least delay.

namespace {

using namespace std::chrono_literals;
using testkit::EngineProcess;
using testkit::HttpTestServer;

const std::string kUuid = "b831381d-6324-4d53-ad4f-8cda48b30811";

// The lines the watcher logged, each with the number of checks made before
// it.
class Lines {
public:
    void add(const std::string &line)
    {
        std::lock_guard lock(m_mutex);
        m_lines.push_back(line);
    }
    std::vector<std::string> all() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    bool waitFor(const std::string &line, std::chrono::milliseconds limit) const
    {
        return testkit::waitFor(
            [&] {
                const auto a = all();
                return std::find(a.begin(), a.end(), line) != a.end();
            },
            limit);
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

Json balancedClient(int socksPort, const std::vector<int> &serverPorts, const std::string &probeUrl)
{
    Json c = Json::parse(R"({
        "log": {"loglevel": "warning"},
        "routing": {"balancers": [{"tag": "bal", "selector": ["srv-"], "strategy": {"type": "leastPing"}}],
                    "rules": [{"type": "field", "inboundTag": ["tun-in"], "balancerTag": "bal"}]},
        "observatory": {"subjectSelector": ["srv-"], "probeInterval": "10m", "enableConcurrency": true}
    })");
    c["observatory"]["probeUrl"] = probeUrl;
    c["inbounds"] = Json::array({{{"tag", "tun-in"},
                                  {"listen", "127.0.0.1"},
                                  {"port", socksPort},
                                  {"protocol", "socks"},
                                  {"settings", {{"auth", "noauth"}, {"udp", false}}}}});
    c["outbounds"] = Json::array();
    for (size_t i = 0; i < serverPorts.size(); ++i) {
        Json o = testkit::vmessOutbound(serverPorts[i], kUuid);
        o["tag"] = "srv-" + std::string(1, char('a' + i));
        c["outbounds"].push_back(o);
    }
    c["outbounds"].push_back({{"tag", "direct"}, {"protocol", "freedom"}});
    return c;
}

std::vector<std::string> outboundTagsOf(const Json &config)
{
    std::vector<std::string> tags;
    for (const auto &o : config["outbounds"])
        tags.push_back(o.value("tag", ""));
    return tags;
}

struct Servers {
    std::vector<int> ports;
    std::map<std::string, std::unique_ptr<EngineProcess>> running; // by outbound tag

    // Ports outside the kernel's range, which another program's connection
    // or an engine's own port could take between a server's end and its
    // return.
    explicit Servers(size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            ports.push_back(tavrine::test::freePort());
    }
    std::string tagOf(size_t i) const { return "srv-" + std::string(1, char('a' + i)); }
    size_t indexOf(const std::string &tag) const { return static_cast<size_t>(tag.back() - 'a'); }
    ::testing::AssertionResult up(const std::string &tag)
    {
        auto e = std::make_unique<EngineProcess>(testkit::vmessServer(ports[indexOf(tag)], kUuid), ports[indexOf(tag)]);
        if (!e->ok())
            return ::testing::AssertionFailure() << tag << ": " << e->error();
        running[tag] = std::move(e);
        return ::testing::AssertionSuccess();
    }
    void down(const std::string &tag) { running.erase(tag); }
};

// A process stopped for the time of a scope, and let go on after it.
class Frozen {
public:
    // Only a real process: 0 or -1 would stop the test's process group or
    // every process.
    explicit Frozen(pid_t pid)
        : m_pid(pid)
    {
        if (m_pid > 0)
            ::kill(m_pid, SIGSTOP);
    }
    ~Frozen()
    {
        if (m_pid > 0)
            ::kill(m_pid, SIGCONT);
    }
    Frozen(const Frozen &) = delete;
    Frozen &operator=(const Frozen &) = delete;

private:
    pid_t m_pid;
};

HttpTestServer::Handler noContent()
{
    return [](const testkit::HttpRequestSeen &) {
        testkit::HttpAnswer a;
        a.status = 204;
        return a;
    };
}

} // namespace

TEST(FailoverEngine, MovesOffAKilledServerWithinTwoChecksAndHandsTheChoiceBack)
{
    HttpTestServer target(noContent());
    Servers servers(2);
    ASSERT_EQ(servers.ports.size(), 2u);
    // Only srv-a answers the observatory's one round, so the balancer's own
    // choice is srv-a until the test ends; srv-b is up for the watcher.
    ASSERT_TRUE(servers.up("srv-a"));

    const Json client = balancedClient(tavrine::test::freePort(), servers.ports, target.url("/generate_204"));
    const std::string text = compact(client);
    engine::Config loaded;
    ASSERT_EQ(engine::load(text, loaded), "");
    engine::StartOptions options;
    options.probeOutbounds = failoverOutbounds(text, outboundTagsOf(client));
    EXPECT_EQ(options.probeOutbounds, (std::vector<std::string> {"srv-a", "srv-b"}));
    std::string error;
    auto instance = engine::start(loaded, options, error);
    ASSERT_TRUE(instance) << error;

    // The balancer's own choice, once the observatory has measured.
    api::RoutingClient router(instance->apiAccount());
    api::RoutingClient::Balancer info;
    ASSERT_TRUE(testkit::waitFor(
        [&] { return router.balancer("bal", info).empty() && !info.principal.empty() && !info.principal[0].empty(); },
        20s))
        << router.balancer("bal", info);
    const std::string chosen = "srv-a", other = "srv-b";
    ASSERT_EQ(info.principal, (std::vector<std::string> {chosen}));
    ASSERT_TRUE(servers.up(other));

    Lines lines;
    std::atomic<int> checksAtLine {0};
    FailoverTuning tuning;
    tuning.interval = 250ms;
    // No second try at another URL: a dead server fails its probe sooner.
    tuning.fallbackUrl = target.url("/generate_204");
    std::atomic<Failover *> watcher {nullptr};
    tuning.log = [&](const std::string &line) {
        if (Failover *w = watcher)
            checksAtLine = w->checks();
        lines.add(line);
    };
    auto failover = Failover::start(*instance, text, outboundTagsOf(client), tuning, error);
    ASSERT_TRUE(failover) << error;
    watcher = failover.get();

    // Both answer: nothing to do.
    ASSERT_TRUE(testkit::waitFor([&] { return failover->checks() >= 3; }, 20s));
    EXPECT_TRUE(lines.all().empty());

    // The chosen server dies: the third check after (one may be under way)
    // forces the other one.
    servers.down(chosen);
    const int before = failover->checks();
    const std::string switched = "failover: bal switched from " + chosen + " to " + other;
    ASSERT_TRUE(lines.waitFor(switched, 30s)) << testing::PrintToString(lines.all());
    EXPECT_LE(checksAtLine - before, 2);
    ASSERT_EQ(router.balancer("bal", info), "");
    EXPECT_EQ(info.override, other);

    // It comes back: on the 20th check of the override it is handed back.
    ASSERT_TRUE(servers.up(chosen));
    const int forcedAt = checksAtLine;
    const std::string back = "failover: bal back to its own choice " + chosen;
    ASSERT_TRUE(lines.waitFor(back, 40s)) << testing::PrintToString(lines.all());
    // Within the 20th check of the override, or a later multiple of 20
    // when the server was not up yet.
    EXPECT_GT(checksAtLine - forcedAt, 0);
    EXPECT_EQ((checksAtLine - forcedAt) % 20, 0);
    ASSERT_EQ(router.balancer("bal", info), "");
    EXPECT_EQ(info.override, "");

    // Nothing answers: the balancer is left to itself.
    servers.down("srv-a");
    servers.down("srv-b");
    ASSERT_TRUE(lines.waitFor("failover: no server of bal answers, leaving it to the balancer", 30s))
        << testing::PrintToString(lines.all());
    const auto logged = lines.all();
    ASSERT_GE(logged.size(), 3u);
    EXPECT_EQ(logged[0], switched);
    EXPECT_EQ(logged[1], back);

    // Stopped means ended: no check after it returns.
    failover->stop();
    const int stoppedAt = failover->checks();
    const size_t linesAt = lines.all().size();
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(failover->checks(), stoppedAt);
    EXPECT_EQ(lines.all().size(), linesAt);
}

// One failed check is no failure yet: the switch waits for the second. Each
// check is driven by traffic on a side inbound of its own, so none runs
// unasked while the server stops answering. The server is frozen, not
// ended, so its port stays its own and nothing else answers there.
TEST(FailoverEngine, SwitchesOnlyOnTheSecondFailedCheckInARow)
{
    HttpTestServer target(noContent());
    testkit::HttpSource source(100);
    Servers servers(2);
    // Only srv-a answers the observatory's one round, so the balancer's own
    // choice is srv-a until the test ends; srv-b is up for the watcher.
    ASSERT_TRUE(servers.up("srv-a"));
    Json client = balancedClient(tavrine::test::freePort(), servers.ports, target.url("/generate_204"));
    const int side = tavrine::test::freePort();
    client["inbounds"].push_back({{"tag", "side-in"},
                                  {"listen", "127.0.0.1"},
                                  {"port", side},
                                  {"protocol", "socks"},
                                  {"settings", {{"auth", "noauth"}, {"udp", false}}}});
    const Json sideRule = {{"type", "field"}, {"inboundTag", Json::array({"side-in"})}, {"outboundTag", "direct"}};
    client["routing"]["rules"].insert(client["routing"]["rules"].begin(), sideRule);
    client["stats"] = Json::object();
    client["policy"] = {{"system", {{"statsInboundUplink", true}}}};
    const std::string text = compact(client);
    engine::Config loaded;
    ASSERT_EQ(engine::load(text, loaded), "");
    engine::StartOptions options;
    options.probeOutbounds = failoverOutbounds(text, outboundTagsOf(client));
    std::string error;
    auto instance = engine::start(loaded, options, error);
    ASSERT_TRUE(instance) << error;
    api::RoutingClient router(instance->apiAccount());
    api::RoutingClient::Balancer info;
    ASSERT_TRUE(testkit::waitFor(
        [&] { return router.balancer("bal", info).empty() && !info.principal.empty() && !info.principal[0].empty(); },
        20s))
        << router.balancer("bal", info);
    const std::string chosen = "srv-a", other = "srv-b";
    ASSERT_EQ(info.principal, (std::vector<std::string> {chosen}));
    ASSERT_TRUE(servers.up(other));

    Lines lines;
    std::atomic<int> checksAtLine {-1};
    FailoverTuning tuning;
    tuning.interval = 100ms;
    // A frozen server's probe waits this long; a loaded machine's live one
    // answers well within it.
    tuning.probeTimeout = 3s;
    tuning.fallbackUrl = target.url("/generate_204");
    std::atomic<Failover *> watcher {nullptr};
    tuning.log = [&](const std::string &line) {
        if (Failover *w = watcher)
            checksAtLine = w->checks();
        lines.add(line);
    };
    auto failover = Failover::start(*instance, text, outboundTagsOf(client), tuning, error);
    ASSERT_TRUE(failover) << error;
    watcher = failover.get();
    // The first tick checks; without traffic no other does.
    ASSERT_TRUE(testkit::waitFor([&] { return failover->checks() == 1; }, 20s));
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(failover->checks(), 1);

    const Frozen frozen(servers.running.at(chosen)->pid());
    const auto checkOnce = [&](int expected) {
        EXPECT_EQ(testkit::fetchThroughSocks(side, source.port(), error), 100) << error;
        return testkit::waitFor([&] { return failover->checks() >= expected; }, 20s);
    };
    // The first check it fails leaves the balancer as it is.
    ASSERT_TRUE(checkOnce(2));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(failover->checks(), 2);
    EXPECT_TRUE(lines.all().empty()) << testing::PrintToString(lines.all());
    ASSERT_EQ(router.balancer("bal", info), "");
    EXPECT_EQ(info.override, "");

    // The second forces the other server.
    ASSERT_TRUE(checkOnce(3));
    ASSERT_TRUE(lines.waitFor("failover: bal switched from " + chosen + " to " + other, 5s))
        << testing::PrintToString(lines.all());
    EXPECT_EQ(checksAtLine, 2);
    ASSERT_EQ(router.balancer("bal", info), "");
    EXPECT_EQ(info.override, other);
}

TEST(FailoverEngine, TheSteeringApiAnswersOnlyWithItsAccount)
{
    HttpTestServer target(noContent());
    Servers servers(2);
    const Json client = balancedClient(tavrine::test::freePort(), servers.ports, target.url("/"));
    engine::Config loaded;
    ASSERT_EQ(engine::load(compact(client), loaded), "");
    engine::StartOptions options;
    options.probeOutbounds = {"srv-a", "srv-b"};
    std::string error;
    auto instance = engine::start(loaded, options, error);
    ASSERT_TRUE(instance) << error;

    api::RoutingClient::Balancer info;
    SocksAccount wrong = instance->apiAccount();
    wrong.password = "not-" + wrong.password;
    EXPECT_NE(api::RoutingClient(wrong).balancer("bal", info), "");
    // Without the SOCKS handshake the port is no API at all.
    api::StatsClient open(instance->apiAccount().port);
    std::map<std::string, int64_t> counters;
    EXPECT_FALSE(open.query("", counters, error));

    EXPECT_EQ(api::RoutingClient(instance->apiAccount()).balancer("bal", info), "");
    EXPECT_TRUE(api::StatsClient(instance->apiAccount()).query("", counters, error)) << error;
    // A probe account reaches only its own outbound's server.
    ASSERT_NE(instance->probeAccount("srv-a"), nullptr);
    EXPECT_EQ(instance->probeAccount("direct"), nullptr);
}

TEST(FailoverEngine, TheHostRunsAWatcherOnlyBesideBalancersAndEndsItWithTheEngine)
{
    HttpTestServer target(noContent());
    testkit::HttpSource source(1000);
    Servers servers(2);
    ASSERT_TRUE(servers.up("srv-a"));
    ASSERT_TRUE(servers.up("srv-b"));
    const int socks = tavrine::test::freePort();
    Json client = balancedClient(socks, servers.ports, target.url("/"));
    client["stats"] = Json::object();
    client["policy"] = {{"system", {{"statsInboundUplink", true}, {"statsInboundDownlink", true}}}};

    EngineHost host;
    FailoverTuning tuning;
    tuning.interval = 100ms;
    host.setFailoverTuning(tuning);
    ASSERT_EQ(host.start(compact(client)), "");
    EXPECT_TRUE(host.hasFailover());
    // The counters come through the API's account as before.
    std::string error;
    EXPECT_EQ(testkit::fetchThroughSocks(socks, source.port(), error), 1000) << error;
    EXPECT_TRUE(testkit::waitFor([&] { return host.uplinkTotal() > 0; }, 10s));

    // Replaced by an engine without balancers: no watcher.
    client["routing"] = {{"rules", Json::array({{{"inboundTag", {"tun-in"}}, {"outboundTag", "srv-a"}}})}};
    client.erase("observatory");
    ASSERT_EQ(host.start(compact(client)), "");
    EXPECT_FALSE(host.hasFailover());
    EXPECT_EQ(host.stop(), "");
}

TEST(FailoverEngine, TheHostsWatcherWritesToTheEnginesErrorLog)
{
    HttpTestServer target(noContent());
    testkit::TempDir files;
    // Nothing answers: the first checks end in the line for that.
    Servers servers(2);
    Json client = balancedClient(freeLoopbackPort(), servers.ports, target.url("/generate_204"));
    const std::string errorLog = files.file("error.log");
    client["log"] = {{"loglevel", "warning"}, {"error", errorLog}};

    EngineHost host;
    FailoverTuning tuning;
    tuning.interval = 100ms;
    tuning.fallbackUrl = target.url("/generate_204");
    host.setFailoverTuning(tuning);
    ASSERT_EQ(host.start(compact(client)), "");
    ASSERT_TRUE(host.hasFailover());
    const auto logged = [&] {
        std::ifstream in(errorLog);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string line = "[Warning] failover: no server of bal answers, leaving it to the balancer";
    EXPECT_TRUE(testkit::waitFor([&] { return logged().find(line) != std::string::npos; }, 30s)) << logged();
    EXPECT_EQ(host.stop(), "");
}

TEST(FailoverEngine, ProbesNothingWhileNoTrafficFlows)
{
    HttpTestServer target(noContent());
    testkit::HttpSource source(100);
    Servers servers(2);
    ASSERT_TRUE(servers.up("srv-a"));
    ASSERT_TRUE(servers.up("srv-b"));
    const int socks = tavrine::test::freePort();
    Json client = balancedClient(socks, servers.ports, target.url("/generate_204"));
    client["stats"] = Json::object();
    client["policy"] = {{"system", {{"statsInboundUplink", true}}}};
    const std::string text = compact(client);
    engine::Config loaded;
    ASSERT_EQ(engine::load(text, loaded), "");
    engine::StartOptions options;
    options.probeOutbounds = failoverOutbounds(text, outboundTagsOf(client));
    std::string error;
    auto instance = engine::start(loaded, options, error);
    ASSERT_TRUE(instance) << error;

    FailoverTuning tuning;
    tuning.interval = 100ms;
    tuning.fallbackUrl = target.url("/fallback");
    tuning.log = [](const std::string &) {};
    auto failover = Failover::start(*instance, text, outboundTagsOf(client), tuning, error);
    ASSERT_TRUE(failover) << error;
    // The first tick checks; later ones see no new traffic (the watcher's
    // own probes don't count) and send nothing.
    ASSERT_TRUE(testkit::waitFor([&] { return failover->checks() == 1; }, 20s));
    const int probes = target.requests();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(failover->checks(), 1);
    EXPECT_EQ(target.requests(), probes);

    // Traffic through the local inbound: the next tick checks again.
    EXPECT_EQ(testkit::fetchThroughSocks(socks, source.port(), error), 100) << error;
    EXPECT_TRUE(testkit::waitFor([&] { return failover->checks() >= 2; }, 20s));
}
