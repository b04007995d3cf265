/*
 * Types networks into the page's field and judges by the stored setting, not by what is drawn. A
 * missing field or a failed add ends the flow, since the steps after it need both.
 */
#include "selftest/ExcludedRoutesFlow.h"

#include "selftest/Harness.h"
#include "selftest/SettingsRoute.h"
#include "settings/SettingsKeys.h"

#include <QPointer>
#include <QQuickItem>

namespace tavrine {

void ExcludedRoutesFlow::run()
{
    const QString route = QStringLiteral("excludedRoutes");
    const QString area = settingsArea(route);
    // Reads the setting anew on each call, so each check sees the list as it is then.
    const auto excluded = [this] { return setting(SettingsKey::ExcludedRoutes).toString(); };
    m_harness.go(QStringLiteral("settings"), route);
    QPointer<QQuickItem> field;
    // The placeholder tells this field from other inline fields; if the page changes that text,
    // the flow reports no field.
    for (QQuickItem *item : m_harness.find(QStringLiteral("InlineField"))) {
        if (item->property("placeholder").toString() == QLatin1String("10.0.0.0/8"))
            field = item;
    }
    if (!field) {
        m_harness.fail(area, QStringLiteral("no CIDR field"));
        return;
    }
    // Only the address is wrong: 300 is above 255, the largest IPv4 octet, while /8 is a valid
    // prefix.
    m_harness.typeInto(field, QStringLiteral("300.1.1.1/8"));
    m_harness.keyClick(Qt::Key_Return);
    m_harness.steady();
    if (excluded().contains(QLatin1String("300.1.1.1")))
        m_harness.fail(area, QStringLiteral("an invalid CIDR was accepted"));
    else
        m_harness.pass(area, QStringLiteral("an invalid CIDR is refused"));
    const QString network = QStringLiteral("10.11.0.0/16");
    m_harness.typeInto(field, network);
    m_harness.keyClick(Qt::Key_Return);
    m_harness.steady();
    if (!excluded().contains(network)) {
        m_harness.fail(area, QStringLiteral("adding a CIDR doesn't work"));
        return;
    }
    m_harness.pass(area, QStringLiteral("a CIDR is added"));
    // The row's title must equal the typed network exactly. With no such row or button nothing is
    // clicked, and the check below fails.
    for (QQuickItem *row : m_harness.find(QStringLiteral("SettingRow"))) {
        if (row->property("title").toString() != network)
            continue;
        const QList<QQuickItem *> buttons = m_harness.find(QStringLiteral("IconButton"), row);
        if (!buttons.isEmpty())
            m_harness.click(buttons.first());
    }
    m_harness.steady();
    if (!excluded().contains(network))
        m_harness.pass(area, QStringLiteral("a CIDR is removed"));
    else
        m_harness.fail(area, QStringLiteral("removing a CIDR doesn't work"));
}

} // namespace tavrine
