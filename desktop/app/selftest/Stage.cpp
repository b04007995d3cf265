/*
 * Gives the concrete stages their shared access to the harness and to the controller's settings
 * store, neither of which a stage owns.
 */
#include "selftest/Stage.h"

#include "AppController.h"
#include "selftest/Harness.h"
#include "settings/Settings.h"

#include <QQuickItem>

namespace tavrine {

Stage::Stage(Harness &harness, AppController *app)
    : m_harness(harness)
    , m_app(app)
{
}

QVariant Stage::setting(QLatin1String key) const
{
    return m_app->settings()->value(key);
}

void Stage::setSetting(QLatin1String key, const QVariant &value)
{
    m_app->settings()->set(key, value);
}

QQuickItem *Stage::firstSubscriptionHeader()
{
    m_harness.go(QStringLiteral("servers"), QStringLiteral("main"));
    const QList<QQuickItem *> headers = m_harness.find(QStringLiteral("GroupHeader"));
    // Only the first header is looked at: a subscription below a plain group still gives null.
    if (headers.isEmpty() || !headers.first()->property("isSubscription").toBool())
        return nullptr;
    return headers.first();
}

} // namespace tavrine
