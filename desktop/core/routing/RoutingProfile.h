// One routing profile: which domains and addresses go through the server,
// go direct or are blocked, in which order, and which DNS servers resolve
// them. A plain value type with its JSON form.
#pragma once

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

namespace tavrine {

// A rule text sorted into its site rules and IP rules, each in the order
// given, duplicates kept.
struct RuleLists {
    QStringList sites;
    QStringList ips;

    bool operator==(const RuleLists &) const = default;
};

struct RoutingProfile {
    static const QString DnsDoh; // "DoH": the server is a DNS-over-HTTPS URL
    static const QString DnsDou; // "DoU": the server is an IP address, port 53
    static const QString DefaultRouteOrder; // "block-direct-proxy"
    static const QStringList RouteOrders; // the six orders of the three rule lists
    static const QStringList DomainStrategies; // "AsIs", "IPIfNonMatch", "IPOnDemand"
    // Local, link-local, multicast and broadcast networks: a new profile
    // sends them direct.
    static const QStringList LanNetworks;
    // Where a new profile's geo files come from.
    static const QString DefaultGeoipUrl;
    static const QString DefaultGeositeUrl;

    QString id;
    QString name;
    QStringList directDomains;
    QStringList directIps;
    QStringList proxyDomains;
    QStringList proxyIps;
    QStringList blockDomains;
    QStringList blockIps;
    QString domainStrategy = QStringLiteral("IPIfNonMatch");
    bool globalProxy = false;
    QString routeOrder = DefaultRouteOrder;
    QString remoteDnsType = DnsDoh;
    QString remoteDnsDomain;
    QString remoteDnsIp;
    QString domesticDnsType = DnsDou;
    QString domesticDnsDomain;
    QString domesticDnsIp;
    QMap<QString, QString> dnsHosts; // host name -> address
    QString geoipUrl;
    QString geositeUrl;
    bool fakeDns = false;
    qint64 lastUpdated = 0; // seconds since the Unix epoch

    // The domain or IP rules of a kind ("proxy", "direct" or "block");
    // empty for any other kind.
    QStringList sites(const QString &kind) const;
    QStringList ips(const QString &kind) const;

    // The rule text of a kind as the rules editor shows it: the site rules,
    // then the IP rules, one per line.
    QString rulesText(const QString &kind) const;
    // Replaces the two lists of a kind; false for an unknown kind.
    bool setRules(const QString &kind, const RuleLists &rules);

    // A profile the user creates: a fresh id, both DNS servers over HTTPS at
    // the public resolvers, local networks direct, the default geo URLs.
    static RoutingProfile create(const QString &name);
    // A fresh profile id (a UUID without braces: it passes the core's id
    // pattern, so it can name the profile's geo folder).
    static QString newId();

    // Sorts a rule text: split into lines and each line at its commas, every
    // piece trimmed, empty pieces dropped, each piece a site or an IP rule.
    static RuleLists classify(const QString &text);
    // Whether one trimmed piece is an IP rule ("geoip:", an IPv4 or IPv6
    // address or network); everything else is a site rule.
    static bool isIpRule(const QString &piece);

    // The profile in the outside clients' routing format: indented JSON, or
    // the "happ://routing/add/" link carrying it in Base64.
    static QString exportJson(const RoutingProfile &profile);
    static QString exportLink(const RoutingProfile &profile);
    // The outside format's JSON object (PascalCase keys).
    QJsonObject toOutsideJson() const;

    QJsonObject toJson() const;
    // Lenient: wrong or missing members read as the blank profile's values; an
    // order that is not one of RouteOrders reads as DefaultRouteOrder.
    static RoutingProfile fromJson(const QJsonObject &json);

    bool operator==(const RoutingProfile &) const = default;
};

} // namespace tavrine
