/*
 * Turns one share link into a display name and an Outbound. parse() trims the text and picks a
 * reader by scheme: VLESS and Trojan go through ShareUrl, VMess through Base64 JSON, and
 * Shadowsocks through ShareUrl once any Base64 around the whole is undone. The readers skip past
 * "://" without looking for it, so they rely on parse() having found it. A link whose port can't
 * be read as an integer gives nothing, while missing optional fields become empty or a default.
 */
#include "importer/ShareLinkParser.h"

#include "importer/Base64Text.h"
#include "importer/FlatJson.h"
#include "importer/Numbers.h"
#include "importer/ShareUrl.h"
#include "util/TextParts.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace tavrine::ShareLinkParser {

namespace {

using Result = std::optional<std::pair<QString, Outbound>>;

// "http" and "h2" are folded into "xhttp", so the later code sees one name, and writing the server
// out again gives "xhttp" as well.
QString normalizedNetwork(const QString &value)
{
    if (value.isEmpty())
        return QStringLiteral("tcp");
    if (value == QLatin1String("http") || value == QLatin1String("h2"))
        return QStringLiteral("xhttp");
    return value;
}

// Blank pieces are dropped and the others kept as written: "h2,,http/1.1" gives two items.
QStringList splitAlpn(const QString &value)
{
    QStringList items;
    if (value.isEmpty())
        return items;
    for (const QString &piece : value.split(u','))
        if (!piece.trimmed().isEmpty())
            items.append(piece);
    return items;
}

// Accepts "~" as well as "," between entries and always returns commas: "a~b, c" becomes "a,b,c".
QString certList(QString value)
{
    if (value.isEmpty())
        return value;
    value.replace(u'~', u',');
    QStringList items;
    for (const QString &piece : value.split(u',')) {
        const QString item = piece.trimmed();
        if (!item.isEmpty())
            items.append(item);
    }
    return items.join(u',');
}

QString displayName(const QString &fragment, const QString &host, int port)
{
    return fragment.isEmpty() ? host + u':' + QString::number(port) : fragment;
}

Result parseStandard(const ShareUrl &url, Protocol protocol)
{
    // A missing key gives an empty text. If a key is repeated, its last value counts, as
    // QueryParams searches from the end.
    const auto q = [&url](const QString &key) { return url.query.value(key); };
    const bool trojan = protocol == Protocol::Trojan;

    Outbound o;
    o.protocol = protocol;
    o.address = url.host;
    o.port = url.port;
    o.credential = url.userInfo;
    o.network = normalizedNetwork(q(QStringLiteral("type")));
    // A Trojan link that names no security means TLS; a VLESS link means none.
    o.security = orElse(q(QStringLiteral("security")), trojan ? QStringLiteral("tls") : QStringLiteral("none"));
    if (!trojan)
        o.encryption = orElse(q(QStringLiteral("encryption")), QStringLiteral("none"));
    o.flow = q(QStringLiteral("flow"));
    // "peer" is a second name for the server name, read only when "sni" is empty.
    o.sni = orElse(q(QStringLiteral("sni")), q(QStringLiteral("peer")));
    o.fingerprint = q(QStringLiteral("fp"));
    o.alpn = splitAlpn(q(QStringLiteral("alpn")));
    o.allowInsecure =
        q(QStringLiteral("allowInsecure")) == QLatin1String("1") || q(QStringLiteral("insecure")) == QLatin1String("1");
    o.pinnedPeerCertSha256 = certList(q(QStringLiteral("pcs")));
    o.verifyPeerCertByName = certList(q(QStringLiteral("vcn")));
    o.publicKey = q(QStringLiteral("pbk"));
    o.shortId = q(QStringLiteral("sid"));
    o.spiderX = q(QStringLiteral("spx"));
    o.headerType = q(QStringLiteral("headerType"));
    o.host = q(QStringLiteral("host"));
    // "seed" is looked at only for kcp, and a non-empty "path" goes before it.
    o.path =
        orElse(q(QStringLiteral("path")), o.network == QLatin1String("kcp") ? q(QStringLiteral("seed")) : QString());
    o.serviceName = q(QStringLiteral("serviceName"));
    o.mode = q(QStringLiteral("mode"));
    o.authority = q(QStringLiteral("authority"));
    o.xhttpExtra = q(QStringLiteral("extra"));
    return std::pair {displayName(url.fragment, url.host, url.port), std::move(o)};
}

Result parseVmess(QStringView text)
{
    // Anything from "#" on is cut off first, since it isn't part of the Base64 payload. It isn't
    // used as the name either; that comes from "ps".
    const auto decoded = decodeBase64(beforeChar(text.sliced(schemeEnd(text) + 3), u'#'));
    if (!decoded)
        return std::nullopt;
    // Most payloads are flat and read without building a document.
    const auto flat = FlatJsonObject::read(*decoded);
    // Stays empty when the flat reader succeeds; it is filled only for payloads which that reader
    // turns down.
    QJsonObject json;
    if (!flat) {
        const QJsonDocument doc = QJsonDocument::fromJson(decoded->toUtf8());
        if (!doc.isObject())
            return std::nullopt;
        json = doc.object();
    }
    // Hides which of the two readers succeeded, so the fields below are read the same way from
    // either.
    const auto m = [&flat, &json](const char *key) {
        return flat ? flat->text(QLatin1StringView(key)) : jsonMemberText(json.value(QLatin1StringView(key)));
    };

    // The one member whose absence rejects the link; the others fall back to empty or a default.
    const auto port = decimalInt32(m("port"));
    if (!port)
        return std::nullopt;

    Outbound o;
    o.protocol = Protocol::Vmess;
    o.network = normalizedNetwork(m("net"));
    o.address = m("add");
    o.port = *port;
    o.credential = m("id");
    o.encryption = orElse(m("scy"), QStringLiteral("auto"));
    o.security = orElse(m("tls"), QStringLiteral("none"));
    o.sni = m("sni");
    o.fingerprint = m("fp");
    o.alpn = splitAlpn(m("alpn"));
    const QString insecure = m("allowInsecure");
    o.allowInsecure = insecure == QLatin1String("1") || insecure == QLatin1String("true");
    o.pinnedPeerCertSha256 = certList(m("pcs"));
    o.verifyPeerCertByName = certList(m("vcn"));
    // "type" has two uses: the header type, where "none" means empty, and for gRPC the mark of
    // multi mode.
    const QString type = m("type");
    o.headerType = type == QLatin1String("none") ? QString() : type;
    o.host = m("host");
    o.path = m("path");
    const bool grpc = o.network == QLatin1String("grpc");
    // For gRPC the service name arrives in "path", as the encoder writes it; path keeps its copy
    // too.
    if (grpc)
        o.serviceName = o.path;
    if (grpc && type == QLatin1String("multi"))
        o.mode = QStringLiteral("multi");
    // Built before o is moved from, because the fallback name reads its address and port.
    QString name = displayName(m("ps"), o.address, o.port);
    return std::pair {std::move(name), std::move(o)};
}

// Two layers may be Base64: the whole text before "#", or just the user part. The first is undone
// by rebuilding a plain link, so both forms then share the same host and user reading.
Result parseShadowsocks(QStringView text)
{
    const QStringView body = text.sliced(schemeEnd(text) + 3);
    const QStringView main = beforeChar(body, u'#');

    std::optional<ShareUrl> url;
    // Only the part before "#" is searched, so an "@" in the display name can't make the
    // whole-Base64 form look like the plain one.
    if (main.contains(u'@')) {
        url = ShareUrl::parse(text);
    } else {
        // The whole-base64 form: method:password@host:port encoded at once.
        const auto decoded = decodeBase64(main);
        if (!decoded)
            return std::nullopt;
        // The fragment is put back still encoded, because ShareUrl::parse decodes it; decoding it
        // here would do so twice.
        QString rebuilt = QStringLiteral("ss://") + *decoded;
        const QStringView fragment = afterChar(body, u'#');
        if (!fragment.isEmpty()) {
            rebuilt += u'#';
            rebuilt += fragment;
        }
        url = ShareUrl::parse(rebuilt);
    }
    if (!url)
        return std::nullopt;

    QString user = url->userInfo;
    // A ":" means method and password are written plainly. Without one the text must be Base64,
    // and a failed decode rejects the link.
    if (user.isEmpty() || !user.contains(u':')) {
        const auto decoded = decodeBase64(user);
        if (!decoded)
            return std::nullopt;
        user = *decoded;
    }

    Outbound o;
    o.protocol = Protocol::Shadowsocks;
    o.address = url->host;
    o.port = url->port;
    o.encryption = before(user, QStringLiteral(":"));
    o.credential = after(user, QStringLiteral(":"), QString());
    return std::pair {displayName(url->fragment, url->host, url->port), std::move(o)};
}

} // namespace

QString orElse(const QString &a, const QString &b)
{
    return a.isEmpty() ? b : a;
}

// Looks at the scheme alone, so true doesn't promise that parse() succeeds. Leading blanks give
// false here, while parse() trims them.
bool isShareLink(QStringView text)
{
    const qsizetype sep = schemeEnd(text);
    if (sep < 1)
        return false;
    const QStringView scheme = text.first(sep);
    return isLowered(scheme, QLatin1String("vless")) || isLowered(scheme, QLatin1String("vmess"))
        || isLowered(scheme, QLatin1String("trojan")) || isLowered(scheme, QLatin1String("ss"));
}

std::optional<std::pair<QString, Outbound>> parse(QStringView input)
{
    const QStringView text = input.trimmed();
    const qsizetype sep = schemeEnd(text);
    if (sep < 0)
        return std::nullopt;
    const QStringView scheme = text.first(sep);

    // Stays empty for an unknown scheme or a URL that can't be read, so both end as nothing.
    Result result;
    if (isLowered(scheme, QLatin1String("vless")) || isLowered(scheme, QLatin1String("trojan"))) {
        if (const auto url = ShareUrl::parse(text))
            result =
                parseStandard(*url, isLowered(scheme, QLatin1String("vless")) ? Protocol::Vless : Protocol::Trojan);
    } else if (isLowered(scheme, QLatin1String("vmess"))) {
        result = parseVmess(text);
    } else if (isLowered(scheme, QLatin1String("ss"))) {
        result = parseShadowsocks(text);
    }
    // A port outside 1..65535 is read as written: the server is listed like
    // any other, and connecting it names the port that can't be dialled.
    return result;
}

} // namespace tavrine::ShareLinkParser
