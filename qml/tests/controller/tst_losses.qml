import QtQuick
import QtQuick.Window
import QtTest
import Tavrine

// A connection lost under the user, through the real controller: the
// connection's engine, or the child core with it, killed as a crash ends
// it. The panel says which one stopped and that the traffic no longer goes
// through the server, in both languages, the log names the one that died,
// and the next connect works. One press of Connect starts one engine, also
// right after a page stored a setting. A server that stops is noticed
// through the server itself although the test URL is one the rules send
// direct, and the dialog's words fit a mode without DNS through the tunnel.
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
    property int enginePort: 0

    Component {
        id: deadComponent
        ServerDeadDialog {}
    }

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

    function serverId(name) {
        const found = TestSupport.servers().find((s) => s.name === name);
        verify(found, name);
        return found.id;
    }

    function row(name) {
        const found = items(screen.list.view.contentItem, (i) => i.profileId !== undefined && i.entry !== undefined
                                                              && i.height > 16 && i.entry.name === name);
        return found.length > 0 ? found[0] : null;
    }

    // How often the app log has the line so far.
    function logCount(line) {
        return App.readLog("app").split(line).length - 1;
    }

    function initTestCase() {
        TestSupport.clearData();
        App.settings.local_socks_port = TestSupport.freePort();
        App.settings.local_http_port = TestSupport.freePort();
        App.setTunnelMode(false, false);
        const port = TestSupport.startEngineServer(clientId);
        verify(port > 0, "the loopback engine server is up: " + TestSupport.engineServerProblem());
        enginePort = port;
        // Two names for the one server (a second copy of an address is no
        // new server).
        App.importText("vless://" + clientId + "@127.0.0.1:" + port + "?type=tcp&security=none#Loopback\n"
                       + "vless://" + clientId + "@localhost:" + port + "?type=tcp&security=none#Other");
        tryVerify(() => TestSupport.servers().length === 2, engineWait);
        App.select(serverId("Loopback"));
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

    // The ports are written as the inbounds page writes them, just before
    // the press: the store's announcement comes a turn later, after the
    // connect has read them.
    function test_0_onePressStartsOneEngine() {
        App.settings.language = "ENGLISH";
        App.settings.local_socks_port = TestSupport.freePort();
        App.settings.local_http_port = TestSupport.freePort();
        const starts = logCount("connected to Loopback");
        const states = [];
        const record = () => states.push(App.connection.state);
        App.connection.statusChanged.connect(record);
        mouseClick(byName(screen.panel, "pressArea"));
        tryCompare(screen.panel, "connected", true, engineWait);
        // Past the reconnect debounce and a start's time.
        wait(TestWaits.scaled(3000));
        App.connection.statusChanged.disconnect(record);
        compare(logCount("connected to Loopback") - starts, 1, "engine starts for one press");
        compare(states.filter((s) => s === 1).length, 1, "connecting once: " + JSON.stringify(states));
        compare(App.connection.state, 2);
        App.connection.disconnectNow();
        tryCompare(App.connection, "state", 0, engineWait);
    }

    function test_lost_data() {
        return [
            { tag: "engine, English", program: "tavrine-engine", language: "ENGLISH",
              logged: "the engine stopped unexpectedly", notLogged: "core exited unexpectedly",
              text: "Disconnected: the Tavrine engine stopped unexpectedly, and your traffic no longer goes through the server. Connect again." },
            { tag: "engine, Russian", program: "tavrine-engine", language: "RUSSIAN",
              logged: "the engine stopped unexpectedly", notLogged: "core exited unexpectedly",
              text: "Соединение прервано: движок Tavrine неожиданно остановился, и трафик больше не идёт через сервер. Подключитесь снова." },
            { tag: "core, English", program: "tavrine-core", language: "ENGLISH",
              logged: "the core exited unexpectedly", notLogged: "engine stopped unexpectedly",
              text: "Disconnected: the Tavrine core stopped unexpectedly, and your traffic no longer goes through the server. Connect again." },
            { tag: "core, Russian", program: "tavrine-core", language: "RUSSIAN",
              logged: "the core exited unexpectedly", notLogged: "engine stopped unexpectedly",
              text: "Соединение прервано: ядро Tavrine неожиданно остановилось, и трафик больше не идёт через сервер. Подключитесь снова." },
        ];
    }

    function test_lost(data) {
        App.settings.language = data.language;
        const panel = screen.panel;
        mouseClick(byName(panel, "pressArea"));
        tryCompare(panel, "connected", true, engineWait);
        compare(App.connection.error, "");

        const logged = logCount(data.logged);
        const notLogged = logCount(data.notLogged);
        verify(TestSupport.killChild(data.program), "a " + data.program + " to kill");
        tryCompare(App.connection, "state", 0, 15000);
        compare(App.connection.error, data.text);
        compare(logCount(data.logged) - logged, 1, "the log names what stopped");
        compare(logCount(data.notLogged) - notLogged, 0, "and only that");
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

    // The loss the last connection left is about its server: picking
    // another one leaves "Not connected" without it.
    function test_m_pickedServerClearsTheLastLoss() {
        const panel = screen.panel;
        verify(App.connection.error !== "", "the last loss is shown");
        verify(items(panel, (i) => i.text === App.connection.error && i.visible).length > 0);
        tryVerify(() => row("Other") !== null, 5000, "Other's row");
        mouseClick(row("Other"), 100, 20);
        compare(App.selectedName, "Other");
        compare(App.connection.error, "");
        compare(panel.error, "");
        for (const language of ["RUSSIAN", "ENGLISH"]) {
            App.settings.language = language;
            wait(TestWaits.scaled(300));
            save("loss-cleared-by-another-server-" + (language === "RUSSIAN" ? "ru" : "en"));
        }

        // Picking the same server again keeps a new loss: only a move away
        // drops it.
        mouseClick(byName(panel, "pressArea"));
        tryCompare(panel, "connected", true, engineWait);
        verify(TestSupport.killChild("tavrine-engine"));
        tryCompare(App.connection, "state", 0, 15000);
        const lost = App.connection.error;
        verify(lost !== "");
        mouseClick(row("Other"), 100, 20);
        compare(App.connection.error, lost);
        App.select(serverId("Loopback"));
        compare(App.connection.error, "");
    }

    function headers() {
        return items(screen.list.view.contentItem, (i) => i.groupId !== undefined && i.hasBand !== undefined);
    }

    // The delete question of a group, asked from its menu.
    function askToDelete(header) {
        mouseClick(byName(header, "moreButton"));
        tryCompare(header.menu, "opened", true);
        const entry = items(header.menu.contentItem, (i) => i.triggered !== undefined && i.danger === true
                                                           && i.visible)[0];
        verify(entry, "the menu's delete entry");
        mouseClick(entry);
        tryCompare(header.confirm, "opened", true);
        return header.confirm;
    }

    function confirmButton(dialog, text) {
        const found = items(dialog.contentItem.parent, (i) => i.text === text && i.clicked !== undefined);
        verify(found.length > 0, text);
        return found[0];
    }

    // The question says when the running connection goes with the
    // subscription, and only then; confirmed, the connection ends.
    function test_n_deletingASubscriptionSaysItsConnectionEnds() {
        App.settings.language = "ENGLISH";
        const url = TestSupport.serve("/provider", Qt.btoa("vless://" + clientId + "@127.0.0.1:" + enginePort
                                                           + "?type=tcp&security=none#Provided"));
        App.addSubscription(url, "Provider", false, false);
        tryVerify(() => TestSupport.servers().some((s) => s.name === "Provided"), engineWait, "the subscription's server");
        App.select(serverId("Provided"));
        mouseClick(byName(screen.panel, "pressArea"));
        tryCompare(screen.panel, "connected", true, engineWait);

        tryVerify(() => headers().length === 2, 5000, "two groups");
        const subscription = headers().find((h) => h.isSubscription);
        const manual = headers().find((h) => !h.isSubscription);
        const sentence = { ENGLISH: "You're connected through one of these servers: the connection will end.",
                           RUSSIAN: "Вы подключены через один из этих серверов: подключение прервётся." };

        let dialog = askToDelete(manual);
        compare(dialog.text, "Servers added by link, JSON or by hand. Subscriptions stay.",
                "no word of the connection where it runs elsewhere");
        mouseClick(confirmButton(dialog, "Cancel"));
        tryCompare(dialog, "visible", false);

        dialog = askToDelete(subscription);
        compare(dialog.title, "Delete subscription?");
        compare(dialog.text, "Provider\n\n" + sentence.ENGLISH);
        wait(TestWaits.scaled(300));
        save("delete-subscription-ends-connection-en");
        App.settings.language = "RUSSIAN";
        tryCompare(dialog, "text", "Provider\n\n" + sentence.RUSSIAN);
        wait(TestWaits.scaled(300));
        save("delete-subscription-ends-connection-ru");
        App.settings.language = "ENGLISH";
        compare(App.connection.state, 2, "asking ends nothing");
        mouseClick(confirmButton(dialog, "Delete"));
        tryCompare(App.connection, "state", 0, engineWait);
        compare(App.connection.error, "");
        verify(!TestSupport.servers().some((s) => s.name === "Provided"));
        tryVerify(() => headers().length === 1, 5000);
    }

    // A loopback address is always routed direct: a check that followed the
    // rules would be answered by the loopback site long after the server
    // died.
    function test_serverDown() {
        App.settings.language = "ENGLISH";
        App.settings.connect_to = "LOWEST_DELAY";
        App.settings.ping_url = "http://127.0.0.1:" + TestSupport.httpPort() + "/generate_204";
        TestSupport.quickServerCheck();
        const pingUrl = App.settings.ping_url;
        const dialog = deadComponent.createObject(test);
        verify(dialog);
        wait(0);
        const panel = screen.panel;
        mouseClick(byName(panel, "pressArea"));
        tryCompare(panel, "connected", true, engineWait);
        const checked = TestSupport.serverCheckAnswers();
        tryVerify(() => TestSupport.serverCheckAnswers() >= checked + 3, engineWait, "the check is answered");
        compare(App.connection.state, 2);
        const hits = TestSupport.hits("/generate_204");
        verify(hits > 0, "the check reached the site");

        TestSupport.stopEngineServer();
        tryCompare(dialog, "opened", true, 45000);
        const english = "The selected server seems to be down: requests through it go unanswered. Try another server or contact support.";
        const russian = "Похоже, выбранный сервер не работает: запросы через него остаются без ответа. Попробуйте другой сервер или обратитесь в поддержку.";
        tryCompare(App.connection, "state", 0, 15000);
        compare(App.connection.error, english);
        const shown = (text) => items(dialog.contentItem, (i) => i.text === text && i.visible).length > 0;
        verify(shown(english), "the dialog names no DNS in a proxy mode");
        save("server-down-proxy-en");
        App.settings.language = "RUSSIAN";
        tryVerify(() => shown(russian), 5000, "the dialog follows the language");
        save("server-down-proxy-ru");
        dialog.close();
        dialog.destroy();
        App.settings.connect_to = "LAST_USED";
        App.settings.ping_url = pingUrl;
    }
}
