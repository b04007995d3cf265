// The IPv4-only policy and restored IPv6 names with real engines: a name
// that resolves to both ::1 and 127.0.0.1, and a peer on both at one port
// that tells by the size of its answer which family a connection came in on.
#include "delay/EngineHost.h"
#include "testkit/EngineTestKit.h"
#include "base/Socks5.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

using namespace tavrine;
using namespace std::chrono_literals;

namespace {

constexpr long long kOnIPv4 = 1000, kOnIPv6 = 2000;
const std::string kUuid = "b831381d-6324-4d53-ad4f-8cda48b30811";

// GET / from host:port through the SOCKS inbound with Host "dual.test";
// the body's length, -1 when nothing came.
long long fetch(int socksPort, const std::string &host, int port)
{
    std::string error;
    Fd s = socks5Connect({socksPort, {}, {}}, host, port, 10s, error);
    if (!s.valid())
        return -1;
    timeval tv {20, 0};
    ::setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (!writeAll(s.get(), "GET / HTTP/1.0\r\nHost: dual.test\r\n\r\n"))
        return -1;
    std::string all;
    char buf[16384];
    for (ssize_t n; (n = ::recv(s.get(), buf, sizeof buf, 0)) > 0;)
        all.append(buf, static_cast<size_t>(n));
    const auto end = all.find("\r\n\r\n");
    return end == std::string::npos ? -1 : static_cast<long long>(all.size() - end - 4);
}

// Both families on one port (P), each handing its connections to its own
// source; and a VMess server whose direct connections reach P as told.
Json dualPeer(int port, int v4Source, int v6Source, int vmessPort)
{
    const auto forward = [](const std::string &listen, int at, int to) {
        return Json {{"listen", listen},
                     {"port", at},
                     {"protocol", "dokodemo-door"},
                     {"settings", {{"address", "127.0.0.1"}, {"port", to}, {"network", "tcp"}}}};
    };
    Json c = testkit::vmessServer(vmessPort, kUuid);
    c["inbounds"].push_back(forward("127.0.0.1", port, v4Source));
    c["inbounds"].push_back(forward("::1", port, v6Source));
    return c;
}

Json client(int socksPort, int vmessPort, const std::string &via)
{
    Json c = Json::parse(R"({
        "log": {"loglevel": "warning"},
        "dns": {"hosts": {"dual.test": ["::1", "127.0.0.1"]}},
        "outbounds": [{"tag": "direct", "protocol": "freedom", "settings": {"domainStrategy": "UseIPv6"}},
                      {"tag": "block", "protocol": "blackhole"}],
        "routing": {"rules": [{"inboundTag": ["tun-in"], "ip": ["2001:db8::/32", "fd00::/8"], "outboundTag": "block"}]}
    })");
    c["inbounds"] = Json::array({{{"tag", "tun-in"},
                                  {"listen", "127.0.0.1"},
                                  {"port", socksPort},
                                  {"protocol", "socks"},
                                  {"settings", {{"auth", "noauth"}, {"udp", false}}},
                                  {"sniffing", {{"enabled", true}, {"destOverride", {"http"}}, {"routeOnly", true}}}}});
    Json proxy = testkit::vmessOutbound(vmessPort, kUuid);
    proxy["targetStrategy"] = "UseIPv6";
    c["outbounds"].push_back(proxy);
    c["routing"]["rules"].push_back({{"inboundTag", {"tun-in"}}, {"outboundTag", via}});
    return c;
}

} // namespace

TEST(IPv4Policy, KeepsConnectionsToADualStackNameOnIPv4)
{
    testkit::HttpSource v4(kOnIPv4), v6(kOnIPv6);
    const std::vector<int> ports = freeLoopbackPorts(3);
    ASSERT_EQ(ports.size(), 3u);
    const int dual = ports[0], vmess = ports[1], socks = ports[2];
    testkit::EngineProcess peer(dualPeer(dual, v4.port(), v6.port(), vmess), dual);
    ASSERT_TRUE(peer.ok()) << peer.error();

    // No packet leaves loopback: the client blocks the two IPv6 ranges
    // below unless a name has replaced them.
    const struct {
        const char *name, *key, *via, *host;
        long long got;
    } cases[] = {
        {"direct, preferring IPv6, without the policy", nullptr, "direct", "dual.test", kOnIPv6},
        {"direct under IPv4-only", "tavrineIPv4Only", "direct", "dual.test", kOnIPv4},
        {"proxy resolving targets to IPv6, without the policy", nullptr, "proxy", "dual.test", kOnIPv6},
        {"proxy under IPv4-only", "tavrineIPv4Only", "proxy", "dual.test", kOnIPv4},
        {"a public IPv6 destination under IPv4-only goes to its sniffed name", "tavrineIPv4Only", "direct",
         "2001:db8::1", kOnIPv4},
        {"restored names alone: to its sniffed name, as the outbound prefers", "tavrineRestoreIPv6Names", "direct",
         "2001:db8::1", kOnIPv6},
        {"restored names leave a private IPv6 destination alone", "tavrineRestoreIPv6Names", "direct", "fd00::1",
         -1},
        {"without either key an IPv6 destination stays", nullptr, "direct", "2001:db8::1", -1},
    };
    delay::EngineHost host;
    for (const auto &c : cases) {
        Json config = client(socks, vmess, c.via);
        if (c.key)
            config[c.key] = true;
        ASSERT_EQ(host.start(compact(config)), "") << c.name;
        EXPECT_EQ(fetch(socks, c.host, dual), c.got) << c.name;
    }
    EXPECT_EQ(host.stop(), "");
}
