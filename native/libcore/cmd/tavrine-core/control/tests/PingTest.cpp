// TCP pings to loopback listeners, name lookups through a stand-in system
// resolver and loopback DNS-over-HTTPS servers, and the ICMP echo packet.
#include "testkit/HttpTestServer.h"
#include "base/Net.h"
#include "cmd/tavrine-core/control/Ping.h"
#include "LoopbackPorts.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>

using namespace tavrine;
using namespace tavrine::core;
using namespace tavrine::testkit;

namespace {

// A TCP listener that accepts nothing itself; the kernel completes the
// handshakes.
class Listener {
public:
    explicit Listener(const std::string &address)
        : m_fd(testkit::listenTcp(address, 16, m_port))
    { }
    int port() const { return m_port; }

private:
    int m_port = 0; // set while m_fd is made, so declared first
    Fd m_fd;
};

// Answers name=<name>&type=<type> with the addresses given for them.
HttpTestServer::Handler dohAnswers(std::map<std::string, std::string> answers)
{
    // Looks up the raw text after the question mark, so parameter order counts:
    // "/dns-query?name=a&type=A" is searched as "name=a&type=A". A query without an entry still
    // gets status 200, with a body that has no Answer list, which stands for a resolver that works
    // but knows nothing. The map is captured by copy because the argument is gone once dohAnswers
    // returns.
    return [answers](const HttpRequestSeen &r) {
        const auto query = r.target.substr(r.target.find('?') + 1);
        const auto it = answers.find(query);
        return HttpAnswer {
            200, {"Content-Type: application/dns-json"}, it == answers.end() ? R"({"Status":0})" : it->second};
    };
}

class PingTest : public ::testing::Test {
protected:
    // The first server knows no name, and the second knows host.example alone, so an address for
    // that name can come from the second endpoint only. Its A answer starts with a record of type
    // 5 that has to be skipped to reach 10.9.8.7.
    PingTest()
        : m_first(dohAnswers({}))
        , m_second(dohAnswers({{"name=host.example&type=A",
                                R"({"Answer":[{"type":5,"data":"x.example."},{"type":1,"data":"10.9.8.7"}]})"},
                               {"name=host.example&type=AAAA", R"({"Answer":[{"type":28,"data":"fd00::9"}]})"}}))
    {
        m_ping.dohEndpoints = {m_first.url("/dns-query"), m_second.url("/resolve")};
        // A name missing from m_system gives an empty list, not an error, and the call is still
        // counted in m_lookups. Tests fill m_system before they call m_ping.
        m_ping.systemLookup = [this](const std::string &name, Deadline) {
            ++m_lookups;
            const auto it = m_system.find(name);
            return it == m_system.end() ? std::vector<std::string> {} : it->second;
        };
    }
    static Deadline soon() { return Clock::now() + std::chrono::seconds(3); }

    HttpTestServer m_first;
    HttpTestServer m_second;
    std::map<std::string, std::vector<std::string>> m_system;
    std::atomic<int> m_lookups {0};
    // Declared last and therefore destroyed first, while the servers, the map and the counter that
    // its systemLookup reaches through this still exist.
    Ping m_ping;
};

} // namespace

// A successful ping returns its time in milliseconds and a failed one returns -1 with the reason
// in error. Even a loopback connect, which may take far less than a millisecond, has to report at
// least 1.
TEST_F(PingTest, TcpPingConnectsOrNamesWhyNot)
{
    Listener v4("127.0.0.1");
    Listener v6("::1");
    const int closed = tavrine::test::freePort();
    std::string error;
    EXPECT_GE(m_ping.tcpPing("127.0.0.1", v4.port(), 2000, error), 1) << error;
    // The brackets around an IPv6 address are accepted, and a timeout of 0 must still leave room
    // to connect instead of expiring at once.
    EXPECT_GE(m_ping.tcpPing("[::1]", v6.port(), 0, error), 1) << error;
    EXPECT_EQ(m_ping.tcpPing("127.0.0.1", closed, 2000, error), -1);
    EXPECT_EQ(error, "dial tcp 127.0.0.1:" + std::to_string(closed) + ": connect: Connection refused");
    // 0 and 65536 lie just outside the valid range 1 to 65535. The host is a name on purpose: "bad
    // port" together with the lookup count of zero below shows that the port is checked before the
    // name is resolved.
    for (const int64_t port : {0, 65536, -1}) {
        error.clear();
        EXPECT_EQ(m_ping.tcpPing("no.such.example", port, 1000, error), -1);
        EXPECT_EQ(error, "bad port");
    }
    EXPECT_EQ(m_lookups, 0);
}

// The system resolver is asked first, then both DNS-over-HTTPS endpoints, each for A and AAAA.
// That makes one system lookup and four HTTP requests before the name is given up.
TEST_F(PingTest, ANameWithoutAddressesIsAskedOfBothResolvers)
{
    std::string error;
    EXPECT_EQ(m_ping.tcpPing("nothing.example", 443, 2000, error), -1);
    EXPECT_EQ(error, "nothing.example: no address");
    EXPECT_EQ(m_lookups, 1);
    ASSERT_EQ(m_first.seen().size(), 2u);
    EXPECT_EQ(m_first.seen()[0].target, "/dns-query?name=nothing.example&type=A");
    EXPECT_EQ(m_first.seen()[1].target, "/dns-query?name=nothing.example&type=AAAA");
    EXPECT_EQ(m_first.seen()[0].headers.at("accept"), "application/dns-json");
    EXPECT_EQ(m_second.requests(), 2);
    // Comes after the request counts, since resolving the name again may add to them. Both kinds
    // of ping must word the failure alike.
    EXPECT_EQ(m_ping.icmpPing("nothing.example", 500, error), -1);
    EXPECT_EQ(error, "nothing.example: no address");
}

TEST_F(PingTest, ServerAddressesPutIPv4FirstAndDropLoopbackAndRepeats)
{
    m_system["multi.example"] = {"fd00::1",   "fd00::2", "fd00::3", "10.0.0.1", "::ffff:10.0.0.2",
                                 "127.0.0.1", "0.0.0.0", "::1",     "10.0.0.1", "10.0.0.3"};
    EXPECT_EQ(m_ping.serverAddresses(soon(), "multi.example"),
              (std::vector<std::string> {"10.0.0.1", "10.0.0.2", "10.0.0.3", "fd00::1"}));
    // The system resolver gave nothing: the first endpoint answers nothing,
    // the second both families.
    EXPECT_EQ(m_ping.serverAddresses(soon(), "host.example"), (std::vector<std::string> {"10.9.8.7", "fd00::9"}));
    // Two requests are the A and AAAA questions for host.example. The earlier multi.example added
    // none, because the system resolver had already answered it.
    EXPECT_EQ(m_first.requests(), 2);
    // A name that resolves to loopback alone counts as a name without addresses, and pingAddress
    // reports that with an empty string and an error.
    m_system["local.example"] = {"127.0.0.1"};
    std::string error;
    EXPECT_EQ(m_ping.pingAddress(soon(), "local.example", error), "");
    EXPECT_EQ(error, "local.example: no address");
    // An address is taken as it is, whatever it is.
    EXPECT_EQ(m_ping.pingAddress(soon(), "[[127.0.0.1]]", error), "127.0.0.1");
    EXPECT_EQ(m_ping.pingAddress(soon(), "[fe80::1]", error), "fe80::1");
}

// Covers a bracketed literal, a bare literal and a name whose single address is IPv6. The name
// does resolve, so the error must speak of the address family and not of a missing address.
TEST_F(PingTest, IcmpTakesIPv4AddressesOnly)
{
    m_system["v6only.example"] = {"fd00::5"};
    std::string error;
    for (const char *host : {"[::1]", "fd00::7", "v6only.example"}) {
        EXPECT_EQ(m_ping.icmpPing(host, 500, error), -1) << host;
        EXPECT_EQ(error, "ICMP ping takes IPv4 addresses") << host;
    }
}

// The delay to every address: a stand-in measurement answers by the address
// the configuration was pinned to, and waits until every address of the
// case has been asked, so that measurements one after another would fail.
TEST_F(PingTest, DelayToEveryAddressTakesTheBestOneMeasuredAtOnce)
{
    // Builds one outbound for each name, so two names give a configuration with two different
    // servers. The names end up at the path from which the measurement below reads the address
    // back.
    const auto config = [](const std::vector<std::string> &names) {
        Json c = {{"outbounds", Json::array()}};
        for (const auto &n : names)
            c["outbounds"].push_back(
                {{"protocol", "vmess"}, {"settings", {{"vnext", {{{"address", n}, {"port", 443}}}}}}});
        return compact(c);
    };
    struct Result {
        int64_t ms;
        std::string error;
    };
    struct Case {
        const char *what;
        std::string config;
        std::vector<std::string> addresses; // of srv.example
        // The size is also the number of measurements the case must make, because each measurement
        // waits until that many have started.
        std::map<std::string, Result> answers; // by the address measured
        int64_t ms;
        std::string error;
        std::string logLine; // empty: none
    } cases[] = {
        {"the faster address wins",
         config({"srv.example"}),
         {"10.0.0.1", "10.0.0.2"},
         {{"10.0.0.1", {120, ""}}, {"10.0.0.2", {80, ""}}},
         80,
         "",
         "ping srv.example: 2 addresses, best 10.0.0.2 (80 ms)"},
        {"of equal times the earlier address",
         config({"srv.example"}),
         {"10.0.0.1", "10.0.0.2", "fd00::1"},
         {{"10.0.0.1", {90, ""}}, {"10.0.0.2", {90, ""}}, {"fd00::1", {90, ""}}},
         90,
         "",
         "ping srv.example: 3 addresses, best 10.0.0.1 (90 ms)"},
        {"a dead address leaves the live one",
         config({"srv.example"}),
         {"10.0.0.1", "10.0.0.2"},
         {{"10.0.0.1", {-1, "context deadline exceeded"}}, {"10.0.0.2", {35, ""}}},
         35,
         "",
         "ping srv.example: 2 addresses, best 10.0.0.2 (35 ms)"},
        {"none answers: the first error",
         config({"srv.example"}),
         {"10.0.0.1", "10.0.0.2"},
         {{"10.0.0.1", {-1, "first"}}, {"10.0.0.2", {-1, "second"}}},
         -1,
         "first",
         "ping srv.example: 2 addresses, none answered"},
        {"no answer and no error",
         config({"srv.example"}),
         {"10.0.0.1", "10.0.0.2"},
         {{"10.0.0.1", {-1, ""}}, {"10.0.0.2", {-1, ""}}},
         -1,
         "no answer",
         "ping srv.example: 2 addresses, none answered"},
        {"one address: no line", config({"srv.example"}), {"10.0.0.1"}, {{"10.0.0.1", {12, ""}}}, 12, "", ""},
        {"two server names: as it came",
         config({"srv.example", "other.example"}),
         {"10.0.0.1", "10.0.0.2"},
         {{"srv.example", {7, ""}}},
         7,
         "",
         ""},
        {"a name without addresses: as it came", config({"srv.example"}), {}, {{"srv.example", {8, ""}}}, 8, "", ""},
        {"no JSON object: as it came",
         "[]",
         {"10.0.0.1"},
         {{"", {-1, "json: not an object"}}},
         -1,
         "json: not an object",
         ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        m_system["srv.example"] = c.addresses;
        std::mutex mutex;
        std::condition_variable arrived;
        size_t calls = 0;
        std::vector<std::string> measured;
        std::vector<std::string> lines;
        m_ping.log = [&](const std::string &line) { lines.push_back(line); };
        // Runs on several threads at once, hence the mutex around the shared counters. The locals
        // of this round are captured by reference, so no measurement may outlive the
        // delayEveryAddress call.
        m_ping.measureDelay = [&](const DelayRequest &r, std::string &error) -> int64_t {
            EXPECT_EQ(r.url, "http://probe.example/");
            EXPECT_EQ(r.timeoutMs, 3000);
            EXPECT_EQ(r.mode, 2);
            Json j;
            std::string address;
            // If the text is no JSON object, address stays empty, which is why the last case lists
            // its answer under "". The error text set here is replaced by the one from the table.
            if (parseObject(r.config, j, error))
                address = j["outbounds"][0]["settings"]["vnext"][0]["address"];
            std::unique_lock lock(mutex);
            measured.push_back(address);
            ++calls;
            arrived.notify_all();
            // The wait releases the lock, so the other measurements can enter. With two addresses
            // the first call sees calls at 1 and waits, and the second raises it to 2 and wakes
            // both. Measured in turn, the first would time out after five seconds with "measured
            // alone".
            if (!arrived.wait_for(lock, std::chrono::seconds(5), [&] { return calls >= c.answers.size(); })) {
                error = "measured alone";
                return -1;
            }
            const auto it = c.answers.find(address);
            if (it == c.answers.end()) {
                error = "unexpected address " + address;
                return -1;
            }
            error = it->second.error;
            return it->second.ms;
        };
        DelayRequest request {c.config, "http://probe.example/", 3000, "GET", 2};
        std::string error;
        EXPECT_EQ(m_ping.delayEveryAddress(request, error), c.ms);
        EXPECT_EQ(error, c.error);
        // Catches surplus measurements, which the wait above lets through. It reads the list
        // without the lock, so the measurements must have finished by now.
        EXPECT_EQ(measured.size(), c.answers.size());
        EXPECT_EQ(lines, c.logLine.empty() ? std::vector<std::string> {} : std::vector<std::string> {c.logLine});
    }
}

TEST(DoHAnswer, KeepsAddressRecordsOnly)
{
    const struct {
        const char *body;
        std::vector<std::string> addresses;
    } cases[] = {
        {R"({"Answer":[{"type":1,"data":"1.2.3.4"},{"type":28,"data":"2001:db8::1"}]})", {"1.2.3.4", "2001:db8::1"}},
        {R"({"Answer":[{"type":5,"data":"alias.example."},{"type":1,"data":"not-an-ip"},{"type":"1","data":"5.6.7.8"}]})",
         {}},
        {R"({"Answer":[{"type":28,"data":"::ffff:9.9.9.9"},"odd",{"type":1}]})", {"::ffff:9.9.9.9"}},
        {R"({"Status":3})", {}},
        {"<html>", {}},
        {"", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parseDoHAnswer(c.body), c.addresses) << c.body;
}

TEST(IcmpPacket, EchoRequestAndTheReplyLookedFor)
{
    const std::string request = echoRequest(0x1234, 0xBEEF);
    // 8 bytes of ICMP header and the 12 bytes of "tavrine ping". Identifier and sequence follow
    // type, code and checksum, high byte first.
    ASSERT_EQ(request.size(), 20u);
    EXPECT_EQ(request.substr(0, 2), std::string("\x08\x00", 2));
    EXPECT_EQ(request.substr(4, 4), "\x12\x34\xBE\xEF");
    EXPECT_EQ(request.substr(8), "tavrine ping");
    // The checksum makes the one's complement sum of the message zero.
    uint32_t sum = 0;
    for (size_t i = 0; i < request.size(); i += 2)
        sum += (uint32_t(static_cast<unsigned char>(request[i])) << 8) | static_cast<unsigned char>(request[i + 1]);
    // Folds the carries back into the low 16 bits: 0x1FFFE becomes 0xFFFE + 1 = 0xFFFF. In one's
    // complement 0xFFFF is a form of zero.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    EXPECT_EQ(sum, 0xFFFFu);

    std::string reply = request;
    // Changes the type from 8 to 0 and leaves the checksum as it was, so it no longer fits. The
    // reply must match all the same: isEchoReply does not depend on the checksum.
    reply[0] = 0;
    // The low half of the first byte is the header length in 4-byte words: 0x45 means 5 words or
    // 20 bytes, 0x46 means 6 words or 24 bytes. The start of the ICMP message has to be taken from
    // it.
    const std::string ipHeader = std::string("\x45", 1) + std::string(19, '\0');
    const std::string longHeader = std::string("\x46", 1) + std::string(23, '\0');
    const struct {
        const char *name;
        std::string packet;
        bool withIp;
        bool matches;
    } cases[] = {
        {"reply", reply, false, true},
        {"reply behind an IP header", ipHeader + reply, true, true},
        {"reply behind a header with options", longHeader + reply, true, true},
        {"another sequence", reply.substr(0, 7) + "\xEE" + reply.substr(8), false, false},
        {"our own request", request, false, false},
        {"an unreachable message", std::string("\x03\x01", 2) + reply.substr(2), false, false},
        {"cut short", reply.substr(0, 7), false, false},
        {"an IPv6 header", std::string("\x60", 1) + std::string(39, '\0') + reply, true, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isEchoReply(c.packet, c.withIp, 0xBEEF), c.matches) << c.name;

    sockaddr_in from {};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, "10.0.0.1", &from.sin_addr);
    in_addr same, other;
    ::inet_pton(AF_INET, "10.0.0.1", &same);
    ::inet_pton(AF_INET, "10.0.0.2", &other);
    EXPECT_TRUE(sameHost(from, same));
    EXPECT_FALSE(sameHost(from, other));
}
