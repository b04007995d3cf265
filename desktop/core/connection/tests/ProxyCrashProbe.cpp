// A program that connects in SYSTEM_PROXY mode over the scripted core and
// then waits to be killed, as a crashing tavrine would; with --start it does
// what the program's start does with a backup left behind. The data folder
// comes from the environment the test gives it.
#include "connection/ConnectionManager.h"
#include "connection/CoreClient.h"
#include "engine/ConnectionOptions.h"
#include "identity/DeviceIdentity.h"
#include "model/AppPaths.h"
#include "profiles/ProfileRepository.h"
#include "settings/Settings.h"
#include "systemproxy/SystemProxy.h"
#include "traffic/TrafficStats.h"

#include <QCoreApplication>
#include <cstdio>

using namespace tavrine;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (app.arguments().contains(QStringLiteral("--start")))
        return SystemProxy::restoreStaleBackup() ? 0 : 1;

    Settings settings;
    ProfileRepository repository(AppPaths::dataDir() + QStringLiteral("/profiles.json"), DeviceIdentity {});
    ConnectionOptions options(settings);
    TrafficStats traffic;
    CoreClient core;
    core.setExecutable(app.arguments().value(1), QCoreApplication::applicationDirPath());
    ConnectionManager manager(settings, repository, options, traffic, core);

    Outbound outbound;
    outbound.protocol = Protocol::Vmess;
    outbound.address = QStringLiteral("127.0.0.1");
    outbound.port = 10086;
    outbound.credential = QStringLiteral("27848739-7e62-4138-9fd3-098a63964b6b");
    Profile profile;
    profile.id = QStringLiteral("p1");
    profile.name = QStringLiteral("Loopback VMess");
    profile.outbound = outbound;
    repository.mutate([&](StoredData &d) {
        d.profiles = {profile};
        d.selectedProfileId = profile.id;
    });
    settings.set(SettingsKey::DesktopTunnelMode, QStringLiteral("SYSTEM_PROXY"));
    settings.set(SettingsKey::LocalHttpPort, app.arguments().value(2).toInt());
    settings.set(SettingsKey::LocalSocksPort, app.arguments().value(3).toInt());

    QObject::connect(&manager, &ConnectionManager::statusChanged, &manager, [&] {
        if (manager.state() == ConnectionManager::Connected) {
            std::printf("connected\n");
            std::fflush(stdout);
        }
    });
    manager.connectSelected();
    return app.exec();
}
