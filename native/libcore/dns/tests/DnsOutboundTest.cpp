// The core's dns outbound: the wire format, its rules, the responder against
// loopback DNS servers, and the whole road through a real engine whose DNS
// reaches a loopback DNS server through a loopback VMess server.
#include "engine/ConfigChain.h"
#include "dns/DnsMessage.h"
#include "dns/DnsOutbound.h"
#include "delay/EngineHost.h"
#include "testkit/EngineTestKit.h"
#include "LoopbackPorts.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

using namespace tavrine;
using namespace tavrine::testkit;
using namespace std::chrono_literals;

namespace {

// The server and the client configuration both get this one id; VMess ends with different ids
// would refuse each other and no test through the engine could pass.
const std::string kUuid = "b831381d-6324-4d53-ad4f-8cda48b30811";

std::string ip4(const char *text)
{
    // inet_pton writes into storage that must already be there, so the string gets its full length
    // first.
    std::string raw(4, '\0');
    ::inet_pton(AF_INET, text, raw.data());
    return raw;
}

std::string ip6(const char *text)
{
    std::string raw(16, '\0');
    ::inet_pton(AF_INET6, text, raw.data());
    return raw;
}

// A UDP DNS server on 127.0.0.1: answers every question with the addresses
// and response code it is given, or stays silent.
class FakeDns {
public:
    // m_fd is declared before m_port, so the socket exists when bindLoopback is given it. The
    // thread starts in the body, once the flags and counters that run() reads are initialised.
    FakeDns()
        : m_fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
        , m_port(test::bindLoopback(m_fd.get()))
    {
        m_thread = std::thread([this] { run(); });
    }
    // The thread has to be joined here, before the members go, because run() uses the socket and
    // the flags until it returns. It looks at m_stop between polls of 50 ms, so the join takes
    // about that long at most.
    ~FakeDns()
    {
        m_stop = true;
        m_thread.join();
    }
    int port() const { return m_port; }
    // Counts the questions that could be parsed, including those left without a reply, so a test
    // can wait for a query to arrive at a silent server.
    int queries() const { return m_queries; }
    std::atomic<bool> silent {false};
    std::atomic<uint16_t> rcode {0};
    // A plain vector that the server thread reads while it builds a reply, unlike the atomics
    // around it: change it only while no query is under way.
    std::vector<std::string> addresses {ip4("192.0.2.7")};
    std::atomic<uint16_t> lastType {0};

private:
    void run()
    {
        std::string buffer(4096, '\0');
        while (!m_stop) {
            // The wait is bounded so that a stop request is noticed even when no query comes in.
            pollfd p {m_fd.get(), POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            sockaddr_in from {};
            socklen_t len = sizeof from;
            const ssize_t n =
                ::recvfrom(m_fd.get(), buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr *>(&from), &len);
            dns::Question q;
            std::string error;
            // The size is tested first, so a failed receive never reaches the cast to size_t.
            // Datagrams that aren't DNS questions are passed over without being counted.
            if (n <= 0 || !dns::parseQuestion(std::string_view(buffer.data(), size_t(n)), q, error))
                continue;
            // Counting and noting the type come before the silent check; otherwise a query that is
            // deliberately left waiting would be invisible to the tests.
            ++m_queries;
            lastType = q.type;
            if (silent)
                continue;
            const std::string reply = dns::buildReply(q, rcode, 60, addresses);
            ::sendto(m_fd.get(), reply.data(), reply.size(), 0, reinterpret_cast<sockaddr *>(&from), len);
        }
    }
    Fd m_fd;
    int m_port = 0;
    std::atomic<bool> m_stop {false};
    std::atomic<int> m_queries {0};
    std::thread m_thread;
};

// Sends one query over UDP to 127.0.0.1:port; the reply, or empty.
std::string ask(int port, const std::string &name, uint16_t type, std::chrono::milliseconds limit = 10s)
{
    std::string error;
    // The error text is dropped, so a caller sees a timeout and any other failure alike, as an
    // empty reply.
    return dns::exchange(port, false, dns::buildQuery(0x4242, name, type), limit, error);
}

// The engine host's counters belong to the whole process and keep growing from test to test, so
// tests compare differences. Create one right before the queries to be measured: with 5 answered
// at that moment and 6 later, answeredSince() gives 1.
struct Counters {
    int64_t answered = delay::EngineHost::dnsAnswered.load();
    int64_t failed = delay::EngineHost::dnsFailed.load();
    int64_t answeredSince() const { return delay::EngineHost::dnsAnswered.load() - answered; }
    int64_t failedSince() const { return delay::EngineHost::dnsFailed.load() - failed; }
};

} // namespace

TEST(DnsMessage, RepliesCarryTheAddressesOfTheirTypeAndMappedForms)
{
    const dns::Question q4 {7, 0x0100, dns::kTypeA, "example.test."};
    dns::Question q6 = q4;
    q6.type = dns::kTypeAAAA;
    // One list serves both question types: an IPv4 address, a mapped one, a plain IPv6 one, and
    // three bytes that are no address at all and must be missing from both replies.
    const std::vector<std::string> mixed = {ip4("192.0.2.1"), ip6("::ffff:192.0.2.2"), ip6("2001:db8::1"), "xyz"};
    struct Case {
        const char *name;
        dns::Question question;
        std::vector<std::string> expected;
    } cases[] = {
        {"A takes IPv4 and the IPv4 of mapped addresses", q4, {ip4("192.0.2.1"), ip4("192.0.2.2")}},
        {"AAAA takes IPv6 and maps IPv4", q6, {ip6("::ffff:192.0.2.1"), ip6("::ffff:192.0.2.2"), ip6("2001:db8::1")}},
    };
    for (const auto &c : cases) {
        const std::string reply = dns::buildReply(c.question, 0, 30, mixed);
        dns::Answer a;
        ASSERT_TRUE(dns::parseAnswer(reply, a)) << c.name;
        EXPECT_EQ(a.addresses, c.expected) << c.name;
        EXPECT_EQ(a.ttl, 30u) << c.name;
        // The reply is also read as a question, which shows that it repeats the id and name asked
        // for; a client matches replies to its queries by these.
        dns::Question back;
        std::string error;
        ASSERT_TRUE(dns::parseQuestion(reply, back, error)) << c.name;
        EXPECT_EQ(back.id, 7);
        EXPECT_EQ(back.name, "example.test.");
    }
    // A response code travels; the root name stays writable.
    dns::Answer a;
    // A reply with code 3 and no addresses must still parse, or a name error would look the same
    // as a broken message.
    ASSERT_TRUE(dns::parseAnswer(dns::buildReply({1, 0, dns::kTypeA, "."}, 3, 0, {}), a));
    EXPECT_EQ(a.rcode, 3);
    EXPECT_TRUE(a.addresses.empty());
}

TEST(DnsMessage, NonDnsInputIsRefusedWithoutReadingPastIt)
{
    const std::string query = dns::buildQuery(9, "a.example", dns::kTypeA);
    // The header is 12 bytes long, so the compression pointer c0 0c placed right after it points
    // to offset 12, which is itself. A parser that followed it without a limit would never return.
    std::string looping = query.substr(0, 12) + std::string("\xc0\x0c", 2) + std::string(4, '\0');
    // Fourteen bytes end inside the name: the header, the length byte 1 and the letter "a", with
    // no further label or terminator. Twelve zero bytes are a whole header that announces no
    // question.
    const std::string cases[] = {"", "hello", query.substr(0, 14), looping, std::string(12, '\0')};
    for (const auto &c : cases) {
        dns::Question q;
        std::string error;
        // The size identifies the failing case, since the bytes may not be printable; the five
        // sizes 0, 5, 14, 18 and 12 all differ.
        EXPECT_FALSE(dns::parseQuestion(c, q, error)) << c.size();
        EXPECT_FALSE(error.empty());
    }
}

TEST(DnsOutboundRules, TheFirstApplyingRuleDecidesAndDefaultsHijackOnlyAddresses)
{
    std::vector<dns::Rule> rules;
    // parseRules returns its error text, so an empty string means the rules were accepted.
    ASSERT_EQ(dns::parseRules(Json::parse(R"({"rules":[
        {"domain":["full:blocked.test"],"action":"drop"},
        {"domain":["domain:corp.test","regexp:^x[0-9]+\\."],"action":"return","rCode":3},
        {"qType":"1,28","action":"hijack"},
        {"qType":[16],"action":"hijack","rCode":5},
        {"action":"direct"}]})"),
                              rules),
              "");
    // The names probe the edges of each matcher. "full:" doesn't cover sub.blocked.test, which
    // falls through to the type 1 rule; "domain:" covers corp.test itself in any case but not
    // notcorp.test, as it matches whole labels. x12.example has type 28, yet the regexp rule
    // stands earlier and wins. Type 15 for example passes all four earlier rules and ends at the
    // last one.
    struct Case {
        uint16_t type;
        const char *name;
        dns::Action action;
        uint16_t rcode;
    } cases[] = {
        {1, "blocked.test.", dns::Action::Drop, 0},   {1, "sub.blocked.test.", dns::Action::Hijack, 0},
        {15, "a.corp.test.", dns::Action::Return, 3}, {1, "CORP.test.", dns::Action::Return, 3},
        {1, "notcorp.test.", dns::Action::Hijack, 0}, {28, "x12.example.", dns::Action::Return, 3},
        {28, "example.", dns::Action::Hijack, 0},     {16, "example.", dns::Action::Hijack, 5},
        {15, "example.", dns::Action::Direct, 0},
    };
    for (const auto &c : cases) {
        const auto [action, rcode] = dns::applyRules(rules, c.type, c.name);
        EXPECT_EQ(action, c.action) << c.name << " type " << c.type;
        EXPECT_EQ(rcode, c.rcode) << c.name << " type " << c.type;
    }
    // With no rules at all, types 1 and 28 are hijacked while type 15 is returned.
    EXPECT_EQ(dns::applyRules({}, 1, "a.").first, dns::Action::Hijack);
    EXPECT_EQ(dns::applyRules({}, 28, "a.").first, dns::Action::Hijack);
    EXPECT_EQ(dns::applyRules({}, 15, "a.").first, dns::Action::Return);

    // An unknown action, a type that isn't a number, a geosite entry and a rules value that isn't
    // an array each give an error instead of being skipped, so a mistaken rule can't silently
    // change where queries go.
    for (const char *bad : {R"({"rules":[{"action":"maybe"}]})", R"({"rules":[{"qType":"1,x"}]})",
                            R"({"rules":[{"domain":["geosite:cn"]}]})", R"({"rules":{}})"})
        EXPECT_NE(dns::parseRules(Json::parse(bad), rules), "") << bad;
}

// Two separate DNS servers stand behind the responder's two ways out: m_engineDns behind the
// lookup port for hijacked queries, m_upstream behind the port for relayed ones. Their query
// counts and types therefore show which way a query took.
class DnsResponderTest : public ::testing::Test {
protected:
    std::unique_ptr<dns::Responder> start(std::vector<dns::Rule> rules = {})
    {
        dns::ResponderSetup setup;
        setup.rules = std::move(rules);
        setup.port = tavrine::test::freePort();
        setup.lookupPort = m_engineDns.port();
        setup.upstreamPort = m_upstream.port();
        // Short, so that the case with a silent server ends soon.
        setup.lookupTimeout = 300ms;
        // The callback keeps a pointer to the fixture, so a responder must end before the fixture
        // does; the tests hold it in a local variable. The lock lets a line be written from one
        // thread while a test reads the log from another.
        setup.log = [this](const std::string &line) {
            std::lock_guard lock(m_logMutex);
            m_log += line + "\n";
        };
        std::string error;
        auto r = dns::Responder::start(std::move(setup), error);
        EXPECT_TRUE(r) << error;
        return r;
    }
    // Hands out a copy made under the lock, so the caller can search it while further lines are
    // added.
    std::string log()
    {
        std::lock_guard lock(m_logMutex);
        return m_log;
    }
    FakeDns m_engineDns;
    FakeDns m_upstream;
    std::mutex m_logMutex;
    std::string m_log;
};

TEST_F(DnsResponderTest, AddressLookupsAreAnsweredAndCountedByTheirOutcome)
{
    auto responder = start();
    ASSERT_TRUE(responder);
    bool fail = false;
    struct Case {
        const char *name;
        uint16_t type;
        bool silent;
        uint16_t rcode;
        std::vector<std::string> addresses;
        bool replied;
        uint16_t replyCode;
        std::vector<std::string> expected;
        // The counts follow whether the lookup got an answer, not whether it found an address: an
        // empty answer and a name error both count as answered, and the silent server alone gives
        // a failure.
        int answered, failed;
    } cases[] = {
        {"addresses", dns::kTypeA, false, 0, {ip4("192.0.2.7")}, true, 0, {ip4("192.0.2.7")}, 1, 0},
        {"empty answer", dns::kTypeA, false, 0, {}, true, 0, {}, 1, 0},
        {"name error", dns::kTypeA, false, 3, {}, true, 3, {}, 1, 0},
        {"IPv4 for AAAA is mapped",
         dns::kTypeAAAA,
         false,
         0,
         {ip4("192.0.2.9")},
         true,
         0,
         {ip6("::ffff:192.0.2.9")},
         1,
         0},
        {"no answer is a failure and no reply", dns::kTypeA, true, 0, {}, false, 0, {}, 0, 1},
    };
    for (const auto &c : cases) {
        m_engineDns.silent = c.silent;
        m_engineDns.rcode = c.rcode;
        m_engineDns.addresses = c.addresses;
        // Taken anew for each case, after the server is set up, so the counts of earlier cases
        // don't add to this one.
        const Counters before;
        const std::string reply = responder->answer(dns::buildQuery(77, "host.example", c.type), fail);
        // Even the timed-out lookup leaves this flag false; a failed lookup shows as an empty
        // reply and in the failed counter instead.
        EXPECT_FALSE(fail) << c.name;
        ASSERT_EQ(!reply.empty(), c.replied) << c.name;
        if (c.replied) {
            dns::Answer a;
            ASSERT_TRUE(dns::parseAnswer(reply, a)) << c.name;
            EXPECT_EQ(a.rcode, c.replyCode) << c.name;
            EXPECT_EQ(a.addresses, c.expected) << c.name;
            // The id travels as two bytes, high byte first, so 77 is 0 followed by 77.
            EXPECT_EQ(reply[0], 0) << c.name;
            EXPECT_EQ(reply[1], 77) << c.name;
        }
        EXPECT_EQ(before.answeredSince(), c.answered) << c.name;
        EXPECT_EQ(before.failedSince(), c.failed) << c.name;
    }
    EXPECT_EQ(m_upstream.queries(), 0);
}

TEST_F(DnsResponderTest, OtherQueriesAreAnsweredEmptyRelayedDroppedOrRejectedByRule)
{
    // Without rules an MX query is answered empty at once, never sent on.
    {
        auto responder = start();
        bool fail = false;
        dns::Answer a;
        ASSERT_TRUE(dns::parseAnswer(responder->answer(dns::buildQuery(1, "mail.example", 15), fail), a));
        EXPECT_EQ(a.rcode, 0);
        // Both servers are checked, since an MX query that leaked could have gone either way.
        EXPECT_EQ(m_upstream.queries() + m_engineDns.queries(), 0);
    }
    std::vector<dns::Rule> rules;
    ASSERT_EQ(dns::parseRules(Json::parse(R"({"rules":[{"domain":["full:drop.test"],"action":"drop"},
        {"qType":"1,28","action":"hijack"},{"qType":16,"action":"hijack","rCode":5},{"action":"direct"}]})"),
                              rules),
              "");
    auto responder = start(rules);
    bool fail = false;

    // Relayed unchanged: the upstream sees the MX type and its reply comes back.
    m_upstream.addresses = {};
    // Code 2 is set on the upstream alone while the engine's DNS keeps 0, so finding 2 in the
    // reply proves where it came from.
    m_upstream.rcode = 2;
    dns::Answer a;
    ASSERT_TRUE(dns::parseAnswer(responder->answer(dns::buildQuery(2, "mail.example", 15), fail), a));
    EXPECT_EQ(a.rcode, 2);
    EXPECT_EQ(m_upstream.lastType.load(), 15);

    // Taken after the relayed query; the dropped and the rejected query that follow are decided by
    // rule without a lookup and must move neither counter.
    const Counters before;
    EXPECT_EQ(responder->answer(dns::buildQuery(3, "drop.test", 1), fail), "");
    EXPECT_NE(log().find("blocked type 1 query for domain drop.test."), std::string::npos) << log();

    // Type 16 matches a hijack rule but isn't an address type, so no lookup can answer it: the
    // client gets the rule's own code 5, and the log says why.
    ASSERT_TRUE(dns::parseAnswer(responder->answer(dns::buildQuery(4, "txt.example", 16), fail), a));
    EXPECT_EQ(a.rcode, 5);
    EXPECT_NE(log().find("can only hijack A/AAAA records"), std::string::npos);
    EXPECT_EQ(before.answeredSince() + before.failedSince(), 0);

    // Input that can't be parsed gets no reply, but unlike the root name in the next test it
    // doesn't raise the flag.
    EXPECT_EQ(responder->answer("not a DNS message", fail), "");
    EXPECT_FALSE(fail);
}

TEST_F(DnsResponderTest, TheRootUnderReturnEndsATcpClientsConnection)
{
    auto responder = start();
    bool fail = false;
    // Without rules type 15 falls under return, and "." is the empty name there: the result is no
    // reply together with a raised flag.
    EXPECT_EQ(responder->answer(dns::buildQuery(5, ".", 15), fail), "");
    EXPECT_TRUE(fail);
    EXPECT_NE(log().find("empty domain name"), std::string::npos);
}

TEST_F(DnsResponderTest, ServesUdpAndFramedTcpClients)
{
    // Set up by hand because the test needs to know the port, which start() keeps to itself.
    dns::ResponderSetup setup;
    setup.port = tavrine::test::freePort();
    setup.lookupPort = m_engineDns.port();
    setup.upstreamPort = m_upstream.port();
    // Copied out before the setup is moved into the responder.
    const int port = setup.port;
    std::string error;
    auto responder = dns::Responder::start(std::move(setup), error);
    ASSERT_TRUE(responder) << error;
    for (const bool tcp : {false, true}) {
        const std::string reply = dns::exchange(port, tcp, dns::buildQuery(6, "host.example", dns::kTypeA), 5s, error);
        dns::Answer a;
        ASSERT_TRUE(dns::parseAnswer(reply, a)) << (tcp ? "tcp: " : "udp: ") << error;
        EXPECT_EQ(a.addresses, std::vector<std::string> {ip4("192.0.2.7")});
    }
}

TEST_F(DnsResponderTest, QueriesPastTheBoundAreRefusedAtOnceOverUdpAndTcp)
{
    m_engineDns.silent = true;
    dns::ResponderSetup setup;
    setup.port = tavrine::test::freePort();
    setup.lookupPort = m_engineDns.port();
    setup.upstreamPort = m_upstream.port();
    // The times depend on each other: the lookups must stay pending for longer than the checks in
    // between take, and the waiting clients' 4 s must outlast these 3 s.
    setup.lookupTimeout = 3s;
    setup.maxPending = 2;
    const int port = setup.port;
    std::string error;
    auto responder = dns::Responder::start(std::move(setup), error);
    ASSERT_TRUE(responder) << error;
    const Counters before;

    // Two lookups wait on the silent DNS; the next ones, over either
    // transport, get SERVFAIL with their own id long before those end.
    std::vector<std::thread> waiting;
    for (int i = 0; i < 2; ++i)
        waiting.emplace_back([&] { ask(port, "slow.example", dns::kTypeA, 4s); });
    // Both places must be taken before the next queries go out, or one of those would get a place
    // itself and wait instead of being refused.
    ASSERT_TRUE(waitFor([&] { return m_engineDns.queries() == 2; }, 2s));
    for (const bool tcp : {false, true}) {
        const std::string reply = dns::exchange(port, tcp, dns::buildQuery(31, "more.example", dns::kTypeA), 2s, error);
        dns::Answer a;
        ASSERT_TRUE(dns::parseAnswer(reply, a)) << (tcp ? "tcp: " : "udp: ") << error;
        EXPECT_EQ(a.rcode, dns::kRcodeServerFailure);
        EXPECT_EQ(reply[1], 31);
    }
    // The two refusals are counted as failures at once, while the two waiting lookups haven't
    // ended yet.
    EXPECT_EQ(before.failedSince(), 2);
    // Queries that need no lookup are still answered.
    dns::Answer a;
    // An MX query without rules is answered on the spot, so it takes none of the two places.
    ASSERT_TRUE(dns::parseAnswer(ask(port, "mail.example", 15, 2s), a));
    EXPECT_EQ(a.rcode, 0);
    for (auto &t : waiting)
        t.join();
    // The waiting clients give up after 4 s, when their lookups have already failed at 3 s, so
    // after the joins the count is the two refusals plus these two.
    EXPECT_EQ(before.failedSince(), 4);

    // Room again once they are done.
    m_engineDns.silent = false;
    ASSERT_TRUE(dns::parseAnswer(ask(port, "host.example", dns::kTypeA), a));
    EXPECT_EQ(a.addresses, std::vector<std::string> {ip4("192.0.2.7")});
}

// The whole road: a UDP query into the engine is routed to the dns
// outbound, answered from the engine's DNS, whose own queries leave through
// a VMess server on loopback for a loopback DNS server.
class DnsThroughEngineTest : public ::testing::Test {
protected:
    // The DNS server comes first because its port is written into the VMess server's redirect.
    // Both are shared by the tests of the suite, so the server process is started once.
    static void SetUpTestSuite()
    {
        s_dns = std::make_unique<FakeDns>();
        s_serverPort = tavrine::test::freePort();
        Json server = vmessServer(s_serverPort, kUuid);
        // Whatever the server is asked for ends at the loopback DNS server,
        // so public resolver addresses never leave the machine.
        server["outbounds"][0]["settings"] = {{"redirect", "127.0.0.1:" + std::to_string(s_dns->port())}};
        s_server = std::make_unique<EngineProcess>(server, s_serverPort);
    }
    static void TearDownTestSuite()
    {
        // The VMess server goes first, as it still forwards to the DNS server until it ends.
        s_server.reset();
        s_dns.reset();
    }
    void SetUp() override
    {
        ASSERT_TRUE(s_server->ok()) << s_server->error();
        // The shared DNS server keeps what the last test set, such as silent, so each test begins
        // by restoring its defaults.
        s_dns->silent = false;
        s_dns->rcode = 0;
        s_dns->addresses = {ip4("192.0.2.7")};
    }
    // Runs after a failed assertion too, so an engine can't stay up into the next test.
    void TearDown() override { m_host.stop(); }

    // A UDP inbound whose traffic is aimed at port 53, as a machine's DNS
    // queries arrive, and the given dns handling of the configuration.
    Json clientWith(int queryPort) const
    {
        Json c = clientConfig(tavrine::test::freePort(), vmessOutbound(s_serverPort, kUuid));
        c["inbounds"].push_back({{"tag", "dns-in"},
                                 {"protocol", "dokodemo-door"},
                                 {"listen", "127.0.0.1"},
                                 {"port", queryPort},
                                 {"settings", {{"address", "192.0.2.53"}, {"port", 53}, {"network", "udp"}}}});
        return c;
    }

    // An engine whose dns outbound answers A and AAAA queries itself and
    // sends its own lookups through the proxy.
    Json answeringConfig(int queryPort) const
    {
        Json c = clientWith(queryPort);
        // The address and port here are the destination for queries under the direct rule, such as
        // TXT. A and AAAA queries are hijacked and resolved by the engine's own DNS instead.
        c["outbounds"].push_back(
            {{"tag", "dns-out"},
             {"protocol", "dns"},
             {"settings",
              {{"address", "127.0.0.1"},
               {"port", s_dns->port()},
               {"rules", Json::parse(R"([{"qType":"1,28","action":"hijack"},{"action":"direct"}])")}}}});
        // The engine's own DNS queries carry this tag as their inbound tag, which is how the
        // second rule recognises them and sends them to the proxy. The resolver address is a
        // documentation one; the server's redirect turns it into the loopback DNS server.
        c["dns"] = {{"tag", "engine-dns"}, {"servers", Json::array({"192.0.2.1"})}};
        c["routing"]["rules"] = Json::parse(R"([{"type":"field","inboundTag":["dns-in"],"outboundTag":"dns-out"},
            {"type":"field","inboundTag":["engine-dns"],"outboundTag":"proxy"}])");
        return c;
    }

    static inline std::unique_ptr<FakeDns> s_dns;
    static inline int s_serverPort = 0;
    static inline std::unique_ptr<EngineProcess> s_server;
    delay::EngineHost m_host;
};

TEST_F(DnsThroughEngineTest, AQueryIsAnsweredThroughTheProxyAndCounted)
{
    // Another suite choosing ports at random may take this one before the
    // engine binds it: a clash is tried again on a fresh port.
    int queryPort = 0;
    std::string started;
    // The first try always runs; a further one follows only a port clash, up to three in all.
    // Success or a different error ends the loop at once, so a real failure isn't hidden by
    // retries.
    for (int attempt = 0; attempt < 3 && (attempt == 0 || engine::isPortClash(started)); ++attempt) {
        queryPort = tavrine::test::freePort();
        started = m_host.start(compact(answeringConfig(queryPort)));
    }
    ASSERT_EQ(started, "");

    const Counters before;
    const std::string reply = ask(queryPort, "site.example", dns::kTypeA);
    dns::Answer a;
    ASSERT_TRUE(dns::parseAnswer(reply, a));
    EXPECT_EQ(a.addresses, std::vector<std::string> {ip4("192.0.2.7")});
    EXPECT_EQ(before.answeredSince(), 1);
    EXPECT_EQ(before.failedSince(), 0);

    // An upstream that stays silent: no reply, counted as failed.
    s_dns->silent = true;
    // The limit has to outlast the engine's own lookup, because the next line expects its failure
    // to be counted already.
    EXPECT_EQ(ask(queryPort, "other.example", dns::kTypeA, 15s), "");
    EXPECT_EQ(before.failedSince(), 1);
}

// Every port of the dns outbound is chosen as the start tries, and another
// program may take one before its listener binds it: the responder's or
// either of the engine's two inbounds for it (its lookups, and the way to
// the upstream). The start then tries again on fresh ones.
TEST_F(DnsThroughEngineTest, APortOfTheDnsOutboundTakenBeforeItIsBoundMovesTheStartToFreshOnes)
{
    struct Case {
        const char *port;
        size_t at; // in the ports a try asks for: the responder's, then the two inbounds'
        uint16_t type; // A goes to the engine's lookup, TXT to the upstream
    };
    for (const Case c : {Case {"responder", 0, dns::kTypeA}, Case {"lookup", 1, dns::kTypeA}, Case {"upstream", 2, 16}}) {
        SCOPED_TRACE(c.port);
        const int queryPort = tavrine::test::freePort();
        engine::Config loaded;
        ASSERT_EQ(loadEngineConfig(compact(answeringConfig(queryPort)), loaded), "");
        // One dns outbound means one set of three ports, which is what the positions in the cases
        // rely on.
        ASSERT_EQ(loaded.dns.size(), 1u);
        // Lives until the case ends, so the port stays taken during the second try as well.
        std::vector<Fd> held;
        int tries = 0;
        engine::StartOptions options;
        options.freePorts = [&](size_t count) {
            std::vector<int> ports = freeLoopbackPorts(count);
            // Only the first try is disturbed. Holding the port for both UDP and TCP makes the
            // bind fail whichever of them the listener opens first, and the size check keeps the
            // index inside the list.
            if (tries++ == 0 && ports.size() > c.at)
                for (const int type : {SOCK_DGRAM, SOCK_STREAM})
                    if (Fd fd = holdLoopbackPort(ports[c.at], type); fd.valid())
                        held.push_back(std::move(fd));
            return ports;
        };
        std::string error;
        auto instance = engine::start(loaded, options, error);
        // Fewer than two would mean the clash was never fully set up and the result below proves
        // nothing.
        EXPECT_EQ(held.size(), 2u);
        EXPECT_TRUE(instance) << error;
        // One try that clashed and one on fresh ports; a count of 1 would mean the taken port went
        // unnoticed.
        EXPECT_EQ(tries, 2);
        if (!instance)
            continue;
        // Cleared because the cases share the DNS server: the second one also asks for type A and
        // would otherwise pass on the value left by the first.
        s_dns->lastType = 0;
        dns::Answer a;
        EXPECT_TRUE(dns::parseAnswer(ask(queryPort, "site.example", c.type), a));
        EXPECT_EQ(s_dns->lastType.load(), c.type);
        instance->close();
    }
}
