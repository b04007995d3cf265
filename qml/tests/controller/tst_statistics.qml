import QtQuick
import QtQuick.Window
import QtTest
import Tavrine

// The statistics and about screens against the real controller: connected
// through a child core to a loopback engine server, a download through the
// local SOCKS port moves the proxy rows and the totals; disconnected, the
// rows fall back to "-" while the totals stay. The about screen's engine
// row shows the version the child core reports.
TestCase {
    id: test
    name: "StatisticsScreen"
    when: windowShown
    visible: true
    width: 1000
    height: 900

    // The window's colour under the pages, as the main window paints it.
    Rectangle {
        anchors.fill: parent
        color: Theme.window
    }

    readonly property string clientId: "0d6f4b2a-7c1e-4a93-b8d5-2e9f1c3a6b70"
    readonly property int engineWait: 30000

    Component {
        id: statisticsComponent
        StatisticsScreen {
            width: test.width
            height: test.height
        }
    }

    Component {
        id: aboutComponent
        AboutScreen {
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

    function row(page, name) {
        const found = items(page, (i) => i.objectName === name);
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

    function initTestCase() {
        App.settings.language = "ENGLISH";
        TestSupport.clearData();
        App.settings.local_socks_port = TestSupport.freePort();
        App.settings.local_http_port = TestSupport.freePort();
        App.setTunnelMode(false, false);
    }

    function cleanupTestCase() {
        if (App.connection.state !== 0)
            App.connection.disconnectNow();
        TestSupport.stopEngineServer();
    }

    function test_1_trafficMovesTheRowsAndTheTotals() {
        const page = statisticsComponent.createObject(test);
        verify(page);
        const proxyRows = ["connectedFor", "proxyDown", "proxyUp", "proxyDownTotal", "proxyUpTotal",
                           "directDownTotal", "directUpTotal"];
        compare(row(page, "started").value, "Not connected");
        verify(proxyRows.every((name) => row(page, name).value === "-"));
        const totalBefore = Number(App.trafficSummary.total || 0);

        const port = TestSupport.startEngineServer(clientId);
        verify(port > 0, "the loopback engine server is up: " + TestSupport.engineServerProblem());
        App.importText(link("Loopback", port));
        tryVerify(() => TestSupport.servers().some((s) => s.name === "Loopback"), engineWait);
        App.select(TestSupport.servers().find((s) => s.name === "Loopback").id);
        App.connection.connectSelected();
        tryCompare(App.connection, "state", 2, engineWait);
        verify(/^\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d$/.test(row(page, "started").value), row(page, "started").value);
        verify(/^00:00:\d\d$/.test(row(page, "connectedFor").value), row(page, "connectedFor").value);

        // Downloads through the local SOCKS port until a statistics reply
        // and the day's counters have seen them.
        const url = TestSupport.serveBytes("/stats-page", 2 * 1024 * 1024).replace(/127\.0\.0\.1:\d+/, "site.test");
        const socks = App.settings.local_socks_port;
        let asked = 0;
        tryVerify(() => {
            if (TestSupport.fetched === asked && asked < 40) {
                ++asked;
                TestSupport.fetchThroughProxy(socks, url);
            }
            return /MB$/.test(row(page, "proxyDownTotal").value)
                && Number(App.trafficSummary.total || 0) > totalBefore + 1024 * 1024;
        }, 30000, "the proxy data and the totals move");
        verify(/^[\d.]+ (B|KB|MB|GB)\/s$/.test(row(page, "proxyDown").value), row(page, "proxyDown").value);
        verify(/^[\d.]+ (B|KB|MB)$/.test(row(page, "proxyUpTotal").value), row(page, "proxyUpTotal").value);
        verify(/MB$/.test(row(page, "allTime").value), row(page, "allTime").value);
        tryVerify(() => row(page, "connectedFor").value !== "00:00:00", 3000);
        save("statistics-connected-en");
        App.settings.language = "RUSSIAN";
        verify(/МБ$/.test(row(page, "proxyDownTotal").value), row(page, "proxyDownTotal").value);
        save("statistics-connected-ru");
        App.settings.language = "ENGLISH";
        tryVerify(() => TestSupport.fetched === asked, 10000);

        const totals = ["today", "month", "allTime"].map((name) => row(page, name).value);
        App.connection.disconnectNow();
        tryCompare(App.connection, "state", 0, engineWait);
        compare(row(page, "started").value, "Not connected");
        verify(proxyRows.every((name) => row(page, name).value === "-"),
               proxyRows.map((name) => row(page, name).value).join(", "));
        compare(["today", "month", "allTime"].map((name) => row(page, name).value), totals);
        page.destroy();
    }

    function test_2_aboutShowsTheChildCoresEngine() {
        tryVerify(() => App.core.engineVersion !== "", engineWait, "the child core told its engine");
        const page = aboutComponent.createObject(test);
        verify(page);
        const value = items(row(page, "engineRow"), (i) => i.objectName === "value")[0];
        compare(value.text, App.core.engineVersion);
        verify(/^26\.3\.27$/.test(value.text), value.text);
        compare(row(page, "engineRow").label, "Xray version");
        compare(items(row(page, "tunRow"), (i) => i.objectName === "value")[0].text, "Xray TUN (lwIP)");
        save("about-controller-en");
        page.destroy();
    }
}
