/*
 * Runs the checks that change or remove the user's state: the tray menu, the settings reset and
 * the deletion of a subscription. Deletion comes last, after the tray checks have had the
 * subscriptions to open. Results are read mainly from the settings and the controller, so a click
 * counts by its effect.
 */
#include "selftest/FinalStage.h"

#include "AppController.h"
#include "selftest/Harness.h"
#include "settings/SettingsKeys.h"

#include <QFont>
#include <QGuiApplication>
#include <QMetaObject>
#include <QQuickItem>
#include <QScreen>

namespace tavrine {

void FinalStage::run()
{
    trayChecks();
    resetCheck();
    deleteSubscriptionCheck();
}

// Opens the menu in the middle of the work area and points the harness at the menu's window, so
// that find() and click() work there. The main window has to be set again at the end, because the
// checks that follow look for their items in it.
void FinalStage::trayChecks()
{
    const QString area = QStringLiteral("Трей");
    auto *menu = qobject_cast<QQuickWindow *>(m_harness.popupNamed(QStringLiteral("trayMenu")));
    if (!menu) {
        m_harness.fail(area, QStringLiteral("no tray menu"));
        return;
    }
    QPointer<QQuickWindow> main = m_harness.window();
    QScreen *screen = main->screen() ? main->screen() : QGuiApplication::primaryScreen();
    const QRect work = screen->availableGeometry();
    // right() and bottom() are the last pixels inside the area: for a width of 1920 from 0, the
    // middle column is (0 + 1919) / 2 = 959.
    const QPoint centre((work.left() + work.right()) / 2, (work.top() + work.bottom()) / 2);
    QMetaObject::invokeMethod(menu, "openAt", Q_ARG(QVariant, QVariant(centre)));
    m_harness.steady();
    m_harness.useWindow(menu);

    // Read before the first click, to be compared after the Proxy toggle is pressed.
    const QString mode = setting(SettingsKey::DesktopTunnelMode).toString();
    const QString pingText = QStringLiteral("Тест пинга");
    const QList<QQuickItem *> found = m_harness.find(QStringLiteral("TrayRow"));
    // Guarded, as a click may rebuild the menu; the number reported below is that of the rows
    // found here.
    const QList<QPointer<QQuickItem>> rows(found.cbegin(), found.cend());
    for (const QPointer<QQuickItem> &row : rows) {
        if (!row || row->property("text").toString() != pingText)
            continue;
        m_harness.click(row);
        m_harness.steady();
        // Passes when the ping results hold an entry for the selected server.
        if (m_app->pings().contains(m_app->selectedId()))
            m_harness.pass(area, QStringLiteral("«Тест пинга» measures"));
        else
            m_harness.fail(area, QStringLiteral("«Тест пинга» does nothing"));
    }
    if (rows.isEmpty())
        m_harness.fail(area, QStringLiteral("the menu shows no rows"));
    else
        m_harness.pass(area, QStringLiteral("%1 rows (subscriptions and actions)").arg(rows.size()));

    // Only the first row that opens something is clicked. Leaving the loop at once also avoids
    // touching row pointers the click may have made stale.
    for (QQuickItem *row : m_harness.find(QStringLiteral("TrayRow"))) {
        if (row->property("opens").toBool()) {
            m_harness.click(row);
            break;
        }
    }
    m_harness.steady();
    if (!menu->property("groupId").toString().isEmpty())
        m_harness.pass(area, QStringLiteral("a subscription opens its servers"));
    else
        m_harness.fail(area, QStringLiteral("a subscription doesn't open"));

    // The toggle below needs a visible window, so a menu that hid itself is shown again and noted,
    // not failed.
    if (!menu->isVisible()) {
        m_harness.addLine(QStringLiteral("note  Трей — lost the focus, shown again"));
        menu->show();
        m_harness.steady();
    }

    // The 12 px font tells the toggle's label from other texts with the same word; a different
    // size in the menu would leave nothing to click and fail the check.
    for (QQuickItem *text : m_harness.find(QStringLiteral("TText"))) {
        if (text->property("text").toString() == QStringLiteral("Прокси")
            && text->property("font").value<QFont>().pixelSize() == 12 && text->isVisible()) {
            m_harness.click(text);
            m_harness.steady();
            break;
        }
    }
    if (setting(SettingsKey::DesktopTunnelMode).toString() != mode) {
        m_harness.pass(area, QStringLiteral("the Proxy toggle changes the mode"));
    } else {
        // The mode, visibility and height help tell a hidden or collapsed menu from a toggle that
        // doesn't respond.
        m_harness.fail(area, QStringLiteral("the Proxy toggle does nothing (mode %1, window %2, %3 px high)")
                                 .arg(mode,
                                      menu->isVisible() ? QStringLiteral("shown") : QStringLiteral("hidden"),
                                      QString::number(menu->geometry().height())));
    }
    m_harness.useWindow(main);
    menu->hide();
}

// Switches Mux on, resets, and passes if Mux is off afterwards, so the check depends on off being
// its default.
void FinalStage::resetCheck()
{
    m_harness.go(QStringLiteral("settings"), QStringLiteral("reset"));
    // Set first, so a reset that does nothing is seen even when the
    // value already was the default.
    setSetting(SettingsKey::Mux, true);
    const QString title = QStringLiteral("Сбросить настройки");
    const QList<QQuickItem *> found = m_harness.find(QStringLiteral("NavRow"));
    // The rows are collected in guarded pointers before the first click, which may replace them.
    QList<QPointer<QQuickItem>> rows;
    for (QQuickItem *row : found) {
        if (row->property("title").toString() == title)
            rows.append(row);
    }
    if (rows.isEmpty()) {
        m_harness.fail(QStringLiteral("Сброс"), QStringLiteral("no «%1» row").arg(title));
        return;
    }
    for (const QPointer<QQuickItem> &row : rows)
        m_harness.click(row);
    m_harness.steady();
    // Confirming is optional: if no such button appears, the setting alone decides the result.
    if (QQuickItem *confirm = m_harness.buttonWithText(QStringLiteral("Сбросить")))
        m_harness.click(confirm);
    m_harness.steady();
    if (!setting(SettingsKey::Mux).toBool())
        m_harness.pass(QStringLiteral("Сброс"), QStringLiteral("«Сбросить настройки» resets them"));
    else
        m_harness.fail(QStringLiteral("Сброс"), QStringLiteral("«Сбросить настройки» didn't reset"));
}

void FinalStage::deleteSubscriptionCheck()
{
    QQuickItem *header = firstSubscriptionHeader();
    if (!header) {
        m_harness.fail(QStringLiteral("Серверы"), QStringLiteral("no subscription heads the list to delete"));
        return;
    }
    // Kept because the header may go away with its subscription, while the id is still needed for
    // the final check.
    const QString id = header->property("groupId").toString();
    // The fold arrow, refresh, ping test and, fourth, the more button.
    const QList<QQuickItem *> buttons = m_harness.find(QStringLiteral("IconButton"), header);
    if (buttons.size() > 3) {
        m_harness.click(buttons.at(3));
        m_harness.steady();
        const QList<QPointer<QQuickItem>> popups = m_harness.openPopups();
        if (!popups.isEmpty()) {
            // The last entry is taken as the delete action, so an entry added after it in the menu
            // would be clicked instead.
            const QList<QQuickItem *> entries = m_harness.find(QStringLiteral("MenuEntry"), popups.last());
            if (!entries.isEmpty())
                m_harness.click(entries.last());
            m_harness.steady();
        }
    }
    // The button is looked for under its Russian caption, then its English one. With neither,
    // nothing is confirmed and the result rests on whether the subscription is still there.
    QQuickItem *confirm = m_harness.buttonWithText(QStringLiteral("Удалить"));
    if (!confirm)
        confirm = m_harness.buttonWithText(QStringLiteral("Delete"));
    if (confirm) {
        m_harness.click(confirm);
        m_harness.steady();
    }
    // Empty info for the id is taken to mean that the subscription no longer exists.
    if (m_app->subscriptionInfo(id).isEmpty())
        m_harness.pass(QStringLiteral("Серверы"), QStringLiteral("a subscription is deleted after confirming"));
    else
        m_harness.fail(QStringLiteral("Серверы"), QStringLiteral("deleting a subscription doesn't work"));
}

} // namespace tavrine
