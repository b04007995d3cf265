// Steps of the About section and the routing flow on fixture windows over
// a real controller in test mode: a control that does nothing, or does
// something else, must fail its step; the working control passes.
#include "selftest/DialogsStage.h"
#include "selftest/Harness.h"
#include "selftest/RoutingFlow.h"

#include "AppController.h"
#include "ControllerFixture.h"
#include "QtPrinters.h"
#include "TestSupport.h"
#include "lang/Lang.h"
#include "routingmanager/RoutingManager.h"
#include "settings/Settings.h"

#include <QFile>
#include <QMap>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace tavrine;

namespace {

// show() replaces CONTENT with the items of a test. The window has the navigation the steps work
// with: section, settingsRoute and go(). The id root is there for fixture handlers that change the
// route.
const QByteArray kWindow = R"(
import QtQuick
import QtQuick.Controls
import Tavrine
Window {
    id: root
    width: 700; height: 700; visible: true
    property string section: "servers"
    property string settingsRoute: "main"
    function go(next) { section = next }
    CONTENT
}
)";

// The MouseArea is enabled only with clickable, so a row that just shows takes no clicks.
// clicked() comes from a mouse click that really lands in the row.
const QByteArray kAboutRow = R"(
import QtQuick
Rectangle {
    property string label
    property string value
    property bool clickable: false
    property bool quiet: false
    signal clicked()
    width: 400; height: 36
    MouseArea { anchors.fill: parent; enabled: parent.clickable; onClicked: parent.clicked() }
}
)";

// Has no reaction of its own: without an onClicked handler a click changes nothing, which the dead
// case relies on.
const QByteArray kButton = R"(
import QtQuick
Rectangle {
    property string text
    signal clicked()
    width: 120; height: 32
    MouseArea { anchors.fill: parent; onClicked: parent.clicked() }
}
)";

// A test may call show() repeatedly. Window and harness are new each time, while the controller
// and its data last for the whole test, so what one case creates or deletes the next one sees.
class StepsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_app = std::make_unique<AppController>(false);
        m_app->setTestMode(true);
        // The checks read the Russian interface's answers, as the walk does.
        m_app->settings()->set(SettingsKey::Language, QStringLiteral("RUSSIAN"));
        m_engine = std::make_unique<QQmlEngine>();
        m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        m_engine->rootContext()->setContextProperty(QStringLiteral("App"), m_app.get());
    }

    // The order follows who uses whom: the harness points to the window, the window lives in the
    // engine, and the engine's context refers to the controller, which is shut down before it is
    // deleted.
    void TearDown() override
    {
        m_test.reset();
        m_window.reset();
        m_engine.reset();
        m_app->shutdown();
        m_app.reset();
        // The language setting outlives the controller, so it is put back for the tests that
        // follow.
        Lang::setRussian(false);
    }

    // The window with the fixture's own types written beside it, so that
    // each one's class carries the type's name as the interface's do.
    Harness *show(const QByteArray &content, const QMap<QString, QByteArray> &types = {})
    {
        // The type files have to be on disk before the component below is compiled, for that is
        // when their names are resolved.
        for (auto type = types.begin(); type != types.end(); ++type) {
            QFile file(m_data.file(type.key() + QStringLiteral(".qml")));
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(type.value());
        }
        m_test.reset();
        m_window.reset();
        // A new name per window: the engine keeps a component per file.
        QFile main(m_data.file(QStringLiteral("Fixture%1.qml").arg(++m_windows)));
        EXPECT_TRUE(main.open(QIODevice::WriteOnly));
        main.write(QByteArray(kWindow).replace("CONTENT", content));
        // Closing flushes the text; the engine reads the file by its path right after.
        main.close();
        QQmlComponent component(m_engine.get(), QUrl::fromLocalFile(main.fileName()));
        m_window.reset(qobject_cast<QQuickWindow *>(component.create()));
        // A null return follows a recorded failure, which is why each caller asserts the pointer
        // before using it.
        if (!m_window) {
            ADD_FAILURE() << component.errorString().toStdString();
            return nullptr;
        }
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        // A new harness starts without lines, so each case compares only its own.
        m_test = std::make_unique<Harness>(m_window.get(), m_data.file(QStringLiteral("report.txt")));
        return m_test.get();
    }

    test::TempDataDir m_data;
    std::unique_ptr<AppController> m_app;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    std::unique_ptr<Harness> m_test;
    // Raised before use: the first window of a test is Fixture1.qml.
    int m_windows = 0;
};

struct StepCase {
    const char *name;
    QByteArray content;
    // The exact lines expected; left empty where the text depends on the controller and the test
    // compares only its beginning.
    QStringList lines;
};

} // namespace

// Each row is judged by what the click visibly did: a window, an answer,
// a new value; a row that only shows is judged by the value it shows.
TEST_F(StepsTest, AboutRowsPassOnlyWhenTheClickAnswers)
{
    // The report keeps the order of the rows. Quiet stays silent for three taps and answers from
    // the fourth on, so aboutRows has to click such a row repeatedly before judging it. Empty and
    // Build are not clickable and are judged by their value: none fails, a date passes.
    Harness *test = show(R"(
        Column {
            AboutRow { label: "Dead"; value: "1.0"; clickable: true }
            AboutRow { label: "Site"; value: "tavrine.app"; clickable: true; onClicked: App.openUrl("https://example.com") }
            AboutRow { label: "Update"; value: "1.0"; clickable: true; onClicked: App.checkUpdates() }
            AboutRow {
                property int taps: 0
                label: "Quiet"; value: "26"; clickable: true; quiet: true
                onClicked: { taps += 1; if (taps >= 4) App.showMessage("Ещё 3") }
            }
            AboutRow { label: "Menu"; value: "Стабильный"; clickable: true; onClicked: menu.open() }
            AboutRow { label: "Empty" }
            AboutRow { label: "Build"; value: "2026-12-27" }
        }
        Popup { id: menu; y: 300; width: 100; height: 60 }
    )",
                          {{QStringLiteral("AboutRow"), kAboutRow}});
    ASSERT_TRUE(test);
    DialogsStage(*test, m_app.get()).aboutRows();
    EXPECT_EQ(test->lines(), QStringList({
                                 QStringLiteral("FAIL  О программе — Dead: a click does nothing"),
                                 QStringLiteral("ok    О программе — Site: answers «self-test: would open https://example.com»"),
                                 QStringLiteral("ok    О программе — Update: answers «self-test: would check for updates»"),
                                 QStringLiteral("ok    О программе — Quiet: answers «Ещё 3»"),
                                 QStringLiteral("ok    О программе — Menu: opens a window"),
                                 QStringLiteral("FAIL  О программе — Empty: shows no value"),
                                 QStringLiteral("ok    О программе — Build: shows 2026-12-27"),
                             }));
}

TEST_F(StepsTest, TheUpdateButtonFailsWhenItDoesNothing)
{
    // In test mode checkUpdates() only says that it would check, so a working button passes with
    // the state still idle.
    const StepCase cases[] = {
        {"dead", "PrimaryButton { text: \"Проверить\" }",
         {QStringLiteral("FAIL  О программе — the update button does nothing")}},
        {"checks", "PrimaryButton { text: \"Проверить\"; onClicked: App.checkUpdates() }",
         {QStringLiteral("ok    О программе — update check: idle")}},
    };
    for (const StepCase &c : cases) {
        Harness *test = show(c.content, {{QStringLiteral("PrimaryButton"), kButton}});
        ASSERT_TRUE(test);
        DialogsStage(*test, m_app.get()).updateCheck();
        EXPECT_EQ(test->lines(), c.lines) << c.name;
    }
}

// The name dialog as the routing pages have it; CREATE is what its button does.
const QByteArray kNameDialog = R"(
    Connections {
        target: App
        function onRoutingAsked(kind, args) { if (kind === "name") { dialog.error = ""; dialog.open() } }
    }
    Popup {
        id: dialog
        objectName: "routingNameDialog"
        property string error
        width: 400; height: 200
        contentItem: Column {
            InlineField { id: field; width: 300 }
            TText { objectName: "nameError"; visible: dialog.error !== ""; text: dialog.error }
            PrimaryButton { text: "Создать"; onClicked: { CREATE } }
        }
    }
)";

TEST_F(StepsTest, ATakenNameMustBeNamedInTheDialog)
{
    // Takes the name first; an empty answer means that the profile was made. The third case below
    // then gets the controller's refusal as text, puts it into dialog.error and leaves the dialog
    // open.
    ASSERT_TRUE(m_app->createRoutingProfile(QStringLiteral("0"), QStringLiteral("SelfTest")).isEmpty());
    // Each case is a copy of the dialog with its own CREATE: nothing, closing without a word, and
    // asking the controller. Only the last meets both demands, an open dialog and a visible
    // reason.
    const StepCase cases[] = {
        {"dead button", QByteArray(kNameDialog).replace("CREATE", ""),
         {QStringLiteral("FAIL  Маршрутизация — a taken name says nothing in the name dialog")}},
        {"closes anyway", QByteArray(kNameDialog).replace("CREATE", "dialog.close()"),
         {QStringLiteral("FAIL  Маршрутизация — a taken name closed the name dialog")}},
        {"asks the controller",
         QByteArray(kNameDialog)
             .replace("CREATE", "dialog.error = App.createRoutingProfile(\"0\", field.input.text);"
                                " if (dialog.error === \"\") dialog.close()"),
         {}},
    };
    for (const StepCase &c : cases) {
        Harness *test = show(c.content);
        ASSERT_TRUE(test);
        RoutingFlow(*test, m_app.get()).takenNameStep();
        // The passing line ends in the controller's own wording, so only its beginning is fixed
        // here.
        if (c.lines.isEmpty()) {
            ASSERT_EQ(test->lines().size(), 1) << c.name;
            EXPECT_TRUE(test->lines().first().startsWith(
                QStringLiteral("ok    Маршрутизация — a taken name keeps the name dialog: ")))
                << test->lines().first().toStdString();
        } else {
            EXPECT_EQ(test->lines(), c.lines) << c.name;
        }
        // The step has to close the dialog after a failure too, or it would stay open over
        // whatever the walk does next.
        EXPECT_TRUE(test->openPopups().isEmpty()) << c.name;
    }
}

TEST_F(StepsTest, RoutingWithoutProfilesMustBeRefusedByTheController)
{
    // The cases go one step further each: no switch to press, a switch that shows some other
    // message, and one that asks the controller. A message alone is no pass: «Готово» is quoted
    // back in a FAIL.
    const StepCase cases[] = {
        {"no switch", "Item {}",
         {QStringLiteral("FAIL  Маршрутизация — no «Включить маршрутизацию» switch on the subscription's page")}},
        {"a toast only",
         "SwitchRow { width: 500; title: \"Включить маршрутизацию\"; onToggled: App.showMessage(\"Готово\") }",
         {QStringLiteral("FAIL  Маршрутизация — routing without profiles says: Готово")}},
        {"the controller",
         "SwitchRow { width: 500; title: \"Включить маршрутизацию\";"
         " onToggled: (value) => App.setRoutingEnabled(\"ui-subscription\", value) }",
         {QStringLiteral("ok    Маршрутизация — routing without profiles snaps back with a message")}},
    };
    for (const StepCase &c : cases) {
        Harness *test = show(c.content);
        ASSERT_TRUE(test);
        RoutingFlow(*test, m_app.get()).routingWithoutProfilesStep();
        EXPECT_EQ(test->lines(), c.lines) << c.name;
    }
}

// The delete row under something that takes its clicks: only a click that
// reaches the row counts, never its action run by other means.
TEST_F(StepsTest, TheEditorsDeleteRowMustDeleteByItsClick)
{
    // Does both things the step looks for: it deletes the profile and sets the route back to the
    // owner's page.
    const QByteArray row = R"(
        SettingRow {
            width: 500; title: "Удалить конфигурацию"; clickable: true
            onClicked: { App.deleteRoutingProfile("0", "SelfTest 2"); root.settingsRoute = "routingOwner:0" }
        }
    )";
    // In covered, the MouseArea comes after the row and so lies above it, taking the click. stays
    // deletes but leaves settingsRoute as it was, and the FAIL quotes that route.
    const StepCase cases[] = {
        {"covered", row + "MouseArea { width: 500; height: 200 }",
         {QStringLiteral("FAIL  Маршрутизация — «Удалить конфигурацию» doesn't delete")}},
        {"stays", "SettingRow { width: 500; title: \"Удалить конфигурацию\"; clickable: true;"
                  " onClicked: App.deleteRoutingProfile(\"0\", \"SelfTest 2\") }",
         {QStringLiteral("FAIL  Маршрутизация — «Удалить конфигурацию» deletes but stays (route "
                         "routingProfile:owner/0/SelfTest%202)")}},
        {"reachable", row, {QStringLiteral("ok    Маршрутизация — «Удалить конфигурацию» deletes and goes back")}},
    };
    for (const StepCase &c : cases) {
        // Created only when missing, as a taken name would be refused and end the test: covered
        // leaves the profile in place for stays, stays deletes it, and reachable needs it anew.
        if (!m_app->routing()->entry(QStringLiteral("0"), QStringLiteral("SelfTest 2"))) {
            ASSERT_TRUE(m_app->createRoutingProfile(QStringLiteral("0"), QStringLiteral("SelfTest 2")).isEmpty());
        }
        Harness *test = show(c.content);
        ASSERT_TRUE(test);
        // A new window starts at main, so the editor's route is set by hand. It carries the name
        // encoded, with %20 for the space, while the step gets it plain.
        m_window->setProperty("settingsRoute", QStringLiteral("routingProfile:owner/0/SelfTest%202"));
        RoutingFlow(*test, m_app.get()).editorDeleteStep(QStringLiteral("SelfTest 2"));
        EXPECT_EQ(test->lines(), c.lines) << c.name;
    }
}

// «Запустить» must start without routing: a plain connection, which fails
// too without a core, is no answer.
TEST_F(StepsTest, TheGeoDialogsStartMustGoWithoutRouting)
{
    // Gives the controller one server and selects it, so that both kinds of start have something
    // to connect to. The empty result means that the change went through.
    ASSERT_EQ(m_app->repository()->mutate([](StoredData &data) {
        data.profiles = {test::handServer(QStringLiteral("a"), QStringLiteral("A"))};
        data.selectedProfileId = QStringLiteral("a");
    }),
              QString());
    // START is the only difference between the cases; the dialog is told to close before it runs.
    const QByteArray dialog = R"(
        Connections {
            target: App
            function onRoutingAsked(kind, args) { if (kind === "geoError") geo.open() }
        }
        Popup {
            id: geo
            objectName: "routingGeoDialog"
            width: 400; height: 200
            contentItem: Column {
                PrimaryButton { text: "Запустить"; onClicked: { geo.close(); START } }
            }
        }
    )";
    const StepCase cases[] = {
        {"with routing", QByteArray(dialog).replace("START", "App.connectTo(App.selectedId)"), {}},
        {"without routing", QByteArray(dialog).replace("START", "App.connectWithoutRouting()"), {}},
    };
    for (const StepCase &c : cases) {
        Harness *test = show(c.content);
        ASSERT_TRUE(test);
        RoutingFlow(*test, m_app.get()).geoErrorStep();
        ASSERT_EQ(test->lines().size(), 2) << c.name;
        EXPECT_EQ(test->lines().first(), QStringLiteral("ok    Маршрутизация — the geo error dialog opens"));
        // The case name picks the expected ending, since the last line closes with text that comes
        // from the controller.
        const bool routed = QByteArray(c.name) == "with routing";
        // Both beginnings are checked in each case and exactly one may match: with routing must
        // give the FAIL, without routing the ok.
        EXPECT_EQ(test->lines().last().startsWith(QStringLiteral("FAIL  Маршрутизация — «Запустить» says: ")), routed)
            << test->lines().last().toStdString();
        EXPECT_EQ(test->lines().last().startsWith(
                      QStringLiteral("ok    Маршрутизация — «Запустить» connects without the profile: ")),
                  !routed)
            << test->lines().last().toStdString();
    }
}
