import QtQuick
import QtQuick.Window
import QtTest
import Tavrine

// What the panel names is what the traffic uses, checked at the servers:
// two loopback engine servers whose connections end at HTTP servers of
// their own, so each fetch through the local proxy tells which server
// carried it. The search field keeps the focus throughout, as it does
// after the user typed in it: a row click doesn't take it.
TestCase {
    id: test
    name: "ServerSwitching"
    when: windowShown
    visible: true
    width: 1000
    height: 700

    readonly property string clientId: "6f0d2a8e-3b5c-4e71-9a2f-0c8d7e6b5a41"
    // The other server's second account: a server added again under it is
    // no duplicate.
    readonly property string otherId: "0e4b7c19-5d2a-4f86-b3e0-7a9c1d6f2e58"
    readonly property int engineWait: 30000
    readonly property string probe: "http://site.test/probe"
    property int firstPort: 0
    property int otherPort: 0
    property var screen: null

    Component {
        id: screenComponent
        ServersScreen {
            width: test.width
            height: test.height
        }
    }

    function link(name, port, id) {
        return "vless://" + (id || clientId) + "@127.0.0.1:" + port + "?type=tcp&security=none#" + encodeURIComponent(name);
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

    function row(name) {
        const found = items(screen.list.view.contentItem, (i) => i.profileId !== undefined && i.entry !== undefined
                                                              && i.height > 16 && i.entry.name === name);
        return found.length > 0 ? found[0] : null;
    }

    // A click on a server's row once it stands still.
    function clickRow(name) {
        tryVerify(() => row(name) !== null, 5000, name + "'s row");
        const target = row(name);
        let lastY = NaN;
        tryVerify(() => {
            const y = target.mapToItem(null, 0, 0).y;
            const still = y === lastY;
            lastY = y;
            wait(TestWaits.scaled(50));
            return still;
        }, 30000, name + "'s row stands still");
        mouseClick(target, 100, 20);
        compare(App.selectedName, name);
    }

    // Which server carried one fetch through the local proxy: "first",
    // "other", or "" when the fetch failed (as during a reconnect).
    function carrier() {
        const first = TestSupport.hits("/probe");
        const other = TestSupport.otherHits("/probe");
        const before = TestSupport.fetched;
        TestSupport.fetchThroughProxy(App.settings.local_socks_port, probe);
        tryVerify(() => TestSupport.fetched > before, 20000, "the fetch ends");
        const byFirst = TestSupport.hits("/probe") - first;
        const byOther = TestSupport.otherHits("/probe") - other;
        if (byFirst > 0 && byOther === 0)
            return "first";
        if (byOther > 0 && byFirst === 0)
            return "other";
        return "";
    }

    function waitForCarrier(expected, ms) {
        const end = Date.now() + ms;
        let seen = [];
        while (Date.now() < end) {
            const now = carrier();
            seen.push(now || "failed");
            if (now === expected)
                return;
            wait(300);
        }
        fail("the traffic never moved to the " + expected + " server; carriers seen: " + seen.join(", "));
    }

    function typeInSearch(text) {
        const input = screen.list.search.input;
        mouseClick(input);
        for (const c of text)
            keyClick(c);
        verify(input.activeFocus, "the search field has the focus");
    }

    function initTestCase() {
        App.settings.language = "ENGLISH";
        TestSupport.clearData();
        App.settings.local_socks_port = TestSupport.freePort();
        App.settings.local_http_port = TestSupport.freePort();
        App.setTunnelMode(false, false);
        TestSupport.serve("/probe", "probe");
        firstPort = TestSupport.startEngineServer(clientId);
        verify(firstPort > 0, "the first engine server is up: " + TestSupport.engineServerProblem());
        otherPort = TestSupport.startOtherEngineServer(clientId, otherId);
        verify(otherPort > 0, "the other engine server is up");
        App.importText(link("Alpha", firstPort) + "\n" + link("Beta", otherPort));
        tryVerify(() => TestSupport.servers().length === 2, engineWait);
        screen = screenComponent.createObject(test);
        verify(screen);
    }

    function cleanupTestCase() {
        if (screen)
            screen.destroy();
        if (App.connection.state !== 0)
            App.connection.disconnectNow();
        tryCompare(App.connection, "state", 0, engineWait);
        TestSupport.stopEngineServer();
    }

    function test_1_aRowClickedWhileTheSearchKeepsTheFocusMovesTheTraffic() {
        clickRow("Alpha");
        mouseClick(byName(screen.panel, "pressArea"));
        tryCompare(screen.panel, "connected", true, engineWait);
        compare(carrier(), "first");

        typeInSearch("a");
        clickRow("Beta");
        verify(screen.list.search.input.activeFocus, "the row click left the focus in the search field");
        waitForCarrier("other", 15000);
        compare(App.connection.profileName, "Beta");
        tryCompare(screen.panel, "connected", true, engineWait);
        // Settled: every later fetch goes through the chosen server.
        for (let i = 0; i < 3; ++i)
            compare(carrier(), "other");
    }

    function test_2_anImportWhileConnectedMovesTheTrafficToWhatItSelected() {
        verify(App.connection.up);
        clickRow("Alpha");
        waitForCarrier("first", 15000);
        verify(screen.list.search.input.activeFocus);
        // The add dialog hands its text to the same import, which selects
        // what it added.
        App.importText(link("Gamma", otherPort, otherId));
        tryVerify(() => TestSupport.servers().length === 3, engineWait);
        compare(App.selectedName, "Gamma");
        verify(screen.list.search.input.activeFocus);
        waitForCarrier("other", 15000);
        compare(App.connection.profileName, "Gamma");
        for (let i = 0; i < 3; ++i)
            compare(carrier(), "other");
    }
}
