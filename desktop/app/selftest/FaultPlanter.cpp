/*
 * Filters a window's mouse events and swallows left presses on the controls that planted faults
 * cover, so those controls don't react. plant() stores the faults and installs the filter; on a
 * press, eventFilter() asks faultAt() what lies there and keeps the name in m_pressed until the
 * release, when answer() runs the substitute action. Controls are looked up at the moment of the
 * press, so the result follows what the page shows then.
 */
#include "selftest/FaultPlanter.h"

#include "AppController.h"
#include "selftest/Items.h"

#include <QMouseEvent>
#include <QQuickItem>

namespace tavrine {

namespace {

// These names are both what plant() accepts and what faultAt() returns, where an empty string
// means no fault.
const QString kBreadcrumbs = QStringLiteral("breadcrumbs");
const QString kGeoStart = QStringLiteral("geoStart");
const QString kDomainStrategy = QStringLiteral("domainStrategy");
const QString kRail = QStringLiteral("rail");

// Compares in scene coordinates, the same ones the mouse event's scenePosition() gives.
bool under(const QQuickItem *item, const QPointF &scenePoint)
{
    return shown(item) && item->mapRectToScene(item->boundingRect()).contains(scenePoint);
}

// The first shown item of the window that the test accepts and that lies
// under the point.
QQuickItem *itemAt(QQuickWindow *window, const QPointF &scenePoint, const std::function<bool(QQuickItem *)> &test)
{
    // The callback can't stop the walk, so the check on hit is what keeps the first match.
    QQuickItem *hit = nullptr;
    eachItem(window->contentItem(), [&](QQuickItem *item) {
        if (!hit && under(item, scenePoint) && test(item))
            hit = item;
    });
    return hit;
}

// The drop-down of the domain-strategy row, found by the row's object name.
QQuickItem *strategyBox(QQuickWindow *window)
{
    QQuickItem *box = nullptr;
    eachItem(window->contentItem(), [&](QQuickItem *item) {
        if (box || item->objectName() != QLatin1String("strategyRow"))
            return;
        eachItem(item, [&](QQuickItem *inner) {
            if (!box && is(inner, QStringLiteral("Dropdown")))
                box = inner;
        });
    });
    return box;
}

// Looks among the QObject children, not the visual ones. QML may append a suffix to a type's class
// name, so only the start is compared.
QObject *menuOf(QQuickItem *box)
{
    for (QObject *child : box->children()) {
        if (QByteArray(child->metaObject()->className()).startsWith("AppMenu"))
            return child;
    }
    return nullptr;
}

} // namespace

const QStringList &FaultPlanter::known()
{
    static const QStringList names = {kBreadcrumbs, kGeoStart, kDomainStrategy, kRail};
    return names;
}

// With "rail" and "other" in the list, "rail" is planted and "other" returned. Without a window or
// a known fault no filter is installed. Names add up over repeated calls.
QStringList FaultPlanter::plant(QQuickWindow *window, AppController *app, const QStringList &faults)
{
    QStringList unknown;
    for (const QString &fault : faults) {
        if (known().contains(fault))
            m_faults.append(fault);
        else
            unknown.append(fault);
    }
    m_window = window;
    m_app = app;
    if (window && !m_faults.isEmpty())
        window->installEventFilter(this);
    return unknown;
}

// The faults are tested in a fixed order and the first match wins. A window that is already gone
// gives no fault.
QString FaultPlanter::faultAt(const QPointF &point) const
{
    if (!m_window)
        return {};
    const auto crumb = [](QQuickItem *item) { return item->objectName() == QLatin1String("parentLabel"); };
    if (m_faults.contains(kBreadcrumbs) && itemAt(m_window, point, crumb))
        return kBreadcrumbs;
    // The fold arrow keeps working: only the items that go somewhere die.
    const auto railEntry = [](QQuickItem *item) {
        return typeOf(item) == QLatin1String("RailItem")
            && item->property("icon").toString() != QLatin1String("ArrowRight");
    };
    if (m_faults.contains(kRail) && itemAt(m_window, point, railEntry))
        return kRail;
    if (m_faults.contains(kGeoStart)) {
        // The dialog object may exist while closed, so its "opened" property is checked as well.
        QObject *dialog = m_window->findChild<QObject *>(QStringLiteral("routingGeoDialog"));
        if (dialog && dialog->property("opened").toBool() && itemAt(m_window, point, [](QQuickItem *item) {
                return is(item, QStringLiteral("PrimaryButton"))
                    && item->property("text").toString() == QStringLiteral("Запустить");
            })) {
            return kGeoStart;
        }
    }
    if (m_faults.contains(kDomainStrategy)) {
        QQuickItem *box = strategyBox(m_window);
        // Matches only menu entries while this box's menu is open; the click that opens the menu
        // still goes through.
        if (box && box->property("menuOpen").toBool()
            && itemAt(m_window, point, [](QQuickItem *item) { return is(item, QStringLiteral("MenuEntry")); })) {
            return kDomainStrategy;
        }
    }
    return {};
}

// Breadcrumbs and rail have no branch here: for them the swallowed click is the whole fault.
void FaultPlanter::answer(const QString &fault)
{
    if (fault == kGeoStart) {
        if (QObject *dialog = m_window->findChild<QObject *>(QStringLiteral("routingGeoDialog")))
            QMetaObject::invokeMethod(dialog, "close");
        m_app->connection()->connectSelected();
    } else if (fault == kDomainStrategy) {
        if (QQuickItem *box = strategyBox(m_window)) {
            if (QObject *menu = menuOf(box))
                QMetaObject::invokeMethod(menu, "close");
        }
        m_app->showMessage(QStringLiteral("Стратегия доменов сохранена"));
    }
}

// Returning true keeps the event from the window. A double click is treated as a press, since Qt
// sends it in place of the second press and a quick second click would otherwise reach the
// control.
bool FaultPlanter::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (watched != m_window
        || (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease
            && type != QEvent::MouseButtonDblClick)) {
        return QObject::eventFilter(watched, event);
    }
    auto *mouse = static_cast<QMouseEvent *>(event);
    if (type == QEvent::MouseButtonRelease) {
        // The release goes where its press went: a swallowed press takes
        // its release along and answers.
        const QString fault = m_pressed;
        // Cleared before answering, so a later release without a swallowed press passes through.
        m_pressed.clear();
        if (fault.isEmpty())
            return QObject::eventFilter(watched, event);
        answer(fault);
        return true;
    }
    if (mouse->button() != Qt::LeftButton)
        return QObject::eventFilter(watched, event);
    const QString fault = faultAt(mouse->scenePosition());
    if (fault.isEmpty())
        return QObject::eventFilter(watched, event);
    m_pressed = fault;
    return true;
}

} // namespace tavrine
