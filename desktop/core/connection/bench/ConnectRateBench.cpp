// Prints how fast new connections go through the configuration the product
// builds with default settings (torrent bypass on, so a rule by program is
// there), run by a real child tavrine-core, beside sing-box as the client
// and the bare engine, all to one VMess server of the engine two hops away
// (behind a router, in network namespaces of the bench's own; needs root):
// sequential connections per second and the median time from the connect
// to the first byte of the answer, with their ratios to sing-box's. The same
// configuration with its rules by program left out shows what they cost.
#include "BuiltPaths.h"
#include "connection/ConfigAssembly.h"
#include "engine/ConnectionOptions.h"
#include "engine/TunnelMode.h"
#include "settings/Settings.h"

#include "Engine.h"
#include "EngineTestKit.h"
#include "NetnsKit.h"
#include "Socks5.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sys/socket.h>
#include <unistd.h>

using namespace tavrine;
using namespace tavrine::testkit;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kUuid = "27848739-7e62-4138-9fd3-098a63964b6b";
constexpr int kVmessPort = 10086, kSitePort = 8081;
constexpr int kRounds = 5, kPerRound = 200;

// Answers each request with one byte once its blank line came.
const char *kSite = R"(
import socket, sys, threading
def serve(c):
    try:
        data = b''
        while b'\r\n\r\n' not in data:
            d = c.recv(4096)
            if not d: return
            data += d
        c.sendall(b'HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx')
    finally:
        c.close()
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((sys.argv[1], int(sys.argv[2])))
s.listen(1024)
while True:
    c, _ = s.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
)";

struct Client {
    std::string name;
    SocksAccount socks;
    double bestRate = 0;
    std::vector<double> firstByteMs;
    int failed = 0;
};

// One round of sequential connections through client's SOCKS inbound.
void round(Client &client, const std::string &host)
{
    // A whole request as programs send it: the engine's sniffing waits for
    // the Host line.
    const std::string request = "GET / HTTP/1.1\r\nHost: " + host + ":" + std::to_string(kSitePort)
        + "\r\nConnection: close\r\n\r\n";
    const auto t0 = Clock::now();
    int done = 0;
    for (int i = 0; i < kPerRound; ++i) {
        std::string error;
        const auto c0 = Clock::now();
        Fd s = socks5Connect(client.socks, host, kSitePort, std::chrono::seconds(5), error);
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

Json singBoxClient(const std::string &server, int socksPort)
{
    return {{"log", {{"level", "warn"}}},
            {"inbounds", Json::array({{{"type", "socks"}, {"listen", "127.0.0.1"}, {"listen_port", socksPort}}})},
            {"outbounds", Json::array({{{"type", "vmess"},
                                        {"server", server},
                                        {"server_port", kVmessPort},
                                        {"uuid", kUuid},
                                        {"security", "auto"}}})}};
}

bool startCore(CoreChild &core, int64_t id, const Json &config)
{
    const Json reply = core.call(id, "start", {{"config", compact(config)}});
    if (!reply.contains("result"))
        std::fprintf(stderr, "start: %s\n", reply.dump().c_str());
    return reply.contains("result");
}

} // namespace

int main(int argc, char **argv)
{
    std::string error;
    if (!enterPrivateNetwork(error) || !enterPrivateMounts(error)) {
        std::fprintf(stderr, "%s (run as root)\n", error.c_str());
        return 1;
    }
    // Outside the LAN ranges, which the product's routing sends around the
    // server.
    PeerHost peer {"203.0.113.1", "203.0.113.2"};
    if (!peer.ok())
        return 1;
    TempDir dir;
    Json server = vmessServer(kVmessPort, kUuid);
    server["inbounds"][0]["listen"] = peer.address();
    server["inbounds"][0]["settings"]["clients"][0].erase("security");
    std::ofstream(dir.file("server.json")) << compact(server);
    auto vmess = peer.run({engine::program(), "-config", dir.file("server.json")});
    auto site = peer.run({"/usr/bin/python3", "-c", kSite, peer.address(), std::to_string(kSitePort)});
    if (!waitTcp(peer.address(), kVmessPort, std::chrono::seconds(15))
        || !waitTcp(peer.address(), kSitePort, std::chrono::seconds(15))) {
        std::fprintf(stderr, "no server on the peer\n");
        return 1;
    }

    // Default settings in a scratch folder, logs there too.
    QTemporaryDir scratch;
    qputenv("XDG_CONFIG_HOME", scratch.path().toUtf8());
    QCoreApplication app(argc, argv);
    Settings settings(scratch.filePath(QStringLiteral("settings.json")));
    settings.set(SettingsKey::DesktopTunnelMode, QStringLiteral("PROXY_ONLY"));
    settings.set(SettingsKey::LocalSocksPort, freeLoopbackPort());
    settings.set(SettingsKey::LocalHttpPort, freeLoopbackPort());
    ConnectionOptions options(settings);
    ConfigAssembly assembly(settings, options);
    const Profile profile = vmessProfile(QString::fromStdString(peer.address()));
    const Json product = Json::parse(
        assembly.build(profile, TunnelMode::fromInt(TunnelMode::PROXY_ONLY)).toStdString(), nullptr, false);
    const std::optional<SocksAccount> productSocks = socksOf(product);
    if (product.is_discarded() || !productSocks) {
        std::fprintf(stderr, "the product built no configuration with a SOCKS inbound\n");
        return 1;
    }

    const Fd devNull(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    CoreChild core(TAVRINE_CORE_PATH, {}, devNull.get());
    CoreChild bareRules(TAVRINE_CORE_PATH, {}, devNull.get());
    for (CoreChild *c : {&core, &bareRules})
        if (!c->ok() || !c->call(1, "setup", Json {{"assetDir", std::string(TAVRINE_GEO_DIR)}}).contains("result")) {
            std::fprintf(stderr, "no core\n");
            return 1;
        }
    if (!startCore(core, 2, product))
        return 1;
    // The same configuration on other ports, its rules by program left out.
    Json noProcess = withoutProcessRules(product);
    const int otherSocks = freeLoopbackPort();
    for (Json &in : noProcess["inbounds"])
        in["port"] = in.value("protocol", "") == "socks" ? otherSocks : freeLoopbackPort();
    if (!startCore(bareRules, 2, noProcess))
        return 1;

    const int singSocks = freeLoopbackPort();
    std::ofstream(dir.file("sing-box.json")) << compact(singBoxClient(peer.address(), singSocks));
    SpawnSpec singBoxRun;
    singBoxRun.argv = {TAVRINE_SING_BOX_PATH, "run", "-c", dir.file("sing-box.json")};
    singBoxRun.env = {"PATH=/usr/bin:/bin"};
    auto singBox = std::make_unique<Background>(ChildProcess::spawn(singBoxRun, error));
    const int bareSocks = freeLoopbackPort();
    Json bareConfig = clientConfig(bareSocks, vmessOutbound(kVmessPort, kUuid));
    bareConfig["outbounds"][0]["settings"]["vnext"][0]["address"] = peer.address();
    bareConfig["outbounds"][0]["settings"]["vnext"][0]["users"][0]["security"] = "auto";
    EngineProcess bare(bareConfig, bareSocks);
    if (!singBox->ok() || !bare.ok() || !waitTcp("127.0.0.1", singSocks, std::chrono::seconds(10))
        || !waitTcp("127.0.0.1", productSocks->port, std::chrono::seconds(10))) {
        std::fprintf(stderr, "a client did not start: %s %s\n", error.c_str(), bare.error().c_str());
        return 1;
    }

    std::vector<Client> clients(4);
    clients[0].name = "sing-box as the client";
    clients[0].socks = {singSocks, "", ""};
    clients[1].name = "bare engine";
    clients[1].socks = {bareSocks, "", ""};
    clients[2].name = "product, default settings";
    clients[2].socks = *productSocks;
    clients[3].name = "product, rules by program left out";
    clients[3].socks = {otherSocks, productSocks->user, productSocks->password};
    // Each takes a turn in every round, so a busy machine weighs on all
    // alike; the best round's rate counts, the first bytes of all.
    for (int r = 0; r < kRounds; ++r)
        for (Client &c : clients)
            round(c, peer.address());
    core.call(3, "stop");
    bareRules.call(3, "stop");

    const Client &peerClient = clients.front();
    const double peerRate = peerClient.bestRate, peerFirst = median(peerClient.firstByteMs);
    std::printf("PROXY_ONLY: %d sequential connections per round, best of %d rounds taking turns; the server two "
                "hops away\n",
                kPerRound, kRounds);
    std::printf("the product's configuration holds %d rule(s) by program\n", processRules(product));
    std::printf("  %-36s %9s %9s %12s %9s %7s\n", "", "conn/s", "x peer", "1st byte ms", "x peer", "failed");
    for (const Client &c : clients) {
        const double first = median(c.firstByteMs);
        std::printf("  %-36s %9.1f %9.2f %12.2f %9.2f %7d\n", c.name.c_str(), c.bestRate,
                    peerRate > 0 ? c.bestRate / peerRate : 0.0, first, peerFirst > 0 ? first / peerFirst : 0.0,
                    c.failed);
    }
    std::printf("  (target for the product: >= 0.90 x sing-box's rate, first byte <= 1.20 x its)\n");
    return 0;
}
