/*
 * Merges the stored settings with what the caller has already decided into one record for the
 * configuration steps. A delay test leaves early with fragmentation, mux and sniffing alone; a
 * connection goes on to DNS, torrent bypass, routing and local proxies. Options that are off keep
 * the record's defaults.
 */
#include "engine/steps/ConfigTweaks.h"

#include "routing/GeoData.h"
#include "settings/Settings.h"

namespace tavrine {

// The extern declaration in the included header gives this const list external linkage; without it
// the list would be private to this file.
const QStringList TorrentClients {
    QStringLiteral("qbittorrent"),
    QStringLiteral("utorrent"),
    QStringLiteral("bittorrent"),
    QStringLiteral("utweb"),
    QStringLiteral("transmission-qt"),
    QStringLiteral("transmission-gtk"),
    QStringLiteral("transmission-daemon"),
    QStringLiteral("deluge"),
    QStringLiteral("deluged"),
    QStringLiteral("ktorrent"),
    QStringLiteral("tixati"),
    QStringLiteral("biglybt"),
    QStringLiteral("vuze"),
    QStringLiteral("frostwire"),
    QStringLiteral("aria2c"),
    QStringLiteral("fdm"),
    QStringLiteral("motrix"),
    QStringLiteral("picotorrent"),
    QStringLiteral("fragments"),
};

ConfigTweaks configTweaksFrom(const Settings &settings, const TweakInputs &inputs)
{
    ConfigTweaks t;
    t.fragment = settings.fragment();
    t.mux = settings.mux();
    if (inputs.forDelayTest) {
        // A delay test measures the server as the user reaches it:
        // fragmentation and mux as set, sniffing on, nothing else.
        t.sniffing = true;
        return t;
    }
    t.sniffing = settings.flag(SettingsKey::Sniffing);
    // The port doubles as the switch: an absent value means no local DNS.
    if (settings.flag(SettingsKey::LocalDns))
        t.localDnsPort = settings.number(SettingsKey::LocalDnsPort);
    t.dnsThroughVpn = settings.flag(SettingsKey::DnsThroughVpn);
    if (settings.flag(SettingsKey::TorrentBypass)) {
        t.torrentBypass = true;
        t.torrentClients = TorrentClients;
    }
    if (inputs.routing) {
        t.routing = inputs.routing;
        // Without a folder the paths would point at the file system root. Skipping the read leaves
        // both sets absent, so the rules stay unfiltered.
        if (!inputs.geoDir.isEmpty()) {
            t.geoipTags = GeoData::tagSet(inputs.geoDir + QLatin1String("/geoip.dat"));
            t.geositeTags = GeoData::tagSet(inputs.geoDir + QLatin1String("/geosite.dat"));
        }
        // Any text other than exactly "IPV4" gives "UseIP".
        t.queryStrategy = settings.text(SettingsKey::IpMode) == QLatin1String("IPV4") ? QStringLiteral("UseIPv4")
                                                                                      : QStringLiteral("UseIP");
    }
    t.localProxy = inputs.localProxy;
    return t;
}

} // namespace tavrine
