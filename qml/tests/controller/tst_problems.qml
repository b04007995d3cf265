import QtQuick
import QtQuick.Window
import QtTest
import Tavrine

// The problem dialogs against the real controller: import failures through
// App.importText, a program of the test's own holding the SOCKS port and
// ended from the dialog, the dead-server answer choosing among real delay
// tests, a log upload to a loopback HTTPS service, a crash marker left in
// the data folder and the crash and CPU reports that reach that service or
// not, a subscription server whose clock is off, and an intercepting tool
// found and unloaded by the child core. The later cases run the
// controller outside its test mode, as the program runs.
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
        wait(TestWaits.scaled(350));
        verify(TestWaits.frame(test.Window.window.contentItem));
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
        verify(enginePort > 0, "the loopback engine server is up: " + TestSupport.engineServerProblem());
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
        const tuic = "tuic://7f2c1f5e-6d8a-4c4e-9c1b-2b3a4d5e6f70:secret@127.0.0.1:8443?congestion_control=bbr#T";
        const wgFile = "[Interface]\nPrivateKey = yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=\nAddress = 10.0.0.2/32\n\n"
            + "[Peer]\nPublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\nEndpoint = 127.0.0.1:51820\n"
            + "AllowedIPs = 0.0.0.0/0\n";
        const page = TestSupport.serve("/portal", "<!DOCTYPE html>\n<html><body>Log in to the network</body></html>");
        const unsupported = TestSupport.serve("/odd-kinds", Qt.btoa(tuic + "\nssr://MTI3LjAuMC4x\njust words\n"));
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
            { tag: "a TUIC link", text: tuic, reason: "This program doesn't support TUIC servers", pasted: tuic,
              picture: "import-unsupported-controller-en" },
            { tag: "an SSR link", text: "ssr://MTI3LjAuMC4xOjg0NDM6b3JpZ2luOmFlcy0yNTYtY2ZiOnBsYWluOmNHRnpjdw",
              reason: "This program doesn't support ShadowsocksR servers",
              pasted: "ssr://MTI3LjAuMC4xOjg0NDM6b3JpZ2luOmFlcy0yNTYtY2ZiOnBsYWluOmNHRnpjdw" },
            { tag: "a WireGuard file", text: wgFile, reason: "This program doesn't read WireGuard's own configuration "
              + "file ([Interface]/[Peer]): add a wireguard:// link or an Xray JSON configuration instead",
              pasted: wgFile.trim(), picture: "import-wireguard-file-controller-en" },
            { tag: "a TUIC link in Russian", language: "RUSSIAN", text: tuic,
              reason: "Серверы TUIC программа не поддерживает", pasted: tuic, title: "Не удалось добавить",
              picture: "import-unsupported-controller-ru" },
            { tag: "a WireGuard file in Russian", language: "RUSSIAN", text: wgFile, reason: "Файл конфигурации "
              + "WireGuard ([Interface]/[Peer]) программа не читает: добавьте ссылку wireguard:// или JSON-конфигурацию "
              + "Xray", pasted: wgFile.trim(), title: "Не удалось добавить", picture: "import-wireguard-file-controller-ru" },
            { tag: "a web page as a subscription", text: page,
              reason: "The subscription's address gave a web page, not a server list: check the link", pasted: page },
            { tag: "a subscription of unsupported kinds", text: unsupported,
              reason: "The subscription has no supported servers. Entries left out: 3 (not supported — "
              + "ShadowsocksR: 1, TUIC: 1; lines with no server link — 1)", pasted: unsupported,
              picture: "import-left-out-controller-en" },
            { tag: "a web page as a subscription in Russian", language: "RUSSIAN", text: page,
              reason: "По адресу подписки пришла веб-страница, а не список серверов: проверьте ссылку", pasted: page,
              title: "Не удалось добавить", picture: "import-web-page-controller-ru" },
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
        if (data.picture)
            save(data.picture);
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
    // port, and ending it lets the new connect through. A holder that left
    // before the click is answered as gone, and whatever took its pid since
    // is left alone.
    function test_2_portHolder_data() {
        return [
            { tag: "ended for the reconnect", leaves: "" },
            { tag: "gone before End it", leaves: "gone" },
            { tag: "gone, its pid taken by another program", leaves: "reused" },
        ];
    }

    function test_2_portHolder(data) {
        if (data.leaves === "reused" && !TestSupport.privatePids()) {
            const what = "a PID namespace of the test's own (unshare --pid --mount-proc)";
            if (TestSupport.missingAllowed())
                skip(what);
            fail(TestSupport.missing(what));
        }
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

        if (data.leaves === "") {
            save("port-busy-controller-en");
            mouseClick(button(dialog, "End it"));
            tryCompare(dialog, "visible", false);
            tryVerify(() => !TestSupport.running(pid), 5000, "the holder ended");
            tryCompare(App.connection, "state", 2, engineWait);
            disconnect();
            return;
        }

        TestSupport.stopProgram(pid);
        let other = 0;
        if (data.leaves === "reused") {
            other = TestSupport.startProgramAs("sleeper", pid);
            compare(other, pid, "another program has the holder's pid");
        }
        mouseClick(button(dialog, "End it"));
        compare(byName(dialog.contentItem, "failureLine").text, "Couldn't end it: file not found");
        verify(dialog.opened);
        verify(App.readLog("app").indexOf("ending process " + pid + " that holds a port: file not found") >= 0);
        // No new connect was queued, and nothing was signalled.
        wait(TestWaits.scaled(500));
        compare(App.connection.state, 0);
        if (other) {
            verify(TestSupport.running(other), "the program that took the pid runs on");
            save("port-busy-controller-gone-en");
            TestSupport.stopProgram(other);
        }
    }

    // Two others answer, the slower one first in stored order, and one is
    // closed: the delay test picks the faster. Alone, the dead server
    // leaves nothing to test.
    function test_3_connectToAnother_data() {
        return [
            { tag: "the faster of two others",
              servers: [["Dead", "dead"], ["Closed", "closed"], ["Slow", "slow"], ["Alive", "engine"]],
              chosen: "Alive", state: 2 },
            { tag: "the dead server alone", servers: [["Dead", "dead"]], chosen: "Dead", state: 0 },
        ];
    }

    function test_3_connectToAnother(data) {
        TestSupport.clearData();
        const lateMs = 800;
        // Distinct addresses: a second copy of a stored server is not added.
        const places = {
            dead: () => [enginePort, "localhost"],
            closed: () => [TestSupport.freePort()],
            slow: () => [TestSupport.startSlowRelay(enginePort, lateMs)],
            engine: () => [enginePort],
        };
        addServers(data.servers.map(([name, kind]) => [name].concat(places[kind]())));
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
            const slow = App.pingOf(serverId("Slow"));
            verify(slow >= lateMs, "the slow server answered late: " + slow);
            verify(App.pingOf(serverId("Alive")) < slow, "the chosen one was faster");
            disconnect();
        } else {
            wait(TestWaits.scaled(2000));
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
        const parts = TestSupport.uploadRequests();
        make(sendComponent);
        dialog.open();
        tryCompare(dialog, "opened", true);
        byName(dialog.contentItem, "note").input.text = "it drops every hour";
        mouseClick(byName(dialog.contentItem, "sendButton"));
        compare(dialog.sending, true);
        tryCompare(dialog, "sending", false, engineWait);
        compare(dialog.code, data.code);
        verify(TestSupport.uploadRequests() > parts);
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

    // The reports of one kind that reached the telemetry service.
    function reports(code) {
        return TestSupport.telemetryEvents().filter((e) => e.kind === "crash" && e.code === code);
    }

    // Waits until `count` reports of the kind have come since `before`
    // were counted, and gives them; none means a moment of quiet first.
    function reportsSince(code, before, count) {
        if (count > 0)
            tryVerify(() => reports(code).length >= before + count, engineWait, code + " report sent");
        wait(TestWaits.scaled(count > 0 ? 300 : 1000));
        const sent = reports(code).slice(before);
        compare(sent.length, count, code + " reports");
        return sent;
    }

    function test_5_crashMarker_data() {
        return [
            { tag: "ask, then Send", choice: "ASK", asks: true, answer: "Send", sent: 1 },
            { tag: "ask, then Don't send", choice: "ASK", asks: true, answer: "Don't send", sent: 0 },
            { tag: "always", choice: "ALWAYS", asks: false, sent: 1 },
            { tag: "never", choice: "NEVER", asks: false, sent: 0 },
        ];
    }

    function test_5_crashMarker(data) {
        TestSupport.serveTelemetry();
        settle("telemetry_errors", data.choice);
        const before = reports("native").length;
        restart(false, { "running.txt": "Tavrine 2.7.21 on Debian, started 2026-12-18T08:00:00Z\nsignal SIGSEGV\n" });
        make(crashComponent);
        wait(TestWaits.scaled(300));
        compare(App.crashPending, data.asks);
        compare(dialog.visible, data.asks);
        if (data.asks) {
            tryCompare(dialog, "opened", true);
            compare(dialog.title, "Tavrine crashed last time");
            if (data.answer === "Send")
                save("crash-report-controller-en");
            mouseClick(button(dialog, data.answer));
            tryCompare(dialog, "visible", false);
            compare(App.crashPending, false);
        }
        for (const report of reportsSince("native", before, data.sent))
            verify(report.stack.indexOf("signal SIGSEGV") >= 0, report.stack);
        compare(App.settings.telemetry_errors, data.choice);
        settle("telemetry_errors", "ASK");
    }

    // A build with no telemetry address offers only to close the report
    // dialogs, which then forget the report and store no choice; what
    // happened is in the app log, as the dialogs say.
    function test_5_reportsWithoutTelemetry() {
        settle("telemetry_errors", "ASK");
        TestSupport.restartWithoutTelemetry(false, {
            "running.txt": "Tavrine 2.7.21 on Debian, started 2026-12-18T08:00:00Z\nsignal SIGBUS\n" });
        tryVerify(() => TestSupport.coreReady(), engineWait, "the new controller's core answered");
        compare(App.telemetryEnabled, false);
        const cases = [
            { component: crashComponent, pending: "crashPending", raise: () => {},
              en: "This build sends no reports. What was recorded about the crash is kept in the app log (Logs).",
              ru: "Эта сборка не отправляет отчёты. Записанное о сбое сохранено в логе приложения (раздел «Логи»).",
              logged: "signal SIGBUS", picture: "crash-report-no-telemetry" },
            { component: cpuComponent, pending: "cpuReportPending",
              raise: () => App.connection.coreCpuReport("high CPU in the engine: 1.7 cores"),
              en: "Tavrine or a program working with the connection (sing-box, zapret and the like) has been loading "
                  + "the processor for a minute with almost no traffic. This build sends no reports; the load "
                  + "measurement is kept in the app log (Logs).",
              ru: "Tavrine или программа, которая работает вместе с подключением (sing-box, zapret и подобные), уже "
                  + "минуту нагружает процессор почти без трафика. Эта сборка не отправляет отчёты; замер нагрузки "
                  + "сохранён в логе приложения (раздел «Логи»).",
              logged: "high CPU in the engine: 1.7 cores", picture: "cpu-report-no-telemetry" },
        ];
        for (const c of cases) {
            make(c.component);
            c.raise();
            tryCompare(dialog, "opened", true);
            for (const [language, text, close] of [["ENGLISH", c.en, "Close"], ["RUSSIAN", c.ru, "Закрыть"]]) {
                App.settings.language = language;
                compare(byName(dialog.contentItem, "reportText").text, text);
                const shown = items(dialog.contentItem, (i) => i.clicked !== undefined && i.visible && i.text)
                    .map((i) => i.text);
                compare(shown, [close]);
                save(c.picture + (language === "ENGLISH" ? "-en" : "-ru"));
            }
            tryVerify(() => App.readLog("app").indexOf(c.logged) >= 0, 3000, c.logged);
            mouseClick(button(dialog, "Закрыть"));
            tryCompare(dialog, "visible", false);
            compare(App[c.pending], false);
            App.settings.language = "ENGLISH";
            dialog.destroy();
            dialog = null;
        }
        // The control socket's "always" comes to the same call: still nothing stored.
        App.connection.coreCpuReport("high CPU in the engine: 1.8 cores");
        tryCompare(App, "cpuReportPending", true);
        App.sendCpuReport(true);
        compare(App.cpuReportPending, false);
        wait(TestWaits.scaled(500));
        compare(TestSupport.storedSetting("telemetry_errors"), "ASK");
        compare(App.settings.telemetry_errors, "ASK");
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
                wait(TestWaits.scaled(300));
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
        wait(TestWaits.scaled(500));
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

    // A report of the core's processor load waits for the answer, and a
    // second one joins it; "Always send" stores the choice, and the next
    // report goes without asking; with "NEVER" nothing is asked or sent.
    function test_8_cpuReport() {
        TestSupport.serveTelemetry();
        settle("telemetry_errors", "ASK");
        make(cpuComponent);
        // Each step: the load of a new report, the answer in the dialog
        // (none: no dialog may open), the loads of each report sent, and
        // the stored choice afterwards.
        const steps = [
            { load: "1.4", answer: "escape", pending: true, sent: [], choice: "ASK" },
            { load: "1.6", answer: "Send", sent: [["1.4", "1.6"]], choice: "ASK" },
            { load: "1.5", answer: "Don't send", sent: [], choice: "ASK" },
            { load: "1.3", answer: "Always send", sent: [["1.3"]], choice: "ALWAYS" },
            { load: "1.2", sent: [["1.2"]], choice: "ALWAYS" },
            { choose: "NEVER", load: "1.1", sent: [], choice: "NEVER" },
        ];
        for (const step of steps) {
            if (step.choose)
                settle("telemetry_errors", step.choose);
            const before = reports("high-cpu").length;
            App.connection.coreCpuReport("high CPU in the engine: " + step.load + " cores");
            if (step.answer) {
                tryCompare(dialog, "opened", true);
                if (step.answer === "escape")
                    keyClick(Qt.Key_Escape);
                else
                    mouseClick(button(dialog, step.answer));
                tryCompare(dialog, "visible", false);
            } else {
                wait(TestWaits.scaled(300));
                compare(dialog.visible, false, step.load);
            }
            compare(App.cpuReportPending, step.pending === true, step.load);
            const sent = reportsSince("high-cpu", before, step.sent.length);
            for (let i = 0; i < sent.length; ++i) {
                for (const load of step.sent[i])
                    verify(sent[i].stack.indexOf(load + " cores") >= 0, sent[i].stack);
            }
            tryVerify(() => TestSupport.storedSetting("telemetry_errors") === step.choice, 3000, step.load);
        }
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
