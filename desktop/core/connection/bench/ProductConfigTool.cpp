// Prints the configuration the desktop program builds with default settings
// for one VMess server, so that benches of the native side measure what
// users run rather than a configuration of their own:
//   tavrine_product_config FOLDER MODE PROVIDER SERVER PORT UUID
// FOLDER stands for the user's configuration folder: the settings file
// (none there means default settings) and the logs the engine then writes
// live in it, so it has to outlive the connection. MODE is written as
// desktop_tunnel_mode stores it, PROVIDER as desktop_tun_provider.
#include "connection/ConfigAssembly.h"
#include "engine/ConnectionOptions.h"
#include "engine/TunnelMode.h"
#include "settings/Settings.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

using namespace tavrine;

int main(int argc, char **argv)
{
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s FOLDER MODE PROVIDER SERVER PORT UUID\n", argv[0]);
        return 2;
    }
    const QDir home(QString::fromUtf8(argv[1]));
    qputenv("XDG_CONFIG_HOME", home.absolutePath().toUtf8());
    QCoreApplication app(argc, argv);
    const TunnelMode mode = TunnelMode::fromName(QString::fromUtf8(argv[2]));
    if (mode.name() != QString::fromUtf8(argv[2])) {
        std::fprintf(stderr, "unknown mode %s\n", argv[2]);
        return 2;
    }
    Settings settings(home.filePath(QStringLiteral("settings.json")));
    settings.set(SettingsKey::DesktopTunnelMode, mode.name());
    settings.set(SettingsKey::DesktopTunProvider, QString::fromUtf8(argv[3]));

    Outbound outbound;
    outbound.protocol = Protocol::Vmess;
    outbound.address = QString::fromUtf8(argv[4]);
    outbound.port = QString::fromUtf8(argv[5]).toInt();
    outbound.credential = QString::fromUtf8(argv[6]);
    outbound.encryption = QStringLiteral("auto");
    Profile profile;
    profile.id = QStringLiteral("bench");
    profile.name = QStringLiteral("Bench VMess");
    profile.outbound = outbound;
    profile.address = outbound.address;
    profile.port = outbound.port;

    ConnectionOptions options(settings);
    ConfigAssembly assembly(settings, options);
    const QByteArray config = assembly.build(profile, mode).toUtf8();
    if (config.isEmpty()) {
        std::fprintf(stderr, "no configuration built\n");
        return 1;
    }
    std::fwrite(config.constData(), 1, static_cast<size_t>(config.size()), stdout);
    return 0;
}
