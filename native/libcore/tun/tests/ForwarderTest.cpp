// The forwarder between a real TUN and the engine's SOCKS5 server, inside a
// network namespace of the test's own with a second host behind a veth.
#include "testkit/EngineTestKit.h"
#include "Forwarder.h"
#include "Netlink.h"
#include "testkit/NetnsKit.h"
#include "LoopbackPorts.h"

#include <arpa/inet.h>
#include <fstream>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tavrine;
using namespace tavrine::testkit;
using tavrine::tun::Forwarder;
using tavrine::tun::ForwarderConfig;

namespace {

constexpr int kHttpPort = 8080;
constexpr int kEchoPort = 7000;

// The engine as a plain SOCKS5 server whose direct connections carry the
// forwarder's mark, so they leave beside the TUN.
struct SocksEngine {
    int port = tavrine::test::freePort();
    std::unique_ptr<EngineProcess> process;

    explicit SocksEngine(uint32_t mark)
    {
        Json config = Json::parse(R"({"log":{"loglevel":"warning"},"outbounds":[{"protocol":"freedom"}]})");
        // Without the mark the engine's own connections would match the TUN's rule and come back
        // into the forwarder.
        config["outbounds"][0]["streamSettings"] = {{"sockopt", {{"mark", mark}}}};
        // The account must equal the one SetUp puts into config.socks. The udp setting is what
        // lets datagrams through, with the relay on loopback.
        config["inbounds"] = Json::array({{{"listen", "127.0.0.1"},
                                           {"port", port},
                                           {"protocol", "socks"},
                                           {"settings",
                                            {{"auth", "password"},
                                             {"accounts", Json::array({{{"user", "u1"}, {"pass", "p1"}}})},
                                             {"udp", true},
                                             {"ip", "127.0.0.1"}}}}});
        process = std::make_unique<EngineProcess>(config, port);
    }
};

class ForwarderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(peer.ok());
        {
            // The inner block closes the stream, so the whole body is written out before the
            // server starts.
            std::ofstream(files.file("file")) << body;
        }
        http = peer.httpServer(kHttpPort, files.path());
        echo = peer.echoServer(kEchoPort);
        ASSERT_TRUE(engine.process->ok()) << engine.process->error();
        config.name = "tvtest0";
        config.addresses = {"10.199.36.1/30", "fd74:6176:7269::1/126"};
        // All of IPv4 is captured, the peer's address with it; no IPv6 route is set, though the
        // TUN has an IPv6 address.
        config.routes = {"0.0.0.0/0"};
        config.socks = {engine.port, "u1", "p1"};
        // Short limits, so that tests can wait for flows to end: half a second against waits of
        // five and ten seconds.
        config.udpIdle = std::chrono::milliseconds(500);
        config.dnsIdle = std::chrono::milliseconds(500);
    }

    std::unique_ptr<Forwarder> startForwarder()
    {
        std::string error;
        auto f = Forwarder::start(config, error);
        // ASSERT_TRUE needs a function returning void, so this only records the error and each
        // test asserts the pointer itself.
        EXPECT_TRUE(f) << error;
        return f;
    }

    // Plain curl, no proxy option: the route alone takes it into the TUN.
    std::string curl(const std::string &path)
    {
        return curlGet("http://" + peer.address() + ":" + std::to_string(kHttpPort) + path);
    }

    PeerHost peer;
    TempDir files;
    // 300,003 bytes; the different tail shows whether a transfer came through to its end.
    std::string body = std::string(300000, 'x') + "end";
    std::unique_ptr<Background> http;
    std::unique_ptr<Background> echo;
    SocksEngine engine {0x7476};
    ForwarderConfig config;
};

int udpSocket()
{
    return ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

sockaddr_in peerAddress(const std::string &ip, int port)
{
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, ip.c_str(), &to.sin_addr);
    return to;
}

// Returns the answer or a text saying what went wrong, which the caller's EXPECT_EQ then prints.
// Five tries of two seconds each give up after about ten seconds. A late answer to an earlier try
// counts too, as the payload and the socket are the same.
std::string udpRoundTrip(const std::string &ip, int port, const std::string &payload)
{
    Fd s(udpSocket());
    const sockaddr_in to = peerAddress(ip, port);
    // UDP may lose a datagram when the TUN's queue is full; ask again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        ::sendto(s.get(), payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
        pollfd p {s.get(), POLLIN, 0};
        if (::poll(&p, 1, 2000) != 1)
            continue;
        char buf[65536];
        const ssize_t n = ::recv(s.get(), buf, sizeof buf, 0);
        return n < 0 ? "recv failed" : std::string(buf, static_cast<size_t>(n));
    }
    return "no answer";
}

} // namespace

TEST_F(ForwarderTest, CarriesTcpAndUdpThroughTheEngineAndCountsThem)
{
    auto forwarder = startForwarder();
    ASSERT_TRUE(forwarder);
    // Compared inside EXPECT_TRUE so that a failure doesn't print 300,000 bytes; the second curl
    // runs only then.
    EXPECT_TRUE(curl("/file") == body) << curl("/file").substr(0, 200);
    EXPECT_GE(forwarder->downlink(), static_cast<int64_t>(body.size()));
    EXPECT_GT(forwarder->uplink(), 0);

    const std::string datagram(1200, 'd');
    EXPECT_EQ(udpRoundTrip(peer.address(), kEchoPort, datagram), datagram);
    EXPECT_TRUE(waitFor([&] { return forwarder->udpFlows() == 0; }, std::chrono::seconds(5))) << "an idle flow ends";
}

TEST_F(ForwarderTest, StopRemovesTheInterfaceAndItsRules)
{
    auto forwarder = startForwarder();
    ASSERT_TRUE(forwarder);
    tun::Netlink nl;
    EXPECT_NE(::if_nametoindex("tvtest0"), 0u);
    // rulePriority holds the rule for the main table (254), rulePriority + 1 the one for the TUN's
    // table. Seen here first, its absence later proves a removal.
    EXPECT_TRUE(nl.hasRule(false, config.rulePriority + 1, config.table));
    forwarder.reset();
    EXPECT_EQ(::if_nametoindex("tvtest0"), 0u);
    EXPECT_FALSE(nl.hasRule(false, config.rulePriority, 254));
    EXPECT_FALSE(nl.hasRule(false, config.rulePriority + 1, config.table));
    // Straight over the veth again.
    EXPECT_TRUE(curl("/file") == body) << curl("/file").substr(0, 200);
}

TEST_F(ForwarderTest, StaleRulesOfAKilledRunAreReplaced)
{
    tun::Netlink nl;
    // Plays the killed run's leftover, with the priority and table of the rule the forwarder adds.
    // addRule returns an error text, empty on success.
    ASSERT_TRUE(nl.addRule(false, config.rulePriority + 1, config.table).empty());
    auto forwarder = startForwarder();
    ASSERT_TRUE(forwarder);
    EXPECT_TRUE(curl("/file") == body) << curl("/file").substr(0, 200);
    forwarder.reset();
    EXPECT_FALSE(nl.hasRule(false, config.rulePriority + 1, config.table));
}

TEST_F(ForwarderTest, RefusedDestinationResetsTheConnection)
{
    auto forwarder = startForwarder();
    ASSERT_TRUE(forwarder);
    SpawnSpec launch;
    // SetUp starts no server on port 9. curl's own limit of 10 seconds lies under the 20 given to
    // the process, so curl reports its failure itself.
    launch.argv = {"/usr/bin/curl", "-sS", "--max-time", "10", "http://" + peer.address() + ":9/"};
    launch.env = processEnvironment();
    const RunResult r = runToEnd(launch, {}, std::chrono::seconds(20));
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(waitFor([&] { return forwarder->tcpSessions() == 0; }, std::chrono::seconds(5)));
}

TEST_F(ForwarderTest, ThousandConcurrentConnectionsAndAUdpFlood)
{
    // Must be set before the start, as config is handed over there.
    config.maxUdpFlows = 256;
    auto forwarder = startForwarder();
    ASSERT_TRUE(forwarder);
    constexpr int kConnections = 1000;
    std::vector<Fd> sockets;
    const sockaddr_in to = peerAddress(peer.address(), kEchoPort);
    for (int i = 0; i < kConnections; ++i) {
        Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_EQ(::connect(s.get(), reinterpret_cast<const sockaddr *>(&to), sizeof to), 0) << i;
        sockets.push_back(std::move(s));
    }
    // All messages are written before any is read, so the thousand sessions carry data at once.
    // The number in each message would show bytes delivered to the wrong connection.
    for (int i = 0; i < kConnections; ++i) {
        const std::string m = "hello " + std::to_string(i);
        ASSERT_TRUE(writeAll(sockets[i].get(), m));
    }
    for (int i = 0; i < kConnections; ++i) {
        const std::string m = "hello " + std::to_string(i);
        std::string got(m.size(), '\0');
        ASSERT_TRUE(readExact(sockets[i].get(), got.data(), got.size())) << i;
        EXPECT_EQ(got, m);
    }
    EXPECT_EQ(forwarder->tcpSessions(), kConnections);
    sockets.clear();
    EXPECT_TRUE(waitFor([&] { return forwarder->tcpSessions() == 0; }, std::chrono::seconds(20)))
        << forwarder->tcpSessions() << " sessions left";

    // Datagrams from many source ports: more flows than the table holds.
    std::vector<Fd> senders;
    // Each unbound socket gets a source port of its own on its first send, so 400 senders need 400
    // flows where 256 fit: at least 144 evictions if no sender's datagrams are all lost.
    for (int i = 0; i < 400; ++i)
        senders.emplace_back(udpSocket());
    const std::string datagram(512, 'u');
    // 8,000 datagrams in a fixed order: the flow evicted is the one quiet longest, often the next
    // to send, so flows keep being made anew.
    for (int round = 0; round < 20; ++round)
        for (auto &s : senders)
            ::sendto(s.get(), datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    EXPECT_LE(forwarder->udpFlows(), 256);
    // A new flow must still find room and work after the flood.
    EXPECT_EQ(udpRoundTrip(peer.address(), kEchoPort, "still here"), "still here");
    EXPECT_TRUE(waitFor([&] { return forwarder->udpFlows() == 0; }, std::chrono::seconds(10)));
}
