/*
 * Walks the per-app settings page as one chain of clicks and judges them by the stored package
 * list, read before and after. The stored list, not the rows on screen, decides whether a program
 * was added, switched to its name or removed. After a click the code calls steady() before it
 * looks at popups or settings again. A missing menu, process list, new entry or details popup ends
 * the run with a failure, because the later steps build on it.
 */
#include "selftest/PerAppFlow.h"

#include "selftest/Harness.h"
#include "selftest/SettingsRoute.h"
#include "settings/SettingsKeys.h"

#include <QPointer>
#include <QQuickItem>

namespace tavrine {

void PerAppFlow::run()
{
    // The popup opened last is taken as the one on top. Its pointer is guarded, so the result is
    // null both when no popup is open and when that one is already gone; callers test it.
    const auto lastPopup = [this]() -> QQuickItem * {
        const QList<QPointer<QQuickItem>> popups = m_harness.openPopups();
        return popups.isEmpty() ? nullptr : popups.last().data();
    };
    const QString route = QStringLiteral("perApp");
    const QString area = settingsArea(route);
    // Read from the settings afresh at each call, so that states before and after a click can be
    // compared.
    const auto packages = [this] { return setting(SettingsKey::PerAppPackages).toStringList(); };
    m_harness.go(QStringLiteral("settings"), route);
    // The baseline for two checks: one entry more after adding, the same size again after
    // removing.
    const QStringList before = packages();
    // The page has an add row under each of its lists, the block list's
    // last; its menu would feed the block list, not the selected apps, so
    // the rows are tried in reading order only until one menu opens.
    for (QQuickItem *row : m_harness.find(QStringLiteral("AppRow"))) {
        // Program rows and add rows share the AppRow type; the Russian prefix for "Add" tells them
        // apart.
        if (!row->property("name").toString().startsWith(QStringLiteral("Добавить")))
            continue;
        m_harness.click(row);
        m_harness.steady();
        if (!m_harness.openPopups().isEmpty())
            break;
    }
    if (m_harness.openPopups().isEmpty()) {
        m_harness.fail(area, QStringLiteral("the Add menu doesn't open"));
        return;
    }
    if (QQuickItem *menu = lastPopup()) {
        const QList<QQuickItem *> entries = m_harness.find(QStringLiteral("MenuEntry"), menu);
        if (!entries.isEmpty())
            m_harness.click(entries.first());
    }
    m_harness.steady();
    if (m_harness.openPopups().isEmpty()) {
        m_harness.fail(area, QStringLiteral("the process list doesn't open"));
        return;
    }
    QQuickItem *list = lastPopup();
    // Searching inside the popup keeps the page's own AppRow items out of the result.
    const QList<QQuickItem *> programs = list ? m_harness.find(QStringLiteral("AppRow"), list) : QList<QQuickItem *>();
    if (programs.isEmpty()) {
        m_harness.fail(area, QStringLiteral("the process list is empty"));
        return;
    }
    m_harness.pass(area, QStringLiteral("the process list shows %1 programs").arg(programs.size()));
    m_harness.click(programs.first());
    m_harness.steady();
    const QStringList after = packages();
    // With 3 packages before, the store must hold 4 now; the new one is then read from the end of
    // the list.
    if (after.size() != before.size() + 1) {
        m_harness.fail(area, QStringLiteral("picking a program doesn't add it"));
        return;
    }
    const QString added = after.last();
    m_harness.pass(area, QStringLiteral("a program is added: ") + added);
    // An entry may be kept by path or by name, so a row matches on either.
    for (QQuickItem *row : m_harness.find(QStringLiteral("AppRow"))) {
        if (row->property("path").toString() == added || row->property("name").toString() == added) {
            m_harness.click(row);
            break;
        }
    }
    m_harness.steady();
    if (m_harness.openPopups().isEmpty()) {
        m_harness.fail(area, QStringLiteral("a program's details don't open"));
        return;
    }
    m_harness.pass(area, QStringLiteral("a program's details open"));
    // Only an entry kept by path has a name to switch to.
    if (added.contains(QLatin1Char('/'))) {
        QQuickItem *details = lastPopup();
        const QList<QQuickItem *> drops =
            details ? m_harness.find(QStringLiteral("Dropdown"), details) : QList<QQuickItem *>();
        if (!drops.isEmpty()) {
            m_harness.click(drops.first());
            m_harness.steady();
            QQuickItem *menu = lastPopup();
            const QList<QQuickItem *> entries =
                menu ? m_harness.find(QStringLiteral("MenuEntry"), menu) : QList<QQuickItem *>();
            if (entries.size() >= 2) {
                m_harness.click(entries.at(1));
                m_harness.steady();
            }
            // The part after the last slash: /usr/bin/foo gives foo, the +1 stepping over the
            // slash itself.
            const QString name = added.mid(added.lastIndexOf(QLatin1Char('/')) + 1);
            if (packages().contains(name))
                m_harness.pass(area, QStringLiteral("the match mode switches to the name"));
            else
                m_harness.fail(area, QStringLiteral("the match mode doesn't switch"));
        }
    }
    // The mode switch may have turned the stored path into a name, so the removal is judged by the
    // size of the list and not by looking for the added entry.
    m_harness.click(m_harness.buttonWithText(QStringLiteral("Удалить из списка")));
    m_harness.steady();
    if (packages().size() == before.size())
        m_harness.pass(area, QStringLiteral("a program is removed"));
    else
        m_harness.fail(area, QStringLiteral("removing a program doesn't work"));
}

} // namespace tavrine
