// The connection manager over a scripted child core (and a scripted service
// where the gates need one): the gates in order, the serial queue, the
// readings of a failed start, and the configuration of each mode.
#include "LogLines.h"
#include "HttpPeer.h"
#include "ManagerFixture.h"

#include "log/AppLog.h"

#include "engine/TunnelMode.h"

#include "JsonFixtures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QSslConfiguration>
#include <QUrlQuery>

#include <csignal>

using namespace tavrine;
using namespace tavrine::test;

namespace {

// Returns the first inbound that carries the tag, or an empty object when there is none. Callers
// use isEmpty() on the result to show that an inbound is absent. A missing "inbounds" key or an
// entry that is no object matches nothing, because Qt reads both as empty values.
QJsonObject inboundTagged(const QJsonObject &config, const QString &tag)
{
    for (const QJsonValue &v : config.value("inbounds").toArray())
        if (v.toObject().value("tag").toString() == tag)
            return v.toObject();
    return {};
}

// ---- gates ----

struct GateCase {
    // Becomes part of the test's name through the generator at INSTANTIATE_TEST_SUITE_P, so it
    // must be unique within the table and hold only letters, digits and underscores.
    const char *name;
    // Runs on the ready fixture just before the connect. It changes only what its case is about; a
    // case that sets no mode runs in the fixture's PROXY_ONLY.
    std::function<void(ManagerFixture &)> arrange;
    // A function and not a string, so that the text is taken while the test runs and not while the
    // table is built during static initialization.
    std::function<QString()> refusal; // empty: the gates pass and the connect goes through
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// GateCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const GateCase &c, std::ostream *os)
{
    *os << c.name;
}

class GateTest : public ManagerFixture, public testing::WithParamInterface<GateCase> { };

// Refusals stand next to near neighbours that pass, so a gate that becomes too wide fails as
// clearly as one that is gone. A nullptr as the last member gives an empty std::function, which
// RefusesBeforeAnyRequest reads as "this connect must succeed".
const GateCase kGates[] =
    {
        {"updateRequired", [](ManagerFixture &f) { f.manager.updateGate = [] { return QStringLiteral("required"); }; },
         [] { return ConnectionManager::ErrorUpdateRequired; }},
        {"versionBlocked", [](ManagerFixture &f) { f.manager.updateGate = [] { return QStringLiteral("blocked"); }; },
         [] { return ConnectionManager::ErrorVersionBlocked; }},
        {"noServer",
         [](ManagerFixture &f) { f.repository.mutate([](StoredData &d) { d.selectedProfileId = "missing"; }); },
         [] { return QStringLiteral("No server selected"); }},
        {"tunWithoutService", [](ManagerFixture &f) { f.settings.set(SettingsKey::DesktopTunnelMode, "TUN"); },
         [] { return ConnectionManager::ErrorNeedsService; }},
        {"mixedWithoutService", [](ManagerFixture &f) { f.settings.set(SettingsKey::DesktopTunnelMode, "MIXED"); },
         [] { return ConnectionManager::ErrorNeedsService; }},
        {"tunAsRootPasses",
         [](ManagerFixture &f) {
    // The same mode is refused with ErrorNeedsService in the tunWithoutService case. Only isAdmin
    // differs here, so administrator rights alone stand in for the service.
    f.settings.set(SettingsKey::DesktopTunnelMode, "TUN");
    f.manager.isAdmin = [] { return true; };
         },
         nullptr},
        {"headlessOverrideIsTun", [](ManagerFixture &f) { f.options.modeOverride = TunnelMode(TunnelMode::TUN); },
         [] { return ConnectionManager::ErrorNeedsService; }},
        {"outdatedServiceEvenInProxyOnly",
         [](ManagerFixture &f) {
    // No tunnel mode is set, so this is a PROXY_ONLY connect, which needs no rights of the
    // service. It is refused all the same: the age of the service is checked whatever the mode.
    f.manager.serviceOutdated = [] { return true; };
    f.useService(true);
         },
         [] { return ConnectionManager::ErrorServiceOutdated; }},
               {"plaintextToPublicAddress",
                [](ManagerFixture &f) {
    // The address must be a public one. The fixture's own profile points to loopback, and a case
    // on loopback would not show that the refusal depends on where the unencrypted traffic goes.
    Profile plain = vmessProfile("1.2.3.4", 443);
    plain.outbound->encryption = "none";
    f.select(plain);
                },
                [] { return QStringLiteral("plaintext"); }},
    {"serverPortCannotBeDialled", [](ManagerFixture &f) { f.select(vmessProfile("127.0.0.1", 70000)); },
     [] { return ConnectionManager::serverPortText("Loopback VMess", 70000); }},
    {"systemProxySamePorts",
     [](ManagerFixture &f) {
    // The HTTP port is copied from the SOCKS setting and not written as a number, so the clash
    // holds whatever port the fixture chose. SYSTEM_PROXY opens the HTTP proxy by itself, so
    // LocalHttp needs no change.
    f.settings.set(SettingsKey::DesktopTunnelMode, "SYSTEM_PROXY");
    f.settings.set(SettingsKey::LocalHttpPort, f.settings.number(SettingsKey::LocalSocksPort));
     },
     [] { return ConnectionManager::samePortsText(); }},
    {"proxyOnlyHttpOnSamePorts",
     [](ManagerFixture &f) {
    // PROXY_ONLY opens an HTTP proxy only when LocalHttp is on, so the flag is needed for the two
    // ports to clash at all.
    f.settings.set(SettingsKey::LocalHttp, true);
    f.settings.set(SettingsKey::LocalHttpPort, f.settings.number(SettingsKey::LocalSocksPort));
     },
     [] { return ConnectionManager::samePortsText(); }},
    {"proxyOnlyHttpOffSamePortsPasses",
     [](ManagerFixture &f) {
    // The ports are equal as in the case above, but LocalHttp stays off. No HTTP inbound is
    // opened, so the equal numbers harm nothing and the connect has to pass.
    f.settings.set(SettingsKey::LocalHttpPort, f.settings.number(SettingsKey::LocalSocksPort));
     },
     nullptr},
    {"tun2proxyWithABlockList",
     [](ManagerFixture &f) {
    // Three conditions meet here: a TUN mode, the TUN2PROXY provider and a block list that isn't
    // empty. The next two cases each change one of them, the list or the provider, and pass.
    // isAdmin is set so that the earlier service gate doesn't answer first.
    f.settings.set(SettingsKey::DesktopTunnelMode, "TUN");
    f.settings.set(SettingsKey::DesktopTunProvider, "TUN2PROXY");
    f.settings.set(SettingsKey::PerAppBlock, QStringList {QStringLiteral("torrent-app")});
    f.manager.isAdmin = [] { return true; };
     },
     [] { return ConnectionManager::blockListUnavailableText(); }},
    {"tun2proxyWithoutABlockListPasses",
     [](ManagerFixture &f) {
    f.settings.set(SettingsKey::DesktopTunnelMode, "TUN");
    f.settings.set(SettingsKey::DesktopTunProvider, "TUN2PROXY");
    f.manager.isAdmin = [] { return true; };
     },
     nullptr},
    {"singBoxWithABlockListPasses",
     [](ManagerFixture &f) {
    f.settings.set(SettingsKey::DesktopTunnelMode, "TUN");
    f.settings.set(SettingsKey::DesktopTunProvider, "SINGBOX");
    f.settings.set(SettingsKey::PerAppBlock, QStringList {QStringLiteral("torrent-app")});
    f.manager.isAdmin = [] { return true; };
     },
     nullptr},
    {"tunServiceWithoutRights",
     [](ManagerFixture &f) {
    // useService(false) gives a service that is there but has no rights. The refusal therefore
    // differs from ErrorNeedsService, which is the answer when TUN is asked for with no service at
    // all.
    f.settings.set(SettingsKey::DesktopTunnelMode, "TUN");
    f.useService(false);
     },
     [] { return ConnectionManager::serviceNoRightsText(); }},
    {"systemProxyThroughServiceWithoutRightsPasses",
     [](ManagerFixture &f) {
    // The same service without rights as in the case above. SYSTEM_PROXY creates no adapter, so
    // the missing rights must not stop it.
    f.settings.set(SettingsKey::DesktopTunnelMode, "SYSTEM_PROXY");
    f.useService(false);
     },
     nullptr},
    };

// Checks both outcomes with one body. A refusal has to be visible as soon as connectSelected()
// returns, with no event loop turn in between, while a passing connect is only Connecting at that
// point and needs settled() to reach its end.
TEST_P(GateTest, RefusesBeforeAnyRequest)
{
    const GateCase &c = GetParam();
    c.arrange(*this);
    // A refusal by a gate is reported through error() alone. connectFailed belongs to starts that
    // were tried, so this spy has to stay empty in the refusal branch.
    QSignalSpy failed(&manager, &ConnectionManager::connectFailed);
    manager.connectSelected();
    if (c.refusal) {
        // A refusal is immediate and sends nothing to the core.
        EXPECT_EQ(manager.state(), ConnectionManager::Disconnected);
        const QString expected = c.refusal();
        // "plaintext" is a marker of the table and not the expected message. For that case only
        // the presence of "encrypt" in the text is checked, in any letter case; all the other
        // refusals must match exactly.
        if (expected == QLatin1String("plaintext"))
            EXPECT_TRUE(manager.error().contains("encrypt", Qt::CaseInsensitive)) << manager.error().toStdString();
        else
            EXPECT_EQ(manager.error(), expected);
        // A refused connect must leave no trace of a session: no profile name, no mode and a start
        // time of 0.
        EXPECT_TRUE(manager.profileName().isEmpty());
        EXPECT_TRUE(manager.modeName().isEmpty());
        EXPECT_EQ(manager.since(), 0);
        // The predicate can't come true, so this just runs the event loop for 200 ms. A request
        // sent late by a timer or a queued call would arrive in that time and show in
        // coreRequests().
        waitUntil([] { return false; }, 200);
        EXPECT_EQ(coreRequests(), QStringList());
        EXPECT_EQ(failed.size(), 0);
    } else {
        EXPECT_EQ(manager.state(), ConnectionManager::Connecting);
        ASSERT_TRUE(settled());
        EXPECT_EQ(manager.state(), ConnectionManager::Connected) << manager.error().toStdString();
        EXPECT_TRUE(coreRequests().contains("start"));
    }
}

INSTANTIATE_TEST_SUITE_P(Connect, GateTest, testing::ValuesIn(kGates),
                         [](const testing::TestParamInfo<GateCase> &info) { return info.param.name; });

// ---- the road on success, and the queue ----

TEST_F(ManagerFixture, ConnectsSavesTheConfigurationAndDisconnects)
{
    // Follows one PROXY_ONLY session from start to stop and checks each place that records it: the
    // state list, the settings flag, the requests to the core and the configuration on disk.
    manager.connectSelected();
    ASSERT_TRUE(settled());
    ASSERT_EQ(manager.state(), ConnectionManager::Connected) << manager.error().toStdString();
    EXPECT_EQ(manager.profileName(), "Loopback VMess");
    EXPECT_EQ(manager.modeName(), "PROXY_ONLY");
    EXPECT_GT(manager.since(), 0);
    EXPECT_TRUE(settings.flag(SettingsKey::WasConnected));
    // The order matters and not just the set: the core is set up first, then asked for its
    // version, and only then started. QStringList comparison also fails on an extra request.
    EXPECT_EQ(coreRequests(), QStringList({"setup", "version", "start"}));
    EXPECT_EQ(core.engineVersion(), "4.34.0");
    const QString saved = QString::fromUtf8(readFile(data.dataDir() + "/logs/last-config.json"));
    // The file must hold the very text that the manager reports as active, so that whoever reads
    // the file sees what the engine was given.
    EXPECT_EQ(saved, manager.activeConfig());
    const QJsonObject config = obj(saved);
    // In PROXY_ONLY the inbound tagged "tun-in" is the local SOCKS proxy itself and sits on the
    // user's SOCKS port. In TUN the same tag names the adapter and the proxy moves to
    // "local-socks", as ConfigurationPerMode shows.
    EXPECT_EQ(inboundTagged(config, "tun-in").value("port").toInt(), settings.number(SettingsKey::LocalSocksPort));
    EXPECT_TRUE(inboundTagged(config, "local-http").isEmpty()) << "no HTTP proxy in PROXY_ONLY";
    EXPECT_TRUE(config.value("tavrineIPv4Only").toBool());
    EXPECT_EQ(config.value("log").toObject().value("error").toString(), data.dataDir() + "/logs/engine-error.log");

    manager.disconnectNow();
    ASSERT_TRUE(waitUntil([&] { return manager.state() == ConnectionManager::Disconnected; }));
    EXPECT_EQ(coreRequests().last(), "stop");
    EXPECT_FALSE(settings.flag(SettingsKey::WasConnected));
    EXPECT_TRUE(manager.activeConfig().isEmpty());
    // The numbers are the states in the order they were entered: 1 connecting, 2 connected, 3
    // disconnecting, 0 disconnected. The initial 0 isn't in the list, since only changes are
    // recorded.
    EXPECT_EQ(states, QList<int>({1, 2, 3, 0}));

    // A disconnect while disconnected sends nothing.
    const int before = coreRequests().size();
    manager.disconnectNow();
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(coreRequests().size(), before);
}

// Three calls are made in a row without running the event loop. Only the first may act at once;
// the other two are kept and run one by one, each after the one before it has finished.
TEST_F(ManagerFixture, QueueRunsConnectDisconnectConnectInOrder)
{
    manager.connectSelected();
    EXPECT_EQ(manager.state(), ConnectionManager::Connecting) << "the first starts at once";
    manager.disconnectNow();
    manager.connectSelected();
    EXPECT_EQ(states, QList<int>({1})) << "the others wait for their turn";
    // Six changes are expected: 1, 2, 3, 0 for the first session and 1, 2 for the second. The wait
    // after it gives a wrong seventh change time to appear before the exact comparison.
    ASSERT_TRUE(waitUntil([&] { return states.size() >= 6; }));
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(states, QList<int>({1, 2, 3, 0, 1, 2}));
    EXPECT_EQ(manager.state(), ConnectionManager::Connected);
    // The second connect sends "setup" and "version" again and not just "start", although the core
    // was already set up for the first one.
    EXPECT_EQ(coreRequests(), QStringList({"setup", "version", "start", "stop", "setup", "version", "start"}));
}

TEST_F(ManagerFixture, ClearErrorAndToggle)
{
    QSignalSpy changed(&manager, &ConnectionManager::statusChanged);
    // There is no error to clear yet, so no statusChanged may be sent. This also keeps the count
    // further down exact.
    manager.clearError();
    EXPECT_EQ(changed.size(), 0);
    manager.updateGate = [] { return QStringLiteral("required"); };
    manager.toggle();
    EXPECT_EQ(manager.error(), ConnectionManager::ErrorUpdateRequired);
    manager.clearError();
    // One signal came from the refusal that set the error and one from clearing it. The
    // clearError() call at the top added none.
    EXPECT_EQ(changed.size(), 2);
    EXPECT_TRUE(manager.error().isEmpty());

    // An empty string from updateGate opens the gate again; "required" and "blocked" are the
    // values that refuse.
    manager.updateGate = [] { return QString(); };
    // The flag is set by hand, as if an earlier connect had gone on without the routing profile.
    // toggle() must clear it before it builds the configuration, or a normal connect would
    // silently keep leaving the rules out.
    options.skipRouting = true;
    manager.toggle();
    EXPECT_FALSE(options.skipRouting) << "toggle connects with routing again";
    ASSERT_TRUE(waitUntil([&] { return manager.state() == ConnectionManager::Connected; }))
        << manager.error().toStdString();
    manager.toggle();
    EXPECT_TRUE(waitUntil([&] { return manager.state() == ConnectionManager::Disconnected; }));
}

TEST_F(ManagerFixture, ServerNamesResolvedOverDohBeforeTheStart)
{
    const TestCertificate tls = TestCertificate::make();
    // The local DoH server uses a certificate made for the test, so its authority has to be
    // trusted before any request is made. Without this the TLS handshake fails and the name would
    // stay unresolved for the wrong reason.
    QSslConfiguration trusted = QSslConfiguration::defaultConfiguration();
    trusted.addCaCertificate(tls.certificate);
    QSslConfiguration::setDefaultConfiguration(trusted);
    // The server's handler captures this by reference, so changing it later changes the answers of
    // the server that is already running.
    bool answer = true;
    HttpPeer doh(
        [&](const HttpRequest &r) {
        if (answer && QUrlQuery(r.url).queryItemValue("name") == "server.test")
            return HttpAnswer {200, R"({"Answer":[{"type":1,"data":"127.0.0.1"}]})"};
        // DNS status 3 means that the name doesn't exist. The HTTP status is still 200, so the
        // manager has to read the body to see that there is no address.
        return HttpAnswer {200, R"({"Status":3})"};
        },
        &tls);
    select(vmessProfile("server.test", 10086));
    settings.set(SettingsKey::ResolveServer, true);
    settings.set(SettingsKey::ResolveDnsDomain, QStringLiteral("https://127.0.0.1:%1/dns-query").arg(doh.port()));
    settings.set(SettingsKey::ResolveDnsIp, "");
    // Reads the address from the configuration saved on disk, in the first "vnext" entry of the
    // outbound tagged "proxy". That is what the engine was started with. An empty string means
    // that no such outbound was found, which matches neither expected value.
    auto serverAddress = [&] {
        const QJsonObject config = obj(QString::fromUtf8(readFile(data.dataDir() + "/logs/last-config.json")));
        for (const QJsonValue &o : config.value("outbounds").toArray())
            if (o.toObject().value("tag") == "proxy")
                return o.toObject()
                    .value("settings")
                    .toObject()
                    .value("vnext")
                    .toArray()
                    .at(0)
                    .toObject()
                    .value("address")
                    .toString();
        return QString();
    };
    // ASSERT_TRUE in a lambda returns from the lambda only. After a failed wait the test goes on
    // with the checks below, so the first reported failure is the one to read.
    auto connectAndDisconnect = [&] {
        manager.connectSelected();
        ASSERT_TRUE(waitUntil([&] { return manager.state() == ConnectionManager::Connected; }));
        manager.disconnectNow();
        ASSERT_TRUE(waitUntil([&] { return manager.state() == ConnectionManager::Disconnected; }));
    };

    connectAndDisconnect();
    EXPECT_EQ(serverAddress(), "127.0.0.1");
    EXPECT_TRUE(logHas("resolved servers: server.test → 127.0.0.1"));
    EXPECT_EQ(doh.requests().size(), 1);

    // From here on the server denies the name too. The connect must still succeed with the name
    // left in the configuration: resolving ahead is a help and not a condition.
    answer = false;
    connectAndDisconnect();
    EXPECT_EQ(serverAddress(), "server.test") << "no address leaves the name";
    EXPECT_TRUE(logHas("resolved servers: none"));

    settings.set(SettingsKey::DnsThroughVpn, true);
    connectAndDisconnect();
    // The total is for all three connects: one request for the first, one for the second that got
    // no address, and none for the third. A count of 3 would mean that the name was looked up
    // outside the tunnel.
    EXPECT_EQ(doh.requests().size(), 2) << "DNS through the tunnel: nothing is resolved here";
}

TEST_F(ManagerFixture, InterceptionCheckAWhileAfterATunConnect)
{
    // Short enough for a test, yet long enough to look twice: at about 300 ms nothing may have
    // been reported, and within the next 3 seconds exactly one report must come. It is set before
    // the connect that starts the wait.
    manager.monitoring().interceptionDelayMs = 600;
    EnvOverride debug("TAVRINE_DEBUG_INTERCEPT", QByteArray("1"));
    EnvOverride coreDir("TAVRINE_CORE_DIR", data.file("core").toUtf8());
    // An empty file is enough, because the check only has to report its path. The path must come
    // back in the signal's third argument, taken from the directory in TAVRINE_CORE_DIR.
    writeFile(data.file("core/tavrine-core"), "");
    settings.set(SettingsKey::DesktopTunnelMode, "TUN");
    manager.isAdmin = [] { return true; };
    QSignalSpy intercepted(&manager, &ConnectionManager::trafficIntercepted);
    manager.connectSelected();
    ASSERT_TRUE(waitUntil([&] { return manager.state() == ConnectionManager::Connected; }));
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(intercepted.size(), 0) << "not before the wait";
    ASSERT_TRUE(waitUntil([&] { return intercepted.size() == 1; }, 3000));
    EXPECT_EQ(intercepted[0][0], "Example Antivirus");
    EXPECT_EQ(intercepted[0][2].toStringList(), QStringList({data.file("core/tavrine-core")}));
}

TEST_F(ManagerFixture, ReconnectIsDebouncedAndWaitsWhileTheUserTypes)
{
    manager.reconnectIfActive();
    // Longer than the debounce, so a reconnect that had wrongly been scheduled while disconnected
    // would have fired by now.
    waitUntil([] { return false; }, 700);
    EXPECT_TRUE(coreRequests().isEmpty()) << "nothing to reconnect while disconnected";

    manager.connectSelected();
    ASSERT_TRUE(waitUntil([&] { return manager.state() == ConnectionManager::Connected; }));
    bool typing = true;
    // The manager asks this again each time it is about to reconnect. It captures typing by
    // reference, so the test can release the hold without another call to the manager.
    manager.holdReconnect = [&] { return typing; };
    for (int i = 0; i < 3; ++i) {
        manager.reconnectIfActive();
        waitUntil([] { return false; }, 100);
    }
    // The burst ended and the debounce has passed, yet only the start of the first connect is
    // counted. The request is kept and not dropped, which the next wait shows.
    waitUntil([] { return false; }, 1200);
    EXPECT_EQ(coreRequests().count("start"), 1) << "held while the user types";
    typing = false;
    // Nobody calls reconnectIfActive() again after typing ends. The second start has to come from
    // the request that was held, so the manager must keep looking at the hold by itself.
    ASSERT_TRUE(waitUntil([&] { return coreRequests().count("start") == 2; }, 2000));
    waitUntil([] { return false; }, 700);
    EXPECT_EQ(coreRequests().count("start"), 2) << "a burst of calls makes one reconnect";
    EXPECT_EQ(manager.state(), ConnectionManager::Connected);
}

TEST_F(ManagerFixture, AServerSwitchIsNotHeldByTyping)
{
    manager.switchToSelected();
    waitUntil([] { return false; }, 700);
    EXPECT_TRUE(coreRequests().isEmpty()) << "nothing to switch while disconnected";

    manager.connectSelected();
    ASSERT_TRUE(waitUntil([&] { return manager.state() == ConnectionManager::Connected; }));
    // The search field keeps the focus after the user typed in it.
    manager.holdReconnect = [] { return true; };
    // A held settings reconnect is pending when the server switch comes. The switch must get
    // through despite the hold, and the two together may make only one new start, which the final
    // count of 2 checks.
    manager.reconnectIfActive();
    manager.switchToSelected();
    ASSERT_TRUE(waitUntil([&] { return coreRequests().count("start") == 2; }, 2000));
    // A settings reconnect after it waits for the typing again.
    ASSERT_TRUE(waitUntil([&] { return manager.state() == ConnectionManager::Connected; }));
    manager.reconnectIfActive();
    waitUntil([] { return false; }, 1200);
    EXPECT_EQ(coreRequests().count("start"), 2);
}

// ---- failed starts ----

TEST_F(ManagerFixture, BusyPortNamesItsOwner)
{
    // Another program listens on the SOCKS port.
    const int port = settings.number(SettingsKey::LocalSocksPort);
    QProcess holder;
    ASSERT_TRUE(holdPort(holder, port));
    QSignalSpy busy(&manager, &ConnectionManager::portBusy);
    QSignalSpy failed(&manager, &ConnectionManager::connectFailed);
    manager.connectSelected();
    ASSERT_TRUE(settled());
    ASSERT_EQ(manager.state(), ConnectionManager::Disconnected);
    // The path in /usr/bin is often a link to a versioned binary. The manager reports the file
    // that really runs, so the expected name and path are taken after links are resolved.
    const QString exe = QFileInfo("/usr/bin/python3").canonicalFilePath();
    const QString name = QFileInfo(exe).fileName();
    const qint64 pid = holder.processId();
    EXPECT_EQ(manager.error(),
              QStringLiteral("Port %1 is taken: %2 (PID %3, %4).").arg(port).arg(name).arg(pid).arg(exe));
    ASSERT_EQ(busy.size(), 1);
    EXPECT_EQ(busy[0], QVariantList({port, name, pid, exe}));
    ASSERT_EQ(failed.size(), 1);
    // The two channels carry different texts: connectFailed gives the engine's raw error and the
    // mode, while error() holds the readable sentence that names the owner of the port.
    EXPECT_TRUE(failed[0][0].toString().contains("address already in use"));
    EXPECT_EQ(failed[0][1], "PROXY_ONLY");
    EXPECT_TRUE(waitUntil([&] { return coreRequests().last() == "stop"; })) << "a failed start is followed by a stop";
    EXPECT_EQ(holder.state(), QProcess::Running) << "another program's process is left alone";
    // The port must be free before the second half, where the test's own QTcpServer listens on it.
    // waitForFinished() makes sure that the process is gone and not just signalled.
    holder.kill();
    holder.waitForFinished();

    // Russian as well.
    Lang::setRussian(true);
    QTcpServer again;
    ASSERT_TRUE(again.listen(QHostAddress::LocalHost, port));
    manager.connectSelected();
    ASSERT_TRUE(waitUntil([&] { return busy.size() == 2; }));
    // Only the start of the sentence is compared. The port is now held by the test program itself,
    // whose name and path depend on how the tests were built.
    EXPECT_TRUE(manager.error().startsWith(QStringLiteral("Порт %1 занят: ").arg(port)))
        << manager.error().toStdString();
}

// Any program may hold the port, whatever its name: the name is shown as it is.
TEST_F(ManagerFixture, BusyPortOwnerNameWithPercentSignsIsShownAsItIs)
{
    // The name contains "%3", which looks like a placeholder of QString::arg. If the message were
    // filled in by one arg() call after another, the PID would replace it: with PID 77 the name
    // "a%3b" would be shown as "a77b".
    const QString exe = data.file("bin/a%3b");
    QDir().mkpath(data.file("bin"));
    ASSERT_TRUE(QFile::copy(QFileInfo("/usr/bin/python3").canonicalFilePath(), exe));
    QFile::setPermissions(exe, QFile::ExeOwner | QFile::ReadOwner);
    const int port = settings.number(SettingsKey::LocalSocksPort);
    QProcess holder;
    ASSERT_TRUE(holdPort(holder, port, exe));
    manager.connectSelected();
    ASSERT_TRUE(settled());
    // Joined with + and not with arg(), because arg() in the test could damage the name in the
    // same way and hide the very mistake this case looks for.
    EXPECT_EQ(manager.error(),
              "Port " + QString::number(port) + " is taken: a%3b (PID " + QString::number(holder.processId()) + ", "
                  + exe + ").");
    holder.kill();
    holder.waitForFinished();
}

TEST_F(ManagerFixture, OwnStaleCoreOnThePortIsEndedOnceAndTheConnectRetried)
{
    // A process whose executable is named like our core holds the port.
    const QString fakeCore = data.file("bin/tavrine-core");
    QDir().mkpath(data.file("bin"));
    ASSERT_TRUE(QFile::copy(QFileInfo("/usr/bin/python3").canonicalFilePath(), fakeCore));
    QFile::setPermissions(fakeCore, QFile::ExeOwner | QFile::ReadOwner);
    QProcess stale;
    ASSERT_TRUE(holdPort(stale, settings.number(SettingsKey::LocalSocksPort), fakeCore));
    QSignalSpy busy(&manager, &ConnectionManager::portBusy);
    QSignalSpy failed(&manager, &ConnectionManager::connectFailed);
    manager.connectSelected();
    // The wait is longer than elsewhere because it covers a failed start, the end of the stale
    // process and a whole second connect.
    ASSERT_TRUE(waitUntil([&] { return manager.state() == ConnectionManager::Connected; }, 15000))
        << manager.error().toStdString();
    // waitForFinished() returns false for a process that has already ended, so the state is asked
    // first. The wait covers the case where QProcess hasn't noticed the end yet.
    EXPECT_TRUE(stale.state() == QProcess::NotRunning || stale.waitForFinished(1000));
    // The first failure is repaired by the manager itself, so it must not reach the user as a busy
    // port or as a failed connect.
    EXPECT_EQ(busy.size(), 0);
    EXPECT_EQ(failed.size(), 0);
    EXPECT_EQ(coreRequests().count("start"), 2);
    // The failed attempt is visible as 1, 0 and the retry as 1, 2. Together with the two starts
    // this shows that there was one retry and no more.
    EXPECT_EQ(states, QList<int>({1, 0, 1, 2}));
}

struct FailureCase {
    const char *name;
    const char *mode;
    // The raw text that the scripted core answers "start" with. connectFailed must pass it on
    // unchanged, even where error() shows something else.
    const char *engineError;
    // Called only after the connect has settled, so the text is made in the language in force
    // during the test.
    std::function<QString()> expected;
};

void PrintTo(const FailureCase &c, std::ostream *os)
{
    *os << c.name;
}

class StartFailure : public ManagerFixture, public testing::WithParamInterface<FailureCase> { };

const FailureCase kFailures[] =
    {
        {"removedFeatureIsHumanized", "PROXY_ONLY",
         "engine: configuration: infra/conf: failed to build outbound config with tag proxy > common/errors: The "
         "feature HTTP transport (without header padding, etc.) has been removed and migrated to XHTTP stream-one H2 "
         "& H3. Please update your config(s) according to release note and documentation.",
         [] {
    // Both names come from the engine's own sentence: the part between "The feature" and "has been
    // removed" is what is no longer supported, and the part after "migrated to" is what replaces
    // it. The chain of prefixes before it is dropped.
    return QStringLiteral("Tavrine's proxy engine no longer supports HTTP transport (without header padding, etc.); "
                          "it takes XHTTP stream-one H2 & H3 instead. Update the configuration.");
         }},
        {"tunAddressTakenInTun", "TUN", "tun: failed to add interface address: file exists",
         [] {
    // The same engine error is used again in SYSTEM_PROXY below, where it has to stay as it is.
    // The reading depends on the mode and not only on the text, because advice about an adapter
    // makes sense only when one was asked for.
    return QStringLiteral("Couldn't create the TUN adapter: its address is taken by another VPN (for example "
                          "Happ in TUN mode). Turn it off and connect again.");
         }},
                  {"tunAddressTakenInSystemProxy", "SYSTEM_PROXY", "tun: failed to add interface address: file exists",
                   [] { return QStringLiteral("tun: failed to add interface address: file exists"); }},
                  {"clientTimeoutOfServiceIsHung", "PROXY_ONLY", "the Tavrine service didn't answer in time",
                   [] { return ConnectionManager::serviceHungText(); }},
                  {"geoErrorWithoutRoutingIsHumanized", "PROXY_ONLY", "code ads not found in geosite",
                   [] {
                       // "ads" is taken from "code ads not found in geosite". No routing profile
                       // is in use here, so the text goes to error(); with a profile the failure
                       // is sent as geoFailed instead, as RoutingProfileGeoErrorsAndMissingFiles
                       // shows.
                       return QStringLiteral("geosite.dat has no section «ads» the routing rules need."
                                             " The geosite.dat that comes with Tavrine holds only «private»: update the routing profile's geo files to get «ads».");
                   }},
                  };

TEST_P(StartFailure, ReadableError)
{
    const FailureCase &c = GetParam();
    // The scripted core reads this from its environment, which a child process gets when it is
    // started. It therefore has to be set before connectSelected() and stay in force until the
    // start has failed.
    EnvOverride error("SCRIPTED_START_ERROR", QByteArray(c.engineError));
    settings.set(SettingsKey::DesktopTunnelMode, c.mode);
    // Lets the TUN case through the gates without a service, so that it reaches the start whose
    // error is being read. The other modes don't need it.
    manager.isAdmin = [] { return true; };
    QSignalSpy failed(&manager, &ConnectionManager::connectFailed);
    manager.connectSelected();
    ASSERT_TRUE(settled());
    EXPECT_EQ(manager.state(), ConnectionManager::Disconnected);
    EXPECT_EQ(manager.error(), c.expected());
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed[0], QVariantList({c.engineError, c.mode}));
}

INSTANTIATE_TEST_SUITE_P(Connect, StartFailure, testing::ValuesIn(kFailures),
                         [](const testing::TestParamInfo<FailureCase> &info) { return info.param.name; });

TEST_F(ManagerFixture, RoutingProfileGeoErrorsAndMissingFiles)
{
    RoutingProfile routing;
    routing.id = "r1";
    routing.name = "Rules";
    useRouting(routing);
    options.geoDirOf = [this](const QString &id) { return data.file("geo/" + id); };
    QStringList asked;
    // Takes the place of the download. The connect goes on only when done is called, and its
    // argument says whether the files are there. Here it is called at once, so the start is
    // reached and can fail on the rule itself.
    manager.ensureGeoFiles = [&](const QString &id, std::function<void(bool)> done) {
        asked << id;
        done(true);
    };
    QSignalSpy geo(&manager, &ConnectionManager::geoFailed);
    QSignalSpy without(&manager, &ConnectionManager::connectedWithoutRouting);
    {
        EnvOverride error("SCRIPTED_START_ERROR",
                          "failed to load geosite.dat: list not found in /usr/share/tavrine/geosite.dat: ads");
        manager.connectSelected();
        ASSERT_TRUE(settled());
    }
    EXPECT_EQ(asked, QStringList({"r1"}));
    EXPECT_EQ(manager.state(), ConnectionManager::Disconnected);
    // With a routing profile the failure belongs to that profile. It is sent through geoFailed and
    // error() stays empty, so the user isn't told the same thing twice.
    EXPECT_TRUE(manager.error().isEmpty());
    ASSERT_EQ(geo.size(), 1);
    EXPECT_EQ(geo[0][0], "geosite has no section for the rule ads");
    core.shutdown(); // the next start is a new child without the scripted error

    // Files still missing after the download: connect without the profile's rules.
    manager.ensureGeoFiles = [](const QString &, std::function<void(bool)> done) { done(false); };
    manager.connectSelected();
    ASSERT_TRUE(waitUntil([&] { return manager.state() == ConnectionManager::Connected; }));
    // The manager sets the flag itself when the files are missing, and the disconnect at the end
    // clears it again. The next connect thus tries the routing rules anew.
    EXPECT_TRUE(options.skipRouting);
    ASSERT_EQ(without.size(), 1);
    EXPECT_TRUE(without[0][0].toBool());
    manager.disconnectNow();
    ASSERT_TRUE(waitUntil([&] { return manager.state() == ConnectionManager::Disconnected; }));
    EXPECT_FALSE(options.skipRouting);
}

TEST_F(ManagerFixture, EveryStepIsBuiltFromTheConnectsModeEvenWhenTheSettingChangesMeanwhile)
{
    RoutingProfile routing;
    routing.id = "r1";
    routing.name = "Rules";
    useRouting(routing);
    options.geoDirOf = [this](const QString &id) { return data.file("geo/" + id); };
    // The user turns TUN on while the geo files of a PROXY_ONLY connect
    // download.
    manager.ensureGeoFiles = [this](const QString &, std::function<void(bool)> done) {
        // Changes the setting in the middle of the connect, after the mode was chosen and before
        // the configuration is built. A later step that read the setting again would work for TUN
        // while the earlier ones worked for PROXY_ONLY.
        settings.set(SettingsKey::DesktopTunnelMode, "TUN");
        done(true);
    };
    manager.connectSelected();
    ASSERT_TRUE(settled());
    ASSERT_EQ(manager.state(), ConnectionManager::Connected) << manager.error().toStdString();
    EXPECT_EQ(manager.modeName(), "PROXY_ONLY");
    const QJsonObject config = obj(manager.activeConfig());
    // PROXY_ONLY puts "tun-in" on the SOCKS port and TUN puts "local-socks" there. A configuration
    // mixed from both modes would have two inbounds on one port and the count would be 2.
    int onSocksPort = 0;
    for (const QJsonValue &v : config.value("inbounds").toArray())
        onSocksPort += v.toObject().value("port").toInt() == settings.number(SettingsKey::LocalSocksPort) ? 1 : 0;
    EXPECT_EQ(onSocksPort, 1);
    EXPECT_TRUE(inboundTagged(config, "local-socks").isEmpty());
}

// The controller destroys the manager before the core client; the client's
// shut-down then ends the requests the manager still waits for.
TEST(ManagerLifetime, ClientShutdownAfterTheManagerIsGone)
{
    TempDataDir data;
    Settings settings(data.file("settings.json"));
    ProfileRepository repository(data.file("profiles.json"), DeviceIdentity {});
    ConnectionOptions options(settings);
    TrafficStats trafficStats(data.file("traffic.json"));
    // Declared outside the inner scope so that it outlives the manager. This order is the reason
    // for building everything by hand instead of using ManagerFixture.
    CoreClient core;
    core.setExecutable(scriptedCore(), data.path());
    repository.mutate([](StoredData &d) {
        d.profiles = {vmessProfile("127.0.0.1", 1)};
        d.selectedProfileId = "p1";
    });
    settings.set(SettingsKey::DesktopTunnelMode, "PROXY_ONLY");
    {
        ConnectionManager manager(settings, repository, options, trafficStats, core);
        manager.connectSelected();
        // Confirms that a request is still open when the scope ends. If the connect were already
        // over, the shutdown below would have nothing to end and the test would prove nothing.
        EXPECT_EQ(manager.state(), ConnectionManager::Connecting);
    }
    core.shutdown(); // pending setup ends with "core stopped" and must not reach the manager
    // There is no value to compare: the test passes if the late replies run without touching the
    // destroyed manager.
    SUCCEED();
}

// ---- pure readings ----

TEST(ConnectionTexts, GeoErrorText)
{
    Lang::setRussian(false);
    // Three kinds of result are expected. A geosite error that names a rule becomes a sentence
    // with that rule; other errors in reading geo files come back unchanged, also for geoip; and
    // anything else gives an empty string. The mere mention of geosite.dat isn't enough, as the
    // case "is fine but something else broke" shows.
    const struct {
        const char *error;
        const char *text;
    } cases[] = {
        {"failed to load geosite.dat: list not found in /usr/share/tavrine/geosite.dat: ads",
         "geosite has no section for the rule ads"},
        {"code NETFLIX not found in geosite", "geosite has no section for the rule NETFLIX"},
        {"failed to check code: 'cn' in geosite.dat", "geosite has no section for the rule cn"},
        {"failed to load geoip.dat: list not found in geoip.dat: private",
         "failed to load geoip.dat: list not found in geoip.dat: private"},
        {"geosite.dat: proto: cannot parse invalid wire-format data",
         "geosite.dat: proto: cannot parse invalid wire-format data"},
        {"failed to open geosite.dat", "failed to open geosite.dat"},
        {"geosite.dat is fine but something else broke", ""},
        {"connection refused", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ConnectionManager::geoErrorText(c.error), QString::fromUtf8(c.text)) << c.error;
}

TEST(ConnectionTexts, ServiceErrorText)
{
    Lang::setRussian(false);
    EXPECT_EQ(ConnectionManager::serviceErrorText(CoreClient::ServiceTimeoutError),
              ConnectionManager::serviceHungText());
    EXPECT_EQ(ConnectionManager::serviceErrorText(CoreClient::ServiceUnavailableError + "connection refused"),
              "The Tavrine service isn't available: it isn't installed or isn't running. Error: connection refused");
    // A detail of spaces only counts as none, so the sentence ends without the "Error:" part
    // instead of leaving it empty.
    EXPECT_EQ(ConnectionManager::serviceErrorText(CoreClient::ServiceUnavailableError + "  "),
              "The Tavrine service isn't available: it isn't installed or isn't running.");
    EXPECT_EQ(ConnectionManager::serviceErrorText("engine: boom"), "engine: boom");
    EXPECT_EQ(ConnectionManager::serviceStoppedText("restart for update"),
              "Disconnected: the Tavrine service restarts after an update. Connect again.");
    // Any wording without a known meaning gets the general sentence; here the reason isn't the one
    // for an update, so the user isn't told that an update took place.
    EXPECT_EQ(ConnectionManager::serviceStoppedText("System shutdown"),
              "Disconnected: the Tavrine service stopped unexpectedly.");
    // The inputs stay the same and only the language changes, so the texts must be chosen at each
    // call and not kept from the first one.
    Lang::setRussian(true);
    EXPECT_EQ(ConnectionManager::serviceErrorText(CoreClient::ServiceUnavailableError + "connection refused"),
              "Служба Tavrine недоступна: она не установлена или не запущена. Ошибка: connection refused");
    EXPECT_EQ(ConnectionManager::samePortsText(),
              "У SOCKS5 и HTTP прокси одинаковый порт. Задайте разные порты в «Настройки → Входящие подключения».");
    EXPECT_EQ(ConnectionManager::serverPortText("Germany 1", -1),
              "У сервера «Germany 1» порт -1, а порт должен быть числом от 1 до 65535. Попросите у провайдера "
              "исправленную ссылку.");
    Lang::setRussian(false);
    EXPECT_EQ(ConnectionManager::serverPortText("Germany 1", 70000),
              "The server «Germany 1» has port 70000, but a port must be a number from 1 to 65535. Ask the provider "
              "for a corrected link.");
}

TEST(ConnectionTexts, FixedInboundPorts)
{
    const QString config = QStringLiteral(R"({"inbounds":[
        {"tag":"tun-in","protocol":"socks","port":10808},{"tag":"local-socks","protocol":"socks","port":10808},
        {"tag":"local-http","protocol":"http","port":10809},{"tag":"dns-in","protocol":"dokodemo-door","port":53},
        {"tag":"zero","protocol":"mixed","port":0},{"tag":"tavrine-watch","protocol":"socks","port":20000},
        {"tag":"big","protocol":"mixed","port":70000},"junk",{"tag":"m","protocol":"mixed","port":1080}]})");
    // 10808 appears twice but is listed once, and the order is that of the document. Left out are
    // the dokodemo-door inbound, port 0, the watchdog's own inbound, the entry that is no object
    // and 70000, which as a quint16 would turn into 4464.
    EXPECT_EQ(ConnectionManager::fixedInboundPorts(config), QList<quint16>({10808, 10809, 1080}));
    EXPECT_TRUE(ConnectionManager::fixedInboundPorts("nonsense").isEmpty());
}

// ---- configuration assembly ----

TEST_F(ManagerFixture, TunDnsServerChoice)
{
    const Profile profile = vmessProfile("127.0.0.1", 1);
    // No DNS is configured yet, so this is the fallback. The steps below add one source at a time
    // on top of what was set before, so their order matters.
    EXPECT_EQ(manager.tunDnsServer(&profile), "1.1.1.1");
    settings.set(SettingsKey::VpnDns, " 9.9.9.9 ");
    EXPECT_EQ(manager.tunDnsServer(&profile), "9.9.9.9");
    settings.set(SettingsKey::VpnDns, "dns.example");
    // The adapter needs an address and not a name, so a host name in the setting is passed over
    // and the fallback is used.
    EXPECT_EQ(manager.tunDnsServer(&profile), "1.1.1.1");
    settings.set(SettingsKey::VpnDns, "9.9.9.0/24");
    EXPECT_EQ(manager.tunDnsServer(&profile), "1.1.1.1") << "a network is no literal";

    Profile json = profile;
    // The first server is a DoH URL and no IP literal, so it is skipped and the second one is
    // taken.
    json.engineJson = R"({"dns":{"servers":["https://dns.example/q","8.8.4.4"]},"outbounds":[]})";
    settings.set(SettingsKey::DnsFromJson, true);
    EXPECT_EQ(manager.tunDnsServer(&json), "8.8.4.4");
    EXPECT_EQ(manager.tunDnsServer(nullptr), "1.1.1.1") << "no profile skips the JSON rule";

    RoutingProfile routing;
    routing.id = "r1";
    routing.name = "Rules";
    routing.remoteDnsIp = " 77.88.8.8 ";
    useRouting(routing);
    // The DNS of the routing profile wins over the one in the JSON, which is still enabled. The
    // spaces around it are trimmed, as they are for VpnDns.
    EXPECT_EQ(manager.tunDnsServer(&json), "77.88.8.8");
    settings.set(SettingsKey::DnsThroughVpn, true);
    EXPECT_EQ(manager.tunDnsServer(&json), "1.1.1.1");
}

TEST_F(ManagerFixture, ConfigurationPerMode)
{
    const Profile profile = vmessProfile("127.0.0.1", 1);
    const int socks = settings.number(SettingsKey::LocalSocksPort);
    const int http = settings.number(SettingsKey::LocalHttpPort);

    // SYSTEM_PROXY always carries the HTTP proxy, without an account.
    QJsonObject config = obj(manager.buildConfig(profile, TunnelMode::SYSTEM_PROXY));
    EXPECT_EQ(inboundTagged(config, "tun-in").value("port").toInt(), socks);
    const QJsonObject httpIn = inboundTagged(config, "local-http");
    EXPECT_EQ(httpIn.value("port").toInt(), http);
    EXPECT_FALSE(httpIn.value("settings").toObject().contains("accounts"));
    EXPECT_FALSE(config.contains("tavrineTun"));

    // Engine TUN: MTU 1500 for 0 or less; IPv4_IPV6 names restored; DNS only when asked.
    settings.set(SettingsKey::DesktopTunnelMode, "TUN");
    // A negative size can't be given to an adapter. The expected 1500 further down shows that the
    // value is replaced and not passed on.
    settings.set(SettingsKey::VpnMtu, -5);
    settings.set(SettingsKey::IpMode, "IPV4_IPV6");
    settings.set(SettingsKey::DesktopTunDns, false);
    config = obj(manager.buildConfig(profile, TunnelMode::TUN));
    const QJsonObject tun = inboundTagged(config, "tun-in");
    EXPECT_EQ(tun.value("protocol"), "tun");
    EXPECT_EQ(tun.value("settings").toObject().value("mtu").toInt(), 1500);
    EXPECT_FALSE(tun.value("settings").toObject().contains("dns"));
    EXPECT_TRUE(config.value("tavrineRestoreIPv6Names").toBool());
    EXPECT_FALSE(config.contains("tavrineIPv4Only"));
    // The tag "tun-in" now belongs to the adapter, so the user's SOCKS proxy gets a tag of its own
    // but keeps its port.
    EXPECT_EQ(inboundTagged(config, "local-socks").value("port").toInt(), socks);
    EXPECT_TRUE(inboundTagged(config, "tavrine-watch").isEmpty()) << "the local SOCKS proxy serves the watchdog";
    // The IP mode is still IPV4_IPV6, so the missing key is due to the mode alone: with no adapter
    // there are no names to restore.
    EXPECT_FALSE(obj(manager.buildConfig(profile, TunnelMode::PROXY_ONLY)).contains("tavrineRestoreIPv6Names"));

    // Outside provider: only the exact upper-case names select one.
    settings.set(SettingsKey::VpnMtu, 1280);
    // An unknown spelling isn't an error. It falls back to the engine's own TUN, and so the
    // configuration has no "tavrineTun" part.
    settings.set(SettingsKey::DesktopTunProvider, "singbox");
    EXPECT_FALSE(obj(manager.buildConfig(profile, TunnelMode::TUN)).contains("tavrineTun"));
    settings.set(SettingsKey::DesktopTunProvider, "SINGBOX");
    settings.set(SettingsKey::PerAppMode, "BYPASS");
    settings.set(SettingsKey::PerAppPackages, QStringList {"firefox"});
    config = obj(manager.buildConfig(profile, TunnelMode::MIXED));
    const QJsonObject provider = config.value("tavrineTun").toObject();
    EXPECT_EQ(provider.value("provider"), "singbox");
    EXPECT_EQ(provider.value("mtu").toInt(), 1280);
    const QJsonObject feed = inboundTagged(config, "tun-in");
    EXPECT_EQ(feed.value("protocol"), "socks");
    // With an outside provider "tun-in" is a SOCKS inbound that the provider feeds.
    // providerSocks() is read after buildConfig() so that the port compared is the one this
    // configuration was built with.
    EXPECT_EQ(feed.value("port").toInt(), manager.providerSocks().port);
    EXPECT_EQ(manager.providerSocks().user.size(), 16);
    EXPECT_EQ(manager.providerSocks().provider, "SINGBOX");
    EXPECT_FALSE(QJsonDocument(config).toJson().contains("tavrine-app-direct")) << "per-app lists travel in tavrineTun";
    EXPECT_EQ(inboundTagged(config, "local-http").value("port").toInt(), http);
}

TEST_F(ManagerFixture, TunLosesIpv6WhenTheMachineHasNone)
{
    const Profile profile = vmessProfile("127.0.0.1", 1);
    // Counts the gateway addresses of the adapter: 1 means that it carries IPv4 only, 2 that it
    // carries IPv6 as well.
    auto gateways = [&] {
        const QJsonObject tun = inboundTagged(obj(manager.buildConfig(profile, TunnelMode::TUN)), "tun-in");
        return tun.value("settings").toObject().value("gateway").toArray().size();
    };
    // IPv6 counts as present when net/if_inet6 exists and disable_ipv6 doesn't say 1. A missing
    // disable_ipv6 file doesn't switch it off, so the last case still gets 2 gateways. A nullptr
    // means that the file isn't written.
    const struct {
        bool ifInet6;
        const char *disabled;
        qsizetype gateways;
    } cases[] = {
        {false, nullptr, 1},
        {true, "1\n", 1},
        {true, "0\n", 2},
        {true, nullptr, 2},
    };
    for (const auto &c : cases) {
        // A new directory for each case, so that a file written for one case can't change the
        // result of the next. procRoot points the check there instead of to the machine's real
        // /proc, which would make the results depend on the host.
        QTemporaryDir proc;
        manager.assembly().procRoot = proc.path();
        if (c.ifInet6)
            writeFile(proc.filePath("net/if_inet6"), "00000000000000000000000000000001 01 80 10 80 lo\n");
        if (c.disabled)
            writeFile(proc.filePath("sys/net/ipv6/conf/all/disable_ipv6"), c.disabled);
        EXPECT_EQ(gateways(), c.gateways) << c.ifInet6 << (c.disabled ? c.disabled : "-");
    }
}

} // namespace
