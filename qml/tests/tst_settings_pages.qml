import QtQuick
import QtQuick.Templates as T
import QtTest
import Tavrine

// The settings pages' rows that hold logic of their own: what they show
// of a stored value and what they write back, which rows a setting
// reveals, and the questions that stand before a restart or a reset.
TestCase {
    id: test
    name: "SettingsPages"
    when: windowShown
    width: 900
    height: 760
    visible: true

    Component { id: mainPage; MainSettings { width: test.width; height: test.height } }
    Component { id: interfacePage; InterfaceSettings { width: test.width; height: test.height } }
    Component { id: subscriptionPage; SubscriptionSettings { width: test.width; height: test.height } }
    Component { id: pingPage; PingSettings { width: test.width; height: test.height } }
    Component { id: resetPage; ResetSettings { width: test.width; height: test.height } }
    Component { id: urlPage; UrlSchemesSettings { width: test.width; height: test.height } }

    function init() {
        App.settings.language = "ENGLISH";
        App.clearCalls();
    }

    function open(component) {
        const page = createTemporaryObject(component, test);
        verify(page);
        verify(TestWaits.frame(page));
        return page;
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

    // The row titled so, whatever its kind.
    function row(page, title) {
        const found = items(page, (i) => i.title === title && i.clickable !== undefined || i.title === title && i.selected !== undefined);
        verify(found.length === 1, title + " found " + found.length + " times");
        return found[0];
    }

    // Shown: the row and every item above it is visible and not folded away.
    function shown(item) {
        for (let i = item; i; i = i.parent) {
            if (!i.visible || i.height === 0)
                return false;
        }
        return true;
    }

    function field(row) {
        return items(row, (i) => i.input !== undefined && i.bare !== undefined)[0];
    }

    // Replaces a field's text by typing, key by key, as a user would.
    function typeInto(row, text) {
        reveal(row);
        const input = field(row).input;
        mouseClick(input);
        verify(input.activeFocus);
        input.selectAll();
        keyClick(Qt.Key_Delete);
        for (const ch of text)
            keyClick(ch);
        input.focus = false;
    }

    // Scrolls the page until the item stands in its view, where clicks reach it.
    function reveal(item) {
        const page = items(test, (i) => i.contentWidth !== undefined && i.parentClicked !== undefined)[0];
        const flick = byName(page, "flick");
        const y = item.mapToItem(flick.contentItem, 0, 0).y;
        flick.contentY = Math.max(0, Math.min(y - 80, flick.contentHeight - flick.height));
        verify(TestWaits.frame(page));
        return item;
    }

    function steppers(row) {
        return items(row, (i) => i.icon === "ChevronUp" || i.icon === "ChevronDown").filter((i) => i.step !== undefined);
    }

    function openPopups() {
        return items(T.Overlay.overlay, (i) => i.visible && i.objectName === "contentColumn");
    }

    // ---- Main page

    function test_noisePackets() {
        App.settings.fragment_enabled = true;
        App.settings.fragment_noises = true;
        App.settings.noise_type = "rand";
        App.settings.noise_packet = "10-20\n\n   30-40   ";
        const page = open(mainPage);
        const packets = byName(page, "noisePacketsRow");
        compare(packets.title, "Packet length (min-max), one per line");
        compare(packets.value, "10-20, 30-40");

        // Cancel changes nothing; Save stores the lines trimmed, blank ones dropped.
        mouseClick(reveal(packets));
        const noise = findDialog(page, "noiseEditor");
        tryCompare(noise, "opened", true);
        const area = items(noise.contentItem, (i) => i.objectName === "editor")[0];
        compare(area.text, "10-20\n\n   30-40   ");
        area.text = "  1-2 \n\n\t\n 3-4";
        noise.close();
        tryCompare(noise, "visible", false);
        compare(App.settings.noise_packet, "10-20\n\n   30-40   ");
        mouseClick(packets);
        tryCompare(noise, "opened", true);
        compare(area.text, "10-20\n\n   30-40   ");
        area.text = "  1-2 \n\n\t\n 3-4";
        mouseClick(items(noise.contentItem.parent, (i) => i.text === "Save" && i.clicked !== undefined)[0]);
        tryCompare(noise, "visible", false);
        compare(App.settings.noise_packet, "1-2\n3-4");
        compare(packets.value, "1-2, 3-4");
    }

    function findDialog(page, name) {
        for (let i = 0; i < page.data.length; ++i) {
            const found = searchData(page.data[i], name);
            if (found)
                return found;
        }
        return null;
    }

    function searchData(object, name) {
        if (!object)
            return null;
        if (object.objectName === name)
            return object;
        const list = object.data || [];
        for (let i = 0; i < list.length; ++i) {
            const found = searchData(list[i], name);
            if (found)
                return found;
        }
        return null;
    }

    // Which noise rows show, and the packet row's title, by switch and type.
    function test_noiseRows_data() {
        return [
            { tag: "randrange", fragment: true, noises: true, type: "randrange", range: true, packets: true,
              title: "Packet length (min-max), one per line" },
            { tag: "hex", fragment: true, noises: true, type: "hex", range: false, packets: true,
              title: "Packet (one per line)" },
            { tag: "noise off", fragment: true, noises: false, type: "randrange", range: false, packets: false },
            { tag: "fragmentation off, noise on", fragment: false, noises: true, type: "randrange", range: false,
              packets: false },
        ];
    }

    function test_noiseRows(data) {
        App.settings.fragment_enabled = data.fragment;
        App.settings.fragment_noises = data.noises;
        App.settings.noise_type = data.type;
        const page = open(mainPage);
        compare(shown(row(page, "Byte range (0-255)")), data.range);
        const packets = byName(page, "noisePacketsRow");
        compare(shown(packets), data.packets);
        if (data.packets)
            compare(packets.title, data.title);
        // Hiding keeps the values.
        compare(App.settings.fragment_noises, data.noises);
    }

    function test_textRowsWriteTrimmed() {
        App.settings.fragment_enabled = true;
        App.settings.fragment_length = "50-100";
        const page = open(mainPage);
        typeInto(row(page, "Length (min-max)"), "  5-10 ");
        compare(App.settings.fragment_length, "5-10");
    }

    function test_muxNumbers() {
        App.settings.mux = true;
        App.settings.mux_concurrency = 8;
        const page = open(mainPage);
        const tcp = row(page, "TCP connections (-1…1024)");
        // Each keystroke in range is written; 2000 itself never is.
        typeInto(tcp, "2000");
        compare(App.settings.mux_concurrency, 200);
        typeInto(tcp, "-1");
        compare(App.settings.mux_concurrency, -1);
        App.settings.mux_concurrency = 1024;
        const [up, down] = steppers(tcp);
        mouseClick(up);
        compare(App.settings.mux_concurrency, 1024);
        mouseClick(down);
        compare(App.settings.mux_concurrency, 1023);
    }

    function test_perAppSubtitle_data() {
        return [
            { tag: "system proxy, any provider", mode: "SYSTEM_PROXY", provider: "TUN2PROXY", custom: "",
              subtitle: "In system proxy mode only for apps that use it" },
            { tag: "proxy only", mode: "PROXY_ONLY", provider: "ENGINE", custom: "",
              subtitle: "In proxy only mode only for apps set to the local proxy" },
            { tag: "tun2proxy", mode: "TUN", provider: "TUN2PROXY", custom: "",
              subtitle: "Unavailable with the chosen TUN provider (tun2proxy)" },
            { tag: "custom sing-box", mode: "MIXED", provider: "SINGBOX", custom: "{ }",
              subtitle: "Unavailable with a custom TUN configuration" },
            { tag: "blank custom", mode: "TUN", provider: "SINGBOX", custom: "  \n", subtitle: "" },
            { tag: "the engine's own", mode: "TUN", provider: "ENGINE", custom: "", subtitle: "" },
        ];
    }

    function test_perAppSubtitle(data) {
        App.settings.desktop_tunnel_mode = "TUN";
        App.settings.desktop_tun_provider = "ENGINE";
        App.settings.desktop_tun_custom = "";
        const page = open(mainPage);
        const perApp = byName(page, "perAppRow");
        compare(perApp.subtitle, "");
        // The row follows each of the three settings while it is shown.
        App.settings.desktop_tunnel_mode = data.mode;
        App.settings.desktop_tun_provider = data.provider;
        App.settings.desktop_tun_custom = data.custom;
        tryCompare(perApp, "subtitle", data.subtitle);
    }

    function test_lanRows_data() {
        return [
            { tag: "no address", addresses: [], current: "", socks: "0.0.0.0:10808", http: "0.0.0.0:10809" },
            { tag: "two addresses", addresses: ["192.168.1.5", "10.0.0.2"], current: "192.168.1.5, 10.0.0.2",
              socks: "192.168.1.5:10808", http: "192.168.1.5:10809" },
        ];
    }

    function test_lanRows(data) {
        App.settings.allow_lan = false;
        App.settings.local_socks_port = 10808;
        App.settings.local_http_port = 10809;
        App.addressesAnswer = data.addresses;
        const page = open(mainPage);
        const current = byName(page, "currentIpRow");
        compare(shown(current), false);
        compare(current.value, "");
        App.settings.allow_lan = true;
        tryVerify(() => shown(current));
        compare(current.value, data.current);
        compare(byName(page, "socksRow").value, data.socks);
        compare(byName(page, "httpRow").value, data.http);
        App.settings.allow_lan = false;
    }

    function test_inboundsValue_data() {
        return [
            { tag: "both off", auth: "DISABLED", http: false, value: "Off" },
            { tag: "http on", auth: "DISABLED", http: true, value: "On" },
            { tag: "socks auth", auth: "AUTO", http: false, value: "On" },
        ];
    }

    function test_inboundsValue(data) {
        App.settings.socks_auth = data.auth;
        App.settings.local_http = data.http;
        const page = open(mainPage);
        compare(row(page, "Inbounds").value, data.value);
    }

    function test_actionsAndLanguage() {
        App.settings.telemetry_errors = "ASK";
        const page = open(mainPage);
        // A build with a telemetry endpoint offers the error reports.
        verify(shown(byName(page, "errorReportsRow")));
        row(page, "Create a report").clicked();
        row(page, "FAQ").clicked();
        compare(App.calls, ["createReport", "openUrl|" + page.faqEn]);

        App.settings.language = "RUSSIAN";
        compare(byName(page, "titleLabel").text, "Настройки");
        verify(row(page, "Язык"));
        const language = items(page, (i) => i.labelText !== undefined && i.current === "RUSSIAN")[0];
        compare(language.labelText("ENGLISH"), "English");
        compare(language.labelText("RUSSIAN"), "Русский");
        compare(language.labelText("AUTO"), "Системный");
        App.clearCalls();
        row(page, "Часто задаваемые вопросы").clicked();
        compare(App.calls, ["openUrl|" + page.faqRu]);
        verify(page.faqRu !== page.faqEn);
    }

    // ---- Interface page

    function test_platformPlugin_data() {
        return [
            { tag: "the same plugin asks nothing", stored: "WAYLAND", pick: 2, asks: false, after: "WAYLAND" },
            { tag: "a new plugin is stored, then asks", stored: "DEFAULT", pick: 1, asks: true, after: "XCB" },
        ];
    }

    function test_platformPlugin(data) {
        App.settings.desktop_qpa = data.stored;
        const page = open(interfacePage);
        const platform = byName(page, "platformRow");
        const box = items(platform, (i) => i.menuOpen !== undefined)[0];
        mouseClick(box);
        tryCompare(box, "menuOpen", true);
        const entries = items(T.Overlay.overlay, (i) => i.triggered !== undefined && i.visible);
        compare(entries.length, 3);
        mouseClick(entries[data.pick]);
        compare(App.settings.desktop_qpa, data.after);
        const question = findDialog(page, "restartQuestion");
        if (!data.asks) {
            wait(TestWaits.scaled(50));
            compare(question.visible, false);
            return;
        }
        tryCompare(question, "opened", true);
        compare(question.title, "Restart required");
        // Cancel keeps the new value for the next start and restarts nothing.
        question.close();
        tryCompare(question, "visible", false);
        compare(App.settings.desktop_qpa, "XCB");
        compare(App.calls.indexOf("restart"), -1);
        page.pickPlatform("WAYLAND");
        tryCompare(question, "opened", true);
        mouseClick(items(question.contentItem.parent, (i) => i.text === "Restart" && i.clicked !== undefined)[0]);
        compare(App.calls, ["restart"]);
    }

    function test_scaleNotOnTheList() {
        App.settings.desktop_ui_scale = 130;
        const page = open(interfacePage);
        const scale = byName(page, "scaleRow");
        const box = items(scale, (i) => i.menuOpen !== undefined)[0];
        compare(box.labelText(box.current), "130%");
        mouseClick(box);
        tryCompare(box, "menuOpen", true);
        const entries = items(T.Overlay.overlay, (i) => i.triggered !== undefined && i.visible);
        compare(entries.map((e) => e.text), ["75%", "90%", "100%", "110%", "125%", "150%", "175%", "200%"]);
        compare(entries.filter((e) => e.selected).length, 0);
        mouseClick(entries[2]);
        compare(App.settings.desktop_ui_scale, 100);
    }

    // ---- Subscriptions page

    function test_updateInterval() {
        App.settings.sub_interval_hours = 0;
        const page = open(subscriptionPage);
        const interval = byName(page, "intervalRow");
        compare(interval.value, 1);
        compare(App.settings.sub_interval_hours, 0);
        mouseClick(steppers(interval)[0]);
        compare(App.settings.sub_interval_hours, 2);
        typeInto(interval, "721");
        compare(App.settings.sub_interval_hours, 72);
    }

    function test_timeoutHeldOnTheSlider() {
        App.settings.sub_timeout = 45;
        const page = open(subscriptionPage);
        const timeout = byName(page, "timeoutRow");
        const slider = byName(timeout, "slider");
        compare(slider.value, 30);
        verify(items(timeout, (i) => i.text === "30 s").length === 1);
        // Shown held, not rewritten, until the slider moves.
        compare(App.settings.sub_timeout, 45);
        mouseClick(slider, slider.leftPadding + 1, slider.height / 2);
        compare(App.settings.sub_timeout, 3);
    }

    function test_alternativeHwid() {
        App.settings.advanced_settings = false;
        App.settings.device_hwid = "0123456789abcdef";
        const page = open(subscriptionPage);
        const alternative = byName(page, "alternativeHwidRow");
        compare(shown(alternative), false);
        verify(items(page, (i) => i.text !== undefined && String(i.text).indexOf("another device") >= 0 && i.visible).length === 0);

        App.settings.advanced_settings = true;
        tryVerify(() => shown(alternative));
        reveal(alternative);
        compare(alternative.checked, true);
        compare(alternative.subtitle, "0123456789abcdef");
        mouseClick(alternative);
        compare(App.settings.device_hwid, "");
        compare(alternative.checked, false);
        mouseClick(alternative);
        const first = App.settings.device_hwid;
        verify(/^[0-9a-f]{16}$/.test(first), first);
        mouseClick(alternative);
        mouseClick(alternative);
        verify(/^[0-9a-f]{16}$/.test(App.settings.device_hwid));
        verify(App.settings.device_hwid !== first, "a new value every time");
        App.settings.advanced_settings = false;
    }

    function test_radioLists_data() {
        return [
            { tag: "sort by name", page: "subscriptions", key: "sub_sort", value: "NAME", selected: ["By name"] },
            { tag: "unknown sort", page: "subscriptions", key: "sub_sort", value: "SIZE", selected: [] },
            { tag: "ping type TCP", page: "ping", key: "ping_type", value: "TCP", selected: ["TCP"] },
            { tag: "unknown ping type", page: "ping", key: "ping_type", value: "UDP", selected: [] },
        ];
    }

    function test_radioLists(data) {
        App.settings[data.key] = data.value;
        const page = open(data.page === "ping" ? pingPage : subscriptionPage);
        const radios = items(page, (i) => i.selected !== undefined && i.trailing !== undefined);
        compare(radios.filter((r) => r.selected).map((r) => r.title), data.selected);
        // A click writes the row's own value.
        mouseClick(reveal(radios[0]));
        compare(App.settings[data.key], data.page === "ping" ? "PROXY_GET" : "NONE");
    }

    // ---- Ping page

    // Each row: the text typed into the empty field, and what is stored.
    function test_testAddress_data() {
        return [
            { tag: "a word starting with http", typed: "httpbin", stored: "https://old.test/" },
            { tag: "one slash", typed: "http:/x", stored: "https://old.test/" },
            { tag: "scheme only", typed: "https://", stored: "https://old.test/" },
            { tag: "another scheme", typed: "ftp://x.test/", stored: "https://old.test/" },
            { tag: "trimmed https", typed: "  https://gen.test/204  ", stored: "https://gen.test/204" },
            { tag: "http with a port", typed: "http://127.0.0.1:8080/x", stored: "http://127.0.0.1:8080/x" },
            { tag: "bracketed IPv6", typed: "http://[::1]/", stored: "http://[::1]/" },
        ];
    }

    function test_testAddress(data) {
        App.settings.ping_type = "PROXY_GET";
        App.settings.ping_url = "https://old.test/";
        const page = open(pingPage);
        const url = byName(page, "urlField");
        compare(url.input.text, "https://old.test/");
        mouseClick(reveal(url).input);
        url.input.selectAll();
        keyClick(Qt.Key_Delete);
        // Clearing stores nothing.
        compare(App.settings.ping_url, "https://old.test/");
        for (const ch of data.typed)
            keyClick(ch);
        compare(App.settings.ping_url, data.stored);
        compare(url.input.text, data.typed);
    }

    function test_proxyOnlyRows() {
        App.settings.ping_type = "TCP";
        App.settings.ping_mode = "DOUBLE";
        App.settings.ping_url = "https://old.test/";
        const page = open(pingPage);
        const mode = byName(page, "modeRow");
        const url = byName(page, "urlField");
        compare(mode.enabled, false);
        compare(url.input.enabled, false);
        const box = items(mode, (i) => i.menuOpen !== undefined)[0];
        mouseClick(box);
        wait(TestWaits.scaled(50));
        compare(box.menuOpen, false);
        compare(App.settings.ping_mode, "DOUBLE");
        App.settings.ping_type = "PROXY_HEAD";
        compare(mode.enabled, true);
        compare(url.input.enabled, true);
    }

    function test_pingNumbers_data() {
        return [
            { tag: "timeout 0", row: "timeoutRow", key: "ping_timeout", typed: "0", stored: 7 },
            { tag: "timeout 61", row: "timeoutRow", key: "ping_timeout", typed: "61", stored: 6 },
            { tag: "timeout 60", row: "timeoutRow", key: "ping_timeout", typed: "60", stored: 60 },
            { tag: "33 at once", row: "concurrencyRow", key: "ping_concurrency", typed: "33", stored: 3 },
        ];
    }

    function test_pingNumbers(data) {
        App.settings.ping_timeout = 7;
        App.settings.ping_concurrency = 10;
        const page = open(pingPage);
        typeInto(byName(page, data.row), data.typed);
        compare(App.settings[data.key], data.stored);
    }

    function test_concurrencyStopsAt32() {
        App.settings.ping_concurrency = 32;
        const page = open(pingPage);
        mouseClick(steppers(reveal(byName(page, "concurrencyRow")))[0]);
        compare(App.settings.ping_concurrency, 32);
    }

    // ---- Reset page

    function test_resetQuestions_data() {
        const undone = "This can't be undone.";
        return [
            { tag: "user data", row: "Reset user data", title: "Delete all data?", text: undone, call: "resetUserData" },
            { tag: "settings", row: "Reset settings", title: "Reset settings?", text: undone, call: "resetSettings" },
            { tag: "tunnel", row: "Reset the tunnel", title: "Reset the tunnel?", text: undone, call: "resetTunnel" },
            { tag: "service reset", row: "Reset the service", title: "Reset the service?",
              text: "The connection will be interrupted. The system asks for your password.", call: "resetService" },
            { tag: "reinstall", row: "Reinstall the service", title: "Reinstall the service?",
              text: "The system asks for your password.", call: "installService|false" },
            { tag: "traffic", row: "Reset traffic statistics", title: "Reset statistics?", text: undone,
              call: "resetTraffic" },
        ];
    }

    function test_resetQuestions(data) {
        const page = open(resetPage);
        const question = findDialog(page, "resetQuestion");
        mouseClick(row(page, data.row));
        tryCompare(question, "opened", true);
        compare(question.title, data.title);
        compare(question.text, data.text);
        const dialogItems = question.contentItem.parent;
        mouseClick(items(dialogItems, (i) => i.text === "Cancel" && i.clicked !== undefined)[0]);
        tryCompare(question, "visible", false);
        compare(App.calls, []);
        // The question keeps its kind after it closes.
        compare(question.title, data.title);

        mouseClick(row(page, data.row));
        tryCompare(question, "opened", true);
        mouseClick(items(dialogItems, (i) => i.text === "Reset" && i.clicked !== undefined)[0]);
        compare(App.calls, [data.call]);
        tryCompare(question, "visible", false);
    }

    function test_resetTextsInRussian() {
        App.settings.language = "RUSSIAN";
        const page = open(resetPage);
        page.ask("serviceReset");
        const question = findDialog(page, "resetQuestion");
        tryCompare(question, "opened", true);
        compare(question.title, "Сбросить службу?");
        compare(question.text, "Соединение будет прервано. Система попросит пароль пользователя.");
        compare(question.confirmText, "Сбросить");
        verify(row(page, "Сбросить настройки"));
        question.close();
        tryCompare(question, "visible", false);
    }

    // ---- URL schemes page

    function test_linkClickCopies() {
        const page = open(urlPage);
        const links = items(page, (i) => i.opens !== undefined && i.visible).map((r) => r.title);
        compare(links, ["tavrine://connect", "tavrine://disconnect", "tavrine://close", "tavrine://toggle",
                        "tavrine://add/{url}", "tavrine://routing/add/{profile}", "tavrine://routing/onadd/{profile}",
                        "tavrine://routing/off", "tavrine://open"]);
        const add = reveal(row(page, "tavrine://add/{url}"));
        compare(add.opens, false);
        mouseClick(add);
        compare(App.calls, ["copyText|tavrine://add/{url}"]);
        compare(App.message, "Copied");
        App.settings.language = "RUSSIAN";
        // The groups are built again in the new language; the links stay.
        mouseClick(reveal(row(page, "tavrine://add/{url}")));
        compare(App.message, "Скопировано");
    }
}
