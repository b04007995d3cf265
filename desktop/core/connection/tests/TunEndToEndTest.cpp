// The TUN and MIXED modes for real, driven as the controller drives them:
// the test process lives in network and mount namespaces of its own, a
// VMess server (or a WireGuard one), an HTTP site and a DNS server live in
// a second one behind a router, and a real child tavrine-core brings up the
// tunnel, with the engine's TUN or an outside provider built next to the
// core. Programs that know nothing of any proxy (curl, a bare DNS query)
// must reach the site through it.
#include "EngineCheck.h"
#include "LogLines.h"
#include "ManagerFixture.h"
#include "testkit/NetnsSuite.h"
#include "engine/steps/DesktopConfig.h"
#include "Prerequisite.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QProcess>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QUrl>
#include <QtEndian>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <net/if.h>

using namespace tavrine;
using namespace tavrine::test;

namespace {

const QString kClientId = QStringLiteral("27848739-7e62-4138-9fd3-098a63964b6b");
constexpr int kHttpPort = 8080;
constexpr int kVmessPort = 10086;
constexpr int kDnsPort = 53;

// Answers every A query with the address it is given, over UDP and over
// TCP (how the outside providers send the queries they take). A UDP answer
// leaves from the address the query was sent to, as a resolver's must.
const char *kDnsServer = R"(
import socket, sys, threading
def answer(q):
    end = 12
    while q[end] != 0: end += q[end] + 1
    question = q[12:end + 5]
    a = b'\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04' + socket.inet_aton(sys.argv[1])
    return q[:2] + b'\x81\x80\x00\x01\x00\x01\x00\x00\x00\x00' + question + a
def tcp():
    t = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    t.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    t.bind(('0.0.0.0', 53))
    t.listen(64)
    while True:
        c, _ = t.accept()
        try:
            while True:
                n = c.recv(2)
                if len(n) < 2: break
                q = b''
                while len(q) < int.from_bytes(n, 'big'): q += c.recv(int.from_bytes(n, 'big') - len(q))
                r = answer(q)
                c.sendall(len(r).to_bytes(2, 'big') + r)
        except Exception:
            pass
        c.close()
threading.Thread(target=tcp, daemon=True).start()
PKTINFO = getattr(socket, 'IP_PKTINFO', 8)
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.IPPROTO_IP, PKTINFO, 1)
s.bind(('0.0.0.0', 53))
while True:
    q, ancillary, _, addr = s.recvmsg(512, 64)
    source = [(l, t, bytes(4) + d[4:8] + bytes(4)) for l, t, d in ancillary if l == socket.IPPROTO_IP and t == PKTINFO]
    s.sendmsg([answer(q)], source, 0, addr)
)";

// Records what it is asked and succeeds, in place of the machine's
// resolvectl (the core only calls it where systemd-resolved runs).
const char *kFakeResolvectl = "#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/resolvectl.log\"\n";

// The routes and rules a tunnel adds; link-local routes come and go with
// the veth's own addresses.
const QString kRoutes = QStringLiteral("ip -4 route show table all; ip -6 route show table all | grep -v fe80");
const QString kRules = QStringLiteral("ip -4 rule; ip -6 rule");

QString realCore()
{
    return binaryDir() + QStringLiteral("/native/libcore/cmd/tavrine-core/tavrine-core");
}

// What an outside provider leaves behind when it is not stopped right: its
// process in this network namespace, its configuration file in scratch, a
// mount over resolv.conf (tun2proxy's DNS). Empty when nothing is left.
std::string providerLeftovers(const QString &scratch)
{
    namespace fs = std::filesystem;
    std::string left;
    std::error_code ec;
    const fs::path ourNet = fs::read_symlink("/proc/self/ns/net", ec);
    for (const auto &e : fs::directory_iterator("/proc", ec)) {
        std::error_code ignored;
        const std::string exe = fs::read_symlink(e.path() / "exe", ignored).filename().string();
        if ((exe == "sing-box" || exe == "tun2proxy-bin") && fs::read_symlink(e.path() / "ns/net", ignored) == ourNet)
            left += "process " + exe + "; ";
    }
    for (const auto &e : fs::directory_iterator(scratch.toStdString(), ec))
        if (e.path().filename().string().rfind("sing-box-", 0) == 0)
            left += "file " + e.path().string() + "; ";
    std::ifstream mounts("/proc/self/mountinfo");
    for (std::string line; std::getline(mounts, line);)
        if (line.find(" /etc/resolv.conf ") != std::string::npos)
            left += "mount " + line + "; ";
    return left;
}

bool tunExists()
{
    return ::if_nametoindex(DesktopConfig::TunName.toUtf8().constData()) != 0;
}

// A query for "probe.test" sent straight to the server; the first answer's
// address, or what went wrong.
QString resolveA(const QString &server)
{
    const QByteArray query = QByteArray::fromHex("123401000001000000000000") + QByteArray("\x05probe\x04test\x00", 12)
        + QByteArray::fromHex("00010001");
    QUdpSocket socket;
    for (int attempt = 0; attempt < 5; ++attempt) {
        socket.writeDatagram(query, QHostAddress(server), kDnsPort);
        if (!socket.waitForReadyRead(2000))
            continue;
        const QByteArray reply = socket.receiveDatagram().data();
        if (reply.size() < query.size() + 16 || !reply.startsWith("\x12\x34"))
            return QStringLiteral("bad answer");
        return QHostAddress(qFromBigEndian<quint32>(reply.constData() + reply.size() - 4)).toString();
    }
    return QStringLiteral("no answer");
}

class TunEndToEnd : public ManagerFixture {
public:
    // Outside the LAN ranges, which the desktop's routing sends around the
    // server.
    testkit::PeerHost peer {"203.0.113.1", "203.0.113.2"};
    // The site and the public resolvers live on the peer, in networks we
    // have no route to but the tunnel's.
    const QString site = QStringLiteral("198.51.100.80");
    QTemporaryDir files;
    QByteArray body = QByteArray(300000, 'b') + "end";
    std::unique_ptr<testkit::Background> http, dns, vmess;
    QTemporaryDir tools, scratch;
    std::unique_ptr<EnvOverride> path, tmp;
    QList<int> systemProxyPorts;

    // No way out but to the server: a host route to it through the router
    // in place of the default route.
    int onlyTheServerRoute() const
    {
        return testkit::shell("ip route del default && ip route add " + peer.address() + "/32 via " + peer.gateway()
                              + " dev " + peer.link() + "0");
    }
    // The default route through the router again, as a user has it; the
    // server is reached over it, two hops away.
    int defaultRoute() const
    {
        return testkit::shell("ip route replace default via " + peer.gateway() + " dev " + peer.link()
                              + "0 && ip route del " + peer.address() + "/32");
    }

    void SetUp() override
    {
        ManagerFixture::SetUp();
        TAVRINE_REQUIRE(QFile::exists(realCore()), "tavrine-core built in this tree");
        TAVRINE_REQUIRE(tavrine::test::hasProgram("/usr/bin/curl"), "curl, the program without proxy settings");
        ASSERT_TRUE(peer.ok());
        const QString peerAddress = QString::fromStdString(peer.address());
        ASSERT_TRUE(writeFile(files.filePath("file"), body));
        const QJsonObject server {
            {"log", QJsonObject {{"loglevel", "warning"}}},
            {"inbounds",
             QJsonArray {QJsonObject {
                 {"listen", peerAddress},
                 {"port", kVmessPort},
                 {"protocol", "vmess"},
                 {"settings",
                  QJsonObject {{"clients", QJsonArray {QJsonObject {{"id", kClientId}, {"alterId", 0}}}}}}}}},
            {"outbounds", QJsonArray {QJsonObject {{"protocol", "freedom"}}}},
        };
        ASSERT_TRUE(writeFile(files.filePath("server.json"), QJsonDocument(server).toJson()));
        // What comes over the link may not reach them: a tunnel that let
        // traffic past it shows as a failure even with a default route.
        std::string refuse = "ip rule add pref 100 lookup local && ip rule del pref 0";
        for (const std::string &address : {site.toStdString(), std::string("1.1.1.1"), std::string("8.8.8.8")})
            refuse += " && ip addr add " + address + "/32 dev lo && ip rule add pref 50 iif " + peer.link() + "1 to "
                + address + " prohibit";
        ASSERT_EQ(peer.shell(refuse), 0);
        ASSERT_EQ(onlyTheServerRoute(), 0);
        http = peer.run({"/usr/bin/python3", "-m", "http.server", std::to_string(kHttpPort), "--bind", "0.0.0.0",
                         "--directory", files.path().toStdString()});
        dns = peer.run({"/usr/bin/python3", "-c", kDnsServer, peer.address()});
        vmess = peer.run({tavrine::test::enginePath().toStdString(), "-config", files.filePath("server.json").toStdString()});
        ASSERT_TRUE(testkit::waitTcp(peer.address(), kVmessPort, std::chrono::seconds(15)));
        ASSERT_TRUE(testkit::waitTcp(peer.address(), kHttpPort, std::chrono::seconds(15)));

        ASSERT_TRUE(writeFile(tools.filePath("resolvectl"), kFakeResolvectl));
        QFile::setPermissions(tools.filePath("resolvectl"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        path = std::make_unique<EnvOverride>("PATH", (tools.path() + ":" + qEnvironmentVariable("PATH")).toUtf8());
        // Where the core writes sing-box's configuration.
        tmp = std::make_unique<EnvOverride>("TMPDIR", scratch.path().toUtf8());

        core.setExecutable(realCore(), QFileInfo(realCore()).path());
        manager.monitoring().setStatsInterval(200);
        manager.isAdmin = [] { return true; };
        manager.enableSystemProxy = [this](int port, bool, const QString &) {
            systemProxyPorts << port;
            return true;
        };
        settings.set(SettingsKey::VpnDns, QStringLiteral("1.1.1.1"));
        select(vmessProfile(peerAddress, kVmessPort));
    }

    void TearDown() override
    {
        ManagerFixture::TearDown();
        path.reset();
        tmp.reset();
    }

    static QByteArray command(const QString &line)
    {
        QProcess p;
        p.start("/bin/sh", {"-c", line});
        p.waitForFinished(10000);
        return p.readAllStandardOutput();
    }

    // A download by a program that knows of no proxy; its body or what
    // went wrong.
    QByteArray curl(const QStringList &extra = {}, const QString &program = QStringLiteral("/usr/bin/curl"))
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
            env.remove(QString::fromLatin1(name));
        p.setProcessEnvironment(env);
        p.start(program,
                QStringList {"-sS", "--max-time", "5"} + extra
                    + QStringList {QStringLiteral("http://%1:%2/file").arg(site).arg(kHttpPort)});
        if (!p.waitForFinished(20000))
            return "curl hung";
        return p.exitCode() == 0 ? p.readAllStandardOutput() : "curl failed: " + p.readAllStandardError();
    }
};

TEST_F(TunEndToEnd, TunAndMixedCarryProgramsWithoutProxySettingsAndLeaveNothingBehind)
{
    const struct {
        const char *mode;
        const char *provider;
        bool systemProxy;
    } cases[] = {
        {"TUN", "ENGINE", false},
        {"MIXED", "ENGINE", true},
        {"MIXED", "SINGBOX", true},
        {"MIXED", "TUN2PROXY", true},
    };
    const QByteArray rulesBefore = command(kRules);
    const std::string leftBefore = providerLeftovers(scratch.path());
    ASSERT_TRUE(curl().startsWith("curl failed")) << "the site is out of reach without the tunnel";
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.provider);
        systemProxyPorts.clear();
        settings.set(SettingsKey::DesktopTunnelMode, QString::fromLatin1(c.mode));
        settings.set(SettingsKey::DesktopTunProvider, QString::fromLatin1(c.provider));
        // An outside provider's tunnel leaves through the adapter of the
        // default route; the engine's own TUN does without one.
        const bool outside = std::string(c.provider) != "ENGINE";
        if (outside) {
            ASSERT_EQ(defaultRoute(), 0);
        }
        const QByteArray routesBefore = command(kRoutes);
        QSignalSpy failed(&manager, &ConnectionManager::connectFailed);
        manager.connectSelected();
        // The previous disconnect may still hold the queue: wait for the end
        // of this connect, not for any settled state.
        waitUntil([&] { return manager.state() == ConnectionManager::Connected || !failed.isEmpty(); }, 30000);
        ASSERT_EQ(manager.state(), ConnectionManager::Connected)
            << manager.error().toStdString() << "\n"
            << readFile(data.dataDir() + "/logs/last-config.json").toStdString();
        EXPECT_EQ(manager.modeName(), c.mode);
        EXPECT_TRUE(tunExists());
        const std::string running = providerLeftovers(scratch.path());
        EXPECT_EQ(running.find("process "), outside ? 0 : std::string::npos) << "the provider carries the tunnel";
        EXPECT_EQ(running.find("file ") != std::string::npos, std::string(c.provider) == "SINGBOX") << running;

        const QByteArray got = curl();
        EXPECT_TRUE(got == body) << got.left(200).toStdString();
        EXPECT_EQ(resolveA(settings.text(SettingsKey::VpnDns)), QString::fromStdString(peer.address()))
            << "a DNS query to the tunnel's DNS server";

        // The download is counted through the server, and the tunnel's own
        // counters tell the directions apart.
        ASSERT_TRUE(waitUntil(
            [&] {
            const QVariantMap t = manager.traffic();
            return t.value("proxyUpTotal").toLongLong() + t.value("proxyDownTotal").toLongLong() >= body.size();
            },
            10000))
            << QJsonDocument(QJsonObject::fromVariantMap(manager.traffic())).toJson().toStdString();
        EXPECT_GE(manager.traffic().value("proxyDownTotal").toLongLong(), body.size() * 9 / 10);
        EXPECT_LT(manager.traffic().value("proxyUpTotal").toLongLong(), body.size() / 20);

        if (c.systemProxy) {
            EXPECT_EQ(systemProxyPorts, QList<int>({settings.number(SettingsKey::LocalHttpPort)}));
            // What the system proxy points programs at works as well.
            const QByteArray viaProxy = curl(
                {"--proxy", QStringLiteral("http://127.0.0.1:%1").arg(settings.number(SettingsKey::LocalHttpPort))});
            EXPECT_TRUE(viaProxy == body) << viaProxy.left(200).toStdString();
            const QByteArray viaSocks = curl(
                {"--proxy", QStringLiteral("socks5h://127.0.0.1:%1").arg(settings.number(SettingsKey::LocalSocksPort))});
            EXPECT_TRUE(viaSocks == body) << viaSocks.left(200).toStdString();
        } else {
            EXPECT_TRUE(systemProxyPorts.isEmpty());
        }

        manager.disconnectNow();
        ASSERT_TRUE(waitUntil([&] { return manager.state() == ConnectionManager::Disconnected; }, 10000));
        EXPECT_TRUE(manager.error().isEmpty()) << manager.error().toStdString();
        EXPECT_TRUE(waitUntil([] { return !tunExists(); }, 5000)) << "the interface goes with the connection";
        EXPECT_EQ(command(kRoutes), routesBefore) << "no route of the tunnel is left";
        EXPECT_EQ(command(kRules), rulesBefore) << "no rule of the tunnel is left";
        EXPECT_EQ(providerLeftovers(scratch.path()), leftBefore);
        if (outside) {
            ASSERT_EQ(onlyTheServerRoute(), 0);
        }
    }
}

// A WireGuard server known by its name alone, answered by the machine's own
// resolver two hops away as an ISP's is: the name is looked up before the
// tunnel takes the machine's DNS, or the engine asks for it through the very
// tunnel that needs it. Every provider carries a program through it.
TEST_F(TunEndToEnd, AWireGuardServerByNameCarriesProgramsWithEveryProvider)
{
    // Fixed test keys: the server's secret and public key, the client's.
    const QString serverSecret = QStringLiteral("yFOKdBxGbVFvtQ73wkwr36nh3tdm4ZfG7C7aMB4mcn8=");
    const QString serverPublic = QStringLiteral("NEY01SUnFe9XlEdjZEEzPv9e76HWDdJMPFLiVyvllTQ=");
    const QString clientSecret = QStringLiteral("uEY1A64k1ucgl37YBZOtZs19TghcMF/lNzi4+C4WR14=");
    const QString clientPublic = QStringLiteral("S6WnzDt3YT8lslUpDA9CaYCk3EC4Q60RnxpYSx4rJ0w=");
    constexpr int kWireGuardPort = 51820;
    const QJsonObject server {
        {"log", QJsonObject {{"loglevel", "warning"}}},
        {"inbounds",
         QJsonArray {QJsonObject {
             {"listen", QString::fromStdString(peer.address())},
             {"port", kWireGuardPort},
             {"protocol", "wireguard"},
             {"settings",
              QJsonObject {{"secretKey", serverSecret},
                           {"peers", QJsonArray {QJsonObject {{"publicKey", clientPublic},
                                                              {"allowedIPs", QJsonArray {"10.0.0.2/32"}}}}}}}}}},
        {"outbounds", QJsonArray {QJsonObject {{"protocol", "freedom"}}}},
    };
    ASSERT_TRUE(writeFile(files.filePath("wireguard.json"), QJsonDocument(server).toJson()));
    const auto wireguard =
        peer.run({tavrine::test::enginePath().toStdString(), "-config", files.filePath("wireguard.json").toStdString()});
    ASSERT_EQ(peer.shell("for i in $(seq 150); do ss -Hlun \"sport = :" + std::to_string(kWireGuardPort)
                         + "\" | grep -q . && exit 0; sleep 0.1; done; exit 1"),
              0);
    // The resolver answers every name with the server's address.
    const std::string resolver = "198.51.100.53";
    ASSERT_EQ(peer.shell("ip addr add " + resolver + "/32 dev lo"), 0);
    testkit::PrivateResolvers resolvers("nameserver " + resolver + "\n");
    ASSERT_TRUE(resolvers.ok()) << resolvers.error();
    ASSERT_EQ(defaultRoute(), 0);

    const QString link = "wg://" + QString::fromLatin1(QUrl::toPercentEncoding(clientSecret)) + "@wg.tavrine.test:"
        + QString::number(kWireGuardPort) + "?publickey=" + QString::fromLatin1(QUrl::toPercentEncoding(serverPublic))
        + "&address=10.0.0.2%2F32&mtu=1420#WireGuard%20by%20name";
    int added = 0;
    QString importError;
    repository.import(link, [&](int count, const QString &error) {
        added = count;
        importError = error;
    });
    ASSERT_EQ(added, 1) << importError.toStdString();

    settings.set(SettingsKey::DesktopTunnelMode, QStringLiteral("TUN"));
    for (const char *provider : {"ENGINE", "SINGBOX", "TUN2PROXY"}) {
        SCOPED_TRACE(provider);
        settings.set(SettingsKey::DesktopTunProvider, QString::fromLatin1(provider));
        QSignalSpy failed(&manager, &ConnectionManager::connectFailed);
        manager.connectSelected();
        waitUntil([&] { return manager.state() == ConnectionManager::Connected || !failed.isEmpty(); }, 30000);
        ASSERT_EQ(manager.state(), ConnectionManager::Connected) << manager.error().toStdString();
        const QByteArray got = curl();
        EXPECT_TRUE(got == body) << got.left(200).toStdString() << "\n"
                                 << readFile(data.dataDir() + "/logs/engine-error.log").right(3000).toStdString();
        manager.disconnectNow();
        ASSERT_TRUE(waitUntil([&] { return manager.state() == ConnectionManager::Disconnected; }, 10000));
        EXPECT_TRUE(waitUntil([] { return !tunExists(); }, 5000));
    }
}

// A server that stops under a tunnel connection, long after the DNS
// verdict was taken, is noticed as in the proxy modes: the connection is
// dropped saying the server is gone, and the tunnel goes with it.
TEST_F(TunEndToEnd, ServerThatDiesIsNoticedInTunAndMixed)
{
    ASSERT_TRUE(writeFile(files.filePath("generate_204"), "ok"));
    settings.set(SettingsKey::PingUrl, QStringLiteral("http://%1:%2/generate_204").arg(site).arg(kHttpPort));
    ServerCheck &check = manager.monitoring().serverCheck();
    check.intervalMs = 300;
    check.retryMs = 200;
    // Longer than the engine's own redials of a server that refuses.
    check.timeoutMs = 10000;
    for (const char *mode : {"TUN", "MIXED"}) {
        SCOPED_TRACE(mode);
        settings.set(SettingsKey::DesktopTunnelMode, QString::fromLatin1(mode));
        settings.set(SettingsKey::DesktopTunProvider, QStringLiteral("ENGINE"));
        if (!vmess) {
            vmess = peer.run(
                {tavrine::test::enginePath().toStdString(), "-config", files.filePath("server.json").toStdString()});
            ASSERT_TRUE(testkit::waitTcp(peer.address(), kVmessPort, std::chrono::seconds(15)));
        }
        QSignalSpy unreachable(&manager, &ConnectionManager::serverUnreachable);
        QSignalSpy answered(&check, &ServerCheck::answered);
        QSignalSpy failed(&manager, &ConnectionManager::connectFailed);
        manager.connectSelected();
        waitUntil([&] { return manager.state() == ConnectionManager::Connected || !failed.isEmpty(); }, 30000);
        ASSERT_EQ(manager.state(), ConnectionManager::Connected) << manager.error().toStdString();
        EXPECT_TRUE(curl() == body) << "the tunnel carries programs";
        // While the server lives, the checks through it are answered and the
        // connection stays, DNS verdict and all.
        ASSERT_TRUE(waitUntil([&] { return answered.size() >= 3; }, 30000));
        EXPECT_EQ(manager.state(), ConnectionManager::Connected);
        EXPECT_EQ(unreachable.size(), 0);

        vmess.reset();
        ASSERT_TRUE(waitUntil([&] { return manager.state() == ConnectionManager::Disconnected; }, 45000))
            << "the dead server is noticed";
        ASSERT_GE(unreachable.size(), 1);
        EXPECT_EQ(unreachable.at(0).at(0).toString(), "p1");
        EXPECT_EQ(manager.error(), ConnectionManager::serverUnreachableText());
        EXPECT_TRUE(logContains("requests in a row through the server went unanswered"));
        EXPECT_FALSE(check.running());
        EXPECT_TRUE(waitUntil([] { return !tunExists(); }, 5000)) << "the interface goes with the connection";
    }
}

TEST_F(TunEndToEnd, PerAppRulesOfTheSettingsSendEachProgramItsWay)
{
    // Copies of curl under names of their own; only the tunnel reaches the
    // site, so a program sent direct (or blocked) gets nothing.
    QTemporaryDir programs;
    const auto copy = [&](const QString &name) {
        const QString path = programs.filePath(name);
        EXPECT_TRUE(QFile::copy(QStringLiteral("/usr/bin/curl"), path));
        return path;
    };
    const QString listed = copy(QStringLiteral("listed-app")), other = copy(QStringLiteral("other-app")),
                  blocked = copy(QStringLiteral("blocked-app"));
    // The engine's own TUN with its rules by program, and sing-box with its
    // own in front of the engine.
    const struct {
        const char *provider, *mode;
        QStringList apps;
        bool listedThrough, otherThrough;
    } cases[] = {
        {"ENGINE", "BYPASS", {QStringLiteral("listed-app")}, false, true},
        {"ENGINE", "ON", {listed}, true, false},
        {"SINGBOX", "BYPASS", {listed}, false, true},
        {"SINGBOX", "ON", {QStringLiteral("listed-app")}, true, false},
    };
    settings.set(SettingsKey::DesktopTunnelMode, QStringLiteral("TUN"));
    settings.set(SettingsKey::PerAppBlock, QStringList {QStringLiteral("blocked-app")});
    bool wayOut = false;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.provider) + " " + c.mode);
        // sing-box needs a way out for its direct connections: a default
        // route again, over which the peer refuses the site (at once) to
        // anyone but itself.
        if (!wayOut && std::string(c.provider) == "SINGBOX") {
            ASSERT_EQ(peer.shell("sysctl -qw net.ipv4.ip_forward=1"), 0);
            ASSERT_EQ(defaultRoute(), 0);
            ASSERT_TRUE(curl().startsWith("curl failed"));
            wayOut = true;
        }
        settings.set(SettingsKey::DesktopTunProvider, QString::fromLatin1(c.provider));
        settings.set(SettingsKey::PerAppMode, QString::fromLatin1(c.mode));
        settings.set(SettingsKey::PerAppPackages, c.apps);
        QSignalSpy failed(&manager, &ConnectionManager::connectFailed);
        manager.connectSelected();
        waitUntil([&] { return manager.state() == ConnectionManager::Connected || !failed.isEmpty(); }, 30000);
        ASSERT_EQ(manager.state(), ConnectionManager::Connected) << manager.error().toStdString();
        // The engine's access log names the way each connection took.
        const auto log = [&] { return readFile(data.dataDir() + "/logs/engine-access.log").toStdString(); };
        EXPECT_EQ(curl({}, listed) == body, c.listedThrough) << log();
        EXPECT_EQ(curl({}, other) == body, c.otherThrough) << log();
        EXPECT_TRUE(curl({}, blocked).startsWith("curl failed"));
        manager.disconnectNow();
        ASSERT_TRUE(waitUntil([&] { return manager.state() == ConnectionManager::Disconnected; }, 10000));
        EXPECT_TRUE(waitUntil([] { return !tunExists(); }, 5000));
    }
}

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    // Before any thread: the namespace is the process's own.
    tavrine::testkit::enterSuiteNamespaces(true);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
