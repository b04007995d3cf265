/*
 * Tries the icon buttons that own a menu by clicking through the Harness, which also records the
 * results. checkMenus opens a menu once to count its entries and closes it, then opens it again
 * for each entry, since an entry may leave or rebuild the page. After each entry it goes back to
 * the earlier section and route, or closes what is open, so the next one starts from the same
 * place.
 */
#include "selftest/MenuChecks.h"

#include "selftest/Harness.h"
#include "selftest/Items.h"

#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>

namespace tavrine {

namespace {

using Guarded = QPointer<QQuickItem>;

bool enabled(const QObject *item)
{
    return item->property("enabled").toBool();
}

// A menu of the program hangs off its button as an object child, perhaps
// below the button's content items; other objects hold no menu.
bool hasMenu(const QObject *object)
{
    const QObjectList children = object->children();
    for (const QObject *child : children) {
        // A prefix test, since the class name may carry an engine suffix, as in
        // "AppMenu_QMLTYPE_5".
        if (QByteArray(child->metaObject()->className()).startsWith("AppMenu"))
            return true;
        if (qobject_cast<const QQuickItem *>(child) && hasMenu(child))
            return true;
    }
    return false;
}

} // namespace

MenuChecks::MenuChecks(Harness &harness)
    : m_harness(harness)
{
}

void MenuChecks::checkMenus(const QString &area)
{
    m_harness.trace(QStringLiteral("   menus on ") + area);
    for (int i = 0;; ++i) {
        // Searched anew on each pass, because entries run for the previous button may have
        // replaced the items. The index counts icon buttons without a menu too.
        const QList<QQuickItem *> buttons = m_harness.find(QStringLiteral("IconButton"));
        m_harness.trace(QStringLiteral("   icon buttons: %1").arg(buttons.size()));
        if (i >= buttons.size())
            break;
        Guarded button = buttons.at(i);
        if (!hasMenu(button))
            continue;
        const QString name = m_harness.label(button);
        // Taken before the click, so a popup that was already open isn't mistaken for the menu.
        const QList<QPointer<QQuickItem>> before = m_harness.openPopups();
        m_harness.click(button);
        m_harness.steady();
        if (!anyNewPopup(m_harness.openPopups(), before)) {
            m_harness.fail(area, name + QStringLiteral(": the menu doesn't open"));
            m_harness.closePopups();
            continue;
        }
        const qsizetype count = m_harness.menuEntries().size();
        if (count == 0) {
            m_harness.fail(area, name + QStringLiteral(": the menu opens with no entries"));
            m_harness.closePopups();
            continue;
        }
        m_harness.pass(area, name + QStringLiteral(": menu opens with %1 entries").arg(count));
        m_harness.closePopups();
        for (qsizetype k = 0; k < count; ++k) {
            // An entry may have rebuilt the page: take the button at the
            // same place when it still carries the same label.
            if (!button || !button->isVisible() || !button->window()) {
                const QList<QQuickItem *> again = m_harness.find(QStringLiteral("IconButton"));
                button = i < again.size() && m_harness.label(again.at(i)) == name ? again.at(i) : nullptr;
            }
            if (!button)
                break;
            m_harness.click(button);
            m_harness.steady();
            // Ends this button's entries without a failure: whether the menu opens was judged
            // above.
            if (m_harness.openPopups().isEmpty())
                break;
            const QList<QQuickItem *> entries = m_harness.menuEntries();
            if (k >= entries.size())
                break;
            QQuickItem *entry = entries.at(k);
            // Text and enabled state are read before the click, as the entry may be gone after it
            // and this pointer isn't guarded.
            const QString text = entry->property("text").toString();
            const bool active = enabled(entry);
            const QString section = m_harness.section();
            const QString route = m_harness.shownRoute();
            m_harness.click(entry);
            m_harness.steady();
            const bool moved = m_harness.window()
                && (m_harness.window()->property("section").toString() != section
                    || m_harness.window()->property("settingsRoute").toString() != route);
            if (moved) {
                // A disabled entry is clicked as well but adds no pass; the cleanup below runs
                // either way.
                if (active)
                    m_harness.pass(area, QStringLiteral("%1 → %2: opens a page").arg(name, text));
                // go() closes popups before it navigates, so only the other branch has to close
                // them itself.
                m_harness.go(section, route);
            } else {
                if (active)
                    m_harness.pass(area, QStringLiteral("%1 → %2: runs").arg(name, text));
                m_harness.closePopups();
            }
        }
    }
}

} // namespace tavrine
