// The tray on a private session bus: its own tray item when a host is
// registered, the plain tray icon otherwise; clicks, the menu point, the
// work area and the shield.
#include "SessionBusTest.h"
#include "StatusNotifierItem.h"
#include "TestSupport.h"
#include "Tray.h"
#include "TrayMenuPoint.h"
#include "WaitScale.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

#include <memory>

using namespace tavrine;
using tavrine::test::BusPeer;
using tavrine::test::gdbus;

namespace {

class TrayTest : public test::SessionBusTest {
protected:
    // Names of tray items on the bus.
    static QStringList itemsOnBus()
    {
        // The filter matches part of a name. The watcher's own name,
        // org.kde.StatusNotifierWatcher, does not contain this text and is not counted.
        return QDBusConnection::sessionBus().interface()->registeredServiceNames().value().filter(
            QStringLiteral("org.kde.StatusNotifierItem"));
    }
};

// The constructor alone has to do all of this: ask for a host, put the item on the bus, and give
// it its pictures and tool tip. No setter is called.
TEST_F(TrayTest, HostMeansOwnItemOnTheBusAndNoFallbackIcon)
{
    BusPeer watcher({"--watcher", "true"});
    ASSERT_TRUE(watcher.ready());
    Tray tray;
    ASSERT_NE(tray.item(), nullptr);
    EXPECT_FALSE(tray.fallbackIcon().isVisible());
    EXPECT_EQ(itemsOnBus(),
              QStringList {QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(QCoreApplication::applicationPid())});
    EXPECT_TRUE(watcher.waitFor("register org.kde.StatusNotifierItem-"));
    EXPECT_EQ(tray.item()->pixmaps().size(), 6);
    EXPECT_EQ(tray.item()->dbusToolTip().title, "Tavrine");
}

TEST_F(TrayTest, NoHostMeansFallbackIconInSevenSizesAndNothingOnTheBus)
{
    BusPeer watcher({"--watcher", "false"});
    ASSERT_TRUE(watcher.ready());
    Tray tray;
    EXPECT_EQ(tray.item(), nullptr);
    EXPECT_TRUE(tray.fallbackIcon().isVisible());
    EXPECT_EQ(tray.fallbackIcon().toolTip(), "Tavrine");
    const QList<QSize> sizes = tray.fallbackIcon().icon().availableSizes();
    // The plain icon carries its own set of sizes, with 20 and 40 among them, unlike the six of
    // the tray item.
    EXPECT_EQ(sizes, (QList<QSize> {{16, 16}, {20, 20}, {24, 24}, {32, 32}, {40, 40}, {48, 48}, {64, 64}}));
    EXPECT_TRUE(itemsOnBus().isEmpty());
    // 200 ms for a registration that must not come: a watcher without a host is asked but never
    // told of an item.
    EXPECT_EQ(watcher.lines(200), QStringList());
}

// Whether a hidden window could be brought back: only a tray that shows
// the icon counts, not a watcher without a host.
TEST_F(TrayTest, PresentOnlyWhereAHostOrASystemTrayShowsTheIcon)
{
    const struct {
        QStringList peer; // empty: no tray watcher on the bus
        bool present;
    } cases[] = {
        {{"--watcher", "true"}, true},
        {{"--watcher", "false"}, false},
        {{}, false}, // and this platform has no system tray
    };
    for (const auto &c : cases) {
        std::unique_ptr<BusPeer> watcher;
        if (!c.peer.isEmpty()) {
            watcher = std::make_unique<BusPeer>(c.peer);
            ASSERT_TRUE(watcher->ready());
        }
        // Made after the watcher is ready, because the tray looks for a host when it is
        // constructed.
        Tray tray;
        EXPECT_EQ(tray.present(), c.present) << c.peer.join(' ').toStdString();
    }
}

TEST_F(TrayTest, ClicksOpenTheWindowOrTheMenu)
{
    // Host clicks, through the bus.
    {
        BusPeer watcher({"--watcher", "true"});
        ASSERT_TRUE(watcher.ready());
        Tray tray;
        QSignalSpy open(&tray, &Tray::openRequested);
        QSignalSpy menu(&tray, &Tray::menuRequested);
        // The counts are running totals, not counts for each row: after Activate one opening,
        // after the next two rows two menu requests, and Scroll adds to neither. An empty point
        // means there is no position to check.
        const struct {
            const char *method;
            QStringList args;
            int opens;
            int menus;
            QPoint at;
        } cases[] = {
            {"Activate", {"10", "20"}, 1, 0, {}},
            {"SecondaryActivate", {"700", "5"}, 1, 1, {700, 5}},
            {"ContextMenu", {"640", "790"}, 1, 2, {640, 790}},
            {"Scroll", {"120", "'vertical'"}, 1, 2, {}},
        };
        for (const auto &c : cases) {
            ASSERT_EQ(callItem(c.method, c.args), 0) << c.method;
            EXPECT_EQ(open.count(), c.opens) << c.method;
            ASSERT_EQ(menu.count(), c.menus) << c.method;
            if (!c.at.isNull())
                EXPECT_EQ(menu.last().first().toPoint(), c.at) << c.method;
        }
        // The last host point is where later menus open.
        EXPECT_EQ(tray.cursor(), QPoint(640, 790));
    }
    // The plain icon's reasons.
    {
        BusPeer watcher({"--watcher", "false"});
        ASSERT_TRUE(watcher.ready());
        Tray tray;
        ASSERT_EQ(tray.item(), nullptr);
        QSignalSpy open(&tray, &Tray::openRequested);
        QSignalSpy menu(&tray, &Tray::menuRequested);
        // Running totals again. A single and a double click each ask for the window, the context
        // click asks for the menu, and the middle click does nothing.
        const struct {
            QSystemTrayIcon::ActivationReason reason;
            int opens;
            int menus;
        } cases[] = {
            {QSystemTrayIcon::Trigger, 1, 0},
            {QSystemTrayIcon::DoubleClick, 2, 0},
            {QSystemTrayIcon::Context, 2, 1},
            {QSystemTrayIcon::MiddleClick, 2, 1},
        };
        for (const auto &c : cases) {
            // The click is played by emitting the icon's own signal. The tray hands out only a
            // const reference, hence the cast.
            emit const_cast<QSystemTrayIcon &>(tray.fallbackIcon()).activated(c.reason);
            EXPECT_EQ(open.count(), c.opens) << c.reason;
            EXPECT_EQ(menu.count(), c.menus) << c.reason;
        }
        // No host point: the pointer decides.
        EXPECT_EQ(menu.last().first().toPoint(), QCursor::pos());
    }
}

TEST(TrayMenuPoint, FirstRuleThatAppliesGivesThePoint)
{
    const QRect screen(0, 0, 1920, 1080);
    // The inputs are filled by position: debug flag, host point, Wayland flag, screen, work area,
    // pointer. Moving a field in the structure changes what these rows mean.
    const struct {
        const char *what;
        TrayMenuInputs in;
        QPoint expected;
    } cases[] = {
        {"debug wins over all", {true, {5, 5}, true, screen, {0, 30, 1920, 1050}, {1, 1}}, {1919 - 120, 1079 - 10}},
        {"host point", {false, {700, 8}, true, screen, {0, 30, 1920, 1050}, {1, 1}}, {700, 8}},
        {"host point 0,0 is none", {false, {0, 0}, false, screen, screen, {321, 654}}, {321, 654}},
        {"Wayland, panel at the top", {false, {}, true, screen, {0, 30, 1920, 1050}, {1, 1}}, {1911, 38}},
        {"Wayland, panel at the bottom", {false, {}, true, screen, {0, 0, 1920, 1040}, {1, 1}}, {1911, 1039}},
        {"Wayland, no panel", {false, {}, true, screen, usableArea(screen, screen), {1, 1}}, {1911, 1080 - 49}},
        {"X11 pointer", {false, {}, false, screen, screen, {100, 200}}, {100, 200}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(trayMenuPoint(c.in), c.expected) << c.what;
}

TEST_F(TrayTest, DebugMenuOnlyForExactlyOne)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const struct {
        const char *value;
        bool menu;
    } cases[] = {{"1", true}, {"true", false}, {"01", false}, {"", false}};
    // Both session variables are cleared, so that without the debug menu the pointer rule is the
    // one that applies. The tray is made after the overrides, within their scope.
    for (const auto &c : cases) {
        test::EnvOverride debug("TAVRINE_DEBUG_TRAY_MENU", QByteArray(c.value));
        test::EnvOverride session("XDG_SESSION_TYPE", std::nullopt);
        test::EnvOverride wayland("WAYLAND_DISPLAY", std::nullopt);
        Tray tray;
        QSignalSpy menu(&tray, &Tray::menuRequested);
        if (c.menu) {
            // The spy is attached after construction and still catches the request, so the debug
            // menu has to open from the event loop and not from the constructor.
            ASSERT_TRUE(menu.wait(3000)) << c.value;
            EXPECT_EQ(menu.first().first().toPoint(), screen.bottomRight() + QPoint(-120, -10));
            EXPECT_EQ(tray.cursor(), screen.bottomRight() + QPoint(-120, -10));
        } else {
            // wait() returns false only once the full 1.8 seconds have passed without a signal, so
            // each of the three other values costs that long.
            EXPECT_FALSE(menu.wait(1800)) << c.value;
            EXPECT_EQ(tray.cursor(), QCursor::pos()) << c.value;
        }
    }
}

TEST_F(TrayTest, WaylandSessionWithoutPanelOpensAtTheWorkAreasBottomRight)
{
    test::EnvOverride debug("TAVRINE_DEBUG_TRAY_MENU", std::nullopt);
    // The session type alone has to be enough to count as Wayland.
    test::EnvOverride session("XDG_SESSION_TYPE", QByteArray("wayland"));
    Tray tray;
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QRect area = tray.workArea(screen.center());
    // No host click was made and the debug menu is off, so the Wayland rule is reached. The work
    // area starts at the top of the screen, which counts as no top panel, so y is its bottom edge.
    EXPECT_EQ(tray.cursor(), QPoint(area.right() - 8, area.bottom()));
}

TEST_F(TrayTest, WorkAreaAndGeometry)
{
    Tray tray;
    QScreen *primary = QGuiApplication::primaryScreen();
    // The off-screen platform reserves nothing: 48 pixels for a task bar.
    ASSERT_EQ(primary->availableGeometry(), primary->geometry());
    EXPECT_EQ(tray.workArea(primary->geometry().center()), primary->geometry().adjusted(0, 0, 0, -48));
    // A point that lies on no screen falls back to the primary one.
    EXPECT_EQ(tray.workArea({-50000, -50000}), primary->geometry().adjusted(0, 0, 0, -48));
    // Where a screen reports a reserved part, its answer is taken as it is and no 48 pixels are
    // removed.
    EXPECT_EQ(usableArea({0, 0, 800, 600}, {0, 30, 800, 570}), QRect(0, 30, 800, 570));

    QWindow window;
    tray.setGeometry(&window, {40, 50, 300, 640});
    EXPECT_EQ(window.geometry(), QRect(40, 50, 300, 640));
    // A null window is accepted; the only thing to see is that the call returns.
    tray.setGeometry(nullptr, {1, 2, 3, 4});
}

TEST_F(TrayTest, SettersActOnlyOnChange)
{
    BusPeer watcher({"--watcher", "true"});
    ASSERT_TRUE(watcher.ready());
    Tray tray;
    ASSERT_NE(tray.item(), nullptr);
    // The registration is waited for first, so that the signals counted below come from an item
    // the watcher already knows.
    ASSERT_TRUE(watcher.waitFor("register "));
    QSignalSpy tip(&tray, &Tray::tooltipChanged);
    QSignalSpy connected(&tray, &Tray::connectedChanged);
    QSignalSpy face(&tray, &Tray::memeFaceChanged);
    // These three are the values a new tray starts with, so they must change nothing.
    tray.setTooltip("Tavrine");
    tray.setConnected(false);
    tray.setMemeFace(false);
    // Counts only what has arrived by now. A signal still on its way would show up in the exact
    // counts further down.
    EXPECT_EQ(watcher.count("signal"), 0);
    tray.setTooltip("Tavrine — Berlin");
    tray.setConnected(true);
    tray.setMemeFace(true);
    // Goes through the property system, as the interface does, and repeats a value already set, so
    // it adds no signal.
    tray.setProperty("connected", true);
    EXPECT_EQ(tip.count(), 1);
    EXPECT_EQ(connected.count(), 1);
    EXPECT_EQ(face.count(), 1);
    ASSERT_TRUE(watcher.waitFor("signal NewToolTip"));
    QTest::qWait(300 * test::waitScale());
    // One redraw for the connection and one for the face; the tool tip leaves the icon alone.
    EXPECT_EQ(watcher.count("signal NewIcon"), 2);
    EXPECT_EQ(watcher.count("signal NewToolTip"), 1);
    EXPECT_EQ(tray.item()->dbusToolTip().title, "Tavrine — Berlin");
}

TEST(TrayShield, ColoursFollowTheConnection)
{
    const struct {
        bool connected;
        int size;
        QColor fill;
        QColor outline;
    } cases[] = {
        {true, 64, QColor(0x22, 0xC5, 0x5E), QColor(0x15, 0x80, 0x3D)},
        {false, 64, QColor(Qt::white), QColor(0, 0, 0, 150)},
        {false, 16, QColor(Qt::white), QColor(0, 0, 0, 150)},
    };
    for (const auto &c : cases) {
        const QImage image = Tray::shield(c.connected, c.size).convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(image.size(), QSize(c.size, c.size));
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << "corner";
        // The middle of the shield is plain fill at both sizes, so one pixel is enough to tell the
        // colour.
        EXPECT_EQ(image.pixelColor(c.size / 2, c.size / 2), c.fill) << c.connected << " " << c.size;
        // The outer half of the outline on the shield's left side
        // (x = 4 on the 24 grid), where nothing lies beneath it.
        if (c.size == 64) {
            // At 64 pixels a grid unit is about 2.67 pixels, so the side at x = 4 lies near pixel
            // 10.7 and column 6 is clear of the fill. The column is worked out for this size,
            // which is why 16 is skipped. The tolerance of 2 allows for rounding when colours are
            // blended and converted.
            const QColor edge = image.pixelColor(6, 26);
            EXPECT_NEAR(edge.red(), c.outline.red(), 2);
            EXPECT_NEAR(edge.green(), c.outline.green(), 2);
            EXPECT_NEAR(edge.blue(), c.outline.blue(), 2);
            EXPECT_NEAR(edge.alpha(), c.outline.alpha(), 2);
        }
    }
}

TEST_F(TrayTest, FaceIsTheSilhouetteInTheShieldsColour)
{
    Tray tray;
    // No watcher is started here, so the tray uses the plain icon, whose picture can be read back.
    ASSERT_EQ(tray.item(), nullptr);
    tray.setConnected(true);
    tray.setMemeFace(true);
    const QImage image = tray.fallbackIcon().icon().pixmap(64, 64).toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(image.size(), QSize(64, 64));
    EXPECT_EQ(image.pixelColor(1, 1).alpha(), 0);
    // Inside the face, above the eyes.
    EXPECT_EQ(image.pixelColor(32, 13), QColor(0x22, 0xC5, 0x5E));
    // The face stays on while the connection changes, so the picture must be drawn from both flags
    // each time. The icon is fetched again below, since the image above is a copy.
    tray.setConnected(false);
    const QImage white = tray.fallbackIcon().icon().pixmap(64, 64).toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(white.pixelColor(32, 13), QColor(Qt::white));
}

} // namespace
