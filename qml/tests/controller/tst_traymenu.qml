import QtQuick
import QtQuick.Window
import QtTest
import Tavrine

// The tray menu against the real controller: subscriptions from a loopback
// server list pinned ones first and the hand-added servers last; a long
// group opens scrolled to its selected server; the mode switch writes the
// settings file; Connect goes through the real child core to a loopback
// engine server, and a click on another server moves the connection.
TestCase {
    id: test
    name: "TrayMenuController"
    when: windowShown
    visible: true
    width: 400
    height: 300

    readonly property string clientId: "1b2d6c0e-8f41-4d53-a1a7-5d0f3e9c2b64"
    readonly property int engineWait: 30000
    property var menu: null
    property int enginePort: 0

    Component {
        id: menuComponent
        TrayMenu {}
    }

    function link(name, port) {
        return "vless://" + clientId + "@127.0.0.1:" + port + "?type=tcp&security=none#" + encodeURIComponent(name);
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

    function shown(item) {
        for (let i = item; i; i = i.parent) {
            if (!i.visible)
                return false;
        }
        return true;
    }

    function byName(name) {
        const found = items(menu.contentItem, (i) => i.objectName === name);
        verify(found.length > 0, name);
        return found[0];
    }

    function rowsOf(root) {
        return items(root, (i) => i.opens !== undefined && i.pingId !== undefined && shown(i))
            .sort((a, b) => a.mapToItem(null, 0, 0).y - b.mapToItem(null, 0, 0).y);
    }

    function row(text) {
        const found = rowsOf(menu.contentItem).filter((r) => r.text === text);
        verify(found.length > 0, text);
        return found[0];
    }

    function addSubscription(path, name, names) {
        const url = TestSupport.serve(path, Qt.btoa(names.map((n, i) => link(n, 9000 + i)).join("\n")));
        const before = TestSupport.servers().length;
        App.addSubscription(url, name, false, false);
        tryVerify(() => TestSupport.servers().length === before + names.length, engineWait, name);
    }

    function open() {
        const area = Tray.workArea(Qt.point(0, 0));
        menu.openAt(Qt.point(area.x + area.width - 60, area.y + area.height - 10));
        tryCompare(menu, "visible", true);
    }

    // A click that changes the level: the card follows with its own
    // animation before the next click.
    function enter(text) {
        mouseClick(row(text));
        wait(TestWaits.scaled(350));
    }

    function idOf(name) {
        return TestSupport.servers().find((s) => s.name === name).id;
    }

    function initTestCase() {
        App.settings.language = "ENGLISH";
        TestSupport.clearData();
        App.settings.local_socks_port = TestSupport.freePort();
        App.settings.local_http_port = TestSupport.freePort();
        App.setTunnelMode(false, false);

        addSubscription("/alpha", "Alpha", ["🇳🇱 Amsterdam", "🇫🇮 Helsinki"]);
        const beta = [];
        for (let i = 1; i <= 20; ++i)
            beta.push("Beta " + i);
        addSubscription("/beta", "Beta", beta);
        addSubscription("/gamma", "Gamma", ["🇯🇵 Tokyo"]);
        enginePort = TestSupport.startEngineServer(clientId);
        verify(enginePort > 0, "the loopback engine server is up: " + TestSupport.engineServerProblem());
        App.importText(link("🇩🇪 Loopback", enginePort) + "\n" + link("Loopback two", enginePort));
        tryVerify(() => TestSupport.servers().length === 25, engineWait);
        const gamma = App.serverGroups().find((g) => g.title === "Gamma");
        App.togglePin(gamma.id);

        menu = menuComponent.createObject(test);
        verify(menu);
    }

    function cleanupTestCase() {
        if (App.connection.state !== 0)
            App.connection.disconnectNow();
        TestSupport.stopEngineServer();
        if (menu)
            menu.destroy();
    }

    function test_1_groupsPinnedFirstHandAddedLast() {
        open();
        tryVerify(() => rowsOf(byName("groupList")).length === 4);
        const groups = rowsOf(byName("groupList"));
        compare(groups.map((r) => r.text), ["Gamma", "Alpha", "Beta", "My servers"]);
        compare(groups.map((r) => r.trailingText), ["1", "2", "20", "2"]);
    }

    function test_2_longGroupOpensAtItsSelectedServer() {
        App.select(idOf("Beta 10"));
        open();
        enter("Beta");
        const list = byName("serverList");
        tryCompare(list, "contentY", 7 * 34);
        verify(row("Beta 10").chosen);
        // The flag is split off the name.
        menu.openGroup(App.serverGroups().find((g) => g.title === "Alpha").id, "Alpha");
        wait(TestWaits.scaled(350));
        const amsterdam = row("Amsterdam");
        compare(amsterdam.flag.toLowerCase(), "nl");
        verify(amsterdam.showFlag);
    }

    function test_3_modeSwitchWritesTheSettingsFile_data() {
        return [
            { tag: "TUN, Proxy", tun: true, proxy: false, half: "proxyHalf", written: "MIXED" },
            { tag: "TUN, TUN", tun: true, proxy: false, half: "tunHalf", written: "PROXY_ONLY" },
            { tag: "MIXED, Proxy", tun: true, proxy: true, half: "proxyHalf", written: "TUN" },
            { tag: "MIXED, TUN", tun: true, proxy: true, half: "tunHalf", written: "SYSTEM_PROXY" },
            { tag: "SYSTEM_PROXY, Proxy", tun: false, proxy: true, half: "proxyHalf", written: "PROXY_ONLY" },
            { tag: "SYSTEM_PROXY, TUN", tun: false, proxy: true, half: "tunHalf", written: "MIXED" },
            { tag: "PROXY_ONLY, Proxy", tun: false, proxy: false, half: "proxyHalf", written: "SYSTEM_PROXY" },
            { tag: "PROXY_ONLY, TUN", tun: false, proxy: false, half: "tunHalf", written: "TUN" }
        ];
    }

    function test_3_modeSwitchWritesTheSettingsFile(data) {
        App.setTunnelMode(data.tun, data.proxy);
        open();
        enter("Gamma");
        mouseClick(byName(data.half));
        tryCompare(App.settings, "desktop_tunnel_mode", data.written);
        compare(TestSupport.storedSetting("desktop_tunnel_mode"), data.written);
    }

    function test_4_connectAndMoveTheConnection() {
        App.setTunnelMode(false, false);
        open();
        enter("My servers");
        mouseClick(row("Loopback"));
        compare(App.selectedName, "Loopback");
        mouseClick(byName("connectButton"));
        tryCompare(App.connection, "state", 2, engineWait);
        compare(App.connection.error, "");
        verify(menu.visible);

        // Traffic goes through the local proxy to the loopback server.
        const socks = App.settings.local_socks_port;
        const page = TestSupport.serveBytes("/tray-page", 4096).replace(/127\.0\.0\.1:\d+/, "site.test");
        TestSupport.fetchThroughProxy(socks, page);
        tryVerify(() => TestSupport.fetchedBytes >= 4096, 10000, "a page through the connection");

        // Another server while connected: the connection moves to it.
        mouseClick(row("Loopback two"));
        compare(App.selectedName, "Loopback two");
        verify(row("Loopback two").chosen);
        tryCompare(App.connection, "profileName", "Loopback two", engineWait);
        tryCompare(App.connection, "state", 2, engineWait);
        const before = TestSupport.fetchedBytes;
        TestSupport.fetchThroughProxy(socks, page);
        tryVerify(() => TestSupport.fetchedBytes >= before + 4096, 10000, "a page through the moved connection");

        mouseClick(byName("connectButton"));
        tryCompare(App.connection, "state", 0, engineWait);
    }
}
