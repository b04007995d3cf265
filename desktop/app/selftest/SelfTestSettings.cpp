// The settings pages stage and the flows of the excluded-routes and per-
// application pages.
#include "SelfTest.h"

#include "AppController.h"
#include "settings/SettingsKeys.h"

#include <QQuickItem>

#include <algorithm>

namespace tavrine {

namespace {

// Walks the settings routes one by one, and on each page tries its menus, its navigation rows, its
// scripted flows and its way back. The effect of a click is read from outside the clicked item:
// the window's section and route properties, the open popups, the application message or the
// stored settings. Pages are shown again between steps, since a click may have led elsewhere. The
// report lines in m_lines double as evidence that a route was exercised at all. The flows edit
// real settings and remove the entries they added when they run to the end.
QString areaOf(const QString &route)
{
    return QStringLiteral("Настройки/") + route;
}

} // namespace

void SelfTest::settingsStage()
{
    QStringList routes = {
        QStringLiteral("main"),          QStringLiteral("interface"),    QStringLiteral("colors"),
        QStringLiteral("routing"),       QStringLiteral("perApp"),       QStringLiteral("inbounds"),
        QStringLiteral("advanced"),      QStringLiteral("subscriptions"), QStringLiteral("ping"),
        QStringLiteral("reset"),         QStringLiteral("urlSchemes"),   QStringLiteral("excludedRoutes"),
    };
    // The routing routes come from their own list and go through the same wantedRoute() filter as
    // the fixed ones.
    routes += routingRoutes();
    for (const QString &r : routes) {
        if (wantedRoute(r))
            settingsPage(r);
    }
}

void SelfTest::settingsPage(const QString &r)
{
    const QString settings = QStringLiteral("settings");
    const auto section = [this] { return m_window ? m_window->property("section").toString() : QString(); };
    const auto shownRoute = [this] { return m_window ? m_window->property("settingsRoute").toString() : QString(); };
    const QString area = areaOf(r);
    // Marks where this page's report lines begin, so the closing check does not count lines
    // written for earlier pages.
    const qsizetype firstLine = m_lines.size();
    // Whatever an earlier page copied must not feed the routing imports.
    if (r.startsWith(QLatin1String("routing")))
        m_app->copyText(QString());
    go(settings, r);
    // Remembered now, before any clicking, so that the final failure can tell a page that never
    // appeared from one that had nothing to try.
    const bool pageShown = !find(QStringLiteral("Page")).isEmpty();
    checkPage(area);
    go(settings, r);
    checkMenus(area);

    // Every clickable navigation row must open something, each tried on
    // a freshly shown page.
    for (int i = 0;; ++i) {
        go(settings, r);
        // The rows are looked up again on every pass, because showing the page may rebuild them
        // and pointers from the previous pass could be stale. The index carries the progress
        // instead: with three rows, passes 0 to 2 handle them and pass 3 ends the loop.
        const QList<QQuickItem *> rows = find(QStringLiteral("NavRow"));
        if (i >= rows.size())
            break;
        QQuickItem *row = rows.at(i);
        if (!row->property("clickable").toBool())
            continue;
        // The name and the flag are read before the click, which may replace the page that owns
        // the row.
        const QString name = label(row);
        const bool opens = row->property("opens").toBool();
        const QString s0 = section();
        const QString r0 = shownRoute();
        // The message left after consuming is the baseline, so a notice from an earlier row is not
        // credited to this one.
        m_app->consumeMessage();
        const QString m0 = m_app->message();
        click(row);
        steady();
        // Any one visible effect is enough: another section or route, a popup, or a new message.
        // On the colors page a row that does not declare "opens" may act silently, so an empty
        // ThemeColors setting after the click counts too.
        const bool opened = section() != s0 || shownRoute() != r0 || !openPopups().isEmpty()
            || m_app->message() != m0
            || (r == QLatin1String("colors") && !opens && setting(SettingsKey::ThemeColors).toString().isEmpty());
        if (opened)
            pass(area, name + QStringLiteral(": opens"));
        else
            fail(area, name + QStringLiteral(": does nothing"));
    }

    flows(r);

    go(settings, r);
    const QList<QQuickItem *> pages = find(QStringLiteral("Page"));
    // The main page is left out, and a page that names no parent has no breadcrumb to try.
    if (r != QLatin1String("main") && !pages.isEmpty()
        && !pages.first()->property("parentTitle").toString().isEmpty()) {
        QQuickItem *crumb = nullptr;
        eachItem(pages.first(), [&](QQuickItem *item) {
            // The walk goes on after a match, so the null test keeps the first visible label
            // instead of the last.
            if (!crumb && item->objectName() == QLatin1String("parentLabel") && shown(item))
                crumb = item;
        });
        click(crumb);
        steady();
        if (shownRoute() == r && section() == settings)
            fail(area, QStringLiteral("breadcrumb does nothing"));
        else
            pass(area, QStringLiteral("breadcrumb goes back"));
    }

    // Every page has something to try; a route that gave no line of its
    // own was never checked.
    const QString head = QStringLiteral(" — ");
    // The first six characters of a line precede the area name and are skipped. The area must then
    // be followed by the dash or a slash; a bare prefix test would let a line for "routing" vouch
    // for any route whose name merely begins that way.
    const bool checked = std::any_of(m_lines.cbegin() + firstLine, m_lines.cend(), [&](const QString &line) {
        const QString rest = line.mid(6);
        return rest.startsWith(area + head) || rest.startsWith(area + QLatin1Char('/'));
    });
    if (!checked)
        fail(area, pageShown ? QStringLiteral("nothing on the page to check") : QStringLiteral("no page shows"));
}

// Runs the scripted edits for a route; one without a script of its own only passes through
// routingFlows(). Each step builds on the one before, so a failed step usually reports and returns
// instead of producing misleading follow-up failures.
void SelfTest::flows(const QString &route)
{
    const QString settings = QStringLiteral("settings");
    // Gives the most recently listed popup, or null when none is open or the item has been
    // destroyed meanwhile. Callers must test the result.
    const auto lastPopup = [this]() -> QQuickItem * {
        const QList<QPointer<QQuickItem>> popups = openPopups();
        return popups.isEmpty() ? nullptr : popups.last().data();
    };

    if (route == QLatin1String("excludedRoutes")) {
        const QString area = areaOf(route);
        const auto excluded = [this] { return setting(SettingsKey::ExcludedRoutes).toString(); };
        go(settings, route);
        QPointer<QQuickItem> field;
        for (QQuickItem *item : find(QStringLiteral("InlineField"))) {
            // The field is recognised by its placeholder text, so changing that text on the page
            // makes this flow report a missing field.
            if (item->property("placeholder").toString() == QLatin1String("10.0.0.0/8"))
                field = item;
        }
        if (!field) {
            fail(area, QStringLiteral("no CIDR field"));
            return;
        }
        typeInto(field, QStringLiteral("300.1.1.1/8"));
        keyClick(Qt::Key_Return);
        steady();
        // An octet ends at 255, so 300 can never be valid. The search leaves out "/8" so that an
        // address stored with a different prefix length would still be noticed.
        if (excluded().contains(QLatin1String("300.1.1.1")))
            fail(area, QStringLiteral("an invalid CIDR was accepted"));
        else
            pass(area, QStringLiteral("an invalid CIDR is refused"));
        const QString network = QStringLiteral("10.11.0.0/16");
        typeInto(field, network);
        keyClick(Qt::Key_Return);
        steady();
        if (!excluded().contains(network)) {
            fail(area, QStringLiteral("adding a CIDR doesn't work"));
            return;
        }
        pass(area, QStringLiteral("a CIDR is added"));
        for (QQuickItem *row : find(QStringLiteral("SettingRow"))) {
            // The row is found by its title, which has to equal the network exactly as typed.
            // Success is then read from the setting, not from the row disappearing.
            if (row->property("title").toString() != network)
                continue;
            const QList<QQuickItem *> buttons = find(QStringLiteral("IconButton"), row);
            if (!buttons.isEmpty())
                click(buttons.first());
        }
        steady();
        if (!excluded().contains(network))
            pass(area, QStringLiteral("a CIDR is removed"));
        else
            fail(area, QStringLiteral("removing a CIDR doesn't work"));
    }

    routingFlows(route);

    if (route != QLatin1String("perApp"))
        return;
    const QString area = areaOf(route);
    const auto packages = [this] { return setting(SettingsKey::PerAppPackages).toStringList(); };
    go(settings, route);
    // The baseline for both later size checks: with two packages stored, picking one must give
    // three, and removing it must give two again.
    const QStringList before = packages();
    // The page has an add row under each of its lists, the block list's
    // last; its menu would feed the block list, not the selected apps, so
    // the rows are tried in reading order only until one menu opens.
    for (QQuickItem *row : find(QStringLiteral("AppRow"))) {
        if (!row->property("name").toString().startsWith(QStringLiteral("Добавить")))
            continue;
        click(row);
        steady();
        if (!openPopups().isEmpty())
            break;
    }
    if (openPopups().isEmpty()) {
        fail(area, QStringLiteral("the Add menu doesn't open"));
        return;
    }
    if (QQuickItem *menu = lastPopup()) {
        const QList<QQuickItem *> entries = find(QStringLiteral("MenuEntry"), menu);
        if (!entries.isEmpty())
            click(entries.first());
    }
    steady();
    if (openPopups().isEmpty()) {
        fail(area, QStringLiteral("the process list doesn't open"));
        return;
    }
    QQuickItem *list = lastPopup();
    // Searching inside the popup matters here, because the page behind it uses AppRow for its own
    // lists.
    const QList<QQuickItem *> programs = list ? find(QStringLiteral("AppRow"), list) : QList<QQuickItem *>();
    if (programs.isEmpty()) {
        fail(area, QStringLiteral("the process list is empty"));
        return;
    }
    pass(area, QStringLiteral("the process list shows %1 programs").arg(programs.size()));
    click(programs.first());
    steady();
    const QStringList after = packages();
    // Exactly one more entry is required, so a pick that was ignored and a pick that added several
    // both fail.
    if (after.size() != before.size() + 1) {
        fail(area, QStringLiteral("picking a program doesn't add it"));
        return;
    }
    // The new entry is taken to be the last one, which relies on additions being appended to the
    // list.
    const QString added = after.last();
    pass(area, QStringLiteral("a program is added: ") + added);
    for (QQuickItem *row : find(QStringLiteral("AppRow"))) {
        // An entry may be shown by path or by name, so either property may match the stored text.
        if (row->property("path").toString() == added || row->property("name").toString() == added) {
            click(row);
            break;
        }
    }
    steady();
    if (openPopups().isEmpty()) {
        fail(area, QStringLiteral("a program's details don't open"));
        return;
    }
    pass(area, QStringLiteral("a program's details open"));
    // Only an entry kept by path has a name to switch to.
    if (added.contains(QLatin1Char('/'))) {
        QQuickItem *details = lastPopup();
        const QList<QQuickItem *> drops = details ? find(QStringLiteral("Dropdown"), details) : QList<QQuickItem *>();
        if (!drops.isEmpty()) {
            click(drops.first());
            steady();
            QQuickItem *menu = lastPopup();
            const QList<QQuickItem *> entries = menu ? find(QStringLiteral("MenuEntry"), menu) : QList<QQuickItem *>();
            // The second entry is the one that switches to matching by name; a shorter menu is
            // left alone and the check below then fails.
            if (entries.size() >= 2) {
                click(entries.at(1));
                steady();
            }
            // The text after the last slash, so "/usr/bin/foo" gives "foo". The list is compared
            // by whole elements, so the full path still being stored does not count as the name.
            const QString name = added.mid(added.lastIndexOf(QLatin1Char('/')) + 1);
            if (packages().contains(name))
                pass(area, QStringLiteral("the match mode switches to the name"));
            else
                fail(area, QStringLiteral("the match mode doesn't switch"));
        }
    }
    click(buttonWithText(QStringLiteral("Удалить из списка")));
    steady();
    // Sizes are compared rather than looking for the added text, because the mode switch may have
    // replaced the path with the name.
    if (packages().size() == before.size())
        pass(area, QStringLiteral("a program is removed"));
    else
        fail(area, QStringLiteral("removing a program doesn't work"));
}

} // namespace tavrine
