/*
 * Clicks through a real window built from a QML scene while a TextMenuFilter sits on the
 * application, then checks which clicks become menu requests and which still reach the items. The
 * fixture loads and exposes the window before it installs the filter, so each test starts with
 * both in place. A signal spy sees what the filter asks for, and a Probe on an item sees what gets
 * past it. Some tests skip the clicks and call textItemAt() or eventFilter() directly.
 */
#include "TextMenuFilter.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

using namespace tavrine;

namespace {

// Field, disabled input, label, read-only edit, an input under a plain
// mouse area, and an overlay over all that takes no presses; the field
// holds a child item of its own.
const char *kScene = R"(
import QtQuick
import QtQuick.Controls.Basic
Window {
    width: 420; height: 260; visible: true
    TextField {
        objectName: "field"; x: 10; y: 10; width: 200; height: 40; text: "hello world"
        Rectangle { objectName: "inner"; x: 160; y: 10; width: 20; height: 20; color: "red" }
    }
    TextInput { objectName: "disabled"; x: 10; y: 60; width: 200; height: 30; enabled: false; text: "off" }
    Text { objectName: "label"; x: 10; y: 100; width: 200; height: 30; text: "label" }
    TextEdit { objectName: "edit"; x: 10; y: 140; width: 200; height: 40; readOnly: true; text: "read only" }
    TextInput { objectName: "under"; x: 250; y: 20; width: 150; height: 30; text: "under the area" }
    Popup {
        objectName: "modal"; modal: true; x: 250; y: 170; width: 160; height: 80
        TextField { objectName: "inPopup"; anchors.fill: parent; text: "in the popup" }
    }
    MouseArea { objectName: "area"; x: 250; y: 10; width: 150; height: 150; acceptedButtons: Qt.AllButtons }
    // Declared last and covering everything, as a window's zoom chip and
    // wheel areas do: it takes no presses, so the fields stay reachable.
    Item {
        anchors.fill: parent
        MouseArea { anchors.fill: parent; acceptedButtons: Qt.NoButton }
    }
}
)";

// Counts the mouse presses and releases that reach one item.
class Probe : public QObject {
public:
    int presses = 0;
    int releases = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonPress)
            ++presses;
        if (event->type() == QEvent::MouseButtonRelease)
            ++releases;
        // Returning false lets the item handle the event as usual, so counting doesn't change what
        // is being tested.
        return false;
    }
};

class TextMenuFilterTest : public testing::Test {
protected:
    void SetUp() override
    {
        window = load();
        ASSERT_TRUE(window);
        // Clicks need a window that is on screen, so the test stops here if it is never exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // Installed on the application rather than on the window, so events of windows loaded
        // later pass through it too.
        qApp->installEventFilter(&filter);
    }

    std::unique_ptr<QQuickWindow> load()
    {
        QQmlComponent component(&engine);
        component.setData(kScene, QUrl());
        auto *object = component.create();
        if (!object)
            qWarning() << component.errors();
        // A scene that fails to load, or whose root is no window, gives an empty pointer, which
        // callers must check.
        return std::unique_ptr<QQuickWindow>(qobject_cast<QQuickWindow *>(object));
    }

    // Searches the fixture's own window only; a second window has to be searched separately. The
    // result is null for an unknown name.
    QQuickItem *item(const char *name) const { return window->findChild<QQuickItem *>(name); }

    // The engine is declared before the window so that it is destroyed after it: members go in
    // reverse order, and the scene's objects depend on their engine.
    QQmlEngine engine;
    TextMenuFilter filter;
    std::unique_ptr<QQuickWindow> window;
};

TEST_F(TextMenuFilterTest, RightClickOnFieldAsksForMenuAndNeverReachesIt)
{
    QQuickItem *field = item("field");
    Probe probe;
    field->installEventFilter(&probe);
    QSignalSpy requested(&filter, &TextMenuFilter::requested);

    // One click is a press and a release, so both halves of the filter's swallowing are exercised.
    QTest::mouseClick(window.get(), Qt::RightButton, {}, QPoint(40, 30));

    ASSERT_EQ(requested.count(), 1);
    EXPECT_EQ(requested.at(0).at(0).value<QQuickItem *>(), field);
    // The signal carries item coordinates: the field sits at (10, 10), so the click at (40, 30)
    // arrives as (30, 20).
    EXPECT_DOUBLE_EQ(requested.at(0).at(1).toDouble(), 30);
    EXPECT_DOUBLE_EQ(requested.at(0).at(2).toDouble(), 20);
    EXPECT_EQ(probe.presses, 0);
    EXPECT_EQ(probe.releases, 0);
}

TEST_F(TextMenuFilterTest, TargetsUnderThePointer)
{
    // Points are scene coordinates. In the first case the inner rectangle spans x 170 to 190 and y
    // 20 to 40, so (175, 35) hits it; it takes no presses, so the walk goes on to the field. At
    // (300, 35) the mouse area, declared after the input, is reached first and covers it.
    struct Case {
        QPoint at;
        const char *expected; // nullptr: no menu
    };
    const Case cases[] = {
        {{175, 35}, "field"}, // on a child item inside the field
        {{40, 75}, nullptr}, // disabled input
        {{40, 115}, nullptr}, // label
        {{40, 160}, "edit"}, // read-only edit still offers copy
        {{300, 50}, nullptr}, // mouse area
        {{300, 35}, nullptr}, // an input the mouse area covers
        {{230, 230}, nullptr}, // empty space
    };
    for (const Case &c : cases) {
        QQuickItem *found = TextMenuFilter::textItemAt(window.get(), c.at);
        EXPECT_EQ(found, c.expected ? item(c.expected) : nullptr) << c.at.x() << "," << c.at.y();
    }
    // A null window is a valid argument and yields no item.
    EXPECT_EQ(TextMenuFilter::textItemAt(nullptr, QPointF(1, 1)), nullptr);
}

TEST_F(TextMenuFilterTest, AModalPopupCoversTheWindowButNotItsOwnFields)
{
    // Looked up as a plain QObject because a Popup is not a QQuickItem, so item() would not find
    // it.
    QObject *popup = window->findChild<QObject *>("modal");
    ASSERT_TRUE(popup);
    // Shows that the field is found while the popup is closed, so the null result below can only
    // come from opening it.
    ASSERT_EQ(TextMenuFilter::textItemAt(window.get(), QPointF(40, 30)), item("field"));
    QMetaObject::invokeMethod(popup, "open");
    // Opening can run through a transition, so the property is polled until the popup is fully
    // open.
    QTRY_VERIFY(popup->property("opened").toBool());
    // The dimmed layer is a child of the overlay, which is what makes topTextItem() treat it as a
    // cover.
    EXPECT_EQ(TextMenuFilter::textItemAt(window.get(), QPointF(40, 30)), nullptr);
    // Children are walked before their parent, so the popup's field is found before the popup
    // itself can cover it.
    EXPECT_EQ(TextMenuFilter::textItemAt(window.get(), QPointF(330, 210)), item("inPopup"));
    QMetaObject::invokeMethod(popup, "close");
    // Waits on visible rather than opened, since a popup stays visible, and still covers the
    // window, while its exit transition runs.
    QTRY_VERIFY(!popup->property("visible").toBool());
    EXPECT_EQ(TextMenuFilter::textItemAt(window.get(), QPointF(40, 30)), item("field"));
}

TEST_F(TextMenuFilterTest, ClicksElsewhereReachTheirTarget)
{
    QQuickItem *disabled = item("disabled");
    QQuickItem *area = item("area");
    Probe disabledProbe, areaProbe;
    disabled->installEventFilter(&disabledProbe);
    area->installEventFilter(&areaProbe);
    QSignalSpy requested(&filter, &TextMenuFilter::requested);

    QTest::mouseClick(window.get(), Qt::RightButton, {}, QPoint(300, 50));
    QTest::mouseClick(window.get(), Qt::RightButton, {}, QPoint(40, 75));

    EXPECT_EQ(requested.count(), 0);
    EXPECT_EQ(areaProbe.presses, 1);
    // The release arrives as well, so a right press that asks for no menu leaves no swallow
    // pending.
    EXPECT_EQ(areaProbe.releases, 1);
}

TEST_F(TextMenuFilterTest, LeftAndMiddleButtonsAreNeverTouched)
{
    QQuickItem *field = item("field");
    Probe probe;
    field->installEventFilter(&probe);
    QSignalSpy requested(&filter, &TextMenuFilter::requested);

    QTest::mouseClick(window.get(), Qt::LeftButton, {}, QPoint(40, 30));
    QTest::mouseClick(window.get(), Qt::MiddleButton, {}, QPoint(40, 30));

    EXPECT_EQ(requested.count(), 0);
    // One press and one release for each of the two buttons.
    EXPECT_EQ(probe.presses, 2);
    EXPECT_EQ(probe.releases, 2);
}

TEST_F(TextMenuFilterTest, LeftReleaseDuringSwallowPassesAndKeepsIt)
{
    QQuickItem *field = item("field");
    Probe probe;
    field->installEventFilter(&probe);

    // This press asks for the menu and arms the swallow, which must last until the right button's
    // own release.
    QTest::mousePress(window.get(), Qt::RightButton, {}, QPoint(40, 30));
    QMouseEvent leftRelease(QEvent::MouseButtonRelease, QPointF(40, 30), QPointF(40, 30), QPointF(40, 30),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    // Handed straight to the filter, so the probe doesn't count it; the false result alone shows
    // that the left release would pass.
    EXPECT_FALSE(filter.eventFilter(window.get(), &leftRelease));
    // Still swallowed, because the left release in between did not clear the flag.
    QTest::mouseRelease(window.get(), Qt::RightButton, {}, QPoint(40, 30));

    EXPECT_EQ(probe.presses, 0);
    EXPECT_EQ(probe.releases, 0);
    // The swallow is spent: the next right release passes.
    QMouseEvent rightRelease(QEvent::MouseButtonRelease, QPointF(300, 50), QPointF(300, 50), QPointF(300, 50),
                             Qt::RightButton, Qt::NoButton, Qt::NoModifier);
    EXPECT_FALSE(filter.eventFilter(window.get(), &rightRelease));
}

TEST_F(TextMenuFilterTest, WorksInEveryWindowAndIgnoresOtherObjects)
{
    std::unique_ptr<QQuickWindow> second = load();
    ASSERT_TRUE(second);
    second->setPosition(500, 0);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(second.get()));
    QSignalSpy requested(&filter, &TextMenuFilter::requested);

    QTest::mouseClick(second.get(), Qt::RightButton, {}, QPoint(40, 30));
    ASSERT_EQ(requested.count(), 1);
    // Compared with the second window's own field: both windows have an item of that name, and the
    // request must name the one clicked.
    EXPECT_EQ(requested.at(0).at(0).value<QQuickItem *>(), second->findChild<QQuickItem *>("field"));

    QObject plain;
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(40, 30), QPointF(40, 30), QPointF(40, 30), Qt::RightButton,
                      Qt::RightButton, Qt::NoModifier);
    EXPECT_FALSE(filter.eventFilter(&plain, &press));
    // An application-wide filter also sees events sent to items. Only those addressed to a window
    // count, otherwise one press could be handled twice.
    EXPECT_FALSE(filter.eventFilter(item("field"), &press));
    EXPECT_EQ(requested.count(), 1);
}

} // namespace
