// The order of the whole walk, and its servers and rail stages.
#include "SelfTest.h"

#include "AppController.h"
#include "SelfTestPlant.h"
#include "settings/Settings.h"

#include <QQuickItem>

#include <algorithm>
#include <utility>

namespace tavrine {

namespace {

// Areas that the results below are filed under; kWalk is for trouble with the walk itself, such as
// a stage that ran too few checks or an unknown fault name.
const QString kServers = QStringLiteral("Серверы");
const QString kRail = QStringLiteral("Панель");
const QString kWalk = QStringLiteral("Обход");
// Each section and the icon of its rail item.
const QList<std::pair<QString, QString>> kSections = {
    {QStringLiteral("servers"), QStringLiteral("Globe")},
    {QStringLiteral("settings"), QStringLiteral("Settings")},
    {QStringLiteral("statistics"), QStringLiteral("Activity")},
    {QStringLiteral("logs"), QStringLiteral("SquareTerminal")},
    {QStringLiteral("about"), QStringLiteral("Info")},
};
// The rail shows its fold arrow, "Add" and an item per section.
constexpr qsizetype kRailItems = 7;

// A stage and the fewest checks it runs on the program's own scratch data:
// a stage that finds less to check than that has silently skipped some.
struct Stage {
    // Also the word that wanted() matches, so renaming a stage changes what TAVRINE_SELFTEST_ONLY
    // accepts.
    const char *name;
    void (SelfTest::*body)();
    // Compared with passes and failures together, so a stage that fails every check can still meet
    // it: the bound guards coverage, not success.
    int least;
};
// The stages' bounds and the walk's sit a little below what the program
// as it is runs (scale 28, servers 19, rail 13, settings 203, dialogs 46,
// final 6; 315 in all), leaving room for a menu that opens late on a busy
// machine and ends its loop early.
constexpr int kWalkLeast = 300;

QQuickItem *first(const QList<QQuickItem *> &items)
{
    return items.isEmpty() ? nullptr : items.first();
}

// Null both when no popup is open and when the last one has been destroyed since, because a
// QPointer clears itself.
QQuickItem *lastPopup(const SelfTest &test)
{
    const QList<QPointer<QQuickItem>> popups = test.openPopups();
    return popups.isEmpty() ? nullptr : popups.last().data();
}

// The menu entries of the popup opened last, in reading order.
QList<QQuickItem *> lastMenuEntries(const SelfTest &test)
{
    // An empty list means either no popup or a popup without entries; callers that must tell the
    // two apart look at openPopups() first.
    QQuickItem *popup = lastPopup(test);
    return popup ? test.find(QStringLiteral("MenuEntry"), popup) : QList<QQuickItem *>();
}

// The rail's shown items in tree order, depth first.
QList<QQuickItem *> railItems(QQuickItem *item)
{
    // A hidden item is left out, yet its children are still visited and judged by their own
    // shown().
    QList<QQuickItem *> items;
    if (!item)
        return items;
    if (typeOf(item) == QLatin1String("RailItem") && shown(item))
        items.append(item);
    const QList<QQuickItem *> children = item->childItems();
    for (QQuickItem *child : children)
        items += railItems(child);
    return items;
}

// The rail's item with that icon, or none.
QQuickItem *railItem(QQuickItem *rail, const QString &icon)
{
    for (QQuickItem *item : railItems(rail)) {
        if (item->property("icon").toString() == icon)
            return item;
    }
    return nullptr;
}

} // namespace

// A stage runs when nothing is selected, when it is named whole, or when a part of it is named.
// With "settings:routing" selected, the stage "settings" is wanted through the prefix "settings:",
// and "servers" is not.
bool SelfTest::wanted(const QString &stage) const
{
    if (m_only.isEmpty() || m_only.contains(stage))
        return true;
    const QString prefix = stage + QLatin1Char(':');
    return std::any_of(m_only.cbegin(), m_only.cend(), [&](const QString &one) { return one.startsWith(prefix); });
}

// Decides by page, not by full route: for "routing:a/b" section() yields "routing", so the entry
// "settings:routing" lets in that route and the plain "routing" page alike. A bare "settings" lets
// in every route.
bool SelfTest::wantedRoute(const QString &route) const
{
    const QString settings = QStringLiteral("settings");
    if (m_only.isEmpty() || m_only.contains(settings))
        return true;
    const QString page = route.section(QLatin1Char(':'), 0, 0);
    return m_only.contains(settings + QLatin1Char(':') + page);
}

// Runs the wanted stages in the order of the table below, then judges the total and calls
// finish(). Faults are planted before the first stage, so the checks meet them already in place.
void SelfTest::run()
{
    // An unset or empty variable gives an empty list, which wanted() reads as everything. Skipping
    // empty parts keeps a stray comma, as in "servers,,rail", from adding an empty name.
    m_only = qEnvironmentVariable("TAVRINE_SELFTEST_ONLY").split(QLatin1Char(','), Qt::SkipEmptyParts);
    const QStringList faults =
        qEnvironmentVariable("TAVRINE_SELFTEST_PLANT").split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (!faults.isEmpty()) {
        // Owned through its parent, so the planter stays alive for the rest of the walk and goes
        // with this object.
        auto *planter = new FaultPlanter;
        planter->setParent(this);
        // plant() hands back the names it doesn't know; each becomes a failure, so a misspelt
        // fault isn't taken for one that went unnoticed.
        for (const QString &unknown : planter->plant(m_window, m_app, faults))
            fail(kWalk, QStringLiteral("no fault to plant called ") + unknown);
        addLine(QStringLiteral("note  %1 — planted: %2").arg(kWalk, faults.join(QStringLiteral(", "))));
    }

    // Presence alone counts: an empty value or "0" also turns this on.
    const bool scaleOnly = qEnvironmentVariableIsSet("TAVRINE_SELFTEST_SCALE_ONLY");
    // The least counts add up to 293, below kWalkLeast, so a walk can clear each stage's bound and
    // still fall short as a whole: all stages together may lose 315 - 300 = 15 checks at most.
    const QList<Stage> stages = {
        {"scale", &SelfTest::checkScale, 26},         {"servers", &SelfTest::serversStage, 17},
        {"rail", &SelfTest::railStage, 13},           {"settings", &SelfTest::settingsStage, 190},
        {"dialogs", &SelfTest::dialogsStage, 42},     {"final", &SelfTest::finalChecks, 5},
    };
    for (const Stage &stage : stages) {
        const QString name = QString::fromLatin1(stage.name);
        if (!wanted(name))
            continue;
        // The counters run on across stages, so a stage's own share is the difference: 28 before
        // and 47 after means 19 checks.
        const int before = m_passed + m_failed;
        (this->*stage.body)();
        const int ran = m_passed + m_failed - before;
        trace(m_reportPath, QStringLiteral("   stage %1: %2 checks").arg(name).arg(ran));
        // A stage cut down by the selector has no bound to meet.
        if (m_only.isEmpty() || m_only.contains(name)) {
            if (ran < stage.least) {
                fail(kWalk, QStringLiteral("the %1 stage ran %2 checks, fewer than %3")
                                .arg(name)
                                .arg(ran)
                                .arg(stage.least));
            }
        }
        // Leaves after the first stage that ran, which is scale unless the selector shuts it out.
        // The check of the total is skipped for the same reason.
        if (scaleOnly)
            break;
    }
    const int ran = m_passed + m_failed;
    if (m_only.isEmpty() && !scaleOnly && ran < kWalkLeast)
        fail(kWalk, QStringLiteral("the walk ran %1 checks, fewer than %2").arg(ran).arg(kWalkLeast));
    finish();
}

// Each click is followed by steady() before its result is read. Later parts lean on earlier ones:
// the groups are unfolded first so that there are rows to click, and the ping check at the end
// uses whichever server is selected by then.
void SelfTest::serversStage()
{
    go(QStringLiteral("servers"), QStringLiteral("main"));
    checkMenus(kServers);

    // Called only when all groups are folded, since a toggle at any other time could fold the open
    // ones.
    if (m_app->servers()->allCollapsed())
        m_app->servers()->toggleAll();
    steady();

    // Selection: a click on a row that isn't the selected one selects it.
    const QList<QQuickItem *> rows = find(QStringLiteral("ServerRow"));
    if (rows.isEmpty()) {
        fail(kServers, QStringLiteral("no server rows"));
    } else {
        // Read before the click, because the check compares the selection on either side of it. If
        // no row has another profileId, the first row stays the target.
        const QString before = m_app->selectedId();
        QQuickItem *target = rows.first();
        for (QQuickItem *row : rows) {
            if (row->property("profileId").toString() != before) {
                target = row;
                break;
            }
        }
        click(target);
        steady();
        if (m_app->selectedId() == before && rows.size() >= 2)
            fail(kServers, QStringLiteral("clicking a server doesn't select it"));
        else
            pass(kServers, QStringLiteral("clicking a server selects it"));

        // The row's context menu, each entry but the delete one run once.
        rightClick(first(find(QStringLiteral("ServerRow"))));
        steady();
        if (openPopups().isEmpty()) {
            fail(kServers, QStringLiteral("right click opens no menu"));
        } else {
            // This count only bounds the loop. Each round finds the row and opens the menu again,
            // because running an entry may close the menu or change the rows behind it.
            const qsizetype count = lastMenuEntries(*this).size();
            if (count > 0)
                pass(kServers, QStringLiteral("server menu opens with %1 entries").arg(count));
            else
                fail(kServers, QStringLiteral("server menu opens with no entries"));
            closePopups();
            for (qsizetype i = 0; i < count; ++i) {
                QQuickItem *row = first(find(QStringLiteral("ServerRow")));
                if (!row)
                    break;
                rightClick(row);
                steady();
                if (openPopups().isEmpty())
                    break;
                const QList<QQuickItem *> entries = lastMenuEntries(*this);
                if (i >= entries.size())
                    break;
                const QString text = entries.at(i)->property("text").toString();
                if (!text.contains(QStringLiteral("Удалить")) && !text.contains(QLatin1String("Delete"))) {
                    click(entries.at(i));
                    steady();
                    pass(kServers, QStringLiteral("server menu → %1: runs").arg(text));
                }
                closePopups();
            }
        }
    }

    // The row's arrow opens the server editor.
    const QList<QQuickItem *> arrows = find(QStringLiteral("IconButton"), first(find(QStringLiteral("ServerRow"))));
    if (arrows.isEmpty()) {
        fail(kServers, QStringLiteral("no editor arrow"));
    } else {
        click(arrows.last());
        steady();
        if (openPopups().isEmpty())
            fail(kServers, QStringLiteral("the row's arrow doesn't open the editor"));
        else
            pass(kServers, QStringLiteral("the row's arrow opens the editor"));
        closePopups();
    }

    // A subscription folds and opens again by its header's arrow.
    const auto foldButton = [this]() -> QQuickItem * {
        QQuickItem *header = first(find(QStringLiteral("GroupHeader")));
        return header ? first(find(QStringLiteral("IconButton"), header)) : nullptr;
    };
    if (QQuickItem *fold = foldButton()) {
        const qsizetype all = find(QStringLiteral("ServerRow")).size();
        click(fold);
        steady();
        const qsizetype folded = find(QStringLiteral("ServerRow")).size();
        click(foldButton());
        steady();
        // Both halves must hold: 5 rows, then 2, then 5 again passes; 5 and still 5 means the fold
        // did nothing, and 5, 2, 2 that the group didn't open again.
        if (folded < all && find(QStringLiteral("ServerRow")).size() == all)
            pass(kServers, QStringLiteral("a subscription collapses and opens"));
        else
            fail(kServers, QStringLiteral("collapse: %1 → %2 rows").arg(all).arg(folded));
    } else {
        fail(kServers, QStringLiteral("no group to fold"));
    }

    // The first three transport entries each change the mode or the DNS.
    if (find(QStringLiteral("TransportDropdown")).isEmpty()) {
        fail(kServers, QStringLiteral("no transport menu"));
    } else {
        for (int k = 0; k < 3; ++k) {
            click(first(find(QStringLiteral("TransportDropdown"))));
            steady();
            if (openPopups().isEmpty()) {
                fail(kServers, QStringLiteral("the transport menu doesn't open"));
                break;
            }
            const QString mode0 = setting(SettingsKey::DesktopTunnelMode).toString();
            const bool dns0 = setting(SettingsKey::LocalDns).toBool();
            const QList<QQuickItem *> entries = lastMenuEntries(*this);
            if (k >= entries.size())
                break;
            const QString text = entries.at(k)->property("text").toString();
            click(entries.at(k));
            steady();
            // Either setting is enough: an entry that leaves the mode alone but flips LocalDns
            // passes.
            if (setting(SettingsKey::DesktopTunnelMode).toString() == mode0
                && setting(SettingsKey::LocalDns).toBool() == dns0) {
                fail(kServers, QStringLiteral("transport → %1: nothing changed").arg(text));
            } else {
                pass(kServers, QStringLiteral("transport → %1: changes the mode").arg(text));
            }
            closePopups();
        }
    }

    // Without a core every attempt ends in an error: any answer will do.
    QQuickItem *power = first(find(QStringLiteral("PowerButton")));
    if (!power) {
        fail(kServers, QStringLiteral("no power button"));
    } else {
        ConnectionManager *connection = m_app->connection();
        const QString e0 = connection->error();
        click(power);
        steady();
        // Three signs of an answer: a state other than Disconnected, a changed error text, or any
        // error text at all. The last covers an attempt that fails again in the same words as e0.
        if (connection->state() != ConnectionManager::Disconnected || connection->error() != e0
            || !connection->error().isEmpty()) {
            pass(kServers, QStringLiteral("the power button answers (%1)").arg(connection->error()));
        } else {
            fail(kServers, QStringLiteral("the power button does nothing"));
        }
        connection->disconnectNow();
        connection->clearError();
        steady();
    }

    const QList<QQuickItem *> buttons = find(QStringLiteral("PrimaryButton"));
    int pingButtons = 0;
    for (const QPointer<QQuickItem> button : buttons) {
        if (!button)
            continue;
        const QString text = button->property("text").toString();
        if (!text.contains(QStringLiteral("пинг")) && !text.contains(QLatin1String("ping")))
            continue;
        ++pingButtons;
        click(button);
        steady();
        if (m_app->pings().contains(m_app->selectedId()))
            pass(kServers, QStringLiteral("«Тест пинга» measures the selected server"));
        else
            fail(kServers, QStringLiteral("«Тест пинга» does nothing"));
    }
    if (pingButtons == 0)
        fail(kServers, QStringLiteral("no ping button"));
}

// Goes over the rail three times: each section's item must open its section, the rail must have
// its full number of items, and each item must do something when clicked. A complete run gives 5 +
// 1 + 7 = 13 checks.
void SelfTest::railStage()
{
    for (const auto &[section, icon] : kSections) {
        // Clicked from another section, the item itself has to move the window.
        const QString from = section == QLatin1String("servers") ? QStringLiteral("about") : QStringLiteral("servers");
        go(from, QStringLiteral("main"));
        QQuickItem *rail = first(find(QStringLiteral("NavigationRail")));
        if (!rail) {
            fail(kRail, QStringLiteral("no rail"));
            break;
        }
        click(railItem(rail, icon));
        steady();
        if (m_window && m_window->property("section").toString() == section)
            pass(kRail, QStringLiteral("opens ") + section);
        else
            fail(kRail, QStringLiteral("doesn't open ") + section);
    }

    go(QStringLiteral("servers"), QStringLiteral("main"));
    const qsizetype count = railItems(first(find(QStringLiteral("NavigationRail")))).size();
    if (count >= kRailItems)
        pass(kRail, QStringLiteral("%1 items").arg(count));
    else
        fail(kRail, QStringLiteral("%1 items of %2").arg(count).arg(kRailItems));

    for (qsizetype i = 0; i < count; ++i) {
        go(QStringLiteral("servers"), QStringLiteral("main"));
        // Fetched again for each index, since moving between sections may rebuild the rail; an
        // index past the end of a shorter rail ends the loop.
        QList<QQuickItem *> items = railItems(first(find(QStringLiteral("NavigationRail"))));
        // The servers item has somewhere to go from the About screen only.
        if (i < items.size() && items.at(i)->property("icon").toString() == QLatin1String("Globe")) {
            go(QStringLiteral("about"), QStringLiteral("main"));
            items = railItems(first(find(QStringLiteral("NavigationRail"))));
        }
        if (i >= items.size())
            break;
        // A QPointer, because the item may be clicked a second time and the first click could have
        // destroyed it.
        const QPointer<QQuickItem> item = items.at(i);
        const QString label = item->property("label").toString();
        const QString s0 = m_window ? m_window->property("section").toString() : QString();
        const bool x0 = setting(SettingsKey::DesktopRailExpanded).toBool();
        const QList<QPointer<QQuickItem>> popups = openPopups();
        click(item);
        steady();
        const bool expandedChanged = setting(SettingsKey::DesktopRailExpanded).toBool() != x0;
        // Three effects count, as the items differ in kind: the section changes, a popup opens
        // that wasn't open before, or the rail folds or unfolds.
        const bool works = (m_window && m_window->property("section").toString() != s0)
                           || anyNewPopup(openPopups(), popups) || expandedChanged;
        if (works)
            pass(kRail, label + QStringLiteral(": works"));
        else
            fail(kRail, label + QStringLiteral(": does nothing"));
        // The second click undoes the first, so the remaining items are tried with the rail as it
        // was.
        if (expandedChanged) {
            click(item);
            steady();
        }
    }
}

} // namespace tavrine
