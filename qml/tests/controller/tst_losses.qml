import QtQuick
import QtQuick.Window
import QtTest
import Tavrine

// A connection lost under the user, through the real controller: the child
// core killed as a crash ends it. The panel says that the core stopped and
// that the traffic no longer goes through the server, in both languages,
// and the next connect works.
TestCase {
    id: test
    name: "ConnectionLosses"
    when: windowShown
    visible: true
    width: 1000
    height: 700

    readonly property string clientId: "5a1c9e7b-2d84-4f03-8b6e-1f7a0c3d9e26"
    readonly property int engineWait: 30000
    property var screen: null

    Component {
        id: screenComponent
        ServersScreen {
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

    function save(name) {
        const dir = TestSupport.pictureDir();
        if (dir === "")
            return;
        verify(TestWaits.frame(test.Window.window.contentItem));
        grabImage(test.Window.window.contentItem).save(dir + "/" + name + ".png");
    }

    function initTestCase() {
        TestSupport.clearData();
        App.settings.local_socks_port = TestSupport.freePort();
        App.settings.local_http_port = TestSupport.freePort();
        App.setTunnelMode(false, false);
        const port = TestSupport.startEngineServer(clientId);
        verify(port > 0, "the loopback engine server is up: " + TestSupport.engineServerProblem());
        App.importText("vless://" + clientId + "@127.0.0.1:" + port + "?type=tcp&security=none#Loopback");
        tryVerify(() => TestSupport.servers().length === 1, engineWait);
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
        App.settings.language = "ENGLISH";
    }

    function test_lost_data() {
        return [
            { tag: "core, English", program: "tavrine-core", language: "ENGLISH",
              text: "Disconnected: the Tavrine core stopped unexpectedly, and your traffic no longer goes through the server. Connect again." },
            { tag: "core, Russian", program: "tavrine-core", language: "RUSSIAN",
              text: "Соединение прервано: ядро Tavrine неожиданно остановилось, и трафик больше не идёт через сервер. Подключитесь снова." },
        ];
    }

    function test_lost(data) {
        App.settings.language = data.language;
        const panel = screen.panel;
        mouseClick(byName(panel, "pressArea"));
        tryCompare(panel, "connected", true, engineWait);
        compare(App.connection.error, "");

        verify(TestSupport.killChild(data.program), "a " + data.program + " to kill");
        tryCompare(App.connection, "state", 0, 15000);
        compare(App.connection.error, data.text);
        compare(panel.connected, false);
        const shown = items(panel, (i) => i.text === data.text && i.visible);
        verify(shown.length > 0, "the panel shows the loss");
        // The error line grows into place before the picture.
        let lastHeight = -1;
        tryVerify(() => {
            const h = shown[0].mapToItem(panel, 0, shown[0].height).y;
            const still = h === lastHeight;
            lastHeight = h;
            wait(TestWaits.scaled(200));
            return still;
        }, 5000, "the error line stands still");
        save("loss-" + data.program.replace("tavrine-", "") + "-" + (data.language === "RUSSIAN" ? "ru" : "en"));
    }
}
