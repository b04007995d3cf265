#include "engine/ConnectionOptions.h"

#include <QHash>

namespace tavrine {

QString ConnectionOptions::perAppLimit(const QString &mode, const QString &provider, const QString &custom)
{
    switch (TunnelMode::fromName(mode).value()) {
    case TunnelMode::SYSTEM_PROXY:
        return QStringLiteral("systemProxy");
    case TunnelMode::PROXY_ONLY:
        return QStringLiteral("proxyOnly");
    default:
        break;
    }
    if (provider == QLatin1String("TUN2PROXY"))
        return QStringLiteral("provider");
    if (provider == QLatin1String("SINGBOX") && !custom.trimmed().isEmpty())
        return QStringLiteral("custom");
    return {};
}

QString ConnectionOptions::geoUserAgent(const QString &preset)
{
    static const QHash<QString, QString> table = {
        {QStringLiteral("chrome-win"),
         QStringLiteral("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                        "Chrome/139.0.0.0 Safari/537.36")},
        {QStringLiteral("chrome-android"),
         QStringLiteral("Mozilla/5.0 (Linux; Android 14; K) AppleWebKit/537.36 (KHTML, like Gecko) "
                        "Chrome/139.0.0.0 Mobile Safari/537.36")},
        {QStringLiteral("safari-mac"),
         QStringLiteral("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like "
                        "Gecko) Version/18.5 Safari/605.1.15")},
        {QStringLiteral("safari-ios"),
         QStringLiteral("Mozilla/5.0 (iPhone; CPU iPhone OS 18_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, "
                        "like Gecko) Version/18.5 Mobile/15E148 Safari/604.1")},
        {QStringLiteral("firefox"),
         QStringLiteral("Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:142.0) Gecko/20100101 Firefox/142.0")},
        {QStringLiteral("tavrine"), QStringLiteral("Tavrine/" TAVRINE_VERSION)},
    };
    const auto it = table.constFind(preset);
    return it != table.cend() ? *it : table.value(QStringLiteral("chrome-win"));
}

} // namespace tavrine
