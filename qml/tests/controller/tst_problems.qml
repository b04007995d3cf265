import QtQuick
import QtQuick.Window
import QtTest
import Tavrine

// The problem dialogs against the real controller: import failures through
// App.importText, a program of the test's own holding the SOCKS port and
// ended from the dialog, the dead-server answer choosing among real delay
// tests, a log upload to a loopback HTTPS service, a crash marker left in
// the data folder, a subscription server whose clock is off, and an
// intercepting tool found and unloaded by the child core. The later cases
// run the controller outside its test mode, as the program runs.
TestCase {
    id: test
    name: "ProblemDialogs"
    when: windowShown
    visible: true
    width: 1000
    height: 700

    Rectangle {
        anchors.fill: parent
        color: Theme.window
    }

    readonly property string clientId: "6f0c2a8e-3b7d-4e1f-9a55-0d8c7e2b4f31"
    readonly property int engineWait: 30000
    property var dialog: null
    property int enginePort: 0

    Component { id: importComponent; ImportErrorDialog {} }
    Component { id: portBusyComponent; PortBusyDialog {} }
    Component { id: deadComponent; ServerDeadDialog {} }
    Component { id: sendComponent; SendLogsDialog {} }
    Component { id: crashComponent; CrashReportDialog {} }
    Component { id: clockComponent; ClockDialog {} }
    Component { id: conflictComponent; ConflictDialog {} }
    Component { id: cpuComponent; CpuReportDialog {} }
    Component { id: interceptionComponent; InterceptionDialog {} }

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

    function button(d, text) {
        const found = items(d.contentItem, (i) => i.text === text && i.clicked !== undefined && i.visible);
        verify(found.length > 0, text);
        return found[0];
    }

    function link(name, port, host) {
        return "vless://" + clientId + "@" + (host || "127.0.0.1") + ":" + port + "?type=tcp&security=none#"
            + encodeURIComponent(name);
    }

    function make(component) {
        dialog = component.createObject(test);
        verify(dialog);
        return dialog;
    }

    function save(name) {
        const dir = TestSupport.pictureDir();
        if (dir === "")
            return;
        wait(350);
        waitForRendering(test.Window.window.contentItem);
        grabImage(test.Window.window.contentItem).save(dir + "/" + name + ".png");
    }

    function serverId(name) {
        const found = TestSupport.servers().find((s) => s.name === name);
        verify(found, name);
        return found.id;
    }

    function addServers(names) {
        for (const [name, port, host] of names)
            App.importText(link(name, port, host));
        tryVerify(() => names.every(([name]) => TestSupport.servers().some((s) => s.name === name)), engineWait);
    }

    function disconnect() {
        if (App.connection.state !== 0)
            App.connection.disconnectNow();
        tryCompare(App.connection, "state", 0, engineWait);
    }

    // A setting written from here reaches settings.json through a queued
    // save; a restart reads the file.
    function settle(key, value) {
        App.settings[key] = value;
        tryVerify(() => TestSupport.storedSetting(key) === value, 3000, key + " saved");
    }

    function restart(testMode, files) {
        TestSupport.restartApp(testMode, files || {});
        tryVerify(() => TestSupport.coreReady(), engineWait, "the new controller's core answered");
    }

    function initTestCase() {
        App.settings.language = "ENGLISH";
        TestSupport.clearData();
        // Nothing of the connection may reach past this machine's loopback.
        App.settings.local_socks_port = TestSupport.freePort();
        App.settings.local_http_port = TestSupport.freePort();
        App.settings.ping_url = TestSupport.serve("/ping", "pong");
        App.setTunnelMode(false, false);
        enginePort = TestSupport.startEngineServer(clientId);
        verify(enginePort > 0, "the loopback engine server is up");
    }

    function cleanupTestCase() {
        disconnect();
        TestSupport.stopEngineServer();
    }

    function cleanup() {
        if (dialog) {
            dialog.close();
            dialog.destroy();
            dialog = null;
        }
        App.settings.language = "ENGLISH";
        wait(0);
    }

    function test_1_imports_data() {
        const missing = "http://127.0.0.1:" + TestSupport.httpPort() + "/no-such-subscription";
        return [
            { tag: "empty", text: "  \n ", reason: "The clipboard is empty", pasted: "" },
            { tag: "vmess garbage", text: "vmess://not-a-server", reason: "Invalid VMess configuration",
              pasted: "vmess://not-a-server" },
            { tag: "vmess garbage in capitals", text: " VMESS://NOT-A-SERVER\nsecond line ",
              reason: "Invalid VMess configuration", pasted: "VMESS://NOT-A-SERVER\nsecond line" },
            { tag: "an opening brace", text: "{", reason: "Invalid JSON configuration", pasted: "{" },
            { tag: "an opening bracket", text: "[", reason: "Invalid array of JSON configurations", pasted: "[" },
            { tag: "an http link", text: missing, reason: "The server returned an error: HTTP 404 not found", pasted: missing },
            { tag: "Russian", language: "RUSSIAN", text: "{", reason: "Неверная JSON-конфигурация", pasted: "{",
              title: "Не удалось добавить" },
        ];
    }

    function test_1_imports(data) {
        settle("language", data.language || "ENGLISH");
        make(importComponent);
        dialog.closeMs = 600000;
        const before = TestSupport.servers().length;
        App.importText(data.text);
        tryCompare(dialog, "opened", true, engineWait);
        compare(dialog.title, data.title || "Couldn't add");
        if (data.reason !== undefined)
            compare(dialog.reason, data.reason);
        else
            verify(dialog.reason.startsWith(data.reasonStarts), dialog.reason);
        compare(byName(dialog.contentItem, "reasonText").text, dialog.reason);
        compare(dialog.pasted, data.pasted);
        compare(TestSupport.servers().length, before);
        const show = items(dialog.contentItem, (i) => i.objectName === "showButton")[0];
        compare(show.visible, data.pasted !== "");
        // No documentation page in this build: no Help.
        compare(byName(dialog.contentItem, "helpButton").visible, false);
        if (data.pasted !== "") {
            mouseClick(show);
            tryCompare(dialog.clipboardView, "opened", true);
            compare(byName(dialog.clipboardView.contentItem, "pastedArea").text, data.pasted);
            if (data.tag === "an opening brace")
                save("import-clipboard-controller-en");
            mouseClick(button(dialog.clipboardView, data.language ? "Закрыть" : "Close"));
            tryCompare(dialog, "visible", false);
        }
    }

    // The dialog names the program of the test's own that holds the SOCKS
    // port, and ending it lets the new connect through.
    function test_2_portHolderIsEndedForTheReconnect() {
        TestSupport.clearData();
        addServers([["Loopback", enginePort]]);
        App.select(serverId("Loopback"));
        const socks = App.settings.local_socks_port;
        const pid = TestSupport.holdPort(socks);
        verify(pid > 0, "the holder listens");
        make(portBusyComponent);
        App.connection.connectSelected();
        tryCompare(dialog, "opened", true, engineWait);
        compare(App.connection.state, 0);
        compare(dialog.port, socks);
        compare(dialog.pid, pid);
        verify(dialog.owner.startsWith("python3"), dialog.owner);
        verify(dialog.path.startsWith("/usr/bin/python3"), dialog.path);
        compare(byName(dialog.contentItem, "ownerLine").text,
                dialog.owner + " (PID " + pid + ")\n" + dialog.path);
        compare(dialog.title, "Port " + socks + " is taken");
        compare(App.connection.error,
                "Port " + socks + " is taken: " + dialog.owner + " (PID " + pid + ", " + dialog.path + ").");
        save("port-busy-controller-en");

        mouseClick(button(dialog, "End it"));
        tryCompare(dialog, "visible", false);
        tryVerify(() => !TestSupport.running(pid), 5000, "the holder ended");
        tryCompare(App.connection, "state", 2, engineWait);
        disconnect();
    }

    function test_3_connectToAnother_data() {
        return [
            { tag: "the faster of two others", servers: [["Dead", "dead"], ["Closed", "closed"], ["Alive", "engine"]],
              chosen: "Alive", state: 2 },
            { tag: "the dead server alone", servers: [["Dead", "dead"]], chosen: "Dead", state: 0 },
        ];
    }

    function test_3_connectToAnother(data) {
        TestSupport.clearData();
        const closed = TestSupport.freePort();
        // Distinct addresses: a second copy of a stored server is not added.
        addServers(data.servers.map(([name, kind]) => kind === "dead" ? [name, enginePort, "localhost"]
                                                                      : [name, kind === "engine" ? enginePort : closed]));
        App.select(serverId("Dead"));
        App.settings.connect_to = "LOWEST_DELAY";
        make(deadComponent);
        const chosenLines = () => App.readLog("app").split("connect on open: lowest delay").length;
        const before = chosenLines();
        App.connection.serverUnreachable(serverId("Dead"), "Dead");
        tryCompare(dialog, "opened", true);
        mouseClick(button(dialog, "Connect to another"));
        tryCompare(dialog, "visible", false);
        if (data.state === 2) {
            tryCompare(App, "selectedId", serverId(data.chosen), engineWait);
            tryCompare(App.connection, "state", 2, engineWait);
            verify(App.pingOf(serverId("Closed")) < 0, "the closed server gave no delay");
            disconnect();
        } else {
            wait(2000);
            compare(App.connection.state, 0);
            compare(App.selectedId, serverId("Dead"));
            compare(chosenLines(), before, "no delay test ran");
        }
        App.settings.connect_to = "LAST_USED";
    }

    // From here on the controller runs as the program does.
    function test_4_logUpload_data() {
        return [
            { tag: "a code", status: 200, code: "SUP-7Q2", error: "" },
            { tag: "too many today", status: 429, code: "", error: "Not sent: too many logs sent today" },
        ];
    }

    function test_4_logUpload(data) {
        if (TestSupport.testMode())
            restart(false);
        TestSupport.serveLogUpload(data.status, data.code);
        make(sendComponent);
        dialog.open();
        tryCompare(dialog, "opened", true);
        byName(dialog.contentItem, "note").input.text = "it drops every hour";
        mouseClick(byName(dialog.contentItem, "sendButton"));
        compare(dialog.sending, true);
        tryCompare(dialog, "sending", false, engineWait);
        compare(dialog.code, data.code);
        verify(TestSupport.uploadRequests() > 0);
        if (data.code !== "") {
            compare(byName(dialog.contentItem, "code").text, data.code);
            verify(byName(dialog.contentItem, "code").visible);
            save("send-logs-controller-sent-en");
        } else {
            compare(byName(dialog.contentItem, "errorLine").text, data.error);
            verify(byName(dialog.contentItem, "errorLine").visible);
            compare(byName(dialog.contentItem, "note").input.text, "it drops every hour");
            save("send-logs-controller-429-en");
        }
    }

    function test_5_crashMarker_data() {
        return [
            { tag: "ask", choice: "ASK", asks: true },
            { tag: "always", choice: "ALWAYS", asks: false },
            { tag: "never", choice: "NEVER", asks: false },
        ];
    }

    function test_5_crashMarker(data) {
        settle("telemetry_errors", data.choice);
        restart(false, { "running.txt": "Tavrine 2.7.21 on Debian, started 2026-12-18T08:00:00Z\nsignal SIGSEGV\n" });
        make(crashComponent);
        wait(300);
        compare(App.crashPending, data.asks);
        compare(dialog.visible, data.asks);
        if (data.asks) {
            tryCompare(dialog, "opened", true);
            compare(dialog.title, "Tavrine crashed last time");
            save("crash-report-controller-en");
            mouseClick(button(dialog, "Send"));
            tryCompare(dialog, "visible", false);
            compare(App.crashPending, false);
        }
        compare(App.settings.telemetry_errors, data.choice);
        settle("telemetry_errors", "ASK");
    }

    // Ahead and behind read the same; a skew within 180 s clears it; the
    // dialog opens once a run, and its "Don't show again" outlives a restart.
    // The Date header has whole seconds and is read a moment after it was
    // written: a server behind by N s reads N s or a second more, one ahead
    // by N s a second less when a second turns on the way. So the edges
    // (10 min, 181 s) are tested from behind, and servers ahead are set
    // half a minute or more past their minute; 650 s ahead also shows that
    // the count is rounded down.
    function test_6_clock() {
        TestSupport.clearData();
        make(clockComponent);
        const body = Qt.btoa(link("Clocked", enginePort));
        const steps = [[-600, 10], [120, 0], [650, 10], [-181, 3]];
        let first = true;
        for (const [offset, minutes] of steps) {
            const url = TestSupport.serveDated("/clock" + offset, body, offset);
            App.addSubscription(url, "Clock " + offset, false, false);
            tryCompare(App, "clockSkewMinutes", minutes, engineWait);
            if (first) {
                tryCompare(dialog, "opened", true);
                compare(byName(dialog.contentItem, "clockText").text,
                        "This computer's clock is 10 min off from the subscription servers' time, so VMess and "
                        + "REALITY servers refuse the connection. Turn on time sync in the system settings.");
                save("clock-controller-en");
                first = false;
            } else if (minutes === 0) {
                tryCompare(dialog, "visible", false);
            } else {
                // Once a run: the count follows, the card stays closed.
                verify(byName(dialog.contentItem, "clockText").text.indexOf(" " + minutes + " min ") > 0);
                wait(300);
                compare(dialog.visible, false);
            }
        }

        // Nothing left to refresh at start: the new run's first skew is ours.
        TestSupport.clearData();
        dialog.destroy();
        dialog = null;
        restart(false);
        make(clockComponent);
        App.addSubscription(TestSupport.serveDated("/clock-again", body, -900), "Again", false, false);
        tryCompare(App, "clockSkewMinutes", 15, engineWait);
        tryCompare(dialog, "opened", true);
        mouseClick(button(dialog, "Don't show again"));
        tryCompare(dialog, "visible", false);
        tryVerify(() => TestSupport.storedSetting("clock_warning") === false, 3000);

        TestSupport.clearData();
        dialog.destroy();
        dialog = null;
        restart(false);
        compare(App.settings.clock_warning, false);
        make(clockComponent);
        App.addSubscription(TestSupport.serveDated("/clock-silent", body, 930), "Silent", false, false);
        tryCompare(App, "clockSkewMinutes", 15, engineWait);
        wait(500);
        compare(dialog.visible, false);
        settle("clock_warning", true);
    }

    // The child core finds a program named like zapret's nfqws among this
    // test's own processes: only in a PID namespace of the test's own may
    // it be unloaded without touching anything else.
    function test_7_interceptor() {
        if (!TestSupport.privatePids()) {
            const what = "a PID namespace of the test's own (unshare --pid --mount-proc)";
            if (TestSupport.missingAllowed())
                skip(what);
            fail(TestSupport.missing(what));
        }
        TestSupport.clearData();
        addServers([["Loopback", enginePort]]);
        App.select(serverId("Loopback"));
        make(conflictComponent);
        const pid = TestSupport.startProgram("nfqws");
        verify(pid > 0);
        App.connection.connectSelected();
        tryCompare(App.connection, "state", 2, engineWait);
        tryCompare(dialog, "opened", true, engineWait);
        compare(App.interceptorPrograms, ["zapret (nfqws)"]);
        compare(items(dialog.contentItem, (i) => i.objectName === "programLine").map((i) => i.text),
                ["\u2022  zapret (nfqws)"]);
        save("conflict-controller-en");
        mouseClick(button(dialog, "Unload processes"));
        tryCompare(dialog, "visible", false);
        tryVerify(() => !TestSupport.running(pid), engineWait, "nfqws ended");
        tryCompare(App, "message", "Processes unloaded: zapret", engineWait);
        compare(App.interceptor, "");

        // Found again on a fresh connection; gone at the next scan, the
        // open card closes by itself.
        const again = TestSupport.startProgram("nfqws");
        disconnect();
        App.connection.connectSelected();
        tryCompare(dialog, "opened", true, engineWait);
        TestSupport.stopProgram(again);
        disconnect();
        App.connection.connectSelected();
        tryCompare(App.connection, "state", 2, engineWait);
        tryCompare(dialog, "visible", false, engineWait);
        compare(App.interceptorPrograms, []);
        disconnect();
    }

    // A report of the core's processor load waits for the answer; "Always
    // send" stores the choice, and the next report goes without asking.
    function test_8_cpuReport() {
        make(cpuComponent);
        App.connection.coreCpuReport("high CPU in the engine: 1.4 cores");
        tryCompare(dialog, "opened", true);
        compare(App.cpuReportPending, true);
        keyClick(Qt.Key_Escape);
        tryCompare(dialog, "visible", false);
        compare(App.cpuReportPending, true, "Escape answers nothing");
        // A second report while the first is held opens it again.
        App.connection.coreCpuReport("high CPU in the engine: 1.6 cores");
        tryCompare(dialog, "opened", true);
        mouseClick(button(dialog, "Always send"));
        tryCompare(dialog, "visible", false);
        compare(App.cpuReportPending, false);
        tryVerify(() => TestSupport.storedSetting("telemetry_errors") === "ALWAYS", 3000);
        App.connection.coreCpuReport("high CPU in the engine: 1.2 cores");
        wait(300);
        compare(dialog.visible, false);
        compare(App.cpuReportPending, false);
        settle("telemetry_errors", "ASK");
    }

    // The paths go to the desktop's clipboard exactly, one a line.
    function test_9_interceptionPaths() {
        make(interceptionComponent);
        const files = [TestSupport.filePath("bin/tavrine-core"), TestSupport.filePath("bin/sing-box")];
        App.connection.trafficIntercepted("Example Antivirus", "C:/Program Files/Example AV/netfilter.exe", files);
        tryCompare(dialog, "opened", true);
        mouseClick(button(dialog, "Copy the paths"));
        tryCompare(App, "message", "Paths copied");
        compare(App.clipboardText(), files.join("\n"));
        verify(dialog.opened);
        save("interception-controller-en");
    }
}
