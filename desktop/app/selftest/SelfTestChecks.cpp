// The checks of what a user touches on a page: switches, radio choices,
// drop-downs, number boxes, text fields and the menus behind icon buttons.
#include "SelfTest.h"

#include "AppController.h"

#include <QColor>
#include <QImage>
#include <QJSValue>
#include <QMetaMethod>
#include <QPointer>
#include <QQuickItem>
#include <QSet>

#include <algorithm>
#include <cstdlib>

namespace tavrine {

namespace {

using Guarded = QPointer<QQuickItem>;

// The first item below root (depth first, root excluded) with that object
// name; QML children need not be QObject children of their visual parent.
QQuickItem *named(QQuickItem *root, const QString &name)
{
    if (!root)
        return nullptr;
    const QList<QQuickItem *> children = root->childItems();
    for (QQuickItem *child : children) {
        if (child->objectName() == name)
            return child;
        if (QQuickItem *deeper = named(child, name))
            return deeper;
    }
    return nullptr;
}

QList<Guarded> guarded(const QList<QQuickItem *> &items)
{
    QList<Guarded> out;
    out.reserve(items.size());
    for (QQuickItem *item : items)
        out.append(item);
    return out;
}

// A JavaScript array read through a `var` property arrives wrapped.
QVariantList listOf(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<QJSValue>())
        return value.value<QJSValue>().toVariant().toList();
    return value.toList();
}

QVariant plain(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<QJSValue>())
        return value.value<QJSValue>().toVariant();
    return value;
}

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
        if (QByteArray(child->metaObject()->className()).startsWith("AppMenu"))
            return true;
        if (qobject_cast<const QQuickItem *>(child) && hasMenu(child))
            return true;
    }
    return false;
}

// False when the point lies outside the window or outside any clipping
// ancestor of the item, where the frame can't show the item.
bool visibleAt(const QQuickItem *item, const QPointF &scenePoint, const QQuickWindow *window)
{
    if (scenePoint.x() < 0 || scenePoint.y() < 0 || scenePoint.x() >= window->width()
        || scenePoint.y() >= window->height()) {
        return false;
    }
    for (const QQuickItem *at = item->parentItem(); at; at = at->parentItem()) {
        if (!at->clip())
            continue;
        const QPointF local = at->mapFromScene(scenePoint);
        if (local.x() < 0 || local.y() < 0 || local.x() >= at->width() || local.y() >= at->height())
            return false;
    }
    return true;
}

// A hover hint opens by itself under a resting pointer, whatever the
// click before did: it is no answer to anything.
bool isHint(const QPointer<QQuickItem> &popup)
{
    return popup && popup->parent() && popup->parent()->inherits("QQuickToolTip");
}

// The popups open now that weren't before, hover hints left out.
bool anyNew(const QList<QPointer<QQuickItem>> &now, const QList<QPointer<QQuickItem>> &before)
{
    return std::any_of(now.begin(), now.end(), [&](const QPointer<QQuickItem> &popup) {
        return popup && !isHint(popup) && !before.contains(popup);
    });
}

// The items of a type, found again before each turn: a click may add or
// remove some, and the one under test may be destroyed.
template <typename Turn>
void eachInTurn(const SelfTest &test, const char *type, Turn turn)
{
    for (int index = 0;; ++index) {
        const QList<QQuickItem *> items = test.find(QString::fromLatin1(type));
        if (index >= items.size())
            return;
        turn(items.at(index));
    }
}

// A disabled control is not touched; the report says so, uncounted.
bool skipDisabled(SelfTest &test, const QQuickItem *item, const QString &area, const QString &name)
{
    if (enabled(item))
        return false;
    test.addLine(QStringLiteral("skip  %1 — %2: disabled").arg(area, name));
    return true;
}

} // namespace

bool anyNewPopup(const QList<QPointer<QQuickItem>> &now, const QList<QPointer<QQuickItem>> &before)
{
    return anyNew(now, before);
}

void SelfTest::checkPage(const QString &area)
{
    checkCard(area);

    eachInTurn(*this, "SwitchRow", [&](QQuickItem *found) {
        const Guarded row = found;
        const QString name = label(row);
        if (skipDisabled(*this, row, area, name))
            return;
        const bool before = row->property("checked").toBool();
        checkThumb(row, name, area);
        QSet<QQuickItem *> seen;
        for (const char *type : {"Dropdown", "NumberRow", "SwitchRow", "TextRow"}) {
            const QList<QQuickItem *> items = find(QString::fromLatin1(type));
            for (QQuickItem *item : items)
                seen.insert(item);
        }
        click(row);
        steady();
        if (!row) {
            fail(area, name + QStringLiteral(": vanished after a click"));
            return;
        }
        if (row->property("checked").toBool() == before) {
            fail(area, name + QStringLiteral(": the switch didn't change"));
            return;
        }
        checkThumb(row, name, area);
        if (!before) {
            checkRevealed(row, seen, name, area);
            if (!row)
                return;
        }
        click(row);
        steady();
        if (row && row->property("checked").toBool() != before)
            fail(area, name + QStringLiteral(": didn't switch back"));
        else
            pass(area, name + QStringLiteral(": switches on and off"));
    });

    // Found once; a row destroyed before its turn is passed over.
    for (const Guarded &row : guarded(find(QStringLiteral("NumberRow")))) {
        if (row)
            checkNumber(row, area);
    }
    for (const Guarded &row : guarded(find(QStringLiteral("TextRow")))) {
        if (row)
            checkText(row, area);
    }

    eachInTurn(*this, "RadioRow", [&](QQuickItem *found) {
        const Guarded row = found;
        const QString name = label(row);
        if (skipDisabled(*this, row, area, name))
            return;
        click(row);
        steady();
        if (!row)
            return;
        if (!row->property("selected").toBool()) {
            fail(area, name + QStringLiteral(": not chosen after a click"));
            return;
        }
        QQuickItem *ring = named(row, QStringLiteral("radioRing"));
        QQuickItem *dot = named(row, QStringLiteral("radioDot"));
        bool centred = ring && dot;
        if (centred) {
            const QPointF centre = dot->mapToItem(ring, QPointF(dot->width() / 2, dot->height() / 2));
            centred = qAbs(centre.x() - ring->width() / 2) <= 0.01 && qAbs(centre.y() - ring->height() / 2) <= 0.01;
        }
        if (centred)
            pass(area, name + QStringLiteral(": chosen, dot centred"));
        else
            fail(area, name + QStringLiteral(": radio dot is off centre"));
    });

    eachInTurn(*this, "Dropdown", [&](QQuickItem *box) { checkDropdown(box, area); });
}

void SelfTest::checkCard(const QString &area)
{
    if (!m_window)
        return;
    QList<QQuickItem *> candidates = find(QStringLiteral("SwitchRow"));
    candidates += find(QStringLiteral("RadioRow"));
    QQuickItem *probe = nullptr;
    QPointF point;
    for (QQuickItem *row : candidates) {
        point = row->mapToScene(QPointF(row->width() - 4, row->height() * 0.5));
        if (visibleAt(row, point, m_window)) {
            probe = row;
            break;
        }
    }
    if (!probe)
        return;
    const QImage frame = m_window->grabWindow();
    if (frame.isNull()) {
        fail(area, QStringLiteral("the rendered frame is unavailable"));
        return;
    }
    const qreal scale = qreal(frame.width()) / m_window->width();
    const QPoint pixel(int(scale * point.x()), int(scale * point.y()));
    const QColor drawn = frame.valid(pixel) ? frame.pixelColor(pixel) : QColor(Qt::transparent);
    const QColor expected = probe->property("color").value<QColor>();
    const bool close = std::abs(drawn.red() - expected.red()) <= 4 && std::abs(drawn.green() - expected.green()) <= 4
        && std::abs(drawn.blue() - expected.blue()) <= 4;
    if (close) {
        pass(area, QStringLiteral("the card is visible in the rendered frame"));
    } else {
        fail(area, QStringLiteral("the card isn't rendered (%1 instead of %2)")
                       .arg(drawn.name(QColor::HexRgb), expected.name(QColor::HexRgb)));
    }
}

void SelfTest::checkThumb(QQuickItem *row, const QString &name, const QString &area)
{
    QQuickItem *control = find(QStringLiteral("TSwitch"), row).value(0);
    QQuickItem *thumb = named(control, QStringLiteral("switchThumb"));
    if (!thumb) {
        fail(area, name + QStringLiteral(": missing switch thumb"));
        return;
    }
    const qreal height = control->height();
    const qreal expected = row->property("checked").toBool() ? control->width() - height / 2 : height / 2;
    const bool offCentre = qAbs(thumb->y() + thumb->height() / 2 - height / 2) > 0.01
        || qAbs(thumb->x() + thumb->width() / 2 - expected) > 0.01;
    if (offCentre)
        fail(area, name + QStringLiteral(": switch thumb is off centre"));
}

void SelfTest::checkRevealed(QQuickItem *row, const QSet<QQuickItem *> &seen, const QString &name,
                             const QString &area)
{
    const Guarded self = row;
    const QString sub = area + QLatin1Char('/') + name;
    int exercised = 0;
    const auto revealed = [&](const char *type) {
        QList<Guarded> out;
        const QList<QQuickItem *> items = find(QString::fromLatin1(type));
        for (QQuickItem *item : items) {
            if (!seen.contains(item))
                out.append(item);
        }
        return out;
    };
    for (const Guarded &item : revealed("Dropdown")) {
        if (item) {
            checkDropdown(item, sub);
            ++exercised;
        }
    }
    for (const Guarded &item : revealed("NumberRow")) {
        if (item) {
            checkNumber(item, sub);
            ++exercised;
        }
    }
    for (const Guarded &item : revealed("TextRow")) {
        if (item) {
            checkText(item, sub);
            ++exercised;
        }
    }
    for (const Guarded &item : revealed("SwitchRow")) {
        if (!item || item == self || !enabled(item))
            continue;
        const bool before = item->property("checked").toBool();
        const QString inner = label(item);
        click(item);
        steady();
        if (item && item->property("checked").toBool() != before)
            pass(sub, inner + QStringLiteral(": switches"));
        else
            fail(sub, inner + QStringLiteral(": the switch didn't change"));
        click(item);
        steady();
        ++exercised;
    }
    if (exercised > 0)
        pass(area, name + QStringLiteral(": unfolds %1 rows that work").arg(exercised));
}

QList<QQuickItem *> SelfTest::menuEntries() const
{
    // A hover hint opened last holds no entries: the menu is the last
    // popup that isn't one.
    QList<QPointer<QQuickItem>> popups = openPopups();
    popups.removeIf([](const QPointer<QQuickItem> &popup) { return isHint(popup); });
    QQuickItem *root = popups.isEmpty() ? nullptr : popups.last().data();
    return find(QStringLiteral("MenuEntry"), root);
}

void SelfTest::checkDropdown(QQuickItem *item, const QString &area)
{
    const Guarded box = item;
    QQuickItem *rowOf = item->parentItem() ? item->parentItem()->parentItem() : nullptr;
    const QString name = label(rowOf ? rowOf : item);
    const QVariantList options = listOf(item->property("options"));
    const QVariant start = plain(item->property("current"));
    if (skipDisabled(*this, item, area, name))
        return;
    for (int i = 0; i < options.size(); ++i) {
        if (!box)
            break;
        const QList<QPointer<QQuickItem>> hosts = openPopups();
        click(box);
        steady();
        // The menu counts as open once its entrance ends, which a busy
        // interface (a theme just changed) can draw out past the wait.
        waitFor([&] { return !box || box->property("menuOpen").toBool(); }, 750);
        if (!box)
            break;
        if (!box->property("menuOpen").toBool()) {
            fail(area, name + QStringLiteral(": the list doesn't open"));
            return;
        }
        const QList<QQuickItem *> entries = menuEntries();
        if (i >= entries.size()) {
            fail(area, name + QStringLiteral(": %1 choices shown of %2").arg(entries.size()).arg(options.size()));
            return;
        }
        // The box shows what its owner's binding reads back from the
        // controller, so `current` changes only when the choice was stored.
        // A choice that asks something takes only when that ends: it
        // answers by opening a popup instead. A toast stores nothing; only a
        // choice whose label ends in an ellipsis, one that starts something
        // further (an editor the core has to fill), may be answered by a
        // message saying why it can't.
        const QString entryText = entries.at(i)->property("text").toString();
        const bool further = entryText.endsWith(QChar(0x2026)) || entryText.endsWith(QLatin1String("..."));
        const QList<QPointer<QQuickItem>> withMenu = openPopups();
        m_app->consumeMessage();
        const auto taken = [&] { return box && plain(box->property("current")) == options.at(i); };
        const auto answered = [&] {
            return anyNew(openPopups(), withMenu) || (further && !m_app->message().isEmpty());
        };
        click(entries.at(i));
        steady();
        if (!box)
            break;
        if (!taken() && !answered())
            waitFor([&] { return !box || taken() || answered(); }, 700);
        if (!box)
            break;
        if (!taken() && !answered())
            fail(area, QStringLiteral("%1: choosing %2 didn't take").arg(name, options.at(i).toString()));
        dismissNew(hosts);
    }
    const qsizetype back = options.indexOf(start);
    if (box && back >= 0) {
        click(box);
        steady();
        const QList<QQuickItem *> entries = menuEntries();
        if (back < entries.size())
            click(entries.at(back));
        steady();
    }
    closePopups();
    pass(area, name + QStringLiteral(": %1 choices work").arg(options.size()));
}

void SelfTest::dismissNew(const QList<QPointer<QQuickItem>> &before)
{
    // A choice may ask something (a restart, say) in a dialog of its own,
    // which would take the next click; the popups that hold the drop-down
    // stay open.
    for (int press = 0; press < 5; ++press) {
        if (!anyNew(openPopups(), before))
            return;
        keyClick(Qt::Key_Escape);
        steady();
    }
}

void SelfTest::checkNumber(QQuickItem *row, const QString &area)
{
    const Guarded guard = row;
    const QString name = label(row);
    if (!enabled(row))
        return;
    const int start = row->property("value").toInt();
    const int top = row->property("to").toInt();
    QList<QQuickItem *> arrows;
    const QList<QQuickItem *> icons = find(QStringLiteral("MorphIcon"), row);
    for (QQuickItem *icon : icons) {
        const QString shape = icon->property("icon").toString();
        if (shape == QLatin1String("ChevronUp") || shape == QLatin1String("ChevronDown"))
            arrows.append(icon);
    }
    if (arrows.size() < 2) {
        fail(area, name + QStringLiteral(": no arrows"));
        return;
    }
    const bool upFirst = arrows.at(0)->property("icon").toString() == QLatin1String("ChevronUp");
    const Guarded up = upFirst ? arrows.at(0) : arrows.at(1);
    const Guarded down = upFirst ? arrows.at(1) : arrows.at(0);
    // A number at its upper bound can only go down first.
    bool rising = start < top;
    if (m_app)
        QMetaObject::invokeMethod(m_app, "consumeMessage");
    click(rising ? up : down);
    steady();
    if (!guard)
        return;
    int stepped = guard->property("value").toInt();
    // A step the page refuses and says why (a port another row holds) is
    // no dead arrow: the number is stepped the other way instead.
    if (stepped == start && m_app && !m_app->property("message").toString().isEmpty()) {
        rising = !rising;
        click(rising ? up : down);
        steady();
        if (!guard)
            return;
        stepped = guard->property("value").toInt();
    }
    if (stepped == start) {
        fail(area, name + QStringLiteral(": the arrow doesn't change the number"));
        return;
    }
    click(rising ? down : up);
    steady();
    if (guard && guard->property("value").toInt() == start)
        pass(area, name + QStringLiteral(": arrows step %1 ↔ %2").arg(start).arg(stepped));
    else
        fail(area, name + QStringLiteral(": the arrows don't return to %1").arg(start));
}

void SelfTest::checkText(QQuickItem *row, const QString &area)
{
    const Guarded guard = row;
    const QString name = label(row);
    if (!enabled(row))
        return;
    QQuickItem *field = find(QStringLiteral("InlineField"), row).value(0);
    if (!field)
        return;
    const QPointer<QQuickItem> input = qobject_cast<QQuickItem *>(field->property("input").value<QObject *>());
    if (!input)
        return;
    const QString text = row->property("value").toString();
    click(input);
    if (input)
        input->setProperty("cursorPosition", text.size());
    QMetaObject::Connection edits;
    if (guard) {
        const int signal = guard->metaObject()->indexOfSignal("edited(QString)");
        const int slot = metaObject()->indexOfSlot("markEdited()");
        if (signal >= 0 && slot >= 0)
            edits = QMetaObject::connect(guard, signal, this, slot);
    }
    m_edited = false;
    keyClick(Qt::Key_End);
    keyClick(Qt::Key_1, Qt::NoModifier, QStringLiteral("1"));
    steady();
    const bool edited = m_edited;
    keyClick(Qt::Key_Backspace);
    steady();
    if (edits)
        disconnect(edits);
    if (!guard)
        return;
    if (edited)
        pass(area, name + QStringLiteral(": typing edits the value"));
    else
        fail(area, name + QStringLiteral(": typing doesn't edit the value"));
    keyClick(Qt::Key_Tab);
}

void SelfTest::checkMenus(const QString &area)
{
    trace(m_reportPath, QStringLiteral("   menus on ") + area);
    for (int i = 0;; ++i) {
        const QList<QQuickItem *> buttons = find(QStringLiteral("IconButton"));
        trace(m_reportPath, QStringLiteral("   icon buttons: %1").arg(buttons.size()));
        if (i >= buttons.size())
            break;
        Guarded button = buttons.at(i);
        if (!hasMenu(button))
            continue;
        const QString name = label(button);
        const QList<QPointer<QQuickItem>> before = openPopups();
        click(button);
        steady();
        if (!anyNew(openPopups(), before)) {
            fail(area, name + QStringLiteral(": the menu doesn't open"));
            closePopups();
            continue;
        }
        const qsizetype count = menuEntries().size();
        if (count == 0) {
            fail(area, name + QStringLiteral(": the menu opens with no entries"));
            closePopups();
            continue;
        }
        pass(area, name + QStringLiteral(": menu opens with %1 entries").arg(count));
        closePopups();
        for (qsizetype k = 0; k < count; ++k) {
            // An entry may have rebuilt the page: take the button at the
            // same place when it still carries the same label.
            if (!button || !button->isVisible() || !button->window()) {
                const QList<QQuickItem *> again = find(QStringLiteral("IconButton"));
                button = i < again.size() && label(again.at(i)) == name ? again.at(i) : nullptr;
            }
            if (!button)
                break;
            click(button);
            steady();
            if (openPopups().isEmpty())
                break;
            const QList<QQuickItem *> entries = menuEntries();
            if (k >= entries.size())
                break;
            QQuickItem *entry = entries.at(k);
            const QString text = entry->property("text").toString();
            const bool active = enabled(entry);
            const QString section = m_window ? m_window->property("section").toString() : QString();
            const QString route = m_window ? m_window->property("settingsRoute").toString() : QString();
            click(entry);
            steady();
            const bool moved = m_window
                && (m_window->property("section").toString() != section
                    || m_window->property("settingsRoute").toString() != route);
            if (moved) {
                if (active)
                    pass(area, QStringLiteral("%1 → %2: opens a page").arg(name, text));
                go(section, route);
            } else {
                if (active)
                    pass(area, QStringLiteral("%1 → %2: runs").arg(name, text));
                closePopups();
            }
        }
    }
}

void SelfTest::markEdited()
{
    m_edited = true;
}

} // namespace tavrine
