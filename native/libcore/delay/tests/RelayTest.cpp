// The relay against real engines: a VMess server on loopback as the remote,
// a loopback HTTP server as the target, raw sockets as the proxy's client.
#include "delay/EngineHost.h"
#include "testkit/EngineTestKit.h"
#include "testkit/HttpTestServer.h"
#include "LoopbackPorts.h"
#include "delay/Relay.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>

using namespace tavrine;
using namespace tavrine::delay;
using namespace tavrine::testkit;

namespace {

const std::string kUuid = "5d0c6a2e-8f3b-4b71-a0d9-2e7c4f1b6a38";

// EVP_EncodeBlock writes four characters for each three input bytes, rounded up, plus a closing
// NUL, and returns the length without that NUL. The buffer makes room for it and the resize cuts
// it off again. The relay's account, "tavrine:" and a 32-digit password, is 40 bytes: 4 * (42 / 3)
// + 1 = 57 reserved, 56 kept.
std::string basic(const std::string &user, const std::string &password)
{
    const std::string plain = user + ":" + password;
    std::string out(4 * ((plain.size() + 2) / 3) + 1, '\0');
    out.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                                                   reinterpret_cast<const unsigned char *>(plain.data()),
                                                   static_cast<int>(plain.size()))));
    return "Basic " + out;
}

// Everything the peer sends until it closes or stays silent for the wait.
std::string readUntilQuiet(int fd, int waitMs = 3000)
{
    std::string got;
    char buf[8192];
    pollfd p {fd, POLLIN, 0};
    while (::poll(&p, 1, waitMs) > 0) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
        // A bodyless answer is complete here, so the wait drops to 200 ms. That still catches
        // stray bytes behind it, and a peer that closes ends the loop at once through recv.
        if (got.find("\r\n\r\n") != std::string::npos && got.find("Content-Length: 0") != std::string::npos)
            waitMs = 200;
    }
    return got;
}

// Whether the peer ends the connection within the wait (what it still
// sends first is read and dropped).
bool endsWithin(int fd, int waitMs)
{
    // The wait starts anew at each poll, so it limits silence and not the total time. A reset
    // counts as an end just like an orderly close, since recv returns -1 for it.
    char buf[8192];
    pollfd p {fd, POLLIN, 0};
    while (::poll(&p, 1, waitMs) > 0)
        if (::recv(fd, buf, sizeof buf, 0) <= 0)
            return true;
    return false;
}

// The port may close some time after the call or deadline that ends a relay, so this asks up to
// 300 times, 20 ms apart: about six seconds of pauses before it gives up.
bool refuses(int port)
{
    for (int i = 0; i < 300; ++i) {
        if (!loopbackPortAnswers(port))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

class RelayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_serverPort = tavrine::test::freePort();
        s_server = std::make_unique<EngineProcess>(vmessServer(s_serverPort, kUuid), s_serverPort);
    }
    static void TearDownTestSuite() { s_server.reset(); }

    RelayTest()
        : m_target([](const HttpRequestSeen &r) {
            return HttpAnswer {200, {}, "hello from " + r.target};
        })
    { }
    // A fatal failure in SetUp keeps the test body from running, so a server that didn't come up
    // shows as its own error and not as a relay fault.
    void SetUp() override { ASSERT_TRUE(s_server->ok()) << s_server->error(); }

    // The relay's configuration: everything through the VMess server, but
    // 127.0.0.2 to a blackhole.
    static std::string relayConfig()
    {
        Json c = clientConfig(0, vmessOutbound(s_serverPort, kUuid));
        c.erase("inbounds");
        c["outbounds"].push_back({{"tag", "block"}, {"protocol", "blackhole"}});
        const Json blocked = {{"type", "field"}, {"ip", {"127.0.0.2"}}, {"outboundTag", "block"}};
        // The engine takes the first rule that matches, so the block rule has to stand in front of
        // whatever rules clientConfig wrote.
        c["routing"]["rules"].insert(c["routing"]["rules"].begin(), blocked);
        return compact(c);
    }

    // Uses EXPECT because gtest's ASSERT macros can't be used in a function that returns a value.
    // After a failed start the caller goes on with whatever the reply holds.
    Json startRelay()
    {
        Json reply;
        EXPECT_EQ(m_table.start(relayConfig(), reply), "");
        return reply;
    }

    // Sends a request head to the relay and returns the connection.
    Fd ask(const Json &relay, const std::string &head)
    {
        std::string error;
        Fd s = connectTcp("127.0.0.1", relay["port"].get<int>(), std::chrono::seconds(5), error);
        EXPECT_TRUE(s.valid()) << error;
        writeAll(s.get(), head);
        return s;
    }

    static std::string connectHead(const std::string &target, const std::string &auth)
    {
        return "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n"
            + (auth.empty() ? "" : "Proxy-Authorization: " + auth + "\r\n") + "\r\n";
    }

    static inline int s_serverPort = 0;
    static inline std::unique_ptr<EngineProcess> s_server;
    // Members are destroyed in reverse order: the table goes first, while the host it was built on
    // and the target still exist. Keep m_host above m_table.
    HttpTestServer m_target;
    EngineHost m_host;
    RelayTable m_table {m_host};
};

} // namespace

// The GET travels in the same write as the CONNECT head, so the relay may read both together.
// Bytes behind the blank line must then reach the target and not be lost with the parsed head.
TEST_F(RelayTest, TheRightAccountTunnelsAndBytesBehindTheRequestGoFirst)
{
    const Json relay = startRelay();
    ASSERT_TRUE(relay.contains("id")) << relay;
    EXPECT_EQ(relay["id"].get<std::string>().size(), 16u);
    EXPECT_EQ(relay["password"].get<std::string>().find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(relay["password"].get<std::string>().size(), 32u);
    EXPECT_EQ(relay["user"], "tavrine");

    const std::string target = "127.0.0.1:" + std::to_string(m_target.port());
    Fd s =
        ask(relay, connectHead(target, basic("tavrine", relay["password"])) + "GET /first HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::string got = readUntilQuiet(s.get(), 1000);
    EXPECT_EQ(got.rfind("HTTP/1.1 200 Connection Established\r\n\r\n", 0), 0u) << got;
    EXPECT_NE(got.find("hello from /first"), std::string::npos) << got;
}

TEST_F(RelayTest, RefusesWrongAccountsAndOtherMethods)
{
    const Json relay = startRelay();
    const std::string password = relay["password"];
    std::string upper = password;
    for (auto &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string target = "127.0.0.1:" + std::to_string(m_target.port());
    const std::string denied = "HTTP/1.1 407 Proxy Authentication Required\r\n"
                               "Proxy-Authenticate: Basic realm=\"tavrine\"\r\nConnection: close\r\n"
                               "Content-Length: 0\r\n\r\n";
    const std::string notAllowed = "HTTP/1.1 405 Method Not Allowed\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
    // The wrong password differs in its first digit alone: '0' becomes '1' and anything else
    // becomes '0', so it has the right length and can't equal the real one. The two GET cases fix
    // the order of the checks: without an account the answer is 407, and 405 comes only once the
    // account is right.
    const struct {
        const char *name;
        std::string head, answer;
    } cases[] = {
        {"no account", connectHead(target, ""), denied},
        {"wrong password", connectHead(target, basic("tavrine", (password[0] == '0' ? "1" : "0") + password.substr(1))),
         denied},
        {"password in upper case", connectHead(target, basic("tavrine", upper)), denied},
        {"wrong user", connectHead(target, basic("admin", password)), denied},
        {"GET without account", "GET http://" + target + "/ HTTP/1.1\r\nHost: x\r\n\r\n", denied},
        {"GET with the account",
         "GET http://" + target + "/ HTTP/1.1\r\nProxy-Authorization: " + basic("tavrine", password) + "\r\n\r\n",
         notAllowed},
    };
    for (const auto &c : cases) {
        Fd s = ask(relay, c.head);
        EXPECT_EQ(readUntilQuiet(s.get()), c.answer) << c.name;
    }
    EXPECT_EQ(m_target.requests(), 0);
}

TEST_F(RelayTest, TargetsTheEngineCannotReachAreBadGateways)
{
    // Refusals seen while the connection is watched, however loaded the
    // machine; the watch is short by default.
    m_table.timing.failureWindow = std::chrono::milliseconds(3000);
    const Json relay = startRelay();
    const std::string auth = basic("tavrine", relay["password"]);
    const std::string gateway = "HTTP/1.1 502 Bad Gateway\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
    const test::RefusingPort closed;
    for (const std::string &target : {"127.0.0.1:" + std::to_string(closed.port()),
                                      "127.0.0.2:" + std::to_string(m_target.port()), std::string("no-port-here")}) {
        Fd s = ask(relay, connectHead(target, auth));
        // The 5000 ms wait is longer than the 3000 ms window, so a relay still watching the
        // connection isn't mistaken for one that stays silent.
        EXPECT_EQ(readUntilQuiet(s.get(), 5000), gateway) << target;
    }
}

TEST_F(RelayTest, StopAndExpiryCloseThePortAndTheEngine)
{
    // Other child processes, such as the suite's server, may be running, so the test compares with
    // this count and not with zero.
    const auto enginesBefore = childrenOf(::getpid()).size();
    const Json stopped = startRelay();
    // Long enough that both engines are still counted on a slow machine.
    m_table.timing.lifetime = std::chrono::milliseconds(2000);
    const Json expiring = startRelay();
    EXPECT_EQ(childrenOf(::getpid()).size(), enginesBefore + 2);

    m_table.stop(stopped["id"]);
    EXPECT_TRUE(refuses(stopped["port"]));
    m_table.stop(stopped["id"]); // a second stop finds nothing
    m_table.stop("0123456789abcdef"); // never issued

    // Nothing stops this relay by hand, so its port has to close by the two-second lifetime, which
    // the roughly six seconds in refuses cover.
    EXPECT_TRUE(refuses(expiring["port"]));
    // The port can close before the engine process is gone, so the count gets up to five seconds
    // (500 times 10 ms) to fall back.
    for (int i = 0; i < 500 && childrenOf(::getpid()).size() > enginesBefore; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(childrenOf(::getpid()).size(), enginesBefore);
}

TEST_F(RelayTest, ASilentClientIsDisconnectedAtItsDeadline)
{
    m_table.timing.clientDeadline = std::chrono::milliseconds(200);
    const Json relay = startRelay();
    Fd s = ask(relay, "CONNECT 127.0.0.1:1 HTTP/1.1\r\n");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(readUntilQuiet(s.get(), 5000), "");
    // readUntilQuiet also returns an empty text after 5 seconds of silence. The 4-second limit
    // tells a real close from that.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
}

// Closing the table wakes every connection it serves, a tunnel in full
// flow as well as a client that hasn't finished its request, and waits for
// them: none of them is left to outlive the engine host.
TEST_F(RelayTest, ClosingTheTableEndsTheConnectionsItServes)
{
    // A target that takes connections and never speaks.
    Fd quiet(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int quietPort = tavrine::test::bindLoopback(quiet.get());
    ASSERT_GT(quietPort, 0);
    // The kernel completes connections into the backlog, so the tunnel is set up though nothing
    // here calls accept.
    ASSERT_EQ(::listen(quiet.get(), 8), 0);

    // A table of its own, so that the test can destroy it while the fixture's engine host lives
    // on. The ten-minute deadline rules out that the unfinished client is dropped for being slow.
    auto table = std::make_unique<RelayTable>(m_host);
    table->timing.clientDeadline = std::chrono::minutes(10);
    table->timing.failureWindow = std::chrono::milliseconds(100);
    Json relay;
    ASSERT_EQ(table->start(relayConfig(), relay), "");
    Fd tunnelled =
        ask(relay, connectHead("127.0.0.1:" + std::to_string(quietPort), basic("tavrine", relay["password"])));
    std::string head;
    char buf[256];
    pollfd p {tunnelled.get(), POLLIN, 0};
    while (head.find("\r\n\r\n") == std::string::npos && ::poll(&p, 1, 5000) > 0) {
        const ssize_t n = ::recv(tunnelled.get(), buf, sizeof buf, 0);
        if (n <= 0)
            break;
        head.append(buf, static_cast<size_t>(n));
    }
    ASSERT_EQ(head, "HTTP/1.1 200 Connection Established\r\n\r\n");
    Fd unfinished = ask(relay, "CONNECT 127.0.0.1:1 HTTP/1.1\r\n");
    // Gives the relay time to take the second connection and read its partial head, so the close
    // below meets it while it's being served.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    table.reset();
    EXPECT_TRUE(endsWithin(tunnelled.get(), 5000));
    EXPECT_TRUE(endsWithin(unfinished.get(), 5000));
    EXPECT_TRUE(refuses(relay["port"].get<int>()));
}

// The first configuration is readable JSON that the engine itself turns down, so its own message
// has to come back; the second isn't JSON. The last count is taken without waiting, so a refused
// engine must be gone by the time start returns.
TEST_F(RelayTest, AConfigurationTheEngineRefusesStartsNothing)
{
    const auto before = childrenOf(::getpid()).size();
    Json reply;
    const std::string refused = m_table.start("{\"outbounds\":[{\"protocol\":\"vless\",\"settings\":{\"vnext\":[]},"
                                              "\"streamSettings\":{\"security\":\"reality\"}}]}",
                                              reply);
    EXPECT_NE(refused.find("REALITY: Empty \"realitySettings\""), std::string::npos) << refused;
    EXPECT_TRUE(reply.is_null());
    EXPECT_NE(m_table.start("not json", reply), "");
    EXPECT_EQ(childrenOf(::getpid()).size(), before);
}
