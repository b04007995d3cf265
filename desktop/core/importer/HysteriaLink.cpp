#include "importer/ManualLinkParts.h"

#include "importer/ShareUrl.h"
#include "util/TextParts.h"

namespace tavrine::ManualLinks {

std::optional<QJsonObject> hysteria(const QString &link)
{
    const Parts parts = split(link);
    if (parts.host.trimmed().isEmpty())
        return std::nullopt;

    // The first number of a port list or range is the server's port.
    QString first = before(before(parts.port, QStringLiteral(",")), QStringLiteral("-")).trimmed();
    if (first.isEmpty())
        first = QStringLiteral("443");
    const int port = portNumber(first);
    if (port == 0)
        return std::nullopt;

    const QString obfs = parts.query.value(QStringLiteral("obfs"));
    if (!obfs.isEmpty() && obfs != QLatin1String("salamander"))
        return std::nullopt;

    const QString auth = ShareUrl::decode(parts.user).trimmed();
    if (auth.isEmpty())
        return std::nullopt;

    QString hopPorts = param(parts, {QStringLiteral("mport")});
    if (hopPorts.isEmpty() && (parts.port.contains(u',') || parts.port.contains(u'-')))
        hopPorts = parts.port;
    hopPorts.remove(u' ');

    QString interval = param(parts, {QStringLiteral("hop-interval")});
    if (interval.endsWith(u's'))
        interval.chop(1);
    if (interval.isEmpty())
        interval = QStringLiteral("30");

    QJsonObject tls;
    QString serverName = parts.query.value(QStringLiteral("sni"));
    if (serverName.isEmpty())
        serverName = parts.query.value(QStringLiteral("peer"));
    if (!serverName.isEmpty())
        tls.insert(QStringLiteral("serverName"), serverName);
    const QString fingerprint = parts.query.value(QStringLiteral("fp"));
    if (!fingerprint.isEmpty())
        tls.insert(QStringLiteral("fingerprint"), fingerprint);
    QJsonArray alpn = list(parts.query.value(QStringLiteral("alpn")));
    if (alpn.isEmpty())
        alpn.append(QStringLiteral("h3"));
    tls.insert(QStringLiteral("alpn"), alpn);
    if (parts.query.value(QStringLiteral("insecure")) == QLatin1String("1")
        || parts.query.value(QStringLiteral("allowinsecure")) == QLatin1String("1"))
        tls.insert(QStringLiteral("allowInsecure"), true);
    QString pin = parts.query.value(QStringLiteral("pinsha256"));
    pin.remove(u':');
    pin = pin.toLower();
    if (!pin.isEmpty())
        tls.insert(QStringLiteral("pinnedPeerCertSha256"), pin);

    QJsonObject stream {
        {QStringLiteral("network"), QStringLiteral("hysteria")},
        {QStringLiteral("security"), QStringLiteral("tls")},
        {QStringLiteral("tlsSettings"), tls},
        {QStringLiteral("hysteriaSettings"),
         QJsonObject {{QStringLiteral("version"), 2}, {QStringLiteral("auth"), auth}}},
    };

    QJsonArray masks;
    const QString obfsPassword = param(parts, {QStringLiteral("obfs-password")});
    if (obfs == QLatin1String("salamander") && !obfsPassword.isEmpty()) {
        masks.append(QJsonObject {
            {QStringLiteral("type"), QStringLiteral("salamander")},
            {QStringLiteral("settings"), QJsonObject {{QStringLiteral("password"), obfsPassword}}},
        });
    }
    if (!hopPorts.isEmpty()) {
        masks.append(QJsonObject {
            {QStringLiteral("type"), QStringLiteral("udphop")},
            {QStringLiteral("settings"),
             QJsonObject {
                 {QStringLiteral("mode"), QStringLiteral("intervalRemote")},
                 {QStringLiteral("remotePorts"), hopPorts},
                 {QStringLiteral("interval"), interval},
             }},
        });
    }
    if (!masks.isEmpty())
        stream.insert(QStringLiteral("finalmask"), QJsonObject {{QStringLiteral("udp"), masks}});

    const QJsonObject outbound {
        {QStringLiteral("protocol"), QStringLiteral("hysteria")},
        {QStringLiteral("settings"),
         QJsonObject {
             {QStringLiteral("version"), 2},
             {QStringLiteral("address"), parts.host},
             {QStringLiteral("port"), port},
         }},
        {QStringLiteral("streamSettings"), stream},
    };
    return config(parts.name, parts.host, port, outbound);
}

} // namespace tavrine::ManualLinks
