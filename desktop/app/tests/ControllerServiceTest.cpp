// Installing, removing and resetting the system service through the
// controller, with a fake pkexec first on the search path (it writes the
// unit file as the real install does), the scripted child core for the
// connection before the install and a scripted service on a real socket
// after it; and a wake, found by the sleep watch's own timer, handed to the
// connection.
#include "ControllerFixture.h"

#include "LoopbackPorts.h"
#include "SocketPeer.h"
#include "systemproxy/SystemProxy.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>

using namespace tavrine;
using namespace tavrine::test;

namespace {

// A fixture that lets the controller install and drop a system service without touching the
// machine. The fake pkexec records its arguments and writes or removes the unit file, the scripted
// core plays the child, and a socket peer plays the service once a test calls serviceAnswers().
// Until then the core's socket path names a file that isn't there. Tests set the exit code and
// output with pkexecAnswers(), call the controller, wait for its message or state, then read the
// recorded calls, requests and connection states.
class ControllerServiceTest : public ControllerFixture {
protected:
    // Members are initialised in the order they are declared, so these three paths must stay above
    // the overrides that are built from them.
    QString ship = m_data.file(QStringLiteral("ship"));
    QString bin = m_data.file(QStringLiteral("bin"));
    QString unit = m_data.file(QStringLiteral("etc/tavrine.service"));
    EnvOverride coreDir {"TAVRINE_CORE_DIR", ship.toUtf8()};
    // The fake's folder goes in front and the old search path stays behind it, because the script
    // itself needs dirname, cat, mkdir and rm.
    EnvOverride path {"PATH", (bin + QStringLiteral(":") + qEnvironmentVariable("PATH")).toUtf8()};
    EnvOverride fakeUnit {"FAKE_UNIT", unit.toUtf8()};
    // The reset test reads this file back to see that the child was asked to stop.
    EnvOverride scriptLog {"SCRIPTED_LOG", m_data.file(QStringLiteral("requests.log")).toUtf8()};
    // Null until serviceAnswers() runs, which is why serviceGot() tests it first.
    std::unique_ptr<SocketPeer> service;
    // The connection's state at each statusChanged, in order. A signal that leaves the state as it
    // was adds the same value again, so tests ask what the list contains or whether it is empty,
    // not how long it is.
    QList<int> states;

    // The base SetUp comes first because the rest uses the controller. The search path and the
    // other variables are already in place by then, as they are set when the members are built.
    void SetUp() override
    {
        ControllerFixture::SetUp();
        for (const char *name : {"tavrine-core", "tavrine-engine", "geoip.dat", "geosite.dat"})
            ASSERT_TRUE(writeFile(ship + QLatin1Char('/') + QLatin1String(name), QByteArray("shipped ") + name));
        // An install writes the unit file that names the install folder.
        ASSERT_TRUE(writeFile(bin + QStringLiteral("/pkexec"),
                              "#!/bin/sh\n"
                              "d=$(dirname \"$0\")\n"
                              "printf '%s\\n' \"$@\" >> \"$d/pkexec.calls\"\n"
                              "[ -f \"$d/say\" ] && cat \"$d/say\"\n"
                              "code=$(cat \"$d/code\" 2>/dev/null || echo 0)\n"
                              "if [ \"$2\" = -install ] && [ \"$code\" = 0 ]; then\n"
                              "  mkdir -p \"$(dirname \"$FAKE_UNIT\")\"\n"
                              "  printf '[Service]\\nExecStart=%s/opt/tavrine-core -service\\n' \"$d/..\" > "
                              "\"$FAKE_UNIT\"\n"
                              "fi\n"
                              "if [ \"$2\" = -uninstall ] && [ \"$code\" = 0 ]; then rm -f \"$FAKE_UNIT\"; fi\n"
                              "exit \"$code\"\n"));
        // The script must be executable to be found as pkexec, and readable because sh opens it.
        // It logs each argument on a line of its own, prints the file "say" if there is one and
        // exits with the number in "code", or 0 without that file. The unit file changes only on
        // exit code 0: -install writes it and -uninstall removes it, so a refused or failed
        // install leaves none behind.
        QFile::setPermissions(bin + QStringLiteral("/pkexec"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);

        AppController &a = controller();
        // The same path as FAKE_UNIT, so the manager looks at the file the fake pkexec writes.
        a.serviceManager()->unitFile = unit;
        a.core()->setExecutable(scriptedCore(), m_data.path());
        a.core()->setSocketPath(m_data.file(QStringLiteral("absent.sock")));
        // A short gap between the tries to reach a new service keeps the tests quick: three tries
        // take some 60 ms, and 1000 leave about 20 seconds.
        a.serviceWaitGapMs = 20;
        QObject::connect(a.connection(), &ConnectionManager::statusChanged, a.connection(),
                         [this] { states << int(controller().connection()->state()); });
        Settings &settings = *a.settings();
        // Proxy-only mode needs no TUN device, and free ports keep the listeners clear of whatever
        // else runs on the machine.
        settings.set(SettingsKey::DesktopTunnelMode, QStringLiteral("PROXY_ONLY"));
        settings.set(SettingsKey::LocalSocksPort, tavrine::test::freePort());
        settings.set(SettingsKey::LocalHttpPort, tavrine::test::freePort());
        // One stored server, already selected, gives connectSelected() something to connect to.
        store({}, {handServer(QStringLiteral("h"), QStringLiteral("Loopback"))}, QStringLiteral("h"));
    }

    // Sets what the next pkexec runs print and return. The script reads both files on each run, so
    // a table test can change them between cases. The old text is removed first: without that, a
    // case with no output would repeat the words of the case before it.
    void pkexecAnswers(int code, const QByteArray &say = {})
    {
        writeFile(bin + QStringLiteral("/code"), QByteArray::number(code));
        QFile::remove(bin + QStringLiteral("/say"));
        if (!say.isEmpty())
            writeFile(bin + QStringLiteral("/say"), say);
    }
    // Counts the runs by their flag. The program comes first and its flag on the next line, so a
    // run that logs "/x/tavrine-core", "-install" holds one "\n-" and counts as 1. This holds as
    // long as a run passes a single argument that starts with a dash.
    int pkexecCalls() const
    {
        return QString::fromUtf8(readFile(bin + QStringLiteral("/pkexec.calls"))).count(QStringLiteral("\n-"));
    }
    // Puts the unit file in place without a pkexec run, so a test can begin with an installed
    // service and a call count of zero.
    void installed()
    {
        ASSERT_TRUE(writeFile(unit, "[Service]\nExecStart=" + m_data.path().toUtf8() + "/opt/tavrine-core -service\n"));
    }
    // A service that answers every request on its socket.
    void serviceAnswers()
    {
        // The reply must carry the id of its request to be matched to it. The result is the same
        // for each method, which is enough for setup and start alike.
        service = std::make_unique<SocketPeer>([](const QJsonObject &r) {
            return PeerAnswer::result({{QStringLiteral("engine"), QStringLiteral("4.34.0")}},
                                      r.value(QStringLiteral("id")).toInteger());
        });
        controller().core()->setSocketPath(service->path());
    }
    bool serviceGot(const QString &method) const
    {
        if (!service)
            return false;
        for (const QJsonObject &r : service->requests)
            if (r.value(QStringLiteral("method")).toString() == method)
                return true;
        return false;
    }
    // Connects and waits, then empties the state list, so what a test finds there later was caused
    // by its own step and not by this connection.
    void connectThroughChild()
    {
        controller().connection()->connectSelected();
        ASSERT_TRUE(waitFor([this] { return controller().connection()->state() == ConnectionManager::Connected; }))
            << controller().connection()->error().toStdString();
        states.clear();
    }
};

TEST_F(ControllerServiceTest, InstallTakesTheConnectionDownAndBringsItBackThroughTheService)
{
    AppController &a = controller();
    // This comes before serviceAnswers(): the socket path still names a missing file, so the first
    // connection can't be the service's.
    connectThroughChild();
    serviceAnswers();
    pkexecAnswers(0);
    QSignalSpy busy(&a, &AppController::serviceBusyChanged);
    a.installService(false);
    EXPECT_TRUE(a.serviceBusy());
    a.installService(false); // dropped while the first runs
    // The message is awaited before the state. The connection was up when the install was asked
    // for, so a wait for Connected alone could pass on the old connection.
    ASSERT_TRUE(waitFor([&] { return a.message() == QStringLiteral("The Tavrine service is installed"); }));
    ASSERT_TRUE(waitFor([&] { return a.connection()->state() == ConnectionManager::Connected; }))
        << a.connection()->error().toStdString();
    EXPECT_TRUE(states.contains(int(ConnectionManager::Disconnected))) << "taken down first";
    EXPECT_TRUE(a.core()->viaService());
    EXPECT_TRUE(serviceGot(QStringLiteral("setup")));
    EXPECT_TRUE(serviceGot(QStringLiteral("start"))) << "brought back through the new service";
    EXPECT_EQ(pkexecCalls(), 1);
    // One change to busy and one back; the dropped second call adds none.
    EXPECT_EQ(busy.size(), 2);
    EXPECT_FALSE(a.serviceBusy());
    EXPECT_EQ(a.serviceManager()->state(), ServiceManager::Running);
}

TEST_F(ControllerServiceTest, ASecondInstallWhileTheNewServiceIsAwaitedDoesNothing)
{
    AppController &a = controller();
    // Enough tries to outlast the checks below, so the wait for the service is still going when
    // the later installs are asked for.
    a.serviceWaitAttempts = 1000;
    pkexecAnswers(0);
    QSignalSpy busy(&a, &AppController::serviceBusyChanged);
    a.installService(false);
    // The elevated step is over; the new service has not answered yet.
    ASSERT_TRUE(waitFor([&] { return pkexecCalls() == 1 && !a.serviceManager()->busy(); }));
    // The manager is idle again, yet the controller stays busy until the service answers or is
    // given up on. That longer span is what holds off a second install.
    EXPECT_TRUE(a.serviceBusy());
    a.installService(false);
    // This one asks to connect afterwards. If its wish were kept although the call is dropped, the
    // list of states would show it at the end.
    a.installService(true);
    // Time for a wrongly accepted install to reach pkexec, since the count would otherwise be read
    // too early to prove anything.
    QTest::qWait(300);
    EXPECT_EQ(pkexecCalls(), 1);
    serviceAnswers();
    ASSERT_TRUE(waitFor([&] { return a.message() == QStringLiteral("The Tavrine service is installed"); }));
    EXPECT_FALSE(a.serviceBusy());
    EXPECT_EQ(busy.size(), 2);
    QTest::qWait(100);
    EXPECT_TRUE(states.isEmpty()) << "the dropped install asked to connect; it must not";
    // Once answered, the next install runs.
    a.installService(false);
    ASSERT_TRUE(waitFor([&] { return pkexecCalls() == 2; }));
}

TEST_F(ControllerServiceTest, InstallAsksToConnectWhenDisconnected)
{
    AppController &a = controller();
    serviceAnswers();
    pkexecAnswers(0);
    // With true the install connects even though there was no connection to bring back.
    a.installService(true);
    ASSERT_TRUE(waitFor([&] { return a.connection()->state() == ConnectionManager::Connected; }));
    EXPECT_TRUE(serviceGot(QStringLiteral("start")));
}

// Exit codes 126 and 127 have sentences of their own. Other failures show what the command
// printed, without its line end, or a general sentence when it printed nothing. The install takes
// the connection down first, and a failure leaves it down.
TEST_F(ControllerServiceTest, FailedInstallIsWordedAndNeverReconnects)
{
    const struct {
        int code;
        QByteArray say;
        QString text;
    } cases[] = {
        {126, "", QStringLiteral("No password given. On a Steam Deck set one first: Konsole → passwd")},
        {127, "", QStringLiteral("Couldn't ask for the password (no polkit agent)")},
        {1, "copy geoip.dat: no space left\n", QStringLiteral("copy geoip.dat: no space left")},
        {4, "", QStringLiteral("The service wasn't installed")},
    };
    AppController &a = controller();
    for (const auto &c : cases) {
        // Connected anew for each case, because the failed install before it left the connection
        // down.
        connectThroughChild();
        pkexecAnswers(c.code, c.say);
        // Without this the wait below would end at once on the text of the previous case.
        a.consumeMessage();
        a.installService(false);
        ASSERT_TRUE(waitFor([&] { return !a.message().isEmpty(); })) << c.code;
        EXPECT_EQ(a.message(), c.text) << c.code;
        QTest::qWait(100);
        EXPECT_EQ(a.connection()->state(), ConnectionManager::Disconnected) << c.code;
        EXPECT_FALSE(a.core()->viaService());
    }
}

// The fake install succeeds and writes the unit file, but the socket stays absent. A unit without
// an answer counts as Stopped, and the wish to connect is dropped with it.
TEST_F(ControllerServiceTest, ServiceThatNeverAnswersIsGivenUpOn)
{
    AppController &a = controller();
    a.serviceWaitAttempts = 3;
    pkexecAnswers(0);
    a.installService(true);
    ASSERT_TRUE(waitFor([&] { return !a.message().isEmpty(); }));
    EXPECT_EQ(a.message(), QStringLiteral("The service is installed but doesn't answer"));
    EXPECT_EQ(a.serviceManager()->state(), ServiceManager::Stopped);
    QTest::qWait(100);
    EXPECT_TRUE(states.isEmpty()) << "no connection is tried";
}

TEST_F(ControllerServiceTest, UninstallGoesBackToAChildCore)
{
    AppController &a = controller();
    installed();
    serviceAnswers();
    a.core()->useService(true);
    a.settings()->set(SettingsKey::DesktopTunnelMode, QStringLiteral("TUN"));
    pkexecAnswers(0);
    // A good removal shows no message, so the test waits for the manager's signal instead.
    QSignalSpy finished(a.serviceManager(), &ServiceManager::finished);
    a.uninstallService();
    ASSERT_TRUE(waitFor([&] { return finished.size() == 1; }));
    EXPECT_FALSE(a.core()->viaService());
    EXPECT_FALSE(QFile::exists(unit));
    // These tests run as root, who can bring up a TUN without the service.
    EXPECT_EQ(a.settings()->text(SettingsKey::DesktopTunnelMode), QStringLiteral("TUN"));
    EXPECT_EQ(a.message(), QString()) << "no message either way";
}

// Code 2 still counts as a reset, only with a different wording. For other failures the command's
// output follows the colon, and without output the sentence ends before it.
TEST_F(ControllerServiceTest, ResetOutcomesAreWorded)
{
    const struct {
        int code;
        QByteArray say;
        QString text;
    } cases[] = {
        {0, "", QStringLiteral("The service is reset")},
        {2, "", QStringLiteral("The service is reset (it didn't answer and had to be stopped by force)")},
        {126, "", QStringLiteral("No permission given; the service wasn't restarted")},
        {1, "systemctl: unit failed\n", QStringLiteral("Couldn't reset the service: systemctl: unit failed")},
        {5, "", QStringLiteral("Couldn't reset the service")},
    };
    AppController &a = controller();
    // Once is enough for the whole table, as the fake touches the unit file only for -install and
    // -uninstall.
    installed();
    for (const auto &c : cases) {
        connectThroughChild();
        pkexecAnswers(c.code, c.say);
        a.consumeMessage();
        a.resetService();
        ASSERT_TRUE(waitFor([&] { return !a.message().isEmpty(); })) << c.code;
        EXPECT_EQ(a.message(), c.text) << c.code;
        // The disconnect runs through the connection's queue and may still
        // be ending when a quick reset answers.
        ASSERT_TRUE(waitFor([&] { return a.connection()->state() != ConnectionManager::Disconnecting; }));
        EXPECT_EQ(a.connection()->state(), ConnectionManager::Disconnected) << "never reconnected";
    }
}

// The texts are there as soon as the calls return, so nothing is awaited. They differ from case to
// case, so a message left over from the last one would fail the check.
TEST_F(ControllerServiceTest, TestModeOnlySaysWhatItWouldDo)
{
    AppController &a = controller();
    a.setTestMode(true);
    const struct {
        std::function<void()> call;
        QString text;
    } cases[] = {
        {[&] { a.installService(true); }, QStringLiteral("self-test: would install the service")},
        {[&] { a.uninstallService(); }, QStringLiteral("self-test: would remove the service")},
        {[&] { a.resetService(); }, QStringLiteral("self-test: would reset the service")},
    };
    for (const auto &c : cases) {
        c.call();
        EXPECT_EQ(a.message(), c.text);
        EXPECT_FALSE(a.serviceBusy());
    }
    EXPECT_EQ(pkexecCalls(), 0);
}

TEST_F(ControllerServiceTest, TunnelResetStopsTheCoreAndGivesTheProxyBack)
{
    AppController &a = controller();
    connectThroughChild();
    // Leaves a proxy backup on disk, as a run that didn't restore the proxy would; the reset has
    // to clear it.
    ASSERT_TRUE(writeFile(SystemProxy::backupFile(), "{}"));
    a.resetTunnel();
    ASSERT_TRUE(waitFor([&] { return a.message() == QStringLiteral("The tunnel is reset"); }));
    EXPECT_FALSE(SystemProxy::hasStaleBackup());
    EXPECT_TRUE(waitFor([&] { return a.connection()->state() == ConnectionManager::Disconnected; }));
    EXPECT_TRUE(
        QString::fromUtf8(readFile(m_data.file(QStringLiteral("requests.log")))).contains(QStringLiteral("stop")));
}

TEST_F(ControllerServiceTest, RoutingChangesWhileConnectedAskForARestart)
{
    AppController &a = controller();
    a.routing()->setTestMode(true); // the geo files are stand-ins
    ASSERT_EQ(a.createRoutingProfile(QStringLiteral("0"), QStringLiteral("Home")), QString());
    ASSERT_EQ(a.createRoutingProfile(QStringLiteral("0"), QStringLiteral("Away")), QString());
    // The new profiles start geo file downloads. They must be over before the message is cleared,
    // or a late one could disturb the checks of the notice.
    ASSERT_TRUE(waitFor([&] {
        for (const QVariant &download : a.geoDownloads())
            if (download.toMap().value(QStringLiteral("state")) == QStringLiteral("downloading"))
                return false;
        return true;
    }));
    a.consumeMessage();
    connectThroughChild();
    const QString notice = QStringLiteral("The chosen settings apply once the TUNNEL connection restarts");
    EXPECT_FALSE(a.pendingReconnect());

    a.selectRoutingProfile(QStringLiteral("0"), QStringLiteral("Home"));
    EXPECT_EQ(a.message(), QString()) << "the profile already selected: no notice";
    a.selectRoutingProfile(QStringLiteral("0"), QStringLiteral("Away"));
    EXPECT_EQ(a.message(), notice);
    EXPECT_TRUE(a.pendingReconnect()) << "a routing change while connected";
    // The next change gives the same text, so the old one has to go for the check to mean
    // anything.
    a.consumeMessage();
    EXPECT_TRUE(a.setRoutingEnabled(QStringLiteral("0"), true));
    EXPECT_EQ(a.message(), notice);

    a.connection()->disconnectNow();
    ASSERT_TRUE(waitFor([&] { return a.connection()->state() == ConnectionManager::Disconnected; }));
    EXPECT_FALSE(a.pendingReconnect()) << "cleared outside Connected";
    a.consumeMessage();
    // A real change of profile, but with no connection there is nothing to restart, so neither the
    // notice nor the flag appears.
    a.selectRoutingProfile(QStringLiteral("0"), QStringLiteral("Home"));
    EXPECT_EQ(a.message(), QString());
    EXPECT_FALSE(a.pendingReconnect());
}

TEST_F(ControllerServiceTest, WakeHandsAConnectedTunnelToRecovery)
{
    AppController &a = controller();
    qint64 now = QDateTime::currentMSecsSinceEpoch();
    a.sleepWatch().tickMs = 20;
    // The watch reads this variable instead of the real clock. Time stands still for it until the
    // test moves it on.
    a.sleepWatch().clock = [&now] { return now; };
    a.start();
    connectThroughChild();
    // Cleared after connecting, so the line found below belongs to this wake.
    AppLog::instance().clear();
    // Two minutes pass between two ticks that are 20 ms apart, which the watch takes for a sleep.
    now += 120000; // the timer finds the gap a sleep leaves
    ASSERT_TRUE(waitFor([&] {
        return a.readLog(QStringLiteral("app")).contains(QStringLiteral("wake 1: the tunnel"));
    })) << a.readLog(QStringLiteral("app")).toStdString();
}

} // namespace
