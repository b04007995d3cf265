// The engine configuration builder: turns a stored server and the
// connection's local inbound into the engine's JSON configuration, plus the
// read-only queries other services ask of a configuration. Every function is
// pure and maps text to text (compact JSON, keys sorted); odd input never
// fails, it reads as empty. Only adaptJson writes to the log, what it left
// out.
#pragma once

#include "engine/ConfigJson.h"
#include "engine/EngineTags.h"
#include "engine/LocalInbound.h"
#include "model/Models.h"
#include "util/JsonRead.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

namespace tavrine::EngineConfigBuilder {

using json::wireGuardEndpoint;
using tavrine::ServerAddress;

// --- Pieces of a share-link configuration -----------------------------------

// The one local inbound "tun-in" for the given kind. sniffing is the object
// found in an adapted configuration (none for a share-link server).
QJsonObject localInbound(const LocalInbound &inbound, const std::optional<QJsonObject> &sniffing = std::nullopt,
                         int userLevel = 0);
// The default sniffing of a local inbound: http, tls and quic, route only.
QJsonObject defaultSniffing();
// "policy"."system": traffic counted per inbound and outbound.
QJsonObject statsPolicy();
QJsonObject account(const QString &user, const QString &password);
// The program's DNS outbound; with a dialer it hijacks A and AAAA queries
// and dials everything else through that outbound.
QJsonObject ownDnsOutbound(const QString &tag, const QString &dialer);
// Replaces the "log" section by exactly level, error and access paths.
QString withLogs(const QString &config, const QString &errorPath, const QString &accessPath, const QString &level);

// The engine's outbound object, tagged "proxy", for a share-link server.
QJsonObject outboundJson(const Outbound &outbound);
// A complete configuration for a share-link server: logging, statistics,
// DNS, the local inbound, proxy/direct/block/dns-out and two rules.
QString fromOutbound(const Outbound &outbound, const LocalInbound &inbound);

// --- A whole engine configuration -------------------------------------------

// The entry of the builder: a profile's engine JSON adapted, else its
// share-link server, else the empty text.
QString build(const Profile &profile, const LocalInbound &inbound);

// The supplied configuration with its inbounds replaced by the one local
// inbound, statistics switched on, and rules that named the removed inbounds
// pointed at "tun-in". Webhooks, metrics, the engine's API and outbounds
// that reach local sockets are left out, with a line in the log.
QString adaptJson(const QString &config, const LocalInbound &inbound);

// --- Editable view ----------------------------------------------------------

// The text shown when a server is opened as JSON: indented two blanks per
// level, keys sorted; empty when there is nothing valid to show.
QString editableJson(const Profile &profile);
// A share-link server as a configuration that runs by itself as a local
// SOCKS (10808) and HTTP (10809) proxy.
QString standaloneConfig(const QString &name, const Outbound &outbound);

// --- Queries ----------------------------------------------------------------

// The address to ping: the share link's, else the chosen outbound's server.
std::optional<ServerAddress> serverOf(const Profile &profile, const QString &tag = QString());
// The chosen outbound speaks only UDP (Hysteria, WireGuard).
bool isUdpServer(const Profile &profile, const QString &tag = QString());
// Tags of the outbounds that the configuration's balancers select.
QStringList balancerMembers(const Profile &profile);

// The inbound tags that the configuration's loopback outbounds feed.
QStringList loopbackTags(const QJsonObject &config);
// Tags of the freedom outbounds other than "fragment".
QStringList directOutboundTags(const QString &config);
// The first DNS server of the configuration given as a dotted IPv4 address.
QString jsonDnsServer(const QString &config);
// The first named account of an inbound of this protocol ("socks", "http").
std::optional<ProxyAccount> jsonInboundAccount(const QString &config, const QString &protocol);
// Freedom outbounds without a domain strategy get "UseIPv6v4".
QString preferIpv6(const QString &config);
// The outbound that stands for a balancer in a loopback rule.
QString balancerTarget(const QString &balancerTag, const QJsonObject &routing, const QJsonArray &outbounds,
                       const QSet<QString> &excluded);
// The host part of a URL: after "://", before the first "/" and ":".
QString hostOfUrl(const QString &url);

// --- Plaintext check --------------------------------------------------------

// Why the server would carry traffic unencrypted to a public address, in
// the current language; empty when it may be used.
QString plaintextReason(const Profile &profile);
QString plaintextReason(const QJsonObject &outbound);

} // namespace tavrine::EngineConfigBuilder
