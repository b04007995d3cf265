/*
 * Produces the JSON configuration of one connection by passing its text through a chain of steps.
 * It first decides how traffic enters (a proxy-mode inbound, a loopback SOCKS account for an
 * outside TUN provider, or the engine's own TUN), then builds the base from the profile and layers
 * tweaks, TUN settings, IP-mode flags, app rules, helper inbounds and logs on it. The steps after
 * the base take the whole text and return it changed, so later ones see what earlier ones added. A
 * finished configuration can also be read back for the ports another program might hold.
 */
#include "connection/ConfigAssembly.h"

#include "connection/Neighbours.h"
#include "engine/ConnectionOptions.h"
#include "engine/EngineConfigBuilder.h"
#include "engine/EngineTags.h"
#include "engine/steps/ConfigSteps.h"
#include "engine/steps/ConfigTweaks.h"
#include "engine/steps/DesktopConfig.h"
#include "engine/steps/Ipv4Routes.h"
#include "model/AppPaths.h"
#include "settings/Settings.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QUuid>

namespace tavrine {

using conn::LogTag;

namespace {

QJsonObject parse(const QString &text)
{
    // Broken JSON and a root that isn't an object both give an empty object, so readers find no
    // keys instead of having to handle an error.
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    return doc.isObject() ? doc.object() : QJsonObject();
}

QString withTopLevelFlag(const QString &config, const QString &key)
{
    // Text that isn't a JSON object would come back holding nothing but this flag, so this must
    // run on a configuration that is already built.
    QJsonObject root = parse(config);
    root.insert(key, true);
    return QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Compact));
}

bool isIpv4(const QString &text)
{
    const QString trimmed = text.trimmed();
    return !trimmed.contains(QLatin1Char('/')) && Cidr::parse(trimmed + QStringLiteral("/32")).has_value();
}

// A loopback account nobody else knows: a port the system just handed out
// and two random 16-character names.
struct LoopbackAccount {
    int port = 0;
    QString user;
    QString password;
};

LoopbackAccount newLoopbackAccount()
{
    LoopbackAccount account;
    QTcpServer probe;
    // Port 0 asks the system for a free port. If listening fails, the account keeps port 0.
    if (probe.listen(QHostAddress::LocalHost, 0))
        account.port = probe.serverPort();
    // The probe has to let go of the port before the engine can listen on it.
    probe.close();
    account.user = QUuid::createUuid().toString(QUuid::Id128).left(16);
    account.password = QUuid::createUuid().toString(QUuid::Id128).left(16);
    return account;
}

// The machine has no IPv6: no interface list, or the switch says "1".
bool ipv6Off(const QString &procRoot)
{
    if (!QFile::exists(procRoot + QStringLiteral("/net/if_inet6")))
        return true;
    QFile disabled(procRoot + QStringLiteral("/sys/net/ipv6/conf/all/disable_ipv6"));
    // The trim removes the newline the kernel ends the value with. A switch that can't be read
    // counts as IPv6 being on.
    return disabled.open(QIODevice::ReadOnly) && disabled.readAll().trimmed() == "1";
}

} // namespace

ConfigAssembly::ConfigAssembly(Settings &settings, ConnectionOptions &options)
    : m_settings(settings)
    , m_options(options)
{ }

QString ConfigAssembly::build(const Profile &profile, TunnelMode mode)
{
    const QString providerSetting = m_settings.text(SettingsKey::DesktopTunProvider);
    // In a TUN mode, a value other than these two means the engine's own TUN.
    const bool provider = mode.usesTun()
        && (providerSetting == QLatin1String("SINGBOX") || providerSetting == QLatin1String("TUN2PROXY"));

    LocalInbound inbound;
    if (!mode.usesTun()) {
        inbound = m_options.proxyModeInbound(&profile);
    } else if (provider) {
        const LoopbackAccount account = newLoopbackAccount();
        inbound.kind = LocalInbound::ProviderSocks;
        inbound.port = account.port;
        inbound.user = account.user;
        inbound.password = account.password;
        // The same account the inbound gets, so whoever reads providerSocks() logs in with what
        // the engine expects.
        m_providerSocks = {providerSetting, account.port, account.user, account.password};
    } else {
        inbound.kind = LocalInbound::EngineTun;
    }

    ConfigTweaks tweaks = m_options.configTweaks(&profile, false, mode);
    if (provider)
        tweaks.torrentClients.clear();
    // This mode needs an HTTP inbound on LocalHttpPort whatever the LocalHttp switch says, because
    // startCore points the desktop at that port. Proxies already in the tweaks are kept and only
    // their HTTP part is replaced; without them the LAN choice comes straight from the settings.
    if (mode.setsSystemProxy()) {
        LocalProxy proxies;
        if (tweaks.localProxy)
            proxies = *tweaks.localProxy;
        else
            proxies.allowLan = m_settings.flag(SettingsKey::AllowLan);
        proxies.http = ProxyInbound {m_settings.number(SettingsKey::LocalHttpPort), {}, {}};
        tweaks.localProxy = proxies;
    } else if (!mode.usesTun() && m_settings.flag(SettingsKey::LocalHttp)) {
        // The HTTP inbound the user switched on, beside the SOCKS inbound
        // that is this mode's own "tun-in".
        if (const std::optional<LocalProxy> wanted = m_options.localProxy(&profile); wanted && wanted->http) {
            // Only the HTTP part and the LAN choice are taken over; SOCKS is already served by
            // "tun-in".
            LocalProxy proxies;
            proxies.http = wanted->http;
            proxies.allowLan = wanted->allowLan;
            tweaks.localProxy = proxies;
        }
    }

    QString config = EngineConfigBuilder::build(profile, inbound);
    config = EngineConfigBuilder::applyTweaks(config, tweaks);

    const QString ipMode = m_settings.text(SettingsKey::IpMode);
    const bool ipv4Only = ipMode == QLatin1String("IPV4");
    const int mtuSetting = m_settings.number(SettingsKey::VpnMtu);
    // A setting of 0 or less becomes 1500, while 1400 stays 1400.
    const int mtu = mtuSetting < 1 ? 1500 : mtuSetting;
    if (mode.usesTun()) {
        if (provider) {
            DesktopConfig::TunProvider record;
            record.provider =
                providerSetting == QLatin1String("SINGBOX") ? QStringLiteral("singbox") : QStringLiteral("tun2proxy");
            record.stack = m_settings.text(SettingsKey::DesktopTunStack).toLower();
            record.mtu = mtu;
            record.dns = tunDnsServer(&profile);
            record.excluded = m_settings.text(SettingsKey::ExcludedRoutes);
            record.perAppMode = m_settings.text(SettingsKey::PerAppMode);
            record.apps = m_settings.value(SettingsKey::PerAppPackages).toStringList();
            record.block = m_settings.value(SettingsKey::PerAppBlock).toStringList();
            if (record.provider == QLatin1String("singbox"))
                record.custom = m_settings.text(SettingsKey::DesktopTunCustom).trimmed();
            // This only logs: the build goes on, and the app list stays in the record. A block
            // list is different, as connectStep refuses to connect with one under tun2proxy.
            if (record.provider == QLatin1String("tun2proxy") && record.perAppMode != QLatin1String("OFF")
                && !record.apps.isEmpty())
                conn::log(LogTag::Tun, false,
                          QStringLiteral("per-app proxying isn't available with tun2proxy; choose sing-box or the "
                                         "engine's own TUN for it"));
            config = DesktopConfig::withTunProvider(config, record, ipv4Only);
        } else {
            // Either switch is enough to give the adapter a DNS server; with both off it is passed
            // an empty string.
            const bool wantDns =
                m_settings.flag(SettingsKey::DesktopTunDns) || m_settings.flag(SettingsKey::DnsThroughVpn);
            config = DesktopConfig::withWindowsTun(config, mtu, wantDns ? tunDnsServer(&profile) : QString(),
                                                   m_settings.text(SettingsKey::ExcludedRoutes), ipv4Only);
        }
        // Comes after both branches because it edits the TUN part they have just written.
        if (ipv6Off(procRoot))
            config = DesktopConfig::withoutTunIpv6(config);
        if (ipMode == QLatin1String("IPV4_IPV6"))
            config = withTopLevelFlag(config, QStringLiteral("tavrineRestoreIPv6Names"));
    }
    // Unlike the flag above, this step and the IPv4-only flag apply in proxy mode as well.
    if (ipMode == QLatin1String("IPV6"))
        config = EngineConfigBuilder::preferIpv6(config);
    if (ipv4Only)
        config = withTopLevelFlag(config, QStringLiteral("tavrineIPv4Only"));
    // With an outside provider the app and block lists already travel in its record, so the engine
    // gets no app rules of its own.
    if (!provider) {
        config = DesktopConfig::withPerApp(config, m_settings.text(SettingsKey::PerAppMode),
                                           m_settings.value(SettingsKey::PerAppPackages).toStringList());
        config = DesktopConfig::withBlockedApps(config, m_settings.value(SettingsKey::PerAppBlock).toStringList());
    }
    // Port 0 means there is no watch inbound yet; one that exists is kept and not doubled.
    if (DesktopConfig::watchPort(config) == 0) {
        const LoopbackAccount watch = newLoopbackAccount();
        config = DesktopConfig::withWatchInbound(config, watch.port, watch.user, watch.password);
    }
    // A second account, so the check inbound shares neither port nor password with the watch
    // inbound.
    const LoopbackAccount check = newLoopbackAccount();
    config = DesktopConfig::withServerCheckInbound(config, check.port, check.user, check.password);
    const QString logs = AppPaths::logsDir();
    return EngineConfigBuilder::withLogs(config, logs + QStringLiteral("/engine-error.log"),
                                         logs + QStringLiteral("/engine-access.log"),
                                         m_settings.text(SettingsKey::CoreLogLevel));
}

// The first source that fits wins: the built-in resolver if DNS goes through the VPN, the routing
// profile's remote DNS, the server's own JSON if that is switched on, the VpnDns setting, and the
// built-in resolver again as the last resort. A host name or a range in the routing profile or in
// VpnDns isn't a bare IPv4 address and falls through to the next source. Without a profile the two
// middle sources that depend on it are skipped.
QString ConfigAssembly::tunDnsServer(const Profile *profile) const
{
    if (m_settings.flag(SettingsKey::DnsThroughVpn))
        return EngineConfigBuilder::primaryResolver;
    if (profile) {
        if (const std::optional<ActiveRouting> routing = m_options.routingFor(profile);
            routing && isIpv4(routing->entry.profile.remoteDnsIp))
            return routing->entry.profile.remoteDnsIp.trimmed();
    }
    if (profile && m_settings.flag(SettingsKey::DnsFromJson)) {
        if (const QString dns = EngineConfigBuilder::jsonDnsServer(profile->engineJson); !dns.isEmpty())
            return dns;
    }
    if (const QString dns = m_settings.text(SettingsKey::VpnDns); isIpv4(dns))
        return dns.trimmed();
    return EngineConfigBuilder::primaryResolver;
}

QList<quint16> ConfigAssembly::fixedInboundPorts(const QString &config)
{
    QList<quint16> ports;
    for (const QJsonValue &value : parse(config).value(QLatin1String("inbounds")).toArray()) {
        if (!value.isObject())
            continue;
        const QJsonObject inbound = value.toObject();
        const QString tag = inbound.value(QLatin1String("tag")).toString();
        if (tag == DesktopConfig::WatchTag || tag == DesktopConfig::CheckTag)
            continue;
        const QString protocol = inbound.value(QLatin1String("protocol")).toString();
        if (protocol != QLatin1String("socks") && protocol != QLatin1String("http")
            && protocol != QLatin1String("mixed"))
            continue;
        // A missing port, or one written as text, reads as 0 and is dropped by the range test:
        // 1080 is kept, "1080-1090" is not.
        const double port = inbound.value(QLatin1String("port")).toDouble(0);
        if (port < 1 || port > 65535)
            continue;
        // Two inbounds on one port are listed once, so that port is probed once after a failed
        // start.
        if (!ports.contains(quint16(port)))
            ports.append(quint16(port));
    }
    return ports;
}

} // namespace tavrine
