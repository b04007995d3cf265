/*
 * Walks the running window through its dialogs and screens, clicks the items found there, reads
 * their properties back and reports each outcome to the harness. run() takes the steps in a fixed
 * order, because updateCheck() works on the page the step before it left on screen. Most checks
 * share one shape: act, wait up to Harness::AwaitMs for an effect, settle with steady(), then
 * judge. A click may rebuild or destroy items, so those needed afterwards are held in a QPointer
 * or looked up again.
 */
#include "selftest/DialogsStage.h"

#include "AppController.h"
#include "selftest/ControlChecks.h"
#include "selftest/Harness.h"
#include "selftest/Items.h"
#include "selftest/MenuChecks.h"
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
    // Null stands for two cases here: no popup is open, or the last one in the list has been
    // destroyed since the list was made.
    return popups.isEmpty() ? nullptr : popups.last().data();
}

// Falls back to the primary screen when there is no window or the window has no screen, so the
// tray check can still ask for a work area.
QScreen *screenOf(const QWindow *window)
{
    QScreen *screen = window ? window->screen() : nullptr;
    return screen ? screen : QGuiApplication::primaryScreen();
}

} // namespace

void DialogsStage::run()
{
    subscriptionDialogs();
    addDialog();
    statisticsRows();
    logTabs();
    aboutRows();
    updateCheck();
    trayPlacement();
}

// Opens the first subscription's dialog once per mode by emitting the controller's signal. Inside,
// the switch rows are tried and switched back, then the drop-downs, then the TSwitch items, which
// get one click each. A mode that doesn't open is failed and the other is still tried; without a
// subscription the step ends at once.
void DialogsStage::subscriptionDialogs()
{
    const QString opening = QStringLiteral("Подписка");
    QQuickItem *header = firstSubscriptionHeader();
    if (!header) {
        m_harness.fail(opening, QStringLiteral("no subscription heads the server list"));
        return;
    }
    // Only the id is kept: the navigation below may replace the list's items, so the header isn't
    // touched after this.
    const QString id = header->property("groupId").toString();
    for (const QString &mode : {QStringLiteral("edit"), QStringLiteral("settings")}) {
        m_harness.go(QStringLiteral("servers"), QStringLiteral("main"));
        emit m_app->subscriptionRequested(id, mode);
        // The wait's result is ignored on purpose. The popups are looked at again after settling,
        // so one that shows and closes at once counts as not opened.
        m_harness.waitFor([&] { return !m_harness.openPopups().isEmpty(); }, Harness::AwaitMs);
        m_harness.steady();
        if (m_harness.openPopups().isEmpty()) {
            m_harness.fail(opening, mode + QStringLiteral(": doesn't open"));
            continue;
        }
        m_harness.pass(opening, mode + QStringLiteral(": opens"));
        // Guarded, because picking a value in the dialog may close and destroy it.
        QPointer<QQuickItem> dialog = lastPopup(m_harness.openPopups());
        const QString area = opening + QLatin1Char('/') + mode;

        // The rows are found again on each round, since a switch may add or remove rows. The loop
        // ends when the index reaches the current size: with three rows, 0, 1 and 2 are tried and
        // 3 stops it.
        for (int j = 0;; ++j) {
            QList<QQuickItem *> rows = m_harness.find(QStringLiteral("SwitchRow"), dialog);
            if (j >= rows.size())
                break;
            QQuickItem *row = rows.at(j);
            const bool before = row->property("checked").toBool();
            const QString name = m_harness.label(row);
            // A disabled row can't be switched, so it gets neither a pass nor a fail.
            if (!row->property("enabled").toBool())
                continue;
            // The click may destroy the row; the guard then ends the wait instead of letting it
            // read a dead item.
            const QPointer<QQuickItem> clicked(row);
            m_harness.click(row);
            m_harness.waitFor([&] { return !clicked || clicked->property("checked").toBool() != before; },
                              Harness::AwaitMs);
            m_harness.steady();
            // Judged by index in a fresh list, as the click may have replaced the row's item. The
            // second click puts the switch back, and its effect isn't checked.
            rows = m_harness.find(QStringLiteral("SwitchRow"), dialog);
            if (j < rows.size() && rows.at(j)->property("checked").toBool() != before) {
                m_harness.pass(area, name + QStringLiteral(": switches"));
                m_harness.click(rows.at(j));
                m_harness.steady();
            } else {
                m_harness.fail(area, name + QStringLiteral(": the switch didn't change"));
            }
        }

        // Indexed and looked up again for the same reason as the rows: checkDropdown() takes each
        // choice, and a choice may change which drop-downs are shown or close the dialog.
        for (int k = 0;; ++k) {
            const QList<QQuickItem *> drops = m_harness.find(QStringLiteral("Dropdown"), dialog);
            if (k >= drops.size())
                break;
            ControlChecks(m_harness, m_app).checkDropdown(drops.at(k), area);
            if (!m_harness.openPopups().isEmpty())
                continue;
            // Picking a value may close the dialog: it is opened again
            // for the drop-downs after this one.
            emit m_app->subscriptionRequested(id, mode);
            // The new dialog is another item, so the pointer has to be taken again. If nothing
            // opens, it becomes null and ends the drop-downs.
            m_harness.waitFor([&] { return !m_harness.openPopups().isEmpty(); }, Harness::AwaitMs);
            m_harness.steady();
            dialog = lastPopup(m_harness.openPopups());
            if (!dialog)
                break;
        }

        // A switch row's own switch sits in the row's inner row of
        // controls, so its parent is never the switch row itself.
        const QList<QQuickItem *> found = m_harness.find(QStringLiteral("TSwitch"), dialog);
        // The list is taken once, in guarded pointers: an early click may destroy switches further
        // on, and those are then skipped.
        const QList<QPointer<QQuickItem>> switches(found.cbegin(), found.cend());
        for (const QPointer<QQuickItem> &option : switches) {
            if (!option || typeOf(option->parentItem()) == QLatin1String("SwitchRow"))
                continue;
            const bool before = option->property("checked").toBool();
            if (!option->property("enabled").toBool())
                continue;
            m_harness.click(option);
            // A switch that vanishes also ends the wait, so it doesn't cost the full time and gets
            // a failure message of its own below.
            m_harness.waitFor([&] { return !option || option->property("checked").toBool() != before; },
                              Harness::AwaitMs);
            m_harness.steady();
            if (!option)
                m_harness.fail(area, QStringLiteral("an option switch vanished when clicked"));
            else if (option->property("checked").toBool() == before)
                m_harness.fail(area, QStringLiteral("option switch doesn't change"));
            else
                m_harness.pass(area, QStringLiteral("option switch works"));
        }
        m_harness.closePopups();
    }
}

// Opens the Add dialog through the navigation rail, tries its first drop-down, then clicks each
// enabled option switch once. Without a rail nothing is invoked, so the wait runs out and the
// dialog is reported as not opening.
void DialogsStage::addDialog()
{
    const QString area = QStringLiteral("Добавить");
    m_harness.go(QStringLiteral("servers"), QStringLiteral("main"));
    const QList<QQuickItem *> rails = m_harness.find(QStringLiteral("NavigationRail"));
    if (!rails.isEmpty())
        QMetaObject::invokeMethod(rails.first(), "addClicked");
    m_harness.waitFor([&] { return !m_harness.openPopups().isEmpty(); }, Harness::AwaitMs);
    m_harness.steady();
    if (m_harness.openPopups().isEmpty()) {
        m_harness.fail(area, QStringLiteral("doesn't open"));
        return;
    }
    QPointer<QQuickItem> dialog = lastPopup(m_harness.openPopups());
    m_harness.pass(area, QStringLiteral("opens"));
    const QList<QQuickItem *> drops = m_harness.find(QStringLiteral("Dropdown"), dialog);
    if (!drops.isEmpty())
        ControlChecks(m_harness, m_app).checkDropdown(drops.first(), area);

    // The choices made in the drop-down may have closed or replaced the dialog, so it is taken
    // again from the popups open now. With none open, the switches are left out without a verdict.
    if (!m_harness.openPopups().isEmpty()) {
        dialog = lastPopup(m_harness.openPopups());
        const QList<QQuickItem *> found = m_harness.find(QStringLiteral("TSwitch"), dialog);
        const QList<QPointer<QQuickItem>> switches(found.cbegin(), found.cend());
        // count holds the switches that changed, tried the enabled ones clicked. With three tried
        // and one stuck, there is one failure and then a pass for two; with all stuck, only the
        // failures are reported and no note is added.
        int count = 0;
        int tried = 0;
        for (const QPointer<QQuickItem> &option : switches) {
            if (!option || !option->property("enabled").toBool())
                continue;
            ++tried;
            const bool before = option->property("checked").toBool();
            m_harness.click(option);
            m_harness.waitFor([&] { return !option || option->property("checked").toBool() != before; },
                              Harness::AwaitMs);
            m_harness.steady();
            if (!option || option->property("checked").toBool() == before)
                m_harness.fail(area, QStringLiteral("an option switch doesn't change"));
            else
                ++count;
        }
        // Not every kind of server has options: none shown is noted, not
        // counted as a pass.
        if (count > 0)
            m_harness.pass(area, QStringLiteral("%1 option switches work").arg(count));
        else if (tried == 0)
            m_harness.addLine(QStringLiteral("note  %1 — no option switch shown").arg(area));
    }
    m_harness.closePopups();
}

// Checks only that the page draws its rows, without clicking them: nine rows fail, ten pass, and
// the report gives the number found.
void DialogsStage::statisticsRows()
{
    const QString area = QStringLiteral("Статистика");
    m_harness.go(QStringLiteral("statistics"), QStringLiteral("main"));
    if (m_harness.find(QStringLiteral("NavRow")).size() < 10)
        m_harness.fail(area, QStringLiteral("rows missing"));
    else
        m_harness.pass(area, QStringLiteral("%1 rows").arg(m_harness.find(QStringLiteral("NavRow")).size()));
}

// Clicks each text that reads like a tab label and compares the screen's "tab" property before and
// after. The menu checks run first, and the screen is looked up only after them, so its pointer
// can't predate what they do.
void DialogsStage::logTabs()
{
    const QString area = QStringLiteral("Логи");
    m_harness.go(QStringLiteral("logs"), QStringLiteral("main"));
    MenuChecks(m_harness).checkMenus(area);
    const QList<QQuickItem *> screens = m_harness.find(QStringLiteral("LogsScreen"));
    if (screens.isEmpty()) {
        m_harness.fail(area, QStringLiteral("no logs screen"));
        return;
    }
    const QPointer<QQuickItem> screen = screens.first();
    const QList<QQuickItem *> found = m_harness.find(QStringLiteral("TText"), screen);
    const QList<QPointer<QQuickItem>> texts(found.cbegin(), found.cend());
    int count = 0;
    for (const QPointer<QQuickItem> &text : texts) {
        if (!text || !screen)
            continue;
        const QString s = text->property("text").toString();
        // Tabs are recognised by their visible Russian captions. If the captions change, nothing
        // matches, count stays 0 and the step fails.
        const bool tabLabel = s.startsWith(QStringLiteral("Лог ")) || s.startsWith(QStringLiteral("Основной"));
        // A tab's label sits in its tab item; a text laid out in a Row is
        // a caption beside something else, not a tab.
        if (!tabLabel || is(text->parentItem(), QStringLiteral("Row")))
            continue;
        // Kept as a QVariant, so the comparison works whatever type the property has.
        const QVariant before = screen->property("tab");
        m_harness.click(text);
        // No time is given to the main log's tab: it is normally shown already, so no change is
        // expected and a full wait would be wasted.
        m_harness.waitFor([&] { return !screen || screen->property("tab") != before; },
                          s.startsWith(QStringLiteral("Основной")) ? 0 : Harness::AwaitMs);
        m_harness.steady();
        // The main log's tab counts whether or not the property changed, as clicking the current
        // tab changes nothing.
        if (screen && screen->property("tab") != before)
            ++count;
        else if (s.startsWith(QStringLiteral("Основной")))
            ++count;
        else
            m_harness.fail(area, s + QStringLiteral(": tab doesn't switch"));
    }
    // The main log's tab is shown already: one more must really switch.
    if (count >= 2)
        m_harness.pass(area, QStringLiteral("%1 tabs switch").arg(count));
    else
        m_harness.fail(area, QStringLiteral("%1 tabs switch").arg(count));
}

// Tries the About rows by index and returns to the page before each one, so a click that leads
// elsewhere doesn't disturb the next row. The round that finds the index past the end has already
// navigated too, which leaves the About page on screen.
void DialogsStage::aboutRows()
{
    const QString area = QStringLiteral("О программе");
    m_harness.go(QStringLiteral("about"), QStringLiteral("main"));
    if (m_harness.find(QStringLiteral("AboutRow")).isEmpty()) {
        m_harness.fail(area, QStringLiteral("no rows"));
        return;
    }
    for (int i = 0;; ++i) {
        m_harness.go(QStringLiteral("about"), QStringLiteral("main"));
        const QList<QQuickItem *> rows = m_harness.find(QStringLiteral("AboutRow"));
        if (i >= rows.size())
            break;
        const QPointer<QQuickItem> row = rows.at(i);
        const QString name = row->property("label").toString();
        const QString value = row->property("value").toString();
        // Clears an earlier message, so that one seen after the click can be taken as this row's
        // answer.
        m_app->consumeMessage();
        if (!row->property("clickable").toBool()) {
            // A row that only shows: its value is on screen and a click
            // opens nothing.
            m_harness.click(row);
            m_harness.steady();
            if (!m_harness.openPopups().isEmpty())
                m_harness.fail(area, name + QStringLiteral(": a row that only shows opens a window"));
            else if (value.trimmed().isEmpty())
                m_harness.fail(area, name + QStringLiteral(": shows no value"));
            else
                m_harness.pass(area, name + QStringLiteral(": shows ") + value);
            m_harness.closePopups();
            continue;
        }
        // Three things count as an answer: an open popup, a message, or a changed value. The value
        // is read only while the row still exists.
        const auto answered = [&] {
            return !m_harness.openPopups().isEmpty() || !m_app->message().isEmpty()
                || (row && row->property("value").toString() != value);
        };
        // A quiet row counts taps and answers from the fourth on.
        const int taps = row->property("quiet").toBool() ? 7 : 1;
        bool answer = false;
        // Stops at the first answer: a quiet row that answers on the fourth tap isn't tapped a
        // fifth time.
        for (int tap = 0; tap < taps && !answer && row; ++tap) {
            m_harness.click(row);
            // The early taps of a quiet row are expected to go unanswered, so each waits only 300
            // ms, about 2.1 s for all seven. An ordinary row gets one tap and the full wait.
            answer = m_harness.waitFor(answered, taps > 1 ? 300 : Harness::AwaitMs);
        }
        m_harness.steady();
        // The first case that holds names the result: a window before a message, a message before
        // a changed value.
        if (!answer)
            m_harness.fail(area, name + QStringLiteral(": a click does nothing"));
        else if (!m_harness.openPopups().isEmpty())
            m_harness.pass(area, name + QStringLiteral(": opens a window"));
        else if (!m_app->message().isEmpty())
            m_harness.pass(area, name + QStringLiteral(": answers «") + m_app->message() + QStringLiteral("»"));
        else
            m_harness.pass(area,
                           name + QStringLiteral(": shows ") + (row ? row->property("value").toString() : QString()));
        m_harness.closePopups();
    }
}

// Clicks the last PrimaryButton on the current page without navigating first; with none there, the
// step ends without a verdict. State and section are read before the click, because the answer is
// a difference from them.
void DialogsStage::updateCheck()
{
    const QList<QQuickItem *> buttons = m_harness.find(QStringLiteral("PrimaryButton"));
    if (buttons.isEmpty())
        return;
    const QString state = m_app->updater()->state();
    const QString section = m_harness.section();
    m_app->consumeMessage();
    m_harness.click(buttons.last());
    // The verdict is what the wait saw, not what is left after settling, so a state that changes
    // and soon changes back still counts as an answer.
    const bool answered = m_harness.waitFor(
        [&] {
            return m_app->updater()->state() != state || !m_app->message().isEmpty()
                || !m_harness.openPopups().isEmpty()
                || (m_harness.window() && m_harness.window()->property("section").toString() != section);
        },
        Harness::AwaitMs);
    m_harness.steady();
    if (answered)
        m_harness.pass(QStringLiteral("О программе"), QStringLiteral("update check: ") + m_app->updater()->state());
    else
        m_harness.fail(QStringLiteral("О программе"), QStringLiteral("the update button does nothing"));
}

// Opens the tray menu at the bottom right corner of the work area, where it has no room to the
// right or below, and checks that it was moved to fit.
void DialogsStage::trayPlacement()
{
    const QString area = QStringLiteral("Трей");
    QObject *named = m_harness.popupNamed(QStringLiteral("trayMenu"));
    if (!named) {
        m_harness.fail(area, QStringLiteral("no tray menu"));
        return;
    }
    const QRect work = screenOf(m_harness.window())->availableGeometry();
    // The corner's own pixel: the last column and row inside the area.
    const QPoint corner(work.right(), work.bottom());
    // Untyped parameters of a QML function are QVariants, so the point is wrapped in one; a plain
    // QPoint argument wouldn't match the signature.
    QMetaObject::invokeMethod(named, "openAt", Q_ARG(QVariant, QVariant(corner)));
    // Null when the named object isn't a window; that is then reported as a menu that doesn't
    // open.
    auto *menu = qobject_cast<QQuickWindow *>(named);
    m_harness.waitFor([&] { return menu && menu->isVisible(); }, Harness::AwaitMs);
    m_harness.steady();
    if (!menu || !menu->isVisible()) {
        m_harness.fail(area, QStringLiteral("menu doesn't open"));
        return;
    }
    const QRect g = menu->geometry();
    // The whole menu has to fit. In a 1920x1040 area at 0,0 the corner is 1919,1039, and a 240x300
    // menu passes only with its left edge at 1680 or less and its top at 740 or less.
    if (screenOf(m_harness.window())->availableGeometry().contains(g)) {
        m_harness.pass(area, QStringLiteral("menu opens inside the work area"));
    } else {
        m_harness.fail(area, QStringLiteral("menu outside the work area: %1,%2 %3x%4")
                                 .arg(g.left())
                                 .arg(g.top())
                                 .arg(g.width())
                                 .arg(g.height()));
    }
    menu->hide();
}

} // namespace tavrine
