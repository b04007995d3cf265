import QtQuick
import QtQuick.Window
import QtTest
import Tavrine

// The tray menu window under Xvfb against the stand-in controller: where
// it places itself, how it closes, what its status part, its two levels
// and its actions show and call; pictures in both languages and themes.
TestCase {
    id: test
    name: "TrayMenu"
    when: windowShown
    visible: true
    width: 400
    height: 300

    property var menu: null

    Component {
        id: menuComponent
        TrayMenu {}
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

    function byName(name) {
        const found = items(menu.contentItem, (i) => i.objectName === name);
        verify(found.length > 0, name);
        return found[0];
    }

    function shown(item) {
        for (let i = item; i; i = i.parent) {
            if (!i.visible)
                return false;
        }
        return true;
    }

    // Rows of the menu that show, top to bottom, as their labels.
    function rowTexts(root) {
        return items(root, (i) => i.opens !== undefined && i.pingId !== undefined && shown(i))
            .sort((a, b) => a.mapToItem(null, 0, 0).y - b.mapToItem(null, 0, 0).y)
            .map((r) => r.text);
    }

    function row(text) {
        const found = items(menu.contentItem, (i) => i.opens !== undefined && i.text === text && shown(i));
        verify(found.length > 0, text);
        return found[0];
    }

    function text(root, t) {
        return items(root, (i) => i.text === t && i.font !== undefined && shown(i))[0];
    }

    function rows(count, flags) {
        const list = [{ kind: "header", groupId: "sub0", title: "Alpha", count: count }];
        for (let i = 0; i < count; ++i)
            list.push({ kind: "server", profileId: "s" + i, name: "Server " + (i + 1), flag: flags ? "de" : "" });
        list.push({ kind: "header", groupId: "manual", title: "My servers", count: 1 });
        list.push({ kind: "server", profileId: "m0", name: "Home", flag: "" });
        return list;
    }

    function openAtScreenCorner() {
        Tray.testWorkArea = Qt.rect(0, 0, 1280, 752);
        menu.openAt(Qt.point(1220, 740));
        tryCompare(menu, "visible", true);
        tryCompare(byName("trayCard"), "opacity", 1);
    }

    function close() {
        if (menu.visible) {
            menu.dismiss();
            tryCompare(menu, "visible", false);
        }
        // Lets the focus change of the hide arrive before a next opening.
        wait(TestWaits.scaled(50));
    }

    // The card follows a change of level with its own animation.
    function openGroup(id, title) {
        menu.openGroup(id, title);
        wait(TestWaits.scaled(350));
    }

    function initTestCase() {
        App.settings.language = "ENGLISH";
        App.settings.theme = "DARK";
        App.servers.setRows(rows(20, true));
        menu = menuComponent.createObject(test);
        verify(menu);
    }

    function init() {
        App.connection.put("state", 0);
        App.connection.statusChanged();
        App.put("selectedId", "");
        App.settings.desktop_tunnel_mode = "TUN";
        App.settings.desktop_ui_scale = 100;
        App.clearCalls();
    }

    function cleanup() {
        close();
        Tray.testWorkArea = Qt.rect(0, 0, 0, 0);
    }

    function cleanupTestCase() {
        menu.destroy();
    }

    function test_window() {
        openAtScreenCorner();
        compare(menu.transientParent, null);
        verify(menu.flags & Qt.Tool);
        verify(menu.flags & Qt.FramelessWindowHint);
        verify(menu.flags & Qt.WindowStaysOnTopHint);
        compare(!!(menu.flags & Qt.X11BypassWindowManagerHint), Qt.platform.pluginName === "xcb");
        compare(menu.color, Qt.rgba(0, 0, 0, 0));
    }

    function test_placement_data() {
        return [
            { tag: "tray at the bottom right", area: Qt.rect(0, 0, 1280, 752), at: Qt.point(1200, 740),
              rect: Qt.rect(908, 96, 300, 640), downwards: false },
            { tag: "tray in a top panel", area: Qt.rect(0, 30, 1280, 770), at: Qt.point(1200, 34),
              rect: Qt.rect(908, 38, 300, 640), downwards: true },
            { tag: "anchor below the work area", area: Qt.rect(0, 0, 1280, 752), at: Qt.point(1220, 772),
              rect: Qt.rect(928, 112, 300, 640), downwards: false },
            { tag: "anchor right of the work area", area: Qt.rect(0, 0, 1000, 752), at: Qt.point(1100, 700),
              rect: Qt.rect(700, 56, 300, 640), downwards: false },
            { tag: "small work area", area: Qt.rect(100, 50, 800, 500), at: Qt.point(850, 540),
              rect: Qt.rect(558, 50, 300, 500), downwards: false }
        ];
    }

    function test_placement(data) {
        Tray.testWorkArea = data.area;
        menu.openAt(data.at);
        tryCompare(menu, "visible", true);
        // Placed again after showing; still in the same place.
        wait(TestWaits.scaled(200));
        compare(Qt.rect(menu.x, menu.y, menu.width, menu.height), data.rect);
        compare(menu.downwards, data.downwards);
        const card = byName("trayCard");
        tryCompare(card, "opacity", 1);
        tryCompare(card, "scale", 1);
        // The card lies next to the tray and grows from that corner.
        if (data.downwards) {
            compare(card.y, 6);
            compare(card.transformOrigin, Item.TopRight);
        } else {
            tryCompare(card, "y", menu.height - 6 - card.height);
            compare(card.transformOrigin, Item.BottomRight);
        }
    }

    function test_zoomWhileOpenPlacesAgain() {
        openAtScreenCorner();
        compare(Qt.rect(menu.x, menu.y, menu.width, menu.height), Qt.rect(928, 96, 300, 640));
        App.settings.desktop_ui_scale = 110;
        // 330 wide and 704 high, its bottom still 4 above the tray.
        tryCompare(menu, "width", 330);
        compare(Qt.rect(menu.x, menu.y, menu.width, menu.height), Qt.rect(898, 32, 330, 704));
    }

    function test_closing() {
        openAtScreenCorner();
        const card = byName("trayCard");
        menu.dismiss();
        compare(card.opacity, 0);
        verify(menu.visible);
        // A second dismiss while closing starts nothing more; the window
        // goes a moment later (40 ms, later on a loaded machine).
        wait(25); // inside the 40 ms, so not stretched
        menu.dismiss();
        compare(card.opacity, 0);
        tryCompare(menu, "visible", false, 2000);

        // Reopened within the 40 ms: it stays, with the appear animation.
        openAtScreenCorner();
        menu.dismiss();
        wait(10);
        menu.openAt(Qt.point(1220, 740));
        wait(TestWaits.scaled(120));
        verify(menu.visible);
        tryCompare(card, "opacity", 1);

        // Losing activation closes it.
        test.Window.window.requestActivate();
        tryCompare(menu, "visible", false, 2000);
    }

    function test_clickBesideTheCardCloses() {
        App.servers.setRows([]);
        openAtScreenCorner();
        // Above the card, where the window is transparent.
        mouseClick(menu.contentItem, 150, 10);
        tryCompare(menu, "visible", false);
        App.servers.setRows(rows(20, true));
    }

    function test_status_data() {
        return [
            { tag: "not connected", state: 0, mode: "TUN", provider: "ENGINE", status: "Not connected",
              modeText: "TUN - Xray TUN", selection: "Choose a server", disconnect: false },
            { tag: "connecting", state: 1, mode: "MIXED", provider: "SINGBOX", status: "Connecting…",
              modeText: "Mixed", selection: "Server 3", disconnect: false },
            { tag: "disconnecting", state: 3, mode: "SYSTEM_PROXY", provider: "TUN2PROXY", status: "Disconnecting…",
              modeText: "Proxy", selection: "Server 3", disconnect: true },
            { tag: "unknown mode", state: 0, mode: "SOMETHING", provider: "", status: "Not connected",
              modeText: "Local proxy only", selection: "Choose a server", disconnect: false },
            { tag: "TUN by a provider", state: 0, mode: "TUN", provider: "TUN2PROXY", status: "Not connected",
              modeText: "TUN - tun2proxy", selection: "Choose a server", disconnect: false }
        ];
    }

    function test_status(data) {
        App.put("selectedId", "s2");
        App.put("selectedName", "Server 3");
        App.put("selectedFlag", "de");
        App.settings.desktop_tunnel_mode = data.mode;
        App.settings.desktop_tun_provider = data.provider;
        App.connection.put("state", data.state);
        App.connection.statusChanged();
        openAtScreenCorner();
        compare(byName("stateText").text, data.status);
        compare(byName("modeText").text, data.modeText);
        compare(byName("selectionText").text, data.selection);
        // The prompt at the row's start; a server after its flag.
        compare(byName("selectionText").x, data.selection === "Choose a server" ? 6 : 36);
        compare(shown(byName("disconnectButton")), data.disconnect);
        App.settings.desktop_tun_provider = "ENGINE";
    }

    function test_connectedClockCounts() {
        App.put("selectedId", "s2");
        App.put("selectedName", "Server 3");
        App.connection.put("since", Date.now() - (3600 + 2 * 60 + 5) * 1000);
        App.connection.put("state", 2);
        App.connection.statusChanged();
        openAtScreenCorner();
        const state = byName("stateText");
        verify(/^Connected · 01:02:0[56]$/.test(state.text), state.text);
        tryVerify(() => state.text.endsWith("01:02:07"), 3000);
        verify(shown(byName("disconnectButton")));
        compare(byName("selectionText").text, "Server 3");

        // The Disconnect button toggles; while disconnecting it ignores clicks.
        const toggles = () => App.calls.filter((c) => c === "connection.toggle").length;
        mouseClick(byName("disconnectButton"), 100, 24);
        compare(toggles(), 1);
        App.connection.put("state", 3);
        compare(byName("stateText").text, "Disconnecting…");
        verify(shown(byName("disconnectButton")));
        mouseClick(byName("disconnectButton"), 100, 24);
        compare(toggles(), 1);
    }

    function test_groupsAndServers() {
        openAtScreenCorner();
        compare(byName("subscriptionsCaption").text, "Subscriptions");
        compare(rowTexts(byName("groupList")), ["Alpha", "My servers"]);
        const alpha = row("Alpha");
        compare(alpha.trailingText, "20");
        verify(alpha.opens);

        App.put("selectedId", "s9");
        mouseClick(alpha);
        wait(TestWaits.scaled(350));
        compare(menu.groupId, "sub0");
        compare(menu.groupTitle, "Alpha");
        compare(menu.servers.length, 20);
        // The tenth is selected: the eighth is on top, the tenth third.
        const list = byName("serverList");
        compare(list.height, 238);
        tryCompare(list, "contentY", 7 * 34);
        compare(list.count, 20);
        verify(row("Server 10").chosen);
        compare(row("Server 1").showFlag, true);

        // A click selects; the chosen row follows, the menu stays open.
        mouseClick(row("Server 11"));
        compare(App.selectedId, "s10");
        verify(row("Server 11").chosen);
        verify(!row("Server 10").chosen);
        verify(menu.visible);

        // Ping test inside a group tests that group only.
        mouseClick(row("Ping test"));
        verify(App.calls.indexOf("pingGroup|sub0") >= 0, App.calls);

        // Back to the first level, where it tests every server.
        mouseClick(row("Alpha"));
        wait(TestWaits.scaled(350));
        compare(menu.groupId, "");
        compare(menu.servers.length, 0);
        mouseClick(row("Ping test"));
        verify(App.calls.indexOf("pingAll") >= 0, App.calls);
    }

    function test_lastServerSelectedScrollsToTheEnd() {
        App.servers.setRows(rows(10, false));
        App.put("selectedId", "s9");
        openAtScreenCorner();
        openGroup("sub0", "Alpha");
        const list = byName("serverList");
        tryCompare(list, "contentY", 3 * 34);
        App.put("selectedId", "s1");
        openGroup("sub0", "Alpha");
        tryCompare(list, "contentY", 0);
        App.servers.setRows(rows(20, true));
    }

    function test_modeSwitch_data() {
        return [
            { tag: "TUN, Proxy", mode: "TUN", half: "Proxy", written: "MIXED" },
            { tag: "TUN, TUN", mode: "TUN", half: "TUN", written: "PROXY_ONLY" },
            { tag: "MIXED, Proxy", mode: "MIXED", half: "Proxy", written: "TUN" },
            { tag: "MIXED, TUN", mode: "MIXED", half: "TUN", written: "SYSTEM_PROXY" },
            { tag: "SYSTEM_PROXY, Proxy", mode: "SYSTEM_PROXY", half: "Proxy", written: "PROXY_ONLY" },
            { tag: "SYSTEM_PROXY, TUN", mode: "SYSTEM_PROXY", half: "TUN", written: "MIXED" },
            { tag: "PROXY_ONLY, Proxy", mode: "PROXY_ONLY", half: "Proxy", written: "SYSTEM_PROXY" },
            { tag: "PROXY_ONLY, TUN", mode: "PROXY_ONLY", half: "TUN", written: "TUN" }
        ];
    }

    function test_modeSwitch(data) {
        App.settings.desktop_tunnel_mode = data.mode;
        openAtScreenCorner();
        openGroup("sub0", "Alpha");
        const proxy = byName("proxyHalf");
        const tun = byName("tunHalf");
        const on = (half) => half.color.a > 0.5;
        tryVerify(() => on(proxy) === (data.mode === "MIXED" || data.mode === "SYSTEM_PROXY"));
        tryVerify(() => on(tun) === (data.mode === "MIXED" || data.mode === "TUN"));
        const label = text(proxy, "Proxy");
        compare(label.font.pixelSize, 12);
        mouseClick(data.half === "Proxy" ? proxy : tun);
        compare(App.settings.desktop_tunnel_mode, data.written);
    }

    function test_connectButton_data() {
        return [
            { tag: "disconnected", state: 0, label: "Connect", icon: "Power", enabled: true },
            { tag: "connecting", state: 1, label: "Disconnect", icon: "Power", enabled: false },
            { tag: "connected", state: 2, label: "Disconnect", icon: "ShieldCheck", enabled: true }
        ];
    }

    function test_connectButton(data) {
        App.connection.put("state", data.state);
        App.connection.statusChanged();
        openAtScreenCorner();
        openGroup("sub0", "Alpha");
        const button = byName("connectButton");
        verify(text(button, data.label), data.label);
        compare(byName("connectIcon").icon, data.icon);
        compare(byName("connectIcon").active, data.state === 1);
        verify(!shown(byName("disconnectButton")), "no first-level button inside a group");
        mouseClick(button);
        compare(App.calls.filter((c) => c === "connection.toggle").length, data.enabled ? 1 : 0);
    }

    function test_actions() {
        const opened = signalSpy.createObject(test, { target: menu, signalName: "openApp" });
        openAtScreenCorner();
        compare(rowTexts(menu.contentItem).slice(-3), ["Ping test", "Open Tavrine", "Exit"]);
        verify(row("Exit").danger);
        mouseClick(row("Open Tavrine"));
        compare(opened.count, 1);
        tryCompare(menu, "visible", false);
        openAtScreenCorner();
        mouseClick(row("Exit"));
        verify(App.calls.indexOf("quit") >= 0);
        opened.destroy();
    }

    function test_russianTexts() {
        App.settings.language = "RUSSIAN";
        openAtScreenCorner();
        compare(byName("stateText").text, "Не подключено");
        compare(rowTexts(menu.contentItem).slice(-3), ["Тест пинга", "Открыть Tavrine", "Выход"]);
        openGroup("sub0", "Alpha");
        verify(text(byName("modeSwitch"), "Прокси"));
        verify(text(byName("connectButton"), "Подключить"));
        App.settings.language = "ENGLISH";
    }

    // Pictures of the three states in both languages and themes.
    function test_pictures() {
        const dir = TestSupport.pictureDir();
        if (dir === "")
            skip("no picture folder");
        App.put("selectedId", "s2");
        App.put("selectedName", "Server 3");
        App.put("selectedFlag", "de");
        App.put("pings", { s0: 84, s1: 512, s2: 1200, s3: -1 });
        App.put("pingRevision", App.pingRevision + 1);
        // A menu that no synthetic click has left a row lit in.
        const used = menu;
        menu = menuComponent.createObject(test);
        for (const theme of ["DARK", "LIGHT"]) {
            for (const language of ["ENGLISH", "RUSSIAN"]) {
                App.settings.theme = theme;
                App.settings.language = language;
                const tag = theme.toLowerCase() + "-" + (language === "ENGLISH" ? "en" : "ru");
                for (const step of ["first", "group", "connected"]) {
                    App.connection.put("state", step === "connected" ? 2 : 0);
                    App.connection.put("since", Date.now() - 754000);
                    App.connection.statusChanged();
                    openAtScreenCorner();
                    if (step === "group")
                        openGroup("sub0", "Alpha");
                    wait(TestWaits.scaled(500));
                    verify(TestWaits.frame(menu.contentItem));
                    grabImage(menu.contentItem).save(dir + "/tray-" + step + "-" + tag + ".png");
                    close();
                }
            }
        }
        menu.destroy();
        menu = used;
        App.settings.theme = "DARK";
        App.settings.language = "ENGLISH";
    }

    Component {
        id: signalSpy
        SignalSpy {}
    }
}
