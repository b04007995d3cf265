#include "importer/Base64Text.h"
#include "importer/ManualLinkParts.h"
#include "importer/ShareUrl.h"
#include "util/TextParts.h"

namespace tavrine::ManualLinks {

std::optional<QJsonObject> socks(const QString &input)
{
    QString link = input;
    const QString afterScheme = after(link, QStringLiteral("://"), QString());
    const QString body = before(afterScheme, QStringLiteral("#"));
    const QString beforeQuery = before(body, QStringLiteral("?"));

    // A body with neither "@" nor a host:port colon is the whole-base64 form.
    if (!body.contains(u'@') && (beforeQuery.isEmpty() || !beforeQuery.contains(u':'))) {
        const auto decoded = decodeBase64(body);
        if (!decoded)
            return std::nullopt;
        const QString name = after(afterScheme, QStringLiteral("#"), QString());
        link = QStringLiteral("socks://") + *decoded;
        if (!name.isEmpty())
            link += u'#' + name;
    }

    const Parts parts = split(link);
    const int port = portNumber(parts.port);
    if (parts.host.trimmed().isEmpty() || port == 0)
        return std::nullopt;

    QJsonObject server {
        {QStringLiteral("address"), parts.host},
        {QStringLiteral("port"), port},
    };
    if (parts.hasUser) {
        QString credentials = ShareUrl::decode(parts.user);
        if (credentials.isEmpty() || !credentials.contains(u':')) {
            const auto decoded = decodeBase64(parts.user);
            if (decoded && decoded->contains(u':'))
                credentials = *decoded;
        }
        const QString user = before(credentials, QStringLiteral(":")).trimmed();
        if (!user.isEmpty()) {
            const QString password = after(credentials, QStringLiteral(":"), QString()).trimmed();
            server.insert(
                QStringLiteral("users"),
                QJsonArray {QJsonObject {{QStringLiteral("user"), user}, {QStringLiteral("pass"), password}}});
        }
    }

    const QJsonObject outbound {
        {QStringLiteral("protocol"), QStringLiteral("socks")},
        {QStringLiteral("settings"), QJsonObject {{QStringLiteral("servers"), QJsonArray {server}}}},
        {QStringLiteral("streamSettings"),
         QJsonObject {
             {QStringLiteral("network"), QStringLiteral("tcp")},
             {QStringLiteral("security"), QStringLiteral("none")},
         }},
    };
    return config(parts.name, parts.host, port, outbound);
}

} // namespace tavrine::ManualLinks
