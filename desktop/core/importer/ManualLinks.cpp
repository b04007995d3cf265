#include "importer/ManualLinks.h"

#include "importer/ManualLinkParts.h"

namespace tavrine::ManualLinks {

bool isLink(const QString &text)
{
    static const QStringList schemes {QStringLiteral("hysteria2"), QStringLiteral("hy2"),       QStringLiteral("socks"),
                                      QStringLiteral("socks5"),    QStringLiteral("wireguard"), QStringLiteral("wg")};
    return schemes.contains(schemeOf(text.trimmed()));
}

std::optional<QJsonObject> parse(const QString &text)
{
    const QString link = text.trimmed();
    const QString scheme = schemeOf(link);
    if (scheme == QLatin1String("hysteria2") || scheme == QLatin1String("hy2"))
        return hysteria(link);
    if (scheme == QLatin1String("socks") || scheme == QLatin1String("socks5"))
        return socks(link);
    if (scheme == QLatin1String("wireguard") || scheme == QLatin1String("wg"))
        return wireGuard(link);
    return std::nullopt;
}

} // namespace tavrine::ManualLinks
