import QtQuick
import QtQuick.Window
import QtTest
import Tavrine

// The logs screen against the real controller: the engine's logs in the
// child core's logs folder read through their last 256 KiB, lines the
// controller logs while it fetches subscriptions from a loopback server
// sorted into their tabs, copying, clearing (the service's log, in a
// folder of the test's own, stays), the engine's log level saved and
// restarting a connection to a loopback engine server, the send dialog on
// the controller's test-mode answer, and the section in the main window,
// whose tabs draw their lines whichever tab was read before.
TestCase {
    id: test
    name: "LogsScreen"
    when: windowShown
    visible: true
    width: 1000
    height: 700

    // The window's colour under the pages, as the main window paints it.
    Rectangle {
        anchors.fill: parent
        color: Theme.window
    }

    readonly property string clientId: "6f0c2a8e-3b7d-4e1f-9a55-0d8c7e2b4f31"
    readonly property int engineWait: 30000
    readonly property int tailBytes: 262144
    property var page: null
    property var mainWindow: null
    property var seenStates: []

    Connections {
        target: App.connection

        function onStatusChanged() {
            test.seenStates = test.seenStates.concat([App.connection.state]);
        }
    }

    Component {
        id: mainComponent
        Main {}
    }

    Component {
        id: pageComponent
        LogsScreen {
            width: test.width
            height: test.height
        }
    }

    function items(root, accept, out) {
        out = out || [];
        if (!root)
            return out;
        if (accept(root))
            out.push(root);
        const kids = root.children || [];
        for (let i = 0; i < kids.length; ++i)
            items(kids[i], accept, out);
        return out;
    }

    function byName(root, name) {
        const found = items(root, (i) => i.objectName === name);
        verify(found.length > 0, name);
        return found[0];
    }

    function link(name, port) {
        return "vless://" + clientId + "@127.0.0.1:" + port + "?type=tcp&security=none#" + encodeURIComponent(name);
    }

    function save(name) {
        const dir = TestSupport.pictureDir();
        if (dir === "")
            return;
        // The tab pill and the page's fade have ended.
        wait(TestWaits.scaled(300));
        verify(TestWaits.frame(test.Window.window.contentItem));
        grabImage(test.Window.window.contentItem).save(dir + "/" + name + ".png");
    }

    function showTab(key) {
        mouseClick(byName(page, "tab_" + key));
        compare(page.tab, key);
    }

    function menuEntry(name) {
        mouseClick(byName(page, "menuButton"));
        tryCompare(page.menu, "opened", true);
        return byName(page.menu.contentItem, name);
    }

    function engineLog(name) {
        return TestSupport.logsDir() + "/" + name;
    }

    function initTestCase() {
        App.settings.language = "ENGLISH";
        TestSupport.clearData();
        // Nothing of the connection may reach past this machine's loopback.
        App.settings.local_socks_port = TestSupport.freePort();
        App.settings.local_http_port = TestSupport.freePort();
        App.setTunnelMode(false, false);
        page = pageComponent.createObject(test);
        verify(page);
        verify(TestWaits.frame(page));
    }

    function cleanupTestCase() {
        if (page)
            page.destroy();
        if (App.connection.state !== 0)
            App.connection.disconnectNow();
        TestSupport.stopEngineServer();
    }

    function cleanup() {
        if (mainWindow)
            mainWindow.destroy();
        mainWindow = null;
        if (page.menu.opened)
            page.menu.close();
        tryCompare(page.menu, "visible", false);
        wait(TestWaits.scaled(350));
    }

    // A long file shows from its first whole line inside the last 256 KiB;
    // without a line break there, nothing.
    function test_1_engineLogTail() {
        const lines = [];
        let size = 0;
        for (let i = 0; size < tailBytes + 40000; ++i) {
            const line = "2026/12/18 08:00:00 [Info] line " + i + " " + "x".repeat(i % 70);
            lines.push(line);
            size += line.length + 1;
        }
        const text = lines.join("\n") + "\n";
        verify(TestSupport.writePath(engineLog("engine-error.log"), text));
        const cut = text.length - tailBytes;
        const want = text.substring(text.indexOf("\n", cut) + 1);
        verify(text[cut - 1] !== "\n", "the cut falls inside a line");
        showTab("core");
        compare(page.text, want);
        compare(byName(page, "logText").text, want);
        verify(page.text.startsWith("2026/12/18"));

        verify(TestSupport.writePath(engineLog("engine-error.log"), "first\n" + "y".repeat(tailBytes + 10)));
        tryVerify(() => page.text === "", 3000, "read again by the timer");
        verify(byName(page, "empty").visible);
        compare(byName(page, "empty").text, "Nothing yet");
    }

    function test_2_linesLandInTheirTabs() {
        const good = TestSupport.serve("/logs-sub", Qt.btoa([link("One", 9001), link("Two", 9002)].join("\n")));
        App.addSubscription(good, "Multi\nline", false, false);
        tryVerify(() => App.readLog("app").indexOf(": 2 servers") >= 0, engineWait);
        App.addSubscription("http://127.0.0.1:" + TestSupport.httpPort() + "/nothing-here", "", false, false);
        tryVerify(() => App.readLog("app").indexOf("] [SUBSCRIPTION] ERROR: ") >= 0, engineWait);

        showTab("subscriptions");
        const lines = page.text.split("\n");
        verify(lines.length >= 3, page.text);
        verify(lines.every((l) => l.indexOf("] [SUBSCRIPTION]") >= 0), page.text);
        verify(lines.some((l) => l.indexOf("adding subscription 127.0.0.1") >= 0), page.text);
        verify(lines.some((l) => l.indexOf("] [SUBSCRIPTION] ERROR: subscription not added") >= 0), page.text);
        // The two-line entry shows by its first line; the second carries no tag.
        verify(lines.some((l) => l.endsWith("subscription Multi")), page.text);
        verify(App.readLog("app").indexOf("subscription Multi\nline: 2 servers") >= 0);
        verify(page.text.indexOf("line: 2 servers") < 0);
        save("logs-subscriptions-en");

        showTab("app");
        compare(page.text, App.readLog("app"));
        verify(page.text.indexOf("] [INIT]") >= 0);

        // Copy takes exactly what the tab shows.
        showTab("subscriptions");
        mouseClick(menuEntry("copyEntry"));
        compare(App.clipboardText(), page.text);
        compare(App.clipboardText(), byName(page, "logText").text);
    }

    function test_3_clearKeepsTheServiceLog() {
        verify(TestSupport.writePath(TestSupport.serviceLogsDir() + "/service.log", "[18.12 08:00:00] service up\n"));
        verify(TestSupport.writePath(engineLog("engine-error.log"), "2026/12/18 error line\n"));
        verify(TestSupport.writePath(engineLog("engine-access.log"), "2026/12/18 accepted tcp:site.test:80\n"));
        showTab("service");
        compare(page.text, "[18.12 08:00:00] service up\n");
        save("logs-service-en");
        showTab("access");
        compare(page.text, "2026/12/18 accepted tcp:site.test:80\n");
        verify(TestSupport.readPath(engineLog("app.log")).length > 0);

        mouseClick(menuEntry("clearEntry"));
        compare(page.text, "");
        compare(TestSupport.readPath(engineLog("app.log")), "");
        compare(TestSupport.readPath(engineLog("engine-error.log")), "");
        compare(TestSupport.readPath(engineLog("engine-access.log")), "");
        compare(TestSupport.readPath(TestSupport.serviceLogsDir() + "/service.log"), "[18.12 08:00:00] service up\n");
        showTab("service");
        compare(page.text, "[18.12 08:00:00] service up\n");
    }

    function test_4_levelIsSavedAndRestartsTheConnectionOnce() {
        const port = TestSupport.startEngineServer(clientId);
        verify(port > 0, "the loopback engine server is up: " + TestSupport.engineServerProblem());
        App.importText(link("Loopback", port));
        tryVerify(() => TestSupport.servers().some((s) => s.name === "Loopback"), engineWait);
        App.select(TestSupport.servers().find((s) => s.name === "Loopback").id);
        App.connection.connectSelected();
        tryCompare(App.connection, "state", 2, engineWait);

        seenStates = [];
        const before = App.connection.since;

        mouseClick(menuEntry("level_debug"));
        compare(App.settings.core_log_level, "debug");
        tryVerify(() => String(TestSupport.readPath(TestSupport.filePath("Tavrine/settings.json")))
                  .indexOf("\"core_log_level\":\"debug\"") >= 0, 3000, "saved in settings.json");
        tryVerify(() => App.connection.state === 2 && App.connection.since !== before, engineWait, "reconnected");
        wait(TestWaits.scaled(2000));
        compare(seenStates.filter((s) => s === 2).length, 1, JSON.stringify(seenStates));
        compare(App.connection.state, 2);

        // The engine now writes its lines at the new level into the core tab.
        showTab("core");
        tryVerify(() => page.text.indexOf("[Debug]") >= 0, 5000, "debug lines of the restarted engine");
        save("logs-core-en");
        showTab("tunnel");
        save("logs-tunnel-en");
        showTab("access");
        save("logs-access-en");
        App.connection.disconnectNow();
        tryCompare(App.connection, "state", 0, engineWait);
    }

    function test_5_pictures() {
        showTab("app");
        save("logs-app-en");
        App.settings.language = "RUSSIAN";
        for (const key of ["app", "core", "tunnel", "access", "subscriptions", "service"]) {
            showTab(key);
            save("logs-" + key + "-ru");
        }
        App.settings.language = "ENGLISH";
    }

    // How many pixels of the view's top left differ from the card under it:
    // the text drawn there, as a person sees it.
    function inkShown(view, screen) {
        const root = screen ? screen.Window.window.contentItem : test.Window.window.contentItem;
        verify(TestWaits.frame(root));
        const image = grabImage(root);
        const at = view.mapToItem(root, 0, 0);
        const cardItem = byName(screen || page, "logCard");
        const card = cardItem.mapToItem(root, 0, 0);
        // Inside the card, clear of its rounded corners and of the lines.
        const ground = image.pixel(card.x + cardItem.width - 20, card.y + cardItem.height / 2);
        let ink = 0;
        for (let y = Math.round(at.y); y < Math.round(at.y) + 40; ++y)
            for (let x = Math.round(at.x); x < Math.round(at.x) + 300; x += 2)
                if (!Qt.colorEqual(image.pixel(x, y), ground))
                    ++ink;
        return ink;
    }

    // Opened after a long tab read at its end, the tunnel's few lines show at
    // once, not a view scrolled past them; a long tunnel tab shows its end.
    function test_7_tunnelTabShowsItsLines() {
        const lines = [];
        for (let i = 0; i < 600; ++i)
            lines.push("2026/12/18 08:00:00 [Info] line " + i + (i % 200 === 7 ? " tun device ready" : ""));
        verify(TestSupport.writePath(engineLog("engine-error.log"), lines.join("\n") + "\n"));
        verify(TestSupport.writePath(engineLog("engine-access.log"), lines.join("\n").replace(/tun/g, "") + "\n"));
        const view = byName(page, "logView");
        const inView = () => view.contentY >= 0 && view.contentY <= Math.max(0, view.contentHeight - view.height) + 1;
        for (const first of ["core", "access"]) {
            showTab(first);
            tryVerify(() => view.contentHeight > view.height && view.contentY > 0, 3000, "long " + first + " at its end");
            showTab("tunnel");
            verify(page.text.indexOf("line 7 tun device ready") >= 0, page.text);
            tryVerify(inView, 2000, "the tunnel's lines are in view after " + first + ": " + view.contentY + " of "
                      + view.contentHeight);
            wait(TestWaits.scaled(100));
            verify(inView(), "and stay there: " + view.contentY);
            compare(view.contentY, Math.max(0, view.contentHeight - view.height));
            verify(inkShown(view) > 50, "the lines are drawn after " + first + ": " + inkShown(view));
        }
        save("logs-tunnel-after-core-en");

        // A long tunnel tab, opened from a short one, shows its last lines.
        verify(TestSupport.writePath(engineLog("engine-error.log"), lines.join(" tun\n") + "\n"));
        verify(TestSupport.writePath(engineLog("engine-access.log"), ""));
        for (const first of ["access", "app"]) {
            showTab(first);
            showTab("tunnel");
            tryVerify(() => view.contentHeight > view.height && Math.abs(view.contentY + view.height
                      - view.contentHeight) < 1, 3000, "at the end after " + first);
            wait(TestWaits.scaled(100));
            verify(inkShown(view) > 50, "the last lines are drawn after " + first + ": " + inkShown(view));
        }
        save("logs-tunnel-long-en");

        // A very wide line among them, as a route list logs.
        verify(TestSupport.writePath(engineLog("engine-error.log"), lines.join(" tun\n") + "\n[Info] tun routes "
                                     + "10.0.0.0/8 ".repeat(3000) + "\n" + lines.slice(0, 40).join(" tun\n") + "\n"));
        showTab("access");
        showTab("tunnel");
        tryVerify(() => view.contentHeight > view.height && Math.abs(view.contentY + view.height
                  - view.contentHeight) < 1, 3000, "at the end with a wide line");
        wait(TestWaits.scaled(100));
        verify(inkShown(view) > 50, "drawn with a wide line: " + inkShown(view));
        save("logs-tunnel-wide-en");
    }

    // The logs section of the main window at its own size, driven by clicks
    // as a person drives it: a tab opened after a long one read at its end
    // draws its lines, whether it reads the engine's files, the program's
    // log or both.
    function test_8_windowDrawsEachTabAfterALongOne_data() {
        return [{ tag: "en", language: "ENGLISH", logs: "Logs" }, { tag: "ru", language: "RUSSIAN", logs: "Логи" }];
    }

    function test_8_windowDrawsEachTabAfterALongOne(data) {
        const lines = [];
        for (let i = 0; i < 1000; ++i)
            lines.push("2026/12/18 08:00:00 [Info] [" + i + "] "
                       + (i % 490 === 10 ? "proxy/tun: tun device ready" : "transport/internet/tcp: dialing to 192.0.2.1"));
        verify(TestSupport.writePath(engineLog("engine-error.log"), lines.join("\n") + "\n"));
        verify(TestSupport.writePath(engineLog("engine-access.log"), lines.join("\n").replace(/tun/g, "") + "\n"));
        verify(TestSupport.writePath(TestSupport.serviceLogsDir() + "/service.log", "[18.12 08:00:00] service up\n"));
        // A few lines of the program's log for its own tabs.
        App.addSubscription("http://127.0.0.1:" + TestSupport.httpPort() + "/nothing-here", "", false, false);
        tryVerify(() => App.readLog("app").indexOf("] [SUBSCRIPTION] ERROR: ") >= 0, engineWait);
        App.settings.desktop_onboarded = true;
        App.settings.language = data.language;
        App.consumeMessage();
        const window = mainWindow = mainComponent.createObject(test);
        verify(window);
        verify(TestWaits.frame(window.contentItem));
        const rail = items(window.contentItem, (i) => i.label === data.logs && i.railExpanded !== undefined);
        compare(rail.length, 1);
        mouseClick(rail[0]);
        let screen = null;
        tryVerify(() => (screen = items(window.contentItem, (i) => i.tabKeys !== undefined && i.visible)[0]) !== undefined,
                  5000, "the logs section");
        const view = byName(screen, "logView");
        const open = (key) => {
            mouseClick(byName(screen, "tab_" + key));
            compare(screen.tab, key);
            tryVerify(() => view.visible && Math.abs(view.contentY - Math.max(0, view.contentHeight - view.height)) < 1,
                      3000, key + " at its end: " + view.contentY + " of " + view.contentHeight);
            wait(TestWaits.scaled(100));
        };
        for (const [from, to] of [["core", "tunnel"], ["access", "tunnel"], ["core", "subscriptions"],
                                  ["access", "service"], ["tunnel", "core"], ["app", "tunnel"]]) {
            open(from);
            verify(inkShown(view, screen) > 50, from + " is drawn");
            open(to);
            verify(screen.text.split("\n").length < 40 || to === "core", to + ": " + screen.text.length);
            verify(inkShown(view, screen) > 50, to + " is drawn after " + from + ": " + inkShown(view, screen));
            if (to === "tunnel" && from === "core" && TestSupport.pictureDir() !== "") {
                wait(TestWaits.scaled(300));
                grabImage(window.contentItem).save(TestSupport.pictureDir() + "/logs-window-tunnel-after-core-"
                                                   + data.tag + ".png");
            }
        }
        App.settings.language = "ENGLISH";
    }

    function test_6_sendDialogShowsAndCopiesTheCode() {
        compare(App.telemetryEnabled, false);
        verify(!byName(page.menu.contentItem, "sendEntry").visible);
        const dialog = page.sendDialog;
        dialog.open();
        tryCompare(dialog, "opened", true);
        mouseClick(byName(dialog.contentItem, "sendButton"));
        tryCompare(dialog, "code", "TEST-CODE");
        compare(byName(dialog.contentItem, "code").text, "TEST-CODE");
        mouseClick(byName(dialog.contentItem, "copyButton"));
        compare(App.clipboardText(), "TEST-CODE");
        save("send-logs-controller-en");
        dialog.close();
        tryCompare(dialog, "visible", false);
    }
}
