// Prints what the TUN costs: a 200 MB download through the TUN against the
// same download straight through the engine's SOCKS inbound (the best of
// three rounds, the ratio), connections per second through the TUN, and
// the engine's CPU seconds per GB with its inbound counters on (a SOCKS-only
// engine) and off (a TUN engine beside it, whose forwarder counts instead),
// their downloads taking turns. Runs in
// a network namespace of its own with the server and the download's source
// in a second one; needs root. Last, the forwarder's heap at rest, under
// 1,000 concurrent connections and a UDP flood, and after they closed.
#include "Engine.h"
#include "EngineHost.h"
#include "EngineTestKit.h"
#include "Forwarder.h"
#include "NetnsKit.h"
#include "Socks5.h"

#include <arpa/inet.h>
#include <cstdio>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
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
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((host, port))
s.listen(1024)
while True:
    c, _ = s.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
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

struct Measure {
    double mbps = 0;
    double cpuPerGb = 0;
};

template <typename Connect> Measure download(EngineHost &host, Connect connect)
{
    const pid_t pid = host.enginePid();
    const double cpu0 = engineCpuSeconds(pid);
    const auto t0 = Clock::now();
    Fd fd = connect();
    const long long got = fd.valid() ? drain(fd.get()) : -1;
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = engineCpuSeconds(pid) - cpu0;
    if (got != static_cast<long long>(kTransfer)) {
        std::fprintf(stderr, "download failed: %lld bytes\n", got);
        return {};
    }
    return {kTransfer / seconds / 1e6, cpu / (kTransfer / 1e9)};
}

Json client(const std::string &peer, int socksPort, bool tun)
{
    Json c = clientConfig(socksPort, vmessOutbound(kVmessPort, kUuid));
    c["outbounds"][0]["settings"]["vnext"][0]["address"] = peer;
    c["inbounds"][0]["tag"] = "socks-in";
    c["routing"]["rules"][0]["inboundTag"] = Json::array({"tun-in", "socks-in"});
    if (tun)
        c["inbounds"].push_back({{"tag", "tun-in"},
                                 {"protocol", "tun"},
                                 {"settings",
                                  {{"name", "tvbench0"},
                                   {"mtu", 1500},
                                   {"gateway", Json::array({"10.199.36.1/30"})},
                                   {"autoSystemRoutingTable", Json::array({"10.9.0.0/24"})}}}});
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

} // namespace

int main()
{
    // One heap arena, so that the forwarder thread's memory shows in the
    // figures this process reads.
    ::mallopt(M_ARENA_MAX, 1);
    std::string error;
    if (!enterPrivateNetwork(error)) {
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
    if (!waitTcp(peer.address(), kVmessPort, std::chrono::seconds(15))
        || !waitTcp(peer.address(), kBigPort, std::chrono::seconds(15))
        || !waitTcp(peer.address(), kSmallPort, std::chrono::seconds(15)))
        return 1;

    // Two engines side by side: a SOCKS-only one with the engine's inbound
    // counters on, and the TUN one, whose forwarder counts instead. Their
    // downloads take turns, so a busy machine weighs on both alike; the best
    // round of each counts.
    Measure counted, viaSocks, viaTun;
    double perSecond = 0;
    int done = 0;
    const int rounds = 200;
    {
        EngineHost socksHost, tunHost;
        const int countedSocks = freeLoopbackPort();
        const int socks = freeLoopbackPort();
        if (auto e = socksHost.start(compact(client(peer.address(), countedSocks, false))); !e.empty()) {
            std::fprintf(stderr, "start: %s\n", e.c_str());
            return 1;
        }
        if (auto e = tunHost.start(compact(client(peer.address(), socks, true))); !e.empty()) {
            std::fprintf(stderr, "start: %s\n", e.c_str());
            return 1;
        }
        const auto best = [](Measure &kept, const Measure &m) {
            if (m.mbps > 0 && (kept.mbps == 0 || m.cpuPerGb < kept.cpuPerGb))
                kept.cpuPerGb = m.cpuPerGb;
            kept.mbps = std::max(kept.mbps, m.mbps);
        };
        for (int round = 0; round < 3; ++round) {
            best(counted, download(socksHost, [&] {
                     return socks5Connect({countedSocks, "", ""}, peer.address(), kBigPort, std::chrono::seconds(10),
                                          error);
                 }));
            best(viaSocks, download(tunHost, [&] {
                     return socks5Connect({socks, "", ""}, peer.address(), kBigPort, std::chrono::seconds(10), error);
                 }));
            best(viaTun, download(tunHost, [&] { return direct(peer.address(), kBigPort); }));
        }

        const auto t0 = Clock::now();
        for (int i = 0; i < rounds; ++i) {
            Fd fd = direct(peer.address(), kSmallPort);
            done += fd.valid() && drain(fd.get(), 1) == 1;
        }
        perSecond = done / std::chrono::duration<double>(Clock::now() - t0).count();
    }

    std::printf("download of %zu MB\n", kTransfer / 1000000);
    std::printf("  straight through the SOCKS inbound: %8.1f MB/s\n", viaSocks.mbps);
    std::printf("  through the TUN:                    %8.1f MB/s\n", viaTun.mbps);
    std::printf("  ratio TUN / SOCKS:                  %8.2f   (target >= 0.90)\n",
                viaSocks.mbps > 0 ? viaTun.mbps / viaSocks.mbps : 0);
    std::printf("connections per second through the TUN: %.0f (%d of %d)\n", perSecond, done, rounds);
    std::printf("engine CPU seconds per GB (best of 3 alternating rounds, two engines side by side)\n");
    std::printf("  SOCKS-only engine, inbound counters on: %6.2f\n", counted.cpuPerGb);
    std::printf("  TUN engine, through the TUN:            %6.2f\n", viaTun.cpuPerGb);
    std::printf("  TUN engine, through its SOCKS inbound:  %6.2f\n", viaSocks.cpuPerGb);
    std::fflush(stdout);
    // One forwarder per process: the engine's went with its host above.
    return measureMemory(peer.address()) ? 0 : 1;
}
