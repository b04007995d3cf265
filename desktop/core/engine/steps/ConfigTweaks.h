// What the user's settings and the server's routing profile add to a built
// engine configuration, gathered into one record at the moment of building.
#pragma once

#include "engine/LocalInbound.h"
#include "routing/RoutingProfile.h"
#include "settings/TweakSettings.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace tavrine {

class Settings;

struct ConfigTweaks {
    FragmentSettings fragment;
    MuxSettings mux;
    std::optional<LocalProxy> localProxy;
    std::optional<RoutingProfile> routing;
    // Lower-cased codes of the profile's geo files; absent when a file is
    // missing or unreadable, so its rules are kept as written.
    std::optional<QSet<QString>> geoipTags;
    std::optional<QSet<QString>> geositeTags;
    QString queryStrategy; // "UseIPv4" or "UseIP" with a routing profile
    bool sniffing = true;
    std::optional<int> localDnsPort;
    bool dnsThroughVpn = false;
    bool torrentBypass = false;
    QStringList torrentClients;
};

// Process names of torrent clients whose traffic the bypass sends direct.
extern const QStringList TorrentClients;

// What the connection options decide before the settings are read.
struct TweakInputs {
    bool forDelayTest = false;
    // The selected profile of the active routing, only for a server that is
    // not a whole engine configuration.
    std::optional<RoutingProfile> routing;
    // The folder of that profile's geo files; may be empty.
    QString geoDir;
    // The extra local proxies, only when the tunnel mode uses the TUN.
    std::optional<LocalProxy> localProxy;
};

// Reads the settings at the moment of the call.
ConfigTweaks configTweaksFrom(const Settings &settings, const TweakInputs &inputs);

} // namespace tavrine
