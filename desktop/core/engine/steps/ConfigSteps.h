// The tweaks pipeline and the steps it is made of (routing profile rules and
// DNS, torrent bypass, local DNS, local proxies), and the configuration of a
// delay measurement. Each step maps a configuration to a configuration and
// never fails: members of the wrong type read as empty.
#pragma once

#include "engine/steps/ConfigTweaks.h"
#include "model/Models.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace tavrine::EngineConfigBuilder {

// Applies the tweaks in their fixed order: fragment and noises, mux, routing
// profile, torrent bypass, local DNS, extra local proxies, sniffing, DNS
// through the tunnel. With nothing to do the input comes back byte for byte.
QString applyTweaks(const QString &config, const ConfigTweaks &tweaks);
// The noise objects of the "fragment" outbound (possibly none).
QJsonArray noiseEntries(const FragmentSettings &fragment);
// Whether an outbound may be given a "mux" member.
bool muxCompatible(const QJsonObject &outbound);

// Writes a routing profile (tweaks.routing, present) into the configuration.
QJsonObject withRouting(QJsonObject config, const ConfigTweaks &tweaks);
// Drops geoip/geosite entries whose code the given geo files lack.
QStringList withKnownTags(const QStringList &entries, const std::optional<QSet<QString>> &geoip,
                          const std::optional<QSet<QString>> &geosite);

// A DNS server of a routing profile: a DoH URL (string), an object with
// "address" and port 53, or undefined for none.
QJsonValue dnsServer(const QString &type, const QString &domain, const QString &ip);
QJsonObject withDomains(const QJsonValue &server, const QStringList &domains);
// The "dns" section made from a routing profile.
QJsonObject profileDns(const QJsonObject &dns, const RoutingProfile &profile, const QStringList &remoteDomains,
                       const QStringList &domesticDomains, const QString &queryStrategy);

// The loopback DNS inbound "dns-in" and the two rules that hand DNS queries
// to a DNS outbound.
QJsonObject withLocalDns(QJsonObject config, int port);
// Torrent traffic goes direct: by process, by protocol and by port.
QJsonObject withTorrentBypass(QJsonObject config, const QStringList &clients);

// A configuration that sends every connection to one outbound of the
// profile (the first proxy outbound when tag is empty), for a delay
// measurement or a relay download.
QString buildForDelayTest(const Profile &profile, const QString &tag);
// The rules that traffic re-entering through loopback outbounds still needs,
// then the loopback catch-all rule.
QJsonArray loopbackRules(const QJsonObject &config, const QStringList &loopbackTags);

} // namespace tavrine::EngineConfigBuilder
