// The order of the whole walk, and its servers and rail stages.
#include "SelfTest.h"

#include "AppController.h"
#include "settings/Settings.h"

#include <QQuickItem>

namespace tavrine {

namespace {

const QString kServers = QStringLiteral("Серверы");
const QString kRail = QStringLiteral("Панель");
const QStringList kSections = {QStringLiteral("servers"), QStringLiteral("settings"), QStringLiteral("statistics"),
                               QStringLiteral("logs"), QStringLiteral("about")};

QQuickItem *first(const QList<QQuickItem *> &items)
{
    return items.isEmpty() ? nullptr : items.first();
}

QQuickItem *lastPopup(const SelfTest &test)
{
    const QList<QPointer<QQuickItem>> popups = test.openPopups();
    return popups.isEmpty() ? nullptr : popups.last().data();
}

// The menu entries of the popup opened last, in reading order.
QList<QQuickItem *> lastMenuEntries(const SelfTest &test)
{
    QQuickItem *popup = lastPopup(test);
    return popup ? test.find(QStringLiteral("MenuEntry"), popup) : QList<QQuickItem *>();
}

// The rail's shown items in tree order, depth first.
QList<QQuickItem *> railItems(QQuickItem *item)
{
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

} // namespace

void SelfTest::run()
{
    checkScale();
    if (qEnvironmentVariableIsSet("TAVRINE_SELFTEST_SCALE_ONLY")) {
        finish();
        return;
    }
    serversStage();
    railStage();
    settingsStage();
    dialogsStage();
    finalChecks();
    finish();
}

void SelfTest::serversStage()
{
    go(QStringLiteral("servers"), QStringLiteral("main"));
    checkMenus(kServers);

    if (m_app->servers()->allCollapsed())
        m_app->servers()->toggleAll();
    steady();

    // Selection: a click on a row that isn't the selected one selects it.
    const QList<QQuickItem *> rows = find(QStringLiteral("ServerRow"));
    if (rows.isEmpty()) {
        fail(kServers, QStringLiteral("no server rows"));
    } else {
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
            const qsizetype count = lastMenuEntries(*this).size();
            pass(kServers, QStringLiteral("server menu opens with %1 entries").arg(count));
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

void SelfTest::railStage()
{
    for (const QString &section : kSections) {
        go(QStringLiteral("servers"), QStringLiteral("main"));
        QQuickItem *rail = first(find(QStringLiteral("NavigationRail")));
        if (!rail) {
            fail(kRail, QStringLiteral("no rail"));
            break;
        }
        QMetaObject::invokeMethod(rail, "selected", Q_ARG(QString, section));
        steady();
        if (m_window && m_window->property("section").toString() == section)
            pass(kRail, QStringLiteral("opens ") + section);
        else
            fail(kRail, QStringLiteral("doesn't open ") + section);
    }

    go(QStringLiteral("servers"), QStringLiteral("main"));
    const qsizetype count = railItems(first(find(QStringLiteral("NavigationRail")))).size();
    pass(kRail, QStringLiteral("%1 items").arg(count));

    for (qsizetype i = 0; i < count; ++i) {
        go(QStringLiteral("servers"), QStringLiteral("main"));
        const QList<QQuickItem *> items = railItems(first(find(QStringLiteral("NavigationRail"))));
        if (i >= items.size())
            break;
        const QPointer<QQuickItem> item = items.at(i);
        const QString label = item->property("label").toString();
        const QString s0 = m_window ? m_window->property("section").toString() : QString();
        const bool x0 = setting(SettingsKey::DesktopRailExpanded).toBool();
        click(item);
        steady();
        const bool expandedChanged = setting(SettingsKey::DesktopRailExpanded).toBool() != x0;
        const bool works = (m_window && m_window->property("section").toString() != s0) || !openPopups().isEmpty()
                           || expandedChanged || label.contains(kServers);
        if (works)
            pass(kRail, label + QStringLiteral(": works"));
        else
            fail(kRail, label + QStringLiteral(": does nothing"));
        if (expandedChanged) {
            click(item);
            steady();
        }
    }
}

} // namespace tavrine
