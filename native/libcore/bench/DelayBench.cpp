// Prints the cost of measuring a long server list through tavrine-core:
// 500 loopback servers (one engine process with 500 VMess inbounds), the
// delay requests sent as the desktop program sends them (mode 1, at most
// `concurrency` at once), the wall time against the ideal of
// (servers / concurrency) x one delay, and the peak memory of the core with
// its children, sampled as the list is measured.
//
// Usage: tavrine_delay_bench [servers=500] [concurrency=10] [server wait ms=50]
#include "EngineTestKit.h"
#include "HttpTestServer.h"

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <unistd.h>

using namespace tavrine;
using namespace tavrine::testkit;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kUuid = "7e3b9d24-51a6-4c8f-a2e0-6b1d9c4f3a57";

long residentKb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

// The children every thread of pid started, as the kernel lists them: a
// scan of all of /proc a hundred times a second would take a core from the
// system measured.
std::vector<pid_t> startedBy(pid_t pid)
{
    std::vector<pid_t> out;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = ::opendir(tasks.c_str());
    if (!d)
        return out;
    while (dirent *e = ::readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream children(tasks + "/" + e->d_name + "/children");
        for (pid_t child; children >> child;)
            out.push_back(child);
    }
    ::closedir(d);
    return out;
}

// The core and everything it started.
long treeKb(pid_t root)
{
    long kb = residentKb(root);
    for (pid_t child : startedBy(root))
        kb += treeKb(child);
    return kb;
}

Json serverConfig(const std::vector<int> &ports)
{
    Json inbounds = Json::array();
    for (int port : ports)
        inbounds.push_back({{"listen", "127.0.0.1"},
                            {"port", port},
                            {"protocol", "vmess"},
                            {"settings", {{"clients", Json::array({{{"id", kUuid}, {"alterId", 0}}})}}}});
    return {{"log", {{"loglevel", "none"}, {"access", "none"}}},
            {"inbounds", inbounds},
            {"outbounds", Json::array({{{"protocol", "freedom"}}})}};
}

std::string delayLine(int64_t id, int serverPort, const std::string &url)
{
    const Json config = {{"log", {{"loglevel", "none"}}},
                         {"inbounds", Json::array()},
                         {"outbounds", Json::array({vmessOutbound(serverPort, kUuid)})},
                         {"routing", {{"rules", Json::array({{{"network", "tcp,udp"}, {"outboundTag", "proxy"}}})}}}};
    return compact(Json {{"id", id},
                         {"method", "delay"},
                         {"config", compact(config)},
                         {"url", url},
                         {"timeoutMs", 7000},
                         {"httpMethod", "GET"},
                         {"mode", 1}});
}

class Sender {
public:
    explicit Sender(CoreChild &core)
        : m_core(core)
    { }
    Json call(int64_t id, const std::string &line)
    {
        {
            std::lock_guard lock(m_mutex);
            m_core.sendLine(line);
        }
        return m_core.reply(id, std::chrono::seconds(60));
    }

private:
    CoreChild &m_core;
    std::mutex m_mutex;
};

} // namespace

int main(int argc, char **argv)
{
    const int servers = argc > 1 ? std::atoi(argv[1]) : 500;
    const int concurrency = std::clamp(argc > 2 ? std::atoi(argv[2]) : 10, 1, 32);
    const int waitMs = argc > 3 ? std::atoi(argv[3]) : 50;

    std::vector<int> ports;
    for (int i = 0; i < servers; ++i)
        ports.push_back(freeLoopbackPort());
    EngineProcess remote(serverConfig(ports), ports.back());
    if (!remote.ok()) {
        std::fprintf(stderr, "servers: %s\n", remote.error().c_str());
        return 1;
    }
    HttpTestServer target([waitMs](const HttpRequestSeen &) {
        return HttpAnswer {204, {}, "", 0, std::chrono::milliseconds(waitMs)};
    });
    const std::string url = target.url("/generate_204");

    // The engine's banner and access log would bury the figures.
    const Fd devNull(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    CoreChild core(TAVRINE_CORE_PATH, {}, devNull.get());
    Sender sender(core);
    std::atomic<int64_t> nextId {1};
    const auto measure = [&](int serverIndex, double &seconds) {
        const int64_t id = nextId++;
        const auto t0 = Clock::now();
        const Json reply = sender.call(id, delayLine(id, ports[static_cast<size_t>(serverIndex)], url));
        seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        if (!reply.contains("result"))
            std::fprintf(stderr, "server %d: %s\n", serverIndex, reply.dump().c_str());
        return reply.contains("result");
    };

    // One delay: a single request on its own, to a server not measured
    // before (as every server of a list is), once the core's engine runs.
    double seconds = 0;
    measure(servers - 1, seconds);
    std::vector<double> single;
    for (int i = 0; i < 5; ++i) {
        measure(servers - 2 - i, seconds);
        single.push_back(seconds);
    }
    std::sort(single.begin(), single.end());
    const double oneDelay = single[single.size() / 2];

    std::atomic<int> next {0}, failed {0};
    std::atomic<long> peakKb {0};
    std::atomic<bool> done {false};
    std::vector<long> peakAt; // peak after each fifth of the list
    std::mutex peakMutex;
    std::thread sampler([&] {
        while (!done) {
            const long kb = treeKb(core.pid());
            long seen = peakKb.load();
            while (kb > seen && !peakKb.compare_exchange_weak(seen, kb)) { }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const auto started = Clock::now();
    std::vector<std::thread> workers;
    for (int w = 0; w < concurrency; ++w)
        workers.emplace_back([&] {
            for (int i; (i = next++) < servers;) {
                double s = 0;
                if (!measure(i, s))
                    ++failed;
                if ((i + 1) % std::max(1, servers / 5) == 0) {
                    std::lock_guard lock(peakMutex);
                    peakAt.push_back(peakKb.load());
                }
            }
        });
    for (auto &w : workers)
        w.join();
    const double wall = std::chrono::duration<double>(Clock::now() - started).count();
    done = true;
    sampler.join();

    const double ideal = double(servers) / concurrency * oneDelay;
    std::printf("servers %d, concurrency %d, server wait %d ms, mode 1 (two requests)\n", servers, concurrency, waitMs);
    std::printf("one delay (alone, new server, median of 5): %.0f ms\n", oneDelay * 1000);
    std::printf("wall time: %.2f s; ideal (servers / concurrency x one delay): %.2f s; ratio %.2f (target <= 1.20)\n",
                wall, ideal, wall / ideal);
    std::printf("failed measurements: %d\n", failed.load());
    std::printf("peak memory of tavrine-core and its children: %.1f MB\n", peakKb.load() / 1024.0);
    std::printf("peak memory after each fifth of the list (MB):");
    for (long kb : peakAt)
        std::printf(" %.1f", kb / 1024.0);
    std::printf("\n");
    return failed > 0 ? 1 : 0;
}
