/*
 * Builds the whole engine configuration for one link as JSON text. split() cuts the link first,
 * and a blank host, an unreadable port, an unknown obfs or an empty auth then ends the reading
 * with nothing. After that the pieces are built from the inside out, TLS and masks before the
 * stream and the stream before the outbound, because Object::object copies the text its argument
 * holds at that moment. config() puts the finished outbound into the common envelope.
 */
#include "importer/ManualLinkParts.h"

#include "importer/ShareUrl.h"
#include "util/TextParts.h"

namespace tavrine::ManualLinks {

std::optional<LinkConfig> hysteria(QStringView link)
{
    using jsontext::Object;
    const Parts parts = split(link);
    if (parts.host.trimmed().isEmpty())
        return std::nullopt;

    // The first number of a port list or range is the server's port.
    const QStringView first = beforeChar(beforeChar(parts.port, u','), u'-').trimmed();
    // portNumber() gives 0 for text that is no port, so 0 can mark the failure. A missing port is
    // no failure and becomes 443, and "5000-6000" gives 5000.
    const int port = first.isEmpty() ? 443 : portNumber(first);
    if (port == 0)
        return std::nullopt;

    const QString obfs = parts.query.value(QStringLiteral("obfs"));
    if (!obfs.isEmpty() && obfs != QLatin1String("salamander"))
        return std::nullopt;

    // split() leaves the user part as written, so it is decoded here, and trimmed afterwards so
    // that blanks the decoding brings out don't pass for an auth.
    const QString auth = ShareUrl::decode(parts.user).trimmed();
    if (auth.isEmpty())
        return std::nullopt;

    // "mport" wins over the port part. Without it a link with "443,5000-6000" connects to 443 and
    // hops over "443,5000-6000", while a single port leaves hopPorts empty and turns hopping off.
    QString hopPorts = param(parts, {QStringLiteral("mport")});
    if (hopPorts.isEmpty() && (parts.port.contains(u',') || parts.port.contains(u'-')))
        hopPorts = parts.port;
    hopPorts.remove(u' ');

    // "30s" and "30" both give "30". The default comes after the cut, so that a lone "s" gets it
    // too.
    QString interval = param(parts, {QStringLiteral("hop-interval")});
    if (interval.endsWith(u's'))
        interval.chop(1);
    if (interval.isEmpty())
        interval = QStringLiteral("30");

    Object tls;
    QString serverName = parts.query.value(QStringLiteral("sni"));
    if (serverName.isEmpty())
        serverName = parts.query.value(QStringLiteral("peer"));
    if (!serverName.isEmpty())
        tls.text(QLatin1String("serverName"), serverName);
    const QString fingerprint = parts.query.value(QStringLiteral("fp"));
    if (!fingerprint.isEmpty())
        tls.text(QLatin1String("fingerprint"), fingerprint);
    QStringList alpn = list(parts.query.value(QStringLiteral("alpn")));
    if (alpn.isEmpty())
        alpn.append(QStringLiteral("h3"));
    tls.raw(QLatin1String("alpn"), jsontext::strings(alpn));
    if (parts.query.value(QStringLiteral("insecure")) == QLatin1String("1")
        || parts.query.value(QStringLiteral("allowinsecure")) == QLatin1String("1"))
        tls.flag(QLatin1String("allowInsecure"), true);
    // The colons go and the letters are lowered, so "AB:CD" is written as "abcd".
    QString pin = parts.query.value(QStringLiteral("pinsha256"));
    pin.remove(u':');
    pin = pin.toLower();
    if (!pin.isEmpty())
        tls.text(QLatin1String("pinnedPeerCertSha256"), pin);

    Object stream;
    stream.text(QLatin1String("network"), u"hysteria")
        .text(QLatin1String("security"), u"tls")
        .object(QLatin1String("tlsSettings"), tls)
        .object(QLatin1String("hysteriaSettings"),
                Object().number(QLatin1String("version"), 2).text(QLatin1String("auth"), auth));

    QStringList masks;
    const QString obfsPassword = param(parts, {QStringLiteral("obfs-password")});
    // Without a password no mask is written, and the link is still accepted.
    if (obfs == QLatin1String("salamander") && !obfsPassword.isEmpty()) {
        masks.append(Object()
                         .text(QLatin1String("type"), u"salamander")
                         .object(QLatin1String("settings"), Object().text(QLatin1String("password"), obfsPassword))
                         .json());
    }
    // Port hopping is a QUIC setting to the engine, beside the UDP masks.
    Object finalMask;
    // Each mask is already JSON text, so values() joins them without quoting them again.
    if (!masks.isEmpty())
        finalMask.raw(QLatin1String("udp"), jsontext::values(masks));
    if (!hopPorts.isEmpty()) {
        finalMask.object(QLatin1String("quicParams"),
                         Object().object(QLatin1String("udpHop"), Object()
                                                                      .text(QLatin1String("ports"), hopPorts)
                                                                      .text(QLatin1String("interval"), interval)));
    }
    // The member is left out when there is neither a mask nor a hop, so an empty "finalmask" is
    // never written.
    if (!masks.isEmpty() || !hopPorts.isEmpty())
        stream.object(QLatin1String("finalmask"), finalMask);

    Object outbound;
    outbound.text(QLatin1String("protocol"), u"hysteria")
        .object(QLatin1String("settings"),
                Object()
                    .number(QLatin1String("version"), 2)
                    .text(QLatin1String("address"), parts.host)
                    .number(QLatin1String("port"), port))
        .object(QLatin1String("streamSettings"), stream);
    return config(parts.name, parts.host, port, std::move(outbound), {parts.host, port},
                  QStringLiteral("HYSTERIA2 / TLS"));
}

} // namespace tavrine::ManualLinks
