// The walk's stages on small fixture windows over a real controller: which
// entries are run, what counts as an answer, what is put back, and that an
// item the program always shows is missed out loud.
#include "selftest/DialogsStage.h"
#include "selftest/FinalStage.h"
#include "selftest/Harness.h"
#include "selftest/RailStage.h"
#include "selftest/ScaleStage.h"
#include "selftest/SelfTest.h"
#include "selftest/ServersStage.h"
#include "selftest/SettingsStage.h"

#include "ControllerFixture.h"

#include <QFile>
#include <QMap>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace tavrine;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

namespace {

// The root holds what the fixtures write to: section through go(), settingsRoute from a page's
// breadcrumb, and ran as a log of triggered entries. CONTENT is replaced by load(); the Column
// stacks whatever is put there, so one piece doesn't cover another and take its clicks.
const QByteArray kWindow = R"(
import QtQuick
Window {
    width: 800; height: 600; visible: true
    property string section: "servers"
    property string settingsRoute: "main"
    property string ran
    function go(next) { section = next }
    Column { CONTENT }
}
)";

// Any clickable piece: a menu entry, a button, a rail item.
const QByteArray kClickable = R"(
import QtQuick
Rectangle {
    property string text
    property string label
    property string icon
    signal clicked()
    signal triggered()
    width: 180; height: 32
    MouseArea { anchors.fill: parent; onClicked: { parent.clicked(); parent.triggered() } }
}
)";

// A left click selects the server through App and a right click opens the menu. Both entries only
// append their text to the window's ran, so a test can read afterwards which of them were
// triggered, and "Удалить" deletes nothing even if it is run.
const QByteArray kServerRow = R"(
import QtQuick
import QtQuick.Controls
Rectangle {
    id: row
    property string profileId
    width: 300; height: 40
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onClicked: (mouse) => mouse.button === Qt.RightButton ? menu.open() : App.select(row.profileId)
    }
    Popup {
        id: menu
        focus: true
        Column {
            MenuEntry { text: "Тест пинга"; onTriggered: { row.Window.window.ran += text + ";"; menu.close() } }
            MenuEntry { text: "Удалить"; onTriggered: { row.Window.window.ran += text + ";"; menu.close() } }
        }
    }
}
)";

// Its first entry flips the local DNS alone, its second does nothing.
const QByteArray kTransport = R"(
import QtQuick
import QtQuick.Controls
Rectangle {
    width: 120; height: 30
    MouseArea { anchors.fill: parent; onClicked: menu.open() }
    Popup {
        id: menu
        focus: true
        Column {
            MenuEntry { text: "DNS"; onTriggered: { App.settings.local_dns = !App.settings.local_dns; menu.close() } }
            MenuEntry { text: "Пусто"; onTriggered: menu.close() }
        }
    }
}
)";

// Five of the items stand for sections. Four of those emit selected(), which the column passes to
// the window's go(), so a working click shows up as a changed section. "Статистика" has no handler
// and leaves the section as it was. The first item flips a setting instead of a section.
const QByteArray kRail = R"(
import QtQuick
Column {
    id: rail
    signal selected(string section)
    onSelected: (next) => rail.Window.window.go(next)
    RailItem {
        label: "Развернуть"; icon: "ArrowRight"
        onClicked: App.settings.desktop_rail_expanded = !App.settings.desktop_rail_expanded
    }
    RailItem { label: "Серверы"; icon: "Globe"; onClicked: rail.selected("servers") }
    RailItem { label: "Настройки"; icon: "Settings"; onClicked: rail.selected("settings") }
    RailItem { label: "Статистика"; icon: "Activity" }
    RailItem { label: "Логи"; icon: "SquareTerminal"; onClicked: rail.selected("logs") }
    RailItem { label: "О программе"; icon: "Info"; onClicked: rail.selected("about") }
}
)";

// Each test loads a window from QML snippets, wraps it in a harness, runs a stage or a single
// check of it, and compares the report lines with the expected ones. The windows are locals of the
// tests, so they are destroyed before the engine that this class owns.
class WalkTest : public tavrine::test::ControllerFixture {
protected:
    // The fixture's types as files beside its window, so that each one's
    // class carries the type's name as the interface's types do.
    std::unique_ptr<QQuickWindow> load(const QByteArray &content, const QMap<QString, QByteArray> &types)
    {
        // The type files must exist before the component is created, because QML looks up an
        // unknown type name in the folder of the document that uses it. Each QFile closes at the
        // end of its pass, which flushes its text to disk.
        for (auto type = types.begin(); type != types.end(); ++type) {
            QFile file(m_folder.filePath(type.key() + QStringLiteral(".qml")));
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(type.value());
        }
        // A new name per window: the engine keeps a component per file.
        QFile main(m_folder.filePath(QStringLiteral("Fixture%1.qml").arg(++m_windows)));
        EXPECT_TRUE(main.open(QIODevice::WriteOnly));
        // replace() edits the array in place, so it works on a copy and the shared template keeps
        // its CONTENT mark for the next window.
        main.write(QByteArray(kWindow).replace("CONTENT", content));
        // The file object lives until the function returns, so it is closed by hand here.
        // Otherwise the text could still sit in the write buffer when the component reads the
        // file.
        main.close();
        // The handlers in the fixtures find App by name in the root context, so it has to be set
        // before the component is created.
        m_engine.rootContext()->setContextProperty(QStringLiteral("App"), &controller());
        QQmlComponent component(&m_engine, QUrl::fromLocalFile(main.fileName()));
        // create() gives null when the QML doesn't compile, and the cast gives null when the root
        // isn't a window. Either way the component's error text is put into the failure message.
        std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(component.create()));
        EXPECT_TRUE(window) << component.errorString().toStdString();
        // ASSERT_TRUE can't be used in a function that returns a value, so a failed load comes
        // back as null and the tests assert on it themselves. Waiting for exposure matters because
        // clicks and frames need a window that is really on screen.
        if (window)
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return window;
    }

    std::unique_ptr<Harness> test(QQuickWindow *window)
    {
        return std::make_unique<Harness>(window, m_folder.filePath(QStringLiteral("report.txt")));
    }

    // Members are destroyed in reverse order, so the engine goes before the folder that holds the
    // files it loaded.
    QTemporaryDir m_folder;
    QQmlEngine m_engine;
    // Raised before it is used, so the first window of a test is Fixture1.qml and the second
    // Fixture2.qml.
    int m_windows = 0;
};

} // namespace

TEST_F(WalkTest, ServersStageRunsEveryEntryButDeleteAndTakesAnyChangeAsAnAnswer)
{
    // Two servers are needed, with "a" selected at the start: clicking the row that is already
    // selected would change nothing, so the click can only be proven on "b".
    store({}, {tavrine::test::handServer(QStringLiteral("a"), QStringLiteral("A")),
               tavrine::test::handServer(QStringLiteral("b"), QStringLiteral("B"))},
          QStringLiteral("a"));
    const auto window = load(R"(
        ServerRow { profileId: "a" }
        ServerRow { profileId: "b" }
        TransportDropdown {}
        PowerButton {}
        PrimaryButton { text: "Тест пинга"; onClicked: App.pingProfiles([App.selectedId]) }
    )",
                             {{QStringLiteral("MenuEntry"), kClickable},
                              {QStringLiteral("ServerRow"), kServerRow},
                              {QStringLiteral("TransportDropdown"), kTransport},
                              {QStringLiteral("PowerButton"), kClickable},
                              {QStringLiteral("PrimaryButton"), kClickable}});
    ASSERT_TRUE(window);
    // Read before the stage runs, so that the check at the end compares with the real starting
    // value and not with an assumed default.
    const bool dns = controller().settings()->value(SettingsKey::LocalDns).toBool();
    const auto walk = test(window.get());
    ServersStage(*walk, &controller()).run();

    const QStringList &lines = walk->lines();
    // The selection ends on the clicked server; the stage doesn't return it to "a".
    EXPECT_EQ(controller().selectedId(), QStringLiteral("b"));
    EXPECT_THAT(lines, Contains(QStringLiteral("ok    Серверы — clicking a server selects it")));
    EXPECT_THAT(lines, Contains(QStringLiteral("ok    Серверы — server menu opens with 2 entries")));
    EXPECT_THAT(lines, Contains(QStringLiteral("ok    Серверы — server menu → Тест пинга: runs")));
    // The delete entry is looked at but never triggered.
    EXPECT_EQ(window->property("ran").toString(), QStringLiteral("Тест пинга;"));
    EXPECT_THAT(lines, Not(Contains(QStringLiteral("ok    Серверы — server menu → Удалить: runs"))));
    // The local DNS alone changing is an answer; the third entry is missing.
    EXPECT_THAT(lines, Contains(QStringLiteral("ok    Серверы — transport → DNS: changes the mode")));
    // This entry only closes its menu, which shows that a menu closing doesn't count as an answer.
    EXPECT_THAT(lines, Contains(QStringLiteral("FAIL  Серверы — transport → Пусто: nothing changed")));
    // The DNS entry's effect is still there after the stage, so the flag differs from the value
    // read at the start.
    EXPECT_NE(controller().settings()->value(SettingsKey::LocalDns).toBool(), dns);
    // The button here is a bare clickable piece: it emits its signals, but nothing is connected to
    // them.
    EXPECT_THAT(lines, Contains(QStringLiteral("FAIL  Серверы — the power button does nothing")));
    EXPECT_THAT(lines, Contains(QStringLiteral("ok    Серверы — «Тест пинга» measures the selected server")));
    // The delete entry would have closed the server menu itself, but it isn't triggered, so the
    // stage has to close that menu by other means.
    EXPECT_TRUE(walk->openPopups().isEmpty());
}

TEST_F(WalkTest, RailStageTriesEverySectionAndItemAndPutsTheRailBack)
{
    // The content of a window and the whole report expected from it, in order.
    struct Case {
        const char *content;
        QStringList lines;
    };
    const Case cases[] = {
        {"Item { width: 10; height: 10 }",
         {QStringLiteral("FAIL  Панель — no rail"), QStringLiteral("FAIL  Панель — 0 items of 7")}},
        // Its statistics item is dead and its Add item missing. The servers
        // item is tried from another section, where it has somewhere to go.
        {"NavigationRail {}",
         {QStringLiteral("ok    Панель — opens servers"), QStringLiteral("ok    Панель — opens settings"),
          QStringLiteral("FAIL  Панель — doesn't open statistics"), QStringLiteral("ok    Панель — opens logs"),
          QStringLiteral("ok    Панель — opens about"), QStringLiteral("FAIL  Панель — 6 items of 7"),
          QStringLiteral("ok    Панель — Развернуть: works"), QStringLiteral("ok    Панель — Серверы: works"),
          QStringLiteral("ok    Панель — Настройки: works"), QStringLiteral("FAIL  Панель — Статистика: does nothing"),
          QStringLiteral("ok    Панель — Логи: works"), QStringLiteral("ok    Панель — О программе: works")}},
    };
    // A window and a harness are made anew in each pass, so lines and section changes from one
    // case can't reach the next.
    for (const Case &c : cases) {
        const auto window = load(c.content, {{QStringLiteral("NavigationRail"), kRail},
                                             {QStringLiteral("RailItem"), kClickable}});
        ASSERT_TRUE(window);
        const auto walk = test(window.get());
        RailStage(*walk, &controller()).run();
        // Compared as a whole list, so an extra line, a missing one or a changed order fails as
        // well as a wrong text.
        EXPECT_EQ(walk->lines(), c.lines) << c.content;
        // The first rail item flips this setting when it is clicked, and the report above says
        // that it worked. Finding it false here means the stage flipped it back. The window
        // without a rail has nothing that could change it.
        EXPECT_FALSE(controller().settings()->value(SettingsKey::DesktopRailExpanded).toBool()) << c.content;
    }
}


// A window without any of the items the program always shows: each stage
// names what it missed, so a clean report can't hide a screen never tried.
TEST_F(WalkTest, EveryStageNamesTheItemsItDidNotFind)
{
    store({}, {}, QString());
    const auto window = load("Item { width: 10; height: 10 }", {});
    ASSERT_TRUE(window);
    const auto walk = test(window.get());
    // The three stages write to one harness, so their lines follow each other in the order of
    // these calls, and the expected list below depends on that order.
    ServersStage(*walk, &controller()).run();
    DialogsStage(*walk, &controller()).run();
    FinalStage(*walk, &controller()).run();

    // The tray line stands twice because two stages look for the tray menu. The last three lines
    // are what the final stage reports by itself, as the next test shows, so the earlier tray line
    // comes from a stage before it.
    EXPECT_EQ(walk->lines(), QStringList({
                                 QStringLiteral("FAIL  Серверы — no server rows"),
                                 QStringLiteral("FAIL  Серверы — no editor arrow"),
                                 QStringLiteral("FAIL  Серверы — no group to fold"),
                                 QStringLiteral("FAIL  Серверы — no transport menu"),
                                 QStringLiteral("FAIL  Серверы — no power button"),
                                 QStringLiteral("FAIL  Серверы — no ping button"),
                                 QStringLiteral("FAIL  Подписка — no subscription heads the server list"),
                                 QStringLiteral("FAIL  Добавить — doesn't open"),
                                 QStringLiteral("FAIL  Статистика — rows missing"),
                                 QStringLiteral("FAIL  Логи — no logs screen"),
                                 QStringLiteral("FAIL  О программе — no rows"),
                                 QStringLiteral("FAIL  Трей — no tray menu"),
                                 QStringLiteral("FAIL  Трей — no tray menu"),
                                 QStringLiteral("FAIL  Сброс — no «Сбросить настройки» row"),
                                 QStringLiteral("FAIL  Серверы — no subscription heads the list to delete"),
                             }));
}

// The stage selector runs the final checks alone; on a window without a
// tray menu they run fewer checks than the program always offers, and the
// walk says so besides naming what it missed. An unknown fault to plant
// fails too.
TEST_F(WalkTest, AStageThatRunsTooFewChecksFailsTheWalk)
{
    store({}, {}, QString());
    const auto window = load("Item { width: 10; height: 10 }", {});
    ASSERT_TRUE(window);
    const auto walk =
        std::make_unique<SelfTest>(window.get(), &controller(), m_folder.filePath(QStringLiteral("report.txt")));
    // Both variables must be set before run() is reached, and they are removed after the loop
    // ends, because the environment belongs to the process and would change later walks in it.
    qputenv("TAVRINE_SELFTEST_ONLY", "final");
    qputenv("TAVRINE_SELFTEST_PLANT", "nothingLikeIt");
    // The call is queued and starts only inside exec(). Called directly, a walk that finished at
    // once would ask the application to exit before there was a loop to leave, and exec() would
    // then wait on.
    QTimer::singleShot(0, walk.get(), &SelfTest::run);
    const int code = QCoreApplication::exec();
    qunsetenv("TAVRINE_SELFTEST_ONLY");
    qunsetenv("TAVRINE_SELFTEST_PLANT");

    EXPECT_EQ(code, 1);
    // The count in the last line covers the stage's own checks: tray, reset and subscription make
    // 3, which is under 5. The two lines about the planted fault are in the report but not in that
    // number.
    EXPECT_EQ(walk->harness().lines(), QStringList({
                                 QStringLiteral("FAIL  Обход — no fault to plant called nothingLikeIt"),
                                 QStringLiteral("note  Обход — planted: nothingLikeIt"),
                                 QStringLiteral("FAIL  Трей — no tray menu"),
                                 QStringLiteral("FAIL  Сброс — no «Сбросить настройки» row"),
                                 QStringLiteral("FAIL  Серверы — no subscription heads the list to delete"),
                                 QStringLiteral("FAIL  Обход — the final stage ran 3 checks, fewer than 5"),
                             }));
}

// A tray menu that shows no rows fails on that count, not only on what its
// rows would have done.
TEST_F(WalkTest, AnEmptyTrayMenuFails)
{
    // The menu is a window of its own inside the main one, found by its object name. Its openAt()
    // moves and shows it as asked, so opening succeeds and the lack of rows is the thing left to
    // fail.
    const auto window = load(R"(
        Window {
            objectName: "trayMenu"
            width: 200; height: 100
            function openAt(at) { x = at.x; y = at.y; show(); }
        }
    )", {});
    ASSERT_TRUE(window);
    const auto walk = test(window.get());
    // Only the tray checks are called, not the whole stage, so the window needs no settings or
    // subscription items.
    FinalStage(*walk, &controller()).trayChecks();

    EXPECT_THAT(walk->lines(), Contains(QStringLiteral("FAIL  Трей — the menu shows no rows")));
    // The line that reports a row count must be absent too, or the same empty menu would be both
    // failed and passed.
    EXPECT_TRUE(walk->lines().filter(QStringLiteral("rows (subscriptions and actions)")).isEmpty());
}

// A settings route whose page doesn't show, or shows nothing to try, fails;
// one whose only check is its breadcrumb passes on that alone, when a click
// on the breadcrumb goes back.
TEST_F(WalkTest, ASettingsRouteWithoutALineOfItsOwnFails)
{
    // The breadcrumb is visible only when parentTitle is set, so a plain Page has nothing to try.
    // With deadCrumb the label still shows and takes the click, but parentClicked isn't emitted.
    const QByteArray page = R"(
import QtQuick
Item {
    id: page
    property string parentTitle
    property bool deadCrumb: false
    signal parentClicked()
    width: 300; height: 200
    Rectangle {
        objectName: "parentLabel"
        visible: page.parentTitle !== ""
        width: 80; height: 20
        MouseArea { anchors.fill: parent; onClicked: if (!page.deadCrumb) page.parentClicked() }
    }
}
)";
    struct Case {
        const char *content;
        QStringList lines;
    };
    // The cases go from no page at all, to a page without a breadcrumb, to one whose breadcrumb
    // sets the route back to "main", to one that has the same handler but swallows the click.
    const Case cases[] = {
        {"Item { width: 10; height: 10 }", {QStringLiteral("FAIL  Настройки/ping — no page shows")}},
        {"Page {}", {QStringLiteral("FAIL  Настройки/ping — nothing on the page to check")}},
        {"Page { id: ping; parentTitle: \"Настройки\"; onParentClicked: ping.Window.window.settingsRoute = \"main\" }",
         {QStringLiteral("ok    Настройки/ping — breadcrumb goes back")}},
        {"Page { id: ping; deadCrumb: true; parentTitle: \"Настройки\"; "
         "onParentClicked: ping.Window.window.settingsRoute = \"main\" }",
         {QStringLiteral("FAIL  Настройки/ping — breadcrumb does nothing")}},
    };
    for (const Case &c : cases) {
        const auto window = load(c.content, {{QStringLiteral("Page"), page}});
        ASSERT_TRUE(window);
        const auto walk = test(window.get());
        // The check of one route is called directly, so the report holds the lines of "ping" and
        // can be compared whole.
        SettingsStage(*walk, &controller()).settingsPage(QStringLiteral("ping"));
        EXPECT_EQ(walk->lines(), c.lines) << c.content;
    }
}

// Every scale tries the scale drop-down and the add dialog; a window that
// holds neither fails both at each scale.
TEST_F(WalkTest, EachScaleNamesTheDropdownAndDialogItMissed)
{
    // The item's own size is divided by the scale so that it fills the same area at any setting:
    // at 200 the scale is 2 and the width 400, which is drawn 800 wide. Binding to the setting
    // makes the window follow when the stage changes it.
    const auto window = load(R"(
        Item {
            objectName: "uiViewport"
            transformOrigin: Item.TopLeft
            scale: App.settings.desktop_ui_scale / 100
            width: 800 / scale; height: 600 / scale
        }
    )",
                             {});
    ASSERT_TRUE(window);
    const auto walk = test(window.get());
    ScaleStage(*walk, &controller()).run();

    QStringList missed;
    // The report also holds lines about frames and other checks, so only those that name something
    // missing are kept for the exact comparison.
    for (const QString &line : walk->lines()) {
        if (line.contains(QLatin1String(": no ")))
            missed.append(line);
    }
    QStringList expected;
    // Eight scales with two lines each give 16 expected lines, the drop-down before the dialog.
    for (const int scale : {75, 90, 100, 110, 125, 150, 175, 200}) {
        expected << QStringLiteral("FAIL  Масштаб — %1%: no dropdown to open").arg(scale)
                 << QStringLiteral("FAIL  Масштаб — %1%: no add dialog").arg(scale);
        EXPECT_THAT(walk->lines(), Contains(QStringLiteral("ok    Масштаб — %1% renders a frame").arg(scale)));
    }
    // Equality also proves that the scales were tried in rising order and that nothing else was
    // reported missing in this form.
    EXPECT_EQ(missed, expected);
}
