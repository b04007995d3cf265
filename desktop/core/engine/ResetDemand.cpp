/*
 * Works out whether a pasted text is a web link that asks for a reset, and gives back the same
 * link without that request. Cheap text checks run before URL parsing, and a failed check ends the
 * function with no value.
 */
#include "engine/ResetDemand.h"

#include <QUrl>
#include <QUrlQuery>

namespace tavrine {

std::optional<QString> resetDemand(const QString &text)
{
    static const QString item = QStringLiteral("reset-app");
    const QString trimmed = text.trimmed();
    if (trimmed.contains(QLatin1Char('\n')) || trimmed.contains(QLatin1Char(' ')))
        return std::nullopt;
    QUrl url(trimmed, QUrl::TolerantMode);
    if (!url.isValid() || url.isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return std::nullopt;
    if (!url.hasQuery())
        return std::nullopt;
    QUrlQuery query(url);
    if (!query.hasQueryItem(item))
        return std::nullopt;
    // The value has to be read before the items are removed. With duplicates the first one decides
    // and all go: "reset-app=0&reset-app=1" reads "0", so the answer is none.
    const QString value = query.queryItemValue(item, QUrl::FullyDecoded).toLower();
    query.removeAllQueryItems(item);
    if (query.isEmpty())
        url.setQuery(QString());
    else
        url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    if (value == QLatin1String("1") || value == QLatin1String("true") || value == QLatin1String("yes"))
        return url.toString(QUrl::FullyEncoded);
    return std::nullopt;
}

} // namespace tavrine
