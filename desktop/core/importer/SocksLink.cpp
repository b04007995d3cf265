/*
 * Turns a SOCKS link into a configuration with one outbound and one server entry. A link that
 * hides its whole body in base64 is first rebuilt as a plain one, so the same splitting and port
 * checks serve both forms. Credentials are optional and may be percent-encoded or base64. An
 * undecodable body, a blank host or port 0 yields nothing.
 */
#include "importer/Base64Text.h"
#include "importer/ManualLinkParts.h"
#include "importer/ShareUrl.h"
#include "util/TextParts.h"

namespace tavrine::ManualLinks {

std::optional<LinkConfig> socks(QStringView input)
{
    using jsontext::Object;
    QStringView link = input;
    const qsizetype sep = schemeEnd(link);
    const QStringView afterScheme = sep < 0 ? QStringView() : link.sliced(sep + 3);
    const QStringView body = beforeChar(afterScheme, u'#');
    const QStringView beforeQuery = beforeChar(body, u'?');

    // A body with neither "@" nor a host:port colon is the whole-base64 form.
    QString rebuilt;
    if (!body.contains(u'@') && (beforeQuery.isEmpty() || !beforeQuery.contains(u':'))) {
        const auto decoded = decodeBase64(body);
        if (!decoded)
            return std::nullopt;
        const QStringView name = afterChar(afterScheme, u'#');
        rebuilt = QStringLiteral("socks://") + *decoded;
        if (!name.isEmpty()) {
            rebuilt += u'#';
            rebuilt += name;
        }
        // The view now points into rebuilt, which is declared outside this block so that it
        // outlives the split below.
        link = rebuilt;
    }

    const Parts parts = split(link);
    const int port = portNumber(parts.port);
    if (parts.host.trimmed().isEmpty() || port == 0)
        return std::nullopt;

    Object server;
    server.text(QLatin1String("address"), parts.host).number(QLatin1String("port"), port);
    if (parts.hasUser) {
        QString credentials = ShareUrl::decode(parts.user);
        // Base64 is tried only when the decoded text has no colon, and is accepted only if it
        // reveals one; otherwise the text stands as a user name without a password.
        if (credentials.isEmpty() || !credentials.contains(u':')) {
            const auto decoded = decodeBase64(parts.user);
            if (decoded && decoded->contains(u':'))
                credentials = *decoded;
        }
        const QString user = before(credentials, QStringLiteral(":")).trimmed();
        if (!user.isEmpty()) {
            const QString password = after(credentials, QStringLiteral(":"), QString()).trimmed();
            server.raw(QLatin1String("users"),
                       jsontext::values(
                           {Object().text(QLatin1String("user"), user).text(QLatin1String("pass"), password).json()}));
        }
    }

    Object outbound;
    outbound.text(QLatin1String("protocol"), u"socks")
        .object(QLatin1String("settings"), Object().raw(QLatin1String("servers"), jsontext::values({server.json()})))
        .object(QLatin1String("streamSettings"),
                Object().text(QLatin1String("network"), u"tcp").text(QLatin1String("security"), u"none"));
    return config(parts.name, parts.host, port, std::move(outbound), {parts.host, port}, QStringLiteral("SOCKS / TCP"));
}

} // namespace tavrine::ManualLinks
