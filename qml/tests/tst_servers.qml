import QtQuick
import QtTest
import Tavrine

// The servers section's pieces against the stand-in controller: the
// transport picker's picks, the power button's states, the connection
// panel's lines, server rows, group headers, the promotion row, the geo
// download strip and dialog, and the list's layout.
Item {
    id: root
    width: 1000
    height: 700

    Component {
        id: pickerComponent
        TransportDropdown {
            width: 260
        }
    }

    Component {
        id: powerComponent
        PowerButton {}
    }

    Component {
        id: panelComponent
        ConnectionPanel {
            width: 470
            height: 700
        }
    }

    Component {
        id: rowComponent
        ServerRow {
            width: 480
        }
    }

    Component {
        id: headerComponent
        GroupHeader {
            width: 480
        }
    }

    Component {
        id: promoComponent
        PromoRow {}
    }

    Component {
        id: screenComponent
        ServersScreen {}
    }

    Component {
        id: geoBannerComponent
        GeoBanner {
            width: 500
        }
    }

    Component {
        id: geoDialogComponent
        GeoDownloadsDialog {}
    }

    SignalSpy {
        id: clickSpy
        signalName: "clicked"
    }

    function findAll(item, test, out) {
        out = out || [];
        if (!item)
            return out;
        if (test(item))
            out.push(item);
        let kids = item.data || item.children || [];
        if (item.contentItem && item.background !== undefined && item.children === undefined)
            kids = [item.contentItem, item.background];
        for (let i = 0; i < kids.length; ++i)
            findAll(kids[i], test, out);
        return out;
    }

    function find(item, test) {
        const all = findAll(item, test);
        return all.length > 0 ? all[0] : null;
    }

    function byName(item, name) {
        return find(item, (i) => i.objectName === name);
    }

    function menuEntries(menu) {
        return findAll(menu.contentItem, (i) => i.triggered !== undefined && i.danger !== undefined
                                                 && i.visible && i.height > 0);
    }

    TestCase {
        name: "Servers"
        when: windowShown

        property var saved: ({})

        function set(key, value) {
            if (!(key in saved))
                saved[key] = App.settings[key];
            App.settings[key] = value;
        }

        function init() {
            set("language", "ENGLISH");
            App.clearCalls();
            App.connection.put("state", 0);
            App.connection.put("error", "");
            App.connection.put("since", 0);
            App.connection.put("traffic", {});
            App.connection.put("exitIp", {});
            App.put("selectedId", "");
            App.put("selectedName", "");
            App.put("selectedFlag", "");
            App.put("pings", {});
            App.put("pingingGroups", []);
            App.put("refreshing", []);
            App.put("serviceBusy", false);
            App.put("gameMode", false);
            App.servers.put("empty", true);
            App.servers.setRows([]);
            App.promo.put("cards", []);
            App.put("geoDownloads", []);
            clickSpy.clear();
        }

        function cleanup() {
            for (const key in saved)
                App.settings[key] = saved[key];
            saved = {};
        }

        // ---- Transport picker ----

        function test_pickerPicks_data() {
            return [
                { tag: "TUN: proxy", mode: "TUN", provider: "ENGINE", pick: 0, want: "MIXED", wantProvider: "ENGINE" },
                { tag: "TUN: marked provider", mode: "TUN", provider: "ENGINE", pick: 1, want: "PROXY_ONLY", wantProvider: "ENGINE" },
                { tag: "TUN: other provider", mode: "TUN", provider: "ENGINE", pick: 2, want: "TUN", wantProvider: "SINGBOX" },
                { tag: "MIXED: proxy", mode: "MIXED", provider: "ENGINE", pick: 0, want: "TUN", wantProvider: "ENGINE" },
                { tag: "MIXED: marked provider", mode: "MIXED", provider: "SINGBOX", pick: 2, want: "SYSTEM_PROXY", wantProvider: "SINGBOX" },
                { tag: "MIXED: other provider", mode: "MIXED", provider: "ENGINE", pick: 3, want: "MIXED", wantProvider: "TUN2PROXY" },
                { tag: "SYSTEM_PROXY: proxy", mode: "SYSTEM_PROXY", provider: "ENGINE", pick: 0, want: "PROXY_ONLY", wantProvider: "ENGINE" },
                { tag: "SYSTEM_PROXY: provider", mode: "SYSTEM_PROXY", provider: "ENGINE", pick: 2, want: "MIXED", wantProvider: "SINGBOX" },
                { tag: "PROXY_ONLY: proxy", mode: "PROXY_ONLY", provider: "ENGINE", pick: 0, want: "SYSTEM_PROXY", wantProvider: "ENGINE" },
                { tag: "PROXY_ONLY: provider", mode: "PROXY_ONLY", provider: "SINGBOX", pick: 1, want: "TUN", wantProvider: "ENGINE" },
                { tag: "empty provider is the engine", mode: "TUN", provider: "", pick: 1, want: "PROXY_ONLY", wantProvider: "" },
                { tag: "unknown provider: none marked", mode: "TUN", provider: "OTHER", pick: 1, want: "TUN", wantProvider: "ENGINE" },
                { tag: "unknown mode: proxy", mode: "WEIRD", provider: "ENGINE", pick: 0, want: "SYSTEM_PROXY", wantProvider: "ENGINE" },
                { tag: "unknown mode: provider only", mode: "WEIRD", provider: "ENGINE", pick: 2, want: "WEIRD", wantProvider: "SINGBOX" },
            ];
        }

        function test_pickerPicks(data) {
            set("desktop_tunnel_mode", data.mode);
            set("desktop_tun_provider", data.provider);
            set("local_dns", false);
            const picker = createTemporaryObject(pickerComponent, root);
            mouseClick(picker);
            tryCompare(picker.menu, "opened", true);
            const entries = menuEntries(picker.menu);
            compare(entries.length, 5);
            entries[data.pick].triggered();
            compare(picker.menu.opened, false);
            compare(App.settings.desktop_tunnel_mode, data.want);
            compare(App.settings.desktop_tun_provider, data.wantProvider);
            compare(App.settings.local_dns, false);
        }

        function test_pickerLocalDnsNeverChangesTheMode() {
            set("desktop_tunnel_mode", "MIXED");
            set("local_dns", false);
            const picker = createTemporaryObject(pickerComponent, root);
            picker.menu.open();
            const entries = menuEntries(picker.menu);
            compare(entries[4].text, "Use local DNS");
            compare(entries[4].selected, false);
            entries[4].triggered();
            compare(App.settings.local_dns, true);
            compare(App.settings.desktop_tunnel_mode, "MIXED");
            verify(App.calls.every((c) => !c.startsWith("setTunnelMode")));
        }

        function test_pickerMarksAndLabels_data() {
            return [
                { tag: "TUN", mode: "TUN", provider: "SINGBOX", label: "TUN", tail: " - Sing-box", muted: false, marks: [false, false, true, false] },
                { tag: "TUN empty provider", mode: "TUN", provider: "", label: "TUN", tail: " - Xray TUN", muted: false, marks: [false, true, false, false] },
                { tag: "MIXED", mode: "MIXED", provider: "ENGINE", label: "Mixed", tail: "", muted: false, marks: [true, true, false, false] },
                { tag: "SYSTEM_PROXY", mode: "SYSTEM_PROXY", provider: "ENGINE", label: "Proxy", tail: "", muted: false, marks: [true, false, false, false] },
                { tag: "PROXY_ONLY", mode: "PROXY_ONLY", provider: "ENGINE", label: "Local proxy only", tail: "", muted: true, marks: [false, false, false, false] },
                { tag: "unknown", mode: "WEIRD", provider: "ENGINE", label: "Local proxy only", tail: "", muted: false, marks: [false, false, false, false] },
            ];
        }

        function test_pickerMarksAndLabels(data) {
            set("desktop_tunnel_mode", data.mode);
            set("desktop_tun_provider", data.provider);
            const picker = createTemporaryObject(pickerComponent, root);
            const label = byName(picker, "modeLabel");
            compare(label.text, data.label);
            compare(label.font.weight, data.mode === "TUN" ? Font.DemiBold : Font.Normal);
            compare(label.color, data.muted ? Theme.inkMuted : Theme.ink);
            const tail = byName(picker, "providerLabel");
            compare(tail.visible, data.tail !== "");
            if (data.tail !== "")
                compare(tail.text, data.tail);
            picker.menu.open();
            const entries = menuEntries(picker.menu);
            compare(entries.map((e) => e.text), ["Proxy", "Xray TUN", "Sing-box", "tun2proxy", "Use local DNS"]);
            for (let i = 0; i < 4; ++i)
                compare(entries[i].selected, data.marks[i], entries[i].text);
            picker.menu.close();
        }

        function test_pickerBoxClickClosesTheOpenMenu() {
            const picker = createTemporaryObject(pickerComponent, root);
            mouseClick(picker);
            tryCompare(picker.menu, "opened", true);
            mouseClick(picker);
            tryCompare(picker.menu, "opened", false);
            wait(50); // inside the 300 ms, so not stretched
            mouseClick(picker);
            compare(picker.menu.opened, false, "a click within 300 ms of closing does not reopen it");
        }

        // ---- Power button ----

        function test_powerButtonClicks_data() {
            return [
                { tag: "disconnected", state: 0, emits: true, icon: "Power", active: false },
                { tag: "connecting", state: 1, emits: false, icon: "Power", active: true },
                { tag: "connected", state: 2, emits: true, icon: "ShieldCheck", active: false },
                { tag: "disconnecting", state: 3, emits: false, icon: "Power", active: true },
                { tag: "out of range high", state: 4, emits: true, icon: "Power", active: false },
                { tag: "out of range low", state: -1, emits: true, icon: "Power", active: false },
            ];
        }

        function test_powerButtonClicks(data) {
            const button = createTemporaryObject(powerComponent, root, { state_: data.state });
            clickSpy.target = button;
            compare(button.width, 260);
            mouseClick(button, 130, 130);
            compare(clickSpy.count, data.emits ? 1 : 0);
            const icon = byName(button, "powerIcon");
            compare(icon.icon, data.icon);
            compare(icon.active, data.active);
            compare(byName(button, "waveTimer").running, data.state === 2);
            // Outside the disc (on the bezel) nothing happens.
            clickSpy.clear();
            mouseClick(button, 130, 20);
            compare(clickSpy.count, 0);
        }

        function test_powerButtonColours() {
            const button = createTemporaryObject(powerComponent, root, { state_: 0 });
            compare(button.ring, Theme.outlineVariant);
            button.state_ = 2;
            compare(button.glow, Theme.accentGradient ? Theme.primary : Theme.pingGood);
            compare(button.ring, Theme.alpha(button.glow, 0.6));
            tryCompare(byName(button, "powerIcon"), "color", Theme.accentGradient ? Theme.inkOnPrimary : Theme.pingGood);
            button.visible = false;
            compare(byName(button, "waveTimer").running, false, "no waves while hidden");
            button.visible = true;
            compare(byName(button, "waveTimer").running, true);
        }

        // ---- Connection panel ----

        function test_panelStateLine() {
            const panel = createTemporaryObject(panelComponent, root);
            const status = byName(panel, "status");
            compare(status.text, "Not connected");
            App.connection.put("state", 1);
            compare(status.text, "Connecting…");
            App.connection.put("since", Date.now() - (3 * 3600 + 4 * 60 + 5) * 1000);
            App.connection.put("state", 2);
            tryVerify(() => status.text.startsWith("03:04:0"), 2000, status.text);
            compare(status.font.family, Theme.mono);
            tryCompare(byName(panel, "speeds"), "height", 34);
            const speeds = findAll(panel, (i) => i.objectName === "speedText");
            compare(speeds.map((s) => s.text), ["0 B/s", "0 B/s"]);
            App.connection.put("traffic", { proxyDown: 1024, directDown: 1024, proxyUp: 100 });
            compare(speeds.map((s) => s.text), ["2.0 KB/s", "100 B/s"]);
            App.connection.put("state", 3);
            compare(status.text, "Disconnecting…");
            tryCompare(byName(panel, "speeds"), "height", 0);
        }

        function test_panelStatistics() {
            set("main_stats", true);
            const panel = createTemporaryObject(panelComponent, root);
            const box = byName(panel, "statsBox");
            compare(box.shown, false);
            App.connection.put("state", 2);
            compare(box.shown, true);
            compare(byName(panel, "ipLine").text, "IP …");
            compare(byName(panel, "memoryLine").text, "Memory 0 B");
            App.connection.put("traffic", { proxyDownTotal: 1048576, directDownTotal: 1048576, proxyUpTotal: 2048,
                                       appMemory: 104857600, coreMemory: 52428800 });
            App.connection.put("exitIp", { ip: "203.0.113.7", country: "de" });
            compare(byName(panel, "trafficLine").text, "Down 2.0 MB · up 2.0 KB");
            compare(byName(panel, "memoryLine").text, "Memory 150 MB (app 100 MB, core 50.0 MB)");
            compare(byName(panel, "ipLine").text, "IP 203.0.113.7");
            set("main_stats", false);
            compare(box.shown, false);
            set("language", "RUSSIAN");
            set("main_stats", true);
            compare(byName(panel, "trafficLine").text, "Загружено 2,0 МБ · отдано 2,0 КБ");
        }

        function test_panelErrors_data() {
            return [
                { tag: "outdated", error: "service-outdated", game: false, starts: "The Tavrine service needs updating", button: "Update the service", muted: true },
                { tag: "needs service", error: "needs-service", game: false, starts: "TUN mode needs the Tavrine service. It's installed once.", button: "Install the service", muted: true },
                { tag: "game mode", error: "needs-service", game: true, starts: "TUN mode needs the Tavrine service. Install it once in Desktop Mode", button: "Install the service", muted: true },
                { tag: "sentence", error: "No server selected", game: false, starts: "No server selected", button: "", muted: false },
            ];
        }

        function test_panelErrors(data) {
            App.put("gameMode", data.game);
            const panel = createTemporaryObject(panelComponent, root);
            compare(byName(panel, "errorBox").height, 0);
            App.connection.put("error", data.error);
            const text = byName(panel, "errorText");
            verify(text.text.startsWith(data.starts), text.text);
            compare(text.color, data.muted ? Theme.inkMuted : Theme.error);
            if (data.error !== "needs-service" || data.game)
                verify(!text.text.endsWith(Theme.adminPrompt) || data.error === "service-outdated");
            const install = byName(panel, "installButton");
            compare(install.visible, data.button !== "");
            tryVerify(() => byName(panel, "errorBox").height > 0);
            if (data.button === "")
                return;
            compare(install.text, data.button);
            App.put("serviceBusy", true);
            compare(install.text, "Installing…");
            install.clicked();
            compare(App.calls, []);
            App.put("serviceBusy", false);
            install.clicked();
            compare(App.calls, ["connection.clearError", "installService|true"]);
            compare(App.connection.error, "");
        }

        function test_panelSelectedServer() {
            const panel = createTemporaryObject(panelComponent, root);
            const ping = find(panel, (i) => i.text === "Ping test" && i.labelColor !== undefined);
            compare(ping.enabled, false);
            compare(byName(panel, "selectedName").visible, false);
            App.put("selectedId", "s1");
            App.put("selectedName", "Frankfurt");
            App.put("selectedFlag", "de");
            compare(ping.enabled, true);
            verify(byName(panel, "selectedName").visible);
            compare(byName(panel, "selectedSlot").visible, false, "never tested: no slot");
            App.setPing("s1", -2);
            verify(byName(panel, "selectedSlot").visible);
            compare(byName(panel, "selectedSlot").width, Math.max(20, Theme.pingSlot));
            mouseClick(ping);
            compare(App.calls, ["pingProfiles|s1"]);
            App.connection.put("state", 0);
            mouseClick(byName(panel, "pressArea"));
            verify(App.calls.indexOf("connection.toggle") >= 0);
        }

        // ---- Server row ----

        function serverEntry(extra) {
            const e = { kind: "server", profileId: "p1", name: "Amsterdam", flag: "nl", summary: "VLESS · TCP · REALITY",
                        last: false, editable: true, progress: 1, settled: true };
            for (const k in extra)
                e[k] = extra[k];
            return e;
        }

        function test_rowHeightAndFade_data() {
            return [
                { tag: "open", progress: 1, last: false, height: 55, opacity: 1 },
                { tag: "open last", progress: 1, last: true, height: 70, opacity: 1 },
                { tag: "folded", progress: 0, last: false, height: 0, opacity: 0 },
                { tag: "folded last", progress: 0, last: true, height: 15, opacity: 0 },
                { tag: "half", progress: 0.5, last: false, height: 27.5, opacity: 0 },
                { tag: "three quarters", progress: 0.75, last: false, height: 41.25, opacity: 0.5 },
            ];
        }

        function test_rowHeightAndFade(data) {
            const row = createTemporaryObject(rowComponent, root, { entry: serverEntry({ progress: data.progress, last: data.last }) });
            fuzzyCompare(row.height, data.height, 0.001);
            fuzzyCompare(row.opacity, data.opacity, 0.001);
        }

        function test_rowMenu_data() {
            return [
                { tag: "editable", editable: true, texts: ["Ping test", "Share the configuration", "Share as a QR code", "Copy JSON", "Edit", "Delete"] },
                { tag: "hidden settings", editable: false, texts: ["Ping test", "Delete"] },
            ];
        }

        function test_rowMenu(data) {
            const row = createTemporaryObject(rowComponent, root, { entry: serverEntry({ editable: data.editable }) });
            compare(byName(row, "edit").visible, data.editable);
            mouseClick(row, 100, 27, Qt.RightButton);
            tryCompare(row.menu, "opened", true);
            compare(App.calls, [], "a right click does not select");
            const entries = menuEntries(row.menu);
            compare(entries.map((e) => e.text), data.texts);
            verify(entries[entries.length - 1].danger);
            entries[entries.length - 1].triggered();
            compare(row.menu.opened, false);
            compare(App.calls, ["deleteProfile|p1"]);
        }

        function test_rowClicks() {
            const row = createTemporaryObject(rowComponent, root, { entry: serverEntry({}) });
            mouseClick(row, 100, 27);
            compare(App.calls, ["select|p1"]);
            compare(row.selected, true);
            mouseDoubleClickSequence(row, 100, 27);
            verify(App.calls.every((c) => c === "select|p1"), "a double click never connects");
            App.clearCalls();
            mouseClick(byName(row, "edit"));
            compare(App.calls, ["editProfile|p1"]);
            // The menu head connects to the server.
            mouseClick(byName(row, "edit"), 10, 10, Qt.RightButton);
            tryCompare(row.menu, "opened", true);
            const head = byName(row.menu.contentItem, "menuHead");
            mouseClick(head, 50, 18);
            compare(App.calls[App.calls.length - 1], "connectTo|p1");
            compare(row.menu.opened, false);
        }

        function test_rowShareEntries() {
            const row = createTemporaryObject(rowComponent, root, { entry: serverEntry({}) });
            row.openMenu(10, 10);
            const entries = menuEntries(row.menu);
            entries[1].triggered();
            compare(App.calls, ["copyText|vless://share/p1"]);
            compare(App.message, "Configuration copied");
            App.clearCalls();
            entries[3].triggered();
            compare(App.calls, ["copyText|{\"id\": \"p1\"}"]);
            compare(App.message, "JSON copied");
        }

        function test_rowDelay() {
            const row = createTemporaryObject(rowComponent, root, { entry: serverEntry({ editable: false }) });
            const box = byName(row, "pingBox");
            const body = byName(row, "body");
            compare(box.width, 28);
            compare(box.x + box.width, body.width - 14);
            // A server never measured shows neither orb nor result.
            compare(byName(row, "orb"), null);
            compare(byName(row, "result"), null);
            App.setPing("p1", -2);
            compare(box.width, Math.max(28, Theme.pingSlot));
            compare(byName(row, "orb").active, true);
            const result = byName(row, "result");
            compare(result.visible, false);
            App.setPing("p1", 120);
            compare(byName(row, "orb").active, false);
            compare(result.opacity, 0, "the result waits for the orb");
            tryCompare(result, "opacity", 1, 2000);
            compare(result.value, 120);
            App.setPing("p1", -1);
            compare(result.failed, true);
        }

        function test_rowMadeWithAResultShowsItAtOnce_data() {
            return [
                { tag: "delay", ping: 120, failed: false },
                { tag: "failure", ping: -1, failed: true },
            ];
        }

        // Views make rows again on every rebuild and search: a result the
        // row is made with is no news and must not blink.
        function test_rowMadeWithAResultShowsItAtOnce(data) {
            App.setPing("p1", data.ping);
            const row = createTemporaryObject(rowComponent, root, { entry: serverEntry({}) });
            const result = byName(row, "result");
            compare([result.opacity, result.scale, result.visible], [1, 1, true]);
            compare(result.failed, data.failed);
            // A result that arrives later still pops in.
            App.setPing("p1", -2);
            tryCompare(result, "opacity", 0, 1000);
            App.setPing("p1", 80);
            wait(200); // before the orb ends, so not stretched
            compare(result.opacity, 0, "the new result waits for the orb");
            tryCompare(result, "opacity", 1, 2000);
        }

        // ---- Group header ----

        function subscription(extra) {
            const e = { kind: "header", groupId: "sub1", isSubscription: true, title: "Provider", pinned: false, count: 3,
                        updatedAt: 0, autoUpdateHours: 0, used: 0, total: 0, expire: 0, supportUrl: "", announce: "",
                        expireAlert: false, renewUrl: "", infoText: "", infoColor: "", infoButtonText: "", infoButtonUrl: "",
                        urlHidden: false, folded: false, progress: 1, shown: 3, hasRows: true, settled: true };
            for (const k in extra)
                e[k] = extra[k];
            return e;
        }

        function test_headerBand_data() {
            const gb = 1073741824;
            return [
                { tag: "nothing", extra: {}, band: false },
                { tag: "no limit", extra: { used: 5 * gb }, band: true, text: "5GB / ∞", fill: 0 },
                { tag: "over the limit", extra: { used: 20 * gb, total: 10 * gb }, band: true, text: "20GB / 10GB", fill: 1 },
                { tag: "half", extra: { used: 5 * gb, total: 10 * gb }, band: true, text: "5GB / 10GB", fill: 0.5 },
                { tag: "support only", extra: { supportUrl: "https://t.me/help" }, band: true, text: "0GB / ∞", fill: 0, support: true },
            ];
        }

        function test_headerBand(data) {
            const header = createTemporaryObject(headerComponent, root, { entry: subscription(data.extra) });
            compare(header.hasBand, data.band);
            compare(byName(header, "band").visible, data.band);
            if (!data.band)
                return;
            compare(byName(header, "trafficText").text, data.text);
            const bar = byName(header, "trafficBar");
            fuzzyCompare(byName(header, "trafficFill").width, data.fill * (bar.width - 2), 0.001);
            compare(byName(header, "supportButton").visible, data.support === true);
            compare(byName(header, "expiryText").text, "");
        }

        function test_headerExpiry_data() {
            return [
                { tag: "59 s", s: 59, alert: true, text: "Expires in 1 minute", notice: "Your subscription expires in 1 minute." },
                { tag: "3 h", s: 3 * 3600, alert: true, text: "Expires in 3 hours", notice: "Your subscription expires in 3 hours." },
                { tag: "exactly 4 days", s: 4 * 86400, alert: true, text: "Expires in 4 days", notice: "" },
                { tag: "passed", s: -10, alert: true, text: "Expired", notice: "Your subscription has expired." },
                { tag: "no alert", s: 3600, alert: false, text: "Expires in 1 hour", notice: "" },
            ];
        }

        function test_headerExpiry(data) {
            const header = createTemporaryObject(headerComponent, root, {
                entry: subscription({ expire: 1780000000 + data.s, expireAlert: data.alert, renewUrl: "https://renew.test" })
            });
            header.now = 1780000000 * 1000;
            compare(byName(header, "expiryText").text, data.text);
            const notice = byName(header, "expiryNotice");
            compare(notice.visible, data.notice !== "");
            if (data.notice !== "") {
                compare(notice.text, data.notice);
                compare(notice.button, "Renew");
            }
            compare(byName(header, "countdown").running, true);
        }

        function test_headerInfoNotice_data() {
            return [
                { tag: "red", color: "red", button: "Pay", url: "https://pay.test", tone: "pingBad", shown: "Pay" },
                { tag: "green", color: "green", button: "Pay", url: "", tone: "pingGood", shown: "" },
                { tag: "blue", color: "blue", button: "", url: "https://pay.test", tone: "primary", shown: "" },
                { tag: "other word", color: "purple", button: "Go", url: "https://go.test", tone: "primary", shown: "Go" },
            ];
        }

        function test_headerInfoNotice(data) {
            const header = createTemporaryObject(headerComponent, root, {
                entry: subscription({ infoText: "Maintenance tonight", infoColor: data.color, infoButtonText: data.button,
                                      infoButtonUrl: data.url })
            });
            const notice = byName(header, "infoNotice");
            verify(notice.visible);
            compare(notice.tone, Theme[data.tone]);
            compare(notice.button, data.shown);
        }

        function test_headerMenus_data() {
            return [
                { tag: "subscription", entry: {}, advanced: false,
                  texts: ["Update", "Ping test", "Routing", "Settings", "Edit", "Pin", "Copy URL", "Delete"] },
                { tag: "pinned, advanced, hidden URL", entry: { pinned: true, urlHidden: true }, advanced: true,
                  texts: ["Update", "Ping test", "Routing", "Settings", "Device", "Edit", "Unpin", "Delete"] },
                { tag: "manual", entry: { groupId: "manual", isSubscription: false }, advanced: true,
                  texts: ["Ping test", "Routing", "Delete all"] },
            ];
        }

        function test_headerMenus(data) {
            set("advanced_settings", data.advanced);
            const header = createTemporaryObject(headerComponent, root, { entry: subscription(data.entry) });
            compare(header.menu, null, "the menu is made when first opened");
            mouseClick(byName(header, "moreButton"));
            tryCompare(header.menu, "opened", true);
            compare(menuEntries(header.menu).map((e) => e.text), data.texts);
            // 4 px under the More button, right edges together.
            const more = byName(header, "moreButton");
            const card = header.menu.background.parent;
            const corner = card.mapToItem(more, card.width, 0);
            fuzzyCompare(corner.x, more.width, 0.5);
            fuzzyCompare(corner.y, more.height + 4, 0.5);
            header.menu.close();
        }

        function test_headerManualGroup() {
            const header = createTemporaryObject(headerComponent, root, {
                entry: subscription({ groupId: "manual", isSubscription: false, count: 4, used: 100, updatedAt: 1700000000000 })
            });
            compare(byName(header, "title").text, "My servers");
            compare(byName(header, "count").text, "  4");
            compare(byName(header, "updated").visible, false);
            compare(byName(header, "refreshButton").visible, false);
            compare(header.hasBand, false);
            mouseClick(byName(header, "foldArrow"));
            compare(App.calls, ["servers.toggleGroup|manual"]);
            header.askToDelete();
            compare(header.confirm.title, "Delete all your servers?");
            header.confirm.confirmed();
            compare(App.calls[1], "deleteManualServers");
            header.confirm.close();
        }

        function test_headerRefreshTick() {
            const header = createTemporaryObject(headerComponent, root, { entry: subscription({}) });
            const icon = byName(header, "refreshIcon");
            compare(icon.icon, "Refresh");
            App.put("refreshing", ["sub1"]);
            compare(icon.icon, "LoaderCircle");
            compare(byName(header, "refreshButton").enabled, false);
            App.put("refreshing", []);
            compare(icon.icon, "Check");
            tryCompare(icon, "icon", "Refresh", 3000);
        }

        function test_headerHeights() {
            const header = createTemporaryObject(headerComponent, root, { entry: subscription({ shown: 4, progress: 0.5 }) });
            const card = byName(header, "cardBackground");
            const cardHeight = header.height - 1;
            compare(card.height, cardHeight + 0.5 * 4 * 55);
            const folded = createTemporaryObject(headerComponent, root, { entry: subscription({ hasRows: false }) });
            compare(folded.height, byName(folded, "cardBackground").height - 3 * 55 + 16);
        }

        // ---- Promotion row ----

        function test_promoCards() {
            const promo = createTemporaryObject(promoComponent, root, { width: 600 });
            compare(promo.visible, false);
            compare(promo.height, 0);
            App.promo.put("cards", [
                { url: "tg://resolve?domain=x", title: {}, subtitle: {}, mark: "", image: "", colors: [] },
                { url: "https://example.test/page/", title: { "de": "Hallo" }, subtitle: {}, mark: "", image: "", colors: [] },
            ]);
            compare(promo.height, 64);
            compare(promo.cardWidth, 295);
            promo.width = 400;
            compare(promo.cardWidth, 240);
            tryVerify(() => findAll(promo, (i) => i.objectName === "cardTitle").length === 2);
            const titles = findAll(promo, (i) => i.objectName === "cardTitle").map((t) => t.text);
            const subtitles = findAll(promo, (i) => i.objectName === "cardSubtitle").map((t) => t.text);
            compare(titles, ["Subscribe to the channel", "Hallo"]);
            compare(subtitles, ["tg://resolve?domain=x", "example.test/page"]);
        }

        function test_promoTextOf() {
            const promo = createTemporaryObject(promoComponent, root, { width: 600 });
            compare(promo.textOf(undefined), "");
            compare(promo.textOf({ ru: "Привет", en: "Hello" }), "Hello");
            compare(promo.textOf({ "": "Plain" }), "Plain");
            compare(promo.textOf({ de: "Hallo", fr: "Salut" }), "Hallo");
            compare(promo.textOf({}), "");
            set("language", "RUSSIAN");
            compare(promo.textOf({ ru: "Привет", en: "Hello" }), "Привет");
            compare(promo.defaultTitle("globe"), "Посетите сайт");
        }

        // ---- Geo downloads ----

        function download(profileId, progress, extra) {
            return Object.assign({ profileId: profileId, profile: "Home", owner: "Server list", state: "downloading",
                                   file: "geoip.dat", progress: progress, done: 0, total: 0 }, extra || {});
        }

        function failedDownload(profileId) {
            return { profileId: profileId, profile: "Work", owner: "Provider", state: "error",
                     file: "geoip.dat, geosite.dat", progress: 100, error: "connection refused" };
        }

        function test_geoBanner_data() {
            return [
                { tag: "nothing", list: [], visible: false },
                { tag: "a finished download only", visible: false,
                  list: [download("a", 100, { state: "done", file: "geoip.dat, geosite.dat", error: "" })] },
                { tag: "no progress yet", list: [download("a", -1)], visible: true,
                  text: "Downloading geo files…", line: -1, look: "tile" },
                { tag: "mean of those with progress", list: [download("a", 30), download("b", 45), download("c", -1)],
                  visible: true, text: "Downloading geo files: 38%", line: 38, look: "tile" },
                { tag: "a failure while another runs", list: [failedDownload("a"), download("b", 10)],
                  visible: true, text: "Downloading geo files: 10%", line: 10, look: "tile" },
                { tag: "a failure alone", list: [failedDownload("a")], visible: true,
                  text: "Couldn't download the geo files", line: -1, look: "error" },
            ];
        }

        function test_geoBanner(data) {
            App.put("geoDownloads", data.list);
            const banner = createTemporaryObject(geoBannerComponent, root);
            compare(banner.visible, data.visible);
            compare(banner.height, data.visible ? 40 : 0);
            if (!data.visible)
                return;
            const text = byName(banner, "bannerText");
            compare(text.text, data.text);
            const line = byName(banner, "bannerProgress");
            compare(line.visible, data.line >= 0);
            if (data.line >= 0)
                fuzzyCompare(line.width, 498 * data.line / 100, 0.01);
            const error = data.look === "error";
            compare(Qt.colorEqual(banner.color, error ? Theme.alpha(Theme.error, 0.14) : Theme.tile), true);
            compare(Qt.colorEqual(text.color, error ? Theme.error : Theme.ink), true);
            clickSpy.target = banner;
            mouseClick(banner);
            compare(clickSpy.count, 1);
        }

        function test_geoBannerInTheList() {
            App.servers.put("empty", false);
            const screen = createTemporaryObject(screenComponent, root, { width: 1000, height: 700 });
            const list = screen.list;
            const area = byName(list, "listArea");
            const before = area.height;
            App.put("geoDownloads", [download("a", 20)]);
            compare(list.geoBanner.width, list.contentWidth);
            compare(area.height, before - 52);
            // The strip sits under the tool row and its gap.
            tryVerify(() => list.geoBanner.mapToItem(area, 0, 0).y === -52);
            mouseClick(list.geoBanner);
            tryCompare(list.geoDialog, "opened", true);
            list.geoDialog.close();
            tryCompare(list.geoDialog, "visible", false);
            App.put("geoDownloads", []);
            compare(area.height, before);
        }

        function test_geoDialogCards() {
            const dialog = createTemporaryObject(geoDialogComponent, root);
            dialog.open();
            tryCompare(dialog, "opened", true);
            compare(byName(dialog.contentItem, "heading").text, "Downloads");
            verify(byName(dialog.contentItem, "noDownloads").visible);
            App.put("geoDownloads", [
                download("a", 67, { done: 3.5 * 1048576, total: 10 * 1048576 }),
                download("b", -1, { profile: "", owner: "Provider" }),
                download("c", 100, { state: "done", file: "geoip.dat, geosite.dat", error: "" }),
                failedDownload("d"),
            ]);
            compare(byName(dialog.contentItem, "noDownloads").visible, false);
            const cards = findAll(dialog.contentItem, (i) => i.objectName === "downloadCard");
            compare(cards.length, 4);
            const texts = (name) => cards.map((c) => byName(c, name).text);
            compare(texts("cardHeading"), ["Home · Server list", " · Provider", "Home · Server list", "Work · Provider"]);
            compare(texts("cardDetail"), ["geoip.dat  3.5 / 10.0 MB  67%", "geoip.dat",
                                          "geoip.dat, geosite.dat — downloaded", "connection refused"]);
            const tracks = cards.map((c) => byName(c, "cardTrack"));
            compare(tracks.map((t) => t.visible), [true, true, false, false]);
            fuzzyCompare(byName(cards[0], "cardBar").width, tracks[0].width * 0.67, 0.01);
            // Without a size the bar is a quarter of the track and sweeps.
            fuzzyCompare(byName(cards[1], "cardBar").width, tracks[1].width / 4, 0.01);
            tryVerify(() => byName(cards[1], "cardBar").x > 1);
            // The list is refreshed with every progress step: the cards stay.
            App.put("geoDownloads", App.geoDownloads.map((d) => Object.assign({}, d)));
            compare(findAll(dialog.contentItem, (i) => i.objectName === "downloadCard")[1], cards[1]);
            verify(byName(cards[1], "cardBar").x > 1, "the sweep goes on");
            compare(Qt.colorEqual(cards[3].color, Theme.alpha(Theme.error, 0.10)), true);
            compare(byName(cards[0], "retry").visible, false);

            mouseClick(byName(cards[3], "retry"));
            mouseClick(byName(cards[3], "dismiss"));
            compare(dialog.opened, true);
            mouseClick(byName(cards[3], "openProfile"));
            compare(App.calls, ["retryGeo|d", "dismissGeo|d", "openRoutingProfile|d"]);
            compare(dialog.opened, false);
        }

        function test_geoDialogRussian() {
            set("language", "RUSSIAN");
            App.put("geoDownloads", [download("a", 67, { done: 3.5 * 1048576, total: 10 * 1048576 })]);
            const dialog = createTemporaryObject(geoDialogComponent, root);
            dialog.open();
            tryCompare(dialog, "opened", true);
            compare(byName(dialog.contentItem, "heading").text, "Менеджер загрузок");
            compare(byName(dialog.contentItem, "cardDetail").text, "geoip.dat  3.5 / 10.0 Мб  67%");
            dialog.close();
        }

        // ---- Screen layout ----

        function test_screenLayout_data() {
            return [
                { tag: "side by side", w: 1000, h: 700, compact: false, listW: (1000 - 10) / 1.9, panelX: (1000 - 10) / 1.9 + 10 },
                { tag: "just wide enough", w: 760, h: 540, compact: false, listW: 750 / 1.9, panelX: 750 / 1.9 + 10 },
                { tag: "narrow", w: 759, h: 700, compact: true, listW: 759, panelX: 0 },
                { tag: "low", w: 1000, h: 539, compact: true, listW: 1000, panelX: 0 },
            ];
        }

        function test_screenLayout(data) {
            const screen = createTemporaryObject(screenComponent, root, { width: data.w, height: data.h });
            compare(screen.compact, data.compact);
            fuzzyCompare(screen.list.width, data.listW, 0.001);
            fuzzyCompare(screen.panel.x, data.panelX, 0.001);
            if (data.compact) {
                compare(screen.panel.height, 540);
                compare(screen.list.y, 550);
            }
        }

        function test_screenCompactScrolls() {
            const screen = createTemporaryObject(screenComponent, root, { width: 700, height: 300 });
            compare(screen.list.height, 320);
            compare(screen.contentHeight, 870);
            compare(screen.interactive, true);
        }

        function test_listEmptyStateAndSearch() {
            App.put("device", { hwid: "HW-1234" });
            const screen = createTemporaryObject(screenComponent, root, { width: 1000, height: 700 });
            const list = screen.list;
            verify(byName(list, "emptyState").visible);
            compare(byName(list, "clipper").visible, false);
            const clear = byName(list, "searchButton");
            compare(clear.icon, "Search");
            compare(clear.enabled, false);
            list.search.input.text = "ams";
            compare(clear.icon, "X");
            clear.clicked();
            compare(list.search.input.text, "");
            compare(App.servers.filter, "");
            App.servers.put("empty", false);
            compare(byName(list, "emptyState").visible, false);
            verify(byName(list, "clipper").visible);
        }

        function test_listPingingDisablesTheTests() {
            const screen = createTemporaryObject(screenComponent, root, { width: 1000, height: 700 });
            const list = screen.list;
            const button = byName(list, "pingAllButton");
            compare(button.enabled, true);
            App.put("pingingGroups", ["sub"]);
            compare(list.anyPinging, true);
            compare(button.enabled, false);
            list.moreMenu.open();
            const entries = menuEntries(list.moreMenu);
            compare(entries.map((e) => e.text), ["Add URL", "Paste from clipboard", "Ping all", "Collapse all"]);
            compare(entries[2].enabled, false);
            list.moreMenu.close();
            App.put("pingingGroups", []);
            compare(button.enabled, true);
        }

        function manyRows(n) {
            const rows = [subscription({ shown: n })];
            for (let i = 0; i < n; ++i)
                rows.push(serverEntry({ profileId: "s" + i, name: "Server " + i, last: i === n - 1 }));
            return rows;
        }

        function test_listKeepsItsPlaceOverAReset() {
            App.servers.put("empty", false);
            App.servers.setRows(manyRows(40));
            const screen = createTemporaryObject(screenComponent, root, { width: 1000, height: 700 });
            const view = screen.list.view;
            tryCompare(view, "count", 41);
            view.contentY = 600;
            App.servers.setRows(manyRows(40));
            tryCompare(view, "contentY", 600);
            // Scrolled to the end of a list that then gets shorter: the
            // view stands at the new end, not beyond it.
            view.positionViewAtEnd();
            App.servers.setRows(manyRows(20));
            // The view's own estimate of its height settles as delegates
            // load, so the new end is met within a row, never passed.
            wait(TestWaits.scaled(100));
            const end = Math.max(0, view.contentHeight - view.height);
            verify(view.contentY - view.originY <= end + 0.5, view.contentY + " beyond " + end);
            verify(view.contentY - view.originY > end - 70, view.contentY + " far from " + end);
        }

        function test_listScrollBarOnlyForLongContent() {
            App.servers.put("empty", false);
            App.servers.setRows(manyRows(3));
            const screen = createTemporaryObject(screenComponent, root, { width: 1000, height: 700 });
            const bar = byName(screen.list, "scrollBar");
            tryCompare(screen.list.view, "count", 4);
            compare(bar.visible, false);
            App.servers.setRows(manyRows(40));
            tryCompare(bar, "visible", true);
            // In the gutter: its right edge 22 px past the list area's.
            const area = byName(screen.list, "listArea");
            compare(bar.x + bar.width, area.width + 22);
        }

        function test_listShowsGroupsAndRows() {
            App.servers.put("empty", false);
            App.servers.setRows([
                subscription({ shown: 2 }),
                serverEntry({ profileId: "a", name: "Alpha" }),
                serverEntry({ profileId: "b", name: "Beta", last: true }),
                subscription({ groupId: "manual", isSubscription: false, count: 1, shown: 1 }),
                serverEntry({ profileId: "c", name: "Gamma", last: true }),
            ]);
            const screen = createTemporaryObject(screenComponent, root, { width: 1000, height: 700 });
            const view = screen.list.view;
            tryCompare(view, "count", 5);
            verify(TestWaits.frame(view));
            const headers = findAll(view.contentItem, (i) => i.groupId !== undefined && i.hasBand !== undefined);
            const rows = findAll(view.contentItem, (i) => i.profileId !== undefined && i.pingBox === undefined && i.ping !== undefined);
            compare(headers.length, 2);
            compare(rows.map((r) => r.profileId), ["a", "b", "c"]);
            mouseClick(rows[1], 100, 27);
            compare(App.calls, ["select|b"]);
        }
    }
}
