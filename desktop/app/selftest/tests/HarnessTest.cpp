/*
 * Runs the self-test's harness and two of its stages against small QML scenes loaded into real
 * windows. A fixture keeps one QML engine per suite and gives each test a fresh window, report
 * directory and harness; the harness is built last, once the window is exposed. Tests fetch items
 * by objectName, let the harness find, click, type or wait, and then compare its return values,
 * its result lines and the progress file beside the report. The stage tests reuse the fixture with
 * another scene by overriding one virtual method.
 */
#include "selftest/DialogsStage.h"
#include "selftest/Harness.h"
#include "selftest/InterfaceMessages.h"
#include "selftest/Items.h"

#include "support/FakeApp.h"

#include <QElapsedTimer>
#include <QCoreApplication>
#include <QFile>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QPropertyAnimation>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

// The Tavrine module's plugin is linked in statically and has to be referenced here; without that,
// import Tavrine in the scenes finds no types to load.
Q_IMPORT_QML_PLUGIN(TavrinePlugin)

// Readable failures; internal, so other files of the suite may have their own.
static void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

using namespace tavrine;

namespace {

// One window holding a case of every harness rule: reading order, the shown
// test, type names, labels, buttons, a scrolled list, an item off the window,
// popups and a text field.
const char *kScene = R"(
import QtQuick
import QtQuick.Controls.Basic
import Tavrine

Window {
    id: window
    width: 640; height: 480; visible: true

    component Mark: Item { width: 20; height: 20 }
    component Labelled: Item {
        property string title; property string text; property string tooltip; property string icon
        width: 20; height: 20
    }
    component Hit: Rectangle {
        property int clicks: 0
        width: 100; height: 40
        MouseArea { anchors.fill: parent; onClicked: parent.clicks += 1 }
    }

    Item {
        objectName: "order"
        width: 300; height: 120
        Mark { objectName: "right"; x: 100; y: 10 }
        Mark { objectName: "leftLower"; x: 10; y: 10.8 }
        Mark { objectName: "higherRight"; x: 100; y: 50 }
        Mark { objectName: "lowerLeft"; x: 10; y: 51.5 }
        Mark { objectName: "firstOfTwo"; x: 10; y: 90 }
        Mark { objectName: "secondOfTwo"; x: 10; y: 90 }
    }

    Item {
        objectName: "visibility"
        x: 300; width: 300; height: 120
        Item { opacity: 0.04; width: 40; height: 40; Mark { objectName: "faint" } }
        Item { opacity: 0.05; width: 40; height: 40; Mark { objectName: "dim" } }
        Mark { objectName: "oneWide"; width: 1 }
        Mark { objectName: "oneHigh"; height: 1 }
        Item { width: 1; height: 1; Mark { objectName: "inTinyBox" } }
        Item { visible: false; width: 40; height: 40; Mark { objectName: "inHidden" } }
    }

    Column {
        objectName: "types"
        y: 130; width: 300
        SwitchRow { objectName: "switchRow"; title: "Переключатель" }
        Labelled { objectName: "titled"; title: "Заголовок"; text: "OK" }
        Labelled { objectName: "texted"; title: ""; text: "OK" }
        Labelled { objectName: "iconed"; icon: "Gauge" }
        Mark { objectName: "bare" }
    }

    Item {
        objectName: "buttons"
        x: 320; y: 130; width: 300; height: 120
        TextAction { objectName: "action"; y: 0; text: "Сохранить" }
        PrimaryButton { objectName: "primary"; y: 60; text: "Сохранить" }
    }

    Flickable {
        objectName: "list"
        y: 260; width: 200; height: 120
        contentHeight: rows.height
        clip: true
        Column {
            id: rows
            Repeater { model: 30; Hit { objectName: "row" + index } }
        }
    }

    Item {
        objectName: "strip"
        x: 220; y: 260; width: 100; height: 40
        clip: true
        Hit { objectName: "offWindow"; x: 600 }
    }

    InlineField { objectName: "field"; x: 340; y: 400; width: 200; text: "old" }

    Popup {
        objectName: "popup"
        focus: true
        y: 100; height: 100
        width: 100
    }
}
)";

// The engine is shared by the tests of a suite, while window, harness and report directory belong
// to one test, so clicks, lines and failure counts do not carry over to the next.
class HarnessTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        data = std::make_unique<QTemporaryDir>();
        engine = std::make_unique<QQmlEngine>();
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        auto *app = new test::FakeApp(data->filePath(QStringLiteral("settings.json")), engine.get());
        // App has to be in the context before a scene is created, because its bindings look the
        // name up as soon as they are first evaluated.
        engine->rootContext()->setContextProperty(QStringLiteral("App"), app);
    }

    static void TearDownTestSuite()
    {
        engine.reset();
        data.reset();
    }

    virtual const char *scene() const { return kScene; }

    void SetUp() override
    {
        QQmlComponent component(engine.get());
        component.setData(scene(), QUrl());
        // The cast yields null both when the scene fails to compile and when its root is no
        // window. The assertion then ends SetUp with the component's errors, and the test body is
        // not run.
        window.reset(qobject_cast<QQuickWindow *>(component.create()));
        ASSERT_TRUE(window) << component.errorString().toStdString();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        test = std::make_unique<Harness>(window.get(), reportDir.filePath(QStringLiteral("report.txt")));
    }

    // Searches the visual tree depth first from the content item and returns the first item with
    // this objectName, or null. Following childItems reaches the Repeater's rows too; popups and
    // nested windows are not items, so the tests fetch those with findChild.
    QQuickItem *item(const char *name) const
    {
        QQuickItem *found = nullptr;
        const std::function<void(QQuickItem *)> visit = [&](QQuickItem *at) {
            if (at->objectName() == QLatin1String(name))
                found = at;
            for (QQuickItem *child : at->childItems()) {
                if (!found)
                    visit(child);
            }
        };
        visit(window->contentItem());
        return found;
    }

    QStringList names(const QList<QQuickItem *> &items) const
    {
        QStringList out;
        for (const QQuickItem *it : items)
            out.append(it->objectName());
        return out;
    }

    // The trace lies next to the report, under the report's name plus .progress. A missing file
    // gives an empty string, just as an empty one does.
    QString progress() const
    {
        QFile file(reportDir.filePath(QStringLiteral("report.txt.progress")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    static inline std::unique_ptr<QTemporaryDir> data;
    static inline std::unique_ptr<QQmlEngine> engine;
    // Members are destroyed in reverse: the harness before the window it was given, and the report
    // directory last.
    QTemporaryDir reportDir;
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<Harness> test;
};

// Counts the mouse presses that reach the window.
class PressCounter : public QObject {
public:
    int presses = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonPress)
            ++presses;
        // False lets the event travel on, so counting does not change what the click does.
        return false;
    }
};

// The scene declares right before leftLower, so plain tree order would give the wrong first pair:
// tops 10 and 10.8 count as one row, and x 10 goes before x 100. lowerLeft at 51.5 is 1.5 below
// higherRight at 50, so its smaller x does not help it there.
TEST_F(HarnessTest, FindsInReadingOrderAndKeepsTreeOrderForTies)
{
    // Tops 0.8 apart read left to right; 1.5 apart, the higher first; the
    // same position keeps the tree's order.
    EXPECT_EQ(names(test->find(QStringLiteral("Mark"), item("order"))),
              QStringList({"leftLower", "right", "higherRight", "lowerLeft", "firstOfTwo", "secondOfTwo"}));
}

TEST_F(HarnessTest, FindsOnlyShownItems)
{
    // Hidden through an ancestor's opacity under 0.05 or visibility, or 1
    // wide or high itself; a too small container does not hide its child.
    EXPECT_EQ(names(test->find(QStringLiteral("Mark"), item("visibility"))), QStringList({"dim", "inTinyBox"}));
}

// is() accepts the names along the item's inheritance chain, typeOf() gives the nearest one. A
// SwitchRow is therefore also a SettingRow and a Rectangle, and find() with a base type returns
// it. Names compare whole and by case: neither settingRow nor the beginning Switch matches.
TEST_F(HarnessTest, NamesTypesAlongTheClassChain)
{
    struct Case {
        const char *item;
        const char *type;
        bool is;
    };
    const Case cases[] = {
        {"switchRow", "SwitchRow", true},
        {"switchRow", "SettingRow", true},
        {"switchRow", "Rectangle", true},
        {"switchRow", "settingRow", false},
        {"switchRow", "Switch", false},
        {"bare", "Mark", true},
        {"bare", "Item", true},
        {"bare", "Labelled", false},
        {"types", "Column", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(is(item(c.item), QString::fromLatin1(c.type)), c.is) << c.item << " is " << c.type;

    EXPECT_EQ(typeOf(item("switchRow")), QStringLiteral("SwitchRow"));
    EXPECT_EQ(typeOf(item("bare")), QStringLiteral("Mark"));
    EXPECT_EQ(names(test->find(QStringLiteral("SettingRow"), item("types"))), QStringList({"switchRow"}));
    EXPECT_FALSE(is(nullptr, QStringLiteral("Item")));
}

// The order is title, text, icon, type name. titled has both a title and the text OK, and the
// title wins; iconed has only its icon filled, and bare has none of the three.
TEST_F(HarnessTest, LabelsFallBackInOrderToTheTypeName)
{
    const std::pair<const char *, QString> cases[] = {
        {"titled", QStringLiteral("Заголовок")},
        {"texted", QStringLiteral("OK")},
        {"iconed", QStringLiteral("Gauge")},
        {"bare", QStringLiteral("Mark")},
        {"switchRow", QStringLiteral("Переключатель")},
    };
    for (const auto &[name, label] : cases)
        EXPECT_EQ(test->label(item(name)), label) << name;
}

// Both buttons carry the same text and the TextAction stands higher, at y 0 against 60, so reading
// order alone would choose it. The primary button wins as long as no second argument narrows the
// search.
TEST_F(HarnessTest, ButtonWithTextPrefersPrimaryOverAnEarlierTextAction)
{
    ASSERT_EQ(names(test->find(QStringLiteral("TextAction"), item("buttons"))), QStringList({"action"}));
    EXPECT_EQ(test->buttonWithText(QStringLiteral("Сохранить")), item("primary"));
    EXPECT_EQ(test->buttonWithText(QStringLiteral("Сохранить"), item("action")), item("action"));
    EXPECT_EQ(test->buttonWithText(QStringLiteral("Нет такой")), nullptr);
}

TEST_F(HarnessTest, ClickScrollsTheItemAThirdDownTheList)
{
    // 30 rows of 40 in a view 120 high: 1080 of content can scroll; the
    // second row is scrolled past first.
    struct Case {
        const char *row;
        qreal contentY;
    };
    // Row n starts at 40n. row29 would go to 1160 − 40 = 1120, past the last position 1200 − 120 =
    // 1080; row2 starts at 80 and lands at 80 − 40 = 40.
    const Case cases[] = {
        {"row1", 0},    // in view: no scrolling
        {"row20", 760}, // 800 − 120 / 3
        {"row29", 1080}, // clamped to the content's end
        {"row2", 40},   // above the view again
    };
    auto *list = item("list");
    for (const Case &c : cases) {
        // Each case sets its own start, as the previous one may have left the list scrolled. From
        // 400 the view covers 400 to 520, which puts row2, at 80 to 120, above it.
        list->setProperty("contentY", qstrcmp(c.row, "row2") == 0 ? 400 : 0);
        auto *row = item(c.row);
        ASSERT_TRUE(row) << c.row;
        EXPECT_TRUE(test->click(row)) << c.row;
        EXPECT_DOUBLE_EQ(list->property("contentY").toReal(), c.contentY) << c.row;
        EXPECT_EQ(row->property("clicks").toInt(), 1) << c.row;
    }
    // The trace gives type and label. Hit has no title, text or icon, so its label falls back to
    // the type name and the word appears twice.
    EXPECT_TRUE(progress().contains(QStringLiteral("   click Hit Hit\n")));
}

// The item lies at 220 + 600 = 820, right of the 640 wide window, and its parent is a plain
// clipping Item, so there is no list to scroll it into view.
TEST_F(HarnessTest, ClickOffTheWindowSendsNothing)
{
    PressCounter counter;
    window->installEventFilter(&counter);
    EXPECT_FALSE(test->click(item("offWindow")));
    // A null item is refused without a trace line: two calls are made, and the progress file below
    // holds one line.
    EXPECT_FALSE(test->click(nullptr));
    EXPECT_EQ(counter.presses, 0);
    EXPECT_EQ(item("offWindow")->property("clicks").toInt(), 0);
    // The attempt is still traced.
    EXPECT_EQ(progress(), QStringLiteral("   click Hit Hit\n"));
}

TEST_F(HarnessTest, PopupBeyondTheWindowFailsOnceAndStillCloses)
{
    const QString line = QStringLiteral("FAIL  Окна — a popup extends beyond the window");
    struct Case {
        int widthOver;
        int failures;
    };
    // One pixel over is within the tolerance, three are not.
    for (const Case c : {Case{1, 0}, Case{3, 1}}) {
        auto *popup = window->findChild<QObject *>(QStringLiteral("popup"));
        // The popup starts at x 0, so this width puts its right edge 1 or 3 pixels outside: 641 or
        // 643 in a window of 640.
        popup->setProperty("width", window->width() + c.widthOver);
        QMetaObject::invokeMethod(popup, "open");
        ASSERT_TRUE(test->waitFor([&] { return test->openPopups().size() == 1; }, 1000));
        // failed() adds up over the harness's life and both cases share one harness, so only the
        // difference tells about this case.
        const int before = test->failed();
        test->closePopups();
        EXPECT_EQ(test->failed() - before, c.failures) << c.widthOver;
        EXPECT_EQ(test->lines().count(line), test->failed());
        EXPECT_TRUE(test->openPopups().isEmpty());
        EXPECT_FALSE(popup->property("opened").toBool());
    }
}

TEST_F(HarnessTest, PopupClosesAfterAnotherWindowTookTheActivation)
{
    // As after the tray menu was shown: keys sent to the window reach no
    // focused item until it is active again.
    auto *popup = window->findChild<QObject *>(QStringLiteral("popup"));
    QMetaObject::invokeMethod(popup, "open");
    ASSERT_TRUE(test->waitFor([&] { return test->openPopups().size() == 1; }, 1000));
    QQuickWindow other;
    other.resize(100, 100);
    other.show();
    other.requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    // Checks the precondition: if the first window were still active, the test would pass without
    // proving anything.
    ASSERT_FALSE(window->isActive());
    test->closePopups();
    EXPECT_TRUE(test->openPopups().isEmpty());
    EXPECT_EQ(test->failed(), 0);
}

TEST_F(HarnessTest, WaitForGivesUpAfterTheTimeAndAnswersAtOnceWhenTrue)
{
    int evaluations = 0;
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(test->waitFor([&] { return ++evaluations, false; }, 1000));
    const qint64 elapsed = clock.elapsed();
    EXPECT_GT(elapsed, 1000);
    // Once at the start and once after each wait of 20 ms.
    EXPECT_GE(evaluations, 2);
    // Measured against the real elapsed time, not the nominal 1000, as a busy machine stretches
    // the waits: 1010 ms allows 1010 / 20 + 1 = 51 evaluations.
    EXPECT_LE(evaluations, elapsed / 20 + 1);

    // A predicate that holds at once costs no event processing.
    bool eventsRan = false;
    // A zero timer fires on the first pass of event processing, so the flag tells whether waitFor
    // ran one.
    QTimer::singleShot(0, [&] { eventsRan = true; });
    evaluations = 0;
    EXPECT_TRUE(test->waitFor([&] { return ++evaluations, true; }, 1000));
    EXPECT_EQ(evaluations, 1);
    EXPECT_FALSE(eventsRan);
    // Lets the pending timer fire while eventsRan still exists; left for a later test, its lambda
    // would write through a dangling reference.
    QTest::qWait(0);
}

// The walk's one pause: it ends when an animation has, and a scene that
// never stops moving ends in a FAIL that says what was awaited.
TEST_F(HarnessTest, SteadyWaitsOutAnAnimationAndFailsOnOneThatNeverEnds)
{
    auto *mover = new QQuickItem(window->contentItem());
    mover->setSize(QSizeF(20, 20));
    QPropertyAnimation slide(mover, "x");
    slide.setStartValue(0.0);
    slide.setEndValue(200.0);
    slide.setDuration(600);
    slide.start();
    test->steady();
    EXPECT_EQ(slide.state(), QAbstractAnimation::Stopped);
    EXPECT_EQ(mover->x(), 200.0);
    EXPECT_TRUE(test->lines().isEmpty()) << test->lines().join(QLatin1Char('\n')).toStdString();

    // A loop count of -1 repeats for ever, so the next steady() runs to its limit and costs the
    // test about 10 seconds.
    slide.setLoopCount(-1);
    slide.start();
    test->steady();
    slide.stop();
    EXPECT_EQ(test->lines(), QStringList({QStringLiteral(
                                 "FAIL  Окна — waited 10 s for the window to stand still (items still move)")}));
    // await answers false and notes a FAIL under the given heading. The limit is passed in
    // milliseconds but reported in seconds, so 200 becomes 0.2.
    EXPECT_FALSE(test->await(QStringLiteral("Окна"), QStringLiteral("nothing"), [] { return false; }, 200));
    EXPECT_EQ(test->lines().last(), QStringLiteral("FAIL  Окна — waited 0.2 s for nothing"));
    delete mover;
}

TEST_F(HarnessTest, TypeIntoReplacesWhateverTheFieldHeld)
{
    auto *field = item("field");
    auto *input = qobject_cast<QQuickItem *>(field->property("input").value<QObject *>());
    ASSERT_TRUE(input);
    // abcabc already contains the new text, so the exact comparison below also catches typing that
    // left some of the old text standing around it.
    for (const QString &old : {QString(), QStringLiteral("old text"), QStringLiteral("abcabc")}) {
        input->setProperty("text", old);
        test->typeInto(field, QStringLiteral("abc"));
        EXPECT_EQ(input->property("text").toString(), QStringLiteral("abc")) << old.toStdString();
    }
    // Nothing to type into: nothing happens.
    test->typeInto(nullptr, QStringLiteral("abc"));
    test->typeInto(item("bare"), QStringLiteral("abc"));
}

// The noted messages are the process's own: this case notes the only ones
// of the suite, after the report with none.
TEST_F(HarnessTest, FinishWritesTheReportAndEndsWithItsCode)
{
    const QString path = reportDir.filePath(QStringLiteral("report.txt"));
    // Runs one harness to its end and returns the exit code with the report's text. finish is
    // queued rather than called, because quitting has no effect until exec() is running.
    auto finish = [&](Harness &self) {
        // The program's own loop, which the harness ends.
        QTimer::singleShot(0, &self, &Harness::finish);
        const int code = QCoreApplication::exec();
        QFile file(path);
        return std::make_pair(code, file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString());
    };

    EXPECT_EQ(finish(*test), std::make_pair(0, QStringLiteral("passed 0, failed 0\n")));

    // Type and text both decide: debug and info are dropped even when they name a QML file, and so
    // is the warning about nothing in the interface. The next two, a warning with a qrc path and a
    // critical message starting with QML, are kept.
    noteMessage(QtDebugMsg, QStringLiteral("qrc:/qt/qml/Tavrine/Main.qml:1: debug"));
    noteMessage(QtInfoMsg, QStringLiteral("file.qml: info"));
    noteMessage(QtWarningMsg, QStringLiteral("a warning of nothing in the interface"));
    noteMessage(QtWarningMsg, QStringLiteral("qrc:/Page: Unable to assign [undefined] to QString"));
    noteMessage(QtCriticalMsg, QStringLiteral("QML Row: Cannot specify left"));
    // Same path as the first harness, whose report is replaced. Messages noted before this harness
    // existed still count for it: 2 earlier and 1 later make the 3 failures.
    Harness test2(window.get(), path);
    // Noted while a walk runs, a warning also stands in the trace where it came.
    noteMessage(QtWarningMsg, QStringLiteral("qrc:/qt/qml/Tavrine/components/IconButton.qml:75:26: "
                                             "QML Tip: cannot find any window to open popup in."));
    test2.pass(QStringLiteral("Окна"), QStringLiteral("fits"));
    EXPECT_EQ(finish(test2),
              std::make_pair(1, QStringLiteral("passed 1, failed 3\n"
                                               "ok    Окна — fits\n"
                                               "FAIL  QML — qrc:/Page: Unable to assign [undefined] to QString\n"
                                               "FAIL  QML — QML Row: Cannot specify left\n"
                                               "FAIL  QML — qrc:/qt/qml/Tavrine/components/IconButton.qml:75:26: "
                                               "QML Tip: cannot find any window to open popup in.\n")));
    QFile progress(path + QStringLiteral(".progress"));
    ASSERT_TRUE(progress.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(progress.readAll())
                    .contains(QStringLiteral("   message qrc:/qt/qml/Tavrine/components/IconButton.qml:75:26: ")));
}

// The log tabs and the tray menu's placement, on windows of their own.
const char *kStageScene = R"(
import QtQuick
import Tavrine

Window {
    id: window
    width: 640; height: 480; visible: true

    property string section: "servers"
    property string settingsRoute: "main"
    function go(next) { section = next; }

    component LogsScreen: Item { property string tab: "app" }
    component Tab: Item {
        id: tab
        property string label
        property string key
        width: 150; height: 40
        TText { anchors.centerIn: parent; text: tab.label }
        MouseArea { anchors.fill: parent; onClicked: if (tab.key !== "") logs.tab = tab.key }
    }

    LogsScreen {
        id: logs
        width: 640; height: 100
        Tab { label: "Основной лог"; key: "app" }
        Tab { x: 150; label: "Лог ядра"; key: "core" }
        Tab { x: 300; label: "Лог службы"; key: "" }
        // A caption beside an icon, not a tab.
        Row { x: 450; TText { text: "Лог подписок" } }
    }

    Window {
        objectName: "trayMenu"
        width: 200; height: 100
        property int overhang: 0
        function openAt(at) {
            x = at.x - width + 1 + overhang;
            y = at.y - height + 1;
            show();
        }
    }
}
)";

class StageTest : public HarnessTest {
protected:
    const char *scene() const override { return kStageScene; }
};

// The stage gets no controller here, so logTabs has to manage with the window alone. It counts
// «Основной лог», which is already shown, and «Лог ядра», whose click changes logs.tab, and
// reports «Лог службы», whose click changes nothing. The caption in the Row is not taken for a
// tab.
TEST_F(StageTest, LogTabsCountTheShownOneAndNameTheDeadOne)
{
    DialogsStage(*test, nullptr).logTabs();
    EXPECT_EQ(test->lines(), QStringList({QStringLiteral("FAIL  Логи — Лог службы: tab doesn't switch"),
                                          QStringLiteral("ok    Логи — 2 tabs switch")}));
    EXPECT_EQ(window->property("section").toString(), QStringLiteral("logs"));
}

TEST_F(StageTest, TrayMenuMustStayInsideTheWorkArea)
{
    auto *menu = window->findChild<QQuickWindow *>(QStringLiteral("trayMenu"));
    ASSERT_TRUE(menu);
    const QRect work = window->screen()->availableGeometry();
    // Right edge on the work area's edge passes; a pixel beyond fails.
    menu->setProperty("overhang", 0);
    DialogsStage(*test, nullptr).trayPlacement();
    menu->setProperty("overhang", 1);
    DialogsStage(*test, nullptr).trayPlacement();
    // openAt puts the menu's last pixel on the given point, plus the overhang in x. For the work
    // area's bottom right corner that is x = right − 200 + 1 + 1 = right − 198 and y = bottom −
    // 100 + 1 = bottom − 99; QRect's right and bottom are the last pixels inside.
    const QString outside = QStringLiteral("FAIL  Трей — menu outside the work area: %1,%2 200x100")
                                .arg(work.right() - 198)
                                .arg(work.bottom() - 99);
    EXPECT_EQ(test->lines(), QStringList({QStringLiteral("ok    Трей — menu opens inside the work area"), outside}));
    // The stage hides the menu again, after a failed placement too.
    EXPECT_FALSE(menu->isVisible());
}

} // namespace
