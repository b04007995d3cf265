// The user's connection settings in the form the engine configuration
// needs: tunnel mode, local inbound and proxies with their accounts,
// subscription defaults, geo download User-Agents, and the state the routing
// of a profile depends on.
// Settings are read at every call and never cached.
#pragma once

#include "engine/LocalInbound.h"
#include "engine/TunnelMode.h"
#include "engine/steps/ConfigTweaks.h"
#include "model/Models.h"
#include "model/SubscriptionDefaults.h"
#include "routing/RoutingStore.h"

#include <QString>
#include <functional>
#include <optional>

namespace tavrine {

class Settings;

// A positive routing decision for one server.
struct ActiveRouting {
    // A copy of the owner's selected entry, as the user has it.
    RoutingEntry entry;
    QString ownerId;
    // The server is a whole engine configuration: its routing profile only
    // supplies the geo folder, no rules or DNS.
    bool jsonServer = false;
};

class ConnectionOptions {
public:
    explicit ConnectionOptions(Settings &settings);

    // Hooks bound by the controller after construction. Each has a harmless
    // default, and a hook set to an empty function is treated as unbound.
    std::function<QString(const QString &profileId)> geoDirOf = [](const QString &) { return QString(); };
    std::function<bool(const QString &ownerId)> jsonOwner = [](const QString &) { return false; };

    // Wins over desktop_tunnel_mode while set (TUN when running headless).
    std::optional<TunnelMode> modeOverride;
    // The routing manager's store; null until routing.json has been loaded.
    const RoutingStore *routingStore = nullptr;
    // The next connection goes without the routing profile.
    bool skipRouting = false;

    TunnelMode tunnelMode() const;
    // The SOCKS inbound "tun-in" of SYSTEM_PROXY and PROXY_ONLY.
    LocalInbound proxyModeInbound(const Profile *profile);
    // The extra local proxies of a TUN-mode connection; always present,
    // since the SOCKS proxy always is.
    std::optional<LocalProxy> localProxy(const Profile *profile);
    // The account of the local "socks" or "http" inbound under its
    // authorization setting; may generate and store credentials.
    ProxyAccount inboundAccount(const QString &kind, const Profile *profile);
    // The generated credentials of "socks" or "http", made once from the
    // system's secure random source and then kept in the settings.
    ProxyAccount autoProxyCredentials(const QString &kind);

    // What subscription downloads use where a subscription has no value of
    // its own; the repository's defaults hook calls it.
    SubscriptionDefaults subscriptionDefaults() const;

    // Why per-app routing cannot be used in this mode, provider and custom
    // template: "provider", "custom", "systemProxy", "proxyOnly", or empty.
    static QString perAppLimit(const QString &mode, const QString &provider, const QString &custom);
    // The User-Agent of geo file downloads for a preset name; unknown
    // presets get the "chrome-win" string.
    static QString geoUserAgent(const QString &preset);

    // What the settings and the server's routing profile add to a built
    // configuration; a delay test gets only fragmentation and mux. The
    // record is assembled by the configuration steps (ConnectionTweaks). A
    // connect passes the mode it builds for: the setting may change while
    // it waits for geo files.
    ConfigTweaks configTweaks(const Profile *profile, bool forDelayTest, std::optional<TunnelMode> mode = std::nullopt);

    // The routing owner of a server: its subscription, or "0" for servers
    // added by hand.
    static QString ownerOf(const Profile &profile);
    // Whether a routing profile applies to the server, and which one.
    std::optional<ActiveRouting> routingFor(const Profile *profile) const;

private:
    Settings &m_settings;
};

} // namespace tavrine
