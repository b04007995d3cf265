// tavrine-core as a real child process driven over its standard input and
// output, with real engine servers on loopback.
#include "BuiltPaths.h"
#include "testkit/EngineTestKit.h"
#include "base/Text.h"
#include "WaitScale.h"
#include "LoopbackPorts.h"

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

using namespace tavrine;
using namespace tavrine::testkit;

namespace {

// Given to both server and client, as VMess accepts only user ids the server knows.
const std::string kUuid = "7c1a2b58-4f0e-4d1c-9d2b-3a6f1e0c5b7d";

} // namespace

TEST(CoreProcess, ConnectsThroughVmessAndTrojanAndCountsTraffic)
{
    TempDir dir;
    const Certificate cert = makeCertificate(dir);
    const int vmessPort = tavrine::test::freePort();
    EngineProcess vmess(vmessServer(vmessPort, kUuid), vmessPort);
    ASSERT_TRUE(vmess.ok()) << vmess.error();
    const int trojanPort = tavrine::test::freePort();
    EngineProcess trojan(trojanServer(trojanPort, "pass-1", cert), trojanPort);
    ASSERT_TRUE(trojan.ok()) << trojan.error();
    // The body size is fixed so that the byte counts below have a known lower bound of 262,144.
    HttpSource source(256 * 1024);

    CoreChild core(TAVRINE_CORE_PATH);
    ASSERT_TRUE(core.ok());
    EXPECT_EQ(core.call(1, "setup", {{"assetDir", dir.path()}}), (Json {{"id", 1}, {"result", {{"service", false}}}}));
    const Json version = core.call(2, "version");
    ASSERT_TRUE(version.contains("result")) << version;
    // Bound to the exact engine version, so this line has to change together with the engine.
    EXPECT_EQ(version["result"]["engine"], "26.3.27");

    // The trojan server presents a certificate made for this test, which no system store knows.
    // The "verify" usage makes the client check the server against this file instead.
    const Json trustOurCa = {
        {"serverName", "localhost"},
        {"certificates", Json::array({{{"usage", "verify"}, {"certificateFile", cert.certFile}}})}};
    const struct {
        const char *name;
        Json outbound;
    } servers[] = {
        {"vmess", vmessOutbound(vmessPort, kUuid)},
        {"trojan over tls", trojanOutbound(trojanPort, "pass-1", trustOurCa)},
    };
    // Raised before each use, so the first server takes ids 11 and 12 and the second 13 and 14,
    // clear of the 1 and 2 used above.
    int64_t id = 10;
    pid_t previous = -1;
    for (const auto &server : servers) {
        const int socks = tavrine::test::freePort();
        Json config = clientConfig(socks, server.outbound);
        config["tavrineSplit"] = {{"apps", Json::array()}}; // private key, taken out before the engine
        const Json started = core.call(++id, "start", {{"config", compact(config)}});
        ASSERT_EQ(started, (Json {{"id", id}, {"result", Json::object()}})) << server.name;
        const pid_t engine = engineOf(core);
        ASSERT_GT(engine, 0);
        // No stop is sent between the rounds: the second start has to end the first engine by
        // itself. In the first round previous is -1 and there is nothing to wait for.
        if (previous > 0) {
            EXPECT_TRUE(waitGone(previous, std::chrono::seconds(5))) << "replaced engine still runs";
        }
        previous = engine;

        std::string error;
        // The call gives the number of body bytes received, so a download cut short fails here
        // with its error text.
        ASSERT_EQ(fetchThroughSocks(socks, source.port(), error), 256 * 1024) << server.name << ": " << error;
        const Json stats = core.call(++id, "stats", {{"tags", {"proxy", "direct"}}});
        ASSERT_TRUE(stats.contains("result")) << stats;
        const Json &r = stats["result"];
        EXPECT_TRUE(r["running"].get<bool>());
        EXPECT_GT(r["uplink"].get<int64_t>(), 0) << server.name;
        // At least the body, not exactly it: headers travel the same way and are counted too.
        EXPECT_GE(r["downlink"].get<int64_t>(), 256 * 1024) << server.name;
        EXPECT_GE(r["outbounds"]["proxy"].get<int64_t>(), 256 * 1024) << server.name;
        // A tag that was asked for but carried nothing is still listed, with 0.
        EXPECT_EQ(r["outbounds"]["direct"], 0);
        EXPECT_EQ(r["cpuReport"], "");
        EXPECT_EQ(r["dnsAnswered"], 0);
        EXPECT_GT(r["memory"].get<int64_t>(), 0);
    }

    // End of input is the order to quit. The core must leave with 0 and take its engine along,
    // which is why the wait after it is only a second.
    core.closeInput();
    EXPECT_EQ(core.waitExit(std::chrono::seconds(10)), 0);
    EXPECT_TRUE(waitGone(previous, std::chrono::seconds(1))) << "engine left behind";
}

TEST(CoreProcess, AnswersEveryLineAndKeepsServing)
{
    CoreChild core(TAVRINE_CORE_PATH);
    ASSERT_TRUE(core.ok());
    core.sendLine("");
    // 4294967296 is 2^32, one more than an unsigned 32-bit number holds. The line is answered with
    // id -1 although it names id 3.
    core.sendLine("{\"id\":3,\"timeoutMs\":4294967296}");
    const Json hold = core.call(5, "hold");
    EXPECT_EQ(errorOf(hold), "unknown method \"hold\"");
    EXPECT_EQ(errorOf(core.call(6, "Stop")), "unknown method \"Stop\"");
    // Stopping with no engine running is a success, not an error.
    EXPECT_EQ(core.call(7, "stop"), (Json {{"id", 7}, {"result", Json::object()}}));

    // Lines are decoded in parallel: the two bad ones are answered, in any
    // order among the rest.
    const auto bad = core.replies(-1, 2);
    EXPECT_EQ(bad.size(), 2u);
    for (const auto &reply : bad)
        EXPECT_TRUE(startsWith(errorOf(reply), "bad request: ")) << reply;

    // A line of several megabytes is read whole.
    const std::string big =
        "{\"id\":8,\"method\":\"stats\",\"url\":\"" + std::string(5 << 20, 'a') + "\",\"tags\":[\"proxy\"]}";
    // The url is 5 << 20, or 5,242,880 characters long, and the tags come after it. An answer that
    // lists "proxy" shows that the end of the line was read too.
    core.sendLine(big);
    const Json stats = core.reply(8);
    ASSERT_TRUE(stats.contains("result")) << stats;
    EXPECT_FALSE(stats["result"]["running"].get<bool>());
    EXPECT_EQ(stats["result"]["outbounds"], (Json {{"proxy", 0}}));

    const Json check = core.call(
        9, "check", {{"config", R"({"outbounds":[{"protocol":"vless","streamSettings":{"security":"reality"}}]})"}});
    // Searched for rather than compared, so the check may put words of its own around the engine's
    // message.
    EXPECT_NE(errorOf(check).find("REALITY: Empty \"realitySettings\""), std::string::npos) << errorOf(check);

    // A last line without a line feed still counts.
    core.process().writeInput("{\"id\":");
    core.closeInput();
    EXPECT_EQ(core.waitExit(std::chrono::seconds(10)), 0);
    // Taken after the exit, when no further reply can arrive, so the last one belongs to the
    // unfinished line.
    const Json last = core.allReplies().back();
    EXPECT_EQ(last["id"], -1);
    EXPECT_TRUE(startsWith(errorOf(last), "bad request: ")) << last;
}

TEST(CoreProcess, ASlowRequestDoesNotHoldUpAFastOne)
{
    const int serverPort = tavrine::test::freePort();
    EngineProcess server(vmessServer(serverPort, kUuid), serverPort);
    ASSERT_TRUE(server.ok()) << server.error();
    CoreChild core(TAVRINE_CORE_PATH);
    ASSERT_TRUE(core.call(1, "version").contains("result"));
    ASSERT_TRUE(
        core.call(2, "start",
                  {{"config", compact(clientConfig(tavrine::test::freePort(), vmessOutbound(serverPort, kUuid)))}})
            .contains("result"));
    const pid_t engine = engineOf(core);
    ASSERT_GT(engine, 0);
    // A frozen engine makes a counter read wait for its deadline.
    ASSERT_EQ(::kill(engine, SIGSTOP), 0);
    // The slow request is sent first and neither reply is awaited in between; a core that worked
    // through its input one line at a time would answer 20 before 21.
    core.sendLine(R"({"id":20,"method":"stats","tags":["proxy"]})");
    core.sendLine(R"({"id":21,"method":"version"})");
    ASSERT_TRUE(core.reply(20).contains("result"));
    ASSERT_TRUE(core.reply(21).contains("result"));
    // The order comes from the list of arrivals, not from the waits above, which ask for 20 first
    // and would hide it.
    std::vector<int64_t> order;
    for (const auto &r : core.arrived())
        order.push_back(r["id"].get<int64_t>());
    EXPECT_EQ(order, (std::vector<int64_t> {1, 2, 21, 20}));

    ::kill(engine, SIGCONT);
    core.closeInput();
    EXPECT_EQ(core.waitExit(std::chrono::seconds(10)), 0);
    EXPECT_TRUE(waitGone(engine, std::chrono::seconds(1)));
}

TEST(CoreProcess, TheEngineDiesWithTheCore)
{
    const int serverPort = tavrine::test::freePort();
    EngineProcess server(vmessServer(serverPort, kUuid), serverPort);
    ASSERT_TRUE(server.ok()) << server.error();
    CoreChild core(TAVRINE_CORE_PATH);
    // Started by one request task that ends at once: the engine must live
    // on after it, and end only with the process.
    ASSERT_TRUE(
        core.call(1, "start",
                  {{"config", compact(clientConfig(tavrine::test::freePort(), vmessOutbound(serverPort, kUuid)))}})
            .contains("result"));
    const pid_t engine = engineOf(core);
    ASSERT_GT(engine, 0);
    // Gives the task that handled the start time to finish. On Linux a parent-death signal follows
    // the thread that started the child, so an engine tied to that task alone would be gone by
    // now.
    std::this_thread::sleep_for(tavrine::test::scaled(std::chrono::milliseconds(200)));
    EXPECT_TRUE(processAlive(engine));
    // SIGKILL can't be caught, so the core runs no cleanup and the engine's end can't depend on
    // any.
    ASSERT_EQ(::kill(core.pid(), SIGKILL), 0);
    EXPECT_TRUE(waitGone(engine, std::chrono::seconds(5)));
}

TEST(CoreProcess, CommandLineErrorsExitWithOne)
{
    // The first case leaves out the directory that -install needs, the second is no known command.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"-install"}, "usage: -install <directory with the core files> [uid[,uid…]]\n"},
        {{"-x"}, "unknown command \"-x\"\n"},
    };
    for (const auto &c : cases) {
        SpawnSpec launch;
        launch.argv = {TAVRINE_CORE_PATH};
        launch.argv.insert(launch.argv.end(), c.args.begin(), c.args.end());
        launch.env = processEnvironment();
        // The input is empty, and a core that went on to serve would also end, but with 0; the
        // exit code 1 tells the two apart.
        const RunResult r = runToEnd(launch, {}, std::chrono::seconds(10));
        EXPECT_EQ(r.exitCode, 1) << c.args[0];
        EXPECT_EQ(r.output, c.message);
    }
}
