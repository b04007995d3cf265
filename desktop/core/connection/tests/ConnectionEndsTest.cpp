// How a connection ends or starts over: the service's events and its loss
// through real heartbeats to a scripted service, the watchdog's restart,
// ending a port's owner, and the desktop's system proxy (gsettings for
// real, in the private data folder) set and given back on every road.
#include "LogLines.h"
#include "ManagerFixture.h"
#include "Prerequisite.h"

#include "log/AppLog.h"
#include "systemproxy/SystemProxy.h"

#include <QDateTime>
#include <QJsonArray>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <csignal>

using namespace tavrine;
using namespace tavrine::test;

namespace {

// Gives the value as gsettings prints it: a string keeps its single quotes, so a test compares
// with "'manual'", while a port is bare, as in 3128. When gsettings can't be run, the result is an
// empty string.
QString gnome(const QString &schema, const QString &key)
{
    QProcess p;
    p.start("/usr/bin/gsettings", {"get", schema, key});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The value goes to gsettings as written, so a caller puts the inner quotes round a string itself:
// "'auto'" for the mode, but 3128 for a port.
void setGnome(const QString &schema, const QString &key, const QString &value)
{
    QProcess p;
    p.start("/usr/bin/gsettings", {"set", schema, key, value});
    p.waitForFinished(30000);
}

// Six reads in a fixed order, so that two snapshots taken at different times can be compared as
// whole lists.
QStringList gnomeProxy()
{
    return {gnome("org.gnome.system.proxy", "mode"),       gnome("org.gnome.system.proxy", "ignore-hosts"),
            gnome("org.gnome.system.proxy.http", "host"),  gnome("org.gnome.system.proxy.http", "port"),
            gnome("org.gnome.system.proxy.https", "host"), gnome("org.gnome.system.proxy.https", "port")};
}

// A manager that reaches the core through a scripted service whose
// heartbeats carry the events the test puts in.
class OnService : public ManagerFixture {
public:
    // Events waiting for the next heartbeat, which takes all of them at once.
    QJsonArray events;
    // Number of the newest event. It only goes up, also across the connects of one test, and a
    // heartbeat reports it even when no event is waiting.
    qint64 seq = 0;
    bool answering = true; // false: every connection is closed unanswered

    // The script reads the members afresh at each request, so a test can queue an event or silence
    // the service while the client is beating. The beat of 100 ms keeps the waits for an event
    // short.
    void SetUp() override
    {
        ManagerFixture::SetUp();
        core.heartbeatMs = 100;
        useService(true);
        peer->setScript([this](const QJsonObject &r) {
            const qint64 id = r.value("id").toInteger();
            if (!answering)
                return PeerAnswer::hangUp();
            if (r.value("method") == QStringLiteral("heartbeat")) {
                // The reply takes its copy of the events before the list is emptied, so an event
                // is delivered in one heartbeat and not repeated in the next.
                QJsonObject reply {{"seq", seq}, {"events", events}};
                events = {};
                return PeerAnswer::result(reply, id);
            }
            if (r.value("method") == QStringLiteral("stats"))
                return PeerAnswer::result({{"running", true}}, id);
            // Whatever else is asked, start and stop included, succeeds with an empty result, so a
            // connect goes through with no engine behind it.
            return PeerAnswer::result({}, id);
        });
    }

    // Only queues the event; the client sees it at its next heartbeat. The number is raised first,
    // so the first event carries 1 and the reply that brings it says 1 as well.
    void event(const QString &kind, const QString &detail)
    {
        events.append(QJsonObject {{"seq", ++seq}, {"kind", kind}, {"detail", detail}});
    }

    // A wait that fails here marks the test as failed but returns from this helper only, not from
    // the test that called it.
    void connectAndWait()
    {
        manager.connectSelected();
        ASSERT_TRUE(waitUntil([&] { return manager.state() == ConnectionManager::Connected; }))
            << manager.error().toStdString();
    }
};

TEST_F(OnService, EventsOfTheService)
{
    const QString shuttingDown = "Disconnected: the system is shutting down.";
    // The starts are counted from before the round's own connect: 1 is that connect alone, 2 is
    // the connect and one restart. They are compared only in the rows without an error.
    const struct {
        const char *kind, *detail;
        QString error; // empty: the connection stays or comes back
        int starts;
    } cases[] = {
        {"shutdown", "stopped", shuttingDown, 1},
        {"shutdown", "interrupted", shuttingDown, 1},
        {"shutdown", "system shutdown", shuttingDown, 1},
        {"shutdown", "restart for update", "Disconnected: the Tavrine service restarts after an update. Connect again.",
         1},
        {"shutdown", "crashed", "Disconnected: the Tavrine service stopped unexpectedly.", 1},
        {"tunnelStopped", "no heartbeat for 31 s", "The Tavrine service stopped the tunnel: no heartbeat for 31 s", 1},
        {"tunnelDied", "sing-box exited", "", 2},
        {"somethingNew", "x", "", 1},
    };
    for (const auto &c : cases) {
        // Requests pile up over the rounds, so each round counts from its own base. If the six
        // rounds before tunnelDied sent one start each, the base there is 6 and the wait is for 8.
        const int before = int(coreRequests().count("start"));
        connectAndWait();
        event(c.kind, c.detail);
        if (!c.error.isEmpty()) {
            ASSERT_TRUE(waitUntil([&] { return manager.state() == ConnectionManager::Disconnected; })) << c.kind;
            EXPECT_EQ(manager.error(), c.error) << c.detail;
            // Even when the service itself announced the end, the manager still sends it a stop,
            // and nothing after that.
            EXPECT_EQ(coreRequests().last(), "stop");
            EXPECT_TRUE(logHas("connection lost: " + c.error));
            continue;
        }
        ASSERT_TRUE(waitUntil([&] { return coreRequests().count("start") == before + c.starts; })) << c.kind;
        ASSERT_TRUE(waitUntil([&] { return manager.state() == ConnectionManager::Connected; })) << c.kind;
        EXPECT_TRUE(manager.error().isEmpty());
        // Rows that kept the connection must end it here, so that the next round's connect begins
        // from Disconnected.
        manager.disconnectNow();
        ASSERT_TRUE(waitUntil([&] { return manager.state() == ConnectionManager::Disconnected; }));
    }
    // The user sees no error when the tunnel comes back by itself; the cause is kept in the log.
    EXPECT_TRUE(logHas("the TUN provider exited: sing-box exited"));
}

TEST_F(OnService, LostServiceDropsTheConnectionButNotDuringAWakeRecovery)
{
    connectAndWait();
    // A wake whose recovery waits long before its reconnect: a loss now is
    // part of the wake, not a reason to drop.
    manager.recovery().reconnectDelayMs = 60'000;
    manager.prepareForSleep();
    // The service goes silent between the sleep and the wake, so the heartbeats fail while the
    // recovery is active.
    answering = false;
    manager.resumeFromSleep(1, QDateTime::currentMSecsSinceEpoch());
    ASSERT_TRUE(manager.recovery().active());
    // Without this line in the log, a connection that stays up would prove nothing: the loss might
    // not have been noticed yet.
    ASSERT_TRUE(waitUntil([&] { return logContains("heartbeat: Tavrine service is not available: "); }, 20000));
    // A condition that stays false makes this a plain pause, long enough for about two more beats
    // in which a wrong drop would show.
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(manager.state(), ConnectionManager::Connected);

    // The recovery is over; the service answers again, then goes away.
    manager.recovery().cancel();
    answering = true;
    // A good heartbeat has to come in between, so that the loss below is a new one and not the
    // rest of the first.
    ASSERT_TRUE(waitUntil([&] { return logHas("the service answers heartbeats again"); }, 20000));
    peer->stop();
    ASSERT_TRUE(waitUntil([&] { return manager.state() == ConnectionManager::Disconnected; }, 20000));
    EXPECT_EQ(manager.error(), "Disconnected: the Tavrine service stopped unexpectedly.");
}

TEST_F(ManagerFixture, HungEngineIsRestarted)
{
    // The scripted core runs no engine: the test answers on its SOCKS port,
    // once, and then no more.
    CoreWatchdog &watchdog = manager.monitoring().watchdog();
    watchdog.intervalMs = 100;
    watchdog.retryMs = 50;
    watchdog.probeTimeoutMs = 100;
    manager.connectSelected();
    // The scripted core is a fresh interpreter, slow to start on a busy machine.
    ASSERT_TRUE(waitUntil([&] { return manager.state() == ConnectionManager::Connected; }, 20000));
    // Opened only after the connect: a listener on this port before it would be reported as a busy
    // port.
    QTcpServer inbound;
    ASSERT_TRUE(inbound.listen(QHostAddress::LocalHost, settings.number(SettingsKey::LocalSocksPort)));
    int answered = 0;
    QObject::connect(&inbound, &QTcpServer::newConnection, &inbound, [&] {
        QTcpSocket *s = inbound.nextPendingConnection();
        // Later connections are accepted and then left without a byte, which looks like a hung
        // engine and not like a closed port.
        if (answered++ == 0)
            QObject::connect(s, &QTcpSocket::readyRead, s, [s] { s->write("\x05\x00"); });
    });
    QSignalSpy restarted(&manager, &ConnectionManager::coreRestarted);
    ASSERT_TRUE(waitUntil([&] { return restarted.size() == 1; }, 10000));
    // Frees the port for the restart, whose connect road needs it again.
    inbound.close();
    ASSERT_TRUE(waitUntil([&] { return coreRequests().count("start") == 2; }));
    ASSERT_TRUE(waitUntil([&] { return manager.state() == ConnectionManager::Connected; }));
    EXPECT_EQ(states.mid(states.size() - 2), QList<int>({1, 2})) << "stop, then the connect road again";
    EXPECT_TRUE(logHas(QStringLiteral("core watchdog: the core stopped answering on 127.0.0.1:%1, restarting it")
                           .arg(settings.number(SettingsKey::LocalSocksPort))));
}

TEST_F(ManagerFixture, EndingThePortOwnerConnectsAgain)
{
    const int port = settings.number(SettingsKey::LocalSocksPort);
    QProcess holder;
    ASSERT_TRUE(holdPort(holder, port));
    QSignalSpy busy(&manager, &ConnectionManager::portBusy);
    manager.connectSelected();
    ASSERT_TRUE(waitUntil([&] { return busy.size() == 1; }));
    const qint64 pid = holder.processId();
    // The signal carries the port, the program's name, its pid and its path, in that order.
    ASSERT_EQ(busy[0][2].toLongLong(), pid);

    // An empty text means the process was ended. The call also starts the new connect itself; the
    // test doesn't ask for one.
    EXPECT_EQ(manager.killPortOwner(pid), "");
    EXPECT_TRUE(holder.waitForFinished(5000));
    ASSERT_TRUE(waitUntil([&] { return manager.state() == ConnectionManager::Connected; }));
    EXPECT_TRUE(logHas(QStringLiteral("ending process %1 that holds a port: done").arg(pid)));

    // Taken once the connect has succeeded, so a later change can only come from the failed call
    // below.
    const int starts = int(coreRequests().count("start"));
    EXPECT_EQ(manager.killPortOwner(pid), "file not found");
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(coreRequests().count("start"), starts) << "no connect after a failed end";
}

// The pid of a portBusy may name another process by the time the user
// answers: the owner ended and its number was reused. Only a process that
// still holds the reported port is ended; any other pid is left alone.
TEST_F(ManagerFixture, EndingThePortOwnerSparesAProcessThatNoLongerHoldsThePort)
{
    const int port = settings.number(SettingsKey::LocalSocksPort);
    // A live process that never listens on a port, standing in for whatever got the reused number.
    QProcess bystander;
    bystander.start("/bin/sleep", {"60"});
    ASSERT_TRUE(bystander.waitForStarted());
    EXPECT_EQ(manager.killPortOwner(bystander.processId()), "file not found") << "nothing reported yet";

    QProcess holder;
    ASSERT_TRUE(holdPort(holder, port));
    QSignalSpy busy(&manager, &ConnectionManager::portBusy);
    manager.connectSelected();
    ASSERT_TRUE(waitUntil([&] { return busy.size() == 1; }));
    holder.kill();
    holder.waitForFinished();

    // The stale pid now stands for a process that never held the port.
    const int starts = int(coreRequests().count("start"));
    EXPECT_EQ(manager.killPortOwner(bystander.processId()), "file not found");
    EXPECT_EQ(manager.killPortOwner(holder.processId()), "file not found");
    // The pause serves both checks below: an ended bystander would be noticed by its QProcess, and
    // a mistaken connect would have sent its start.
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(bystander.state(), QProcess::Running);
    EXPECT_EQ(coreRequests().count("start"), starts) << "no connect after a refused end";
    EXPECT_TRUE(logHas(QStringLiteral("ending process %1 that holds a port: file not found")
                           .arg(bystander.processId())));
    bystander.kill();
    bystander.waitForFinished();
}

// ---- the system proxy on every road ----

class SystemProxyRoads : public ManagerFixture {
public:
    QStringList before;
    QString port;

    void SetUp() override
    {
        ManagerFixture::SetUp();
        TAVRINE_REQUIRE(::tavrine::test::hasProgram("/usr/bin/gsettings"), "gsettings (libglib2.0-bin)");
        settings.set(SettingsKey::DesktopTunnelMode, "SYSTEM_PROXY");
        // The planted mode and host differ from what a connect sets, so a restore that did nothing
        // would show.
        setGnome("org.gnome.system.proxy", "mode", "'auto'");
        setGnome("org.gnome.system.proxy.http", "host", "'proxy.lan'");
        setGnome("org.gnome.system.proxy.http", "port", "3128");
        // Must follow the writes above, as this snapshot is what every restore is compared with.
        before = gnomeProxy();
        port = QString::number(settings.number(SettingsKey::LocalHttpPort));
    }

    // The backup has to exist as long as the proxy is set: after a crash it is all the next start
    // has to restore from.
    void expectSet()
    {
        EXPECT_EQ(gnome("org.gnome.system.proxy", "mode"), "'manual'");
        EXPECT_EQ(gnome("org.gnome.system.proxy.http", "port"), port);
        EXPECT_EQ(gnome("org.gnome.system.proxy.https", "host"), "'127.0.0.1'");
        EXPECT_TRUE(SystemProxy::hasStaleBackup());
    }
    // The backup must be gone as well as the values back, or the next start would take it for one
    // left by a crash.
    void expectRestored()
    {
        EXPECT_EQ(gnomeProxy(), before);
        EXPECT_FALSE(SystemProxy::hasStaleBackup());
    }
    void connectAndWait()
    {
        manager.connectSelected();
        ASSERT_TRUE(waitUntil([&] { return manager.state() == ConnectionManager::Connected; }))
            << manager.error().toStdString();
    }
};

TEST_F(SystemProxyRoads, SetOnConnectGivenBackOnDisconnectDropAndQuit)
{
    connectAndWait();
    expectSet();
    manager.disconnectNow();
    ASSERT_TRUE(waitUntil([&] { return manager.state() == ConnectionManager::Disconnected; }));
    expectRestored();

    // A reconnect gives it back before the new start and sets it again.
    connectAndWait();
    manager.reconnectIfActive();
    // The third start: one for each of the two connects above and one for the reconnect.
    ASSERT_TRUE(waitUntil([&] { return coreRequests().count("start") == 3; }));
    ASSERT_TRUE(waitUntil([&] { return manager.state() == ConnectionManager::Connected; }));
    expectSet();
    manager.dropConnection("gone");
    ASSERT_TRUE(waitUntil([&] { return manager.state() == ConnectionManager::Disconnected; }));
    expectRestored();

    connectAndWait();
    // Nothing is awaited after this call, so the proxy has to be given back before it returns.
    manager.shutdown();
    expectRestored();
}

TEST_F(SystemProxyRoads, ProxyOnlyAndTunLeaveItAlone)
{
    // Lets the TUN round connect whatever rights the test runs with.
    manager.isAdmin = [] { return true; };
    for (const char *mode : {"PROXY_ONLY", "TUN"}) {
        settings.set(SettingsKey::DesktopTunnelMode, mode);
        connectAndWait();
        // Checked while connected, since a proxy that was set and given back would look untouched
        // after the disconnect.
        EXPECT_EQ(gnomeProxy(), before) << mode;
        EXPECT_FALSE(SystemProxy::hasStaleBackup()) << mode;
        manager.disconnectNow();
        ASSERT_TRUE(waitUntil([&] { return manager.state() == ConnectionManager::Disconnected; }));
    }
}

TEST_F(SystemProxyRoads, QuitRestoresABackupLeftBehind)
{
    // Sets the proxy behind the manager's back, which leaves a backup that no connection of this
    // manager accounts for.
    SystemProxy::enable(1, true, "");
    EXPECT_EQ(gnome("org.gnome.system.proxy", "mode"), "'manual'");
    manager.shutdown(); // never connected in this run
    expectRestored();
}

TEST_F(SystemProxyRoads, CrashLeavesABackupThatTheNextStartRestores)
{
    const QString probe = binaryDir() + "/desktop/core/connection/tests/connection_proxy_crash_probe";
    QProcess crashing;
    // The probe is a process of its own, so it can be killed without the test. It gets this
    // fixture's HTTP port, which expectSet() then looks for.
    crashing.start(probe, {scriptedCore(), port, QString::number(freePort())});
    ASSERT_TRUE(waitUntil([&] { return crashing.canReadLine(); }, 30000)) << "the probe connects";
    EXPECT_EQ(crashing.readLine().trimmed(), "connected");
    expectSet();

    const qint64 pid = crashing.processId();
    // A pid of 0, which QProcess gives for a process that isn't running, would make kill() signal
    // the test's whole process group.
    ASSERT_GT(pid, 1);
    // SIGKILL can't be caught, so the probe has no chance to give the proxy back on its way out.
    ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
    ASSERT_TRUE(crashing.waitForFinished(5000));
    expectSet(); // nobody gave it back

    QProcess starting;
    // A second run of the probe plays the next start of the program; its exit code 0 says that it
    // found a backup.
    starting.start(probe, {"--start"});
    ASSERT_TRUE(starting.waitForFinished(30000));
    EXPECT_EQ(starting.exitCode(), 0) << "there was a backup to restore";
    expectRestored();
}

} // namespace
