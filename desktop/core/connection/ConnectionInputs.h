// What a connection takes from the user's connection options beyond the
// flat settings: the tunnel-mode override, the routing profile that applies
// to a server and its geo folder, the local inbound of the proxy modes and
// the extra local proxies of the TUN modes. The controller binds the hooks to
// the services that own these answers; the defaults are the plain reading of
// the settings with no routing profile and no proxy accounts.
#pragma once

#include "engine/LocalInbound.h"
#include "engine/TunnelMode.h"
#include "model/Models.h"
#include "routing/RoutingProfile.h"

#include <QString>
#include <functional>
#include <optional>

namespace tavrine {

class Settings;

struct ConnectionInputs
{
    // When set, the connection's mode instead of desktop_tunnel_mode (the
    // controller sets TUN in headless mode).
    std::optional<TunnelMode> modeOverride;
    // While set, no routing profile applies: set when a profile's geo files
    // are missing, cleared by a toggle, a disconnect and a drop.
    bool skipRouting = false;

    // The routing profile that applies to the server, ignoring skipRouting.
    std::function<std::optional<RoutingProfile>(const Profile *)> routingOf =
        [](const Profile *) { return std::optional<RoutingProfile>(); };
    // The folder of a routing profile's geo files.
    std::function<QString(const QString &profileId)> geoDirOf = [](const QString &) { return QString(); };
    // Unset: a SOCKS inbound on local_socks_port without account.
    std::function<LocalInbound(const Profile *)> proxyModeInbound;
    // Unset: SOCKS on local_socks_port, HTTP on local_http_port while
    // local_http is on, no accounts.
    std::function<LocalProxy(const Profile *)> localProxy;

    // routingOf unless skipRouting is set.
    std::optional<RoutingProfile> routingFor(const Profile *profile) const;
    TunnelMode tunnelMode(const Settings &settings) const;
    LocalInbound proxyInbound(const Settings &settings, const Profile *profile) const;
    LocalProxy localProxies(const Settings &settings, const Profile *profile) const;
};

} // namespace tavrine
