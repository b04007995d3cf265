// Prints what the TUN costs, for every way of making it side by side in one
// run: the engine's own TUN inbound, our TUN-to-SOCKS forwarder, and the
// outside providers sing-box and tun2proxy run by a child core in front of
// its engine's SOCKS inbound. For each, on the same engine: a 200 MB
// download through the TUN against the same download straight through that
// engine's SOCKS inbound (best of three alternating rounds, the ratio) and
// the CPU seconds per GB of each; the same over IPv6; connections per
// second; UDP echo round trips per second; ICMP echo through the TUN; the
// resident sizes. A SOCKS-only engine with its inbound counters on takes
// part in the rounds as the reference. Runs in network and mount namespaces
// of its own with the server and the download's source in a second network
// namespace; needs root. Then each TUN provider (ENGINE, SINGBOX,
// TUN2PROXY) run with the configuration the desktop program builds with
// default settings (torrent bypass on), the same download through its TUN
// beside its own SOCKS inbound and the reference. Last, the forwarder's heap
// at rest, under 1,000 concurrent connections and a UDP flood, and after
// they closed.
#include "BuiltPaths.h"
#include "engine/Engine.h"
#include "delay/EngineHost.h"
#include "testkit/EngineTestKit.h"
#include "tun/Forwarder.h"
#include "testkit/NetnsKit.h"
#include "base/Socks5.h"

#include "base/ChildProcess.h"
#include "engine/EngineTun.h"

#include <arpa/inet.h>
#include <cstring>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <netinet/in.h>
#include <optional>
#include <sstream>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <thread>
#include <tuple>
#include <unistd.h>

using namespace tavrine;
using namespace tavrine::testkit;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kUuid = "0f2d5c8e-1b3a-4e6f-9a7c-5d4b3a2c1e0f";
constexpr size_t kTransfer = 200u * 1000 * 1000;
constexpr int kBigPort = 8080, kSmallPort = 8081, kEchoPort = 7000, kVmessPort = 10086;

// Serves size bytes after each request's blank line.
const char *kSource = R"(
import socket, sys, threading
host, port, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
chunk = memoryview(b'x' * (1 << 20))
def serve(c):
    try:
        data = b''
        while b'\r\n\r\n' not in data:
            d = c.recv(4096)
            if not d: return
            data += d
        c.sendall(b'HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n' % size)
        left = size
        while left > 0:
            n = min(left, len(chunk))
            c.sendall(chunk[:n])
            left -= n
    finally:
        c.close()
s = socket.socket(socket.AF_INET6 if ':' in host else socket.AF_INET)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((host, port))
s.listen(1024)
while True:
    c, _ = s.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
)";

// UDP echo on host:port.
const char *kUdpEcho = R"(
import socket, sys
s = socket.socket(socket.AF_INET6 if ':' in sys.argv[1] else socket.AF_INET, socket.SOCK_DGRAM)
s.bind((sys.argv[1], int(sys.argv[2])))
while True:
    d, a = s.recvfrom(65536)
    s.sendto(d, a)
)";

// Reads an answer from fd until its end, or until want bytes of body came
// (the engine holds a connection the server closed for a moment, waiting
// for the client's side); its body length.
long long drain(int fd, long long want = -1)
{
    const std::string request = "GET / HTTP/1.0\r\n\r\n";
    if (!writeAll(fd, request))
        return -1;
    static std::vector<char> buf(1 << 20);
    long long total = 0;
    std::string head;
    bool inBody = false;
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n <= 0)
            break;
        if (inBody) {
            total += n;
            if (want >= 0 && total >= want)
                break;
            continue;
        }
        head.append(buf.data(), static_cast<size_t>(n));
        if (const auto end = head.find("\r\n\r\n"); end != std::string::npos) {
            total += static_cast<long long>(head.size() - end - 4);
            inBody = true;
            if (want >= 0 && total >= want)
                break;
        }
    }
    return total;
}

Fd direct(const std::string &host, int port)
{
    std::string error;
    return connectTcp(host, port, std::chrono::seconds(10), error);
}

double engineCpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

// This process's CPU seconds: the download's reader and, for ours, the
// forwarder's thread.
double ownCpuSeconds()
{
    rusage u {};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Measure {
    double mbps = 0;
    double cpuPerGb = 0; // the engine's
    double allCpuPerGb = 0; // the engine's, the provider's, the core's and this process's
};

// The processes whose CPU a way of making the TUN costs: the engine first,
// then a provider and the core that runs them, where there are.
struct Processes {
    pid_t engine = -1;
    std::vector<pid_t> others;
};

double cpuOf(const std::vector<pid_t> &pids)
{
    double total = 0;
    for (const pid_t pid : pids)
        total += engineCpuSeconds(pid);
    return total;
}

template <typename Connect> Measure download(const Processes &processes, Connect connect)
{
    const double cpu0 = engineCpuSeconds(processes.engine), others0 = cpuOf(processes.others), own0 = ownCpuSeconds();
    const auto t0 = Clock::now();
    Fd fd = connect();
    const long long got = fd.valid() ? drain(fd.get()) : -1;
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = engineCpuSeconds(processes.engine) - cpu0;
    const double own = ownCpuSeconds() - own0 + cpuOf(processes.others) - others0;
    if (got != static_cast<long long>(kTransfer)) {
        std::fprintf(stderr, "download failed: %lld bytes\n", got);
        return {};
    }
    return {kTransfer / seconds / 1e6, cpu / (kTransfer / 1e9), (cpu + own) / (kTransfer / 1e9)};
}

template <typename Connect> Measure download(delay::EngineHost &host, Connect connect)
{
    return download(Processes {host.enginePid(), {}}, connect);
}

// Inside the routes of the engine's TUN and our forwarder; no host has it.
const std::string kNobodyOnLink = "10.9.0.77";

Json client(const std::string &peer, int socksPort, bool tun)
{
    Json c = clientConfig(socksPort, vmessOutbound(kVmessPort, kUuid));
    c["outbounds"][0]["settings"]["vnext"][0]["address"] = peer;
    c["inbounds"][0]["tag"] = "socks-in";
    c["inbounds"][0]["settings"]["udp"] = true;
    c["inbounds"][0]["settings"]["ip"] = "127.0.0.1";
    c["routing"]["rules"][0]["inboundTag"] = Json::array({"tun-in", "socks-in"});
    if (tun)
        c["inbounds"].push_back({{"tag", "tun-in"},
                                 {"protocol", "tun"},
                                 {"settings",
                                  {{"name", "tvbench0"},
                                   {"mtu", 1500},
                                   {"gateway", Json::array({"10.199.36.1/30", "fd74:6176:7269::1/126"})},
                                   {"autoSystemRoutingTable", Json::array({"10.9.0.0/24", "fd00:9::/64"})}}}});
    return c;
}

struct Heap {
    double inUseMb = 0;
    double rssMb = 0;
};

// The heap in use (one arena, see main) and the resident size once free
// pages went back.
Heap heapNow()
{
    ::malloc_trim(0);
    Heap h;
    h.inUseMb = double(::mallinfo2().uordblks) / 1e6;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            h.rssMb = std::stod(line.substr(6)) / 1e3;
    return h;
}

sockaddr_in addressOf(const std::string &ip, int port)
{
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, ip.c_str(), &to.sin_addr);
    return to;
}

// 1,000 concurrent echoed connections and a flood of UDP from 400 source
// ports through a forwarder of this process; its heap before, at the peak
// and after everything closed.
bool measureMemory(const std::string &peer)
{
    constexpr uint32_t kMark = 0x7476;
    Json engine = Json::parse(R"({"log":{"loglevel":"warning"},"outbounds":[{"protocol":"freedom"}]})");
    engine["outbounds"][0]["streamSettings"] = {{"sockopt", {{"mark", kMark}}}};
    const int socks = freeLoopbackPort();
    engine["inbounds"] = Json::array({{{"listen", "127.0.0.1"},
                                       {"port", socks},
                                       {"protocol", "socks"},
                                       {"settings", {{"auth", "noauth"}, {"udp", true}, {"ip", "127.0.0.1"}}}}});
    EngineProcess socksEngine(engine, socks);
    if (!socksEngine.ok()) {
        std::fprintf(stderr, "socks engine: %s\n", socksEngine.error().c_str());
        return false;
    }
    tun::ForwarderConfig config;
    config.name = "tvbench1";
    config.addresses = {"10.199.37.1/30"};
    config.routes = {peer + "/32"};
    config.socks = {socks, "", ""};
    config.mark = kMark;
    config.udpIdle = config.dnsIdle = std::chrono::milliseconds(1000);
    std::string error;
    auto forwarder = tun::Forwarder::start(config, error);
    if (!forwarder) {
        std::fprintf(stderr, "forwarder: %s\n", error.c_str());
        return false;
    }
    const sockaddr_in to = addressOf(peer, kEchoPort);
    const auto echoAll = [&](int count, std::vector<Fd> &sockets) {
        for (int i = 0; i < count; ++i) {
            Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            if (::connect(s.get(), reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0)
                return false;
            sockets.push_back(std::move(s));
        }
        const std::string message = "hello";
        for (auto &s : sockets)
            if (!writeAll(s.get(), message))
                return false;
        for (auto &s : sockets) {
            std::string got(message.size(), '\0');
            if (!readExact(s.get(), got.data(), got.size()) || got != message)
                return false;
        }
        return true;
    };
    const auto allClosed = [&] { return forwarder->tcpSessions() == 0 && forwarder->udpFlows() == 0; };

    // At rest after a first connection, so what is made once counts as idle.
    {
        std::vector<Fd> one;
        if (!echoAll(1, one))
            return false;
    }
    waitFor(allClosed, std::chrono::seconds(20));
    const Heap idle = heapNow();

    std::vector<Fd> sockets;
    if (!echoAll(1000, sockets)) {
        std::fprintf(stderr, "1000 connections: failed after %zu\n", sockets.size());
        return false;
    }
    std::vector<Fd> senders;
    for (int i = 0; i < 400; ++i)
        senders.emplace_back(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const std::string datagram(512, 'u');
    for (int round = 0; round < 20; ++round)
        for (auto &s : senders)
            ::sendto(s.get(), datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    const int64_t sessions = forwarder->tcpSessions(), flows = forwarder->udpFlows();
    const Heap peak = heapNow();
    sockets.clear();
    senders.clear();
    const bool closed = waitFor(allClosed, std::chrono::seconds(30));
    const Heap after = heapNow();

    std::printf("forwarder memory (heap in use / resident)\n");
    std::printf("  at rest:                            %8.2f / %8.2f MB\n", idle.inUseMb, idle.rssMb);
    std::printf("  %lld connections, %lld UDP flows:  %8.2f / %8.2f MB\n", static_cast<long long>(sessions),
                static_cast<long long>(flows), peak.inUseMb, peak.rssMb);
    std::printf("  after they closed%s:                %8.2f / %8.2f MB (heap %+.2f MB against rest)\n",
                closed ? "" : " (NOT ALL)", after.inUseMb, after.rssMb, after.inUseMb - idle.inUseMb);
    return closed;
}

constexpr int kFetches = 200, kEchoes = 1000;

void best(Measure &kept, const Measure &m)
{
    if (m.mbps > 0 && (kept.mbps == 0 || m.cpuPerGb < kept.cpuPerGb))
        kept.cpuPerGb = m.cpuPerGb;
    if (m.mbps > 0 && (kept.mbps == 0 || m.allCpuPerGb < kept.allCpuPerGb))
        kept.allCpuPerGb = m.allCpuPerGb;
    kept.mbps = std::max(kept.mbps, m.mbps);
}

double ratio(double a, double b)
{
    return b > 0 ? a / b : 0;
}

template <typename Connect> double connectionsPerSecond(Connect connect)
{
    int done = 0;
    const auto t0 = Clock::now();
    for (int i = 0; i < kFetches; ++i) {
        Fd fd = connect();
        done += fd.valid() && drain(fd.get(), 1) == 1;
    }
    return done / std::chrono::duration<double>(Clock::now() - t0).count();
}

struct Echoes {
    double perSecond = 0;
    int lost = 0;
};

// Sequential UDP echoes of 512 bytes to the peer's echo port, straight
// (into the TUN) or through a SOCKS5 UDP association.
Echoes udpEchoes(const std::string &peer, const SocksAccount *socks)
{
    Echoes out;
    Fd control;
    sockaddr_in to = addressOf(peer, kEchoPort);
    std::string header;
    if (socks) {
        std::string error;
        control = connectTcp("127.0.0.1", socks->port, std::chrono::seconds(5), error);
        const bool login = !socks->user.empty();
        unsigned char hello[] = {5, 1, static_cast<unsigned char>(login ? 2 : 0)}, answer[2];
        unsigned char associate[] = {5, 3, 0, 1, 0, 0, 0, 0, 0, 0}, reply[10];
        // RFC 1929: version 1, the user and the password, each after its length.
        const std::string account = std::string(1, '\1') + char(socks->user.size()) + socks->user
            + char(socks->password.size()) + socks->password;
        char accepted[2] = {0, 1};
        if (!control.valid() || !writeAll(control.get(), std::string(reinterpret_cast<char *>(hello), 3))
            || !readExact(control.get(), reinterpret_cast<char *>(answer), 2)
            || (login
                && (!writeAll(control.get(), account) || !readExact(control.get(), accepted, 2) || accepted[1] != 0))
            || !writeAll(control.get(), std::string(reinterpret_cast<char *>(associate), 10))
            || !readExact(control.get(), reinterpret_cast<char *>(reply), 10) || reply[1] != 0) {
            out.lost = kEchoes;
            return out;
        }
        std::memcpy(&to.sin_addr, reply + 4, 4);
        std::memcpy(&to.sin_port, reply + 8, 2);
        header = std::string("\0\0\0\1", 4);
        in_addr ip {};
        ::inet_pton(AF_INET, peer.c_str(), &ip);
        header.append(reinterpret_cast<const char *>(&ip), 4);
        const uint16_t port = htons(kEchoPort);
        header.append(reinterpret_cast<const char *>(&port), 2);
    }
    Fd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    timeval wait {0, 500000};
    ::setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    const std::string datagram = header + std::string(512, 'u');
    std::vector<char> buf(2048);
    const auto t0 = Clock::now();
    for (int i = 0; i < kEchoes; ++i) {
        ::sendto(s.get(), datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
        const ssize_t n = ::recv(s.get(), buf.data(), buf.size(), 0);
        out.lost += n != static_cast<ssize_t>(datagram.size());
    }
    out.perSecond = (kEchoes - out.lost) / std::chrono::duration<double>(Clock::now() - t0).count();
    return out;
}

// Five ICMP echoes to host, one at a time: how many came back and their
// mean round trip.
std::string pingThrough(const std::string &host)
{
    Fd s(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
    if (!s.valid())
        return "no raw socket";
    timeval wait {1, 0};
    ::setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    const sockaddr_in to = addressOf(host, 0);
    int answered = 0;
    double total = 0;
    for (uint16_t seq = 1; seq <= 5; ++seq) {
        unsigned char echo[16] = {8, 0, 0, 0, 0x74, 0x76, static_cast<unsigned char>(seq >> 8),
                                  static_cast<unsigned char>(seq)};
        uint32_t sum = 0;
        for (size_t i = 0; i < sizeof echo; i += 2)
            sum += (echo[i] << 8) | echo[i + 1];
        sum = (sum & 0xffff) + (sum >> 16);
        sum = ~((sum & 0xffff) + (sum >> 16)) & 0xffff;
        echo[2] = static_cast<unsigned char>(sum >> 8);
        echo[3] = static_cast<unsigned char>(sum);
        const auto t0 = Clock::now();
        ::sendto(s.get(), echo, sizeof echo, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
        unsigned char buf[1500];
        for (;;) {
            const ssize_t n = ::recv(s.get(), buf, sizeof buf, 0);
            if (n <= 0)
                break;
            const size_t ihl = (buf[0] & 0xf) * 4u;
            if (static_cast<size_t>(n) >= ihl + 8 && buf[ihl] == 0 && buf[ihl + 6] == echo[6]
                && buf[ihl + 7] == echo[7]) {
                ++answered;
                total += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                break;
            }
        }
    }
    char line[96];
    std::snprintf(line, sizeof line, "%d of 5 answered%s", answered, answered ? "," : "");
    std::string out = line;
    if (answered) {
        std::snprintf(line, sizeof line, " mean round trip %.2f ms", total / answered);
        out += line;
    }
    return out;
}

double residentMb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1e3;
    return 0;
}

struct StackFigures {
    std::string name;
    Measure socks, tun, socks6, tun6;
    double connSocks = 0, connTun = 0;
    Echoes udpSocks, udpTun;
    std::string icmp, icmpNobody;
    double rssMb = 0, providerRssMb = 0;
};

// The process id of parent's child running program, or -1.
pid_t childRunning(pid_t parent, const std::string &program)
{
    DIR *dir = ::opendir("/proc");
    pid_t found = -1;
    while (const dirent *e = dir ? ::readdir(dir) : nullptr) {
        const pid_t pid = std::atoi(e->d_name);
        std::error_code ec;
        if (pid <= 0 || std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).filename() != program
            || ec)
            continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        std::istringstream rest(close == std::string::npos ? "" : line.substr(close + 2));
        std::string state;
        pid_t ppid = 0;
        if (rest >> state >> ppid && ppid == parent && state != "Z") {
            found = pid;
            break;
        }
    }
    if (dir)
        ::closedir(dir);
    return found;
}

// On the peer's loopback, where only a tunnel leads: the peer refuses them
// to anything that arrives over the link, so a provider that let traffic
// past it would show as a failure, not as a figure.
const std::string kSite = "10.77.0.1", kSite6 = "fd00:77::1", kNobody = "10.77.0.9";

// What the desktop program sends for an outside provider: the SOCKS inbound
// tun-in with an account, and tavrineTun naming the provider.
Json providerClient(const std::string &peer, const SocksAccount &account, const char *provider)
{
    Json c = clientConfig(account.port, vmessOutbound(kVmessPort, kUuid));
    c["outbounds"][0]["settings"]["vnext"][0]["address"] = peer;
    c["inbounds"][0]["settings"] = {{"auth", "password"},
                                    {"accounts", Json::array({{{"user", account.user}, {"pass", account.password}}})},
                                    {"udp", true},
                                    {"ip", "127.0.0.1"}};
    c["tavrineTun"] = {{"provider", provider},
                       {"name", "tvbench2"},
                       {"address", Json::array({"172.19.0.1/30", "fdfe:dcba:9876::1/126"})},
                       {"mtu", 1500}};
    return c;
}

// Outside the LAN ranges, which the product's routing sends around the
// server; like the site above, only a tunnel leads there.
const std::string kPublicSite = "198.51.100.80";

// The configuration the desktop program builds with default settings for a
// TUN through provider to the peer's VMess server; discarded when none came.
// Its settings and the engine's logs live in home.
Json productConfig(const std::string &home, const std::string &peer, const char *provider)
{
    SpawnSpec run;
    run.argv = {TAVRINE_PRODUCT_CONFIG_PATH, home, "TUN", provider, peer, std::to_string(kVmessPort), kUuid};
    run.env = processEnvironment();
    run.stderrToParent = true;
    const RunResult built = runToEnd(run, "", std::chrono::seconds(30));
    if (built.exitCode != 0) {
        std::fprintf(stderr, "no product configuration for %s: %s\n", provider, built.error.c_str());
        return Json(Json::value_t::discarded);
    }
    return Json::parse(built.output, nullptr, false);
}

// The product's local SOCKS inbound in a configuration it built.
std::optional<SocksAccount> socksOf(const Json &config)
{
    for (const Json &in : config.value("inbounds", Json::array())) {
        if (in.value("protocol", "") != "socks")
            continue;
        SocksAccount account {in.value("port", 0), "", ""};
        const Json settings = in.value("settings", Json::object());
        if (settings.value("auth", "") == "password" && !settings.value("accounts", Json::array()).empty()) {
            account.user = settings["accounts"][0].value("user", "");
            account.password = settings["accounts"][0].value("pass", "");
        }
        return account;
    }
    return std::nullopt;
}

int processRules(const Json &config)
{
    int n = 0;
    for (const Json &rule : config.value("routing", Json::object()).value("rules", Json::array()))
        n += rule.contains("process");
    return n;
}

struct ProductFigures {
    std::string name;
    int rulesByProgram = 0;
    Measure socks, tun;
};

// Each provider with the product's default configuration under a child
// core: downloads through its TUN and through its engine's SOCKS inbound,
// taking turns with the reference's.
bool measureProduct(const TempDir &dir, const std::string &peer, const std::function<Measure()> &reference,
                    Measure &referenceBest, std::vector<ProductFigures> &out)
{
    const struct {
        const char *provider, *program;
    } providers[] = {{"ENGINE", nullptr}, {"SINGBOX", "sing-box"}, {"TUN2PROXY", "tun2proxy-bin"}};
    // The engine's and the providers' logs would bury the figures.
    const Fd devNull(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    for (const auto &p : providers) {
        std::filesystem::create_directories(dir.file("home"));
        const Json config = productConfig(dir.file("home"), peer, p.provider);
        const std::optional<SocksAccount> account = config.is_discarded() ? std::nullopt : socksOf(config);
        if (!account) {
            std::fprintf(stderr, "%s: the product built no configuration with a SOCKS inbound\n", p.provider);
            return false;
        }
        ProductFigures f;
        f.name = std::string(p.provider) + ", default settings";
        f.rulesByProgram = processRules(config);
        CoreChild core(TAVRINE_CORE_PATH, {}, devNull.get());
        if (!core.ok() || !core.call(1, "setup", {{"assetDir", std::string(TAVRINE_GEO_DIR)}}).contains("result")) {
            std::fprintf(stderr, "no core for %s\n", p.provider);
            return false;
        }
        const Json started = core.call(2, "start", {{"config", compact(config)}});
        if (!started.contains("result")) {
            std::fprintf(stderr, "start (%s): %s\n", p.provider, started.dump().c_str());
            return false;
        }
        Processes processes {childRunning(core.pid(), "tavrine-engine"), {core.pid()}};
        if (p.program)
            processes.others.push_back(childRunning(core.pid(), p.program));
        if (processes.engine < 0 || (p.program && processes.others.back() < 0)) {
            std::fprintf(stderr, "%s: no engine or provider under the core\n", p.provider);
            return false;
        }
        if (!waitFor([] { return direct(kPublicSite, kSmallPort).valid(); }, std::chrono::seconds(15))) {
            std::fprintf(stderr, "%s: the site is not reached through the TUN\n", p.provider);
            return false;
        }
        std::string error;
        for (int round = 0; round < 3; ++round) {
            best(referenceBest, reference());
            best(f.socks, download(processes, [&] {
                     return socks5Connect(*account, kPublicSite, kBigPort, std::chrono::seconds(10), error);
                 }));
            best(f.tun, download(processes, [&] { return direct(kPublicSite, kBigPort); }));
        }
        core.call(3, "stop");
        out.push_back(f);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // --default-settings: only the rows of the product's configuration and
    // the reference they are held to.
    const bool onlyDefaults = argc > 1 && std::string(argv[1]) == "--default-settings";
    // One heap arena, so that the forwarder thread's memory shows in the
    // figures this process reads.
    ::mallopt(M_ARENA_MAX, 1);
    std::string error;
    // Mounts too: tun2proxy pins its DNS by a mount over resolv.conf.
    if (!enterPrivateNetwork(error) || !enterPrivateMounts(error)) {
        std::fprintf(stderr, "%s (run as root)\n", error.c_str());
        return 1;
    }
    PeerHost peer;
    TempDir dir;
    if (!peer.ok())
        return 1;
    Json server = vmessServer(kVmessPort, kUuid);
    server["inbounds"][0]["listen"] = peer.address();
    std::ofstream(dir.file("server.json")) << compact(server);
    auto vmess = peer.run({tavrine::engine::program(), "-config", dir.file("server.json")});
    auto big = peer.run(
        {"/usr/bin/python3", "-c", kSource, peer.address(), std::to_string(kBigPort), std::to_string(kTransfer)});
    auto small = peer.run({"/usr/bin/python3", "-c", kSource, peer.address(), std::to_string(kSmallPort), "1"});
    auto echo = peer.echoServer(kEchoPort);
    const std::string peer6 = peer.address6();
    auto big6 =
        peer.run({"/usr/bin/python3", "-c", kSource, peer6, std::to_string(kBigPort), std::to_string(kTransfer)});
    const std::string link = peer.link() + "1";
    if (peer.shell("ip addr add " + kSite + "/32 dev lo && ip -6 addr add " + kSite6 + "/128 dev lo nodad"
                   + " && for v in -4 -6; do ip $v rule add pref 100 lookup local && ip $v rule del pref 0; done"
                   + " && ip addr add " + kPublicSite + "/32 dev lo"
                   + " && ip rule add pref 50 iif " + link + " to " + kSite + " prohibit"
                   + " && ip rule add pref 50 iif " + link + " to " + kPublicSite + " prohibit"
                   + " && ip -6 rule add pref 50 iif " + link + " to " + kSite6 + " prohibit")
        != 0) {
        std::fprintf(stderr, "no site on the peer\n");
        return 1;
    }
    std::vector<std::unique_ptr<Background>> site;
    for (const auto &[host, port, size] : {std::tuple {kSite, kBigPort, kTransfer}, std::tuple {kSite6, kBigPort, kTransfer},
                                           std::tuple {kSite, kSmallPort, size_t(1)},
                                           std::tuple {kPublicSite, kBigPort, kTransfer},
                                           std::tuple {kPublicSite, kSmallPort, size_t(1)}})
        site.push_back(peer.run(
            {"/usr/bin/python3", "-c", kSource, host, std::to_string(port), std::to_string(size)}));
    site.push_back(peer.run({"/usr/bin/python3", "-c", kUdpEcho, kSite, std::to_string(kEchoPort)}));
    if (!waitTcp(peer.address(), kVmessPort, std::chrono::seconds(15))
        || !waitTcp(peer.address(), kBigPort, std::chrono::seconds(15))
        || !waitTcp(peer.address(), kSmallPort, std::chrono::seconds(15)))
        return 1;
    // The site only answers through a tunnel; give its servers a moment.
    std::this_thread::sleep_for(std::chrono::seconds(1));

    // The reference: a SOCKS-only engine with the engine's inbound counters
    // on. Then each TUN in turn (their routes would clash side by side), its
    // downloads taking turns with those through its own engine's SOCKS
    // inbound and the reference's, so a busy machine weighs on all alike.
    delay::EngineHost countedHost;
    const int countedSocks = freeLoopbackPort();
    if (auto e = countedHost.start(compact(client(peer.address(), countedSocks, false))); !e.empty()) {
        std::fprintf(stderr, "start: %s\n", e.c_str());
        return 1;
    }
    const struct {
        engine::TunStack stack;
        const char *name;
    } stacks[] = {{engine::TunStack::Engine, "engine's own TUN inbound"},
                  {engine::TunStack::Forwarder, "our forwarder"}};
    std::vector<StackFigures> figures;
    Measure counted;
    for (const auto &s : stacks) {
        if (onlyDefaults)
            break;
        engine::setTunStack(s.stack);
        StackFigures f;
        f.name = s.name;
        delay::EngineHost tunHost;
        const int socks = freeLoopbackPort();
        if (auto e = tunHost.start(compact(client(peer.address(), socks, true))); !e.empty()) {
            std::fprintf(stderr, "start (%s): %s\n", s.name, e.c_str());
            return 1;
        }
        const SocksAccount account {socks, "", ""};
        for (int round = 0; round < 3; ++round) {
            best(counted, download(countedHost, [&] {
                     return socks5Connect({countedSocks, "", ""}, peer.address(), kBigPort, std::chrono::seconds(10),
                                          error);
                 }));
            best(f.socks, download(tunHost, [&] {
                     return socks5Connect(account, peer.address(), kBigPort, std::chrono::seconds(10), error);
                 }));
            best(f.tun, download(tunHost, [&] { return direct(peer.address(), kBigPort); }));
            best(f.socks6, download(tunHost, [&] {
                     return socks5Connect(account, peer6, kBigPort, std::chrono::seconds(10), error);
                 }));
            best(f.tun6, download(tunHost, [&] { return direct(peer6, kBigPort); }));
        }
        f.connTun = connectionsPerSecond([&] { return direct(peer.address(), kSmallPort); });
        f.connSocks = connectionsPerSecond([&] {
            return socks5Connect(account, peer.address(), kSmallPort, std::chrono::seconds(10), error);
        });
        f.udpTun = udpEchoes(peer.address(), nullptr);
        f.udpSocks = udpEchoes(peer.address(), &account);
        f.icmp = pingThrough(peer.address());
        f.icmpNobody = pingThrough(kNobodyOnLink);
        f.rssMb = residentMb(tunHost.enginePid());
        figures.push_back(f);
    }
    engine::setTunStack(engine::TunStack::Engine);

    // The outside providers, each run by a child core in front of its
    // engine's SOCKS inbound, as the desktop program has them run.
    const struct {
        const char *provider, *program, *name;
    } providers[] = {{"singbox", "sing-box", "sing-box"}, {"tun2proxy", "tun2proxy-bin", "tun2proxy"}};
    for (const auto &p : providers) {
        if (onlyDefaults)
            break;
        StackFigures f;
        f.name = p.name;
        CoreChild core(TAVRINE_CORE_PATH, {}, -1);
        const SocksAccount account {freeLoopbackPort(), "bench", "p@ss"};
        if (!core.ok() || !core.call(1, "setup", {{"assetDir", ""}}).contains("result")) {
            std::fprintf(stderr, "no core for %s\n", p.name);
            return 1;
        }
        const Json started = core.call(2, "start", {{"config", compact(providerClient(peer.address(), account, p.provider))}});
        if (!started.contains("result")) {
            std::fprintf(stderr, "start (%s): %s\n", p.name, started.dump().c_str());
            return 1;
        }
        Processes processes {childRunning(core.pid(), "tavrine-engine"),
                             {childRunning(core.pid(), p.program), core.pid()}};
        if (processes.engine < 0 || processes.others[0] < 0) {
            std::fprintf(stderr, "%s: no engine or provider under the core\n", p.name);
            return 1;
        }
        for (int round = 0; round < 3; ++round) {
            best(counted, download(countedHost, [&] {
                     return socks5Connect({countedSocks, "", ""}, peer.address(), kBigPort, std::chrono::seconds(10),
                                          error);
                 }));
            best(f.socks, download(processes, [&] {
                     return socks5Connect(account, kSite, kBigPort, std::chrono::seconds(10), error);
                 }));
            best(f.tun, download(processes, [&] { return direct(kSite, kBigPort); }));
            best(f.socks6, download(processes, [&] {
                     return socks5Connect(account, kSite6, kBigPort, std::chrono::seconds(10), error);
                 }));
            best(f.tun6, download(processes, [&] { return direct(kSite6, kBigPort); }));
        }
        f.connTun = connectionsPerSecond([&] { return direct(kSite, kSmallPort); });
        f.connSocks = connectionsPerSecond(
            [&] { return socks5Connect(account, kSite, kSmallPort, std::chrono::seconds(10), error); });
        f.udpTun = udpEchoes(kSite, nullptr);
        f.udpSocks = udpEchoes(kSite, &account);
        f.icmp = pingThrough(kSite);
        f.icmpNobody = pingThrough(kNobody);
        f.rssMb = residentMb(processes.engine);
        f.providerRssMb = residentMb(processes.others[0]);
        core.call(3, "stop");
        figures.push_back(f);
    }

    // The rows of the product are held to a SOCKS-only engine that
    // encrypts as the product's VMess does ("auto"); the reference above
    // sends it in the clear.
    delay::EngineHost sealedHost;
    const int sealedSocks = freeLoopbackPort();
    Json sealed = client(peer.address(), sealedSocks, false);
    sealed["outbounds"][0]["settings"]["vnext"][0]["users"][0]["security"] = "auto";
    if (auto e = sealedHost.start(compact(sealed)); !e.empty()) {
        std::fprintf(stderr, "start (sealed reference): %s\n", e.c_str());
        return 1;
    }
    const auto reference = [&] {
        return download(sealedHost, [&] {
            return socks5Connect({sealedSocks, "", ""}, peer.address(), kBigPort, std::chrono::seconds(10), error);
        });
    };
    // Its own figures for these rows: a best of as many rounds as theirs.
    Measure productReference;
    std::vector<ProductFigures> product;
    const bool productMeasured = measureProduct(dir, peer.address(), reference, productReference, product);

    if (!figures.empty()) {
        std::printf("download of %zu MB (best of 3 alternating rounds), MB/s\n", kTransfer / 1000000);
        std::printf("  %-26s %9s %9s %7s %9s %9s %7s\n", "", "SOCKS", "TUN", "ratio", "SOCKS v6", "TUN v6", "ratio");
        for (const auto &f : figures)
            std::printf("  %-26s %9.1f %9.1f %7.2f %9.1f %9.1f %7.2f\n", f.name.c_str(), f.socks.mbps, f.tun.mbps,
                        ratio(f.tun.mbps, f.socks.mbps), f.socks6.mbps, f.tun6.mbps, ratio(f.tun6.mbps, f.socks6.mbps));
        std::printf("  (target: TUN / SOCKS >= 0.90)\n");
        std::printf("CPU seconds per GB: the engine's, then everything's: with the provider's and its core's where\n"
                    "one runs, and this process's (the reader; ours: the forwarder)\n");
        std::printf("  SOCKS-only engine, inbound counters on: %6.2f / %6.2f\n", counted.cpuPerGb, counted.allCpuPerGb);
        for (const auto &f : figures)
            std::printf("  %-26s SOCKS %5.2f / %5.2f  TUN %5.2f / %5.2f  SOCKS v6 %5.2f / %5.2f  TUN v6 %5.2f / %5.2f\n",
                        f.name.c_str(), f.socks.cpuPerGb, f.socks.allCpuPerGb, f.tun.cpuPerGb, f.tun.allCpuPerGb,
                        f.socks6.cpuPerGb, f.socks6.allCpuPerGb, f.tun6.cpuPerGb, f.tun6.allCpuPerGb);
        std::printf("connections per second (%d short fetches)\n", kFetches);
        for (const auto &f : figures)
            std::printf("  %-26s SOCKS %6.0f  TUN %6.0f\n", f.name.c_str(), f.connSocks, f.connTun);
        std::printf("UDP echo round trips per second (%d sequential, lost in brackets)\n", kEchoes);
        for (const auto &f : figures)
            std::printf("  %-26s SOCKS %6.0f (%d)  TUN %6.0f (%d)\n", f.name.c_str(), f.udpSocks.perSecond,
                        f.udpSocks.lost, f.udpTun.perSecond, f.udpTun.lost);
        std::printf("ICMP echo through the TUN: to the site's host; to an address no host has (answers there come\n"
                    "from the TUN's own stack)\n");
        for (const auto &f : figures)
            std::printf("  %-26s %-44s %s\n", f.name.c_str(), f.icmp.c_str(), f.icmpNobody.c_str());
        std::printf("resident size after the rounds: the engine, the provider\n");
        for (const auto &f : figures)
            if (f.providerRssMb > 0)
                std::printf("  %-26s %6.1f MB %6.1f MB\n", f.name.c_str(), f.rssMb, f.providerRssMb);
            else
                std::printf("  %-26s %6.1f MB\n", f.name.c_str(), f.rssMb);
    }
    std::printf("the product's configuration, default settings (torrent bypass on), under a child core: download\n"
                "MB/s through its SOCKS inbound and its TUN, the TUN x its SOCKS and x the SOCKS-only engine's\n"
                "(ref); CPU seconds per GB of the engine / of everything, the TUN's engine CPU x the reference's\n");
    std::printf("  %-26s %6s %9s %9s %7s %7s %15s %15s %7s\n", "", "rules", "SOCKS", "TUN", "ratio", "x ref",
                "CPU SOCKS", "CPU TUN", "x ref");
    std::printf("  %-26s %6s %9.1f %9s %7s %7s %7.2f / %5.2f\n", "SOCKS-only engine, auto", "", productReference.mbps,
                "", "", "", productReference.cpuPerGb, productReference.allCpuPerGb);
    for (const auto &f : product)
        std::printf("  %-26s %6d %9.1f %9.1f %7.2f %7.2f %7.2f / %5.2f %7.2f / %5.2f %7.2f\n", f.name.c_str(),
                    f.rulesByProgram, f.socks.mbps, f.tun.mbps, ratio(f.tun.mbps, f.socks.mbps),
                    ratio(f.tun.mbps, productReference.mbps), f.socks.cpuPerGb, f.socks.allCpuPerGb, f.tun.cpuPerGb,
                    f.tun.allCpuPerGb, ratio(f.tun.cpuPerGb, productReference.cpuPerGb));
    if (!productMeasured)
        std::printf("  (NOT ALL MEASURED, see above)\n");
    std::printf("  (target for ENGINE: TUN / SOCKS >= 0.90, engine CPU per GB <= 1.50 x the SOCKS-only engine's;\n"
                "  ref: that engine with the product's VMess security, auto)\n");
    std::fflush(stdout);
    // One forwarder per process: the engine's went with its host above.
    return (onlyDefaults || measureMemory(peer.address())) && productMeasured ? 0 : 1;
}
