#include "selftest/Harness.h"

#include "selftest/InterfaceMessages.h"
#include "selftest/Items.h"
#include "selftest/ProgressTrace.h"
#include "selftest/SyntheticInput.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QMetaObject>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>

namespace tavrine {

namespace {

// How long a menu that just closed ignores the click that would reopen it,
// with a margin.
constexpr qint64 MenuReopenMs = 350;

bool readsBefore(const QQuickItem *a, const QQuickItem *b)
{
    const QPointF pa = a->mapToScene(QPointF(0, 0));
    const QPointF pb = b->mapToScene(QPointF(0, 0));
    if (pa.y() < pb.y() - 1)
        return true;
    return qAbs(pa.y() - pb.y()) <= 1 && pa.x() < pb.x();
}

// Where every shown item is, how big and how opaque: equal shapes a poll
// apart mean nothing moves. Rotation is left out, so a spinner that turns
// forever doesn't keep the scene from counting as still.
struct SceneShape {
    QByteArray values;
    QList<QQuickItem *> items;
    bool operator==(const SceneShape &other) const { return values == other.values; }
    // The first item whose place differs: what a wait that ran long waited on.
    QQuickItem *firstMoved(const SceneShape &other) const
    {
        const qsizetype n = qMin(items.size(), other.items.size());
        for (qsizetype i = 0; i < n; ++i) {
            if (items.at(i) != other.items.at(i) || values.mid(i * Stride, Stride) != other.values.mid(i * Stride, Stride))
                return items.at(i);
        }
        return n < items.size() ? items.at(n) : nullptr;
    }
    static constexpr qsizetype Stride = 6 * sizeof(qreal);
};

// A popup between shown and gone still takes presses meant for what lies
// under it, and its `opened` isn't true yet. A menu that has only just
// closed ignores its opener's click for a moment (its `closedAt`, in ms
// since the epoch as Date.now() gives it).
bool popupMoving(const QQuickWindow *window)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QList<QObject *> objects = window->findChildren<QObject *>();
    for (const QObject *object : objects) {
        if (!object->inherits("QQuickPopup"))
            continue;
        if (object->property("visible").toBool() != object->property("opened").toBool())
            return true;
        const QVariant closedAt = object->property("closedAt");
        if (closedAt.isValid() && now - static_cast<qint64>(closedAt.toDouble()) <= MenuReopenMs)
            return true;
    }
    return false;
}

SceneShape sceneShape(QQuickItem *root)
{
    SceneShape shape;
    std::function<void(QQuickItem *)> visit = [&](QQuickItem *item) {
        if (!item->isVisible() || item->opacity() <= 0)
            return;
        const QPointF at = item->mapToScene(QPointF(0, 0));
        const qreal values[] = {at.x(), at.y(), item->width(), item->height(), item->opacity(), item->scale()};
        shape.values.append(reinterpret_cast<const char *>(values), sizeof values);
        shape.items.append(item);
        for (QQuickItem *child : item->childItems())
            visit(child);
    };
    if (root)
        visit(root);
    return shape;
}

} // namespace

Harness::Harness(QQuickWindow *window, const QString &reportPath, QObject *parent)
    : QObject(parent)
    , m_window(window)
    , m_reportPath(reportPath)
{
    traceMessagesTo(reportPath);
}

void Harness::trace(const QString &line) const
{
    tavrine::trace(m_reportPath, line);
}

bool Harness::waitFor(const std::function<bool()> &predicate, int ms)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (predicate())
            return true;
        if (clock.elapsed() > ms)
            return false;
        synthetic::wait(20);
    }
}

bool Harness::await(const QString &area, const QString &what, const std::function<bool()> &predicate, int ms)
{
    if (waitFor(predicate, ms))
        return true;
    fail(area, QStringLiteral("waited %1 s for %2").arg(ms / 1000.0).arg(what));
    return false;
}

void Harness::steady()
{
    if (!m_window)
        return;
    QElapsedTimer clock;
    clock.start();
    ++m_steadyCalls;
    struct Tally {
        QElapsedTimer &clock;
        qint64 &total;
        ~Tally() { total += clock.elapsed(); }
    } tally{clock, m_steadyMs};
    // A frame drawn after the last change: what was asked for is on screen.
    bool swapped = false;
    const QMetaObject::Connection frames =
        connect(m_window.data(), &QQuickWindow::frameSwapped, this, [&swapped] { swapped = true; });
    m_window->update();
    SceneShape last = sceneShape(m_window->contentItem());
    QString moving;
    int stillPolls = 0;
    // Three polls 20 ms apart with nothing moved, and a frame drawn since
    // the last move: an animation steps every frame, so none is running.
    while (stillPolls < 3 || (!swapped && m_window->isExposed())) {
        if (clock.elapsed() > SteadyMs) {
            disconnect(frames);
            fail(QStringLiteral("Окна"), QStringLiteral("waited %1 s for the window to stand still (%2)")
                                             .arg(SteadyMs / 1000)
                                             .arg(stillPolls < 3 ? QStringLiteral("items still move")
                                                                 : QStringLiteral("no frame drawn")));
            return;
        }
        synthetic::wait(20);
        QElapsedTimer shapeClock;
        shapeClock.start();
        const SceneShape shape = sceneShape(m_window->contentItem());
        const bool popups = popupMoving(m_window);
        m_shapeMs += shapeClock.elapsed();
        ++m_shapes;
        if (shape == last && !popups) {
            ++stillPolls;
        } else {
            if (clock.elapsed() > 1000 && moving.isEmpty()) {
                const QQuickItem *moved = shape.firstMoved(last);
                moving = moved ? typeOf(moved) + QLatin1Char(' ') + moved->objectName() : QStringLiteral("?");
                trace(QStringLiteral("   still moving after 1 s: ") + moving);
            }
            last = shape;
            stillPolls = 0;
            swapped = false;
            m_window->update();
        }
    }
    disconnect(frames);
}

QList<QQuickItem *> Harness::find(const QString &typeName, QQuickItem *root) const
{
    QList<QQuickItem *> found;
    if (!root && m_window)
        root = m_window->contentItem();
    eachItem(root, [&](QQuickItem *item) {
        if (is(item, typeName) && shown(item))
            found.append(item);
    });
    std::stable_sort(found.begin(), found.end(), readsBefore);
    return found;
}

QString Harness::label(const QObject *item) const
{
    if (!item)
        return {};
    for (const char *name : {"title", "text", "tooltip", "icon"}) {
        const QVariant value = item->property(name);
        if (value.isValid() && !value.toString().isEmpty())
            return value.toString();
    }
    return typeOf(item);
}

QQuickItem *Harness::buttonWithText(const QString &text, QQuickItem *root) const
{
    for (const char *type : {"PrimaryButton", "SecondaryButton", "TextAction"}) {
        const QList<QQuickItem *> buttons = find(QString::fromLatin1(type), root);
        for (QQuickItem *button : buttons) {
            if (button->property("text").toString() == text)
                return button;
        }
    }
    return nullptr;
}

bool Harness::click(QQuickItem *item)
{
    if (!item)
        return false;
    trace(QStringLiteral("   click ") + typeOf(item) + QLatin1Char(' ') + label(item));
    const QPointer<QQuickItem> target(item);
    // Every enclosing list, innermost first, brings the item's top a third
    // of the way down when it is not wholly in view.
    bool scrolled = false;
    for (QQuickItem *view = item->parentItem(); view; view = view->parentItem()) {
        const QVariant contentY = view->property("contentY");
        const QVariant contentHeight = view->property("contentHeight");
        if (!contentY.isValid() || !contentHeight.isValid())
            continue;
        const qreal y = item->mapToItem(view, QPointF(0, 0)).y();
        const qreal maxY = qMax<qreal>(0, contentHeight.toReal() - view->height());
        if (y < 0 || y + item->height() > view->height()) {
            const qreal to = qMax<qreal>(0, qMin(maxY, contentY.toReal() + y - view->height() / 3));
            view->setProperty("contentY", to);
            scrolled = true;
        }
    }
    // The walk waits for the scene after each action, so only a scroll
    // needs a wait here: a list may move on by itself from where it was put.
    if (scrolled)
        steady();
    if (!target || !m_window)
        return false;
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    if (centre.x() < 0 || centre.y() < 0 || centre.x() > m_window->width() || centre.y() > m_window->height())
        return false;
    synthetic::click(m_window, Qt::LeftButton, centre.toPoint());
    return true;
}

bool Harness::rightClick(QQuickItem *item)
{
    if (!item || !m_window)
        return false;
    const QPointF point = item->mapToScene(QPointF(item->width() / 3, item->height() / 2));
    synthetic::click(m_window, Qt::RightButton, point.toPoint());
    return true;
}

void Harness::keyClick(int key, Qt::KeyboardModifiers modifiers, const QString &text)
{
    if (!m_window)
        return;
    // Keys reach only the focused item of an active window, and nothing
    // activates a window without a window manager (or after the tray
    // menu took the activation).
    if (!m_window->isActive()) {
        m_window->requestActivate();
        synthetic::waitForActive(m_window, 1000);
    }
    synthetic::keyClick(m_window, Qt::Key(key), text, modifiers);
}

void Harness::typeKeys(const QString &text)
{
    for (const QChar ch : text) {
        if (ch.unicode() <= 0xff) {
            // Letters have the upper case's key code, as a keyboard sends.
            keyClick(ch.toUpper().unicode(), Qt::NoModifier, QString(ch));
        } else {
            // Beyond Latin-1 there is no key to send: nothing is typed.
            keyClick(0, Qt::NoModifier, QString());
        }
    }
}

void Harness::typeInto(QQuickItem *field, const QString &text)
{
    if (!field)
        return;
    auto *input = qobject_cast<QQuickItem *>(field->property("input").value<QObject *>());
    if (!input)
        return;
    click(input);
    keyClick(Qt::Key_A, Qt::ControlModifier);
    keyClick(Qt::Key_Delete);
    typeKeys(text);
    steady();
}

void Harness::go(const QString &section, const QString &route)
{
    trace(QStringLiteral("-> ") + section + QLatin1Char('/') + route);
    closePopups();
    if (m_window) {
        QMetaObject::invokeMethod(m_window, "go", Q_ARG(QVariant, QVariant(section)));
        trace(QStringLiteral("   went"));
        m_window->setProperty("settingsRoute", route);
        await(QStringLiteral("Окна"), QStringLiteral("the window to show ") + section + QLatin1Char('/') + route,
              [&] {
                  return !m_window
                      || (m_window->property("section").toString() == section
                          && m_window->property("settingsRoute").toString() == route);
              });
    }
    steady();
}

QList<QPointer<QQuickItem>> Harness::openPopups() const
{
    QList<QPointer<QQuickItem>> popups;
    if (!m_window)
        return popups;
    eachItem(m_window->contentItem(), [&](QQuickItem *item) {
        if (QByteArray(item->metaObject()->className()).startsWith("QQuickPopupItem") && shown(item))
            popups.append(item);
    });
    return popups;
}

void Harness::closePopups()
{
    if (!m_window)
        return;
    for (const QPointer<QQuickItem> &popup : openPopups()) {
        if (!popup)
            continue;
        const QRectF box = popup->mapRectToScene(popup->boundingRect());
        if (box.left() < -1 || box.top() < -1 || box.right() > m_window->width() + 1
            || box.bottom() > m_window->height() + 1) {
            fail(QStringLiteral("Окна"), QStringLiteral("a popup extends beyond the window"));
        }
    }
    for (int press = 0; press < 5; ++press) {
        const qsizetype open = openPopups().size();
        if (open == 0)
            return;
        keyClick(Qt::Key_Escape);
        // A popup that takes no Escape stays; the next press tries again.
        waitFor([&] { return openPopups().size() < open; }, 1000);
        steady();
    }
}

QObject *Harness::popupNamed(const QString &name) const
{
    return m_window ? m_window->findChild<QObject *>(name) : nullptr;
}

QList<QQuickItem *> Harness::menuEntries() const
{
    // A hover hint opened last holds no entries: the menu is the last
    // popup that isn't one.
    QList<QPointer<QQuickItem>> popups = openPopups();
    popups.removeIf([](const QPointer<QQuickItem> &popup) { return isHint(popup); });
    QQuickItem *root = popups.isEmpty() ? nullptr : popups.last().data();
    return find(QStringLiteral("MenuEntry"), root);
}

QString Harness::section() const
{
    return m_window ? m_window->property("section").toString() : QString();
}

QString Harness::shownRoute() const
{
    return m_window ? m_window->property("settingsRoute").toString() : QString();
}

void Harness::pass(const QString &area, const QString &detail)
{
    ++m_passed;
    const QString line = QStringLiteral("ok    %1 — %2").arg(area, detail);
    m_lines.append(line);
    trace(line);
}

void Harness::fail(const QString &area, const QString &detail)
{
    ++m_failed;
    const QString line = QStringLiteral("FAIL  %1 — %2").arg(area, detail);
    m_lines.append(line);
    trace(line);
}

void Harness::finish()
{
    trace(QStringLiteral("   steady: %1 calls, %2 ms, shapes %3 in %4 ms")
              .arg(m_steadyCalls).arg(m_steadyMs).arg(m_shapes).arg(m_shapeMs));
    const QStringList noted = notedMessages();
    for (const QString &message : noted)
        fail(QStringLiteral("QML"), message);
    QStringList report = m_lines;
    report.prepend(QStringLiteral("passed %1, failed %2").arg(m_passed).arg(m_failed));
    QFile file(m_reportPath);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write((report.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    QCoreApplication::exit(m_failed > 0 ? 1 : 0);
}

} // namespace tavrine
