import QtQuick
import QtQuick.Templates as T
import QtQuick.Window
import QtTest
import Tavrine

// The settings section against the real controller: every kind of row is
// worked by mouse or keys and its value found in settings.json on disk;
// while connected to a loopback engine server a connection key restarts
// the connection once and an interface key does not; a confirmed traffic
// reset empties traffic.json; the HTTP inbound switched on the inbounds page
// listens in "Local proxy only" mode. Pictures of the questions in both
// languages.
TestCase {
    id: test
    name: "SettingsScreen"
    when: windowShown
    visible: true
    width: 1000
    height: 760

    readonly property string clientId: "3c6e0b8a-9d4f-4e21-b7a5-2f8c1d0e6a93"
    readonly property int engineWait: 30000
    property var screen: null
    // Every state the connection passed through, in order.
    property var states: []

    Component {
        id: screenComponent
        SettingsScreen {
            width: test.width
            height: test.height
            onNavigate: (next) => route = next
        }
    }

    Connections {
        target: App.connection
        function onStatusChanged() {
            test.states.push(App.connection.state);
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

    function row(title) {
        const found = items(screen.page, (i) => i.title === title
                                                && (i.clickable !== undefined || i.selected !== undefined));
        verify(found.length === 1, title + " found " + found.length + " times on " + screen.route);
        return found[0];
    }

    function dialog(name) {
        const search = (object) => {
            if (!object)
                return null;
            if (object.objectName === name)
                return object;
            const list = object.data || [];
            for (let i = 0; i < list.length; ++i) {
                const found = search(list[i]);
                if (found)
                    return found;
            }
            return null;
        };
        const found = search(screen.page);
        verify(found, name);
        return found;
    }

    function button(popup, text) {
        const found = items(popup.contentItem.parent, (i) => i.text === text && i.clicked !== undefined);
        verify(found.length === 1, text);
        return found[0];
    }

    function go(route) {
        screen.route = route;
        verify(TestWaits.frame(screen));
        // The page slides in; clicks wait until it stands still.
        tryCompare(items(screen, (i) => i.objectName === "pageLoader")[0], "x", 0);
    }

    // The stored value as the program wrote it to its data folder.
    function stored(key) {
        const text = TestSupport.readDataFile("settings.json");
        try {
            return JSON.parse(text)[key];
        } catch (e) {
            return undefined;
        }
    }

    function expectStored(key, value) {
        tryVerify(() => stored(key) === value, 3000, key + " = " + JSON.stringify(value) + " on disk, not "
                  + JSON.stringify(stored(key)));
    }

    // Brings the row into the page's view so that a click lands on it, once
    // no row above it is still unfolding and the page has stopped moving.
    function reveal(item) {
        const flick = items(screen.page, (i) => i.objectName === "flick")[0];
        let lastY = NaN;
        tryVerify(() => {
            wait(TestWaits.scaled(50));
            if (flick.moving || items(screen.page, (i) => i.shown !== undefined && i.moving === true).length > 0) {
                lastY = NaN;
                return false;
            }
            const y = item.mapToItem(flick.contentItem, 0, 0).y;
            flick.contentY = Math.max(0, Math.min(y - 80, flick.contentHeight - flick.height));
            const now = item.mapToItem(null, 0, 0).y;
            const still = now === lastY && now >= 0 && now + item.height <= test.height;
            lastY = now;
            return still;
        }, 30000, "the row stands still in view");
        return item;
    }

    function pick(dropdownRow, label) {
        reveal(dropdownRow);
        const box = items(dropdownRow, (i) => i.menuOpen !== undefined)[0];
        mouseClick(box);
        tryCompare(box, "menuOpen", true);
        const entry = items(T.Overlay.overlay, (i) => i.triggered !== undefined && i.visible && i.text === label)[0];
        verify(entry, label + " among " + JSON.stringify(items(T.Overlay.overlay, (i) => i.triggered !== undefined)
                                                          .map((i) => [i.text, i.visible])));
        mouseClick(entry);
        tryCompare(box, "menuOpen", false);
    }

    function typeInto(input, text) {
        mouseClick(input);
        verify(input.activeFocus);
        input.selectAll();
        keyClick(Qt.Key_Delete);
        for (const ch of text)
            keyClick(ch);
    }

    function save(name) {
        const dir = TestSupport.pictureDir();
        if (dir === "")
            return;
        verify(TestWaits.still(test.Window.window.contentItem));
        grabImage(test.Window.window.contentItem).save(dir + "/" + name + ".png");
    }

    function link(name, port) {
        return "vless://" + clientId + "@127.0.0.1:" + port + "?type=tcp&security=none#" + encodeURIComponent(name);
    }

    function init() {
        App.settings.language = "ENGLISH";
    }

    function initTestCase() {
        App.settings.language = "ENGLISH";
        App.settings.theme = "DARK";
        TestSupport.clearData();
        // Nothing of the connection may reach past this machine's loopback.
        App.settings.local_socks_port = TestSupport.freePort();
        App.settings.local_http_port = TestSupport.freePort();
        App.setTunnelMode(false, false);
        screen = screenComponent.createObject(test);
        verify(screen);
        verify(TestWaits.frame(screen));
    }

    function cleanupTestCase() {
        if (screen)
            screen.destroy();
        if (App.connection.state !== 0)
            App.connection.disconnectNow();
        TestSupport.stopEngineServer();
    }

    function test_1_mainPageRows() {
        go("main");
        // Switch, by mouse.
        mouseClick(row("Fragmentation"));
        expectStored("fragment_enabled", true);
        // Drop-down.
        pick(row("Packets"), "1-3");
        expectStored("fragment_packets", "1-3");
        // Text typed with outer spaces is stored trimmed.
        const length = row("Length (min-max)");
        reveal(length);
        typeInto(items(length, (i) => i.input !== undefined)[0].input, "  5-10  ");
        expectStored("fragment_length", "5-10");

        // Switch, by keys: the switch itself takes the focus and Space.
        const mux = row("Multiplexing (mux)");
        reveal(mux);
        const muxSwitch = items(mux, (i) => i.progress !== undefined)[0];
        muxSwitch.forceActiveFocus();
        keyClick(Qt.Key_Space);
        expectStored("mux", true);
        // Number typed, then stepped.
        const tcp = row("TCP connections (-1…1024)");
        tryVerify(() => tcp.height > 0 && tcp.parent.parent.height > 0);
        reveal(tcp);
        typeInto(items(tcp, (i) => i.input !== undefined)[0].input, "16");
        expectStored("mux_concurrency", 16);
        const up = items(tcp, (i) => i.icon === "ChevronUp" && i.step !== undefined)[0];
        mouseClick(up);
        expectStored("mux_concurrency", 17);
    }

    function test_2_noiseEditor() {
        go("main");
        const noise = row("Noise");
        reveal(noise);
        mouseClick(noise);
        expectStored("fragment_noises", true);
        const packets = row("Packet length (min-max), one per line");
        tryVerify(() => packets.parent.parent.height > 0);
        const editor = dialog("noiseEditor");
        for (const language of ["RUSSIAN", "ENGLISH"]) {
            // Texts of the other language wrap otherwise and move the row.
            App.settings.language = language;
            mouseClick(reveal(packets));
            tryCompare(editor, "opened", true);
            save("settings-noise-editor-" + (language === "RUSSIAN" ? "ru" : "en"));
            if (language === "RUSSIAN") {
                mouseClick(button(editor, "Отмена"));
                tryCompare(editor, "visible", false);
            }
        }
        const area = items(editor.contentItem, (i) => i.objectName === "editor")[0];
        verify(area.activeFocus);
        area.selectAll();
        keyClick(Qt.Key_Delete);
        for (const ch of " 1-2 ")
            keyClick(ch);
        keyClick(Qt.Key_Return);
        keyClick(Qt.Key_Return);
        for (const ch of "3-4")
            keyClick(ch);
        mouseClick(button(editor, "Save"));
        tryCompare(editor, "visible", false);
        expectStored("noise_packet", "1-2\n3-4");
        compare(packets.value, "1-2, 3-4");
    }

    function test_3_otherPagesRows() {
        // Radio, by keys.
        go("main");
        mouseClick(row("Ping"));
        compare(screen.route, "ping");
        go("ping");
        const tcp = row("TCP");
        tcp.forceActiveFocus();
        keyClick(Qt.Key_Space);
        expectStored("ping_type", "TCP");
        mouseClick(row("via Proxy GET"));
        expectStored("ping_type", "PROXY_GET");
        // The test address: half-typed text is not stored, a whole URL is.
        const url = items(screen.page, (i) => i.objectName === "urlField")[0];
        reveal(url);
        typeInto(url.input, "http:/x");
        compare(stored("ping_url"), App.settings.ping_url);
        verify(App.settings.ping_url !== "http:/x");
        const address = "http://127.0.0.1:" + TestSupport.httpPort() + "/generate_204";
        typeInto(url.input, " " + address + " ");
        expectStored("ping_url", address);

        // Number, stepped while the field has the focus: it reads what is stored.
        const pingTimeout = items(screen.page, (i) => i.objectName === "timeoutRow")[0];
        reveal(pingTimeout);
        const timeoutField = items(pingTimeout, (i) => i.input !== undefined)[0];
        const start = App.settings.ping_timeout;
        mouseClick(timeoutField.input);
        verify(timeoutField.input.activeFocus);
        mouseClick(items(pingTimeout, (i) => i.icon === "ChevronUp" && i.step !== undefined)[0]);
        expectStored("ping_timeout", start + 1);
        compare(timeoutField.input.text, String(start + 1));
        mouseClick(items(pingTimeout, (i) => i.icon === "ChevronDown" && i.step !== undefined)[0]);
        expectStored("ping_timeout", start);
        compare(timeoutField.input.text, String(start));

        // Slider, by mouse and by keys.
        go("subscriptions");
        const timeout = items(screen.page, (i) => i.objectName === "timeoutRow")[0];
        reveal(timeout);
        const slider = items(timeout, (i) => i.objectName === "slider")[0];
        mouseClick(slider, slider.leftPadding + slider.availableWidth, slider.height / 2);
        expectStored("sub_timeout", 30);
        slider.forceActiveFocus();
        keyClick(Qt.Key_Left);
        expectStored("sub_timeout", 29);
    }

    function test_4_questionPictures() {
        for (const language of ["RUSSIAN", "ENGLISH"]) {
            App.settings.language = language;
            const suffix = language === "RUSSIAN" ? "ru" : "en";
            go("interface");
            const plugin = items(screen.page, (i) => i.objectName === "platformRow")[0];
            const next = App.settings.desktop_qpa === "XCB" ? "Wayland" : "X11 (XCB)";
            pick(plugin, next);
            const restart = dialog("restartQuestion");
            tryCompare(restart, "opened", true);
            save("settings-restart-question-" + suffix);
            mouseClick(button(restart, language === "RUSSIAN" ? "Отмена" : "Cancel"));
            tryCompare(restart, "visible", false);
            expectStored("desktop_qpa", next === "Wayland" ? "WAYLAND" : "XCB");

            go("reset");
            screen.page.ask("serviceReset");
            const question = dialog("resetQuestion");
            tryCompare(question, "opened", true);
            save("settings-reset-question-" + suffix);
            question.close();
            tryCompare(question, "visible", false);
        }
    }

    function test_5_reconnectsOnlyForConnectionKeys() {
        // The engine here carries neither fragmentation nor noise.
        App.settings.fragment_enabled = false;
        App.settings.fragment_noises = false;
        App.settings.mux = false;
        const port = TestSupport.startEngineServer(clientId);
        verify(port > 0, "the loopback engine server is up: " + TestSupport.engineServerProblem());
        App.importText(link("Loopback", port));
        tryVerify(() => App.serverEntries().length === 1, engineWait);
        App.select(App.serverEntries()[0].id);
        states = [];
        App.connection.connectSelected();
        tryVerify(() => App.connection.state === 2 || App.connection.error !== "", engineWait);
        compare(App.connection.error, "");
        compare(App.connection.state, 2);

        // The keys set above were stored before the connect read them, so
        // their late announcements restart nothing; past the reconnect
        // debounce, only what follows is measured.
        wait(TestWaits.scaled(1500));
        compare(states.filter((s) => s === 1).length, 1, "connected once: " + JSON.stringify(states));
        tryCompare(App.connection, "state", 2, engineWait);
        go("main");
        states = [];
        App.consumeMessage();
        pick(row("Theme"), "Light");
        expectStored("theme", "LIGHT");
        // Past the reconnect debounce, the connection has not moved.
        wait(TestWaits.scaled(1500));
        compare(states.filter((s) => s !== 2), [], "stayed connected: " + JSON.stringify(states));
        compare(App.message, "");

        // A restart the user did not ask for is said, not silent.
        pick(row("Preferred IP"), "Auto");
        expectStored("ip_mode", "IPV4_IPV6");
        compare(App.message, "The connection restarts to apply the change");
        tryVerify(() => states.some((s) => s !== 2) && App.connection.state === 2, engineWait, "restarted and back up");
        wait(TestWaits.scaled(1500));
        compare(states.filter((s, i) => s !== 2 && (i === 0 || states[i - 1] === 2)).length, 1,
                "left the connected state once: " + JSON.stringify(states));
        compare(App.connection.error, "");

        // The HTTP inbound's switch remakes the connection too, and says so.
        go("inbounds");
        const http = items(screen.page, (i) => i.objectName === "httpSwitch")[0];
        verify(http, "the HTTP inbound's switch");
        const wasOn = App.settings.local_http;
        states = [];
        App.consumeMessage();
        mouseClick(reveal(http));
        expectStored("local_http", !wasOn);
        compare(App.message, "The connection restarts to apply the change");
        tryVerify(() => states.some((s) => s !== 2) && App.connection.state === 2, engineWait, "restarted and back up");
        App.settings.local_http = wasOn;
        tryVerify(() => App.connection.state === 2, engineWait);
    }

    function test_6_trafficReset() {
        // Traffic through the proxy is counted and saved when the connection ends.
        const page = TestSupport.serveBytes("/bytes", 256 * 1024).replace(/127\.0\.0\.1:\d+/, "site.test");
        TestSupport.fetchThroughProxy(App.settings.local_socks_port, page);
        tryVerify(() => App.trafficSummary.total > 0, 20000, "the traffic was counted");
        App.connection.disconnectNow();
        tryCompare(App.connection, "state", 0, engineWait);
        tryVerify(() => Object.keys(JSON.parse(TestSupport.readDataFile("traffic.json") || "{}")).length > 0, 5000,
                  "traffic.json holds the day");

        go("reset");
        const question = dialog("resetQuestion");
        mouseClick(row("Reset traffic statistics"));
        tryCompare(question, "opened", true);
        compare(question.title, "Reset statistics?");
        mouseClick(button(question, "Reset"));
        tryCompare(question, "visible", false);
        tryVerify(() => Object.keys(JSON.parse(TestSupport.readDataFile("traffic.json") || "{\"x\":1}")).length === 0,
                  5000, "traffic.json is empty: " + TestSupport.readDataFile("traffic.json"));
        compare(App.trafficSummary.total, 0);
        // The connection was not touched.
        compare(App.connection.state, 0);
    }
    // The local HTTP inbound of the last start, or null.
    function lastHttpInbound() {
        const text = TestSupport.readPath(TestSupport.logsDir() + "/last-config.json");
        const inbounds = text ? (JSON.parse(text).inbounds || []) : [];
        return inbounds.find((i) => i.tag === "local-http") || null;
    }

    function test_7_httpInboundInLocalProxyOnlyMode() {
        compare(App.settings.desktop_tunnel_mode, "PROXY_ONLY");
        compare(App.connection.state, 0);
        compare(App.settings.local_http, false);
        const port = Number(App.settings.local_http_port);
        verify(!TestSupport.listens(port), "the test's HTTP port starts free");
        go("inbounds");
        mouseClick(reveal(row("Enable HTTP inbound")));
        expectStored("local_http", true);
        App.connection.connectSelected();
        tryVerify(() => App.connection.state === 2 || App.connection.error !== "", engineWait);
        compare(App.connection.error, "");
        compare(App.connection.state, 2);
        verify(lastHttpInbound(), "last-config.json holds the HTTP inbound");
        compare(lastHttpInbound().port, port);
        compare(lastHttpInbound().protocol, "http");
        tryVerify(() => TestSupport.listens(port), 10000, "the HTTP inbound listens");

        // Switched while connected, as the page says: the connection restarts
        // with it, off and then on again.
        for (const on of [false, true]) {
            wait(TestWaits.scaled(1500));
            states = [];
            mouseClick(reveal(row("Enable HTTP inbound")));
            expectStored("local_http", on);
            tryVerify(() => states.some((s) => s !== 2) && App.connection.state === 2, engineWait,
                      "reconnected: " + JSON.stringify(states));
            compare(App.connection.error, "");
            compare(lastHttpInbound() !== null, on, "the HTTP inbound in last-config.json");
            tryVerify(() => TestSupport.listens(port) === on, 10000, "the HTTP port listens: " + on);
        }
        App.connection.disconnectNow();
        tryCompare(App.connection, "state", 0, engineWait);
        App.settings.local_http = false;
    }
}
