// Prints what the TUN costs: a 200 MB download through the TUN against the
// same download straight through the engine's SOCKS inbound (one engine,
// one run, the ratio), connections per second through the TUN, and the
// engine's CPU seconds per GB with its inbound counters on (a SOCKS-only
// connection) and off (the TUN, whose forwarder counts instead). Runs in
// a network namespace of its own with the server and the download's source
// in a second one; needs root.
#include "EngineHost.h"
#include "EngineTestKit.h"
#include "NetnsKit.h"
#include "Socks5.h"

#include <arpa/inet.h>
#include <cstdio>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

using namespace tavrine;
using namespace tavrine::testkit;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kUuid = "0f2d5c8e-1b3a-4e6f-9a7c-5d4b3a2c1e0f";
constexpr size_t kTransfer = 200u * 1000 * 1000;
constexpr int kBigPort = 8080, kSmallPort = 8081, kVmessPort = 10086;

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

} // namespace

int main()
{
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
    auto vmess = peer.run({"/usr/bin/v2ray", "-config", dir.file("server.json")});
    auto big = peer.run(
        {"/usr/bin/python3", "-c", kSource, peer.address(), std::to_string(kBigPort), std::to_string(kTransfer)});
    auto small = peer.run({"/usr/bin/python3", "-c", kSource, peer.address(), std::to_string(kSmallPort), "1"});
    if (!waitTcp(peer.address(), kVmessPort, std::chrono::seconds(15))
        || !waitTcp(peer.address(), kBigPort, std::chrono::seconds(15))
        || !waitTcp(peer.address(), kSmallPort, std::chrono::seconds(15)))
        return 1;

    // Before: a SOCKS-only connection with the engine's inbound counters on.
    Measure counted;
    {
        EngineHost host;
        const int socks = freeLoopbackPort();
        if (auto e = host.start(compact(client(peer.address(), socks, false))); !e.empty()) {
            std::fprintf(stderr, "start: %s\n", e.c_str());
            return 1;
        }
        counted = download(host, [&] {
            return socks5Connect({socks, "", ""}, peer.address(), kBigPort, std::chrono::seconds(10), error);
        });
    }
    // After: the TUN, whose forwarder counts; the same SOCKS beside it.
    EngineHost host;
    const int socks = freeLoopbackPort();
    if (auto e = host.start(compact(client(peer.address(), socks, true))); !e.empty()) {
        std::fprintf(stderr, "start: %s\n", e.c_str());
        return 1;
    }
    const Measure viaSocks = download(host, [&] {
        return socks5Connect({socks, "", ""}, peer.address(), kBigPort, std::chrono::seconds(10), error);
    });
    const Measure viaTun = download(host, [&] { return direct(peer.address(), kBigPort); });

    const int rounds = 200;
    const auto t0 = Clock::now();
    int done = 0;
    for (int i = 0; i < rounds; ++i) {
        Fd fd = direct(peer.address(), kSmallPort);
        done += fd.valid() && drain(fd.get(), 1) == 1;
    }
    const double perSecond = done / std::chrono::duration<double>(Clock::now() - t0).count();

    std::printf("download of %zu MB\n", kTransfer / 1000000);
    std::printf("  straight through the SOCKS inbound: %8.1f MB/s\n", viaSocks.mbps);
    std::printf("  through the TUN:                    %8.1f MB/s\n", viaTun.mbps);
    std::printf("  ratio TUN / SOCKS:                  %8.2f\n", viaSocks.mbps > 0 ? viaTun.mbps / viaSocks.mbps : 0);
    std::printf("connections per second through the TUN: %.0f (%d of %d)\n", perSecond, done, rounds);
    std::printf("engine CPU seconds per GB\n");
    std::printf("  inbound counters on (SOCKS, before): %6.2f\n", counted.cpuPerGb);
    std::printf("  inbound counters off (TUN, after):   %6.2f\n", viaTun.cpuPerGb);
    std::printf("  SOCKS beside the TUN:                %6.2f\n", viaSocks.cpuPerGb);
    return 0;
}
