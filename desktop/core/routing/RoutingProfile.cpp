/*
 * Holds the fixed values, rule sorting and JSON forms behind a routing profile. Rule text goes
 * through classify, which asks isIpRule about its pieces, then into one kind's pair of lists
 * through setRules; rulesText joins that pair back into text. A profile has two JSON shapes:
 * toJson and fromJson form the round trip that keeps the id, while toOutsideJson feeds the two
 * export functions, leaves the id out and writes flags and the time as strings. Reading is
 * tolerant: a member of the wrong JSON type falls back to a default instead of failing the whole
 * profile.
 */
#include "routing/RoutingProfile.h"

#include "util/PublicResolvers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUuid>

#include <cmath>

namespace tavrine {

// The member initialisers in the header copy DnsDoh, DnsDou and DefaultRouteOrder, so a global
// RoutingProfile in another source file could be built before these strings exist. Create profiles
// only once static initialisation is over.
const QString RoutingProfile::DnsDoh = QStringLiteral("DoH");
const QString RoutingProfile::DnsDou = QStringLiteral("DoU");
const QString RoutingProfile::DefaultRouteOrder = QStringLiteral("block-direct-proxy");
// fromJson looks for the whole string, case included, so "Block-Direct-Proxy" counts as unknown
// there.
const QStringList RoutingProfile::RouteOrders = {
    QStringLiteral("block-proxy-direct"), QStringLiteral("block-direct-proxy"), QStringLiteral("proxy-direct-block"),
    QStringLiteral("proxy-block-direct"), QStringLiteral("direct-proxy-block"), QStringLiteral("direct-block-proxy"),
};

const QStringList RoutingProfile::DomainStrategies = {QStringLiteral("AsIs"), QStringLiteral("IPIfNonMatch"),
                                                      QStringLiteral("IPOnDemand")};
const QStringList RoutingProfile::LanNetworks = {
    QStringLiteral("10.0.0.0/8"),     QStringLiteral("172.16.0.0/12"), QStringLiteral("192.168.0.0/16"),
    QStringLiteral("169.254.0.0/16"), QStringLiteral("224.0.0.0/4"),   QStringLiteral("255.255.255.255"),
};
// One public geo-data project that publishes both files for this engine.
const QString RoutingProfile::DefaultGeoipUrl =
    QStringLiteral("https://github.com/runetfreedom/russia-v2ray-rules-dat/releases/latest/download/geoip.dat");
const QString RoutingProfile::DefaultGeositeUrl =
    QStringLiteral("https://github.com/runetfreedom/russia-v2ray-rules-dat/releases/latest/download/geosite.dat");

// Kinds are matched exactly and in lower case: "Proxy" yields an empty list, just like an unknown
// word. The result is a copy, so changes go through setRules.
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

QString RoutingProfile::rulesText(const QString &kind) const
{
    return (sites(kind) + ips(kind)).join(QLatin1Char('\n'));
}

bool RoutingProfile::setRules(const QString &kind, const RuleLists &rules)
{
    // The target pair is chosen before anything is written, so an unknown kind returns with the
    // profile untouched. Both lists are then replaced together, and an empty list in the argument
    // clears the old rules.
    QStringList *siteList = nullptr;
    QStringList *ipList = nullptr;
    if (kind == QLatin1String("proxy")) {
        siteList = &proxyDomains;
        ipList = &proxyIps;
    } else if (kind == QLatin1String("direct")) {
        siteList = &directDomains;
        ipList = &directIps;
    } else if (kind == QLatin1String("block")) {
        siteList = &blockDomains;
        ipList = &blockIps;
    } else {
        return false;
    }
    *siteList = rules.sites;
    *ipList = rules.ips;
    return true;
}

QString RoutingProfile::newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Starts from the blank profile, so whatever is not set here keeps its header default: no proxy or
// block rules, no fixed hosts, globalProxy off. The two DNS roles use different resolvers, each
// with its DoH URL in the domain field and its address in the IP field.
RoutingProfile RoutingProfile::create(const QString &name)
{
    RoutingProfile p;
    p.id = newId();
    p.name = name;
    p.remoteDnsType = DnsDoh;
    p.remoteDnsDomain = PublicResolvers::dohUrl(PublicResolvers::Primary);
    p.remoteDnsIp = PublicResolvers::Primary;
    p.domesticDnsType = DnsDoh;
    p.domesticDnsDomain = PublicResolvers::dohUrl(PublicResolvers::Secondary);
    p.domesticDnsIp = PublicResolvers::Secondary;
    p.directIps = LanNetworks;
    p.geoipUrl = DefaultGeoipUrl;
    p.geositeUrl = DefaultGeositeUrl;
    return p;
}

// The shape alone decides; nothing is resolved. A "geoip:" prefix is enough, whatever follows it
// and in whatever case.
bool RoutingProfile::isIpRule(const QString &piece)
{
    static const QRegularExpression v4(
        QStringLiteral("^(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})(?:/(\\d{1,2}))?$"));
    // The colon is required, which keeps a bare hex word such as "cafe" a site rule.
    static const QRegularExpression v6(QStringLiteral("^[0-9A-Fa-f:]*:[0-9A-Fa-f:]*(?:/\\d{1,3})?$"));
    if (piece.startsWith(QLatin1String("geoip:"), Qt::CaseInsensitive))
        return true;
    if (const QRegularExpressionMatch m = v4.match(piece); m.hasMatch()) {
        for (int i = 1; i <= 4; ++i) {
            if (m.captured(i).toInt() > 255)
                return false;
        }
        return !m.hasCaptured(5) || m.captured(5).toInt() <= 32;
    }
    return v6.match(piece).hasMatch();
}

RuleLists RoutingProfile::classify(const QString &text)
{
    static const QLatin1String sitePrefixes[] = {QLatin1String("geosite:"), QLatin1String("domain:"),
                                                 QLatin1String("regexp:"), QLatin1String("full:")};
    RuleLists out;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const QStringList pieces = line.split(QLatin1Char(','));
        for (const QString &raw : pieces) {
            // Trimming also removes the carriage return that Windows line endings leave before
            // each split, so a blank line there still counts as empty.
            const QString piece = raw.trimmed();
            if (piece.isEmpty())
                continue;
            bool site = false;
            for (const QLatin1String &prefix : sitePrefixes)
                site = site || piece.startsWith(prefix, Qt::CaseInsensitive);
            (!site && isIpRule(piece) ? out.ips : out.sites).append(piece);
        }
    }
    return out;
}

QJsonObject RoutingProfile::toOutsideJson() const
{
    // This format carries flags as the strings "true" and "false", not as JSON booleans, and
    // LastUpdated as a decimal string. Together with the different key names, this means fromJson
    // cannot read the object back.
    const auto flag = [](bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); };
    QJsonObject hosts;
    for (auto it = dnsHosts.cbegin(); it != dnsHosts.cend(); ++it)
        hosts.insert(it.key(), it.value());
    return QJsonObject {
        {QStringLiteral("Name"), name},
        {QStringLiteral("GlobalProxy"), flag(globalProxy)},
        {QStringLiteral("RouteOrder"), routeOrder},
        {QStringLiteral("RemoteDNSType"), remoteDnsType},
        {QStringLiteral("RemoteDNSDomain"), remoteDnsDomain},
        {QStringLiteral("RemoteDNSIP"), remoteDnsIp},
        {QStringLiteral("DomesticDNSType"), domesticDnsType},
        {QStringLiteral("DomesticDNSDomain"), domesticDnsDomain},
        {QStringLiteral("DomesticDNSIP"), domesticDnsIp},
        {QStringLiteral("Geoipurl"), geoipUrl},
        {QStringLiteral("Geositeurl"), geositeUrl},
        {QStringLiteral("LastUpdated"), QString::number(lastUpdated)},
        {QStringLiteral("DnsHosts"), hosts},
        {QStringLiteral("DirectSites"), QJsonArray::fromStringList(directDomains)},
        {QStringLiteral("DirectIp"), QJsonArray::fromStringList(directIps)},
        {QStringLiteral("ProxySites"), QJsonArray::fromStringList(proxyDomains)},
        {QStringLiteral("ProxyIp"), QJsonArray::fromStringList(proxyIps)},
        {QStringLiteral("BlockSites"), QJsonArray::fromStringList(blockDomains)},
        {QStringLiteral("BlockIp"), QJsonArray::fromStringList(blockIps)},
        {QStringLiteral("DomainStrategy"), domainStrategy},
        {QStringLiteral("FakeDNS"), flag(fakeDns)},
    };
}

QString RoutingProfile::exportJson(const RoutingProfile &profile)
{
    // Indented output ends with a newline, which trimmed removes. The bytes are UTF-8, so names
    // outside ASCII survive the conversion.
    return QString::fromUtf8(QJsonDocument(profile.toOutsideJson()).toJson(QJsonDocument::Indented)).trimmed();
}

QString RoutingProfile::exportLink(const RoutingProfile &profile)
{
    // Compact JSON keeps the link short. Base64 output is pure ASCII, so fromLatin1 loses nothing;
    // it uses the standard alphabet, so the payload itself may contain "/", "+" and "=".
    const QByteArray json = QJsonDocument(profile.toOutsideJson()).toJson(QJsonDocument::Compact);
    return QStringLiteral("happ://routing/add/") + QString::fromLatin1(json.toBase64());
}

namespace {

// A value that is not an array reads as an empty list, and items that are not strings are dropped
// while the rest keep their order.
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

// The fallback covers a missing key and a wrong type alike, but a stored empty string is returned
// as it is.
QString readText(const QJsonObject &json, const char *key, const QString &fallback = {})
{
    const QJsonValue value = json.value(QLatin1String(key));
    return value.isString() ? value.toString() : fallback;
}

// Only a real JSON boolean counts; the string "true" or the number 1 reads as false.
bool readBool(const QJsonObject &json, const char *key)
{
    return json.value(QLatin1String(key)).toBool(false);
}

} // namespace

// Each key must be spelled as fromJson reads it. A new field has to be added in both places, or it
// is lost on the next load.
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
    // The fallback argument is read while p still holds its initial value, so the default strategy
    // is written only in the header.
    p.domainStrategy = readText(json, "domainStrategy", p.domainStrategy);
    p.globalProxy = readBool(json, "globalProxy");
    p.routeOrder = readText(json, "routeOrder");
    // A missing order reads as an empty string, which is not in the list either, so this one check
    // covers absent and unknown values.
    if (!RouteOrders.contains(p.routeOrder))
        p.routeOrder = DefaultRouteOrder;
    p.remoteDnsType = readText(json, "remoteDnsType", DnsDoh);
    p.remoteDnsDomain = readText(json, "remoteDnsDomain");
    p.remoteDnsIp = readText(json, "remoteDnsIp");
    // The fallback is DoU, as in the member's own default, although create picks DoH; a profile
    // stored without this key therefore differs from a newly created one.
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
    // JSON numbers are read as doubles, and converting one outside the qint64 range is undefined,
    // hence limits just inside about 9.22e18. 1700000000 is kept, while 1.5 and 1e19 leave the
    // initial 0.
    if (updated.isDouble()) {
        const double v = updated.toDouble();
        // Only whole numbers in the 64-bit range; anything else reads as 0.
        if (v >= -9.2e18 && v <= 9.2e18 && v == std::trunc(v))
            p.lastUpdated = qint64(v);
    }
    return p;
}

} // namespace tavrine
