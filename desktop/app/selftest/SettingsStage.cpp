/*
 * Visits the settings pages one route at a time and sees to it that each leaves at least one line
 * in the report. run() lists the routes and lets the selector thin them out; settingsPage() then
 * tries the controls, the menus, the navigation rows, the page's own flow and the breadcrumb.
 * These parts share one window and may leave it elsewhere, so the route is opened again between
 * them.
 */
#include "selftest/SettingsStage.h"

#include "AppController.h"
#include "selftest/ControlChecks.h"
#include "selftest/ExcludedRoutesFlow.h"
#include "selftest/Harness.h"
#include "selftest/Items.h"
#include "selftest/MenuChecks.h"
#include "selftest/PerAppFlow.h"
#include "selftest/RoutingFlow.h"
#include "selftest/SettingsRoute.h"
#include "settings/SettingsKeys.h"

#include <QQuickItem>

#include <algorithm>
#include <utility>

namespace tavrine {

SettingsStage::SettingsStage(Harness &harness, AppController *app, StageSelector selector)
    : Stage(harness, app)
    , m_selector(std::move(selector))
{
}

void SettingsStage::run()
{
    QStringList routes = {
        QStringLiteral("main"),          QStringLiteral("interface"),    QStringLiteral("colors"),
        QStringLiteral("routing"),       QStringLiteral("perApp"),       QStringLiteral("inbounds"),
        QStringLiteral("advanced"),      QStringLiteral("subscriptions"), QStringLiteral("ping"),
        QStringLiteral("reset"),         QStringLiteral("urlSchemes"),   QStringLiteral("excludedRoutes"),
    };
    routes += RoutingFlow::routes();
    for (const QString &r : routes) {
        if (m_selector.wantedRoute(r))
            settingsPage(r);
    }
}

void SettingsStage::settingsPage(const QString &r)
{
    const QString settings = QStringLiteral("settings");
    const QString area = settingsArea(r);
    // Kept as an index into the growing report: lines from here on come from this page's checks.
    const qsizetype firstLine = m_harness.lines().size();
    // Whatever an earlier page copied must not feed the routing imports.
    if (r.startsWith(QLatin1String("routing")))
        m_app->copyText(QString());
    m_harness.go(settings, r);
    // Read before the checks click about, so the failure below can tell a page with nothing to try
    // from a route that shows none.
    const bool pageShown = !m_harness.find(QStringLiteral("Page")).isEmpty();
    ControlChecks(m_harness, m_app).checkPage(area);
    m_harness.go(settings, r);
    MenuChecks(m_harness).checkMenus(area);

    navigationRows(r, area);
    flows(r);
    breadcrumb(r, area);

    // Every page has something to try; a route that gave no line of its
    // own was never checked.
    const QString head = QStringLiteral(" — ");
    const QStringList &lines = m_harness.lines();
    const bool checked = std::any_of(lines.cbegin() + firstLine, lines.cend(), [&](const QString &line) {
        // Cuts off the six-character mark before the area. For "Настройки/ping" both
        // "Настройки/ping — " and "Настройки/ping/" count, while a longer name that merely starts
        // the same way doesn't.
        const QString rest = line.mid(6);
        return rest.startsWith(area + head) || rest.startsWith(area + QLatin1Char('/'));
    });
    if (!checked)
        m_harness.fail(area,
                       pageShown ? QStringLiteral("nothing on the page to check") : QStringLiteral("no page shows"));
}

void SettingsStage::navigationRows(const QString &route, const QString &area)
{
    const QString settings = QStringLiteral("settings");
    // A click may leave the page, so every index starts from the route with a new list of rows;
    // the loop ends once the index passes the last row.
    for (int i = 0;; ++i) {
        m_harness.go(settings, route);
        const QList<QQuickItem *> rows = m_harness.find(QStringLiteral("NavRow"));
        if (i >= rows.size())
            break;
        QQuickItem *row = rows.at(i);
        if (!row->property("clickable").toBool())
            continue;
        const QString name = m_harness.label(row);
        const bool opens = row->property("opens").toBool();
        const QString s0 = m_harness.section();
        const QString r0 = m_harness.shownRoute();
        // m0 is read after this call, so the row is compared with what remains once an earlier
        // message has been consumed.
        m_app->consumeMessage();
        const QString m0 = m_app->message();
        m_harness.click(row);
        m_harness.steady();
        // A new section, route or message or an open popup counts as opening. On the colors page a
        // row that opens nothing also passes when ThemeColors is empty after the click.
        const bool opened = m_harness.section() != s0 || m_harness.shownRoute() != r0
            || !m_harness.openPopups().isEmpty() || m_app->message() != m0
            || (route == QLatin1String("colors") && !opens && setting(SettingsKey::ThemeColors).toString().isEmpty());
        if (opened)
            m_harness.pass(area, name + QStringLiteral(": opens"));
        else
            m_harness.fail(area, name + QStringLiteral(": does nothing"));
    }
}

void SettingsStage::breadcrumb(const QString &route, const QString &area)
{
    const QString settings = QStringLiteral("settings");
    m_harness.go(settings, route);
    const QList<QQuickItem *> pages = m_harness.find(QStringLiteral("Page"));
    if (route != QLatin1String("main") && !pages.isEmpty()
        && !pages.first()->property("parentTitle").toString().isEmpty()) {
        QQuickItem *crumb = nullptr;
        // The visit goes through the whole page, so the test on crumb keeps the first shown label.
        eachItem(pages.first(), [&](QQuickItem *item) {
            if (!crumb && item->objectName() == QLatin1String("parentLabel") && shown(item))
                crumb = item;
        });
        m_harness.click(crumb);
        m_harness.steady();
        if (m_harness.shownRoute() == route && m_harness.section() == settings)
            m_harness.fail(area, QStringLiteral("breadcrumb does nothing"));
        else
            m_harness.pass(area, QStringLiteral("breadcrumb goes back"));
    }
}

// The comparison is with the full route, so a longer one such as "routing:a" doesn't run the
// routing flow again.
void SettingsStage::flows(const QString &route)
{
    if (route == QLatin1String("excludedRoutes"))
        ExcludedRoutesFlow(m_harness, m_app).run();
    if (route == QLatin1String("routing"))
        RoutingFlow(m_harness, m_app).run();
    if (route == QLatin1String("perApp"))
        PerAppFlow(m_harness, m_app).run();
}

} // namespace tavrine
