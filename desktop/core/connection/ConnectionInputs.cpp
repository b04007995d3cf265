/*
 * Each answer follows the same order: an override or a bound hook decides first, and only without
 * one are the stored settings read. A bound proxy hook replaces the fallback entirely, so the
 * ports and the LAN flag below are then not consulted.
 */
#include "connection/ConnectionInputs.h"

#include "settings/Settings.h"

namespace tavrine {

std::optional<RoutingProfile> ConnectionInputs::routingFor(const Profile *profile) const
{
    // With no profile this returns before routingOf, so that hook gets no null from here.
    if (skipRouting || !profile)
        return std::nullopt;
    return routingOf(profile);
}

TunnelMode ConnectionInputs::tunnelMode(const Settings &settings) const
{
    return modeOverride ? *modeOverride : TunnelMode::fromName(settings.text(QStringLiteral("desktop_tunnel_mode")));
}

LocalInbound ConnectionInputs::proxyInbound(const Settings &settings, const Profile *profile) const
{
    // The hook receives the profile unchecked, so it has to cope with null if a caller passes it.
    if (proxyModeInbound)
        return proxyModeInbound(profile);
    LocalInbound inbound;
    inbound.kind = LocalInbound::ProxySocks;
    inbound.port = settings.number(QStringLiteral("local_socks_port"));
    inbound.allowLan = settings.flag(QStringLiteral("allow_lan"));
    return inbound;
}

LocalProxy ConnectionInputs::localProxies(const Settings &settings, const Profile *profile) const
{
    if (localProxy)
        return localProxy(profile);
    LocalProxy proxies;
    proxies.socks = ProxyInbound{settings.number(QStringLiteral("local_socks_port")), {}, {}};
    // With local_http off, proxies.http keeps its default value.
    if (settings.flag(QStringLiteral("local_http")))
        proxies.http = ProxyInbound{settings.number(QStringLiteral("local_http_port")), {}, {}};
    proxies.allowLan = settings.flag(QStringLiteral("allow_lan"));
    return proxies;
}

} // namespace tavrine
