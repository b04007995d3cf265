// A connection manager wired as the controller wires it, in a private data
// folder, over a core client whose child is the scripted core (or, when a
// test points it there, the real tavrine-core).
#pragma once

#include "LoopbackPorts.h"
#include "SocketPeer.h"
#include "TestSupport.h"
#include "connection/ConnectionManager.h"
#include "connection/CoreClient.h"
#include "engine/ConnectionOptions.h"
#include "identity/DeviceIdentity.h"
#include "lang/Lang.h"
#include "profiles/ProfileRepository.h"
#include "settings/Settings.h"
#include "traffic/TrafficStats.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <memory>

namespace tavrine::test {

// A VMess server without TLS; loopback addresses pass the plaintext check.
inline Profile vmessProfile(const QString &address, int port, const QString &id = QStringLiteral("p1"))
{
    // Address and port go into both the outbound and the profile itself, so change them together.
    Outbound outbound;
    outbound.protocol = Protocol::Vmess;
    outbound.address = address;
    outbound.port = port;
    outbound.credential = QStringLiteral("27848739-7e62-4138-9fd3-098a63964b6b");
    outbound.encryption = QStringLiteral("auto");
    Profile profile;
    profile.id = id;
    profile.name = QStringLiteral("Loopback VMess");
    profile.outbound = outbound;
    profile.address = address;
    profile.port = port;
    return profile;
}

// Starts program (a Python interpreter) listening on 127.0.0.1:port, as
// another program holding our port; true once it listens.
inline bool holdPort(QProcess &holder, int port, const QString &program = QStringLiteral("/usr/bin/python3"))
{
    // The script prints only after listen(), so output means that the port is held. If the bind
    // fails, Python exits with nothing on its standard output and the wait gives false. The sleep
    // ends the hold after 60 seconds.
    holder.start(program,
                 {QStringLiteral("-c"),
                  QStringLiteral("import socket,time\ns=socket.socket()\ns.bind(('127.0.0.1',%1))\n"
                                 "s.listen()\nprint('up',flush=True)\ntime.sleep(60)")
                      .arg(port)});
    return holder.waitForReadyRead(5000);
}

// Member order matters: the data folder comes first because the paths below are built from it, and
// the manager comes after the settings, repository, options, statistics and core it is given.
// Destruction runs the other way, so the manager goes before them. SetUp() leaves one loopback
// profile selected in proxy-only mode.
class ManagerFixture : public testing::Test {
public:
    TempDataDir data;
    // Set for the whole life of the fixture; coreRequests() reads this same file back.
    EnvOverride scriptLog {"SCRIPTED_LOG", data.file(QStringLiteral("requests.log")).toUtf8()};
    Settings settings {data.file(QStringLiteral("settings.json"))};
    ProfileRepository repository {data.file(QStringLiteral("profiles.json")), DeviceIdentity {}};
    ConnectionOptions options {settings};
    RoutingStore routingStore;
    TrafficStats trafficStats {data.file(QStringLiteral("traffic.json"))};
    CoreClient core;
    ConnectionManager manager {settings, repository, options, trafficStats, core};
    std::unique_ptr<SocketPeer> peer;
    QList<int> states;

    void SetUp() override
    {
        Lang::setRussian(false);
        core.setExecutable(scriptedCore(), data.path());
        // Records the state at each status change, so a test can compare the whole path: a connect
        // followed by a disconnect reads 1, 2, 3, 0. Connected before select() and the settings
        // below, so clear the list to look at one step alone.
        QObject::connect(&manager, &ConnectionManager::statusChanged, &manager,
                         [this] { states << int(manager.state()); });
        select(vmessProfile(QStringLiteral("127.0.0.1"), 10086));
        settings.set(SettingsKey::DesktopTunnelMode, QStringLiteral("PROXY_ONLY"));
        // Ports are picked anew for each test, so a listener on a fixed port doesn't collide with
        // them.
        settings.set(SettingsKey::LocalSocksPort, freePort());
        settings.set(SettingsKey::LocalHttpPort, freePort());
    }

    void TearDown() override
    {
        // The manager is shut down while the core client it works through is still up.
        manager.shutdown();
        core.shutdown();
    }

    // The routing profile applies to the servers added by hand.
    void useRouting(const RoutingProfile &profile)
    {
        // The selection is by name, so selected must equal the name of the profile in the entry.
        // The options are given a pointer to routingStore, which is why it is a member and not a
        // local.
        RoutingOwner owner;
        owner.id = RoutingStore::ServerList;
        owner.enabled = true;
        owner.selected = profile.name;
        RoutingEntry entry;
        entry.profile = profile;
        owner.profiles = {entry};
        routingStore.owners = {owner};
        options.routingStore = &routingStore;
    }

    // Replaces the whole profile list, so a second call leaves only the new profile. An empty
    // string from mutate() is success; any other text fails the test.
    void select(const Profile &profile)
    {
        ASSERT_EQ(repository.mutate([&](StoredData &d) {
            d.profiles = {profile};
            d.selectedProfileId = profile.id;
        }),
                  QString());
    }

    // Service transport through a scripted service that greets with the
    // given rights.
    void useService(bool elevated)
    {
        // Each answer carries the id of its request. Only hello reports the rights; every other
        // method succeeds with an empty result.
        peer = std::make_unique<SocketPeer>([elevated](const QJsonObject &r) {
            const qint64 id = r.value(QStringLiteral("id")).toInteger();
            if (r.value(QStringLiteral("method")) == QStringLiteral("hello"))
                return PeerAnswer::result({{QStringLiteral("elevated"), elevated}}, id);
            return PeerAnswer::result({}, id);
        });
        core.setSocketPath(peer->path());
        core.useService(true);
        // The peer must be listening and its path set before the switch to the service. This waits
        // for the first request to reach the peer.
        waitUntil([this] { return !peer->requests.isEmpty(); });
        // The condition never holds, so this simply runs the event loop for 100 ms, giving the
        // client time to handle the reply.
        waitUntil([] { return false; }, 100);
    }

    // Lists the methods logged by the scripted core, one per line, then those the peer received.
    // The order is true within each source but not between the two. Greetings and heartbeats are
    // dropped, so they don't disturb comparisons.
    QStringList coreRequests() const
    {
        QStringList methods = QString::fromUtf8(readFile(data.file(QStringLiteral("requests.log"))))
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (peer)
            for (const QJsonObject &r : peer->requests)
                methods << r.value(QStringLiteral("method")).toString();
        methods.removeAll(QStringLiteral("hello"));
        methods.removeAll(QStringLiteral("heartbeat"));
        return methods;
    }

    // Disconnected counts as settled, so this is true at once before a connect has begun. Call it
    // after connectSelected(), then check which of the two states was reached; false means neither
    // came within ms.
    bool settled(int ms = 10000)
    {
        return waitUntil(
            [this] {
            const auto s = manager.state();
            return s == ConnectionManager::Connected || s == ConnectionManager::Disconnected;
            },
            ms);
    }
};

} // namespace tavrine::test
