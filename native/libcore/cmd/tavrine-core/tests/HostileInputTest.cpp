// tavrine-core as a real child under hostile and heavy input: after every
// case the core answers a heartbeat, and its descriptors and, outside the
// sanitizer build, its memory come back to their idle level.
#include "EngineTestKit.h"
#include "HostileLines.h"
#include "Text.h"

#include <gtest/gtest.h>

#include <atomic>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

using namespace tavrine;
using namespace tavrine::testkit;

namespace {

constexpr size_t kLineBound = size_t(32) << 20;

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
