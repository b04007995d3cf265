/*
 * Works the live controls of a settings page with clicks and key presses, and reports through the
 * harness whether their properties follow. checkPage() is the entry: it compares one pixel of the
 * rendered frame first, then goes through switches, numbers, texts, radio buttons and drop-downs.
 * A switch that gets turned on has its newly shown rows exercised before it is turned off again.
 * Any click may destroy items, so they are held in guarded pointers and tested again after the
 * harness has settled. Switches, numbers, texts and drop-downs are steered back to their starting
 * value; a radio button stays chosen.
 */
#include "selftest/ControlChecks.h"

#include "AppController.h"
#include "selftest/Harness.h"
#include "selftest/Items.h"

#include <QColor>
#include <QImage>
#include <QJSValue>
#include <QMetaMethod>
#include <QPointer>
#include <QQuickItem>
#include <QSet>

#include <cstdlib>

namespace tavrine {

namespace {

using Guarded = QPointer<QQuickItem>;

// The first item below root (depth first, root excluded) with that object
// name; QML children need not be QObject children of their visual parent.
QQuickItem *named(QQuickItem *root, const QString &name)
{
    // A null root is allowed, so a caller can pass on the result of a search that found nothing.
    if (!root)
        return nullptr;
    const QList<QQuickItem *> children = root->childItems();
    for (QQuickItem *child : children) {
        // A child's own name is tested before its subtree is searched, and the whole subtree
        // before the next sibling.
        if (child->objectName() == name)
            return child;
        if (QQuickItem *deeper = named(child, name))
            return deeper;
    }
    return nullptr;
}

QList<Guarded> guarded(const QList<QQuickItem *> &items)
{
    // The copies turn null when their item is destroyed, which lets a caller walk the list while
    // its clicks change the page.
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

// Unwraps a single value as listOf() does for arrays, so a control's `current` can be compared
// with the entries of its converted options.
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

// False when the point lies outside the window or outside any clipping
// ancestor of the item, where the frame can't show the item.
bool visibleAt(const QQuickItem *item, const QPointF &scenePoint, const QQuickWindow *window)
{
    // The right and bottom edges are outside: in a window 800 wide, x = 799.5 is visible and x =
    // 800 is not.
    if (scenePoint.x() < 0 || scenePoint.y() < 0 || scenePoint.x() >= window->width()
        || scenePoint.y() >= window->height()) {
        return false;
    }
    // The walk starts at the parent, so the item's own clipping plays no part.
    for (const QQuickItem *at = item->parentItem(); at; at = at->parentItem()) {
        if (!at->clip())
            continue;
        // The point is mapped into each clipping ancestor's own coordinates, which takes scrolling
        // and offsets into account.
        const QPointF local = at->mapFromScene(scenePoint);
        if (local.x() < 0 || local.y() < 0 || local.x() >= at->width() || local.y() >= at->height())
            return false;
    }
    return true;
}

// The items of a type, found again before each turn: a click may add or
// remove some, and the one under test may be destroyed.
template <typename Turn>
void eachInTurn(const Harness &harness, const char *type, Turn turn)
{
    for (int index = 0;; ++index) {
        // The end is judged by the list as it is now, so items added by an earlier turn get theirs
        // too.
        const QList<QQuickItem *> items = harness.find(QString::fromLatin1(type));
        if (index >= items.size())
            return;
        turn(items.at(index));
    }
}

// A disabled control is not touched; the report says so, uncounted.
bool skipDisabled(Harness &harness, const QQuickItem *item, const QString &area, const QString &name)
{
    if (enabled(item))
        return false;
    harness.addLine(QStringLiteral("skip  %1 — %2: disabled").arg(area, name));
    return true;
}

} // namespace

ControlChecks::ControlChecks(Harness &harness, AppController *app, QObject *parent)
    : QObject(parent)
    , m_harness(harness)
    , m_app(app)
{
}

// The order matters. The card is checked before any click has changed the page, and the number and
// text rows are looked up after all the switches have had their turn.
void ControlChecks::checkPage(const QString &area)
{
    checkCard(area);

    eachInTurn(m_harness, "SwitchRow", [&](QQuickItem *found) {
        // The raw pointer is good only until the first click; from here on the guarded copy is
        // used.
        const Guarded row = found;
        const QString name = m_harness.label(row);
        if (skipDisabled(m_harness, row, area, name))
            return;
        const bool before = row->property("checked").toBool();
        checkThumb(row, name, area);
        // A snapshot of the rows present before the click, from which checkRevealed() tells what
        // the switch unfolded. The pointers are only compared, so it does no harm if one of the
        // items is gone by then.
        QSet<QQuickItem *> seen;
        for (const char *type : {"Dropdown", "NumberRow", "SwitchRow", "TextRow"}) {
            const QList<QQuickItem *> items = m_harness.find(QString::fromLatin1(type));
            for (QQuickItem *item : items)
                seen.insert(item);
        }
        m_harness.click(row);
        m_harness.steady();
        if (!row) {
            m_harness.fail(area, name + QStringLiteral(": vanished after a click"));
            return;
        }
        if (row->property("checked").toBool() == before) {
            m_harness.fail(area, name + QStringLiteral(": the switch didn't change"));
            return;
        }
        // The second look covers the other state, so the thumb's place is tested both on and off.
        checkThumb(row, name, area);
        // Only turning a switch on is taken to unfold rows. One that started on is now off, and is
        // simply clicked back.
        if (!before) {
            checkRevealed(row, seen, name, area);
            if (!row)
                return;
        }
        m_harness.click(row);
        m_harness.steady();
        if (row && row->property("checked").toBool() != before)
            m_harness.fail(area, name + QStringLiteral(": didn't switch back"));
        else
            m_harness.pass(area, name + QStringLiteral(": switches on and off"));
    });

    // Found once; a row destroyed before its turn is passed over.
    for (const Guarded &row : guarded(m_harness.find(QStringLiteral("NumberRow")))) {
        if (row)
            checkNumber(row, area);
    }
    for (const Guarded &row : guarded(m_harness.find(QStringLiteral("TextRow")))) {
        if (row)
            checkText(row, area);
    }

    eachInTurn(m_harness, "RadioRow", [&](QQuickItem *found) {
        const Guarded row = found;
        const QString name = m_harness.label(row);
        if (skipDisabled(m_harness, row, area, name))
            return;
        m_harness.click(row);
        m_harness.steady();
        // Choosing a button may rebuild the page and take the row with it; that is neither a pass
        // nor a failure.
        if (!row)
            return;
        if (!row->property("selected").toBool()) {
            m_harness.fail(area, name + QStringLiteral(": not chosen after a click"));
            return;
        }
        QQuickItem *ring = named(row, QStringLiteral("radioRing"));
        QQuickItem *dot = named(row, QStringLiteral("radioDot"));
        // A missing ring or dot is reported the same way as a dot off centre.
        bool centred = ring && dot;
        if (centred) {
            // The dot's middle is measured in the ring's coordinates, whatever items lie between
            // them. A dot 8 wide at x = 5 in a ring 18 wide has its middle at 9, which is half the
            // ring.
            const QPointF centre = dot->mapToItem(ring, QPointF(dot->width() / 2, dot->height() / 2));
            centred = qAbs(centre.x() - ring->width() / 2) <= 0.01 && qAbs(centre.y() - ring->height() / 2) <= 0.01;
        }
        if (centred)
            m_harness.pass(area, name + QStringLiteral(": chosen, dot centred"));
        else
            m_harness.fail(area, name + QStringLiteral(": radio dot is off centre"));
    });

    eachInTurn(m_harness, "Dropdown", [&](QQuickItem *box) { checkDropdown(box, area); });
}

// Property checks can't tell whether anything reaches the screen, so this grabs the window and
// compares one pixel of a visible row with the row's own `color`.
void ControlChecks::checkCard(const QString &area)
{
    if (!m_harness.window())
        return;
    QList<QQuickItem *> candidates = m_harness.find(QStringLiteral("SwitchRow"));
    candidates += m_harness.find(QStringLiteral("RadioRow"));
    QQuickItem *probe = nullptr;
    QPointF point;
    for (QQuickItem *row : candidates) {
        // Four units in from the right edge at half height: a row of 400 by 48 is probed at (396,
        // 24) in its own coordinates.
        point = row->mapToScene(QPointF(row->width() - 4, row->height() * 0.5));
        if (visibleAt(row, point, m_harness.window())) {
            probe = row;
            break;
        }
    }
    // With no row in view there is nothing to compare, and no line is reported.
    if (!probe)
        return;
    const QImage frame = m_harness.window()->grabWindow();
    if (frame.isNull()) {
        m_harness.fail(area, QStringLiteral("the rendered frame is unavailable"));
        return;
    }
    // The grabbed frame can have more pixels than the window has units. A frame 1600 wide from a
    // window 800 wide gives a scale of 2, so the scene point (396, 24) is read at pixel (792, 48).
    const qreal scale = qreal(frame.width()) / m_harness.window()->width();
    const QPoint pixel(int(scale * point.x()), int(scale * point.y()));
    const QColor drawn = frame.valid(pixel) ? frame.pixelColor(pixel) : QColor(Qt::transparent);
    const QColor expected = probe->property("color").value<QColor>();
    // Each channel may be off by up to 4 of 255: 40 against 44 passes, 40 against 45 doesn't.
    // Alpha isn't compared.
    const bool close = std::abs(drawn.red() - expected.red()) <= 4 && std::abs(drawn.green() - expected.green()) <= 4
        && std::abs(drawn.blue() - expected.blue()) <= 4;
    if (close) {
        m_harness.pass(area, QStringLiteral("the card is visible in the rendered frame"));
    } else {
        m_harness.fail(area, QStringLiteral("the card isn't rendered (%1 instead of %2)")
                                 .arg(drawn.name(QColor::HexRgb), expected.name(QColor::HexRgb)));
    }
}

// Reports only failures; the pass line for the switch is left to the caller.
void ControlChecks::checkThumb(QQuickItem *row, const QString &name, const QString &area)
{
    // value(0) gives null for an empty list and named() accepts null, so a row without a switch
    // ends in the missing-thumb report before `control` is used.
    QQuickItem *control = m_harness.find(QStringLiteral("TSwitch"), row).value(0);
    QQuickItem *thumb = named(control, QStringLiteral("switchThumb"));
    if (!thumb) {
        m_harness.fail(area, name + QStringLiteral(": missing switch thumb"));
        return;
    }
    const qreal height = control->height();
    // The thumb's centre belongs half a height in from the end it rests at. In a switch of 40 by
    // 22 that is x = 29 when on and x = 11 when off.
    const qreal expected = row->property("checked").toBool() ? control->width() - height / 2 : height / 2;
    const bool offCentre = qAbs(thumb->y() + thumb->height() / 2 - height / 2) > 0.01
        || qAbs(thumb->x() + thumb->width() / 2 - expected) > 0.01;
    if (offCentre)
        m_harness.fail(area, name + QStringLiteral(": switch thumb is off centre"));
}

void ControlChecks::checkRevealed(QQuickItem *row, const QSet<QQuickItem *> &seen, const QString &name,
                             const QString &area)
{
    const Guarded self = row;
    // Results of unfolded rows are filed under the page and the switch that revealed them, as in
    // area/name.
    const QString sub = area + QLatin1Char('/') + name;
    int exercised = 0;
    // Searches anew at each call, so each type's list is taken after the rows of the types before
    // it were exercised. The guarded entries cover rows that vanish during the loop itself.
    const auto revealed = [&](const char *type) {
        QList<Guarded> out;
        const QList<QQuickItem *> items = m_harness.find(QString::fromLatin1(type));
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
        // Unfolded switches get this short test instead of a full turn: rows they reveal in turn
        // are not followed further.
        const bool before = item->property("checked").toBool();
        const QString inner = m_harness.label(item);
        m_harness.click(item);
        m_harness.steady();
        if (item && item->property("checked").toBool() != before)
            m_harness.pass(sub, inner + QStringLiteral(": switches"));
        else
            m_harness.fail(sub, inner + QStringLiteral(": the switch didn't change"));
        // The second click is meant to put the switch back before the next row is tried; its
        // result isn't examined.
        m_harness.click(item);
        m_harness.steady();
        ++exercised;
    }
    // A switch that unfolded nothing gets no line here, as many switches have no rows of their
    // own.
    if (exercised > 0)
        m_harness.pass(area, name + QStringLiteral(": unfolds %1 rows that work").arg(exercised));
}

// Takes the choices one by one, opening the menu afresh for each, and expects every choice either
// to be stored or to be answered by a popup or message. Afterwards it picks the starting choice
// again.
void ControlChecks::checkDropdown(QQuickItem *item, const QString &area)
{
    const Guarded box = item;
    // The label is looked for on the row two levels above the box; without such an ancestor the
    // box itself is asked.
    QQuickItem *rowOf = item->parentItem() ? item->parentItem()->parentItem() : nullptr;
    const QString name = m_harness.label(rowOf ? rowOf : item);
    const QVariantList options = listOf(item->property("options"));
    // Read before the first click, since it is needed at the end to find the way back.
    const QVariant start = plain(item->property("current"));
    if (skipDisabled(m_harness, item, area, name))
        return;
    for (int i = 0; i < options.size(); ++i) {
        if (!box)
            break;
        // Taken before the menu opens, so it holds just the popups the drop-down itself may live
        // in. dismissNew() later leaves these open.
        const QList<QPointer<QQuickItem>> hosts = m_harness.openPopups();
        m_harness.click(box);
        m_harness.steady();
        // The menu counts as open once its entrance ends, which a busy
        // interface (a theme just changed) can draw out past the wait.
        m_harness.waitFor([&] { return !box || box->property("menuOpen").toBool(); }, 750);
        if (!box)
            break;
        if (!box->property("menuOpen").toBool()) {
            m_harness.fail(area, name + QStringLiteral(": the list doesn't open"));
            return;
        }
        const QList<QQuickItem *> entries = m_harness.menuEntries();
        // Entries are matched to options by position, so both must have the same order. With three
        // options and two entries, the third round reports 2 choices shown of 3.
        if (i >= entries.size()) {
            m_harness.fail(area,
                           name + QStringLiteral(": %1 choices shown of %2").arg(entries.size()).arg(options.size()));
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
        // Taken with the menu already open, unlike `hosts`, so the menu itself can't pass for the
        // choice's answer.
        const QList<QPointer<QQuickItem>> withMenu = m_harness.openPopups();
        // Clears the message before the click, so that an older one isn't taken for the answer to
        // this choice.
        m_app->consumeMessage();
        const auto taken = [&] { return box && plain(box->property("current")) == options.at(i); };
        const auto answered = [&] {
            return anyNewPopup(m_harness.openPopups(), withMenu) || (further && !m_app->message().isEmpty());
        };
        m_harness.click(entries.at(i));
        m_harness.steady();
        if (!box)
            break;
        // The extra wait is spent only on choices that haven't shown a result yet; most of a long
        // list then costs no more than the click.
        if (!taken() && !answered())
            m_harness.waitFor([&] { return !box || taken() || answered(); }, 700);
        if (!box)
            break;
        if (!taken() && !answered())
            m_harness.fail(area, QStringLiteral("%1: choosing %2 didn't take").arg(name, options.at(i).toString()));
        // Whatever the choice opened must go before the next round, whose click on the box it
        // would otherwise catch.
        dismissNew(hosts);
    }
    // The index is -1 if the starting value isn't among the options; there is then no entry to
    // return to, and the last choice stands.
    const qsizetype back = options.indexOf(start);
    if (box && back >= 0) {
        m_harness.click(box);
        m_harness.steady();
        const QList<QQuickItem *> entries = m_harness.menuEntries();
        if (back < entries.size())
            m_harness.click(entries.at(back));
        m_harness.steady();
    }
    m_harness.closePopups();
    m_harness.pass(area, name + QStringLiteral(": %1 choices work").arg(options.size()));
}

void ControlChecks::dismissNew(const QList<QPointer<QQuickItem>> &before)
{
    // A choice may ask something (a restart, say) in a dialog of its own,
    // which would take the next click; the popups that hold the drop-down
    // stay open.
    for (int press = 0; press < 5; ++press) {
        // Asked before each press, so Escape isn't sent once only the earlier popups are left.
        // Five presses are the limit, which ends the loop on a popup that refuses to close.
        if (!anyNewPopup(m_harness.openPopups(), before))
            return;
        m_harness.keyClick(Qt::Key_Escape);
        m_harness.steady();
    }
}

void ControlChecks::checkNumber(QQuickItem *row, const QString &area)
{
    const Guarded guard = row;
    const QString name = m_harness.label(row);
    // A disabled number is passed over without a skip line, unlike switches, radio buttons and
    // drop-downs.
    if (!enabled(row))
        return;
    const int start = row->property("value").toInt();
    const int top = row->property("to").toInt();
    QList<QQuickItem *> arrows;
    const QList<QQuickItem *> icons = m_harness.find(QStringLiteral("MorphIcon"), row);
    for (QQuickItem *icon : icons) {
        const QString shape = icon->property("icon").toString();
        // The arrows are recognised by the icon they show; other morphing icons in the row are
        // ignored.
        if (shape == QLatin1String("ChevronUp") || shape == QLatin1String("ChevronDown"))
            arrows.append(icon);
    }
    if (arrows.size() < 2) {
        m_harness.fail(area, name + QStringLiteral(": no arrows"));
        return;
    }
    // The search may return the arrows in either order, so the first one's shape decides which is
    // which.
    const bool upFirst = arrows.at(0)->property("icon").toString() == QLatin1String("ChevronUp");
    const Guarded up = upFirst ? arrows.at(0) : arrows.at(1);
    const Guarded down = upFirst ? arrows.at(1) : arrows.at(0);
    // A number at its upper bound can only go down first.
    bool rising = start < top;
    // An old message must be gone before the first step, because a message present afterwards is
    // read as the page's reason for refusing it.
    if (m_app)
        QMetaObject::invokeMethod(m_app, "consumeMessage");
    // With a value of 5 and an upper bound of 5, `rising` is false: the down arrow gives 4 and the
    // up arrow below returns it to 5.
    m_harness.click(rising ? up : down);
    m_harness.steady();
    if (!guard)
        return;
    int stepped = guard->property("value").toInt();
    // A step the page refuses and says why (a port another row holds) is
    // no dead arrow: the number is stepped the other way instead.
    if (stepped == start && m_app && !m_app->property("message").toString().isEmpty()) {
        // The direction itself is turned, not just the click, so the return step further down
        // still uses the opposite arrow.
        rising = !rising;
        m_harness.click(rising ? up : down);
        m_harness.steady();
        if (!guard)
            return;
        stepped = guard->property("value").toInt();
    }
    if (stepped == start) {
        m_harness.fail(area, name + QStringLiteral(": the arrow doesn't change the number"));
        return;
    }
    // The opposite arrow must undo the step exactly, which tests the second arrow and restores the
    // number at once.
    m_harness.click(rising ? down : up);
    m_harness.steady();
    if (guard && guard->property("value").toInt() == start)
        m_harness.pass(area, name + QStringLiteral(": arrows step %1 ↔ %2").arg(start).arg(stepped));
    else
        m_harness.fail(area, name + QStringLiteral(": the arrows don't return to %1").arg(start));
}

void ControlChecks::checkText(QQuickItem *row, const QString &area)
{
    const Guarded guard = row;
    const QString name = m_harness.label(row);
    if (!enabled(row))
        return;
    QQuickItem *field = m_harness.find(QStringLiteral("InlineField"), row).value(0);
    if (!field)
        return;
    // The field hands out its inner text item through a property. The cast gives null if that
    // isn't an item, and the row is then left untested.
    const QPointer<QQuickItem> input = qobject_cast<QQuickItem *>(field->property("input").value<QObject *>());
    if (!input)
        return;
    const QString text = row->property("value").toString();
    m_harness.click(input);
    if (input)
        input->setProperty("cursorPosition", text.size());
    QMetaObject::Connection edits;
    if (guard) {
        // The signal is looked up by its text signature at run time. An index of -1 means that the
        // row or this class has no such member, and no connection is made.
        const int signal = guard->metaObject()->indexOfSignal("edited(QString)");
        const int slot = metaObject()->indexOfSlot("markEdited()");
        if (signal >= 0 && slot >= 0)
            edits = QMetaObject::connect(guard, signal, this, slot);
    }
    // Cleared after the click and the cursor move, so that only what follows can set it.
    m_edited = false;
    // The digit is typed at the end and then removed: "abc" becomes "abc1" and then "abc" again.
    m_harness.keyClick(Qt::Key_End);
    m_harness.keyClick(Qt::Key_1, Qt::NoModifier, QStringLiteral("1"));
    m_harness.steady();
    // Copied before Backspace, because that edit may emit the signal as well and would hide that
    // typing didn't.
    const bool edited = m_edited;
    m_harness.keyClick(Qt::Key_Backspace);
    m_harness.steady();
    // Without this, later edits of the same row would still set the flag, and a repeated check
    // would connect a second time.
    if (edits)
        disconnect(edits);
    if (!guard)
        return;
    if (edited)
        m_harness.pass(area, name + QStringLiteral(": typing edits the value"));
    else
        m_harness.fail(area, name + QStringLiteral(": typing doesn't edit the value"));
    // Tab moves the focus on, so the keys of a later check don't land in this field.
    m_harness.keyClick(Qt::Key_Tab);
}

// checkText() finds this slot by the text "markEdited()", so a new name or signature must be
// changed there too; the compiler wouldn't notice.
void ControlChecks::markEdited()
{
    m_edited = true;
}

} // namespace tavrine
