// The CPU watch: reading /proc, the one-minute window and its thresholds,
// the report's pacing and text, a real busy child seen by the watch, and
// the core's real engine, kept busy, seen by the core's own watch.
#include "cmd/tavrine-core/control/CoreService.h"
#include "cmd/tavrine-core/control/CpuWatch.h"
#include "testkit/EngineTestKit.h"
#include "testkit/NetnsKit.h"
#include "LoopbackPorts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace tavrine;
using namespace tavrine::core;
using namespace tavrine::testkit;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Readings of made-up processes: CPU time by pid, changed by the test.
struct FakeCpu {
    std::map<pid_t, std::chrono::nanoseconds> cpu;
    std::function<bool(pid_t, std::chrono::nanoseconds &)> reader()
    {
        return [this](pid_t pid, std::chrono::nanoseconds &out) {
            const auto it = cpu.find(pid);
            if (it == cpu.end())
                return false;
            out = it->second;
            return true;
        };
    }
};

// A program of the test's, its output drained until the test ends.
std::unique_ptr<Background> background(std::vector<std::string> argv)
{
    tavrine::SpawnSpec launch;
    launch.argv = std::move(argv);
    launch.env = processEnvironment();
    std::string error;
    auto child = ChildProcess::spawn(launch, error);
    EXPECT_TRUE(child) << error;
    return child ? std::make_unique<Background>(std::move(child)) : nullptr;
}

} // namespace

TEST(CpuWatch, StatLinesGiveUserPlusSystemTimeOrBadStat)
{
    std::chrono::nanoseconds cpu {0};
    // Fields after ")": state, then the 12th and 13th are user and system.
    EXPECT_TRUE(parseStatCpu("42 (my (odd) name) S 1 2 3 4 5 6 7 8 9 10 150 50 0 0 20", cpu));
    EXPECT_EQ(cpu, 2000ms);
    for (const char *bad : {"42 no parenthesis S 1 2 3 4 5 6 7 8 9 10 150 50", "42 (x) S 1 2 3 4 5 6 7 8 9 10 150",
                            "42 (x) S 1 2 3 4 5 6 7 8 9 10 15x 50", ""})
        EXPECT_FALSE(parseStatCpu(bad, cpu)) << bad;
    std::string error;
    ASSERT_TRUE(processCpu(::getpid(), cpu, error)) << error;
    ASSERT_TRUE(processCpu(0, cpu, error));
    EXPECT_GT(cpu.count(), 0);
}

TEST(CpuWatch, AMinuteOfSamplesFlagsByCoresAndTraffic)
{
    struct Case {
        const char *name;
        double cores;
        int64_t bytesPerSecond;
        bool flagged;
    } cases[] = {
        {"0.6 cores with 2 MB/s", 0.6, 2 * 1048576, false},
        {"0.6 cores with 100 KB/s", 0.6, 100 * 1024, true},
        {"0.4 cores with no traffic", 0.4, 0, false},
        {"3.2 cores with 2 MB/s", 3.2, 2 * 1048576, true},
    };
    for (const auto &c : cases) {
        FakeCpu fake;
        CpuSeriesMap series;
        const auto start = Clock::now();
        std::vector<std::string> flagged;
        for (int i = 0; i < 5; ++i) {
            fake.cpu[0] = std::chrono::nanoseconds(int64_t(c.cores * 15e9 * i));
            flagged =
                sampleCpu(series, {{"tavrine-core", 0, {}}}, start + 15s * i, c.bytesPerSecond * 15 * i, fake.reader());
            if (i < 4) {
                EXPECT_TRUE(flagged.empty()) << c.name << " at sample " << i;
                EXPECT_EQ(series.at("tavrine-core:0").cores, -1) << c.name;
            }
        }
        EXPECT_EQ(!flagged.empty(), c.flagged) << c.name;
        EXPECT_NEAR(series.at("tavrine-core:0").cores, c.cores, 1e-9) << c.name;
    }
}

TEST(CpuWatch, ARestartedEngineOrGoneProcessStartsItsSeriesAgain)
{
    FakeCpu fake;
    CpuSeriesMap series;
    const auto start = Clock::now();
    const std::vector<WatchedProcess> both = {{"tavrine-core", 0, {}}, {"helper", 77, {}}};
    for (int i = 0; i < 5; ++i) {
        fake.cpu[0] = 10s * i;
        fake.cpu[77] = 1s * i;
        sampleCpu(series, both, start + 15s * i, 1000 * i, fake.reader());
    }
    ASSERT_GE(series.at("tavrine-core:0").cores, 0);
    // The traffic counters went back to zero: the window starts again.
    fake.cpu[0] = 50s;
    fake.cpu.erase(77);
    EXPECT_TRUE(sampleCpu(series, both, start + 75s, 0, fake.reader()).empty());
    EXPECT_EQ(series.at("tavrine-core:0").cores, -1);
    EXPECT_EQ(series.at("tavrine-core:0").samples.size(), 1u);
    // A process that can't be read is left out and its series forgotten.
    EXPECT_EQ(series.count("helper:77"), 0u);
}

TEST(CpuWatch, ReportsComeOncePerNameAndWaitTogetherForTheNextRead)
{
    FakeCpu fake;
    std::vector<std::string> logged;
    CpuWatch::Hooks hooks;
    hooks.engineRuns = [] { return true; };
    hooks.traffic = [] { return int64_t(0); };
    hooks.processes = [] {
        return std::vector<WatchedProcess> {{"tavrine-core", 0, {}},
                                            {"zapret", 90, [] { return std::string("Zapret catches packets"); }}};
    };
    hooks.facts = [] { return CpuFacts {"tavrine-engine 26.3.27", true, 7, 8}; };
    hooks.coreDetails = [] { return std::string("heap 3 MB\nprofile: no samples\n"); };
    hooks.log = [&](const std::string &line) { logged.push_back(line); };
    hooks.readCpu = fake.reader();
    CpuWatch watch(hooks);

    const auto start = Clock::now();
    auto tick = [&](int i) {
        fake.cpu[0] = 9s * i; // 0.6 cores
        fake.cpu[90] = 15s * i; // 1 core
        watch.tick(start + 15s * i);
    };
    for (int i = 0; i < 5; ++i)
        tick(i);
    const std::string both = watch.take();
    EXPECT_EQ(watch.take(), "");
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(both,
              "high CPU in tavrine-core\n"
              "tavrine-core used 0.60 cores (of 8) for a minute with 0 KB/s through the tunnel\n"
              "others, cores: zapret 1.00\n"
              "tavrine-engine 26.3.27, linux/amd64, service true, threads 7\n"
              "heap 3 MB\nprofile: no samples\n"
              "\n"
              "high CPU in zapret\n"
              "zapret used 1.00 cores (of 8) for a minute with 0 KB/s through the tunnel\n"
              "tavrine-engine 26.3.27, linux/amd64, service true, threads 7\n"
              "Zapret catches packets\n");
    EXPECT_EQ(logged[0], "high CPU:\n" + both.substr(0, both.find("\n\n") + 1));

    // Still busy a minute later: within six hours nothing more is reported.
    for (int i = 5; i < 12; ++i)
        tick(i);
    EXPECT_EQ(watch.take(), "");
    EXPECT_TRUE(watch.reportDue("other", start + 1s));
    EXPECT_TRUE(watch.reportDue("zapret", start + 60s + 6h));

    // A stopped engine forgets every series.
    CpuWatch::Hooks stopped = hooks;
    stopped.engineRuns = [] { return false; };
    CpuWatch idle(stopped);
    for (int i = 0; i < 6; ++i)
        idle.tick(start + 15s * i);
    EXPECT_EQ(idle.take(), "");
}

TEST(CpuWatch, ABusyChildIsReportedByItsRealCpuTime)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Four spinning threads stay well above half a core even on a
        // machine crowded with other work.
        const auto spin = [] {
            volatile unsigned long spins = 0;
            for (;;)
                spins = spins + 1;
        };
        for (int i = 0; i < 3; ++i)
            std::thread(spin).detach();
        spin();
    }
    CpuWatch::Hooks hooks;
    hooks.engineRuns = [] { return true; };
    hooks.traffic = [] { return int64_t(0); };
    hooks.processes = [child] { return std::vector<WatchedProcess> {{"busy", child, {}}}; };
    hooks.facts = [] { return CpuFacts {}; };
    hooks.log = [](const std::string &) {};
    CpuWatch watch(hooks);
    // Real time between samples: a spinning child uses about one core, far
    // above the threshold for a tunnel without traffic.
    for (int i = 0; i < 5; ++i) {
        if (i)
            std::this_thread::sleep_for(200ms);
        watch.tick(Clock::now());
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    const std::string report = watch.take();
    EXPECT_EQ(report.rfind("high CPU in busy\nbusy used ", 0), 0u) << report;
}

TEST(CpuWatch, TheCoresEngineIsWatchedAndItsMemoryCounted)
{
    const std::string uuid = "3b8e1f2a-6c4d-4e5f-8a9b-0c1d2e3f4a5b";
    const int serverPort = tavrine::test::freePort();
    EngineProcess server(vmessServer(serverPort, uuid), serverPort);
    ASSERT_TRUE(server.ok()) << server.error();
    // An endless answer: the engine carries it as fast as it can.
    const int sourcePort = tavrine::test::freePort();
    const auto source = background({"/usr/bin/python3", "-c", R"(
import socket, sys, threading
s = socket.create_server(('127.0.0.1', int(sys.argv[1])))
def feed(c):
    block = bytes(1 << 20)
    try:
        c.recv(65536)
        c.sendall(b'HTTP/1.0 200 OK\r\n\r\n')
        while True:
            c.sendall(block)
    except OSError:
        pass
while True:
    c, _ = s.accept()
    threading.Thread(target=feed, args=(c,), daemon=True).start()
)",
                                    std::to_string(sourcePort)});
    ASSERT_TRUE(source);
    ASSERT_TRUE(waitTcp("127.0.0.1", sourcePort, 10s));

    // The traffic comes in beside tun-in: the engine is busy while the
    // tunnel carries nothing.
    const int pumpPort = tavrine::test::freePort();
    Json config = clientConfig(pumpPort, vmessOutbound(serverPort, uuid));
    config["inbounds"][0]["tag"] = "pump-in";
    config["routing"]["rules"][0]["inboundTag"] = Json::array({"pump-in"});
    CoreService core;
    Request start;
    start.method = "start";
    start.config = compact(config);
    const Reply started = core.handle(start);
    ASSERT_TRUE(started.result) << started.error;
    const pid_t engine = core.engine.enginePid();
    ASSERT_GT(engine, 0);

    const long long own = statusField(::getpid(), "VmRSS");
    const long long engineOwn = statusField(engine, "VmRSS");
    Request stats;
    stats.method = "stats";
    const Reply read = core.handle(stats);
    ASSERT_TRUE(read.result) << read.error;
    EXPECT_GE((*read.result)["memory"].get<int64_t>(), (own * 9 / 10 + engineOwn * 3 / 4) * 1024)
        << "core " << own << " KiB, engine " << engineOwn << " KiB";

    // Three downloads at once: on a machine busy with other tests one alone
    // may leave the engine short of half a core, the least the watch flags.
    std::vector<std::unique_ptr<Background>> pumps;
    for (int i = 0; i < 3; ++i) {
        pumps.push_back(background({"/usr/bin/curl", "-s", "-o", "/dev/null", "--max-time", "40", "-x",
                                    "socks5h://127.0.0.1:" + std::to_string(pumpPort),
                                    "http://127.0.0.1:" + std::to_string(sourcePort) + "/"}));
        ASSERT_TRUE(pumps.back());
    }
    // A loaded machine may give the engine less than that for a while: the
    // watch's window slides on until the engine is seen busy, within the
    // pumps' 40 s.
    std::string report;
    for (int i = 0; i < 120 && report.find("high CPU in tavrine-engine\ntavrine-engine used ") == std::string::npos; ++i) {
        std::this_thread::sleep_for(300ms);
        core.cpuWatch.tick(Clock::now());
        report += core.takeCpuReport();
    }
    EXPECT_NE(report.find("high CPU in tavrine-engine\ntavrine-engine used "), std::string::npos) << report;
}

TEST(CpuWatch, ProfilesSummariseFlatAndCumulativeTime)
{
    EXPECT_EQ(summarizeProfile({}), "profile: no samples\n");
    CpuProfile p;
    p.length = 10s;
    p.samples = {
        {3'000'000'000, {"pkg/a.b.leaf", "main.loop", "main.loop"}}, {1'000'000'000, {"main.loop"}}, {0, {"idle"}}};
    EXPECT_EQ(summarizeProfile(p),
              "profile 10s, 4.0 s of CPU\n"
              "== flat\n"
              " 75.0% pkg/a!b!leaf\n"
              " 25.0% main!loop\n"
              "  0.0% idle\n"
              "== cum\n"
              "100.0% main!loop\n"
              " 75.0% pkg/a!b!leaf\n"
              "  0.0% idle\n");

    // The core's own profile sees a thread that burns CPU meanwhile.
    std::atomic<bool> stop {false};
    std::thread burner([&] {
        volatile unsigned long spins = 0;
        while (!stop)
            spins = spins + 1;
    });
    const std::string details = coreCpuDetails(300ms);
    stop = true;
    burner.join();
    EXPECT_EQ(details.rfind("heap ", 0), 0u) << details;
    EXPECT_NE(details.find("== flat\n"), std::string::npos) << details;
    EXPECT_NE(details.find("== cum\n"), std::string::npos) << details;
}
