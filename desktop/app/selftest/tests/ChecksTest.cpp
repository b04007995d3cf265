// The row and control checks on small pages built from the real kit, shown
// in a window with the real controller behind the theme: broken controls
// must give their failure lines word for word, working ones their passes.
#include "selftest/ControlChecks.h"
#include "selftest/Harness.h"
#include "selftest/Items.h"
#include "selftest/MenuChecks.h"

#include "AppController.h"
#include "QtPrinters.h"
#include "TestSupport.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

using namespace tavrine;

namespace {

// The window carries what the checks read of the main window: `section`,
// `settingsRoute` and `go()`.
QByteArray page(const QByteArray &body)
{
    return "import QtQuick\n"
           "import QtQuick.Controls as QQC\n"
           "import Tavrine\n"
           "Window {\n"
           "    id: root\n"
           "    width: 700; height: 900\n"
           "    color: Theme.surface\n"
           "    property string section: \"servers\"\n"
           "    property string settingsRoute: \"main\"\n"
           "    function go(next) { section = next; }\n"
           + body + "\n}\n";
}

class ChecksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_app = std::make_unique<AppController>(false);
        m_app->setTestMode(true);
        m_engine = std::make_unique<QQmlEngine>();
        m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        m_engine->rootContext()->setContextProperty(QStringLiteral("App"), m_app.get());
        QObject::connect(m_engine.get(), &QQmlEngine::warnings, [this](const QList<QQmlError> &list) {
            for (const QQmlError &error : list)
                m_warnings.append(error.toString());
        });
    }

    void TearDown() override
    {
        m_test.reset();
        m_window.reset();
        m_engine.reset();
        m_app->shutdown();
        m_app.reset();
        EXPECT_TRUE(m_warnings.isEmpty()) << m_warnings.join(QLatin1Char('\n')).toStdString();
    }

    // Shows the page and hands it to a self-test whose report lies in the
    // private folder.
    QQuickWindow *show(const QByteArray &body)
    {
        QQmlComponent component(m_engine.get());
        component.setData(page(body), QUrl(QStringLiteral("qrc:/checks/Fixture.qml")));
        m_window.reset(qobject_cast<QQuickWindow *>(component.create()));
        if (!m_window) {
            ADD_FAILURE() << component.errorString().toStdString();
            return nullptr;
        }
        m_window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        m_test = std::make_unique<Harness>(m_window.get(), m_data.file(QStringLiteral("report.txt")));
        m_test->steady();
        return m_window.get();
    }

    QQuickItem *titled(const QString &type, const QString &title) const
    {
        for (QQuickItem *item : m_test->find(type)) {
            if (item->property("title").toString() == title)
                return item;
        }
        ADD_FAILURE() << "no " << type.toStdString() << " titled " << title.toStdString();
        return nullptr;
    }

    QVariant rootProperty(const char *name) const { return m_window->property(name); }

    test::TempDataDir m_data;
    std::unique_ptr<AppController> m_app;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    std::unique_ptr<Harness> m_test;
    QStringList m_warnings;
};

QQuickItem *descendant(QQuickItem *root, const QString &name)
{
    for (QQuickItem *child : root->childItems()) {
        if (child->objectName() == name)
            return child;
        if (QQuickItem *deeper = descendant(child, name))
            return deeper;
    }
    return nullptr;
}

// The menu items a drop-down's popup holds, shown or not.
QList<QQuickItem *> menuItems(QQuickItem *dropdown)
{
    QList<QQuickItem *> out;
    for (QObject *child : dropdown->children()) {
        if (!QByteArray(child->metaObject()->className()).startsWith("AppMenu"))
            continue;
        std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
            if (is(item, QStringLiteral("MenuEntry")))
                out.append(item);
            for (QQuickItem *next : item->childItems())
                walk(next);
        };
        walk(child->property("contentItem").value<QQuickItem *>());
    }
    return out;
}

// Each control is broken the way a page can break it: the page ignores the
// toggle or drops the row its click toggled (so does a radio choice, which
// then writes nothing), the dot sits 0.02 px right of the ring's centre, the list hides
// its last choice, the page keeps the number or takes only rises, and the
// row's type has no `edited` to report typing with.
const QByteArray kBrokenPage = R"(
    property int top: 65535
    property int frozen: 7
    property int oneWay: 5
    property bool chosen: false
    property string shortPick: "a"
    property bool gone: false
    property bool radioGone: false

    component TextRow: SettingRow {
        property alias value: silentField.text
        InlineField { id: silentField; text: "abc" }
    }

    Column {
        width: 600
        SwitchRow { title: "Stuck"; checked: false }
        Repeater {
            model: root.gone ? 0 : 1
            SwitchRow { title: "Gone"; onToggled: root.gone = true }
        }
        NumberRow { title: "Top"; value: root.top; onChanged: (v) => root.top = v }
        NumberRow { title: "Frozen"; value: root.frozen }
        NumberRow {
            title: "One-way"; value: root.oneWay
            onChanged: (v) => { if (v > root.oneWay) root.oneWay = v; }
        }
        TextRow { title: "Silent" }
        RadioRow { title: "Off"; selected: root.chosen; onClicked: root.chosen = true }
        // Last of their kind: the rows after a vanished one move up into
        // its turn, which the checks have already taken.
        Repeater {
            model: root.radioGone ? 0 : 1
            RadioRow { title: "Fleeting"; onClicked: root.radioGone = true }
        }
        DropdownRow {
            title: "Short"; options: ["a", "b", "c"]; current: root.shortPick
            onPicked: (v) => root.shortPick = v
        }
    }
)";

TEST_F(ChecksTest, BrokenControlsGiveTheirFailureLines)
{
    if (!show(kBrokenPage))
        return;
    QQuickItem *dot = descendant(titled(QStringLiteral("RadioRow"), QStringLiteral("Off")), QStringLiteral("radioDot"));
    ASSERT_TRUE(dot);
    dot->property("anchors").value<QObject *>()->setProperty("horizontalCenterOffset", 0.02);
    QQuickItem *box = m_test->find(QStringLiteral("Dropdown")).value(0);
    ASSERT_TRUE(box);
    const QList<QQuickItem *> entries = menuItems(box);
    ASSERT_EQ(entries.size(), 3);
    entries.at(2)->setVisible(false);

    ControlChecks(*m_test, m_app.get()).checkPage(QStringLiteral("Page"));

    EXPECT_EQ(m_test->lines(), QStringList({
                                   QStringLiteral("ok    Page — the card is visible in the rendered frame"),
                                   QStringLiteral("FAIL  Page — Stuck: the switch didn't change"),
                                   QStringLiteral("FAIL  Page — Gone: vanished after a click"),
                                   QStringLiteral("ok    Page — Top: arrows step 65535 ↔ 65534"),
                                   QStringLiteral("FAIL  Page — Frozen: the arrow doesn't change the number"),
                                   QStringLiteral("FAIL  Page — One-way: the arrows don't return to 5"),
                                   QStringLiteral("FAIL  Page — Silent: typing doesn't edit the value"),
                                   QStringLiteral("FAIL  Page — Off: radio dot is off centre"),
                                   QStringLiteral("FAIL  Page — Short: 2 choices shown of 3"),
                               }));
    // The two choices shown were taken; the failing list stays open.
    EXPECT_EQ(rootProperty("shortPick").toString(), QStringLiteral("b"));
    EXPECT_TRUE(box->property("menuOpen").toBool());
    EXPECT_EQ(rootProperty("top").toInt(), 65535);
    EXPECT_TRUE(rootProperty("gone").toBool());
    EXPECT_TRUE(rootProperty("radioGone").toBool());
}

// Pages that store what their controls ask for: a switch unfolding two
// numbers and a text, one already on, a locked one, a number, a number
// whose next step another row holds (refused with a message), a text, two
// choices, a list of three, a list whose every choice asks a question in a
// dialog, an empty list and a locked list.
const QByteArray kWorkingPage = R"(
    property bool feature: false
    property bool already: true
    property int portA: 1080
    property int portB: 0
    property string nameA: "alpha"
    property int port: 10
    property string name: "beta"
    property string choice: "first"
    property int scale: 100
    property int socks: 10808
    property int http: 10809
    property string plugin: "DEFAULT"
    property int asked: 0

    ConfirmDialog { id: restart; title: "Restart required"; text: "Applies after a restart." }

    Column {
        width: 600
        SwitchRow { title: "Feature"; checked: root.feature; onToggled: (v) => root.feature = v }
        Column {
            width: parent.width
            visible: root.feature
            NumberRow { title: "Port A"; value: root.portA; onChanged: (v) => root.portA = v }
            NumberRow { title: "Port B"; value: root.portB; onChanged: (v) => root.portB = v }
            TextRow { title: "Name A"; value: root.nameA }
        }
        SwitchRow { title: "Already"; checked: root.already; onToggled: (v) => root.already = v }
        SwitchRow { title: "Locked"; enabled: false }
        NumberRow { title: "Port"; value: root.port; onChanged: (v) => root.port = v }
        NumberRow {
            title: "Socks"; value: root.socks
            onChanged: (v) => { if (v === root.http) App.showMessage("Ports must differ"); else root.socks = v; }
        }
        TextRow { title: "Name"; value: root.name; onEdited: (v) => root.name = v }
        RadioRow { title: "First"; selected: root.choice === "first"; onClicked: root.choice = "first" }
        RadioRow { title: "Second"; selected: root.choice === "second"; onClicked: root.choice = "second" }
        DropdownRow {
            title: "Scale"; options: [75, 100, 125]; current: root.scale
            labelOf: (v) => v + "%"
            onPicked: (v) => root.scale = v
        }
        DropdownRow {
            title: "Plugin"; options: ["DEFAULT", "XCB", "WAYLAND"]; current: root.plugin
            onPicked: (v) => { root.plugin = v; root.asked++; restart.open(); }
        }
        DropdownRow { title: "Empty"; options: []; current: "" }
        DropdownRow { title: "Fixed"; enabled: false; options: ["x"]; current: "x" }
    }
)";

TEST_F(ChecksTest, WorkingControlsPassAndEndAsTheyWere)
{
    if (!show(kWorkingPage))
        return;

    ControlChecks(*m_test, m_app.get()).checkPage(QStringLiteral("Page"));

    EXPECT_EQ(m_test->lines(), QStringList({
                                   QStringLiteral("ok    Page — the card is visible in the rendered frame"),
                                   QStringLiteral("ok    Page/Feature — Port A: arrows step 1080 ↔ 1081"),
                                   QStringLiteral("ok    Page/Feature — Port B: arrows step 0 ↔ 1"),
                                   QStringLiteral("ok    Page/Feature — Name A: typing edits the value"),
                                   QStringLiteral("ok    Page — Feature: unfolds 3 rows that work"),
                                   QStringLiteral("ok    Page — Feature: switches on and off"),
                                   QStringLiteral("ok    Page — Already: switches on and off"),
                                   QStringLiteral("skip  Page — Locked: disabled"),
                                   QStringLiteral("ok    Page — Port: arrows step 10 ↔ 11"),
                                   QStringLiteral("ok    Page — Socks: arrows step 10808 ↔ 10807"),
                                   QStringLiteral("ok    Page — Name: typing edits the value"),
                                   QStringLiteral("ok    Page — First: chosen, dot centred"),
                                   QStringLiteral("ok    Page — Second: chosen, dot centred"),
                                   QStringLiteral("ok    Page — Scale: 3 choices work"),
                                   QStringLiteral("ok    Page — Plugin: 3 choices work"),
                                   QStringLiteral("ok    Page — Empty: 0 choices work"),
                                   QStringLiteral("skip  Page — Fixed: disabled"),
                               }));
    EXPECT_EQ(m_test->passed(), 15);
    EXPECT_EQ(m_test->failed(), 0);
    // Everything is back where it was, except the radio list, which ends on
    // its last choice.
    EXPECT_FALSE(rootProperty("feature").toBool());
    EXPECT_TRUE(rootProperty("already").toBool());
    EXPECT_EQ(rootProperty("port").toInt(), 10);
    EXPECT_EQ(rootProperty("portA").toInt(), 1080);
    EXPECT_EQ(rootProperty("name").toString(), QStringLiteral("beta"));
    EXPECT_EQ(rootProperty("choice").toString(), QStringLiteral("second"));
    EXPECT_EQ(rootProperty("scale").toInt(), 100);
    EXPECT_EQ(rootProperty("socks").toInt(), 10808);
    // Each question a choice asked was answered, the one putting it back too.
    EXPECT_EQ(rootProperty("plugin").toString(), QStringLiteral("DEFAULT"));
    EXPECT_EQ(rootProperty("asked").toInt(), 4);
    EXPECT_TRUE(m_test->openPopups().isEmpty());
}

// The card probe reads the frame at the first switch row's right end, 4 px
// in; a cover there stands for a card the frame doesn't show.
struct CardCase {
    const char *name;
    const char *cover;
    int rowY;
    QStringList lines;
};

void PrintTo(const CardCase &c, std::ostream *out)
{
    *out << c.name;
}

class CardTest : public ChecksTest, public ::testing::WithParamInterface<CardCase> { };

TEST_P(CardTest, ComparesTheFrameWithTheRowColour)
{
    const CardCase &c = GetParam();
    const QByteArray body = QByteArrayLiteral(R"(
        Item {
            width: 600; height: 200
            clip: true
            SwitchRow { id: row; y: %Y; title: "Locked"; enabled: false; color: "#203040" }
            Rectangle {
                x: row.width - 40; y: row.y; width: 40; height: row.height
                color: "%C"; visible: color.a > 0
            }
        }
    )").replace("%Y", QByteArray::number(c.rowY)).replace("%C", c.cover);
    if (!show(body))
        return;

    ControlChecks(*m_test, m_app.get()).checkPage(QStringLiteral("Page"));

    EXPECT_EQ(m_test->lines(), c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, CardTest,
    ::testing::Values(
        CardCase {"shown", "transparent", 0,
                  {QStringLiteral("ok    Page — the card is visible in the rendered frame"),
                   QStringLiteral("skip  Page — Locked: disabled")}},
        CardCase {"fourOff", "#243040", 0,
                  {QStringLiteral("ok    Page — the card is visible in the rendered frame"),
                   QStringLiteral("skip  Page — Locked: disabled")}},
        CardCase {"fiveOff", "#203045", 0,
                  {QStringLiteral("FAIL  Page — the card isn't rendered (#203045 instead of #203040)"),
                   QStringLiteral("skip  Page — Locked: disabled")}},
        // Shown as far as its own flags go, but past the clipping parent.
        CardCase {"clippedAway", "transparent", 300, {QStringLiteral("skip  Page — Locked: disabled")}}),
    [](const ::testing::TestParamInfo<CardCase> &info) { return std::string(info.param.name); });

// A drop-down whose choice doesn't take, or takes only through a question
// it asks; under its list lies a button whose hover hint opens by itself
// once the list closes under the resting pointer.
struct PickCase {
    const char *name;
    const char *pick;
    int asked;
    QStringList lines;
    // The custom choice's label in the list.
    const char *customLabel = "custom";
};

void PrintTo(const PickCase &c, std::ostream *out)
{
    *out << c.name;
}

class PickTest : public ChecksTest, public ::testing::WithParamInterface<PickCase> { };

TEST_P(PickTest, AChoiceTakesOnlyWhenTheValueOrAnAnswerFollows)
{
    const PickCase &c = GetParam();
    const QByteArray body = QByteArrayLiteral(R"(
        property string mode: "auto"
        property int asked: 0

        ConfirmDialog { id: editor; objectName: "editor"; title: "Custom"; text: "Set it up here."; onConfirmed: root.mode = "custom" }

        DropdownRow {
            id: pick
            width: 600
            title: "Pick"; options: ["auto", "custom"]; current: root.mode
            labelOf: (v) => v === "custom" ? "%LABEL" : v
            onPicked: (v) => { %PICK }
        }
        IconButton { y: pick.height + 4; width: 600; height: 400; tooltip: "Hint" }
    )").replace("%PICK", c.pick).replace("%LABEL", c.customLabel);
    if (!show(body))
        return;

    ControlChecks(*m_test, m_app.get())
        .checkDropdown(m_test->find(QStringLiteral("Dropdown")).value(0), QStringLiteral("Page"));

    EXPECT_EQ(m_test->lines(), c.lines);
    // The start value is back and every question was declined.
    EXPECT_EQ(rootProperty("mode").toString(), QStringLiteral("auto"));
    EXPECT_EQ(rootProperty("asked").toInt(), c.asked);
    EXPECT_FALSE(m_window->findChild<QObject *>(QStringLiteral("editor"))->property("opened").toBool());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, PickTest,
    ::testing::Values(
        PickCase {"ignored", "", 0,
                  {QStringLiteral("FAIL  Page — Pick: choosing custom didn't take"),
                   QStringLiteral("ok    Page — Pick: 2 choices work")}},
        // The value changes only once the editor is confirmed, which the
        // check declines.
        PickCase {"asksInADialog", "if (v === \"custom\") { root.asked++; editor.open(); } else root.mode = v", 1,
                  {QStringLiteral("ok    Page — Pick: 2 choices work")}},
        // A choice that starts something further, as its ellipsis says,
        // may be refused with a message.
        PickCase {"furtherAnsweredWithAMessage",
                  "if (v === \"custom\") App.showMessage(\"No core to ask\"); else root.mode = v", 0,
                  {QStringLiteral("ok    Page — Pick: 2 choices work")}, "custom…"},
        // A toast stores nothing: the value read back stays.
        PickCase {"onlyAToast", "if (v === \"custom\") App.showMessage(\"Saved\"); else root.mode = v", 0,
                  {QStringLiteral("FAIL  Page — Pick: choosing custom didn't take"),
                   QStringLiteral("ok    Page — Pick: 2 choices work")}}),
    [](const ::testing::TestParamInfo<PickCase> &info) { return std::string(info.param.name); });

// A page with a menu button whose entries open a section, run an action
// and stay disabled; a plain button; a menu button whose click was never
// wired to its menu; one whose click opens only a hover hint; and one
// whose menu has nothing in it.
const QByteArray kMenuPage = R"(
    property int ran: 0

    Row {
        IconButton { icon: "Plus"; tooltip: "Plain" }
        IconButton {
            icon: "More"; tooltip: "More"
            onClicked: more.toggle()
            AppMenu {
                id: more
                MenuEntry { text: "Open logs"; onTriggered: { more.close(); root.section = "logs"; } }
                MenuEntry { text: "Run"; onTriggered: { more.close(); root.ran++; } }
                MenuEntry { text: "Off"; enabled: false; onTriggered: root.ran += 100 }
            }
        }
        IconButton {
            icon: "More"; tooltip: "Dead"
            AppMenu { MenuEntry { text: "Never"; onTriggered: root.ran += 1000 } }
        }
        IconButton {
            icon: "More"; tooltip: "Hinted"
            onClicked: hint.open()
            QQC.ToolTip { id: hint; text: "Hinted"; delay: 0 }
            AppMenu { MenuEntry { text: "Never"; onTriggered: root.ran += 1000 } }
        }
        IconButton {
            icon: "More"; tooltip: "Empty"
            onClicked: empty.toggle()
            AppMenu { id: empty }
        }
    }
)";

TEST_F(ChecksTest, MenusOpenAndEveryEntryRuns)
{
    if (!show(kMenuPage))
        return;

    MenuChecks(*m_test).checkMenus(QStringLiteral("Menus"));

    EXPECT_EQ(m_test->lines(), QStringList({
                                   QStringLiteral("ok    Menus — More: menu opens with 3 entries"),
                                   QStringLiteral("ok    Menus — More → Open logs: opens a page"),
                                   QStringLiteral("ok    Menus — More → Run: runs"),
                                   QStringLiteral("FAIL  Menus — Dead: the menu doesn't open"),
                                   QStringLiteral("FAIL  Menus — Hinted: the menu doesn't open"),
                                   QStringLiteral("FAIL  Menus — Empty: the menu opens with no entries"),
                               }));
    // The page the entry opened was left again; the disabled entry did nothing.
    EXPECT_EQ(rootProperty("section").toString(), QStringLiteral("servers"));
    EXPECT_EQ(rootProperty("ran").toInt(), 1);
    // Only the hover hint of the button last pointed at may stay.
    for (const QPointer<QQuickItem> &popup : m_test->openPopups())
        EXPECT_TRUE(popup && popup->parent() && popup->parent()->inherits("QQuickToolTip"));
}

} // namespace
