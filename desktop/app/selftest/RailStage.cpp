/*
 * Tests the rail in three rounds on the live window. First the section items, found by icon, are
 * clicked from a different section; then the shown items are counted; last they are clicked by
 * position, and a click must bring a new section, a new popup or a changed fold setting. The rail
 * is looked up again after a move and not held, and its items come from one recursive walk over
 * the visual tree.
 */
#include "selftest/RailStage.h"

#include "selftest/Harness.h"
#include "selftest/Items.h"
#include "settings/Settings.h"

#include <QQuickItem>

#include <utility>

namespace tavrine {

namespace {

const QString kRail = QStringLiteral("Панель");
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

// The rail's shown items in tree order, depth first.
QList<QQuickItem *> railItems(QQuickItem *item)
{
    QList<QQuickItem *> items;
    // A missing rail counts as one without items, so run() can pass in value(0) of an empty
    // search.
    if (!item)
        return items;
    if (typeOf(item) == QLatin1String("RailItem") && shown(item))
        items.append(item);
    // Children are visited even below an item that isn't shown or is a RailItem itself, so nesting
    // alone leaves nothing out.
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

void RailStage::run()
{
    for (const auto &[section, icon] : kSections) {
        // Clicked from another section, the item itself has to move the window.
        const QString from = section == QLatin1String("servers") ? QStringLiteral("about") : QStringLiteral("servers");
        m_harness.go(from, QStringLiteral("main"));
        QQuickItem *rail = m_harness.find(QStringLiteral("NavigationRail")).value(0);
        if (!rail) {
            m_harness.fail(kRail, QStringLiteral("no rail"));
            break;
        }
        m_harness.click(railItem(rail, icon));
        m_harness.steady();
        if (m_harness.window() && m_harness.window()->property("section").toString() == section)
            m_harness.pass(kRail, QStringLiteral("opens ") + section);
        else
            m_harness.fail(kRail, QStringLiteral("doesn't open ") + section);
    }

    m_harness.go(QStringLiteral("servers"), QStringLiteral("main"));
    const qsizetype count = railItems(m_harness.find(QStringLiteral("NavigationRail")).value(0)).size();
    // More than seven items are accepted; six fail as "6 items of 7".
    if (count >= kRailItems)
        m_harness.pass(kRail, QStringLiteral("%1 items").arg(count));
    else
        m_harness.fail(kRail, QStringLiteral("%1 items of %2").arg(count).arg(kRailItems));

    for (qsizetype i = 0; i < count; ++i) {
        m_harness.go(QStringLiteral("servers"), QStringLiteral("main"));
        // The last click may have changed the section or the rail, so item i is picked from a
        // fresh walk, begun from the servers section.
        QList<QQuickItem *> items = railItems(m_harness.find(QStringLiteral("NavigationRail")).value(0));
        // The servers item has somewhere to go from the About screen only.
        if (i < items.size() && items.at(i)->property("icon").toString() == QLatin1String("Globe")) {
            m_harness.go(QStringLiteral("about"), QStringLiteral("main"));
            items = railItems(m_harness.find(QStringLiteral("NavigationRail")).value(0));
        }
        // The count was taken before the loop; a rail that has become shorter ends the round here
        // instead of being indexed past its end.
        if (i >= items.size())
            break;
        const QPointer<QQuickItem> item = items.at(i);
        // Read before the click, because the item may be gone when the result is reported.
        const QString label = item->property("label").toString();
        const QString s0 = m_harness.section();
        const bool x0 = setting(SettingsKey::DesktopRailExpanded).toBool();
        // Section, fold setting and open popups are noted before the click; one difference
        // afterwards is enough to pass.
        const QList<QPointer<QQuickItem>> popups = m_harness.openPopups();
        m_harness.click(item);
        m_harness.steady();
        const bool expandedChanged = setting(SettingsKey::DesktopRailExpanded).toBool() != x0;
        const bool works = (m_harness.window() && m_harness.window()->property("section").toString() != s0)
                           || anyNewPopup(m_harness.openPopups(), popups) || expandedChanged;
        if (works)
            m_harness.pass(kRail, label + QStringLiteral(": works"));
        else
            m_harness.fail(kRail, label + QStringLiteral(": does nothing"));
        // An item that flipped the fold setting is clicked once more, which puts the rail back for
        // the next turn.
        if (expandedChanged) {
            m_harness.click(item);
            m_harness.steady();
        }
    }
}

} // namespace tavrine
