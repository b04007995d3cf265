// Prints the cost of measuring a long server list, for each list length
// given: loopback servers (one engine process with one VMess inbound per
// server), the delay requests sent as the desktop program sends them (at
// most `concurrency` at once), the wall time against the ideal of
// (servers / concurrency) x one delay, and the peak memory, sampled as the
// list is measured.
//
// The same list is measured in four ways, one after the other in one run:
//   - through tavrine-core, as the desktop program asks it (the product);
//   - in this process, by the same shared engine instance the core uses;
//   - in this process, one temporary engine instance per measurement;
//   - in this process, one temporary engine instance per batch of
//     `concurrency` servers, each measured through a dial inbound of its own.
// The last three tell which shape is faster; the first is what the user gets.
//
// Usage: tavrine_delay_bench [servers=500,1000] [concurrency=10]
//                            [server wait ms=50] [mode=0] [shapes=cpib]
// mode as the delay request takes it: 0 one request (the product's default),
// 1 two requests on new connections, 2 the second reusing the first's.
// shapes: c core, p shared instance, i instance per measurement, b batch.
#include "DelayMeter.h"
#include "Engine.h"
#include "EngineTestKit.h"
#include "HttpTestServer.h"
#include "Text.h"

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace tavrine;
using namespace tavrine::testkit;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kUuid = "7e3b9d24-51a6-4c8f-a2e0-6b1d9c4f3a57";
constexpr int32_t kTimeoutMs = 7000; // the product's default time-out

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

// The engine children this process's meters started.
long engineChildrenKb()
{
    long kb = 0;
    for (pid_t pid : engine::Instance::runningPids())
        kb += residentKb(pid);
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

// What the desktop program sends for one server's delay test.
Json delayConfig(int serverPort)
{
    return {{"log", {{"loglevel", "none"}}},
            {"inbounds", Json::array()},
            {"outbounds", Json::array({vmessOutbound(serverPort, kUuid)})},
            {"routing", {{"rules", Json::array({{{"network", "tcp,udp"}, {"outboundTag", "proxy"}}})}}}};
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

struct Setup {
    std::vector<int> ports;
    std::string url;
    int concurrency = 10;
    int32_t mode = 0;
};

struct Figures {
    double oneDelay = 0; // seconds
    double wall = 0;
    int failed = 0;
    long peakKb = 0;
};

// Peak memory while it lives, read a hundred times a second.
class Sampler {
public:
    explicit Sampler(std::function<long()> read)
        : m_read(std::move(read))
        , m_thread([this] {
            while (!m_done) {
                const long kb = m_read();
                m_peak = std::max(m_peak.load(), kb);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        })
    { }
    long finish()
    {
        m_done = true;
        m_thread.join();
        return m_peak;
    }

private:
    std::function<long()> m_read;
    std::atomic<bool> m_done {false};
    std::atomic<long> m_peak {0};
    std::thread m_thread;
};

// One delay: a single measurement on its own, to a server not measured
// before (as every server of a list is), once whatever the shape keeps
// running is up; then the whole list with `concurrency` workers.
Figures measureList(int servers, const Setup &setup, const std::function<bool(int)> &measureOne,
                    const std::function<long()> &memory)
{
    Figures f;
    measureOne(servers - 1);
    std::vector<double> single;
    for (int i = 0; i < 5; ++i) {
        const auto t0 = Clock::now();
        measureOne(servers - 2 - i);
        single.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    std::sort(single.begin(), single.end());
    f.oneDelay = single[single.size() / 2];

    std::atomic<int> next {0}, failed {0};
    Sampler sampler(memory);
    const auto started = Clock::now();
    std::vector<std::thread> workers;
    for (int w = 0; w < setup.concurrency; ++w)
        workers.emplace_back([&] {
            for (int i; (i = next++) < servers;)
                if (!measureOne(i))
                    ++failed;
        });
    for (auto &w : workers)
        w.join();
    f.wall = std::chrono::duration<double>(Clock::now() - started).count();
    f.peakKb = sampler.finish();
    f.failed = failed;
    return f;
}

Figures throughCore(int servers, const Setup &setup)
{
    // The engine's banner and access log would bury the figures.
    const Fd devNull(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    CoreChild core(TAVRINE_CORE_PATH, {}, devNull.get());
    Sender sender(core);
    std::atomic<int64_t> nextId {1};
    const auto measure = [&](int serverIndex) {
        const int64_t id = nextId++;
        const std::string line = compact(Json {{"id", id},
                                               {"method", "delay"},
                                               {"config", compact(delayConfig(setup.ports[size_t(serverIndex)]))},
                                               {"url", setup.url},
                                               {"timeoutMs", kTimeoutMs},
                                               {"httpMethod", "GET"},
                                               {"mode", setup.mode}});
        const Json reply = sender.call(id, line);
        if (!reply.contains("result"))
            std::fprintf(stderr, "core, server %d: %s\n", serverIndex, reply.dump().c_str());
        return reply.contains("result");
    };
    Figures f = measureList(servers, setup, measure, [pid = core.pid()] { return treeKb(pid); });
    core.closeInput();
    core.waitExit(std::chrono::seconds(10));
    return f;
}

Figures withMeter(int servers, const Setup &setup, bool shared)
{
    DelayMeter::Options options;
    options.usePool = shared;
    options.fallbackProbeUrl = setup.url; // never off the machine
    DelayMeter meter(options);
    const auto measure = [&](int serverIndex) {
        DelayRequest request;
        request.config = compact(delayConfig(setup.ports[size_t(serverIndex)]));
        request.url = setup.url;
        request.timeoutMs = kTimeoutMs;
        request.httpMethod = "GET";
        request.mode = setup.mode;
        std::string error;
        if (meter.measure(request, error) >= 0)
            return true;
        std::fprintf(stderr, "%s, server %d: %s\n", shared ? "shared" : "per measurement", serverIndex,
                     error.c_str());
        return false;
    };
    return measureList(servers, setup, measure, [] { return residentKb(::getpid()) + engineChildrenKb(); });
}

// One instance carries a batch of servers: an inbound for each, routed to
// its server's outbound, measured side by side; the next batch starts when
// the whole batch is done.
bool measureBatch(const Setup &setup, int first, int count)
{
    const std::vector<int> listen = freeLoopbackPorts(size_t(count));
    if (listen.size() != size_t(count))
        return false;
    Json inbounds = Json::array(), outbounds = Json::array(), rules = Json::array();
    std::vector<SocksAccount> accounts;
    for (int k = 0; k < count; ++k) {
        const SocksAccount a {listen[size_t(k)], randomHex(8), randomHex(16)};
        accounts.push_back(a);
        const std::string in = "in-" + std::to_string(k), out = "out-" + std::to_string(k);
        inbounds.push_back({{"tag", in},
                            {"protocol", "socks"},
                            {"listen", "127.0.0.1"},
                            {"port", a.port},
                            {"settings",
                             {{"auth", "password"},
                              {"udp", false},
                              {"accounts", Json::array({{{"user", a.user}, {"pass", a.password}}})}}}});
        Json o = vmessOutbound(setup.ports[size_t(first + k)], kUuid);
        o["tag"] = out;
        outbounds.push_back(o);
        rules.push_back({{"type", "field"}, {"inboundTag", {in}}, {"outboundTag", out}});
    }
    const Json config = {{"log", {{"loglevel", "none"}, {"access", "none"}}},
                         {"inbounds", inbounds},
                         {"outbounds", outbounds},
                         {"routing", {{"rules", rules}}}};
    const Deadline deadline = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
    std::string error;
    auto instance = engine::launch(config, 0, {}, listen, error);
    if (!instance) {
        std::fprintf(stderr, "batch at %d: %s\n", first, error.c_str());
        return false;
    }
    std::atomic<bool> ok {true};
    std::vector<std::thread> side;
    for (int k = 0; k < count; ++k)
        side.emplace_back([&, k] {
            std::string e;
            if (measureDelayVia(deadline, accounts[size_t(k)], setup.url, "GET", setup.mode, setup.url, e) < 0) {
                std::fprintf(stderr, "batch, server %d: %s\n", first + k, e.c_str());
                ok = false;
            }
        });
    for (auto &t : side)
        t.join();
    instance->close();
    return ok;
}

Figures perBatch(int servers, const Setup &setup)
{
    Figures f;
    std::vector<double> single;
    for (int i = 0; i < 6; ++i) {
        const auto t0 = Clock::now();
        measureBatch(setup, servers - 1 - i, 1);
        single.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    std::sort(single.begin() + 1, single.end());
    f.oneDelay = single[3];
    Sampler sampler([] { return residentKb(::getpid()) + engineChildrenKb(); });
    const auto started = Clock::now();
    for (int first = 0; first < servers; first += setup.concurrency) {
        const int count = std::min(setup.concurrency, servers - first);
        if (!measureBatch(setup, first, count))
            f.failed += count; // counted by batch: one failure may hide in it
    }
    f.wall = std::chrono::duration<double>(Clock::now() - started).count();
    f.peakKb = sampler.finish();
    return f;
}

void print(const char *shape, int servers, const Setup &setup, const Figures &f)
{
    const double ideal = double(servers) / setup.concurrency * f.oneDelay;
    std::printf("  %-40s %6.0f ms %7.2f s %7.2f s %6.2f %6d %8.1f MB\n", shape, f.oneDelay * 1000, f.wall, ideal,
                f.wall / ideal, f.failed, f.peakKb / 1024.0);
    std::fflush(stdout);
}

std::vector<int> counts(const std::string &list)
{
    std::vector<int> out;
    std::stringstream in(list);
    for (std::string item; std::getline(in, item, ',');)
        if (const int n = std::atoi(item.c_str()); n >= 8)
            out.push_back(n);
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    const std::vector<int> lists = counts(argc > 1 ? argv[1] : "500,1000");
    Setup setup;
    setup.concurrency = std::clamp(argc > 2 ? std::atoi(argv[2]) : 10, 1, 32);
    const int waitMs = argc > 3 ? std::atoi(argv[3]) : 50;
    setup.mode = argc > 4 ? std::atoi(argv[4]) : 0;
    const std::string shapes = argc > 5 ? argv[5] : "cpib";
    if (lists.empty()) {
        std::fprintf(stderr, "usage: %s [servers=500,1000] [concurrency] [server wait ms] [mode] [shapes]\n", argv[0]);
        return 2;
    }

    const int most = *std::max_element(lists.begin(), lists.end());
    // The port finder hands out a few hundred at a time.
    while (setup.ports.size() < size_t(most)) {
        const std::vector<int> more = freeLoopbackPorts(std::min<size_t>(100, size_t(most) - setup.ports.size()));
        if (more.empty()) {
            std::fprintf(stderr, "servers: no free loopback ports\n");
            return 1;
        }
        setup.ports.insert(setup.ports.end(), more.begin(), more.end());
    }
    EngineProcess remote(serverConfig(setup.ports), setup.ports.back());
    if (!remote.ok()) {
        std::fprintf(stderr, "servers: %s\n", remote.error().c_str());
        return 1;
    }
    HttpTestServer target([waitMs](const HttpRequestSeen &) {
        return HttpAnswer {204, {}, "", 0, std::chrono::milliseconds(waitMs)};
    });
    setup.url = target.url("/generate_204");

    int failed = 0;
    for (const int servers : lists) {
        std::printf("servers %d, concurrency %d, server wait %d ms, mode %d (%s)\n", servers, setup.concurrency, waitMs,
                    setup.mode,
                    setup.mode == 1   ? "two requests"
                    : setup.mode == 2 ? "two requests, one connection"
                                      : "one request");
        std::printf("  %-40s %9s %9s %9s %6s %6s %11s\n", "shape", "one delay", "wall", "ideal", "ratio", "failed",
                    "peak memory");
        std::vector<std::pair<const char *, Figures>> rows;
        const auto run = [&](char key, const char *name, const std::function<Figures()> &f) {
            if (shapes.find(key) == std::string::npos)
                return;
            rows.emplace_back(name, f());
            print(name, servers, setup, rows.back().second);
            failed += rows.back().second.failed;
        };
        run('c', "tavrine-core (core and children)", [&] { return throughCore(servers, setup); });
        run('p', "shared instance (this process + engines)", [&] { return withMeter(servers, setup, true); });
        run('i', "instance per measurement", [&] { return withMeter(servers, setup, false); });
        run('b', "instance per batch", [&] { return perBatch(servers, setup); });
        for (const auto &[name, f] : rows)
            if (f.wall > 0 && rows.front().second.wall > 0)
                std::printf("  wall time of \"%s\" / \"%s\": %.2f\n", name, rows.front().first,
                            f.wall / rows.front().second.wall);
    }
    std::printf("targets: through tavrine-core, 500 servers <= 1.10 x ideal; 1,000 servers at concurrency 10 "
                "under 10 s\n");
    return failed > 0 ? 1 : 0;
}
