// Prints the cost of hosting the engine in tavrine-core: throughput of a
// 200 MB transfer through the SOCKS inbound of an instance that tavrine-core
// started versus the bare engine with the same configuration, and the
// median time from the start request to the first byte through the tunnel.
#include "EngineTestKit.h"
#include "Socks5.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <sys/socket.h>

using namespace tavrine;
using namespace tavrine::testkit;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kUuid = "0f2d5c8e-1b3a-4e6f-9a7c-5d4b3a2c1e0f";
constexpr size_t kTransfer = 200u * 1000 * 1000;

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

    std::vector<double> firstByte;
    for (int i = 0; i < 20; ++i) {
        const int socks = freeLoopbackPort();
        const std::string config = compact(clientConfig(socks, vmessOutbound(serverPort, kUuid)));
        const auto t0 = Clock::now();
        const Json reply = core.call(10 + i, "start", {{"config", config}});
        if (!reply.contains("result")) {
            std::fprintf(stderr, "start: %s\n", reply.dump().c_str());
            return 1;
        }
        std::string error;
        SocksAccount proxy;
        proxy.port = socks;
        Fd s = socks5Connect(proxy, "127.0.0.1", small.port(), std::chrono::seconds(10), error);
        char byte;
        if (!s.valid() || !writeAll(s.get(), "GET / HTTP/1.0\r\n\r\n") || ::recv(s.get(), &byte, 1, 0) != 1) {
            std::fprintf(stderr, "first byte: %s\n", error.c_str());
            return 1;
        }
        firstByte.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    core.closeInput();
    core.waitExit(std::chrono::seconds(10));

    // The same measure for the bare engine started by hand, as the floor
    // that the engine's own start-up sets.
    std::vector<double> bareFirstByte;
    for (int i = 0; i < 20; ++i) {
        const int socks = freeLoopbackPort();
        const auto t0 = Clock::now();
        EngineProcess engine(clientConfig(socks, vmessOutbound(serverPort, kUuid)), socks);
        std::string error;
        SocksAccount proxy;
        proxy.port = socks;
        Fd s = socks5Connect(proxy, "127.0.0.1", small.port(), std::chrono::seconds(10), error);
        char byte;
        if (!engine.ok() || !s.valid() || !writeAll(s.get(), "GET / HTTP/1.0\r\n\r\n")
            || ::recv(s.get(), &byte, 1, 0) != 1) {
            std::fprintf(stderr, "bare first byte: %s %s\n", engine.error().c_str(), error.c_str());
            return 1;
        }
        bareFirstByte.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    const auto median = [](std::vector<double> &v) {
        std::sort(v.begin(), v.end());
        return (v[9] + v[10]) / 2;
    };
    const double bareMedian = median(bareFirstByte);
    const double hostedMedian = median(firstByte);

    std::printf("transfer of %zu MB through the SOCKS inbound (best of 5):\n", kTransfer / 1000000);
    std::printf("  started by tavrine-core  %8.1f MB/s\n", hosted);
    std::printf("  bare engine              %8.1f MB/s\n", bare);
    std::printf("  ratio                    %8.3f   (target >= 0.97)\n", bare > 0 ? hosted / bare : 0.0);
    std::printf("start request to first byte, 20 starts (each replacing the last):\n");
    std::printf("  median                   %8.1f ms  (target < 150 ms)\n", hostedMedian);
    std::printf("  min / max                %8.1f / %.1f ms\n", firstByte.front(), firstByte.back());
    std::printf("  bare engine, spawn to first byte, median %.1f ms\n", bareMedian);
    return 0;
}
