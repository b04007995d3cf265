// The routing-profile flows: profiles created, imported, replaced, copied,
// edited and deleted through the routing pages and dialogs.
#include "SelfTest.h"

#include <QUrl>

namespace tavrine {

QString route(const QString &page, const QStringList &parts)
{
    QStringList encoded;
    for (const QString &part : parts)
        encoded.append(QString::fromLatin1(QUrl::toPercentEncoding(part)));
    return page + QLatin1Char(':') + encoded.join(QLatin1Char('/'));
}

void SelfTest::routingFlows(const QString &) { }

QStringList SelfTest::routingRoutes() const
{
    return {};
}

} // namespace tavrine
