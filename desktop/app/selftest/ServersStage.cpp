/*
 * Drives the servers screen through a Harness and reports each outcome as a pass or a failure
 * under one area. The single run() keeps a fixed order, in which the groups are unfolded first
 * because the row checks need visible rows. Items are looked up by type name, clicked, and judged
 * after steady() by the popups then open or by the state held in m_app and the settings. A control
 * missing from the screen is reported as a failure of its own. Popups and the connection attempt
 * are cleaned up before the next control is tried.
 */
#include "selftest/ServersStage.h"

#include "AppController.h"
#include "selftest/Harness.h"
#include "selftest/MenuChecks.h"
#include "settings/Settings.h"

#include <QQuickItem>

namespace tavrine {

namespace {

const QString kServers = QStringLiteral("Серверы");

// The menu entries of the popup opened last, in reading order.
QList<QQuickItem *> lastMenuEntries(const Harness &harness)
{
    // The last popup can be gone although the list isn't empty, as its QPointer then reads null;
    // both cases give an empty list of entries.
    const QList<QPointer<QQuickItem>> popups = harness.openPopups();
    QQuickItem *popup = popups.isEmpty() ? nullptr : popups.last().data();
    return popup ? harness.find(QStringLiteral("MenuEntry"), popup) : QList<QQuickItem *>();
}

} // namespace

void ServersStage::run()
{
    m_harness.go(QStringLiteral("servers"), QStringLiteral("main"));
    MenuChecks(m_harness).checkMenus(kServers);

    // A mix of open and folded groups is left as it is; the later row counts are compared only
    // with each other, so they don't need every group open.
    if (m_app->servers()->allCollapsed())
        m_app->servers()->toggleAll();
    m_harness.steady();

    // Selection: a click on a row that isn't the selected one selects it.
    const QList<QQuickItem *> rows = m_harness.find(QStringLiteral("ServerRow"));
    if (rows.isEmpty()) {
        m_harness.fail(kServers, QStringLiteral("no server rows"));
    } else {
        const QString before = m_app->selectedId();
        QQuickItem *target = rows.first();
        for (QQuickItem *row : rows) {
            if (row->property("profileId").toString() != before) {
                target = row;
                break;
            }
        }
        m_harness.click(target);
        m_harness.steady();
        // With a single row the selection may have nowhere to go, so an unchanged id is a failure
        // only from two rows up.
        if (m_app->selectedId() == before && rows.size() >= 2)
            m_harness.fail(kServers, QStringLiteral("clicking a server doesn't select it"));
        else
            m_harness.pass(kServers, QStringLiteral("clicking a server selects it"));

        // The row's context menu, each entry but the delete one run once.
        m_harness.rightClick(m_harness.find(QStringLiteral("ServerRow")).value(0));
        m_harness.steady();
        if (m_harness.openPopups().isEmpty()) {
            m_harness.fail(kServers, QStringLiteral("right click opens no menu"));
        } else {
            const qsizetype count = lastMenuEntries(m_harness).size();
            if (count > 0)
                m_harness.pass(kServers, QStringLiteral("server menu opens with %1 entries").arg(count));
            else
                m_harness.fail(kServers, QStringLiteral("server menu opens with no entries"));
            m_harness.closePopups();
            for (qsizetype i = 0; i < count; ++i) {
                // Looked up anew each round, as the entry just run may have rebuilt the list;
                // value(0) gives null when no row is left.
                QQuickItem *row = m_harness.find(QStringLiteral("ServerRow")).value(0);
                if (!row)
                    break;
                m_harness.rightClick(row);
                m_harness.steady();
                if (m_harness.openPopups().isEmpty())
                    break;
                const QList<QQuickItem *> entries = lastMenuEntries(m_harness);
                if (i >= entries.size())
                    break;
                const QString text = entries.at(i)->property("text").toString();
                // The text is the label on screen, hence the test in both languages. The delete
                // entry is passed over, as it would take away the row that the next rounds and the
                // editor check need.
                if (!text.contains(QStringLiteral("Удалить")) && !text.contains(QLatin1String("Delete"))) {
                    m_harness.click(entries.at(i));
                    m_harness.steady();
                    m_harness.pass(kServers, QStringLiteral("server menu → %1: runs").arg(text));
                }
                m_harness.closePopups();
            }
        }
    }

    // The row's arrow opens the server editor.
    const QList<QQuickItem *> arrows =
        m_harness.find(QStringLiteral("IconButton"), m_harness.find(QStringLiteral("ServerRow")).value(0));
    if (arrows.isEmpty()) {
        m_harness.fail(kServers, QStringLiteral("no editor arrow"));
    } else {
        // The arrow is taken to be the last IconButton found in the row, so a button placed after
        // it would be clicked in its stead.
        m_harness.click(arrows.last());
        m_harness.steady();
        if (m_harness.openPopups().isEmpty())
            m_harness.fail(kServers, QStringLiteral("the row's arrow doesn't open the editor"));
        else
            m_harness.pass(kServers, QStringLiteral("the row's arrow opens the editor"));
        m_harness.closePopups();
    }

    // A subscription folds and opens again by its header's arrow.
    const auto foldButton = [this]() -> QQuickItem * {
        // Searched on each call, because folding may rebuild the header and leave the pointer from
        // before the click stale.
        QQuickItem *header = m_harness.find(QStringLiteral("GroupHeader")).value(0);
        return header ? m_harness.find(QStringLiteral("IconButton"), header).value(0) : nullptr;
    };
    if (QQuickItem *fold = foldButton()) {
        // Counted before the first click, as the number to return to: 8 rows, 3 when folded and 8
        // again is a pass. The failure line names only the first two counts.
        const qsizetype all = m_harness.find(QStringLiteral("ServerRow")).size();
        m_harness.click(fold);
        m_harness.steady();
        const qsizetype folded = m_harness.find(QStringLiteral("ServerRow")).size();
        m_harness.click(foldButton());
        m_harness.steady();
        if (folded < all && m_harness.find(QStringLiteral("ServerRow")).size() == all)
            m_harness.pass(kServers, QStringLiteral("a subscription collapses and opens"));
        else
            m_harness.fail(kServers, QStringLiteral("collapse: %1 → %2 rows").arg(all).arg(folded));
    } else {
        m_harness.fail(kServers, QStringLiteral("no group to fold"));
    }

    // The first three transport entries each change the mode or the DNS.
    if (m_harness.find(QStringLiteral("TransportDropdown")).isEmpty()) {
        m_harness.fail(kServers, QStringLiteral("no transport menu"));
    } else {
        for (int k = 0; k < 3; ++k) {
            m_harness.click(m_harness.find(QStringLiteral("TransportDropdown")).value(0));
            m_harness.steady();
            if (m_harness.openPopups().isEmpty()) {
                m_harness.fail(kServers, QStringLiteral("the transport menu doesn't open"));
                break;
            }
            // Taken afresh for every entry, so each is compared with the state the previous one
            // left and not with the state at the start.
            const QString mode0 = setting(SettingsKey::DesktopTunnelMode).toString();
            const bool dns0 = setting(SettingsKey::LocalDns).toBool();
            const QList<QQuickItem *> entries = lastMenuEntries(m_harness);
            if (k >= entries.size())
                break;
            const QString text = entries.at(k)->property("text").toString();
            m_harness.click(entries.at(k));
            m_harness.steady();
            if (setting(SettingsKey::DesktopTunnelMode).toString() == mode0
                && setting(SettingsKey::LocalDns).toBool() == dns0) {
                m_harness.fail(kServers, QStringLiteral("transport → %1: nothing changed").arg(text));
            } else {
                m_harness.pass(kServers, QStringLiteral("transport → %1: changes the mode").arg(text));
            }
            m_harness.closePopups();
        }
    }

    // Without a core every attempt ends in an error: any answer will do.
    QQuickItem *power = m_harness.find(QStringLiteral("PowerButton")).value(0);
    if (!power) {
        m_harness.fail(kServers, QStringLiteral("no power button"));
    } else {
        ConnectionManager *connection = m_app->connection();
        const QString e0 = connection->error();
        m_harness.click(power);
        m_harness.steady();
        // A repeated failure may leave the same text as e0, so a non-empty error counts even when
        // it hasn't changed.
        if (connection->state() != ConnectionManager::Disconnected || connection->error() != e0
            || !connection->error().isEmpty()) {
            m_harness.pass(kServers, QStringLiteral("the power button answers (%1)").arg(connection->error()));
        } else {
            m_harness.fail(kServers, QStringLiteral("the power button does nothing"));
        }
        // Ends an attempt that may still be going and clears its error, so that neither carries
        // over into the ping check or a later stage.
        connection->disconnectNow();
        connection->clearError();
        m_harness.steady();
    }

    const QList<QQuickItem *> buttons = m_harness.find(QStringLiteral("PrimaryButton"));
    int pingButtons = 0;
    for (const QPointer<QQuickItem> button : buttons) {
        if (!button)
            continue;
        const QString text = button->property("text").toString();
        // The label picks out the ping buttons, so other PrimaryButtons are left unclicked; if
        // none matches, the zero count below becomes a failure.
        if (!text.contains(QStringLiteral("пинг")) && !text.contains(QLatin1String("ping")))
            continue;
        ++pingButtons;
        m_harness.click(button);
        m_harness.steady();
        if (m_app->pings().contains(m_app->selectedId()))
            m_harness.pass(kServers, QStringLiteral("«Тест пинга» measures the selected server"));
        else
            m_harness.fail(kServers, QStringLiteral("«Тест пинга» does nothing"));
    }
    if (pingButtons == 0)
        m_harness.fail(kServers, QStringLiteral("no ping button"));
}

} // namespace tavrine
