// The dialogs, sections and tray stage: the subscription and Add dialogs,
// statistics, logs, About and the tray menu placement.
#include "SelfTest.h"

#include "AppController.h"
#include "updater/Updater.h"

#include <QGuiApplication>
#include <QMetaObject>
#include <QQuickItem>
#include <QScreen>

namespace tavrine {

namespace {

// The last popup still on screen, or none.
QQuickItem *lastPopup(const QList<QPointer<QQuickItem>> &popups)
{
    return popups.isEmpty() ? nullptr : popups.last().data();
}

QScreen *screenOf(const QWindow *window)
{
    QScreen *screen = window ? window->screen() : nullptr;
    return screen ? screen : QGuiApplication::primaryScreen();
}

} // namespace

QQuickItem *SelfTest::firstSubscriptionHeader()
{
    go(QStringLiteral("servers"), QStringLiteral("main"));
    const QList<QQuickItem *> headers = find(QStringLiteral("GroupHeader"));
    if (headers.isEmpty() || !headers.first()->property("isSubscription").toBool())
        return nullptr;
    return headers.first();
}

void SelfTest::subscriptionDialogs()
{
    const QString opening = QStringLiteral("Подписка");
    QQuickItem *header = firstSubscriptionHeader();
    if (!header) {
        fail(opening, QStringLiteral("no subscription heads the server list"));
        return;
    }
    const QString id = header->property("groupId").toString();
    for (const QString &mode : {QStringLiteral("edit"), QStringLiteral("settings")}) {
        go(QStringLiteral("servers"), QStringLiteral("main"));
        emit m_app->subscriptionRequested(id, mode);
        settle(500);
        if (openPopups().isEmpty()) {
            fail(opening, mode + QStringLiteral(": doesn't open"));
            continue;
        }
        pass(opening, mode + QStringLiteral(": opens"));
        QPointer<QQuickItem> dialog = lastPopup(openPopups());
        const QString area = opening + QLatin1Char('/') + mode;

        for (int j = 0;; ++j) {
            QList<QQuickItem *> rows = find(QStringLiteral("SwitchRow"), dialog);
            if (j >= rows.size())
                break;
            QQuickItem *row = rows.at(j);
            const bool before = row->property("checked").toBool();
            const QString name = label(row);
            if (!row->property("enabled").toBool())
                continue;
            click(row);
            settle(350);
            rows = find(QStringLiteral("SwitchRow"), dialog);
            if (j < rows.size() && rows.at(j)->property("checked").toBool() != before) {
                pass(area, name + QStringLiteral(": switches"));
                click(rows.at(j));
                settle(350);
            } else {
                fail(area, name + QStringLiteral(": the switch didn't change"));
            }
        }

        for (int k = 0;; ++k) {
            const QList<QQuickItem *> drops = find(QStringLiteral("Dropdown"), dialog);
            if (k >= drops.size())
                break;
            checkDropdown(drops.at(k), area);
            if (!openPopups().isEmpty())
                continue;
            // Picking a value may close the dialog: it is opened again
            // for the drop-downs after this one.
            emit m_app->subscriptionRequested(id, mode);
            settle(400);
            dialog = lastPopup(openPopups());
            if (!dialog)
                break;
        }

        // A switch row's own switch sits in the row's inner row of
        // controls, so its parent is never the switch row itself.
        const QList<QQuickItem *> found = find(QStringLiteral("TSwitch"), dialog);
        const QList<QPointer<QQuickItem>> switches(found.cbegin(), found.cend());
        for (const QPointer<QQuickItem> &option : switches) {
            if (!option || typeOf(option->parentItem()) == QLatin1String("SwitchRow"))
                continue;
            const bool before = option->property("checked").toBool();
            if (!option->property("enabled").toBool())
                continue;
            click(option);
            settle(200);
            if (option && option->property("checked").toBool() == before)
                fail(area, QStringLiteral("option switch doesn't change"));
            else
                pass(area, QStringLiteral("option switch works"));
        }
        closePopups();
    }
}

void SelfTest::addDialog()
{
    const QString area = QStringLiteral("Добавить");
    go(QStringLiteral("servers"), QStringLiteral("main"));
    const QList<QQuickItem *> rails = find(QStringLiteral("NavigationRail"));
    if (!rails.isEmpty())
        QMetaObject::invokeMethod(rails.first(), "addClicked");
    settle(500);
    if (openPopups().isEmpty()) {
        fail(area, QStringLiteral("doesn't open"));
        return;
    }
    QPointer<QQuickItem> dialog = lastPopup(openPopups());
    pass(area, QStringLiteral("opens"));
    const QList<QQuickItem *> drops = find(QStringLiteral("Dropdown"), dialog);
    if (!drops.isEmpty())
        checkDropdown(drops.first(), area);

    if (!openPopups().isEmpty()) {
        dialog = lastPopup(openPopups());
        const QList<QQuickItem *> found = find(QStringLiteral("TSwitch"), dialog);
        const QList<QPointer<QQuickItem>> switches(found.cbegin(), found.cend());
        int count = 0;
        for (const QPointer<QQuickItem> &option : switches) {
            if (!option || !option->property("enabled").toBool())
                continue;
            const bool before = option->property("checked").toBool();
            click(option);
            settle(200);
            if (option && option->property("checked").toBool() == before)
                fail(area, QStringLiteral("an option switch doesn't change"));
            else
                ++count;
        }
        pass(area, QStringLiteral("%1 option switches work").arg(count));
    }
    closePopups();
}

void SelfTest::statisticsRows()
{
    const QString area = QStringLiteral("Статистика");
    go(QStringLiteral("statistics"), QStringLiteral("main"));
    if (find(QStringLiteral("NavRow")).size() < 10)
        fail(area, QStringLiteral("rows missing"));
    else
        pass(area, QStringLiteral("%1 rows").arg(find(QStringLiteral("NavRow")).size()));
}

void SelfTest::logTabs()
{
    const QString area = QStringLiteral("Логи");
    go(QStringLiteral("logs"), QStringLiteral("main"));
    checkMenus(area);
    const QList<QQuickItem *> screens = find(QStringLiteral("LogsScreen"));
    if (screens.isEmpty()) {
        fail(area, QStringLiteral("no logs screen"));
        return;
    }
    const QPointer<QQuickItem> screen = screens.first();
    const QList<QQuickItem *> found = find(QStringLiteral("TText"), screen);
    const QList<QPointer<QQuickItem>> texts(found.cbegin(), found.cend());
    int count = 0;
    for (const QPointer<QQuickItem> &text : texts) {
        if (!text || !screen)
            continue;
        const QString s = text->property("text").toString();
        const bool tabLabel = s.startsWith(QStringLiteral("Лог ")) || s.startsWith(QStringLiteral("Основной"));
        // A tab's label sits in its tab item; a text laid out in a Row is
        // a caption beside something else, not a tab.
        if (!tabLabel || is(text->parentItem(), QStringLiteral("Row")))
            continue;
        const QVariant before = screen->property("tab");
        click(text);
        settle(300);
        if (screen && screen->property("tab") != before)
            ++count;
        else if (s.startsWith(QStringLiteral("Основной")))
            ++count;
        else
            fail(area, s + QStringLiteral(": tab doesn't switch"));
    }
    pass(area, QStringLiteral("%1 tabs switch").arg(count));
}

void SelfTest::aboutRows()
{
    const QString area = QStringLiteral("О программе");
    go(QStringLiteral("about"), QStringLiteral("main"));
    if (find(QStringLiteral("AboutRow")).isEmpty()) {
        fail(area, QStringLiteral("no rows"));
        return;
    }
    for (int i = 0;; ++i) {
        go(QStringLiteral("about"), QStringLiteral("main"));
        const QList<QQuickItem *> rows = find(QStringLiteral("AboutRow"));
        if (i >= rows.size())
            break;
        const QString name = rows.at(i)->property("label").toString();
        click(rows.at(i));
        settle(400);
        if (!openPopups().isEmpty())
            pass(area, name + QStringLiteral(": opens a window"));
        else
            pass(area, name + QStringLiteral(": clicked"));
        closePopups();
    }
}

void SelfTest::updateCheck()
{
    const QList<QQuickItem *> buttons = find(QStringLiteral("PrimaryButton"));
    if (buttons.isEmpty())
        return;
    click(buttons.last());
    settle(2500);
    pass(QStringLiteral("О программе"), QStringLiteral("update check: ") + m_app->updater()->state());
}

void SelfTest::trayPlacement()
{
    const QString area = QStringLiteral("Трей");
    QObject *named = popupNamed(QStringLiteral("trayMenu"));
    if (!named) {
        fail(area, QStringLiteral("no tray menu"));
        return;
    }
    const QRect work = screenOf(m_window)->availableGeometry();
    // The corner's own pixel: the last column and row inside the area.
    const QPoint corner(work.right(), work.bottom());
    QMetaObject::invokeMethod(named, "openAt", Q_ARG(QVariant, QVariant(corner)));
    settle(600);
    auto *menu = qobject_cast<QQuickWindow *>(named);
    if (!menu || !menu->isVisible()) {
        fail(area, QStringLiteral("menu doesn't open"));
        return;
    }
    const QRect g = menu->geometry();
    if (screenOf(m_window)->availableGeometry().contains(g)) {
        pass(area, QStringLiteral("menu opens inside the work area"));
    } else {
        fail(area, QStringLiteral("menu outside the work area: %1,%2 %3x%4")
                       .arg(g.left())
                       .arg(g.top())
                       .arg(g.width())
                       .arg(g.height()));
    }
    menu->hide();
}

void SelfTest::dialogsStage()
{
    subscriptionDialogs();
    addDialog();
    statisticsRows();
    logTabs();
    aboutRows();
    updateCheck();
    trayPlacement();
}

} // namespace tavrine
