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
    // A null result has two causes: an empty list, or a last popup destroyed since the list was
    // taken, in which case its QPointer reads as null.
    return popups.isEmpty() ? nullptr : popups.last().data();
}

// Falls back to the primary screen for a null window as well as for a window that has no screen.
QScreen *screenOf(const QWindow *window)
{
    QScreen *screen = window ? window->screen() : nullptr;
    return screen ? screen : QGuiApplication::primaryScreen();
}

} // namespace

// Opens the server list and returns its first group header, provided that header belongs to a
// subscription. A subscription further down, behind an ordinary group, is not looked for, so null
// means "none at the head" and not "none exists". The result is a plain pointer into the live
// page: read what you need from it before anything navigates again.
QQuickItem *SelfTest::firstSubscriptionHeader()
{
    go(QStringLiteral("servers"), QStringLiteral("main"));
    const QList<QQuickItem *> headers = find(QStringLiteral("GroupHeader"));
    if (headers.isEmpty() || !headers.first()->property("isSubscription").toBool())
        return nullptr;
    return headers.first();
}

// Opens the dialog in both modes by emitting the controller's signal, without going through a
// menu, then tries its switch rows, its drop-downs and its remaining switches in that order. A
// mode that doesn't open is reported and skipped, so the other one is still tried.
void SelfTest::subscriptionDialogs()
{
    const QString opening = QStringLiteral("Подписка");
    QQuickItem *header = firstSubscriptionHeader();
    if (!header) {
        fail(opening, QStringLiteral("no subscription heads the server list"));
        return;
    }
    // Copied out as a string, since the header item may not outlive the go() calls in the loop.
    const QString id = header->property("groupId").toString();
    for (const QString &mode : {QStringLiteral("edit"), QStringLiteral("settings")}) {
        go(QStringLiteral("servers"), QStringLiteral("main"));
        emit m_app->subscriptionRequested(id, mode);
        // The result of the wait is dropped on purpose of the check below, which looks again after
        // steady(): a popup that opened and closed straight away counts as not opened.
        waitFor([&] { return !openPopups().isEmpty(); }, AwaitMs);
        steady();
        if (openPopups().isEmpty()) {
            fail(opening, mode + QStringLiteral(": doesn't open"));
            continue;
        }
        pass(opening, mode + QStringLiteral(": opens"));
        // Guarded, because picking a value can destroy the dialog; the drop-down loop points it at
        // the new instance after reopening.
        QPointer<QQuickItem> dialog = lastPopup(openPopups());
        const QString area = opening + QLatin1Char('/') + mode;

        // Rows are searched for anew on each pass and taken by index, since a switch may add,
        // remove or rebuild rows. The loop ends when the index reaches the current count: if a
        // click turns 3 rows into 4, index 3 still gets its pass.
        for (int j = 0;; ++j) {
            QList<QQuickItem *> rows = find(QStringLiteral("SwitchRow"), dialog);
            if (j >= rows.size())
                break;
            QQuickItem *row = rows.at(j);
            const bool before = row->property("checked").toBool();
            const QString name = label(row);
            if (!row->property("enabled").toBool())
                continue;
            // The row may be destroyed while the wait polls it. A vanished row ends the wait just
            // as a changed one does.
            const QPointer<QQuickItem> clicked(row);
            click(row);
            waitFor([&] { return !clicked || clicked->property("checked").toBool() != before; }, AwaitMs);
            steady();
            // The verdict comes from a fresh search at the same index, not from the clicked
            // pointer, so a rebuilt row that shows the new value passes. A second click then puts
            // the switch back.
            rows = find(QStringLiteral("SwitchRow"), dialog);
            if (j < rows.size() && rows.at(j)->property("checked").toBool() != before) {
                pass(area, name + QStringLiteral(": switches"));
                click(rows.at(j));
                steady();
            } else {
                fail(area, name + QStringLiteral(": the switch didn't change"));
            }
        }

        // The index also moves on through the continue, so a drop-down is not tried twice when its
        // dialog stays open or has to be reopened.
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
            waitFor([&] { return !openPopups().isEmpty(); }, AwaitMs);
            steady();
            dialog = lastPopup(openPopups());
            if (!dialog)
                break;
        }

        // A switch row's own switch sits in the row's inner row of
        // controls, so its parent is never the switch row itself.
        const QList<QQuickItem *> found = find(QStringLiteral("TSwitch"), dialog);
        // Copied into guarded pointers before the first click, because a click may destroy
        // switches later in the list. Those then read as null and are skipped.
        const QList<QPointer<QQuickItem>> switches(found.cbegin(), found.cend());
        for (const QPointer<QQuickItem> &option : switches) {
            if (!option || typeOf(option->parentItem()) == QLatin1String("SwitchRow"))
                continue;
            const bool before = option->property("checked").toBool();
            if (!option->property("enabled").toBool())
                continue;
            click(option);
            // A switch that vanishes ends the wait early and gets its own failure line, apart from
            // one that stays but keeps its value.
            waitFor([&] { return !option || option->property("checked").toBool() != before; }, AwaitMs);
            steady();
            if (!option)
                fail(area, QStringLiteral("an option switch vanished when clicked"));
            else if (option->property("checked").toBool() == before)
                fail(area, QStringLiteral("option switch doesn't change"));
            else
                pass(area, QStringLiteral("option switch works"));
        }
        // The next mode takes an open popup as proof that its own dialog opened, so none may be
        // left over from this one.
        closePopups();
    }
}

// Opens the dialog through the navigation rail, tries its first drop-down and then its switches.
// Unlike subscriptionDialogs, it doesn't reopen a dialog that the drop-down closed: the switches
// are then passed over without a line.
void SelfTest::addDialog()
{
    const QString area = QStringLiteral("Добавить");
    go(QStringLiteral("servers"), QStringLiteral("main"));
    const QList<QQuickItem *> rails = find(QStringLiteral("NavigationRail"));
    // addClicked is reached by name at run time. A renamed signal or a missing rail therefore
    // shows up as a dialog that doesn't open, not as a compile error.
    if (!rails.isEmpty())
        QMetaObject::invokeMethod(rails.first(), "addClicked");
    waitFor([&] { return !openPopups().isEmpty(); }, AwaitMs);
    steady();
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
        // Taken again, because the drop-down check may have left a different popup last in the
        // list.
        dialog = lastPopup(openPopups());
        const QList<QQuickItem *> found = find(QStringLiteral("TSwitch"), dialog);
        const QList<QPointer<QQuickItem>> switches(found.cbegin(), found.cend());
        // tried counts the enabled switches, count the ones that changed. With 3 tried and 2
        // changed the log gets one failure and "2 option switches work"; with 3 tried and none
        // changed it gets the three failures and neither closing line.
        int count = 0;
        int tried = 0;
        for (const QPointer<QQuickItem> &option : switches) {
            if (!option || !option->property("enabled").toBool())
                continue;
            ++tried;
            const bool before = option->property("checked").toBool();
            click(option);
            waitFor([&] { return !option || option->property("checked").toBool() != before; }, AwaitMs);
            steady();
            if (!option || option->property("checked").toBool() == before)
                fail(area, QStringLiteral("an option switch doesn't change"));
            else
                ++count;
        }
        // Not every kind of server has options: none shown is noted, not
        // counted as a pass.
        if (count > 0)
            pass(area, QStringLiteral("%1 option switches work").arg(count));
        else if (tried == 0)
            addLine(QStringLiteral("note  %1 — no option switch shown").arg(area));
    }
    closePopups();
}

// Ten is a lower bound, so additional rows don't break the check: 9 rows fail, 10 or 14 pass, with
// the number in the line. What the rows show is not looked at.
void SelfTest::statisticsRows()
{
    const QString area = QStringLiteral("Статистика");
    go(QStringLiteral("statistics"), QStringLiteral("main"));
    if (find(QStringLiteral("NavRow")).size() < 10)
        fail(area, QStringLiteral("rows missing"));
    else
        pass(area, QStringLiteral("%1 rows").arg(find(QStringLiteral("NavRow")).size()));
}

// Finds the tabs by their visible labels, clicks them, and takes a change of the screen's tab
// property as proof. A tab whose label no longer starts with «Лог » or «Основной» is not failed by
// name; it just drops out of the count.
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
    // The screen and its labels are both guarded, as a click may rebuild either; the loop skips
    // whatever has gone.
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
        // The zero timeout for «Основной» saves sitting out a full wait for a change that doesn't
        // come when that tab is already the current one.
        waitFor([&] { return !screen || screen->property("tab") != before; },
                s.startsWith(QStringLiteral("Основной")) ? 0 : AwaitMs);
        steady();
        // «Основной» counts whether it switched or not, so it brings one point by itself. Together
        // with one log tab that switches the count is 2 and passes; alone it is 1 and fails.
        if (screen && screen->property("tab") != before)
            ++count;
        else if (s.startsWith(QStringLiteral("Основной")))
            ++count;
        else
            fail(area, s + QStringLiteral(": tab doesn't switch"));
    }
    // The main log's tab is shown already: one more must really switch.
    if (count >= 2)
        pass(area, QStringLiteral("%1 tabs switch").arg(count));
    else
        fail(area, QStringLiteral("%1 tabs switch").arg(count));
}

// Enters the page and searches its rows again for each index, because a click may open a window,
// leave the page or change a value. A clickable row must answer in one of three ways: a popup, a
// message or a changed value.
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
        const QPointer<QQuickItem> row = rows.at(i);
        // Copied before the clicks: value is the baseline an answer is compared with, and name is
        // needed for the log line even if the row is gone by then.
        const QString name = row->property("label").toString();
        const QString value = row->property("value").toString();
        // A message left from an earlier step would count as this row's answer, hence the reset
        // before the click.
        m_app->consumeMessage();
        if (!row->property("clickable").toBool()) {
            // A row that only shows: its value is on screen and a click
            // opens nothing.
            click(row);
            steady();
            if (!openPopups().isEmpty())
                fail(area, name + QStringLiteral(": a row that only shows opens a window"));
            else if (value.trimmed().isEmpty())
                fail(area, name + QStringLiteral(": shows no value"));
            else
                pass(area, name + QStringLiteral(": shows ") + value);
            closePopups();
            continue;
        }
        const auto answered = [&] {
            return !openPopups().isEmpty() || !m_app->message().isEmpty()
                || (row && row->property("value").toString() != value);
        };
        // A quiet row counts taps and answers from the fourth on.
        const int taps = row->property("quiet").toBool() ? 7 : 1;
        bool answer = false;
        for (int tap = 0; tap < taps && !answer && row; ++tap) {
            click(row);
            // The early taps on a quiet row are expected to time out, so they get 300 ms instead
            // of AwaitMs: seven unanswered taps cost about 2.1 seconds.
            answer = waitFor(answered, taps > 1 ? 300 : AwaitMs);
        }
        steady();
        // The order decides what is logged when several answers came at once: a window goes before
        // a message, and a message before a changed value.
        if (!answer)
            fail(area, name + QStringLiteral(": a click does nothing"));
        else if (!openPopups().isEmpty())
            pass(area, name + QStringLiteral(": opens a window"));
        else if (!m_app->message().isEmpty())
            pass(area, name + QStringLiteral(": answers «") + m_app->message() + QStringLiteral("»"));
        else
            pass(area, name + QStringLiteral(": shows ") + (row ? row->property("value").toString() : QString()));
        closePopups();
    }
}

// Doesn't navigate: it relies on the About page that aboutRows leaves open and takes the last
// PrimaryButton there as the update button. Called after another page, it would click that page's
// button. With no such button it returns without a line.
void SelfTest::updateCheck()
{
    const QList<QQuickItem *> buttons = find(QStringLiteral("PrimaryButton"));
    if (buttons.isEmpty())
        return;
    // Baselines for the wait below. State and section are remembered and the message is reset;
    // popups need no baseline, because aboutRows closes them after each row.
    const QString state = m_app->updater()->state();
    const QString section = m_window ? m_window->property("section").toString() : QString();
    m_app->consumeMessage();
    click(buttons.last());
    // One sign is enough, for the aim is to see that the button responds. Whether an update is
    // found plays no part in the verdict.
    const bool answered = waitFor(
        [&] {
            return m_app->updater()->state() != state || !m_app->message().isEmpty() || !openPopups().isEmpty()
                || (m_window && m_window->property("section").toString() != section);
        },
        AwaitMs);
    steady();
    if (answered)
        pass(QStringLiteral("О программе"), QStringLiteral("update check: ") + m_app->updater()->state());
    else
        fail(QStringLiteral("О программе"), QStringLiteral("the update button does nothing"));
}

// Opens the menu at the far corner of the work area, where a menu laid out to the right of and
// below the point would spill over, and then requires its whole geometry to lie inside.
void SelfTest::trayPlacement()
{
    const QString area = QStringLiteral("Трей");
    QObject *named = popupNamed(QStringLiteral("trayMenu"));
    if (!named) {
        fail(area, QStringLiteral("no tray menu"));
        return;
    }
    // QRect::right() is left + width - 1, so a work area of 1920x1040 at 0,0 gives the corner
    // 1919,1039, a point that still belongs to it.
    const QRect work = screenOf(m_window)->availableGeometry();
    // The corner's own pixel: the last column and row inside the area.
    const QPoint corner(work.right(), work.bottom());
    // The method is looked up by name with a QVariant parameter, the form untyped QML parameters
    // take, so the point is wrapped to match.
    QMetaObject::invokeMethod(named, "openAt", Q_ARG(QVariant, QVariant(corner)));
    // Null if the object found isn't a QQuickWindow; the wait and the test after it allow for that
    // and report the menu as not opening.
    auto *menu = qobject_cast<QQuickWindow *>(named);
    waitFor([&] { return menu && menu->isVisible(); }, AwaitMs);
    steady();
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

// The order matters for updateCheck, which works on the page aboutRows leaves behind.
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
