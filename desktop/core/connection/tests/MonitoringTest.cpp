// What runs while connected: the speed arithmetic and the DNS verdict as
// tables; the exit-address lookup through a loopback HTTP proxy that stands
// in for the engine's inbound; the tunnel check after a wake; and the
// manager's reactions to the core's counters, over the scripted core.
#include "LogLines.h"
#include "HttpPeer.h"
#include "ManagerFixture.h"

#include "connection/ConnectionMonitor.h"
#include "connection/TrafficMeter.h"
#include "log/AppLog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>

using namespace tavrine;
using namespace tavrine::test;

namespace {

// Builds one poll's counters. The outbound figures carry the byte totals, while uplink and
// downlink matter as a ratio: the meter splits each total by them, so 1000 and 3000 make a quarter
// of the traffic upload.
CoreStats sample(qint64 proxy, qint64 direct, qint64 uplink, qint64 downlink)
{
    CoreStats s;
    s.running = true;
    s.uplink = uplink;
    s.downlink = downlink;
    s.outbounds = {{"proxy", proxy}, {"direct", direct}};
    return s;
}

// A plain text answer, so that a test gives just the status and the body that matter to it.
HttpAnswer plain(int status, const QByteArray &body)
{
    HttpAnswer answer;
    answer.status = status;
    answer.body = body;
    answer.contentType = "text/plain";
    return answer;
}

// ---- the arithmetic ----

struct MeterCase {
    const char *name;
    // The times are milliseconds since the reset at 0, in rising order; the gap to the sample
    // before is what the speeds are divided by.
    QList<QPair<qint64, CoreStats>> samples; // time since the start, counters
    // What the last take() returns. The earlier readings are dropped, yet they shape this one
    // through the counters the meter remembers.
    TrafficMeter::Reading last;
};

TEST(TrafficMeterTable, SpeedsTotalsAndDays)
{
    // Each expected row lists speeds, then totals, then the day, with upload before download.
    // First case: 10000 proxy bytes at a 1:3 ratio are 2500 up and 7500 down, and over two seconds
    // that is 1250 and 3750 a second. The day stays 0 on a first sample, as there is no earlier
    // one to take a difference from. In the third case the second sample adds 2000 proxy and 400
    // direct bytes, half of them upload, so the day gets 1200 each way.
    const MeterCase cases[] = {
        {"firstSampleTwoSecondsIn", {{2000, sample(10000, 0, 1000, 3000)}}, {1250, 3750, 0, 0, 2500, 7500, 0, 0, 0, 0}},
        {"proxyModesCountATenthAsUpload",
         {{1000, sample(5000, 1000, 0, 0)}},
         {500, 4500, 100, 900, 500, 4500, 100, 900, 0, 0}},
        {"secondSampleFeedsTheDay",
         {{1000, sample(1000, 0, 1, 1)}, {2000, sample(3000, 400, 1, 1)}},
         {1000, 1000, 200, 200, 1500, 1500, 200, 200, 1200, 1200}},
        {"samplesFiftyMillisecondsApartCountAFifthOfASecond",
         {{1000, sample(1000, 0, 0, 0)}, {1050, sample(1200, 0, 0, 0)}},
         {100, 900, 0, 0, 120, 1080, 0, 0, 20, 180}},
        {"restartedEngineCountsNoBytes",
         {{1000, sample(9000, 100, 1, 3)}, {2000, sample(300, 100, 1, 3)}},
         {0, 0, 0, 0, 75, 225, 25, 75, 0, 0}},
    };
    for (const MeterCase &c : cases) {
        // A new meter for each case, as the counters and the day's figures kept from one case
        // would leak into the next.
        TrafficMeter meter;
        // Time 0 is the start for the first sample's speed: taken at 2000 ms, it is averaged over
        // two seconds. In the fourth case 200 bytes arrive within 50 ms, but the divisor is held
        // at 0.2 s, which gives 100 and 900 a second instead of a spike four times as high.
        meter.reset({"proxy"}, {"direct"}, 0);
        TrafficMeter::Reading r;
        for (const auto &[ms, stats] : c.samples)
            r = meter.take(stats, ms);
        // Flattens a reading into a list in the order of the expected rows, so that one comparison
        // covers all ten figures and a failure prints them side by side. The order here must match
        // the order in the table's initialisers.
        const auto row = [](const TrafficMeter::Reading &x) {
            return QList<qint64> {x.proxyUp,        x.proxyDown,     x.directUp,        x.directDown, x.proxyUpTotal,
                                  x.proxyDownTotal, x.directUpTotal, x.directDownTotal, x.dayUp,      x.dayDown};
        };
        // In the restart case the proxy counter falls from 9000 to 300. The difference would be
        // negative, so speed and day get 0, while the totals follow the new counter: 300 splits
        // into 75 and 225.
        EXPECT_EQ(row(r), row(c.last)) << c.name;
    }
}

TEST(TrafficMeterTable, TagsAskedOnceButSummedAsListed)
{
    TrafficMeter meter;
    // "proxy" stands twice in the first list and once in the second, and "backup" will have no
    // counter at all.
    meter.reset({"proxy", "proxy", "backup"}, {"direct", "proxy"}, 0);
    EXPECT_EQ(meter.tags(), QStringList({"direct", "proxy", "backup"}));
    CoreStats s = sample(100, 10, 0, 0);
    // sample() makes no "backup" entry, so this changes nothing; it states that the tag is missing
    // from the counters.
    s.outbounds.remove("backup");
    const TrafficMeter::Reading r = meter.take(s, 1000);
    // Up and down are added together so that the split doesn't matter here: 100 + 100 + 0 is 200
    // for the proxy list, and 10 + 100 is 110 for the direct one.
    EXPECT_EQ(r.proxyUpTotal + r.proxyDownTotal, 200) << "a tag listed twice counts twice; a missing one 0";
    EXPECT_EQ(r.directUpTotal + r.directDownTotal, 110);
}

TEST(DnsVerdictTable, AnsweredFailedAndTheTwoMarks)
{
    // A verdict of 1 is a working tunnel, -1 a dead one and 0 undecided. One answer settles it at
    // any time, even beside 50 failures. Without an answer, five failures condemn the tunnel from
    // 20000 ms on, so 19999 is still undecided and four failures aren't enough. At 60000 ms the
    // waiting ends: fewer than five failures, or none at all, then count as working.
    const struct {
        qint64 elapsed, answered, failed;
        int verdict;
    } cases[] = {
        {0, 1, 0, 1},     {100, 3, 50, 1},  {19999, 0, 5, 0},  {20000, 0, 5, -1}, {20000, 0, 4, 0},
        {59999, 0, 4, 0}, {60000, 0, 4, 1}, {60000, 0, 5, -1}, {60000, 0, 0, 1},  {0, 0, 0, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ConnectionMonitor::dnsVerdict(c.elapsed, c.answered, c.failed), c.verdict)
            << c.elapsed << " ms, " << c.answered << " answered, " << c.failed << " failed";
}

// ---- the exit address, through a loopback proxy ----

// A configuration whose "tun-in" is an HTTP proxy on the given port.
QString httpInboundConfig(int port)
{
    // The monitor has to find its way in from this text alone: the tag, the loopback address, the
    // port and the protocol together describe the test's proxy as the engine's inbound.
    const QJsonObject config {
        {"inbounds",
         QJsonArray {QJsonObject {{"tag", "tun-in"}, {"listen", "127.0.0.1"}, {"port", port}, {"protocol", "http"}}}},
        {"outbounds", QJsonArray {QJsonObject {{"tag", "proxy"}, {"protocol", "vmess"}}}},
    };
    return QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Compact));
}

// The member order matters. The data directory must exist before the files named in it, and the
// monitor is built on the settings, traffic and core above it. The proxy comes last because its
// handler calls site, which must outlive it.
class ExitIp : public testing::Test {
public:
    TempDataDir data;
    Settings settings {data.file("settings.json")};
    TrafficStats traffic {data.file("traffic.json")};
    CoreClient core;
    ConnectionMonitor monitor {settings, traffic, core};
    bool connected = true;
    std::function<HttpAnswer(const QString &host)> site;
    // The proxy sees requests in absolute form; the host never resolves.
    HttpPeer proxy {[this](const HttpRequest &r) { return site(r.url.host()); }};

    void SetUp() override
    {
        // Reads the member at each call, so a test can end the connection by changing the flag.
        monitor.connected = [this] { return connected; };
        // The two addresses differ in the form of their answer: the first gives key=value lines
        // with a country, the second a bare address. The monitor tries them in this order.
        monitor.exitIpUrls = {"http://trace.test/cdn-cgi/trace", "http://echo.test/"};
        monitor.setActive(httpInboundConfig(proxy.port()), TunnelMode(TunnelMode::PROXY_ONLY));
        site = [](const QString &host) {
            if (host == "trace.test")
                return plain(200, "fl=1\nip=203.0.113.7\nloc=NL\n");
            return plain(200, "198.51.100.2\n");
        };
    }
};

TEST_F(ExitIp, LookedUpThroughTheEngineOnlyWhileAsked)
{
    QSignalSpy changed(&monitor, &ConnectionMonitor::exitIpChanged);
    monitor.lookupExitIp();
    // The condition can't come true, so this is a plain wait: it gives a request that shouldn't be
    // made the time to show up.
    waitUntil([] { return false; }, 300);
    EXPECT_TRUE(monitor.exitIp().isEmpty()) << "main_stats is off";
    EXPECT_TRUE(proxy.requests().isEmpty());

    settings.set(SettingsKey::MainStats, true); // turning it on looks up at once
    ASSERT_TRUE(waitUntil([&] { return !monitor.exitIp().isEmpty(); }));
    // The country arrives as "NL" and is kept in lower case.
    EXPECT_EQ(monitor.exitIp(), QVariantMap({{"ip", "203.0.113.7"}, {"country", "nl"}}));
    // One request is enough: the first endpoint gave an address, so the second isn't asked.
    EXPECT_EQ(proxy.requests().size(), 1);

    settings.set(SettingsKey::MainStats, false);
    EXPECT_TRUE(monitor.exitIp().isEmpty());
    // One signal for the address found and one for its removal when the setting went off.
    EXPECT_EQ(changed.size(), 2);

    // The setting alone isn't enough. Turning it on again would look up at once, as above, if the
    // connection were still there.
    connected = false;
    settings.set(SettingsKey::MainStats, true);
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(proxy.requests().size(), 1) << "nothing while not connected";
}

TEST_F(ExitIp, SecondEndpointWhenTheFirstTellsNothing)
{
    // The first endpoint answers with status 200 but without an ip line. That counts as no answer,
    // and its country is dropped too instead of being joined to the second one's address.
    site = [](const QString &host) {
        if (host == "trace.test")
            return plain(200, "fl=1\nloc=NL\n");
        return plain(200, "198.51.100.2\n");
    };
    settings.set(SettingsKey::MainStats, true);
    ASSERT_TRUE(waitUntil([&] { return !monitor.exitIp().isEmpty(); }));
    EXPECT_EQ(monitor.exitIp().value("ip"), "198.51.100.2");
    EXPECT_EQ(monitor.exitIp().value("country").toString(), "");

    // Both failing leaves it empty.
    site = [](const QString &) { return plain(502, ""); };
    monitor.lookupExitIp();
    // Two requests came from the first lookup and two from this one. The short wait after it lets
    // the last answer be handled before the result is checked.
    ASSERT_TRUE(waitUntil([&] { return proxy.requests().size() == 4; }));
    waitUntil([] { return false; }, 200);
    EXPECT_TRUE(monitor.exitIp().isEmpty());
}

TEST_F(ExitIp, AnswerAfterTheStatisticsStoppedIsIgnored)
{
    // The stop falls between the request and its answer. The answer is a good one, so if the
    // monitor didn't check for the stop, the address would appear.
    site = [this](const QString &) {
        monitor.stop(); // a disconnect while the request is out
        return plain(200, "ip=203.0.113.7\nloc=NL\n");
    };
    settings.set(SettingsKey::MainStats, true);
    ASSERT_TRUE(waitUntil([&] { return proxy.requests().size() == 1; }));
    waitUntil([] { return false; }, 300);
    EXPECT_TRUE(monitor.exitIp().isEmpty());
    // The dropped answer must not be taken for a failure either, as that would send the chain on
    // to the second endpoint.
    EXPECT_EQ(proxy.requests().size(), 1) << "the old chain ends";
}

TEST_F(ExitIp, NoLoopbackInboundNoLookup)
{
    // Replaces the configuration from SetUp. Its one inbound is a SOCKS one with another tag, so
    // there is no way through the engine, and the lookup isn't made around it either.
    monitor.setActive(R"({"inbounds":[{"tag":"other","port":1080,"protocol":"socks"}]})",
                      TunnelMode(TunnelMode::PROXY_ONLY));
    settings.set(SettingsKey::MainStats, true);
    waitUntil([] { return false; }, 300);
    EXPECT_TRUE(proxy.requests().isEmpty());
}

// ---- the manager's reactions to the counters ----

class Monitoring : public ManagerFixture {
public:
    // The scripted core takes its counters from this file. The path lies in the fixture's data
    // directory, which the base class has already made when this member is set up.
    EnvOverride statsFile {"SCRIPTED_STATS_FILE", data.file("stats.json").toUtf8()};

    // Rewriting the file while connected changes what the next polls see; that is how a test makes
    // the engine stop.
    void stats(const QJsonObject &reply) { writeFile(data.file("stats.json"), QJsonDocument(reply).toJson()); }

    void SetUp() override
    {
        ManagerFixture::SetUp();
        // Polls every 50 ms, so that a reaction to the counters comes well within the waits below.
        manager.monitoring().setStatsInterval(50);
        manager.isAdmin = [] { return true; };
    }
};

TEST_F(Monitoring, CountersBecomeTrafficAndTheCpuReportIsPassedOn)
{
    // Written before the connection starts, so the first poll already finds it. The counters then
    // stay the same, and the totals below hold however many polls have passed: 4000 at 1:3 is 1000
    // and 3000, and 400 gives 100 up.
    stats({{"running", true},
           {"uplink", 1},
           {"downlink", 3},
           {"outbounds", QJsonObject {{"proxy", 4000}, {"direct", 400}}},
           {"cpuReport", "tavrine-core used 95% of a CPU"},
           {"memory", 5000000}});
    QSignalSpy reports(&manager, &ConnectionManager::coreCpuReport);
    manager.connectSelected();
    ASSERT_TRUE(waitUntil([&] { return !manager.traffic().isEmpty(); }));
    const QVariantMap t = manager.traffic();
    EXPECT_EQ(t.value("proxyUpTotal").toLongLong(), 1000);
    EXPECT_EQ(t.value("proxyDownTotal").toLongLong(), 3000);
    EXPECT_EQ(t.value("directUpTotal").toLongLong(), 100);
    EXPECT_EQ(t.value("coreMemory").toLongLong(), 5000000);
    EXPECT_GT(t.value("appMemory").toLongLong(), 0);
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_EQ(reports[0][0], "tavrine-core used 95% of a CPU");

    manager.disconnectNow();
    ASSERT_TRUE(waitUntil([&] { return manager.state() == ConnectionManager::Disconnected; }));
    EXPECT_TRUE(manager.traffic().isEmpty()) << "the disconnect clears the figures";
}

TEST_F(Monitoring, EngineThatStoppedEndsTheConnectionSayingSo)
{
    stats({{"running", true}});
    manager.connectSelected();
    ASSERT_TRUE(waitUntil([&] { return manager.state() == ConnectionManager::Connected; }));
    // Drops the states of the connecting, so that the check for Disconnecting below sees just what
    // followed the loss.
    states.clear();
    stats({{"running", false}});
    ASSERT_TRUE(waitUntil([&] { return manager.state() == ConnectionManager::Disconnected; }));
    EXPECT_EQ(manager.error(), ConnectionManager::engineStoppedText());
    EXPECT_FALSE(states.contains(ConnectionManager::Disconnecting)) << "a loss, not the user's disconnect";
    EXPECT_TRUE(logHas("the engine stopped unexpectedly"));
    EXPECT_FALSE(logHas("core stopped unexpectedly")) << "the core still runs";
    // The core outlives its engine here, so it still has to be told to stop.
    EXPECT_EQ(coreRequests().last(), "stop");
    EXPECT_FALSE(settings.flag(SettingsKey::WasConnected));
}

TEST_F(Monitoring, TunnelWhoseDnsNeverAnswersIsDropped)
{
    // The counters say: nothing answered, five failures; the clock says the
    // connection is 20 s old.
    stats({{"running", true}, {"dnsAnswered", 0}, {"dnsFailed", 5}});
    // The same failing counters in each mode, with TUN last: the first two must survive them, the
    // third must not.
    for (const char *mode : {"PROXY_ONLY", "SYSTEM_PROXY", "TUN"}) {
        settings.set(SettingsKey::DesktopTunnelMode, mode);
        // Twenty seconds is the earliest age at which five failures condemn the tunnel, so the
        // verdict needs no real waiting.
        manager.monitoring().clock = [] { return QDateTime::currentMSecsSinceEpoch() + 20000; };
        QSignalSpy unreachable(&manager, &ConnectionManager::serverUnreachable);
        // In the tunnel the verdict may come before a poll of the state
        // would see it connected: every state it passes is kept.
        QList<ConnectionManager::State> states;
        // Ends the connection to the signal with each round. It is declared after the list, so it
        // goes first and the handler can't write to a list that is gone.
        QObject watcher;
        QObject::connect(&manager, &ConnectionManager::statusChanged, &watcher, [&] { states << manager.state(); });
        manager.connectSelected();
        ASSERT_TRUE(waitUntil([&] { return states.contains(ConnectionManager::Connected); })) << mode;
        if (QByteArray(mode) != "TUN") {
            // Time for about eight polls at 50 ms, each of which would drop the connection if the
            // verdict applied in this mode.
            waitUntil([] { return false; }, 400);
            EXPECT_EQ(manager.state(), ConnectionManager::Connected) << mode << ": no verdict outside the tunnel";
            manager.disconnectNow();
            ASSERT_TRUE(waitUntil([&] { return manager.state() == ConnectionManager::Disconnected; }));
            continue;
        }
        ASSERT_TRUE(waitUntil([&] { return manager.state() == ConnectionManager::Disconnected; }));
        EXPECT_EQ(manager.error(), ConnectionManager::serverUnreachableText());
        // Told once, though polling is far faster than the drop; the arguments are the profile's
        // id and name.
        ASSERT_EQ(unreachable.size(), 1);
        EXPECT_EQ(unreachable[0], QVariantList({"p1", "Loopback VMess"}));
        EXPECT_TRUE(logHas("all 5 DNS queries through the tunnel failed: the server is down or DNS is blocked"));
    }
}

// ---- the tunnel check after a wake ----

TEST_F(Monitoring, TunnelCheckAfterAWake)
{
    // Turns the callback into a return value, whether it comes at once or later. No answer in time
    // fails the test here and counts as a dead tunnel.
    auto check = [this] {
        std::optional<bool> answer;
        manager.monitoring().checkTunnel([&](bool alive) { answer = alive; });
        EXPECT_TRUE(waitUntil([&] { return answer.has_value(); }));
        return answer.value_or(false);
    };
    EXPECT_FALSE(check()) << "nothing connected";

    // PROXY_ONLY: the engine runs and its SOCKS inbound (the test's own
    // listener, as the scripted core runs no engine) answers. The check runs
    // with the monitoring stopped, as after a sleep.
    stats({{"running", true}});
    manager.connectSelected();
    ASSERT_TRUE(waitUntil([&] { return manager.state() == ConnectionManager::Connected; }));
    // With the polling still on, the "running: false" written further down would end the
    // connection by itself, before the check could say anything about it.
    manager.monitoring().stop();
    QTcpServer inbound;
    // The port must be the one in the settings, as that is where the check looks for the engine's
    // inbound.
    ASSERT_TRUE(inbound.listen(QHostAddress::LocalHost, settings.number(SettingsKey::LocalSocksPort)));
    QObject::connect(&inbound, &QTcpServer::newConnection, &inbound, [&] {
        QTcpSocket *s = inbound.nextPendingConnection();
        QObject::connect(s, &QTcpSocket::readyRead, s, [s] { s->write("\x05\x00"); });
    });
    EXPECT_TRUE(check());
    inbound.close();
    EXPECT_FALSE(check()) << "the inbound is gone";
    stats({{"running", false}});
    EXPECT_FALSE(check());
    // The inbound is closed as well by now; the log line shows that the engine's state was named
    // as the cause.
    EXPECT_TRUE(logHas("after the wake the core isn't running"));
    manager.disconnectNow();
    ASSERT_TRUE(waitUntil([&] { return manager.state() == ConnectionManager::Disconnected; }));

    // TUN: the adapter must be there and up.
    stats({{"running", true}});
    settings.set(SettingsKey::DesktopTunnelMode, "TUN");
    manager.connectSelected();
    ASSERT_TRUE(waitUntil([&] { return manager.state() == ConnectionManager::Connected; }));
    manager.monitoring().stop();
    // The counters say the engine runs, but the scripted core makes no adapter, so the check must
    // fail on that alone.
    EXPECT_FALSE(check());
    EXPECT_TRUE(logHas("after the wake the core runs but the Tavrine adapter is gone"));
    // The loopback interface stands in for the adapter: it exists and is up on a Linux system. The
    // SOCKS listener is still closed, so in this mode the check passes without it.
    manager.monitoring().tunInterface = "lo";
    EXPECT_TRUE(check());
}

} // namespace
