// The last checks, the ones that change data or leave the main window: the
// tray menu, the settings reset and deleting a subscription.
#include "SelfTest.h"

#include "AppController.h"
#include "settings/SettingsKeys.h"

#include <QFont>
#include <QGuiApplication>
#include <QMetaObject>
#include <QQuickItem>
#include <QScreen>

namespace tavrine {

// Opens the tray menu in the middle of the work area, makes it the window under test and tries the
// ping row, a subscription row and the Proxy toggle on that one open menu. Then it hands the main
// window back.
void SelfTest::trayChecks()
{
    const QString area = QStringLiteral("Трей");
    auto *menu = qobject_cast<QQuickWindow *>(popupNamed(QStringLiteral("trayMenu")));
    if (!menu) {
        fail(area, QStringLiteral("no tray menu"));
        return;
    }
    // Remembered before useWindow(menu) replaces it, so that the end of this method can restore it
    // for the checks that follow.
    QPointer<QQuickWindow> main = m_window;
    QScreen *screen = main->screen() ? main->screen() : QGuiApplication::primaryScreen();
    const QRect work = screen->availableGeometry();
    const QPoint centre((work.left() + work.right()) / 2, (work.top() + work.bottom()) / 2);
    QMetaObject::invokeMethod(menu, "openAt", Q_ARG(QVariant, QVariant(centre)));
    steady();
    useWindow(menu);

    // Read before a row is clicked, as the Proxy check further down compares the setting with this
    // value.
    const QString mode = setting(SettingsKey::DesktopTunnelMode).toString();
    const QString pingText = QStringLiteral("Тест пинга");
    const QList<QQuickItem *> found = find(QStringLiteral("TrayRow"));
    const QList<QPointer<QQuickItem>> rows(found.cbegin(), found.cend());
    for (const QPointer<QQuickItem> &row : rows) {
        if (!row || row->property("text").toString() != pingText)
            continue;
        click(row);
        steady();
        // The proof is an entry for the selected server among the pings; the measured value itself
        // isn't looked at.
        if (m_app->pings().contains(m_app->selectedId()))
            pass(area, QStringLiteral("«Тест пинга» measures"));
        else
            fail(area, QStringLiteral("«Тест пинга» does nothing"));
    }
    if (rows.isEmpty())
        fail(area, QStringLiteral("the menu shows no rows"));
    else
        pass(area, QStringLiteral("%1 rows (subscriptions and actions)").arg(rows.size()));

    // The search is repeated, since the ping click may have changed the menu, and it stops after
    // one click because that click may make the rest of the list stale.
    for (QQuickItem *row : find(QStringLiteral("TrayRow"))) {
        if (row->property("opens").toBool()) {
            click(row);
            break;
        }
    }
    steady();
    if (!menu->property("groupId").toString().isEmpty())
        pass(area, QStringLiteral("a subscription opens its servers"));
    else
        fail(area, QStringLiteral("a subscription doesn't open"));

    // The toggle check passes over text that isn't visible, so a menu that went away by itself is
    // noted and shown again before it.
    if (!menu->isVisible()) {
        addLine(QStringLiteral("note  Трей — lost the focus, shown again"));
        menu->show();
        steady();
    }

    // The word alone may occur more than once, so font size and visibility narrow it down. This
    // ties the check to the style: with a size of 13 nothing matches, nothing is clicked, and the
    // toggle is reported as doing nothing.
    for (QQuickItem *text : find(QStringLiteral("TText"))) {
        if (text->property("text").toString() == QStringLiteral("Прокси")
            && text->property("font").value<QFont>().pixelSize() == 12 && text->isVisible()) {
            click(text);
            steady();
            break;
        }
    }
    if (setting(SettingsKey::DesktopTunnelMode).toString() != mode) {
        pass(area, QStringLiteral("the Proxy toggle changes the mode"));
    } else {
        fail(area, QStringLiteral("the Proxy toggle does nothing (mode %1, window %2, %3 px high)")
                       .arg(mode,
                            menu->isVisible() ? QStringLiteral("shown") : QStringLiteral("hidden"),
                            QString::number(menu->geometry().height())));
    }
    // The main window comes back first, so the tests don't point at a window that is being hidden.
    useWindow(main);
    menu->hide();
}

// Turns Mux on, triggers the reset and expects Mux to be off, so the check rests on false being
// the value after a reset. If that default became true, a working reset would fail here.
void SelfTest::resetCheck()
{
    go(QStringLiteral("settings"), QStringLiteral("reset"));
    // Set first, so a reset that does nothing is seen even when the
    // value already was the default.
    setSetting(SettingsKey::Mux, true);
    const QString title = QStringLiteral("Сбросить настройки");
    const QList<QQuickItem *> found = find(QStringLiteral("NavRow"));
    QList<QPointer<QQuickItem>> rows;
    for (QQuickItem *row : found) {
        if (row->property("title").toString() == title)
            rows.append(row);
    }
    if (rows.isEmpty()) {
        fail(QStringLiteral("Сброс"), QStringLiteral("no «%1» row").arg(title));
        return;
    }
    for (const QPointer<QQuickItem> &row : rows)
        click(row);
    steady();
    // The confirmation is optional to this check: the value of the setting alone decides, so a
    // reset that asks nothing passes too.
    if (QQuickItem *confirm = buttonWithText(QStringLiteral("Сбросить")))
        click(confirm);
    steady();
    if (!setting(SettingsKey::Mux).toBool())
        pass(QStringLiteral("Сброс"), QStringLiteral("«Сбросить настройки» resets them"));
    else
        fail(QStringLiteral("Сброс"), QStringLiteral("«Сбросить настройки» didn't reset"));
}

// Goes through the header's menu and the confirmation. A step whose item isn't found is skipped,
// and the verdict rests on subscriptionInfo(id), so a break along the way ends in the same failure
// line.
void SelfTest::deleteSubscriptionCheck()
{
    QQuickItem *header = firstSubscriptionHeader();
    if (!header) {
        fail(QStringLiteral("Серверы"), QStringLiteral("no subscription heads the list to delete"));
        return;
    }
    // Read first, because the header should disappear with its subscription while the id is still
    // needed to ask whether it is gone.
    const QString id = header->property("groupId").toString();
    // The fold arrow, refresh, ping test and, fourth, the more button.
    const QList<QQuickItem *> buttons = find(QStringLiteral("IconButton"), header);
    if (buttons.size() > 3) {
        click(buttons.at(3));
        steady();
        const QList<QPointer<QQuickItem>> popups = openPopups();
        if (!popups.isEmpty()) {
            // The delete entry is taken by position, as the last one in the last popup. An entry
            // added below it would be clicked instead.
            const QList<QQuickItem *> entries = find(QStringLiteral("MenuEntry"), popups.last());
            if (!entries.isEmpty())
                click(entries.last());
            steady();
        }
    }
    // The confirm button is looked for by its Russian caption first, then by the English one.
    QQuickItem *confirm = buttonWithText(QStringLiteral("Удалить"));
    if (!confirm)
        confirm = buttonWithText(QStringLiteral("Delete"));
    if (confirm) {
        click(confirm);
        steady();
    }
    if (m_app->subscriptionInfo(id).isEmpty())
        pass(QStringLiteral("Серверы"), QStringLiteral("a subscription is deleted after confirming"));
    else
        fail(QStringLiteral("Серверы"), QStringLiteral("deleting a subscription doesn't work"));
}

// Deletion comes last because trayChecks needs a subscription row to open.
void SelfTest::finalChecks()
{
    trayChecks();
    resetCheck();
    deleteSubscriptionCheck();
}

} // namespace tavrine
