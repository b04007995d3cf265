// Every tag, private top-level key and fixed text of the engine
// configuration. Steps find what earlier steps made only through these.
#pragma once

#include "settings/SettingsDefaults.h"
#include "util/PublicResolvers.h"

#include <QLatin1StringView>
#include <QString>
#include <QStringList>

namespace tavrine::EngineConfigBuilder {

// Inbounds.
inline const QString TunTag = QStringLiteral("tun-in");
inline const QString LocalSocksTag = QStringLiteral("local-socks");
inline const QString LocalHttpTag = QStringLiteral("local-http");
inline const QString DnsInTag = QStringLiteral("dns-in");
inline const QString WatchTag = QStringLiteral("tavrine-watch");
inline const QString CheckTag = QStringLiteral("tavrine-check");
inline const QString StandaloneSocksTag = QStringLiteral("socks");
inline const QString StandaloneHttpTag = QStringLiteral("http");

// Outbounds.
inline const QString ProxyTag = QStringLiteral("proxy");
inline const QString DirectTag = QStringLiteral("direct");
inline const QString BlockTag = QStringLiteral("block");
inline const QString DnsOutTag = QStringLiteral("dns-out");
inline const QString FragmentTag = QStringLiteral("fragment");
inline const QString OwnDnsOutTag = QStringLiteral("tavrine-dns-out");
inline const QString RoutingDirectTag = QStringLiteral("tavrine-direct");
inline const QString RoutingBlockTag = QStringLiteral("tavrine-block");
inline const QString Block6Tag = QStringLiteral("tavrine-block6");
inline const QString AppDirectTag = QStringLiteral("tavrine-app-direct");
inline const QString AppBlockTag = QStringLiteral("tavrine-app-block");

// Rule and DNS tags.
inline const QString DnsServerRuleStem = QStringLiteral("tavrine-dns-server");
inline const QString DnsTag = QStringLiteral("tavrine-dns");

// Private top-level keys: read and removed by the core service before the
// engine sees the configuration.
inline const QString TunPlanKey = QStringLiteral("tavrineTun");
inline const QString DnsThroughVpnKey = QStringLiteral("tavrineDnsThroughVpn");
inline const QString IPv4OnlyKey = QStringLiteral("tavrineIPv4Only");
inline const QString RestoreIPv6NamesKey = QStringLiteral("tavrineRestoreIPv6Names");

inline const QString TorrentPorts = QStringLiteral("6881-6889,51413");

// Outbound protocols that carry traffic to a remote server.
inline const QStringList ProxyProtocols = {
    QStringLiteral("vless"),    QStringLiteral("vmess"), QStringLiteral("trojan"), QStringLiteral("shadowsocks"),
    QStringLiteral("hysteria"), QStringLiteral("socks"), QStringLiteral("http")};

// Destinations that a share-link configuration always sends direct.
inline const QStringList PrivateNetworks = {QStringLiteral("10.0.0.0/8"),    QStringLiteral("100.64.0.0/10"),
                                            QStringLiteral("127.0.0.0/8"),   QStringLiteral("169.254.0.0/16"),
                                            QStringLiteral("172.16.0.0/12"), QStringLiteral("192.168.0.0/16"),
                                            QStringLiteral("fc00::/7"),      QStringLiteral("fe80::/10")};

// The two public DNS resolvers the program falls back on, by IPv4 address;
// the first is also the settings' default DNS server, so it has one source.
inline const QString &primaryResolver = SettingsDefaults::PrimaryResolver;
inline const QString &secondaryResolver = PublicResolvers::Secondary;

// The name the engine's own TUN inbound gives its interface.
inline const QString EngineTunName = QStringLiteral("engine0");

} // namespace tavrine::EngineConfigBuilder
