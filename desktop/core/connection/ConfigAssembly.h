// The one engine configuration of a connection: which builder steps run, in
// which order and with which arguments for the chosen server and tunnel
// mode, plus the DNS server the TUN interface is given and the local ports
// a failed start is checked against. Settings are read afresh on every call.
#pragma once

#include "engine/TunnelMode.h"
#include "model/Models.h"

#include <QList>
#include <QString>

namespace tavrine {

class ConnectionOptions;
class Settings;

class ConfigAssembly {
public:
    // The loopback SOCKS account an outside TUN provider feeds the engine
    // through.
    struct ProviderSocks {
        QString provider;
        int port = 0;
        QString user;
        QString password;
    };

    ConfigAssembly(Settings &settings, ConnectionOptions &options);

    // The configuration text of a connection to the profile in this mode.
    QString build(const Profile &profile, TunnelMode mode);
    // The IPv4 address of the DNS server the TUN interface is given.
    QString tunDnsServer(const Profile *profile) const;
    // The local listening ports of a configuration, first seen first, the
    // watch and server-check inbounds' left out (theirs are fresh each time).
    static QList<quint16> fixedInboundPorts(const QString &config);

    // The account made by the latest build that used a TUN provider.
    const ProviderSocks &providerSocks() const { return m_providerSocks; }

    // Where the TUN step looks for the machine's IPv6; tests point it
    // elsewhere.
    QString procRoot = QStringLiteral("/proc");

private:
    Settings &m_settings;
    ConnectionOptions &m_options;
    ProviderSocks m_providerSocks;
};

} // namespace tavrine
