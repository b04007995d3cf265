// The delay tester over a scripted service on a real Unix socket that makes
// real TCP connects to loopback servers, and its own measurements against
// loopback listeners and a stand-in ping program.
#include "LogLines.h"
#include "LoopbackPorts.h"
#include "SocketPeer.h"
#include "TestSupport.h"
#include "connection/CoreClient.h"
#include "connection/Pinger.h"
#include "engine/ConnectionOptions.h"
#include "lang/Lang.h"
#include "log/AppLog.h"
#include "settings/Settings.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <memory>
#include <optional>

using namespace tavrine;
using namespace tavrine::test;

namespace {

// The name doubles as the id: results and log lines are matched by the one, cancelling goes by the
// other. The address is loopback, so a real connect stays on this machine.
Profile linkProfile(const QString &name, int port)
{
    Outbound outbound;
    outbound.protocol = Protocol::Vmess;
    outbound.address = QStringLiteral("127.0.0.1");
    outbound.port = port;
    outbound.credential = QStringLiteral("27848739-7e62-4138-9fd3-098a63964b6b");
    Profile profile;
    profile.id = name;
    profile.name = name;
    profile.outbound = outbound;
    return profile;
}

// A whole engine configuration whose balancer picks the "node-" outbounds.
Profile balancerProfile(const QStringList &nodes, const QString &lastProtocol = QStringLiteral("vmess"))
{
    QJsonArray outbounds;
    for (int i = 0; i < nodes.size(); ++i) {
        // Just the last node can be WireGuard. Its server is written differently, as one
        // "endpoint" string under peers where the others have an address and a port under vnext,
        // so both forms of reading an address get used.
        const bool wg = i == nodes.size() - 1 && lastProtocol == QLatin1String("wireguard");
        QJsonObject settings = wg
            ? QJsonObject {{"peers", QJsonArray {QJsonObject {{"endpoint", "127.0.0.1:51820"}}}}}
            : QJsonObject {{"vnext", QJsonArray {QJsonObject {{"address", "127.0.0.1"}, {"port", 20000 + i}}}}};
        outbounds.append(
            QJsonObject {{"tag", nodes[i]}, {"protocol", wg ? "wireguard" : "vmess"}, {"settings", settings}});
    }
    // Doesn't start with "node-", so the balancer doesn't pick it and it must not be measured as a
    // member.
    outbounds.append(QJsonObject {{"tag", "direct"}, {"protocol", "freedom"}});
    const QJsonObject config {
        {"outbounds", outbounds},
        {"routing",
         QJsonObject {{"balancers", QJsonArray {QJsonObject {{"tag", "b"}, {"selector", QJsonArray {"node-"}}}}}}},
    };
    Profile profile;
    profile.id = QStringLiteral("balanced");
    profile.name = QStringLiteral("Balanced");
    profile.engineJson = QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Compact));
    return profile;
}

// The outbound a delay-test configuration sends everything to.
QString measuredTag(const QJsonObject &request)
{
    // The configuration travels inside the request as a string of JSON, so it has to be parsed a
    // second time.
    const QJsonObject config = QJsonDocument::fromJson(request.value("config").toString().toUtf8()).object();
    const QJsonArray rules = config.value("routing").toObject().value("rules").toArray();
    // The last rule names the target. last() needs a list that isn't empty, so this helper is for
    // "delay" requests and not for the plain pings, which carry no configuration.
    return rules.last().toObject().value("outboundTag").toString();
}

// A loopback listener that accepts and keeps quiet.
struct Listener {
    QTcpServer server;
    // Port 0 lets the system choose a free one, so many listeners can live side by side; port()
    // tells which it was.
    Listener() { server.listen(QHostAddress::LocalHost, 0); }
    int port() const { return server.serverPort(); }
};

// Joins a tester to a scripted service through a real CoreClient. A test sets answer and the
// settings, calls delay() and then reads what the service was asked. The members are in order of
// need: the tester uses the three before it, and the service's handler uses answer, so the service
// comes last and goes first.
class PingerTest : public testing::Test {
public:
    TempDataDir data;
    Settings settings {data.file("settings.json")};
    ConnectionOptions options {settings};
    CoreClient core;
    // Held by pointer so that a test can destroy the tester while requests are still out.
    std::unique_ptr<Pinger> pinger = std::make_unique<Pinger>(settings, options, core);
    // The service's answer to everything but hello; by default it refuses.
    std::function<PeerAnswer(const QJsonObject &)> answer = [](const QJsonObject &r) {
        return PeerAnswer::error("unexpected", r.value("id").toInteger());
    };
    // Answers hello by itself, so that a test's own answer deals with measurements alone. It looks
    // answer up at each request, which lets a test replace it halfway.
    SocketPeer service {[this](const QJsonObject &r) {
        if (r.value("method") == QStringLiteral("hello"))
            return PeerAnswer::result({}, r.value("id").toInteger());
        return answer(r);
    }};

    void SetUp() override
    {
        // Some tests look for English words in the log, so the language must not depend on what
        // ran before.
        Lang::setRussian(false);
        core.heartbeatMs = 3600 * 1000; // no heartbeats among the requests
        // The path has to be set before the service is turned on, so that the client looks for it
        // here.
        core.setSocketPath(service.path());
        core.useService(true);
        // Waits until the greeting is over. From then on each new request belongs to the test,
        // which the tests that count requests rely on.
        ASSERT_TRUE(waitUntil([this] { return requests("hello").size() == 1; }));
    }

    QList<QJsonObject> requests(const QString &method) const
    {
        // In order of arrival, which the tests of the queue's order depend on.
        QList<QJsonObject> found;
        for (const QJsonObject &r : service.requests)
            if (r.value("method") == method)
                found << r;
        return found;
    }
};

// An answer written 20 ms times `steps` after the request: requests overlap.
PeerAnswer later(const PeerAnswer &answer, int steps = 1)
{
    // Each empty piece in front costs one 20 ms step before the real answer is written: ten steps
    // hold a request open for about 200 ms.
    return {QList<QByteArray>(steps, QByteArray()) + answer.pieces, answer.close};
}

TEST_F(PingerTest, FiftyLoopbackServersNeverMoreThanTheConcurrency)
{
    // Every third server listens nowhere. The service really connects.
    std::vector<std::unique_ptr<Listener>> listeners;
    // Kept alive for the whole test, so that the ports go on refusing and aren't given to someone
    // else.
    std::vector<std::unique_ptr<RefusingPort>> refusing;
    QList<Profile> profiles;
    for (int i = 0; i < 50; ++i) {
        int port = 0;
        // Numbers 0, 3, 6 and so on up to 48 refuse: 17 servers, against 33 that listen.
        if (i % 3 != 0) {
            listeners.push_back(std::make_unique<Listener>());
            port = listeners.back()->port();
        } else {
            refusing.push_back(std::make_unique<RefusingPort>());
            port = refusing.back()->port();
        }
        profiles << linkProfile(QStringLiteral("server-%1").arg(i), port);
    }
    settings.set(SettingsKey::PingType, "TCP");
    // Seven doesn't divide 50, so the last round of tests can't fill all the slots.
    settings.set(SettingsKey::PingConcurrency, 7);
    int delivered = 0;
    int maxInFlight = 0;
    answer = [&](const QJsonObject &r) {
        // Requests received less results delivered is the number in flight. The seventh request
        // with nothing delivered gives 7; an eighth may come after the first result, and 8 - 1 is
        // 7 again.
        maxInFlight = qMax(maxInFlight, int(requests("tcping").size()) - delivered);
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, quint16(r.value("port").toInt()));
        const qint64 id = r.value("id").toInteger();
        // Blocks this thread, which also runs the listeners. It still works, because the system
        // completes a loopback connect from the listen queue without the listener's code running.
        if (!probe.waitForConnected(2000))
            return later(PeerAnswer::error("dial tcp: connection refused", id), 10);
        // The fixed 3 ms makes the result predictable, and the delay keeps enough requests open at
        // once for the limit to be reached.
        return later(PeerAnswer::result({{"ms", 3}}, id), 10);
    };

    QHash<QString, qint64> results;
    for (const Profile &p : profiles)
        pinger->delay(p, [&, name = p.name](qint64 ms) {
            // Counted before the check, so that the number in flight stays right even if a result
            // came twice.
            ++delivered;
            EXPECT_FALSE(results.contains(name)) << "one result per profile";
            results.insert(name, ms);
        });
    // The slots are filled inside delay() itself: no event has been handled yet, and seven tests
    // already run while 43 wait.
    EXPECT_EQ(pinger->running(), 7);
    ASSERT_TRUE(waitUntil([&] { return results.size() == 50; }, 30000));
    // An exact match, since a lower figure would mean that slots stay empty while tests wait.
    EXPECT_EQ(maxInFlight, 7) << "seven at once, never more";
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(results.value(QStringLiteral("server-%1").arg(i)), i % 3 != 0 ? 3 : Pinger::ServerRefused) << i;
    const QList<QJsonObject> asked = requests("tcping");
    ASSERT_EQ(asked.size(), 50);
    EXPECT_EQ(asked[0].value("host"), "127.0.0.1");
    // No timeout was set in this test, so this is the default of seven seconds, sent in
    // milliseconds.
    EXPECT_EQ(asked[0].value("timeoutMs").toInt(), 7000);
    EXPECT_TRUE(logHas("TCP server-1: 3 ms"));
    // The log keeps the core's own words, while the caller gets the code ServerRefused made from
    // them.
    EXPECT_TRUE(logHas("TCP server-0: dial tcp: connection refused"));
    EXPECT_EQ(pinger->running(), 0);
}

TEST_F(PingerTest, OneAtATimeKeepsTheOrderAsked)
{
    settings.set(SettingsKey::PingType, "TCP");
    // Zero is raised to one, so the tests still run, one after another.
    settings.set(SettingsKey::PingConcurrency, 0);
    answer = [](const QJsonObject &r) { return later(PeerAnswer::result({{"ms", 5}}, r.value("id").toInteger())); };
    QList<int> asked;
    // The ports are mere labels here. The service doesn't connect to them, and their order of
    // arrival shows the order of the queue.
    for (int i = 0; i < 6; ++i)
        pinger->delay(linkProfile(QStringLiteral("s%1").arg(i), 1000 + i), [](qint64) {});
    ASSERT_TRUE(waitUntil([&] { return requests("tcping").size() == 6 && pinger->running() == 0; }));
    for (const QJsonObject &r : requests("tcping"))
        asked << r.value("port").toInt();
    EXPECT_EQ(asked, QList<int>({1000, 1001, 1002, 1003, 1004, 1005}));
}

TEST_F(PingerTest, ConcurrencyIsKeptWithinOneToThirtyTwo)
{
    // Values outside the range are moved to its nearest end. Without the lower end, a 0 or a -3
    // would leave no slot and the tests would wait for good.
    const struct {
        int setting, parallel;
    } cases[] = {{0, 1}, {-3, 1}, {1, 1}, {10, 10}, {32, 32}, {100, 32}};
    for (const auto &c : cases) {
        // The same tester is used throughout, so a change of the setting must count without making
        // a new one.
        settings.set(SettingsKey::PingConcurrency, c.setting);
        EXPECT_EQ(pinger->parallel(), c.parallel) << c.setting;
    }
}

TEST_F(PingerTest, ProxyDelayOfABalancerIsItsBestMember)
{
    // The best of 120, a failure and 80 is 80. The empty entry for node-b isn't used, as the
    // handler answers that member with an error first.
    const QHash<QString, QJsonObject> perMember {{"node-a", {{"ms", 120}}}, {"node-b", {}}, {"node-c", {{"ms", 80}}}};
    answer = [&](const QJsonObject &r) {
        const qint64 id = r.value("id").toInteger();
        const QString tag = measuredTag(r);
        if (tag == "node-b")
            return later(PeerAnswer::error("node-b: i/o timeout", id));
        return later(PeerAnswer::result(perMember.value(tag), id));
    };
    settings.set(SettingsKey::PingType, "PROXY_HEAD");
    settings.set(SettingsKey::PingMode, "KEEP_ALIVE");
    settings.set(SettingsKey::PingTimeout, 3);
    QList<qint64> result;
    pinger->delay(balancerProfile({"node-a", "node-b", "node-c"}), [&](qint64 ms) { result << ms; });
    ASSERT_TRUE(waitUntil([&] { return !result.isEmpty() && pinger->running() == 0; }));
    // Time for a second report to arrive, which would make the list longer than one. The members
    // answer separately, but the balancer may report just once.
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(result, QList<qint64>({80}));
    const QList<QJsonObject> asked = requests("delay");
    ASSERT_EQ(asked.size(), 3);
    QStringList tags;
    for (const QJsonObject &r : asked) {
        tags << measuredTag(r);
        EXPECT_EQ(r.value("url").toString(), settings.text(SettingsKey::PingUrl));
        EXPECT_EQ(r.value("httpMethod"), "HEAD");
        // KEEP_ALIVE is sent as mode 2 and the timeout of 3 seconds as 3000 ms.
        EXPECT_EQ(r.value("mode").toInt(), 2);
        EXPECT_EQ(r.value("timeoutMs").toInt(), 3000);
        EXPECT_TRUE(r.value("everyAddress").toBool());
    }
    // The members are measured side by side, so the test doesn't tie itself to the order of their
    // requests.
    tags.sort();
    EXPECT_EQ(tags, QStringList({"node-a", "node-b", "node-c"}));
    EXPECT_TRUE(logHas("PROXY_HEAD Balanced / node-c: 80 ms"));
    EXPECT_TRUE(logHas("PROXY_HEAD Balanced / node-b: node-b: i/o timeout"));

    // Every member failing: a failure, reported once.
    answer = [](const QJsonObject &r) { return PeerAnswer::error("down", r.value("id").toInteger()); };
    result.clear();
    pinger->delay(balancerProfile({"node-a", "node-b"}), [&](qint64 ms) { result << ms; });
    ASSERT_TRUE(waitUntil([&] { return !result.isEmpty() && pinger->running() == 0; }));
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(result, QList<qint64>({Pinger::Failed}));
}

TEST_F(PingerTest, PingTypeAndModeAreReadExactly)
{
    // A type the tester doesn't know is measured through the engine with GET, and an unknown mode
    // counts as 1, the same as DOUBLE. The -1 marks the plain pings, for which no mode is checked.
    const struct {
        const char *type, *mode;
        const char *method;
        int modeNumber;
    } cases[] = {
        {"PROXY_GET", "SINGLE", "delay", 0},    {"tcp", "DOUBLE", "delay", 1}, // lower case is no TCP ping
        {"PROXY_HEAD", "anything", "delay", 1}, {"TCP", "SINGLE", "tcping", -1}, {"ICMP", "SINGLE", "icmp", -1},
    };
    answer = [](const QJsonObject &r) { return PeerAnswer::result({{"ms", 9}}, r.value("id").toInteger()); };
    for (const auto &c : cases) {
        settings.set(SettingsKey::PingType, c.type);
        settings.set(SettingsKey::PingMode, c.mode);
        // The service keeps its requests from round to round, so each round is counted from here.
        // One outbound must make exactly one request.
        const qsizetype before = service.requests.size();
        std::optional<qint64> result;
        pinger->delay(linkProfile("p", 443), [&](qint64 ms) { result = ms; });
        ASSERT_TRUE(waitUntil([&] { return result.has_value(); })) << c.type;
        EXPECT_EQ(*result, 9);
        const QJsonObject r = service.requests.last();
        ASSERT_EQ(service.requests.size(), before + 1);
        EXPECT_EQ(r.value("method"), c.method) << c.type;
        if (c.modeNumber >= 0) {
            EXPECT_EQ(r.value("mode").toInt(), c.modeNumber) << c.type << " " << c.mode;
            // The type is wrapped in a QByteArray to compare the text; two plain char pointers
            // would compare by address.
            EXPECT_EQ(r.value("httpMethod"), QByteArray(c.type) == "PROXY_HEAD" ? "HEAD" : "GET");
        }
        // An ICMP echo has no port, and for a measurement through the engine the port is inside
        // the configuration.
        EXPECT_EQ(r.contains("port"), QByteArray(c.method) == "tcping") << c.type;
    }
}

// A TCP connect can't reach a server on UDP, and an ICMP echo answers for
// the host, not the server: a TCP ping of one goes through the engine.
TEST_F(PingerTest, UdpServerIsMeasuredThroughTheEngineAndTheLogSaysTcp)
{
    answer = [](const QJsonObject &r) { return PeerAnswer::result({{"ms", 4}}, r.value("id").toInteger()); };
    const Profile wg = balancerProfile({"node-wg"}, "wireguard");
    for (const char *type : {"TCP", "ICMP"}) {
        settings.set(SettingsKey::PingType, type);
        std::optional<qint64> result;
        // Measures one named outbound of the configuration directly, without choosing among the
        // balancer's members.
        pinger->measure(wg, "node-wg", [&](qint64 ms) { result = ms; });
        ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
        EXPECT_EQ(*result, 4);
        // The log names the type that was set, even for TCP, where the measurement really went
        // through the engine.
        EXPECT_TRUE(logHas(QStringLiteral("%1 Balanced / node-wg: 4 ms").arg(type))) << type;
    }
    ASSERT_EQ(requests("delay").size(), 1) << "TCP";
    EXPECT_EQ(measuredTag(requests("delay")[0]), "node-wg");
    // The type set was TCP, which names no HTTP method, so the request falls back to GET.
    EXPECT_EQ(requests("delay")[0].value("httpMethod"), "GET");
    ASSERT_EQ(requests("icmp").size(), 1) << "ICMP, as asked";
    EXPECT_FALSE(requests("icmp")[0].contains("port"));
}

// Each failure is told apart by its words: the core's for what it found
// at the server, the system's for a ping's own connect.
TEST(PingerFailures, TheErrorSaysWhichFailureItWas)
{
    const struct {
        const char *error;
        // Tells whether the words come from a ping's own connect to the server. The same
        // "Connection refused" is then the server's doing; through the engine it may come from any
        // step of the way and stays a general failure, unless the core itself says that the server
        // refused.
        bool serverPing;
        qint64 code;
    } cases[] = {
        {"get \"http://x/\": context deadline exceeded", false, Pinger::TimedOut},
        {"get \"http://x/\": Operation timed out after 7001 milliseconds with 0 bytes received", false,
         Pinger::TimedOut},
        {"timed out", true, Pinger::TimedOut},
        {"node-b: i/o timeout", false, Pinger::TimedOut},
        {"no reply", true, Pinger::TimedOut},
        {"server certificate not verified: self-signed certificate", false, Pinger::CertificateRefused},
        {"server refused the connection: Connection refused", false, Pinger::ServerRefused},
        {"server reset the connection: Connection reset by peer", false, Pinger::ServerReset},
        {"server name not resolved: nowhere.invalid", false, Pinger::NameNotResolved},
        // Through the engine a refusal is the way to it, not the server.
        {"get \"http://x/\": Failed to connect to 127.0.0.1 port 1: Connection refused", false, Pinger::Failed},
        {"Connection refused", true, Pinger::ServerRefused},
        {"The remote host closed the connection", true, Pinger::ServerReset},
        {"Host not found", true, Pinger::NameNotResolved},
        {"ping: nowhere.invalid: Name or service not known", true, Pinger::NameNotResolved},
        {"delay: unknown protocol: nonsense", false, Pinger::Failed},
    };
    // Works on the text alone, with no tester or core, so a new wording can be tried by adding a
    // row.
    for (const auto &c : cases)
        EXPECT_EQ(Pinger::failureOf(QString::fromUtf8(c.error), c.serverPing), c.code) << c.error;
}

TEST_F(PingerTest, NoServerAddressFailsAtOnceAndFreesItsSlot)
{
    settings.set(SettingsKey::PingType, "ICMP");
    // With a single slot, one that wasn't given back would keep the second test below waiting.
    settings.set(SettingsKey::PingConcurrency, 1);
    Profile nowhere;
    nowhere.id = nowhere.name = QStringLiteral("Nowhere");
    // The one outbound leads straight out, so there is no server in this configuration to ping.
    nowhere.engineJson = QStringLiteral(R"({"outbounds":[{"tag":"direct","protocol":"freedom"}]})");
    QList<qint64> results;
    pinger->delay(nowhere, [&](qint64 ms) { results << ms; });
    // Nothing runs the event loop between the call and this line, so the callback must have been
    // called from within delay(). Callers have to be ready for that.
    EXPECT_EQ(results, QList<qint64>({Pinger::Failed})) << "reported before delay returned";
    EXPECT_TRUE(logHas("ICMP Nowhere: no server address"));
    EXPECT_EQ(pinger->running(), 0);
    pinger->delay(nowhere, [&](qint64 ms) { results << ms; });
    // The second report also comes at once, which shows that the first test left the slot free.
    EXPECT_EQ(results.size(), 2);
    // The one request allowed for is the greeting from SetUp.
    EXPECT_TRUE(service.requests.size() <= 1) << "no request for either";
}

TEST_F(PingerTest, CoreWithoutPingsMeasuresHereFromThenOn)
{
    settings.set(SettingsKey::PingType, "TCP");
    // The wording of a core that doesn't know the method. The tester takes it as a sign to do the
    // ping itself, not as a result of the server.
    answer = [](const QJsonObject &r) {
        return PeerAnswer::error(QStringLiteral("unknown method \"%1\"").arg(r.value("method").toString()),
                                 r.value("id").toInteger());
    };
    Listener open;
    // Must live as long as the test, so that its port keeps refusing.
    const RefusingPort refusing;
    const int closedPort = refusing.port();
    QHash<QString, qint64> results;
    pinger->delay(linkProfile("open", open.port()), [&](qint64 ms) { results.insert("open", ms); });
    ASSERT_TRUE(waitUntil([&] { return results.size() == 1; }));
    // The measured time on loopback varies and may be under a millisecond, so the check is for at
    // least 1, which also rules out the negative code of a failed ping.
    EXPECT_GE(results.value("open"), 1);
    // The choice is remembered in the tester, so the next ping goes out from here without asking
    // the core again.
    EXPECT_TRUE(pinger->pingInProcess());
    pinger->delay(linkProfile("closed", closedPort), [&](qint64 ms) { results.insert("closed", ms); });
    ASSERT_TRUE(waitUntil([&] { return results.size() == 2; }));
    EXPECT_EQ(results.value("closed"), Pinger::ServerRefused);
    EXPECT_EQ(requests("tcping").size(), 1) << "the core is asked once";
    // "closed" is the profile's name; the words after it come from the system, not from the core.
    EXPECT_TRUE(logHas("TCP closed: Connection refused"));

    // The core of this tree says its pings aren't there yet: same road.
    auto fresh = std::make_unique<Pinger>(settings, options, core);
    // A new tester is needed for this, since the first no longer asks the core. The other wording
    // must lead to the same result: a real measurement from here.
    answer = [](const QJsonObject &r) {
        return PeerAnswer::error(r.value("method").toString() + ": not available yet", r.value("id").toInteger());
    };
    std::optional<qint64> again;
    fresh->delay(linkProfile("open", open.port()), [&](qint64 ms) { again = ms; });
    ASSERT_TRUE(waitUntil([&] { return again.has_value(); }));
    EXPECT_GE(*again, 1);
}

TEST_F(PingerTest, DestroyedTesterReportsNothingMore)
{
    settings.set(SettingsKey::PingType, "TCP");
    settings.set(SettingsKey::PingConcurrency, 1);
    // No answer at all, so the first test holds the one slot until the tester is destroyed.
    answer = [](const QJsonObject &) { return PeerAnswer::silence(); };
    int reported = 0;
    for (int i = 0; i < 3; ++i)
        pinger->delay(linkProfile("s", 1), [&](qint64) { ++reported; });
    // Now one request is out and two tests wait in the queue, so both kinds are there to be
    // dropped.
    ASSERT_TRUE(waitUntil([&] { return requests("tcping").size() == 1; }));
    // The callbacks write to a local variable of the test, so a tester that reported during or
    // after its end would reach into its callers' data. The wait gives a late report the time to
    // show.
    pinger.reset();
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(reported, 0);
}

TEST_F(PingerTest, CancelledTestsNeverReachTheCoreNorReport)
{
    settings.set(SettingsKey::PingType, "TCP");
    settings.set(SettingsKey::PingConcurrency, 2);
    // Five steps of 20 ms leave about 100 ms in which the first two requests are still out when
    // the cancel comes.
    answer = [](const QJsonObject &r) { return later(PeerAnswer::result({{"ms", 5}}, r.value("id").toInteger()), 5); };
    QStringList reported;
    const auto test = [&](const QString &id, int port) {
        // The id is copied into the callback, because the parameter is gone by the time the result
        // comes.
        pinger->delay(linkProfile(id, port), [&, id](qint64) { reported << id; });
    };
    // Two run at once (g0, g1); g2, g3 and k wait in that order.
    test("g0", 1000);
    test("g1", 1001);
    test("g2", 1002);
    test("g3", 1003);
    test("k", 1004);
    ASSERT_TRUE(waitUntil([&] { return requests("tcping").size() == 2; }));
    // Covers a test already with the core, two that wait and an id that isn't there, which must
    // simply be passed over.
    pinger->cancel({"g1", "g2", "g3", "unknown"});
    // Asked again after its cancel: the new test counts, the old answer not.
    test("g1", 1005);
    ASSERT_TRUE(waitUntil([&] { return reported.size() == 3 && pinger->running() == 0; }));
    waitUntil([] { return false; }, 200);
    // g1 stands once and last: the answer to its first request is dropped, and the new test joined
    // the queue behind k.
    EXPECT_EQ(reported, QStringList({"g0", "k", "g1"}));
    QList<int> asked;
    for (const QJsonObject &r : requests("tcping"))
        asked << r.value("port").toInt();
    // Ports 1002 and 1003 are missing, since g2 and g3 were cancelled while they waited. 1001 is
    // there because it had already been sent, and 1005 is g1's second test.
    EXPECT_EQ(asked, QList<int>({1000, 1001, 1004, 1005}));
}

// ---- ICMP here, through the system's ping program ----

class IcmpHere : public PingerTest {
public:
    // The search path is replaced by this directory alone, so the system's own ping can't be found
    // and run by mistake. The directory has to be declared before the override that names it.
    QTemporaryDir bin;
    EnvOverride path {"PATH", QFile::encodeName(bin.path())};
    // Tells the script where to write its arguments, for the test to read afterwards.
    EnvOverride args {"FAKE_PING_ARGS", data.file("ping-args").toUtf8()};

    // A ping that prints the given output.
    void fakePing(const QByteArray &output)
    {
        QFile script(bin.filePath("ping"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The output goes through a file of its own, so bytes that a shell would treat specially
        // need no quoting.
        writeFile(data.file("ping-output"), output);
        // Calls /bin/cat by its full path, as the search path no longer leads there. It ends with
        // 1 whatever it prints, so a time found in the output has to count in spite of the exit
        // status.
        script.write("#!/bin/sh\nprintf '%s ' \"$@\" > \"$FAKE_PING_ARGS\"\n/bin/cat \""
                     + data.file("ping-output").toUtf8() + "\"\nexit 1\n");
        // Has to come before the script is run: it writes out what is still buffered, and the
        // system may refuse to run a file that is open for writing.
        script.close();
        script.setPermissions(QFile::ExeOwner | QFile::ReadOwner | QFile::WriteOwner);
    }

    // Calls the tester's own ping directly, past the queue and the core. If no answer comes, the
    // -2 can't be mistaken for the -1 of a failed ping.
    std::pair<qint64, QString> icmp(int timeoutMs)
    {
        std::optional<std::pair<qint64, QString>> result;
        pinger->icmp("192.0.2.1", timeoutMs, [&](qint64 ms, const QString &error) { result = {ms, error}; });
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }));
        return result.value_or(std::pair<qint64, QString> {-2, {}});
    }
};

TEST_F(IcmpHere, TimesReadFromThePingOutput)
{
    // Fractions are cut off, so 23.9 is 23, but nothing goes below 1: both 0.045 and "<1" give 1.
    // One row has no readable word "time", and its 7 must be found without taking the 32 before
    // it. The row with the lost packet contains "time 0ms", which is no reply time, so the summary
    // line becomes the error.
    const struct {
        QByteArray output;
        qint64 ms;
        const char *error;
    } cases[] = {
        {"PING 192.0.2.1 56(84) bytes of data.\n64 bytes from 192.0.2.1: icmp_seq=1 ttl=64 time=0.045 ms\n", 1, ""},
        {"64 bytes from 192.0.2.1: icmp_seq=1 ttl=57 time=23.9 ms\n", 23, ""},
        {"Reply from 192.0.2.1: bytes=32 time<1ms TTL=128\r\n", 1, ""},
        {"\x8e\xe2\xa2\xa5\xe2 \xae\xe2 192.0.2.1: \xe7\xa8\xe1\xab\xae \xa1\xa0\xa9\xe2=32 "
         "\xa2\xe0\xa5\xac\xef=7\xac\xe1\r\n",
         7, ""},
        {"PING 192.0.2.1 56(84) bytes of data.\n\n--- 192.0.2.1 ping statistics ---\n1 packets transmitted, 0 "
         "received, "
         "100% packet loss, time 0ms\n",
         -1, "1 packets transmitted, 0 received, 100% packet loss, time 0ms"},
        {"", -1, "no reply"},
    };
    for (const auto &c : cases) {
        fakePing(c.output);
        const auto [ms, error] = icmp(7000);
        EXPECT_EQ(ms, c.ms) << c.output.constData();
        EXPECT_EQ(error, QString::fromLatin1(c.error)) << c.output.constData();
    }
    // The file holds the arguments of the last run; each is followed by a space, hence the
    // trimming. The 7000 ms are passed as 7 seconds.
    EXPECT_EQ(readFile(data.file("ping-args")).trimmed(), "-n -c 1 -W 7 192.0.2.1");
    icmp(1500);
    // Whole seconds again, rounded down: 1500 ms becomes 1.
    EXPECT_EQ(readFile(data.file("ping-args")).trimmed(), "-n -c 1 -W 1 192.0.2.1");
}

TEST_F(IcmpHere, MissingPingProgramIsAnError)
{
    // No script was written in this test, so the search path leads to an empty directory and ping
    // can't be started. The failure must still reach the callback, or the caller would wait for
    // good.
    const auto [ms, error] = icmp(2000);
    EXPECT_EQ(ms, -1);
    // The words come from outside the test and may differ, so it asks just that there are some.
    EXPECT_FALSE(error.isEmpty());
}

} // namespace
