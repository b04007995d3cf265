// Prints how fast new connections go through the configuration the product
// builds with default settings (torrent bypass on, so a rule by program is
// there), run by a real child tavrine-core, beside sing-box as the client
// and the bare engine, all to one VMess server of the engine two hops away
// (behind a router, in network namespaces of the bench's own; needs root):
// sequential connections per second and the median time from the connect
// to the first byte of the answer, with their ratios to sing-box's. The same
// configuration with one default at a time left out (rules by program,
// sniffing, the info-level and access logs, the traffic counters), and with
// all of them, shows what each costs a new connection.
// PROXY_ONLY through the SOCKS inbounds, with the bare engine beside; then
// TUN (unless --proxy-only), each TUN in turn: sing-box's own, the product's
// with the ENGINE provider, and with sing-box as its provider; last, a
// download's rate and CPU per GB through the product's SOCKS inbound and
// its TUNs.
#include "BuiltPaths.h"
#include "connection/ConfigAssembly.h"
#include "engine/ConnectionOptions.h"
#include "engine/TunnelMode.h"
#include "settings/Settings.h"

#include "engine/Engine.h"
#include "testkit/EngineTestKit.h"
#include "testkit/NetnsKit.h"
#include "base/Socks5.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <sys/socket.h>
#include <unistd.h>

using namespace tavrine;
using namespace tavrine::testkit;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kUuid = "27848739-7e62-4138-9fd3-098a63964b6b";
constexpr int kVmessPort = 10086, kSitePort = 8081;
// The site lives on the server's host but answers only what the server
// passes on: a connection that went around the tunnel fails. Outside the
// LAN ranges, which the product's routing sends around the server.
const std::string kSiteAddress = "198.51.100.80";
// A busy host moves single rounds by a tenth; the best of eight is steadier.
constexpr int kRounds = 8, kPerRound = 200;
constexpr int kBigPort = 8080;
constexpr long long kTransfer = 200ll * 1000 * 1000;

// Answers each request with size bytes once its blank line came.
const char *kSite = R"(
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

// One client under test: how its connections are opened, how it comes up
// and goes (TUN clients take turns, their routes would clash), and what
// it measured.
struct Client {
    std::string name;
    std::function<Fd(const std::string &host, std::string &error)> connect;
    std::function<bool()> up = [] { return true; };
    std::function<void()> down = [] {};
    double bestRate = 0;
    std::vector<double> firstByteMs;
    int failed = 0;
};

// One round of sequential connections to the site.
void round(Client &client)
{
    // A whole request as programs send it: the engine's sniffing waits for
    // the Host line.
    const std::string request = "GET / HTTP/1.1\r\nHost: " + kSiteAddress + ":" + std::to_string(kSitePort)
        + "\r\nConnection: close\r\n\r\n";
    const auto t0 = Clock::now();
    int done = 0;
    for (int i = 0; i < kPerRound; ++i) {
        std::string error;
        const auto c0 = Clock::now();
        Fd s = client.connect(kSiteAddress, error);
        char byte;
        const timeval limit {5, 0};
        if (!s.valid() || ::setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0
            || !writeAll(s.get(), request)) {
            ++client.failed;
            continue;
        }
        // The answer's first byte: the status line's.
        if (::recv(s.get(), &byte, 1, 0) != 1) {
            ++client.failed;
            continue;
        }
        client.firstByteMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - c0).count());
        ++done;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    client.bestRate = std::max(client.bestRate, done / seconds);
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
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

// The rules that match by program, and the configuration without them.
int processRules(const Json &config)
{
    int n = 0;
    for (const Json &rule : config["routing"].value("rules", Json::array()))
        n += rule.contains("process");
    return n;
}

Json withoutProcessRules(Json config)
{
    Json kept = Json::array();
    for (const Json &rule : config["routing"]["rules"])
        if (!rule.contains("process"))
            kept.push_back(rule);
    config["routing"]["rules"] = kept;
    return config;
}

Json withoutSniffing(Json config)
{
    for (Json &in : config["inbounds"])
        in.erase("sniffing");
    return config;
}

Json withQuietLogs(Json config)
{
    config["log"] = {{"loglevel", "warning"}};
    return config;
}

// The core adds the statistics service itself; the counters are asked for.
Json withoutCounters(Json config)
{
    config.erase("policy");
    return config;
}

// The defaults a new connection pays for, each taken out alone and then all
// together, beside the product's own configuration.
struct LeftOut {
    const char *name;
    Json (*change)(Json);
};
const LeftOut kLeftOut[] = {
    {"product, rules by program left out", withoutProcessRules},
    {"product, no sniffing", withoutSniffing},
    {"product, log level warning, no access log", withQuietLogs},
    {"product, no traffic counters", withoutCounters},
    {"product, all four left out",
     [](Json c) { return withoutCounters(withQuietLogs(withoutSniffing(withoutProcessRules(std::move(c))))); }},
};

Profile vmessProfile(const QString &address)
{
    Outbound outbound;
    outbound.protocol = Protocol::Vmess;
    outbound.address = address;
    outbound.port = kVmessPort;
    outbound.credential = QString::fromStdString(kUuid);
    outbound.encryption = QStringLiteral("auto");
    Profile profile;
    profile.id = QStringLiteral("bench");
    profile.name = QStringLiteral("Bench VMess");
    profile.outbound = outbound;
    profile.address = address;
    profile.port = kVmessPort;
    return profile;
}

Json singBoxClient(const std::string &server, int socksPort, bool tun)
{
    Json config {{"log", {{"level", "warn"}}},
                 {"outbounds", Json::array({{{"type", "vmess"},
                                             {"server", server},
                                             {"server_port", kVmessPort},
                                             {"uuid", kUuid},
                                             {"security", "auto"}}})}};
    if (!tun) {
        config["inbounds"] =
            Json::array({{{"type", "socks"}, {"listen", "127.0.0.1"}, {"listen_port", socksPort}}});
        return config;
    }
    // A sing-box user's TUN: its own routes, its default stack, and its
    // connection to the server bound to the way out.
    config["inbounds"] = Json::array({{{"type", "tun"},
                                       {"interface_name", "sbbench0"},
                                       {"address", Json::array({"172.19.0.1/30"})},
                                       {"mtu", 1500},
                                       {"auto_route", true}}});
    config["route"] = {{"auto_detect_interface", true}};
    return config;
}

std::unique_ptr<Background> runSingBox(const TempDir &dir, const Json &config, std::string &error)
{
    std::ofstream(dir.file("sing-box.json")) << compact(config);
    SpawnSpec run;
    run.argv = {TAVRINE_SING_BOX_PATH, "run", "-c", dir.file("sing-box.json")};
    run.env = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
    auto child = ChildProcess::spawn(run, error);
    return child ? std::make_unique<Background>(std::move(child)) : nullptr;
}

bool startCore(CoreChild &core, int64_t &id, const Json &config)
{
    const Json reply = core.call(id++, "start", {{"config", compact(config)}});
    if (!reply.contains("result"))
        std::fprintf(stderr, "start: %s\n", reply.dump().c_str());
    return reply.contains("result");
}

Json productConfig(Settings &settings, const std::string &server, TunnelMode mode, const QString &provider)
{
    settings.set(SettingsKey::DesktopTunnelMode, mode.name());
    settings.set(SettingsKey::DesktopTunProvider, provider);
    ConnectionOptions options(settings);
    ConfigAssembly assembly(settings, options);
    const Profile profile = vmessProfile(QString::fromStdString(server));
    return Json::parse(assembly.build(profile, mode).toStdString(), nullptr, false);
}

// Until a connection to the site goes through, the way a TUN that came up
// shows.
bool siteAnswers()
{
    for (int i = 0; i < 150; ++i) {
        std::string error;
        if (connectTcp(kSiteAddress, kSitePort, std::chrono::milliseconds(200), error).valid())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

Fd socksTo(const SocksAccount &account, const std::string &host, std::string &error)
{
    return socks5Connect(account, host, kSitePort, std::chrono::seconds(5), error);
}

Fd straightTo(const std::string &host, std::string &error)
{
    return connectTcp(host, kSitePort, std::chrono::seconds(5), error);
}

// Each client takes a turn in every round, so a busy machine weighs on all
// alike; the best round's rate counts, the first bytes of all.
bool measure(std::vector<Client> &clients)
{
    for (int r = 0; r < kRounds; ++r)
        for (Client &c : clients) {
            if (!c.up()) {
                std::fprintf(stderr, "%s did not come up\n", c.name.c_str());
                return false;
            }
            round(c);
            c.down();
        }
    return true;
}

void print(const char *mode, const std::vector<Client> &clients, int rulesByProgram)
{
    const Client &peerClient = clients.front();
    const double peerRate = peerClient.bestRate, peerFirst = median(peerClient.firstByteMs);
    std::printf("%s: %d sequential connections per round, best of %d rounds taking turns; the server two hops "
                "away; %d rule(s) by program in the product's configuration\n",
                mode, kPerRound, kRounds, rulesByProgram);
    std::printf("  %-44s %9s %9s %12s %9s %7s\n", "", "conn/s", "x peer", "1st byte ms", "x peer", "failed");
    for (const Client &c : clients) {
        const double first = median(c.firstByteMs);
        std::printf("  %-44s %9.1f %9.2f %12.2f %9.2f %7d\n", c.name.c_str(), c.bestRate,
                    peerRate > 0 ? c.bestRate / peerRate : 0.0, first, peerFirst > 0 ? first / peerFirst : 0.0,
                    c.failed);
    }
    std::printf("  (target for the product: >= 0.90 x sing-box's rate, first byte <= 1.20 x its)\n");
    std::fflush(stdout);
}

// The same configuration on ports of its own.
Json onOtherPorts(Json config)
{
    for (Json &in : config["inbounds"])
        if (in.contains("port"))
            in["port"] = freeLoopbackPort();
    return config;
}

bool proxyOnlyMode(Settings &settings, const PeerHost &peer, const TempDir &dir)
{
    settings.set(SettingsKey::LocalSocksPort, freeLoopbackPort());
    settings.set(SettingsKey::LocalHttpPort, freeLoopbackPort());
    const Json product = productConfig(settings, peer.address(), TunnelMode::PROXY_ONLY, QStringLiteral("ENGINE"));
    if (product.is_discarded() || !socksOf(product)) {
        std::fprintf(stderr, "the product built no configuration with a SOCKS inbound\n");
        return false;
    }
    // The product's configuration first, then each with its defaults left
    // out, each run by a core of its own on ports of its own.
    std::vector<std::pair<std::string, Json>> ways = {{"product, default settings", product}};
    for (const LeftOut &l : kLeftOut)
        ways.emplace_back(l.name, onOtherPorts(l.change(product)));
    const Fd devNull(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    std::vector<std::unique_ptr<CoreChild>> cores;
    int64_t id = 1;
    for (const auto &way : ways) {
        cores.push_back(std::make_unique<CoreChild>(TAVRINE_CORE_PATH, std::vector<std::string> {}, devNull.get()));
        CoreChild &core = *cores.back();
        if (!core.ok() || !core.call(id++, "setup", Json {{"assetDir", std::string(TAVRINE_GEO_DIR)}}).contains("result")) {
            std::fprintf(stderr, "no core\n");
            return false;
        }
        if (!startCore(core, id, way.second) || !waitTcp("127.0.0.1", socksOf(way.second)->port, std::chrono::seconds(10))) {
            std::fprintf(stderr, "%s did not start\n", way.first.c_str());
            return false;
        }
    }

    std::string error;
    const int singSocks = freeLoopbackPort();
    auto singBox = runSingBox(dir, singBoxClient(peer.address(), singSocks, false), error);
    const int bareSocks = freeLoopbackPort();
    Json bareConfig = clientConfig(bareSocks, vmessOutbound(kVmessPort, kUuid));
    bareConfig["outbounds"][0]["settings"]["vnext"][0]["address"] = peer.address();
    bareConfig["outbounds"][0]["settings"]["vnext"][0]["users"][0]["security"] = "auto";
    EngineProcess bare(bareConfig, bareSocks);
    if (!singBox || !bare.ok() || !waitTcp("127.0.0.1", singSocks, std::chrono::seconds(10))) {
        std::fprintf(stderr, "a client did not start: %s %s\n", error.c_str(), bare.error().c_str());
        return false;
    }
    auto through = [](SocksAccount account) {
        return [account](const std::string &host, std::string &e) { return socksTo(account, host, e); };
    };
    std::vector<Client> clients(2);
    clients[0].name = "sing-box as the client";
    clients[0].connect = through({singSocks, "", ""});
    clients[1].name = "bare engine";
    clients[1].connect = through({bareSocks, "", ""});
    for (const auto &way : ways) {
        clients.emplace_back();
        clients.back().name = way.first;
        clients.back().connect = through(*socksOf(way.second));
    }
    if (!measure(clients))
        return false;
    for (auto &core : cores)
        core->call(id++, "stop");
    print("PROXY_ONLY", clients, processRules(product));
    return true;
}

bool tunMode(Settings &settings, const PeerHost &peer, const TempDir &dir)
{
    const Json product = productConfig(settings, peer.address(), TunnelMode::TUN, QStringLiteral("ENGINE"));
    const Json withSingBox = productConfig(settings, peer.address(), TunnelMode::TUN, QStringLiteral("SINGBOX"));
    if (product.is_discarded() || withSingBox.is_discarded()) {
        std::fprintf(stderr, "the product built no TUN configuration\n");
        return false;
    }
    // The engine's and the providers' logs would bury the figures.
    const Fd devNull(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    CoreChild core(TAVRINE_CORE_PATH, {}, devNull.get());
    int64_t id = 1;
    if (!core.ok() || !core.call(id++, "setup", Json {{"assetDir", std::string(TAVRINE_GEO_DIR)}}).contains("result")) {
        std::fprintf(stderr, "no core\n");
        return false;
    }
    auto byCore = [&](const Json &config) {
        return [&core, &id, config] { return startCore(core, id, config) && siteAnswers(); };
    };
    auto stopCore = [&core, &id] { core.call(id++, "stop"); };
    std::unique_ptr<Background> singBox;
    std::string error;
    std::vector<Client> clients(2);
    clients[0].name = "sing-box as the client";
    clients[0].up = [&] {
        singBox = runSingBox(dir, singBoxClient(peer.address(), 0, true), error);
        return singBox && siteAnswers();
    };
    clients[0].down = [&] { singBox.reset(); };
    clients[1].name = "product, default settings";
    clients[1].up = byCore(product);
    for (const LeftOut &l : kLeftOut) {
        clients.emplace_back();
        clients.back().name = l.name;
        clients.back().up = byCore(l.change(product));
    }
    clients.emplace_back();
    clients.back().name = "product, default settings, sing-box TUN";
    clients.back().up = byCore(withSingBox);
    for (size_t i = 1; i < clients.size(); ++i)
        clients[i].down = stopCore;
    for (Client &c : clients)
        c.connect = straightTo;
    if (!measure(clients))
        return false;
    print("TUN", clients, processRules(product));
    return true;
}


// CPU seconds of a process and everything it runs.
double treeCpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    double seconds = 0;
    if (const auto close = text.rfind(')'); close != std::string::npos) {
        std::istringstream rest(text.substr(close + 2));
        std::string field;
        unsigned long long ticks = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i)
            if (i == 14 || i == 15)
                ticks += std::stoull(field);
        seconds = double(ticks) / double(::sysconf(_SC_CLK_TCK));
    }
    for (const pid_t child : childrenOf(pid))
        seconds += treeCpuSeconds(child);
    return seconds;
}

// One way to run the product for the download: how it comes up, how the
// download connects, and the best of its rounds.
struct Way {
    std::string name;
    Json config;
    bool socks = false;
    double mbps = 0;
    double engineCpuPerGb = 0, allCpuPerGb = 0;
};

// The whole answer's body length from a connection, -1 when it broke.
long long fetch(int fd)
{
    const std::string request = "GET / HTTP/1.1\r\nHost: " + kSiteAddress + "\r\nConnection: close\r\n\r\n";
    if (!writeAll(fd, request))
        return -1;
    static std::vector<char> buffer(1 << 20);
    long long total = 0;
    std::string head;
    bool inBody = false;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n <= 0)
            break;
        if (inBody) {
            total += n;
            continue;
        }
        head.append(buffer.data(), static_cast<size_t>(n));
        if (const auto end = head.find("\r\n\r\n"); end != std::string::npos) {
            total = static_cast<long long>(head.size() - end - 4);
            inBody = true;
        }
    }
    return inBody ? total : -1;
}

// A 200 MB download through each way in turn, the product's own SOCKS
// inbound (PROXY_ONLY) first: the rate and the CPU per GB of the engine and
// of the core with everything it runs.
bool throughput(Settings &settings, const PeerHost &peer)
{
    settings.set(SettingsKey::LocalSocksPort, freeLoopbackPort());
    std::vector<Way> ways(4);
    ways[0] = {"PROXY_ONLY, the product's SOCKS inbound",
               productConfig(settings, peer.address(), TunnelMode::PROXY_ONLY, QStringLiteral("ENGINE")), true};
    ways[1] = {"TUN, ENGINE, default settings",
               productConfig(settings, peer.address(), TunnelMode::TUN, QStringLiteral("ENGINE"))};
    ways[2] = {"TUN, ENGINE, rules by program left out", withoutProcessRules(ways[1].config)};
    ways[3] = {"TUN, SINGBOX, default settings",
               productConfig(settings, peer.address(), TunnelMode::TUN, QStringLiteral("SINGBOX"))};
    const Fd devNull(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    CoreChild core(TAVRINE_CORE_PATH, {}, devNull.get());
    int64_t id = 1;
    if (!core.ok() || !core.call(id++, "setup", Json {{"assetDir", std::string(TAVRINE_GEO_DIR)}}).contains("result"))
        return false;
    for (int r = 0; r < 3; ++r)
        for (Way &way : ways) {
            if (!startCore(core, id, way.config) || (!way.socks && !siteAnswers()))
                return false;
            const pid_t engine = engineOf(core);
            const double engine0 = treeCpuSeconds(engine), all0 = treeCpuSeconds(core.pid());
            const auto t0 = Clock::now();
            std::string error;
            Fd fd = way.socks ? socks5Connect(*socksOf(way.config), kSiteAddress, kBigPort, std::chrono::seconds(5), error)
                              : connectTcp(kSiteAddress, kBigPort, std::chrono::seconds(5), error);
            const long long got = fd.valid() ? fetch(fd.get()) : -1;
            const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
            const double engineCpu = treeCpuSeconds(engine) - engine0, allCpu = treeCpuSeconds(core.pid()) - all0;
            core.call(id++, "stop");
            if (got != kTransfer) {
                std::fprintf(stderr, "%s: %lld of %lld bytes %s\n", way.name.c_str(), got, kTransfer, error.c_str());
                continue;
            }
            const double gb = kTransfer / 1e9;
            if (way.mbps == 0 || engineCpu / gb < way.engineCpuPerGb)
                way.engineCpuPerGb = engineCpu / gb;
            if (way.mbps == 0 || allCpu / gb < way.allCpuPerGb)
                way.allCpuPerGb = allCpu / gb;
            way.mbps = std::max(way.mbps, kTransfer / seconds / 1e6);
        }
    const Way &socks = ways.front();
    std::printf("download of %lld MB, best of 3 rounds taking turns: MB/s, x SOCKS; CPU seconds per GB of the "
                "engine and of the core with all it runs, x SOCKS\n",
                kTransfer / 1000000);
    for (const Way &w : ways)
        std::printf("  %-40s %8.1f %6.2f   %6.2f %6.2f   %6.2f %6.2f\n", w.name.c_str(), w.mbps,
                    socks.mbps > 0 ? w.mbps / socks.mbps : 0.0, w.engineCpuPerGb,
                    socks.engineCpuPerGb > 0 ? w.engineCpuPerGb / socks.engineCpuPerGb : 0.0, w.allCpuPerGb,
                    socks.allCpuPerGb > 0 ? w.allCpuPerGb / socks.allCpuPerGb : 0.0);
    std::printf("  (target for TUN with ENGINE: >= 0.90 x SOCKS, engine CPU per GB <= 1.50 x SOCKS)\n");
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    std::string error;
    // Mounts too: a TUN provider pins its DNS by a mount over resolv.conf.
    if (!enterPrivateNetwork(error) || !enterPrivateMounts(error)) {
        std::fprintf(stderr, "%s (run as root)\n", error.c_str());
        return 1;
    }
    PeerHost peer {"203.0.113.1", "203.0.113.2"};
    if (!peer.ok())
        return 1;
    TempDir dir;
    Json server = vmessServer(kVmessPort, kUuid);
    server["inbounds"][0]["listen"] = peer.address();
    std::ofstream(dir.file("server.json")) << compact(server);
    auto vmess = peer.run({engine::program(), "-config", dir.file("server.json")});
    if (peer.shell("ip addr add " + kSiteAddress + "/32 dev lo && ip rule add pref 100 lookup local"
                   + " && ip rule del pref 0 && ip rule add pref 50 iif " + peer.link() + "1 to " + kSiteAddress
                   + " prohibit")
        != 0) {
        std::fprintf(stderr, "no site on the server's host\n");
        return 1;
    }
    auto site = peer.run({"/usr/bin/python3", "-c", kSite, kSiteAddress, std::to_string(kSitePort), "1"});
    auto bigSite = peer.run(
        {"/usr/bin/python3", "-c", kSite, kSiteAddress, std::to_string(kBigPort), std::to_string(kTransfer)});
    if (!waitTcp(peer.address(), kVmessPort, std::chrono::seconds(15))) {
        std::fprintf(stderr, "no server on the peer\n");
        return 1;
    }
    // The site's server takes a moment; nothing reaches it from here yet.
    std::this_thread::sleep_for(std::chrono::seconds(1));

    // Default settings in a scratch folder, the engine's logs there too.
    QTemporaryDir scratch;
    qputenv("XDG_CONFIG_HOME", scratch.path().toUtf8());
    qputenv("TMPDIR", scratch.path().toUtf8());
    QCoreApplication app(argc, argv);
    Settings settings(scratch.filePath(QStringLiteral("settings.json")));
    const bool wantTun = argc < 2 || std::string(argv[1]) != "--proxy-only";
    if (!proxyOnlyMode(settings, peer, dir))
        return 1;
    return !wantTun || (tunMode(settings, peer, dir) && throughput(settings, peer)) ? 0 : 1;
}
