import QtQuick
import QtQuick.Window
import QtTest
import Tavrine

// The problem dialogs on the stand-in controller: what each shows for the
// values its signal brings, in both languages, and the one call each
// answer makes; the import card's closing timer against the pointer; and
// pictures of every dialog, the geo strip and the zoom chip.
Rectangle {
    id: root
    width: 900
    height: 640
    color: Theme.window

    property var dialog: null

    Component { id: portBusyComponent; PortBusyDialog {} }
    Component { id: importComponent; ImportErrorDialog {} }
    Component { id: conflictComponent; ConflictDialog {} }
    Component { id: interceptionComponent; InterceptionDialog {} }
    Component { id: clockComponent; ClockDialog {} }
    Component { id: deadComponent; ServerDeadDialog {} }
    Component { id: crashComponent; CrashReportDialog {} }
    Component { id: cpuComponent; CpuReportDialog {} }
    Component { id: sendComponent; SendLogsDialog {} }
    Component { id: geoDownloadsComponent; GeoDownloadsDialog {} }
    Component { id: mainComponent; Main {} }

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

    // The labels of the shown buttons, left to right.
    function buttonTexts(d) {
        const row = byName(d.contentItem, "buttonsRow");
        const texts = [];
        for (let i = 0; i < row.children.length; ++i) {
            if (row.children[i].visible)
                texts.push(row.children[i].text);
        }
        return texts;
    }

    function button(d, text) {
        const found = findAll(d.contentItem, (i) => i.text === text && i.clicked !== undefined && i.visible);
        return found[0] || null;
    }

    // The shown texts of the body, top to bottom.
    function bodyTexts(d) {
        return findAll(byName(d.contentItem, "body"), (i) => i.elide !== undefined && i.text !== undefined
                                                             && i.visible && i.text !== "")
            .filter((i) => { for (let p = i; p; p = p.parent) if (!p.visible) return false; return true; })
            .map((i) => i.text);
    }

    function make(component, language) {
        App.settings.language = language || "ENGLISH";
        App.consumeMessage();
        App.clearCalls();
        dialog = component.createObject(root);
        return dialog;
    }

    function dispose() {
        if (!dialog)
            return;
        dialog.close();
        dialog.destroy();
        dialog = null;
    }

    // Keeps a picture of the window, once the cards' motion has ended; a
    // card that `moves` for good (a download's sweep) gets its entrance's time.
    function save(testCase, name, moves) {
        const dir = TestSupport.pictureDir();
        if (dir === "")
            return;
        if (moves)
            testCase.wait(TestWaits.scaled(350));
        else
            testCase.verify(TestWaits.still(root.Window.window.contentItem), name + " comes to rest");
        testCase.grabImage(root.Window.window.contentItem).save(dir + "/" + name + ".png");
    }

    TestCase {
        id: portBusyCase
        name: "PortBusyDialog"
        when: windowShown

        function cleanup() {
            App.connection.killAnswer = "";
            dispose();
        }

        function test_shows_data() {
            const unknown = "The core couldn't open this port. Couldn't tell which program has it.";
            const known = "The core couldn't open this port. It's taken by:";
            const en = ["Cancel", "End it", "Retry"];
            return [
                { tag: "no owner", port: 10808, name: "", pid: 0, path: "", title: "Port 10808 is taken",
                  lines: [unknown], buttons: ["Cancel", "Retry"] },
                { tag: "nginx with its path", port: 10808, name: "nginx", pid: 812, path: "/usr/sbin/nginx",
                  title: "Port 10808 is taken", lines: [known, "nginx (PID 812)\n/usr/sbin/nginx"], buttons: en },
                { tag: "an empty path adds no line", port: 10809, name: "nginx", pid: 812, path: "",
                  title: "Port 10809 is taken", lines: [known, "nginx (PID 812)"], buttons: en },
                { tag: "a pid without a name", port: 10808, name: "", pid: 4242, path: "",
                  title: "Port 10808 is taken", lines: [unknown], buttons: en },
                { tag: "a pid above 32 bits", port: 1080, name: "big", pid: 4294967301, path: "/opt/big",
                  title: "Port 1080 is taken", lines: [known, "big (PID 4294967301)\n/opt/big"], buttons: en },
                { tag: "Russian", language: "RUSSIAN", port: 10808, name: "nginx", pid: 812, path: "/usr/sbin/nginx",
                  title: "Порт 10808 занят",
                  lines: ["Ядро не смогло открыть этот порт. Его занимает:", "nginx (PID 812)\n/usr/sbin/nginx"],
                  buttons: ["Отмена", "Завершить принудительно", "Повторить"] },
                { tag: "Russian, no owner", language: "RUSSIAN", port: 10808, name: "", pid: 0, path: "",
                  title: "Порт 10808 занят",
                  lines: ["Ядро не смогло открыть этот порт. Не удалось определить, какая программа его занимает."],
                  buttons: ["Отмена", "Повторить"] },
            ];
        }

        function test_shows(data) {
            make(portBusyComponent, data.language);
            App.connection.portBusy(data.port, data.name, data.pid, data.path);
            tryCompare(dialog, "opened", true);
            compare(dialog.title, data.title);
            compare(bodyTexts(dialog), data.lines);
            compare(buttonTexts(dialog), data.buttons);
            if (data.pid > 0) {
                mouseClick(button(dialog, data.buttons[1]));
                compare(App.calls, ["connection.killPortOwner|" + data.pid]);
            }
        }

        // A failed end keeps the card with its reason; a new report clears
        // it in place; a successful end closes it.
        function test_failedEndThenNewReport() {
            make(portBusyComponent);
            App.connection.portBusy(10808, "nginx", 812, "/usr/sbin/nginx");
            tryCompare(dialog, "opened", true);
            App.connection.killAnswer = "access denied";
            mouseClick(button(dialog, "End it"));
            const failure = byName(dialog.contentItem, "failureLine");
            verify(failure.visible);
            compare(failure.text, "Couldn't end it: access denied");
            compare(failure.color, Theme.error);
            verify(dialog.visible);
            save(portBusyCase, "port-busy-failed-en");

            App.connection.portBusy(10809, "", 0, "");
            compare(dialog.failure, "");
            verify(!failure.visible);
            compare(dialog.title, "Port 10809 is taken");
            verify(dialog.opened);
            compare(buttonTexts(dialog), ["Cancel", "Retry"]);

            App.connection.portBusy(10808, "nginx", 812, "");
            App.connection.killAnswer = "";
            App.clearCalls();
            mouseClick(button(dialog, "End it"));
            compare(App.calls, ["connection.killPortOwner|812"]);
            tryCompare(dialog, "visible", false);
        }

        function test_answers_data() {
            return [
                { tag: "Retry", button: "Retry", calls: ["connection.connectSelected"] },
                { tag: "Cancel", button: "Cancel", calls: [] },
            ];
        }

        function test_answers(data) {
            make(portBusyComponent);
            App.connection.portBusy(10808, "nginx", 812, "");
            tryCompare(dialog, "opened", true);
            mouseClick(button(dialog, data.button));
            compare(App.calls, data.calls);
            tryCompare(dialog, "visible", false);
        }
    }

    TestCase {
        name: "ImportErrorDialog"
        when: windowShown

        function cleanup() {
            App.put("docsUrl", "");
            if (dialog)
                dialog.clipboardView.close();
            dispose();
        }

        function test_shows_data() {
            return [
                { tag: "empty clipboard", reason: "The clipboard is empty", text: "", docs: "",
                  title: "Couldn't add", buttons: [] },
                { tag: "a text to show", reason: "Invalid VMess configuration", text: "vmess://???", docs: "",
                  title: "Couldn't add", buttons: ["Show the clipboard"] },
                { tag: "with a documentation page", reason: "Invalid JSON configuration", text: "{", docs: "https://docs.example.test/",
                  title: "Couldn't add", buttons: ["Help", "Show the clipboard"] },
                { tag: "Russian", language: "RUSSIAN", reason: "Буфер обмена пуст", text: "", docs: "https://docs.example.test/",
                  title: "Не удалось добавить", buttons: ["Справка"] },
                { tag: "Russian with a text", language: "RUSSIAN", reason: "Неверная JSON-конфигурация", text: "{",
                  docs: "", title: "Не удалось добавить", buttons: ["Показать буфер обмена"] },
                { tag: "markup stays plain", reason: "<b>bold</b> & more", text: "<i>x</i>", docs: "",
                  title: "Couldn't add", buttons: ["Show the clipboard"] },
            ];
        }

        function test_shows(data) {
            App.put("docsUrl", data.docs);
            make(importComponent, data.language);
            App.importFailed(data.reason, data.text);
            tryCompare(dialog, "opened", true);
            compare(dialog.title, data.title);
            compare(bodyTexts(dialog), [data.reason]);
            compare(byName(dialog.contentItem, "reasonText").textFormat, Text.PlainText);
            compare(buttonTexts(dialog), data.buttons);
            if (data.docs !== "") {
                mouseClick(button(dialog, data.buttons[0]));
                compare(App.calls, ["openUrl|" + data.docs]);
                verify(dialog.visible);
            }
        }

        // Where the pointer rests when the timer fires decides: on the
        // content it stays, on the padding ring or away it closes.
        function test_timer_data() {
            return [
                { tag: "pointer on the title", where: "title", stays: true },
                { tag: "pointer only on the padding", where: "padding", stays: false },
                { tag: "pointer away", where: "away", stays: false },
            ];
        }

        function test_timer(data) {
            make(importComponent);
            dialog.closeMs = 400;
            mouseMove(root, 5, 5);
            App.importFailed("Couldn't read the configuration", "garbage");
            tryCompare(dialog, "opened", true);
            if (data.where === "title")
                mouseMove(byName(dialog.contentItem, "heading"), 20, 8);
            else if (data.where === "padding")
                mouseMove(dialog.background, 10, dialog.background.height / 2);
            tryCompare(dialog, "hovered", data.where === "title");
            if (!data.stays) {
                tryCompare(dialog, "visible", false, 3000);
                return;
            }
            wait(TestWaits.scaled(900));
            verify(dialog.visible);
            // Away again, it closes at the next firing.
            mouseMove(root, 5, 5);
            tryCompare(dialog, "visible", false, 1500);
        }

        // A failure that comes while the card is open only changes its
        // texts: the card goes when the first one's time is up, before a
        // timer started afresh could have run out. Measured from the clock,
        // so a slow run only eats into a margin of 0.6 of the interval.
        function test_secondFailureKeepsTheFirstSchedule() {
            make(importComponent);
            dialog.closeMs = 1500;
            mouseMove(root, 5, 5);
            let closingAt = 0;
            dialog.aboutToHide.connect(() => { closingAt = Date.now(); });
            App.importFailed("Invalid VLESS configuration", "vless://a");
            tryCompare(dialog, "opened", true);
            wait(900); // inside the card's 1.5 s, so not stretched
            const secondAt = Date.now();
            App.importFailed("Invalid JSON configuration", "{");
            compare(bodyTexts(dialog), ["Invalid JSON configuration"]);
            compare(dialog.pasted, "{");
            verify(dialog.visible);
            tryCompare(dialog, "visible", false, 5000);
            verify(closingAt - secondAt < dialog.closeMs,
                   "closed " + (closingAt - secondAt) + " ms after the second failure");
        }

        function test_clipboardView_data() {
            return [
                { tag: "its Close button", how: "button" },
                { tag: "Escape", how: "escape" },
            ];
        }

        // The view stops the timer, copies exactly what was imported and
        // takes the card with it when it closes.
        function test_clipboardView(data) {
            make(importComponent);
            dialog.closeMs = 300;
            mouseMove(root, 5, 5);
            const text = "  {\"outbounds\": [\n  <not json>  ";
            App.importFailed("Invalid JSON configuration", text);
            tryCompare(dialog, "opened", true);
            mouseClick(button(dialog, "Show the clipboard"));
            const view = dialog.clipboardView;
            tryCompare(view, "opened", true);
            compare(view.title, "Clipboard");
            compare(view.width, 560);
            const area = byName(view.contentItem, "pastedArea");
            compare(area.text, text);
            compare(area.font.family, Theme.mono);
            mouseMove(root, 5, 5);
            wait(TestWaits.scaled(800));
            verify(dialog.visible);
            verify(view.visible);

            mouseClick(button(view, "Copy"));
            compare(App.calls, ["copyText|" + text]);
            compare(App.message, "Copied");
            verify(view.visible && dialog.visible);

            if (data.how === "button")
                mouseClick(button(view, "Close"));
            else
                keyClick(Qt.Key_Escape);
            tryCompare(view, "visible", false);
            tryCompare(dialog, "visible", false);
        }
    }

    TestCase {
        name: "ConflictDialog"
        when: windowShown

        function cleanup() {
            App.put("interceptor", "");
            App.put("interceptorPrograms", []);
            dispose();
        }

        function test_lists_data() {
            return [
                { tag: "one tool", names: "zapret", labels: ["zapret (nfqws)"],
                  lines: ["•  zapret (nfqws)"], title: "Conflicting software detected",
                  buttons: ["Close", "Unload processes"] },
                { tag: "two tools", names: "zapret, ByeDPI", labels: ["zapret (nfqws)", "ByeDPI (ciadpi)"],
                  lines: ["•  zapret (nfqws)", "•  ByeDPI (ciadpi)"], title: "Conflicting software detected",
                  buttons: ["Close", "Unload processes"] },
                { tag: "Russian", language: "RUSSIAN", names: "zapret", labels: ["zapret (tpws)"],
                  lines: ["•  zapret (tpws)"], title: "Обнаружено конфликтующее ПО",
                  buttons: ["Закрыть", "Выгрузить процессы"] },
            ];
        }

        function test_lists(data) {
            make(conflictComponent, data.language);
            App.put("interceptor", data.names);
            App.put("interceptorPrograms", data.labels);
            App.interceptorFound();
            tryCompare(dialog, "opened", true);
            compare(dialog.title, data.title);
            const lines = findAll(dialog.contentItem, (i) => i.objectName === "programLine").map((i) => i.text);
            compare(lines, data.lines);
            const texts = bodyTexts(dialog);
            compare(texts.length, data.lines.length + 2);
            compare(texts.slice(1, -1), data.lines);
            compare(buttonTexts(dialog), data.buttons);
        }

        function test_followsTheController() {
            make(conflictComponent);
            App.put("interceptor", "zapret");
            App.put("interceptorPrograms", ["zapret (nfqws)"]);
            App.interceptorFound();
            tryCompare(dialog, "opened", true);
            // A label longer than the card stays one line, cut at the right.
            App.put("interceptorPrograms", ["zapret (nfqws)", "SpoofDPI (" + "spoofdpi-".repeat(20) + ")"]);
            const lines = findAll(dialog.contentItem, (i) => i.objectName === "programLine");
            compare(lines.length, 2);
            verify(lines[1].truncated);
            compare(lines[1].lineCount, 1);
            // A scan that finds nothing closes it.
            App.put("interceptor", "");
            App.put("interceptorPrograms", []);
            tryCompare(dialog, "visible", false);
        }

        function test_answers_data() {
            return [
                { tag: "Unload", button: "Unload processes", calls: ["stopInterceptors"] },
                { tag: "Close", button: "Close", calls: [] },
            ];
        }

        function test_answers(data) {
            make(conflictComponent);
            App.put("interceptor", "zapret");
            App.put("interceptorPrograms", ["zapret (nfqws)"]);
            App.interceptorFound();
            tryCompare(dialog, "opened", true);
            mouseClick(button(dialog, data.button));
            compare(App.calls, data.calls);
            tryCompare(dialog, "visible", false);
        }
    }

    TestCase {
        name: "InterceptionDialog"
        when: windowShown

        function cleanup() {
            dispose();
        }

        function test_shows_data() {
            const files = ["/opt/tavrine/tavrine-core", "/opt/tavrine/sing-box"];
            return [
                { tag: "two files", product: "Example Antivirus", file: "C:/Program Files/Example AV/netfilter.exe",
                  files: files, title: "Traffic interception found",
                  text: "Example Antivirus (C:/Program Files/Example AV/netfilter.exe) intercepts Tavrine's connections "
                        + "and sends them back into the TUN, so traffic may not reach the server. If the internet "
                        + "doesn't work, add these files to Example Antivirus's network filter exceptions and reconnect:",
                  copied: "/opt/tavrine/tavrine-core\n/opt/tavrine/sing-box", buttons: ["Close", "Copy the paths"] },
                { tag: "no files", product: "AV", file: "f.exe", files: [], title: "Traffic interception found",
                  text: "AV (f.exe) intercepts Tavrine's connections and sends them back into the TUN, so traffic may "
                        + "not reach the server. If the internet doesn't work, add these files to AV's network filter "
                        + "exceptions and reconnect:",
                  copied: "", buttons: ["Close", "Copy the paths"] },
                { tag: "a name holding a marker", product: "Odd %2 AV", file: "x", files: ["/a"],
                  title: "Traffic interception found",
                  text: "Odd %2 AV (x) intercepts Tavrine's connections and sends them back into the TUN, so traffic "
                        + "may not reach the server. If the internet doesn't work, add these files to Odd %2 AV's "
                        + "network filter exceptions and reconnect:",
                  copied: "/a", buttons: ["Close", "Copy the paths"] },
                { tag: "Russian", language: "RUSSIAN", product: "AV", file: "f.exe", files: ["/a"],
                  title: "Обнаружен перехват трафика",
                  text: "AV (f.exe) перехватывает соединения Tavrine и отправляет их обратно в TUN, трафик может не "
                        + "доходить до сервера. Если интернет не работает, добавьте эти файлы в исключения сетевого "
                        + "фильтра AV и переподключитесь:",
                  copied: "/a", buttons: ["Закрыть", "Копировать пути"], toast: "Пути скопированы" },
            ];
        }

        function test_shows(data) {
            make(interceptionComponent, data.language);
            App.connection.trafficIntercepted(data.product, data.file, data.files);
            tryCompare(dialog, "opened", true);
            compare(dialog.title, data.title);
            compare(byName(dialog.contentItem, "interceptionText").text, data.text);
            compare(byName(dialog.contentItem, "pathsText").text, data.copied);
            compare(buttonTexts(dialog), data.buttons);
            mouseClick(button(dialog, data.buttons[1]));
            compare(App.calls, ["copyText|" + data.copied]);
            compare(App.message, data.toast || "Paths copied");
            verify(dialog.visible);
            // A second finding replaces the values in the open card.
            App.connection.trafficIntercepted("Other", "o.exe", ["/b"]);
            compare(byName(dialog.contentItem, "pathsText").text, "/b");
            verify(dialog.opened);
        }
    }

    TestCase {
        name: "ClockDialog"
        when: windowShown

        function cleanup() {
            App.put("clockSkewMinutes", 0);
            App.settings.clock_warning = true;
            dispose();
        }

        function test_shows_data() {
            return [
                { tag: "10 minutes", minutes: 10, title: "Wrong date and time",
                  text: "This computer's clock is 10 min off from the subscription servers' time, so VMess and REALITY "
                        + "servers refuse the connection. Turn on time sync in the system settings.",
                  buttons: ["Don't show again", "Close"] },
                { tag: "days are still minutes", minutes: 4320, title: "Wrong date and time",
                  text: "This computer's clock is 4320 min off from the subscription servers' time, so VMess and "
                        + "REALITY servers refuse the connection. Turn on time sync in the system settings.",
                  buttons: ["Don't show again", "Close"] },
                { tag: "Russian", language: "RUSSIAN", minutes: 3, title: "Неверные дата и время",
                  text: "Часы компьютера расходятся с временем серверов подписки на 3 мин. Из-за этого серверы VMess "
                        + "и REALITY отклоняют подключение. Включите синхронизацию времени в настройках системы.",
                  buttons: ["Больше не показывать", "Закрыть"] },
            ];
        }

        function test_shows(data) {
            make(clockComponent, data.language);
            App.put("clockSkewMinutes", data.minutes);
            App.clockSkewFound();
            tryCompare(dialog, "opened", true);
            compare(dialog.title, data.title);
            compare(bodyTexts(dialog), [data.text]);
            compare(buttonTexts(dialog), data.buttons);
        }

        function test_followsTheSkew() {
            make(clockComponent);
            App.put("clockSkewMinutes", 10);
            App.clockSkewFound();
            tryCompare(dialog, "opened", true);
            App.put("clockSkewMinutes", 12);
            verify(bodyTexts(dialog)[0].indexOf(" 12 min ") > 0);
            App.put("clockSkewMinutes", 0);
            tryCompare(dialog, "visible", false);
        }

        function test_silence() {
            make(clockComponent);
            App.put("clockSkewMinutes", 10);
            App.clockSkewFound();
            tryCompare(dialog, "opened", true);
            mouseClick(button(dialog, "Don't show again"));
            compare(App.settings.clock_warning, false);
            tryCompare(dialog, "visible", false);
        }
    }

    TestCase {
        name: "ServerDeadDialog"
        when: windowShown

        function cleanup() {
            App.settings.connect_to = "LAST_USED";
            dispose();
        }

        function test_offers_data() {
            return [
                { tag: "last used", connectTo: "LAST_USED", buttons: ["Close"] },
                { tag: "random", connectTo: "RANDOM", buttons: ["Close"] },
                { tag: "lowest delay", connectTo: "LOWEST_DELAY", buttons: ["Close", "Connect to another"],
                  calls: ["connectFastestExcept|dead-1"] },
                { tag: "Russian, lowest delay", language: "RUSSIAN", connectTo: "LOWEST_DELAY",
                  title: "Сервер недоступен", buttons: ["Закрыть", "Подключиться к другому"],
                  calls: ["connectFastestExcept|dead-1"] },
            ];
        }

        function test_offers(data) {
            App.settings.connect_to = data.connectTo;
            make(deadComponent, data.language);
            App.connection.serverUnreachable("dead-1", "Frankfurt");
            tryCompare(dialog, "opened", true);
            compare(dialog.title, data.title || "Server unavailable");
            compare(buttonTexts(dialog), data.buttons);
            mouseClick(button(dialog, data.buttons[data.buttons.length - 1]));
            compare(App.calls, data.calls || []);
            tryCompare(dialog, "visible", false);
        }

        function test_followsTheSettingWhileOpen() {
            make(deadComponent);
            App.connection.serverUnreachable("dead-1", "A");
            tryCompare(dialog, "opened", true);
            compare(buttonTexts(dialog), ["Close"]);
            App.settings.connect_to = "LOWEST_DELAY";
            compare(buttonTexts(dialog), ["Close", "Connect to another"]);
            App.connection.serverUnreachable("dead-2", "B");
            mouseClick(button(dialog, "Connect to another"));
            compare(App.calls, ["connectFastestExcept|dead-2"]);
        }
    }

    TestCase {
        name: "ReportDialogs"
        when: windowShown

        function cleanup() {
            App.put("crashPending", false);
            App.put("cpuReportPending", false);
            dispose();
        }

        function test_answers_data() {
            const crash = { component: crashComponent, pending: "crashPending", title: "Tavrine crashed last time",
                            ruTitle: "Tavrine упал в прошлый раз" };
            const cpu = { component: cpuComponent, pending: "cpuReportPending",
                          title: "Tavrine is loading the processor heavily", ruTitle: "Tavrine сильно нагружает процессор" };
            const rows = [];
            for (const [name, kind, decline, send] of [["crash", crash, "declineCrashReport", "sendCrashReport"],
                                                       ["cpu", cpu, "declineCpuReport", "sendCpuReport"]]) {
                rows.push({ tag: name + " don't send", kind: kind, button: "Don't send", call: decline });
                rows.push({ tag: name + " always send", kind: kind, button: "Always send", call: send + "|true" });
                rows.push({ tag: name + " send", kind: kind, button: "Send", call: send + "|false" });
                rows.push({ tag: name + " in Russian", kind: kind, language: "RUSSIAN", button: "Отправить",
                            call: send + "|false" });
            }
            return rows;
        }

        // Open when made while a report is held, and the button's one call.
        function test_answers(data) {
            App.put(data.kind.pending, true);
            make(data.kind.component, data.language);
            tryCompare(dialog, "opened", true);
            compare(dialog.title, data.language === "RUSSIAN" ? data.kind.ruTitle : data.kind.title);
            compare(buttonTexts(dialog), data.language === "RUSSIAN"
                    ? ["Не отправлять", "Всегда отправлять", "Отправить"] : ["Don't send", "Always send", "Send"]);
            compare(bodyTexts(dialog).length, 1);
            mouseClick(button(dialog, data.button));
            compare(App.calls, [data.call]);
            // The controller's answer closes it.
            App.put(data.kind.pending, false);
            tryCompare(dialog, "visible", false);
        }

        // The crash report is held before the window exists: the main
        // window's own card shows it as the window comes up.
        function test_crashCardComesUpWithTheMainWindow() {
            App.settings.language = "ENGLISH";
            App.settings.desktop_onboarded = true;
            App.put("hasData", true);
            TestSupport.setStartHidden(false);
            App.put("crashPending", true);
            const window = createTemporaryObject(mainComponent, root);
            verify(window);
            const heading = () => findAll(window.contentItem.parent, (i) => i.text === "Tavrine crashed last time"
                                                                    && i.visible)[0];
            tryVerify(() => heading() !== undefined, 3000, "the crash card is up");
            App.put("crashPending", false);
            tryVerify(() => heading() === undefined, 3000, "the answer closes it");
            window.destroy();
        }

        function test_escapeCallsNothingAndANewReportReopens() {
            make(cpuComponent);
            verify(!dialog.visible);
            App.put("cpuReportPending", true);
            tryCompare(dialog, "opened", true);
            keyClick(Qt.Key_Escape);
            tryCompare(dialog, "visible", false);
            compare(App.calls, []);
            // A further report while one is held.
            App.cpuReportPendingChanged();
            tryCompare(dialog, "opened", true);
        }
    }

    TestCase {
        name: "SendLogsStates"
        when: windowShown

        function cleanup() {
            dispose();
        }

        // Each state by what brings it about: what shows and what can be done.
        function test_states_data() {
            return [
                { tag: "ready", steps: [], shown: ["intro", "note", "closeButton", "sendButton"], send: "Send",
                  sendEnabled: true, close: "Cancel", title: "Send logs to the developer",
                  placeholder: "What went wrong (optional)" },
                { tag: "sending", steps: ["send"], shown: ["intro", "note", "closeButton", "sendButton"],
                  send: "Sending…", sendEnabled: false, noteEnabled: false, close: "Cancel" },
                { tag: "failed", steps: ["send", "fail"], shown: ["intro", "note", "errorLine", "closeButton", "sendButton"],
                  send: "Send", sendEnabled: true, close: "Cancel", error: "Not sent: too many logs sent today" },
                { tag: "sent", steps: ["send", "code"], shown: ["code", "codeHint", "closeButton", "copyButton"],
                  close: "Close" },
                { tag: "Russian, ready", language: "RUSSIAN", steps: [],
                  shown: ["intro", "note", "closeButton", "sendButton"], send: "Отправить", sendEnabled: true,
                  close: "Отмена", title: "Отправить логи разработчику",
                  placeholder: "Что случилось (необязательно)" },
                { tag: "Russian, sending", language: "RUSSIAN", steps: ["send"],
                  shown: ["intro", "note", "closeButton", "sendButton"], send: "Отправка…", sendEnabled: false,
                  noteEnabled: false, close: "Отмена" },
                { tag: "Russian, failed", language: "RUSSIAN", steps: ["send", "fail"],
                  shown: ["intro", "note", "errorLine", "closeButton", "sendButton"], send: "Отправить",
                  sendEnabled: true, close: "Отмена", error: "Не отправлено: too many logs sent today" },
                { tag: "Russian, sent", language: "RUSSIAN", steps: ["send", "code"],
                  shown: ["code", "codeHint", "closeButton", "copyButton"], close: "Закрыть", copy: "Копировать код" },
                { tag: "reopened after sent starts clean", steps: ["send", "code", "reopen"],
                  shown: ["intro", "note", "closeButton", "sendButton"], send: "Send", sendEnabled: true,
                  close: "Cancel" },
                { tag: "reopened after failed starts clean", steps: ["send", "fail", "reopen"],
                  shown: ["intro", "note", "closeButton", "sendButton"], send: "Send", sendEnabled: true,
                  close: "Cancel" },
            ];
        }

        function test_states(data) {
            make(sendComponent, data.language);
            dialog.open();
            tryCompare(dialog, "opened", true);
            const note = byName(dialog.contentItem, "note");
            note.input.text = "it drops";
            for (const step of data.steps) {
                if (step === "send") {
                    mouseClick(byName(dialog.contentItem, "sendButton"));
                } else if (step === "fail") {
                    App.logsSent("", "too many logs sent today");
                } else if (step === "code") {
                    App.logsSent("K7-42QX", "");
                } else {
                    dialog.close();
                    tryCompare(dialog, "visible", false);
                    dialog.open();
                    tryCompare(dialog, "opened", true);
                    compare(note.input.text, "");
                }
            }
            const names = ["intro", "note", "errorLine", "code", "codeHint", "closeButton", "sendButton", "copyButton"];
            compare(names.filter((n) => byName(dialog.contentItem, n).visible), data.shown);
            compare(byName(dialog.contentItem, "closeButton").text, data.close);
            if (data.send !== undefined) {
                compare(byName(dialog.contentItem, "sendButton").text, data.send);
                compare(byName(dialog.contentItem, "sendButton").enabled, data.sendEnabled);
                compare(note.enabled, data.noteEnabled !== false);
            }
            if (data.error !== undefined)
                compare(byName(dialog.contentItem, "errorLine").text, data.error);
            if (data.copy !== undefined)
                compare(byName(dialog.contentItem, "copyButton").text, data.copy);
            if (data.title !== undefined) {
                compare(dialog.title, data.title);
                compare(note.placeholder, data.placeholder);
            }
            if (data.steps.indexOf("send") >= 0)
                compare(App.calls[0], "sendLogs|it drops|");
        }
    }

    // Every dialog, the geo strip and the zoom chip in both languages and
    // both themes, kept with the build to be looked at.
    TestCase {
        id: picturesCase
        name: "Pictures"
        when: windowShown

        property var extra: null

        Component {
            id: geoComponent
            Column {
                x: 20
                y: 20
                width: 600
                spacing: 12
                GeoBanner { width: parent.width }
            }
        }

        Component {
            id: zoomComponent
            ZoomOverlay {
                width: root.width
                height: root.height
            }
        }

        function cleanup() {
            App.settings.theme = "DARK";
            App.settings.desktop_ui_scale = 100;
            App.put("geoDownloads", []);
            App.put("crashPending", false);
            App.put("cpuReportPending", false);
            App.put("docsUrl", "");
            if (extra)
                extra.destroy();
            extra = null;
            dispose();
        }

        function shoot(name, component, opening, moves) {
            make(component, App.settings.language);
            opening();
            tryCompare(dialog, "opened", true);
            save(picturesCase, name, moves);
            dispose();
        }

        function test_all_data() {
            const rows = [];
            for (const language of ["ENGLISH", "RUSSIAN"])
                for (const theme of ["DARK", "LIGHT"])
                    rows.push({ tag: language + " " + theme, language: language, theme: theme,
                                suffix: (language === "ENGLISH" ? "en" : "ru") + "-" + theme.toLowerCase() });
            return rows;
        }

        function test_all(data) {
            App.settings.language = data.language;
            App.settings.theme = data.theme;
            App.put("docsUrl", "https://docs.example.test/");
            const s = data.suffix;
            shoot("port-busy-" + s, portBusyComponent,
                  () => App.connection.portBusy(10808, "nginx", 812, "/usr/sbin/nginx"));
            shoot("port-busy-unknown-" + s, portBusyComponent, () => App.connection.portBusy(10808, "", 0, ""));
            shoot("import-error-" + s, importComponent, () => {
                dialog.closeMs = 600000;
                App.importFailed(data.language === "ENGLISH" ? "Invalid VMess configuration"
                                                             : "Неверная конфигурация VMess", "vmess://eyJhZGQiOi");
            });
            make(importComponent, data.language);
            dialog.closeMs = 600000;
            App.importFailed("x", "{\"outbounds\": [{\"protocol\": \"vless\", \"settings\": " + "{}".repeat(40) + "\n}");
            tryCompare(dialog, "opened", true);
            mouseClick(button(dialog, data.language === "ENGLISH" ? "Show the clipboard" : "Показать буфер обмена"));
            tryCompare(dialog.clipboardView, "opened", true);
            save(picturesCase, "import-clipboard-" + s);
            dialog.clipboardView.close();
            dispose();
            shoot("conflict-" + s, conflictComponent, () => {
                App.put("interceptor", "zapret, ByeDPI");
                App.put("interceptorPrograms", ["zapret (nfqws)", "ByeDPI (ciadpi)"]);
                App.interceptorFound();
            });
            shoot("interception-" + s, interceptionComponent, () => App.connection.trafficIntercepted(
                      "Example Antivirus", "C:/Program Files/Example AV/netfilter.exe",
                      ["/opt/tavrine/tavrine-core", "/opt/tavrine/sing-box"]));
            shoot("clock-" + s, clockComponent, () => {
                App.put("clockSkewMinutes", 10);
                App.clockSkewFound();
            });
            App.settings.connect_to = "LOWEST_DELAY";
            shoot("server-dead-" + s, deadComponent, () => App.connection.serverUnreachable("a", "b"));
            App.settings.connect_to = "LAST_USED";
            shoot("crash-report-" + s, crashComponent, () => { App.put("crashPending", true); });
            App.put("crashPending", false);
            shoot("cpu-report-" + s, cpuComponent, () => { App.put("cpuReportPending", true); });
            App.put("cpuReportPending", false);
            shoot("send-logs-" + s, sendComponent, () => dialog.open());
            make(sendComponent, data.language);
            dialog.open();
            tryCompare(dialog, "opened", true);
            App.logsSent("K7-42QX", "");
            save(picturesCase, "send-logs-sent-" + s);
            dispose();

            App.put("geoDownloads", [
                { profileId: "p1", profile: "RU", owner: "Provider", state: "downloading", file: "geoip.dat",
                  progress: 30, done: 3670016, total: 10485760 },
                { profileId: "p2", profile: "Other", owner: "Server list", state: "downloading", file: "geosite.dat",
                  progress: 45, done: 0, total: 0 },
            ]);
            extra = geoComponent.createObject(root);
            save(picturesCase, "geo-banner-" + s, true);
            App.put("geoDownloads", [{ profileId: "p1", profile: "RU", owner: "Provider", state: "error",
                                  file: "geoip.dat, geosite.dat", progress: 100, error: "download failed" }]);
            save(picturesCase, "geo-banner-failed-" + s);
            extra.destroy();
            // Every look of a card: sized progress, the sweep without a size,
            // a failure with its three answers, and a finished download.
            App.put("geoDownloads", [
                { profileId: "p1", profile: "RU", owner: "Provider", state: "downloading", file: "geoip.dat",
                  progress: 67, done: 3670016, total: 10485760 },
                { profileId: "p2", profile: "Other", owner: "Server list", state: "downloading", file: "geosite.dat",
                  progress: -1, done: 0, total: 0 },
                { profileId: "p3", profile: "Blocked sites", owner: "Provider", state: "error",
                  file: "geoip.dat", progress: 0, error: "Couldn't download geoip.dat: HTTP 404 not found" },
                { profileId: "p4", profile: "Games", owner: "Server list", state: "done",
                  file: "geoip.dat, geosite.dat", progress: 100 },
            ]);
            shoot("geo-downloads-" + s, geoDownloadsComponent, () => dialog.open(), true);
            App.put("geoDownloads", []);
            shoot("geo-downloads-empty-" + s, geoDownloadsComponent, () => dialog.open());

            App.settings.desktop_ui_scale = 100;
            extra = zoomComponent.createObject(root);
            extra.restMs = 600000;
            extra.step(1);
            save(picturesCase, "zoom-chip-" + s);
        }
    }
}
