// Prints the cost of measuring a long server list, for each list length
// given: loopback servers (one engine process with an inbound per server,
// of four kinds: VLESS with REALITY and Vision, VMess, Trojan,
// Shadowsocks), each server's delay configuration built by the desktop
// program's own code from its imported share link, the delay requests sent
// as the desktop program sends them (at most `concurrency` at once), the
// wall time against the ideal of
// (servers / concurrency) x one delay, and the peak memory, sampled as the
// list is measured: the sums of the resident sizes and of the proportional
// ones (shared pages split between the processes sharing them) of the
// measuring process and every process it started; and the processor time
// each way took.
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
#include "BuiltPaths.h"
#include "delay/DelayMeter.h"
#include "engine/Engine.h"
#include "testkit/EngineTestKit.h"
#include "HttpPeer.h"
#include "LoopbackServers.h"
#include "base/Text.h"
#include "engine/ConnectionOptions.h"
#include "engine/EngineConfigBuilder.h"
#include "engine/steps/ConfigSteps.h"
#include "importer/ShareLinkParser.h"
#include "model/Models.h"
#include "settings/Settings.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

using namespace tavrine;
using namespace tavrine::delay;
using namespace tavrine::testkit;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int32_t kTimeoutMs = 7000; // the product's default time-out

// Resident and proportional set sizes: the engine processes map the same
// program, whose pages the plain resident sizes count once per process.
struct Memory {
    long rssKb = 0;
    long pssKb = 0;
    int engines = 0; // engine processes among them
};

long fieldKb(const std::string &file, const char *name)
{
    std::ifstream in(file);
    const size_t length = std::strlen(name);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, length, name) == 0)
            return std::atol(line.c_str() + length);
    return 0;
}

Memory memoryOf(pid_t pid)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    return {fieldKb(proc + "/status", "VmRSS:"), fieldKb(proc + "/smaps_rollup", "Pss:")};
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

// A process and everything it started, but for the subtree of skip.
Memory treeMemory(pid_t root, pid_t skip = -1)
{
    Memory m = memoryOf(root);
    for (pid_t child : startedBy(root)) {
        if (child == skip)
            continue;
        const Memory c = treeMemory(child, skip);
        m.rssKb += c.rssKb;
        m.pssKb += c.pssKb;
        m.engines += c.engines + (processName(child) == "tavrine-engine");
    }
    return m;
}

// One engine with an inbound per server, every connection to the target.
Json serverConfig(const std::vector<int> &ports, const std::vector<bench::Reality> &reality, int targetPort)
{
    QJsonArray inbounds;
    for (size_t i = 0; i < ports.size(); ++i)
        inbounds << bench::inboundOf(int(i), ports[i], reality[i]);
    return Json::parse(QJsonDocument(bench::serverConfig(inbounds, targetPort)).toJson().toStdString());
}

// What the desktop program sends for each server's delay test: its
// configuration from the imported link, with the delay test's tweaks of
// the default settings.
bool delayConfigs(const std::vector<int> &ports, const std::vector<bench::Reality> &reality,
                  std::vector<std::string> &out)
{
    QTemporaryDir home;
    Settings settings(home.filePath(QStringLiteral("settings.json")));
    ConnectionOptions options(settings);
    const ConfigTweaks tweaks = options.configTweaks(nullptr, true);
    for (size_t i = 0; i < ports.size(); ++i) {
        const QString link = bench::linkOf(int(i), ports[i], reality[i]);
        const auto parsed = ShareLinkParser::parse(link);
        if (!parsed) {
            std::fprintf(stderr, "not read: %s\n", qPrintable(link));
            return false;
        }
        Profile profile;
        profile.id = QStringLiteral("server-%1").arg(i);
        profile.name = parsed->first;
        profile.outbound = parsed->second;
        out.push_back(
            EngineConfigBuilder::applyTweaks(EngineConfigBuilder::buildForDelayTest(profile, QString()), tweaks)
                .toStdString());
    }
    return true;
}

// The outbound a delay configuration measures: the share link's proxy.
Json proxyOf(const std::string &config)
{
    const Json parsed = Json::parse(config, nullptr, false);
    if (parsed.is_object() && parsed.contains("outbounds") && parsed["outbounds"].is_array())
        for (const Json &o : parsed["outbounds"])
            if (o.is_object() && textOf(o, "tag") == "proxy")
                return o;
    return Json::object();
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
    std::vector<std::string> configs; // as the desktop program sends them
    std::string url;
    int concurrency = 10;
    int32_t mode = 0;
};

struct Figures {
    double oneDelay = 0; // seconds
    double wall = 0;
    double cpu = 0; // seconds of this process and the children it reaped
    int failed = 0;
    Memory peak;
};

// Peak memory while it lives, read a hundred times a second.
class Sampler {
public:
    explicit Sampler(std::function<Memory()> read)
        : m_read(std::move(read))
        , m_thread([this] {
            while (!m_done) {
                const Memory m = m_read();
                {
                    std::lock_guard lock(m_mutex);
                    m_peak.rssKb = std::max(m_peak.rssKb, m.rssKb);
                    m_peak.pssKb = std::max(m_peak.pssKb, m.pssKb);
                    m_peak.engines = std::max(m_peak.engines, m.engines);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        })
    { }
    Memory finish()
    {
        m_done = true;
        m_thread.join();
        return m_peak;
    }

private:
    std::function<Memory()> m_read;
    std::atomic<bool> m_done {false};
    std::mutex m_mutex;
    Memory m_peak;
    std::thread m_thread;
};

// One delay: a single measurement on its own, to a server not measured
// before (as every server of a list is), once whatever the shape keeps
// running is up; then the whole list with `concurrency` workers.
Figures measureList(int servers, const Setup &setup, const std::function<bool(int)> &measureOne,
                    const std::function<Memory()> &memory)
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
    f.peak = sampler.finish();
    f.failed = failed;
    return f;
}

Figures throughCore(int servers, const Setup &setup)
{
    // The engine's banner and access log would bury the figures.
    const Fd devNull(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    // Another build's core, to compare with, when the environment names one.
    const char *other = std::getenv("TAVRINE_BENCH_CORE");
    CoreChild core(other && *other ? other : TAVRINE_CORE_PATH, {}, devNull.get());
    Sender sender(core);
    std::atomic<int64_t> nextId {1};
    const auto measure = [&](int serverIndex) {
        const int64_t id = nextId++;
        const std::string line = compact(Json {{"id", id},
                                               {"method", "delay"},
                                               {"config", setup.configs[size_t(serverIndex)]},
                                               {"url", setup.url},
                                               {"timeoutMs", kTimeoutMs},
                                               {"httpMethod", "GET"},
                                               {"mode", setup.mode},
                                               {"everyAddress", true}});
        const Json reply = sender.call(id, line);
        if (!reply.contains("result"))
            std::fprintf(stderr, "core, server %d: %s\n", serverIndex, reply.dump().c_str());
        return reply.contains("result");
    };
    Figures f = measureList(servers, setup, measure, [pid = core.pid()] { return treeMemory(pid); });
    core.closeInput();
    core.waitExit(std::chrono::seconds(10));
    return f;
}

Figures withMeter(int servers, const Setup &setup, pid_t remote, bool shared)
{
    DelayMeter::Options options;
    options.usePool = shared;
    options.fallbackProbeUrl = setup.url; // never off the machine
    DelayMeter meter(options);
    const auto measure = [&](int serverIndex) {
        DelayRequest request;
        request.config = setup.configs[size_t(serverIndex)];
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
    return measureList(servers, setup, measure, [remote] { return treeMemory(::getpid(), remote); });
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
        inbounds.push_back(engine::accountsInbound(in, a.port, Json::array({engine::accountJson(a)})));
        Json o = proxyOf(setup.configs[size_t(first + k)]);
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

Figures perBatch(int servers, const Setup &setup, pid_t remote)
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
    Sampler sampler([remote] { return treeMemory(::getpid(), remote); });
    const auto started = Clock::now();
    for (int first = 0; first < servers; first += setup.concurrency) {
        const int count = std::min(setup.concurrency, servers - first);
        if (!measureBatch(setup, first, count))
            f.failed += count; // counted by batch: one failure may hide in it
    }
    f.wall = std::chrono::duration<double>(Clock::now() - started).count();
    f.peak = sampler.finish();
    return f;
}

void print(const char *shape, int servers, const Setup &setup, const Figures &f)
{
    const double ideal = double(servers) / setup.concurrency * f.oneDelay;
    std::printf("  %-40s %6.0f ms %7.2f s %7.2f s %6.2f %6d %7.1f MB %7.1f MB %7.1f s %7d\n", shape,
                f.oneDelay * 1000, f.wall, ideal, f.wall / ideal, f.failed, f.peak.rssKb / 1024.0,
                f.peak.pssKb / 1024.0, f.cpu, f.peak.engines);
    std::fflush(stdout);
}

// Processor seconds of this process and of every child reaped so far (the
// core reaps its engines, and this process the core).
double cpuSeconds()
{
    double total = 0;
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage u {};
        ::getrusage(who, &u);
        total += double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    }
    return total;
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
    QCoreApplication app(argc, argv); // the sites' threads run event loops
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
    const test::TestCertificate borrowedCertificate = test::TestCertificate::make();
    if (borrowedCertificate.certificate.isNull()) {
        std::fprintf(stderr, "openssl made no certificate for the site REALITY borrows\n");
        return 1;
    }
    bench::Site target(waitMs, nullptr);
    bench::Site borrowed(0, &borrowedCertificate);
    target.start();
    borrowed.start();
    if (!target.listening() || !borrowed.listening()) {
        std::fprintf(stderr, "the loopback sites did not listen\n");
        return 1;
    }
    // Each REALITY server has keys and a short id of its own, as servers
    // of one subscription on machines of their own do.
    std::vector<bench::Reality> reality;
    for (size_t i = 0; i < setup.ports.size(); ++i) {
        reality.push_back({borrowed.port(), bench::x25519(), QString::number(0x6ba8517900000000ULL + i, 16)});
        if (reality.back().keys.open.size() != 32) {
            std::fprintf(stderr, "no X25519 keys for REALITY\n");
            return 1;
        }
    }
    if (!delayConfigs(setup.ports, reality, setup.configs))
        return 1;
    EngineProcess remote(serverConfig(setup.ports, reality, target.port()), setup.ports.back());
    if (!remote.ok()) {
        std::fprintf(stderr, "servers: %s\n", remote.error().c_str());
        return 1;
    }
    setup.url = "http://127.0.0.1:" + std::to_string(target.port()) + "/generate_204";

    int failed = 0;
    for (const int servers : lists) {
        std::printf("servers %d, concurrency %d, server wait %d ms, mode %d (%s)\n", servers, setup.concurrency, waitMs,
                    setup.mode,
                    setup.mode == 1   ? "two requests"
                    : setup.mode == 2 ? "two requests, one connection"
                                      : "one request");
        std::printf("  %-40s %9s %9s %9s %6s %6s %10s %10s %9s %7s\n", "shape", "one delay", "wall", "ideal", "ratio",
                    "failed", "peak RSS", "peak PSS", "CPU", "engines");
        std::vector<std::pair<const char *, Figures>> rows;
        const auto run = [&](char key, const char *name, const std::function<Figures()> &f) {
            if (shapes.find(key) == std::string::npos)
                return;
            const double cpu = cpuSeconds();
            rows.emplace_back(name, f());
            rows.back().second.cpu = cpuSeconds() - cpu;
            print(name, servers, setup, rows.back().second);
            failed += rows.back().second.failed;
        };
        // Each shape's CPU counts from its start until its processes ended.
        run('c', "tavrine-core (core and children)", [&] { return throughCore(servers, setup); });
        run('p', "shared instance (this process + engines)",
            [&] { return withMeter(servers, setup, remote.pid(), true); });
        run('i', "instance per measurement", [&] { return withMeter(servers, setup, remote.pid(), false); });
        run('b', "instance per batch", [&] { return perBatch(servers, setup, remote.pid()); });
        for (const auto &[name, f] : rows)
            if (f.wall > 0 && rows.front().second.wall > 0)
                std::printf("  wall time of \"%s\" / \"%s\": %.2f\n", name, rows.front().first,
                            f.wall / rows.front().second.wall);
    }
    std::printf("targets: through tavrine-core, 500 servers <= 1.10 x ideal; 1,000 servers at concurrency 10 "
                "under 10 s\n");
    return failed > 0 ? 1 : 0;
}
