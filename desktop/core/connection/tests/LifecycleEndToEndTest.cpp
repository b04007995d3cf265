// A connection's life after the connect, for real: a child tavrine-core, its
// engine and a loopback VMess server. The engine killed under a
// running connection, a hang the watchdog notices, a disconnect queued
// behind a connect, a stale engine of our own on the port, the exit address
// through the engine, and sleep and wake announced by a fake logind on a
// private system bus.
#include "LogLines.h"
#include "Prerequisite.h"
#include "EndToEndFixture.h"
#include "HttpPeer.h"
#include "FakeLogind.h"
#include "PrivateBus.h"

#include "connection/SleepWatch.h"
#include "log/AppLog.h"
#include "systemproxy/SystemProxy.h"
#include "util/AtomicFile.h"

using namespace tavrine;
using namespace tavrine::test;

namespace {

QString gnomeMode()
{
    QProcess p;
    p.start("/usr/bin/gsettings", {"get", "org.gnome.system.proxy", "mode"});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

class Lifecycle : public EndToEnd {
public:
    std::unique_ptr<HttpPeer> site;

    void SetUp() override
    {
        EndToEnd::SetUp();
        if (IsSkipped())
            return;
        TAVRINE_REQUIRE(::tavrine::test::hasProgram("/usr/bin/gsettings"), "gsettings (libglib2.0-bin)");
        site = std::make_unique<HttpPeer>([](const HttpRequest &) {
            HttpAnswer answer;
            answer.body = "fl=1\nip=203.0.113.9\nloc=DE\n";
            answer.contentType = "text/plain";
            return answer;
        });
        startServer(site->port());
        select(vmessProfile("127.0.0.1", serverPort));
        CoreWatchdog &watchdog = manager.monitoring().watchdog();
        watchdog.intervalMs = 300;
        watchdog.retryMs = 150;
        watchdog.probeTimeoutMs = 300;
    }

    void connectAndWait()
    {
        manager.connectSelected();
        ASSERT_TRUE(waitUntil([&] { return manager.state() == ConnectionManager::Connected; }, 30000))
            << manager.error().toStdString();
    }

    // The child core run by the manager's client, and its engine; -1 when
    // there is none.
    static qint64 childNamed(qint64 parent, const QString &program)
    {
        if (parent <= 1)
            return -1;
        for (const qint64 pid : childrenOf(parent))
            if (programOf(pid) == program)
                return pid;
        return -1;
    }
    qint64 corePid() const { return childNamed(QCoreApplication::applicationPid(), "tavrine-core"); }
    qint64 enginePid() const { return childNamed(corePid(), "tavrine-engine"); }
};

// The engine, or the child core with it, killed under a running connection:
// the connection is dropped saying which one stopped, so the user knows the
// traffic no longer goes through the server, and the next connect works.
TEST_F(Lifecycle, EngineOrCoreKilledUnderTheConnectionIsToldAndTheDesktopGivenBack)
{
    struct Case {
        const char *victim;
        bool russian;
        QString text;
        QString logLine;
        bool sameCore;
    };
    const Case cases[] = {
        {"engine", false,
         "Disconnected: the Tavrine engine stopped unexpectedly, and your traffic no longer goes through the "
         "server. Connect again.",
         "the engine stopped unexpectedly", true},
        {"engine", true,
         "Соединение прервано: движок Tavrine неожиданно остановился, и трафик больше не идёт через сервер. "
         "Подключитесь снова.",
         "the engine stopped unexpectedly", true},
        {"core", false,
         "Disconnected: the Tavrine core stopped unexpectedly, and your traffic no longer goes through the "
         "server. Connect again.",
         "the core exited unexpectedly (", false},
        {"core", true,
         "Соединение прервано: ядро Tavrine неожиданно остановилось, и трафик больше не идёт через сервер. "
         "Подключитесь снова.",
         "the core exited unexpectedly (", false},
    };
    settings.set(SettingsKey::DesktopTunnelMode, "SYSTEM_PROXY");
    const QString modeBefore = gnomeMode();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.victim) + (c.russian ? " ru" : " en"));
        Lang::setRussian(c.russian);
        AppLog::instance().clear();
        connectAndWait();
        EXPECT_EQ(gnomeMode(), "'manual'");
        const qint64 core = corePid();
        const qint64 engine = enginePid();
        ASSERT_GT(engine, 1);

        states.clear();
        ASSERT_TRUE(signalProcess(c.sameCore ? engine : core, SIGKILL));
        ASSERT_TRUE(waitUntil([&] { return manager.state() == ConnectionManager::Disconnected; }, 10000));
        EXPECT_EQ(manager.error(), c.text);
        EXPECT_EQ(states, QList<int>({ConnectionManager::Disconnected})) << "dropped once, as a loss";
        EXPECT_TRUE(logContains(c.logLine));
        EXPECT_EQ(logContains("the engine stopped unexpectedly"), c.sameCore) << "one loss, named once";
        EXPECT_EQ(gnomeMode(), modeBefore) << "the system proxy is given back";
        EXPECT_FALSE(SystemProxy::hasStaleBackup());
        EXPECT_FALSE(settings.flag(SettingsKey::WasConnected));

        // A new engine (under the same core, or a fresh one) on the next
        // connect.
        connectAndWait();
        EXPECT_TRUE(manager.error().isEmpty());
        EXPECT_NE(enginePid(), engine);
        EXPECT_EQ(corePid() == core, c.sameCore);
        manager.disconnectNow();
        ASSERT_TRUE(waitUntil([&] { return manager.state() == ConnectionManager::Disconnected; }, 10000));
    }
}

// The backup of the desktop's proxy settings can't be written (every save
// fails as a full or read-only disk makes it fail): the desktop's proxy is
// left alone, and a connection that would need it is no connection.
TEST_F(Lifecycle, SystemProxyThatCannotBeBackedUpFailsTheConnectInBothLanguages)
{
    struct Case {
        bool russian;
        QString text;
    };
    const Case cases[] = {
        {false, "Couldn't set the system proxy: your own proxy settings couldn't be saved first, so they were "
                "left as they are. Check that Tavrine's data folder can be written to, then connect again."},
        {true, "Не удалось включить системный прокси: ваши настройки прокси не удалось сохранить, поэтому они не "
               "изменены. Проверьте, что в папку данных Tavrine можно записывать, и подключитесь снова."},
    };
    settings.set(SettingsKey::DesktopTunnelMode, "SYSTEM_PROXY");
    manager.enableSystemProxy = [](int port, bool bypassLocal, const QString &exceptions) {
        SaveFaults::hook = [](SaveFaults::Step) { return SaveFaults::Fault::Fail; };
        const bool set = SystemProxy::enable(port, bypassLocal, exceptions);
        SaveFaults::hook = nullptr;
        return set;
    };
    const QString modeBefore = gnomeMode();
    QSignalSpy failed(&manager, &ConnectionManager::connectFailed);
    for (const Case &c : cases) {
        Lang::setRussian(c.russian);
        states.clear();
        manager.connectSelected();
        ASSERT_TRUE(waitUntil([&] { return states.size() >= 2; }, 30000));
        EXPECT_EQ(states, QList<int>({1, 0})) << "never shown as connected";
        EXPECT_EQ(manager.error(), c.text);
        EXPECT_EQ(gnomeMode(), modeBefore) << "the desktop's proxy untouched";
        EXPECT_FALSE(SystemProxy::hasStaleBackup());
        EXPECT_TRUE(waitUntil([&] { return enginePid() == -1; }, 5000)) << "the engine is stopped";
        EXPECT_FALSE(manager.monitoring().watching());
    }
    ASSERT_EQ(failed.size(), 2);
    EXPECT_EQ(failed.at(0).at(1).toString(), "SYSTEM_PROXY");
    EXPECT_TRUE(logContains("system proxy left as it is"));
    EXPECT_FALSE(settings.flag(SettingsKey::WasConnected));
}

// A server that dies under a proxy-mode connection ends it as a tunnel
// connection whose DNS goes unanswered does: "server unavailable", and the
// connection dropped with the text that says so, which blames no DNS (the
// system's own never goes through the server here). The test URL is on the
// loopback, which every configuration sends direct: the check goes to the
// server all the same.
TEST_F(Lifecycle, ServerThatDiesIsReportedInEveryProxyMode)
{
    for (const char *mode : {"PROXY_ONLY", "SYSTEM_PROXY"}) {
        SCOPED_TRACE(mode);
        settings.set(SettingsKey::DesktopTunnelMode, QString::fromLatin1(mode));
        settings.set(SettingsKey::PingUrl, QStringLiteral("http://127.0.0.1:%1/generate_204").arg(site->port()));
        ServerCheck &check = manager.monitoring().serverCheck();
        check.intervalMs = 300;
        check.retryMs = 200;
        // Longer than the engine's own redials of a server that refuses.
        check.timeoutMs = 10000;
        if (server.state() == QProcess::NotRunning) {
            startServer(site->port());
            select(vmessProfile("127.0.0.1", serverPort));
        }
        const QString modeBefore = gnomeMode();
        QSignalSpy unreachable(&manager, &ConnectionManager::serverUnreachable);
        QSignalSpy answered(&check, &ServerCheck::answered);
        connectAndWait();
        // While the server lives, the requests through it are answered and
        // the connection stays.
        ASSERT_TRUE(waitUntil([&] { return answered.size() >= 3; }, 30000));
        EXPECT_EQ(site->requests().last().url.path(), "/generate_204");
        EXPECT_EQ(manager.state(), ConnectionManager::Connected);
        EXPECT_EQ(unreachable.size(), 0);

        server.kill();
        server.waitForFinished(5000);
        // Three misses, each the engine's own redials of a refusing server:
        // about 10 s here, given room for a loaded machine.
        ASSERT_TRUE(waitUntil([&] { return manager.state() == ConnectionManager::Disconnected; }, 45000));
        ASSERT_EQ(unreachable.size(), 1);
        EXPECT_EQ(unreachable.at(0).at(0).toString(), "p1");
        EXPECT_EQ(unreachable.at(0).at(1).toString(), "Loopback VMess");
        EXPECT_EQ(manager.error(), ConnectionManager::serverDownText());
        EXPECT_FALSE(manager.error().contains("DNS"));
        EXPECT_TRUE(logContains("requests in a row through the server went unanswered"));
        EXPECT_EQ(gnomeMode(), modeBefore) << "the system proxy is given back";
        EXPECT_FALSE(manager.monitoring().serverCheck().running());
    }
}

// The variable is read when the manager's watchdog is made.
struct SimulatedHang {
    EnvOverride hang {"TAVRINE_DEBUG_CORE_HANG", QByteArray("0")};
};

class HangingEngine : public SimulatedHang, public Lifecycle { };

TEST_F(HangingEngine, WatchdogRestartsTheConnection)
{
    QSignalSpy restarted(&manager, &ConnectionManager::coreRestarted);
    connectAndWait();
    const qint64 engine = enginePid();
    ASSERT_TRUE(waitUntil([&] { return restarted.size() == 1; }, 15000));
    EXPECT_TRUE(logHas(QStringLiteral("core watchdog: no answer from 127.0.0.1:%1 (3 of 3)")
                           .arg(settings.number(SettingsKey::LocalSocksPort))));
    manager.monitoring().watchdog().hangAfterMs = -1; // the hang is over
    ASSERT_TRUE(waitUntil([&] { return states.count(int(ConnectionManager::Connected)) == 2; }, 30000))
        << "connected again";
    EXPECT_NE(enginePid(), engine) << "a new engine";
    EXPECT_EQ(manager.monitoring().watchdog().port(), settings.number(SettingsKey::LocalSocksPort)) << "watched again";
}

TEST_F(Lifecycle, DisconnectAskedDuringAConnectEndsCleanly)
{
    manager.connectSelected();
    EXPECT_EQ(manager.state(), ConnectionManager::Connecting);
    manager.disconnectNow();
    ASSERT_TRUE(waitUntil([&] { return states.size() == 4; }, 30000));
    EXPECT_EQ(states, QList<int>({1, 2, 3, 0}));
    EXPECT_TRUE(manager.error().isEmpty());
    EXPECT_GT(corePid(), 1);
    EXPECT_TRUE(waitUntil([&] { return enginePid() == -1; }, 5000)) << "no engine left";
    EXPECT_FALSE(manager.monitoring().watching());
}

TEST_F(Lifecycle, StaleEngineOfOurOwnOnThePortIsEndedAndTheConnectRetried)
{
    // Another core, left from an earlier run, runs an engine on our port.
    CoreClient stale;
    stale.setExecutable(realCore(), QFileInfo(realCore()).path());
    std::optional<QString> staleStart;
    stale.start(manager.buildConfig(*repository.storedData().profile("p1"), TunnelMode(TunnelMode::PROXY_ONLY)),
                [&](const QString &error) { staleStart = error; });
    ASSERT_TRUE(waitUntil([&] { return staleStart.has_value(); }, 30000));
    ASSERT_EQ(*staleStart, "");
    ASSERT_TRUE(portAnswers(settings.number(SettingsKey::LocalSocksPort)));

    QSignalSpy busy(&manager, &ConnectionManager::portBusy);
    connectAndWait();
    EXPECT_EQ(busy.size(), 0);
    EXPECT_EQ(states, QList<int>({1, 0, 1, 2}));
    EXPECT_TRUE(logContains(
        QStringLiteral("port %1 is taken by tavrine-engine (pid ").arg(settings.number(SettingsKey::LocalSocksPort))));
    stale.shutdown();
}

TEST_F(Lifecycle, ExitAddressThroughTheEngine)
{
    settings.set(SettingsKey::MainStats, true);
    manager.monitoring().exitIpUrls = {"http://trace.test/cdn-cgi/trace"};
    connectAndWait();
    ASSERT_TRUE(waitUntil([&] { return !manager.exitIp().isEmpty(); }, 15000));
    EXPECT_EQ(manager.exitIp().value("ip"), "203.0.113.9");
    EXPECT_EQ(manager.exitIp().value("country"), "de");
    EXPECT_EQ(site->requests().last().url.path(), "/cdn-cgi/trace");
}

// ---- sleep and wake ----

class SleepAndWake : public Lifecycle {
public:
    // One bus for the suite: Qt binds the system bus once per process, so a
    // second daemon would leave it pointing at a dead one.
    static inline std::unique_ptr<PrivateBus> bus;
    static void SetUpTestSuite() { bus = std::make_unique<PrivateBus>(); }
    static void TearDownTestSuite() { bus.reset(); }
    std::unique_ptr<FakeLogind> logind;
    std::unique_ptr<SleepWatch> watch;
    std::unique_ptr<QSignalSpy> recovered;

    void SetUp() override
    {
        Lifecycle::SetUp();
        if (IsSkipped())
            return;
        TAVRINE_REQUIRE(bus->missing().empty(), bus->missing());
        ASSERT_TRUE(bus->running());
        logind = std::make_unique<FakeLogind>(bus->address());
        ASSERT_TRUE(logind->registered());
        // Wired as the controller wires it.
        watch = std::make_unique<SleepWatch>();
        QObject::connect(watch.get(), &SleepWatch::aboutToSleep, &manager, &ConnectionManager::prepareForSleep);
        QObject::connect(watch.get(), &SleepWatch::woke, &manager, &ConnectionManager::resumeFromSleep);
        watch->start();
        manager.recovery().reconnectDelayMs = 100;
        manager.recovery().attemptStepMs = 5000;
        recovered = std::make_unique<QSignalSpy>(&manager.recovery(), &SleepRecovery::finished);
    }

    void sleepAndWake(const std::function<void()> &whileAsleep)
    {
        ASSERT_TRUE(logind->prepareForSleep(true));
        ASSERT_TRUE(waitUntil([&] { return !manager.monitoring().watching(); }));
        whileAsleep();
        ASSERT_TRUE(logind->prepareForSleep(false));
        ASSERT_TRUE(waitUntil([&] { return recovered->size() == 1; }, 30000));
    }
};

TEST_F(SleepAndWake, ConnectionThatSurvivedIsKept)
{
    connectAndWait();
    const qint64 engine = enginePid();
    sleepAndWake([] {});
    EXPECT_TRUE(recovered->at(0).at(0).toBool());
    EXPECT_TRUE(logHas("wake 1: the tunnel survived the sleep, no reconnect"));
    EXPECT_EQ(states.count(int(ConnectionManager::Connected)), 1) << "no reconnect";
    EXPECT_EQ(enginePid(), engine);
    EXPECT_TRUE(manager.monitoring().watching()) << "watched again";
    EXPECT_EQ(manager.state(), ConnectionManager::Connected);
}

TEST_F(SleepAndWake, ConnectionThatDidNotIsReconnected)
{
    connectAndWait();
    const qint64 engine = enginePid();
    ASSERT_GT(engine, 1);
    sleepAndWake([&] {
        ASSERT_TRUE(signalProcess(engine, SIGKILL));
        waitUntil([&] { return !alive(engine); });
    });
    EXPECT_TRUE(recovered->at(0).at(0).toBool());
    // Whether the core has noticed its engine's end by then or the probe of
    // the watch inbound finds it, the verdict is the same.
    EXPECT_TRUE(logContains("wake 1: the tunnel didn't survive the sleep"));
    EXPECT_TRUE(logHas("wake 1: connected again"));
    EXPECT_EQ(states.count(int(ConnectionManager::Connected)), 2);
    EXPECT_EQ(manager.state(), ConnectionManager::Connected);
    EXPECT_GT(enginePid(), 0);
}

} // namespace
