// tavrine-core as a real child under hostile and heavy input: after every
// case the core answers a heartbeat, and its descriptors and, outside the
// sanitizer build, its memory come back to their idle level.
#include "BuiltPaths.h"
#include "dns/DnsMessage.h"
#include "testkit/EngineTestKit.h"
#include "HostileLines.h"
#include "cmd/tavrine-core/control/RequestLines.h"
#include "base/Text.h"
#include "LoopbackPorts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace tavrine;
using namespace tavrine::testkit;

namespace {

constexpr size_t kLineBound = tavrine::core::kMaxRequestLine;

constexpr int kFloodQueries = 300;

// An engine whose dns outbound takes UDP queries on 127.0.0.1:queryPort;
// every one it takes waits for the engine's DNS, whose server sits behind a
// blackhole: each is slow.
Json slowDnsConfig(int queryPort)
{
    return {{"log", {{"loglevel", "none"}}},
            {"inbounds",
             {{{"tag", "dns-in"},
               {"protocol", "dokodemo-door"},
               {"listen", "127.0.0.1"},
               {"port", queryPort},
               {"settings", {{"address", "192.0.2.53"}, {"port", 53}, {"network", "udp"}}}}}},
            {"outbounds",
             {{{"tag", "direct"}, {"protocol", "freedom"}},
              {{"tag", "void"}, {"protocol", "blackhole"}},
              {{"tag", "dns-out"},
               {"protocol", "dns"},
               {"settings", {{"rules", Json::parse(R"([{"qType":"1,28","action":"hijack"},{"action":"direct"}])")}}}}}},
            {"dns", {{"tag", "engine-dns"}, {"servers", {"192.0.2.1"}}}},
            {"routing", {{"rules", Json::parse(R"([{"type":"field","inboundTag":["dns-in"],"outboundTag":"dns-out"},
                                    {"type":"field","inboundTag":["engine-dns"],"outboundTag":"void"}])")}}}};
}

// 300 A queries at once from a socket of its own; how many of them were
// answered SERVFAIL within 20 s.
int refusedOfAFlood(int queryPort, const std::function<void()> &meanwhile)
{
    Fd client(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(queryPort));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(client.get(), reinterpret_cast<sockaddr *>(&to), sizeof to) != 0)
        return -1;
    for (int i = 0; i < kFloodQueries; ++i) {
        const std::string q = dns::buildQuery(uint16_t(i + 1), "q" + std::to_string(i) + ".flood.test", dns::kTypeA);
        if (::send(client.get(), q.data(), q.size(), 0) != static_cast<ssize_t>(q.size()))
            return -1;
    }
    int refused = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (refused < kFloodQueries / 2 && std::chrono::steady_clock::now() < end) {
        meanwhile();
        pollfd p {client.get(), POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        std::string reply(4096, '\0');
        const ssize_t n = ::recv(client.get(), reply.data(), reply.size(), 0);
        dns::Answer a;
        if (n > 0 && dns::parseAnswer(reply.substr(0, size_t(n)), a) && a.rcode == dns::kRcodeServerFailure)
            ++refused;
    }
    return refused;
}

class HostileInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(core.ok());
        ASSERT_TRUE(core.call(1, "heartbeat", {{"client", "idle"}}).contains("result"));
        idleDescriptors = openDescriptors(core.pid());
        idleResidentKb = statusField(core.pid(), "VmRSS");
        ASSERT_GT(idleDescriptors, 0);
    }

    // The core still answers and comes back to its idle descriptors and,
    // where it can be measured, to a little more than its idle memory.
    // Workers close what a request opened after its reply has gone out, so
    // this waits for that level, within a bound.
    void expectBackToIdle(const std::string &after)
    {
        SCOPED_TRACE("after " + after);
        const Json beat = core.call(++nextId, "heartbeat", {{"client", "after"}});
        ASSERT_TRUE(beat.contains("result")) << beat;
        int descriptors = 0;
        long long residentKb = 0;
        const auto settled = [&] {
            descriptors = openDescriptors(core.pid());
            residentKb = statusField(core.pid(), "VmRSS");
            return descriptors == idleDescriptors
                && (!kMeasuresMemory || residentKb <= idleResidentKb + kIdleMemorySlackKb);
        };
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!settled() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(descriptors, idleDescriptors);
        if (kMeasuresMemory) {
            EXPECT_LE(residentKb, idleResidentKb + kIdleMemorySlackKb) << "idle " << idleResidentKb << " KiB";
        }
    }

    CoreChild core {TAVRINE_CORE_PATH};
    int idleDescriptors = 0;
    long long idleResidentKb = 0;
    int64_t nextId = 1000;
};

} // namespace

TEST_F(HostileInput, EveryBadLineGetsAShortPlainErrorAndServingGoesOn)
{
    size_t badLines = 0;
    for (const HostileLine &c : hostileLines()) {
        SCOPED_TRACE(c.what);
        core.sendLine(c.line);
        // Bad lines all answer with id -1; one case at a time, so the newest
        // is this one's.
        Json reply;
        if (c.id == -1) {
            const auto bad = core.replies(-1, ++badLines);
            ASSERT_EQ(bad.size(), badLines) << "the bad line got no answer";
            reply = bad.back();
        } else {
            reply = core.reply(c.id);
        }
        ASSERT_TRUE(reply.is_object()) << "no reply";
        EXPECT_EQ(reply["id"], c.id) << reply;
        const std::string error = errorOf(reply);
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_FALSE(startsWith(error, "panic:")) << error;
        EXPECT_EQ(error.find("main.go"), std::string::npos) << error;
        EXPECT_EQ(error.find(kHostileSecret), std::string::npos) << excerpt(error, 200);
        EXPECT_LT(error.size(), 600u) << excerpt(error, 200);
        expectBackToIdle(c.what);
    }

    // start refuses a wrong-typed section with the check's own words rather
    // than running with it replaced.
    for (const char *config : {R"({"inbounds":"x"})", R"({"routing":[]})", R"({"routing":{"rules":{}}})",
                               R"({"stats":[]})", R"({"api":"on"})"}) {
        SCOPED_TRACE(config);
        const std::string checked = errorOf(core.call(++nextId, "check", {{"config", config}}));
        const Json started = core.call(++nextId, "start", {{"config", config}});
        EXPECT_FALSE(checked.empty());
        EXPECT_EQ(errorOf(started), checked) << started;
        expectBackToIdle(config);
    }
    EXPECT_FALSE(core.call(++nextId, "stats")["result"]["running"].get<bool>());
}

TEST_F(HostileInput, ALineOverTheBoundIsRefusedWithoutBeingHeld)
{
    // Valid JSON all through: read whole it would run.
    const size_t size = 3 * kLineBound;
    // Fewer turns through the pipe; the core still reads 1 MiB at most.
    ::fcntl(core.process().inputFd(), F_SETPIPE_SZ, 1 << 20);
    std::string line = R"({"id":20,"method":"heartbeat","url":")";
    line.append(size - line.size() - 2, 'a');
    line += "\"}";
    core.sendLine(line);
    line = std::string();
    core.sendLine(R"({"id":21,"method":"heartbeat"})");
    ASSERT_TRUE(core.reply(21).contains("result"));
    const auto replies = core.arrived();
    const auto refused = std::find_if(replies.begin(), replies.end(), [](const Json &r) { return r["id"] == -1; });
    ASSERT_NE(refused, replies.end());
    EXPECT_TRUE(core.reply(20, std::chrono::milliseconds(0)).is_null()) << "the over-long line ran";
    const std::string error = errorOf(*refused);
    EXPECT_NE(error.find("longer than " + std::to_string(kLineBound)), std::string::npos) << error;
    EXPECT_LT(error.size(), 200u);
    if (kMeasuresMemory) {
        EXPECT_LT(statusField(core.pid(), "VmHWM"), idleResidentKb + 3 * static_cast<long long>(kLineBound / 1024) / 2);
    }

    expectBackToIdle("a line over the bound");
}

TEST_F(HostileInput, AReaderThatStopsDrainingSlowsTheCoreDown)
{
    const long long baseThreads = statusField(core.pid(), "Threads");
    constexpr int kLines = 20000;
    std::string flood;
    for (int i = 0; i < kLines; ++i)
        flood += R"({"id":)" + std::to_string(100000 + i) + R"(,"method":"heartbeat","client":"c)" + std::to_string(i)
            + "\"}\n";

    core.holdReplies(true);
    const int in = core.process().inputFd();
    std::atomic<long long> written {0};
    std::thread writer([&] {
        for (std::string_view rest = flood; !rest.empty();) {
            const ssize_t n = ::write(in, rest.data(), std::min<size_t>(rest.size(), 4096));
            if (n <= 0)
                return;
            rest.remove_prefix(static_cast<size_t>(n));
            written += n;
        }
    });
    // Watch how much of the flood the core has taken in (written and no
    // longer in its input pipe) until that stops growing: with nobody
    // taking its replies, it must stop reading rather than take on every
    // request.
    const auto consumed = [&] {
        const long long sent = written;
        int queued = 0;
        EXPECT_EQ(::ioctl(in, FIONREAD, &queued), 0);
        return sent - queued;
    };
    long long mostThreads = 0, taken = 0;
    for (int still = 0; still < 40;) {
        mostThreads = std::max(mostThreads, statusField(core.pid(), "Threads"));
        const long long now = consumed();
        if (mostThreads > baseThreads + 64 || now == static_cast<long long>(flood.size())) {
            taken = now;
            break;
        }
        still = now == taken ? still + 1 : 0;
        taken = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_LE(mostThreads, baseThreads + 64);
    EXPECT_LT(taken, static_cast<long long>(flood.size())) << "the core read everything while nobody took its replies";

    core.holdReplies(false);
    writer.join();
    const auto answered =
        core.waitMatching([](const Json &r) { return r["id"].get<int64_t>() >= 100000 && r.contains("result"); },
                          kLines, std::chrono::seconds(60));
    EXPECT_EQ(answered, static_cast<size_t>(kLines));
    EXPECT_EQ(core.replies(-1, 0).size(), 0u);
    EXPECT_LE(statusField(core.pid(), "Threads"), baseThreads + 64);
    expectBackToIdle("a flood of requests held back");
}

TEST_F(HostileInput, AFloodOfSlowDnsQueriesIsRefusedPastABound)
{
    const int queryPort = tavrine::test::freePort();
    // The queries past the bound are refused at once while the first ones
    // still wait; the core keeps answering its client all the while.
    const auto flood = [&](const std::string &round) {
        SCOPED_TRACE(round);
        const Json started = core.call(++nextId, "start", {{"config", compact(slowDnsConfig(queryPort))}});
        ASSERT_TRUE(started.contains("result")) << started;
        const long long baseThreads = statusField(core.pid(), "Threads");
        const long long baseKb = statusField(core.pid(), "VmRSS");
        long long mostThreads = baseThreads, mostKb = baseKb;
        bool beat = false;
        const int refused = refusedOfAFlood(queryPort, [&] {
            mostThreads = std::max(mostThreads, statusField(core.pid(), "Threads"));
            mostKb = std::max(mostKb, statusField(core.pid(), "VmRSS"));
            if (!beat)
                beat =
                    core.call(++nextId, "heartbeat", {{"client", "flood"}}, std::chrono::seconds(5)).contains("result");
        });
        EXPECT_GE(refused, kFloodQueries / 2);
        EXPECT_TRUE(beat);
        EXPECT_LE(mostThreads, baseThreads + 64 + 8) << "a thread for each query";
        if (kMeasuresMemory) {
            EXPECT_LE(mostKb, baseKb + 32 * 1024);
        }
        const Json stats = core.call(++nextId, "stats");
        ASSERT_TRUE(stats.contains("result")) << stats;
        EXPECT_GE(stats["result"]["dnsFailed"].get<int64_t>(), refused);
        const int64_t stopId = ++nextId;
        EXPECT_EQ(core.call(stopId, "stop", {}, std::chrono::seconds(60)),
                  (Json {{"id", stopId}, {"result", Json::object()}}));
    };
    // The first round leaves what a running engine and a full pool of
    // workers keep for good (allocator arenas, cached stacks); a second
    // flood must add nothing to it.
    flood("first flood");
    idleDescriptors = openDescriptors(core.pid());
    idleResidentKb = statusField(core.pid(), "VmRSS");
    flood("second flood");
    expectBackToIdle("a second flood of slow DNS queries");
}

TEST_F(HostileInput, ManyChecksAtOnceFitAFewDescriptors)
{
    const rlimit few {48, 48};
    ASSERT_EQ(::prlimit(core.pid(), RLIMIT_NOFILE, &few, nullptr), 0);
    const std::string config = R"({"log":{"loglevel":"none"},"outbounds":[{"protocol":"freedom"}]})";
    constexpr int kChecks = 24;
    std::string lines;
    for (int i = 0; i < kChecks; ++i)
        lines += compact(Json {{"id", 200 + i}, {"method", "check"}, {"config", config}}) + "\n";
    ASSERT_TRUE(core.process().writeInput(lines));
    for (int i = 0; i < kChecks; ++i) {
        const Json reply = core.reply(200 + i, std::chrono::seconds(60));
        EXPECT_EQ(reply, (Json {{"id", 200 + i}, {"result", Json::object()}}));
    }
    expectBackToIdle("many checks at once");
}
