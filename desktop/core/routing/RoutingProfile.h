// One routing profile: which domains and addresses go through the server,
// go direct or are blocked, in which order, and which DNS servers resolve
// them. A plain value type with its JSON form.
#pragma once

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

namespace tavrine {

struct RoutingProfile {
    static const QString DnsDoh; // "DoH": the server is a DNS-over-HTTPS URL
    static const QString DnsDou; // "DoU": the server is an IP address, port 53
    static const QString DefaultRouteOrder; // "block-direct-proxy"
    static const QStringList RouteOrders; // the six orders of the three rule lists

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

    QJsonObject toJson() const;
    // Lenient: wrong or missing members read as the blank profile's values; an
    // order that is not one of RouteOrders reads as DefaultRouteOrder.
    static RoutingProfile fromJson(const QJsonObject &json);

    bool operator==(const RoutingProfile &) const = default;
};

} // namespace tavrine
