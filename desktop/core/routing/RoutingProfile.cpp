#include "routing/RoutingProfile.h"

#include <QJsonArray>

#include <cmath>

namespace tavrine {

const QString RoutingProfile::DnsDoh = QStringLiteral("DoH");
const QString RoutingProfile::DnsDou = QStringLiteral("DoU");
const QString RoutingProfile::DefaultRouteOrder = QStringLiteral("block-direct-proxy");
const QStringList RoutingProfile::RouteOrders = {
    QStringLiteral("block-proxy-direct"), QStringLiteral("block-direct-proxy"), QStringLiteral("proxy-direct-block"),
    QStringLiteral("proxy-block-direct"), QStringLiteral("direct-proxy-block"), QStringLiteral("direct-block-proxy"),
};

QStringList RoutingProfile::sites(const QString &kind) const
{
    if (kind == QLatin1String("proxy"))
        return proxyDomains;
    if (kind == QLatin1String("direct"))
        return directDomains;
    if (kind == QLatin1String("block"))
        return blockDomains;
    return {};
}

QStringList RoutingProfile::ips(const QString &kind) const
{
    if (kind == QLatin1String("proxy"))
        return proxyIps;
    if (kind == QLatin1String("direct"))
        return directIps;
    if (kind == QLatin1String("block"))
        return blockIps;
    return {};
}

namespace {

QStringList readList(const QJsonValue &value)
{
    QStringList out;
    const QJsonArray array = value.toArray();
    for (const QJsonValue &item : array) {
        if (item.isString())
            out << item.toString();
    }
    return out;
}

QString readText(const QJsonObject &json, const char *key, const QString &fallback = {})
{
    const QJsonValue value = json.value(QLatin1String(key));
    return value.isString() ? value.toString() : fallback;
}

bool readBool(const QJsonObject &json, const char *key)
{
    return json.value(QLatin1String(key)).toBool(false);
}

} // namespace

QJsonObject RoutingProfile::toJson() const
{
    QJsonObject hosts;
    for (auto it = dnsHosts.cbegin(); it != dnsHosts.cend(); ++it)
        hosts.insert(it.key(), it.value());
    return QJsonObject {
        {QStringLiteral("id"), id},
        {QStringLiteral("name"), name},
        {QStringLiteral("directDomains"), QJsonArray::fromStringList(directDomains)},
        {QStringLiteral("directIps"), QJsonArray::fromStringList(directIps)},
        {QStringLiteral("proxyDomains"), QJsonArray::fromStringList(proxyDomains)},
        {QStringLiteral("proxyIps"), QJsonArray::fromStringList(proxyIps)},
        {QStringLiteral("blockDomains"), QJsonArray::fromStringList(blockDomains)},
        {QStringLiteral("blockIps"), QJsonArray::fromStringList(blockIps)},
        {QStringLiteral("domainStrategy"), domainStrategy},
        {QStringLiteral("globalProxy"), globalProxy},
        {QStringLiteral("routeOrder"), routeOrder},
        {QStringLiteral("remoteDnsType"), remoteDnsType},
        {QStringLiteral("remoteDnsDomain"), remoteDnsDomain},
        {QStringLiteral("remoteDnsIp"), remoteDnsIp},
        {QStringLiteral("domesticDnsType"), domesticDnsType},
        {QStringLiteral("domesticDnsDomain"), domesticDnsDomain},
        {QStringLiteral("domesticDnsIp"), domesticDnsIp},
        {QStringLiteral("dnsHosts"), hosts},
        {QStringLiteral("geoipUrl"), geoipUrl},
        {QStringLiteral("geositeUrl"), geositeUrl},
        {QStringLiteral("fakeDns"), fakeDns},
        {QStringLiteral("lastUpdated"), lastUpdated},
    };
}

RoutingProfile RoutingProfile::fromJson(const QJsonObject &json)
{
    RoutingProfile p;
    p.id = readText(json, "id");
    p.name = readText(json, "name");
    p.directDomains = readList(json.value(QLatin1String("directDomains")));
    p.directIps = readList(json.value(QLatin1String("directIps")));
    p.proxyDomains = readList(json.value(QLatin1String("proxyDomains")));
    p.proxyIps = readList(json.value(QLatin1String("proxyIps")));
    p.blockDomains = readList(json.value(QLatin1String("blockDomains")));
    p.blockIps = readList(json.value(QLatin1String("blockIps")));
    p.domainStrategy = readText(json, "domainStrategy", p.domainStrategy);
    p.globalProxy = readBool(json, "globalProxy");
    p.routeOrder = readText(json, "routeOrder");
    if (!RouteOrders.contains(p.routeOrder))
        p.routeOrder = DefaultRouteOrder;
    p.remoteDnsType = readText(json, "remoteDnsType", DnsDoh);
    p.remoteDnsDomain = readText(json, "remoteDnsDomain");
    p.remoteDnsIp = readText(json, "remoteDnsIp");
    p.domesticDnsType = readText(json, "domesticDnsType", DnsDou);
    p.domesticDnsDomain = readText(json, "domesticDnsDomain");
    p.domesticDnsIp = readText(json, "domesticDnsIp");
    const QJsonObject hosts = json.value(QLatin1String("dnsHosts")).toObject();
    for (auto it = hosts.constBegin(); it != hosts.constEnd(); ++it) {
        if (it.value().isString())
            p.dnsHosts.insert(it.key(), it.value().toString());
    }
    p.geoipUrl = readText(json, "geoipUrl");
    p.geositeUrl = readText(json, "geositeUrl");
    p.fakeDns = readBool(json, "fakeDns");
    const QJsonValue updated = json.value(QLatin1String("lastUpdated"));
    if (updated.isDouble()) {
        const double v = updated.toDouble();
        // Only whole numbers in the 64-bit range; anything else reads as 0.
        if (v >= -9.2e18 && v <= 9.2e18 && v == std::trunc(v))
            p.lastUpdated = qint64(v);
    }
    return p;
}

} // namespace tavrine
