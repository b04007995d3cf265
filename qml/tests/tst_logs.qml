import QtQuick
import QtQuick.Window
import QtTest
import Tavrine

// The logs screen and the send-logs dialog on the stand-in controller:
// what each tab keeps of the logs, when a tab is read again, the menu's
// entries and order, following the end, and the dialog's states.
Rectangle {
    id: root
    width: 1000
    height: 700
    color: Theme.window

    property var page: null

    Component {
        id: pageComponent
        LogsScreen {
            width: root.width
            height: root.height
        }
    }

    function findAll(item, accept, out) {
        out = out || [];
        if (!item)
            return out;
        if (accept(item))
            out.push(item);
        const kids = item.children || [];
        for (let i = 0; i < kids.length; ++i)
            findAll(kids[i], accept, out);
        return out;
    }

    function byName(item, name) {
        return findAll(item, (i) => i.objectName === name)[0] || null;
    }

    readonly property string appLog: "[18.12 08:00:01] [INIT]: Tavrine starting\n"
                                     + "[18.12 08:00:02] [SUBSCRIPTION]: adding subscription example.test\n"
                                     + "[18.12 08:00:03] [TUN]: tunnel up\n"
                                     + "[18.12 08:00:04] [SUBSCRIPTION] ERROR: subscription not added: 404\n"
                                     + "[18.12 08:00:05] [CORE]: a line that says [SUBSCRIPTION] later"
    readonly property string coreLog: "2026/12/18 started\n[Warning] TUN device opened\nplain line\nreturning tun0 up"

    TestCase {
        id: test
        name: "LogsScreen"
        when: windowShown

        function init() {
            App.settings.language = "ENGLISH";
            App.settings.core_log_level = "info";
            App.put("telemetryEnabled", false);
            App.logs = { app: root.appLog, core: root.coreLog, access: "accepted tcp:example.test:443",
                         service: "[18.12 08:00:00] service started" };
            App.clearCalls();
            root.page = pageComponent.createObject(root);
            verify(root.page);
            verify(TestWaits.frame(root.page));
        }

        function cleanup() {
            if (root.page.menu.opened)
                root.page.menu.close();
            root.page.sendDialog.close();
            root.page.destroy();
            root.page = null;
            wait(0);
        }

        function tabItem(key) {
            return byName(root.page, "tab_" + key);
        }

        function showTab(key) {
            mouseClick(tabItem(key));
            compare(root.page.tab, key);
        }

        function openMenu() {
            mouseClick(byName(root.page, "menuButton"));
            tryCompare(root.page.menu, "opened", true);
        }

        function entries() {
            return findAll(root.page.menu.contentItem, (i) => i.triggered !== undefined && i.danger !== undefined
                                                              && i.visible);
        }

        function test_tabs_data() {
            return [
                { tag: "app", key: "app", want: root.appLog },
                { tag: "subscriptions keep their normal and error lines", key: "subscriptions",
                  want: "[18.12 08:00:02] [SUBSCRIPTION]: adding subscription example.test\n"
                        + "[18.12 08:00:04] [SUBSCRIPTION] ERROR: subscription not added: 404" },
                { tag: "tunnel: the app's TUN lines, then engine lines with tun in any case", key: "tunnel",
                  want: "[18.12 08:00:03] [TUN]: tunnel up\n[Warning] TUN device opened\nreturning tun0 up" },
                { tag: "core", key: "core", want: root.coreLog },
                { tag: "access", key: "access", want: "accepted tcp:example.test:443" },
                { tag: "service", key: "service", want: "[18.12 08:00:00] service started" },
            ];
        }

        function test_tabs(data) {
            compare(root.page.tab, "app");
            if (data.key !== "app")
                showTab(data.key);
            compare(root.page.text, data.want);
            compare(byName(root.page, "logText").text, data.want);
            compare(byName(root.page, "empty").visible, false);
            // The pill slides under the chosen tab.
            const pill = byName(root.page, "tabPill");
            tryVerify(() => pill.x === tabItem(data.key).x && pill.width === tabItem(data.key).width, 3000,
                      "the pill under the chosen tab");
        }

        function test_emptyTabs_data() {
            return [
                { tag: "a missing file", key: "service", logs: { app: root.appLog } },
                { tag: "a filter that keeps nothing", key: "subscriptions", logs: { app: "[1] [INIT]: only" } },
                { tag: "blank text", key: "core", logs: { core: "  \n " } },
                { tag: "tunnel with neither part", key: "tunnel", logs: { app: "[1] [UI]: x", core: "nothing" } },
            ];
        }

        function test_emptyTabs(data) {
            App.logs = data.logs;
            showTab(data.key);
            verify(byName(root.page, "empty").visible);
            compare(byName(root.page, "empty").text, "Nothing yet");
            compare(byName(root.page, "logView").visible, false);
        }

        function test_tunnelWithoutAppLinesHasNoEmptyLine() {
            App.logs = { app: "[1] [UI]: nothing here", core: "tun one\nTUN two" };
            showTab("tunnel");
            compare(root.page.text, "tun one\nTUN two");
        }

        // The program's log is re-read on its signal, files on the timer;
        // the tunnel tab on both.
        function test_rereading_data() {
            return [
                { tag: "app by the signal", key: "app", source: "app", signal: true, now: true },
                { tag: "subscriptions by the signal", key: "subscriptions", source: "app", signal: true, now: true },
                { tag: "core not by the signal, by the timer", key: "core", source: "core", signal: true, now: false },
                { tag: "service by the timer", key: "service", source: "service", signal: true, now: false },
                { tag: "tunnel by the signal", key: "tunnel", source: "app", signal: true, now: true },
                { tag: "tunnel by the timer", key: "tunnel", source: "core", signal: false, now: false },
            ];
        }

        function test_rereading(data) {
            if (data.key !== "app")
                showTab(data.key);
            const before = root.page.text;
            const logs = App.logs;
            const line = data.source === "app" ? "[9] [SUBSCRIPTION] [TUN]: new" : "new tun line";
            logs[data.source] = (logs[data.source] || "") + "\n" + line;
            App.logs = logs;
            if (data.signal)
                App.log.added(line);
            if (data.now) {
                verify(root.page.text.indexOf(line) >= 0, "read again on the log's signal");
                return;
            }
            compare(root.page.text, before, "not read again at once");
            tryVerify(() => root.page.text.indexOf(line) >= 0, 2500, "read again by the timer");
        }

        function test_appTabIsNotPolled() {
            const before = root.page.text;
            App.logs = { app: "changed without a signal" };
            wait(TestWaits.scaled(1800));
            compare(root.page.text, before);
        }

        function test_menuOrderAndLevels() {
            openMenu();
            const texts = entries().map((e) => e.text);
            compare(texts, ["Create a report", "Copy", "Clear logs", "none", "error", "warning", "info", "debug"]);
            const levels = entries().slice(3);
            compare(levels.map((e) => e.selected), [false, false, false, true, false]);
            // The entries before the levels are plain items, not choices.
            verify(entries().slice(0, 3).every((e) => e.selected === undefined));

            mouseClick(levels[4]);
            compare(App.settings.core_log_level, "debug");
            tryCompare(root.page.menu, "opened", false);
            wait(TestWaits.scaled(350));
            openMenu();
            compare(entries().slice(3).map((e) => e.selected), [false, false, false, false, true]);
        }

        function test_sendEntryOnlyWithTelemetry() {
            openMenu();
            compare(byName(root.page.menu.contentItem, "sendEntry").visible, false);
            root.page.menu.close();
            tryCompare(root.page.menu, "opened", false);
            App.put("telemetryEnabled", true);
            wait(TestWaits.scaled(350));
            openMenu();
            const send = byName(root.page.menu.contentItem, "sendEntry");
            verify(send.visible);
            compare(entries()[1], send);
            mouseClick(send);
            tryCompare(root.page.sendDialog, "opened", true);
            // Opening sends nothing.
            verify(App.calls.every((c) => !c.startsWith("sendLogs")));
        }

        function test_copyTakesWhatIsShown() {
            showTab("subscriptions");
            openMenu();
            mouseClick(byName(root.page.menu.contentItem, "copyEntry"));
            compare(App.calls, ["copyText|" + root.page.text]);
            verify(root.page.text.indexOf("[INIT]") < 0);
        }

        function test_clearReadsAgain() {
            showTab("service");
            openMenu();
            mouseClick(byName(root.page.menu.contentItem, "clearEntry"));
            compare(App.calls, ["clearLogs"]);
            compare(root.page.text, "[18.12 08:00:00] service started");
            showTab("app");
            verify(byName(root.page, "empty").visible);
        }

        function test_followsTheEnd() {
            const lines = [];
            for (let i = 0; i < 400; ++i)
                lines.push("[18.12 08:00:00] [INIT]: line " + i);
            App.logs = { app: lines.join("\n") };
            App.log.added("x");
            const bar = byName(root.page, "logScrollBar");
            tryVerify(() => bar.size < 1 && Math.abs(bar.position + bar.size - 1) < 0.001, 2000, "at the end");
            // Scrolled up, a re-read of the same text keeps the place.
            bar.position = 0.2;
            App.log.added("x");
            wait(TestWaits.scaled(50));
            compare(bar.position, 0.2);
            App.logs = { app: lines.join("\n") + "\nnew line" };
            App.log.added("x");
            tryVerify(() => Math.abs(bar.position + bar.size - 1) < 0.001, 2000, "back at the end");
        }

        function test_cardFillsThePage() {
            const card = byName(root.page, "logCard");
            const hint = byName(root.page, "hint");
            const strip = byName(root.page, "tabStrip");
            compare(strip.height, 42);
            compare(hint.height, 28);
            compare(card.y - (strip.y + strip.height), 10);
            compare(strip.y - (hint.y + hint.height), 8);
            compare(card.height, card.parent.height - 28 - 8 - 42 - 10 - 20);
            compare(byName(root.page, "menuButton").x - byName(root.page, "tabCard").width, 6);
        }

        function test_russianTabLabels() {
            App.settings.language = "RUSSIAN";
            const labels = root.page.tabs.map((t) => t.label);
            compare(labels, ["Основной лог", "Лог ядра", "Лог туннеля", "Лог соединений", "Лог подписок", "Лог службы"]);
            verify(labels.every((l) => l.startsWith("Лог ") || l.startsWith("Основной")));
            compare(findAll(tabItem("core"), (i) => i.text === "Лог ядра").length, 1);
        }
    }

    TestCase {
        name: "SendLogsDialog"
        when: windowShown

        property var dialog: null

        Component {
            id: dialogComponent
            SendLogsDialog {}
        }

        function shown(name) {
            const item = byName(dialog.contentItem, name);
            return item !== null && item.visible;
        }

        function save(name) {
            const dir = TestSupport.pictureDir();
            if (dir === "")
                return;
            verify(TestWaits.still(root));
            grabImage(root.Window.window.contentItem).save(dir + "/" + name + ".png");
        }

        function init() {
            App.settings.language = "ENGLISH";
            App.clearCalls();
            dialog = dialogComponent.createObject(root);
            dialog.open();
            tryCompare(dialog, "opened", true);
        }

        function cleanup() {
            dialog.close();
            tryCompare(dialog, "visible", false);
            dialog.destroy();
            dialog = null;
        }

        function test_sendFailRetrySucceed() {
            compare(dialog.title, "Send logs to the developer");
            verify(shown("intro"));
            verify(shown("note"));
            verify(!shown("errorLine"));
            verify(!shown("code"));
            compare(byName(dialog.contentItem, "sendButton").text, "Send");
            compare(byName(dialog.contentItem, "closeButton").text, "Cancel");
            save("send-logs-ready-en");

            const note = byName(dialog.contentItem, "note");
            mouseClick(note);
            keyClick(Qt.Key_A);
            keyClick(Qt.Key_B);
            mouseClick(byName(dialog.contentItem, "sendButton"));
            compare(App.calls, ["sendLogs|ab|"]);
            // While waiting nothing more can be sent.
            compare(byName(dialog.contentItem, "sendButton").text, "Sending…");
            compare(byName(dialog.contentItem, "sendButton").enabled, false);
            compare(note.enabled, false);
            mouseClick(byName(dialog.contentItem, "sendButton"));
            compare(App.calls.length, 1);

            App.logsSent("", "the upload timed out");
            verify(shown("errorLine"));
            compare(byName(dialog.contentItem, "errorLine").text, "Not sent: the upload timed out");
            compare(note.enabled, true);
            compare(note.input.text, "ab");
            save("send-logs-failed-en");

            // Sending again hides the error at once.
            mouseClick(byName(dialog.contentItem, "sendButton"));
            verify(!shown("errorLine"));
            App.logsSent("K7-42QX", "");
            verify(shown("code"));
            compare(byName(dialog.contentItem, "code").text, "K7-42QX");
            verify(shown("codeHint"));
            verify(!shown("intro"));
            verify(!shown("note"));
            verify(!shown("sendButton"));
            compare(byName(dialog.contentItem, "closeButton").text, "Close");
            mouseClick(byName(dialog.contentItem, "copyButton"));
            compare(App.calls[App.calls.length - 1], "copyText|K7-42QX");
            save("send-logs-sent-en");
            App.settings.language = "RUSSIAN";
            compare(byName(dialog.contentItem, "copyButton").text, "Копировать код");
            save("send-logs-sent-ru");

            // A new opening starts empty.
            dialog.close();
            tryCompare(dialog, "visible", false);
            dialog.open();
            tryCompare(dialog, "opened", true);
            verify(shown("intro"));
            verify(!shown("code"));
            compare(dialog.code, "");
            compare(note.input.text, "");
            compare(byName(dialog.contentItem, "sendButton").text, "Отправить");
            save("send-logs-ready-ru");
        }

        function test_answerWhileClosedIsKept() {
            dialog.close();
            tryCompare(dialog, "visible", false);
            App.logsSent("", "no network");
            compare(dialog.error, "no network");
        }
    }
}
