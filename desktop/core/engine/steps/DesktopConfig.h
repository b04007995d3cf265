// Desktop steps of a connection's engine configuration: the TUN inbound or the
// TUN provider object, IPv6 handling, per-app rules, the loopback inbound
// that the watchdog and the exit-IP lookup reach the running engine through,
// and the one through which the server check reaches the server.
// Each step takes configuration text and returns configuration text.
#pragma once

#include "engine/EngineTags.h"

#include <QByteArray>
#include <QNetworkProxy>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace tavrine::DesktopConfig {

inline const QString &TunProviderKey = EngineConfigBuilder::TunPlanKey;
inline const QString TunName = QStringLiteral("Tavrine");
inline const QString TunAddress4 = QStringLiteral("10.199.36.1/30");
inline const QString TunAddress6 = QStringLiteral("fd74:6176:7269::1/126");
inline const QString &Block6Tag = EngineConfigBuilder::Block6Tag;
inline const QString &PerAppDirectTag = EngineConfigBuilder::AppDirectTag;
inline const QString &BlockAppsTag = EngineConfigBuilder::AppBlockTag;
inline const QString &WatchTag = EngineConfigBuilder::WatchTag;
inline const QString &CheckTag = EngineConfigBuilder::CheckTag;

// What the core service needs to run an outside TUN provider program.
struct TunProvider {
    QString provider; // "singbox" or "tun2proxy"
    QString stack; // sing-box TUN stack, lower case
    int mtu = 1500;
    QString dns; // DNS server handed to the provider
    QString excluded; // excluded routes, one per line, as typed
    QString perAppMode; // "OFF", "BYPASS" or "ON"
    QStringList apps;
    QStringList block;
    QString custom; // the user's own sing-box configuration (JSON text)
};

// Where the machine says whether it has IPv6; tests point these elsewhere.
struct Ipv6Probe {
    QString ifInet6 = QStringLiteral("/proc/net/if_inet6");
    QString disableSwitch = QStringLiteral("/proc/sys/net/ipv6/conf/all/disable_ipv6");
};

QString withTunProvider(const QString &config, const TunProvider &provider, bool blockIpv6);
QString withWindowsTun(const QString &config, int mtu, const QString &dns, const QString &excludedRoutes,
                       bool blockIpv6);
QString withoutTunIpv6(const QString &config);
// True when the machine has no IPv6: the interface list is missing, or the
// switch can be read and says "1". An unreadable switch counts as IPv6 present.
bool ipv6Missing(const Ipv6Probe &probe = {});

QString withPerApp(const QString &config, const QString &mode, const QStringList &apps);
QString withBlockedApps(const QString &config, const QStringList &apps);

int watchPort(const QString &config);
QString withWatchInbound(const QString &config, int port, const QString &user, const QString &password);
std::optional<QNetworkProxy> loopbackProxy(const QString &config);
// A SOCKS inbound on the loopback whose every connection goes to the server
// (its outbound, or its balancer), ahead of every routing rule; unchanged
// when the configuration has no server.
QString withServerCheckInbound(const QString &config, int port, const QString &user, const QString &password);
// That inbound as a proxy with its account; none without it.
std::optional<QNetworkProxy> serverCheckProxy(const QString &config);
// {"ip", "country"} from a CDN trace or IP-echo answer; empty when the body
// holds no address.
QVariantMap parseExitIp(const QByteArray &body);

} // namespace tavrine::DesktopConfig
