// Prints the cost of hosting the engine in tavrine-core: throughput of a
// 200 MB transfer through the SOCKS inbound of an instance that tavrine-core
// started versus the bare engine program started by hand with the same
// configuration, and the median time from the start to the first byte
// through the new inbound, for both, with their ratios.
#include "BuiltPaths.h"
#include "engine/Engine.h"
#include "testkit/EngineTestKit.h"
#include "base/Socks5.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace tavrine;
using namespace tavrine::testkit;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kUuid = "0f2d5c8e-1b3a-4e6f-9a7c-5d4b3a2c1e0f";
constexpr size_t kTransfer = 200u * 1000 * 1000;
constexpr int kStarts = 20;

double msSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Sorts v.
double median(std::vector<double> &v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One byte of an HTTP answer from destPort through the SOCKS inbound on
// socksPort, asked again every millisecond while the inbound isn't there.
bool firstByte(int socksPort, int destPort, Clock::time_point deadline, std::string &error)
{
    SocksAccount proxy;
    proxy.port = socksPort;
    for (;;) {
        Fd s = socks5Connect(proxy, "127.0.0.1", destPort, std::chrono::seconds(5), error);
        char byte;
        if (s.valid() && writeAll(s.get(), "GET / HTTP/1.0\r\n\r\n") && ::recv(s.get(), &byte, 1, 0) == 1)
            return true;
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// One transfer's rate in MB/s, 0 when it failed.
double transferMBps(int socks, int sourcePort)
{
    std::string error;
    const auto t0 = Clock::now();
    const long long got = fetchThroughSocks(socks, sourcePort, error);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    if (got != static_cast<long long>(kTransfer)) {
        std::fprintf(stderr, "transfer failed: %s\n", error.c_str());
        return 0;
    }
    return kTransfer / seconds / 1e6;
}

// The bare engine program spawned by hand on config: the time until a byte
// came back through its SOCKS inbound.
std::string bareFirstByteMs(const Json &config, int socks, int destPort, double &ms)
{
    const auto t0 = Clock::now();
    std::string error;
    auto engine = ChildProcess::spawn(engine::command({"-config", "stdin:"}), error);
    if (!engine)
        return error;
    engine->writeInput(compact(config));
    engine->closeInput();
    std::thread drain([fd = engine->outputFd()] {
        char buf[4096];
        while (::read(fd, buf, sizeof buf) > 0) { }
    });
    const bool got = firstByte(socks, destPort, Clock::now() + std::chrono::seconds(10), error);
    ms = msSince(t0);
    engine->terminate(std::chrono::seconds(2));
    drain.join();
    return got ? std::string() : error.empty() ? "no answer" : error;
}

} // namespace

int main()
{
    const int serverPort = freeLoopbackPort();
    EngineProcess server(vmessServer(serverPort, kUuid), serverPort);
    if (!server.ok()) {
        std::fprintf(stderr, "server: %s\n", server.error().c_str());
        return 1;
    }
    HttpSource big(kTransfer);
    HttpSource small(1);

    // The engine's banner and access log would bury the figures.
    const Fd devNull(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    CoreChild core(TAVRINE_CORE_PATH, {}, devNull.get());
    const int coreSocks = freeLoopbackPort();
    const Json coreConfig = clientConfig(coreSocks, vmessOutbound(serverPort, kUuid));
    const Json started = core.call(1, "start", {{"config", compact(coreConfig)}});
    if (!started.contains("result")) {
        std::fprintf(stderr, "start: %s\n", started.dump().c_str());
        return 1;
    }
    const int bareSocks = freeLoopbackPort();
    EngineProcess bareEngine(clientConfig(bareSocks, vmessOutbound(serverPort, kUuid)), bareSocks);
    if (!bareEngine.ok()) {
        std::fprintf(stderr, "bare engine: %s\n", bareEngine.error().c_str());
        return 1;
    }
    // Both run side by side and take turns, so a busy machine weighs on
    // both alike; the best round of each counts.
    double hosted = 0, bare = 0;
    for (int round = 0; round < 5; ++round) {
        hosted = std::max(hosted, transferMBps(coreSocks, big.port()));
        bare = std::max(bare, transferMBps(bareSocks, big.port()));
    }
    core.call(2, "stop");

    // Start to first byte, the core's start and the bare engine's taking
    // turns: through the core from idle (the start request until a byte came
    // back through the new SOCKS inbound), through the core replacing the
    // engine that runs, and the bare engine spawned by hand, asked as soon
    // as its port takes a connection.
    std::vector<double> fromIdle, replacing, bareFirstByte, bareWithApi;
    int64_t id = 10;
    for (int i = 0; i < kStarts; ++i) {
        for (const bool replace : {false, true}) {
            if (!replace)
                core.call(id++, "stop");
            const int socks = freeLoopbackPort();
            const std::string config = compact(clientConfig(socks, vmessOutbound(serverPort, kUuid)));
            const auto t0 = Clock::now();
            const Json reply = core.call(id++, "start", {{"config", config}});
            if (!reply.contains("result")) {
                std::fprintf(stderr, "start: %s\n", reply.dump().c_str());
                return 1;
            }
            std::string error;
            if (!firstByte(socks, small.port(), Clock::now() + std::chrono::seconds(10), error)) {
                std::fprintf(stderr, "first byte: %s\n", error.c_str());
                return 1;
            }
            (replace ? replacing : fromIdle).push_back(msSince(t0));
        }
        for (const bool withApi : {false, true}) {
            const int socks = freeLoopbackPort();
            Json config = clientConfig(socks, vmessOutbound(serverPort, kUuid));
            if (withApi)
                config = engine::inject(config, {}).config;
            double ms = 0;
            if (std::string error = bareFirstByteMs(config, socks, small.port(), ms); !error.empty()) {
                std::fprintf(stderr, "bare first byte: %s\n", error.c_str());
                return 1;
            }
            (withApi ? bareWithApi : bareFirstByte).push_back(ms);
        }
    }
    core.closeInput();
    core.waitExit(std::chrono::seconds(10));

    const double bareMedian = median(bareFirstByte);
    const double idleMedian = median(fromIdle);
    const double replacingMedian = median(replacing);
    const double bareApiMedian = median(bareWithApi);

    std::printf("transfer of %zu MB through the SOCKS inbound (best of 5, taking turns):\n", kTransfer / 1000000);
    std::printf("  started by tavrine-core  %8.1f MB/s\n", hosted);
    std::printf("  bare engine              %8.1f MB/s\n", bare);
    std::printf("  ratio                    %8.3f   (target >= 0.97)\n", bare > 0 ? hosted / bare : 0.0);
    std::printf("start to first byte, median of %d each, taking turns:\n", kStarts);
    std::printf("  tavrine-core, from idle          %7.1f ms  (min %.1f, max %.1f)\n", idleMedian, fromIdle.front(),
                fromIdle.back());
    std::printf("  tavrine-core, replacing a run    %7.1f ms  (min %.1f, max %.1f)\n", replacingMedian,
                replacing.front(), replacing.back());
    std::printf("  bare engine, spawn to first byte %7.1f ms  (min %.1f, max %.1f)\n", bareMedian,
                bareFirstByte.front(), bareFirstByte.back());
    std::printf("  bare engine with the core's API  %7.1f ms  (min %.1f, max %.1f)\n", bareApiMedian,
                bareWithApi.front(), bareWithApi.back());
    std::printf("  ratio from idle / bare           %7.3f   (target <= 1.15)\n", idleMedian / bareMedian);
    std::printf("  ratio replacing / bare           %7.3f\n", replacingMedian / bareMedian);
    return 0;
}
