import QtQuick
import QtQuick.Templates as T
import QtQuick.Window
import QtTest
import Tavrine

// The tunnel pages against the real controller, worked through their rows
// and dialogs with every result read back from settings.json: programs
// picked among the running processes (the child core is one) or chosen as
// files; ports and accounts of the local inbounds, the account checked by
// a download through the local SOCKS port of a loopback connection; the
// tunnel mode, the child core's TUN template and the checks of a custom
// one, the proxy exceptions and resolver fields stored trimmed; the
// excluded routes. Pictures of the dialogs in both languages.
TestCase {
    id: test
    name: "TunnelPages"
    when: windowShown
    visible: true
    width: 1000
    height: 760

    // The window's colour under the pages, as the main window paints it.
    Rectangle {
        anchors.fill: parent
        color: Theme.window
    }

    readonly property string clientId: "5b7e2c1a-4f3d-4a8e-9c6b-1d2e3f4a5b6c"
    readonly property int engineWait: 30000
    property var screen: null
    property var states: []

    Component {
        id: screenComponent
        SettingsScreen {
            width: test.width
            height: test.height
            onNavigate: (next) => route = next
        }
    }

    Connections {
        target: App.connection
        function onStatusChanged() {
            test.states.push(App.connection.state);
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

    // A row that a setting just turned on shows once its page has laid it
    // out, which a busy machine may not have done by the next frame.
    function row(title) {
        let found = [];
        tryVerify(() => (found = items(screen.page, (i) => i.title === title && i.clickable !== undefined && i.visible)).length === 1,
                  engineWait, title + " shows exactly once on " + screen.route);
        return found[0];
    }

    function named(root, name) {
        const found = items(root, (i) => i.objectName === name);
        verify(found.length > 0, name);
        return found[0];
    }

    // A dialog of the page, found among what the page holds.
    function dialog(name) {
        const search = (object) => {
            if (!object)
                return null;
            if (object.objectName === name)
                return object;
            const list = object.data || [];
            for (let i = 0; i < list.length; ++i) {
                const found = search(list[i]);
                if (found)
                    return found;
            }
            return null;
        };
        const found = search(screen.page);
        verify(found, name);
        return found;
    }

    function inPopup(popup, accept) {
        return items(popup.contentItem.parent, accept);
    }

    function button(popup, text) {
        const found = inPopup(popup, (i) => i.text === text && i.clicked !== undefined);
        verify(found.length === 1, text);
        return found[0];
    }

    function menuEntry(text) {
        const found = items(T.Overlay.overlay, (i) => i.triggered !== undefined && i.visible && i.text === text);
        verify(found.length === 1, text + " in an open menu");
        return found[0];
    }

    function go(route) {
        screen.route = route;
        verify(TestWaits.frame(screen));
        tryCompare(named(screen, "pageLoader"), "x", 0);
    }

    function stored(key) {
        try {
            return JSON.parse(TestSupport.readDataFile("settings.json"))[key];
        } catch (e) {
            return undefined;
        }
    }

    function expectStored(key, value) {
        tryVerify(() => JSON.stringify(stored(key)) === JSON.stringify(value), 3000,
                  key + " = " + JSON.stringify(value) + " on disk, not " + JSON.stringify(stored(key)));
    }

    function within(item, ancestor) {
        for (let i = item; i; i = i.parent) {
            if (i === ancestor)
                return true;
        }
        return false;
    }

    // Scrolls the page until the item stands still in view. Rows that
    // unfold above it push it for as long as their animations run, which
    // on a busy machine lasts far beyond their nominal length, so it is
    // placed only once none is moving. Items of a dialog are only waited
    // for.
    function reveal(item) {
        const flick = named(screen.page, "flick");
        const onPage = within(item, flick.contentItem);
        let lastY = NaN;
        tryVerify(() => {
            wait(TestWaits.scaled(50));
            if (flick.moving || items(screen.page, (i) => i.shown !== undefined && i.moving === true).length > 0) {
                lastY = NaN;
                return false;
            }
            if (onPage) {
                const y = item.mapToItem(flick.contentItem, 0, 0).y;
                flick.contentY = Math.max(0, Math.min(y - 80, flick.contentHeight - flick.height));
            }
            const now = item.mapToItem(null, 0, 0).y;
            const still = now === lastY && now >= 0 && now + item.height <= test.height;
            lastY = now;
            return still;
        }, engineWait, "the row stands still in view once the rows above it have unfolded");
        return item;
    }

    function pick(dropdownRow, label) {
        reveal(dropdownRow);
        const box = items(dropdownRow, (i) => i.menuOpen !== undefined)[0];
        mouseClick(box);
        tryCompare(box, "menuOpen", true);
        mouseClick(menuEntry(label));
        tryCompare(box, "menuOpen", false);
    }

    function typeInto(input, text) {
        mouseClick(input);
        verify(input.activeFocus);
        input.selectAll();
        keyClick(Qt.Key_Delete);
        for (const ch of text)
            keyClick(ch);
    }

    function save(name) {
        const dir = TestSupport.pictureDir();
        if (dir === "")
            return;
        verify(TestWaits.still(test.Window.window.contentItem));
        grabImage(test.Window.window.contentItem).save(dir + "/" + name + ".png");
    }

    function opened(popup) {
        tryCompare(popup, "opened", true);
        return popup;
    }

    function closed(popup) {
        tryCompare(popup, "visible", false);
    }

    function init() {
        App.settings.language = "ENGLISH";
        App.consumeMessage();
    }

    function initTestCase() {
        App.settings.language = "ENGLISH";
        App.settings.theme = "DARK";
        TestSupport.clearData();
        App.settings.local_socks_port = TestSupport.freePort();
        App.settings.local_http_port = TestSupport.freePort();
        App.setTunnelMode(false, false);
        screen = screenComponent.createObject(test);
        verify(screen);
        verify(TestWaits.frame(screen));
    }

    function cleanupTestCase() {
        if (screen)
            screen.destroy();
        if (App.connection.state !== 0)
            App.connection.disconnectNow();
        TestSupport.stopEngineServer();
    }

    // ---- per-app

    function addRowOf(list) {
        return named(named(screen.page, list), "addRow");
    }

    function chooseFile(list, path) {
        const add = reveal(addRowOf(list));
        mouseClick(add, 30, add.height / 2);
        mouseClick(menuEntry("Browse…"));
        const chooser = dialog("fileChooser");
        tryCompare(chooser, "visible", true);
        // The file is picked in the dialog's own list: its folder, then a
        // double click on its row.
        chooser.currentFolder = "file://" + path.substring(0, path.lastIndexOf("/"));
        const url = "file://" + path;
        let file = null;
        tryVerify(() => {
            file = items(T.Overlay.overlay, (i) => i.file !== undefined && String(i.file) === url && i.visible)[0];
            return !!file;
        }, 5000, url + " in the file dialog");
        mouseDoubleClickSequence(file);
        tryCompare(chooser, "visible", false);
        // The dialog says it is hidden while its window still fades out over
        // the page and takes the next click.
        tryVerify(() => Array.from(T.Overlay.overlay.children).every((c) => !c.visible), engineWait,
                  "the file dialog has faded out");
    }

    function appRow(list, path) {
        const found = items(named(screen.page, list), (i) => i.glyph === "" && i.path === path);
        verify(found.length === 1, path + " listed once in " + list);
        return found[0];
    }

    function test_1_perAppPickerAndFiles() {
        App.settings.per_app_packages = [];
        App.settings.per_app_block = [];
        // The child core runs beside the program; the picker shows it.
        App.requestTunTemplate();
        const program = TestSupport.coreProgram();
        tryVerify(() => App.runningProcesses().some((p) => p.path === program), engineWait, "the child core runs");
        const core = App.runningProcesses().find((p) => p.path === program);
        go("perApp");

        const picker = dialog("processPicker");
        for (const language of ["RUSSIAN", "ENGLISH"]) {
            App.settings.language = language;
            const add = reveal(addRowOf("mainList"));
            mouseClick(add, add.width - 5, add.height / 2);
            mouseClick(menuEntry(language === "RUSSIAN" ? "Из списка процессов" : "From running processes"));
            opened(picker);
            tryCompare(picker, "loading", false);
            verify(named(picker.contentItem, "filterField").input.activeFocus, "the filter takes the keys");
            save("perapp-picker-" + (language === "RUSSIAN" ? "ru" : "en"));
            if (language === "RUSSIAN") {
                picker.close();
                closed(picker);
            }
        }
        // A filter on a folder keeps what lies under it.
        const folder = core.path.substring(0, core.path.lastIndexOf("/") + 1);
        for (const ch of folder)
            keyClick(ch);
        const list = named(picker.contentItem, "processList");
        tryVerify(() => list.count >= 1, 3000, "processes under " + folder + " for " + picker.filter);
        verify(picker.shown.every((p) => p.path.toLowerCase().indexOf(folder.toLowerCase()) >= 0
                                         || p.name.toLowerCase().indexOf(folder.toLowerCase()) >= 0));
        const coreRow = inPopup(picker, (i) => i.glyph !== undefined && i.path === core.path)[0];
        verify(coreRow, "the core's row");
        mouseClick(coreRow);
        closed(picker);
        expectStored("per_app_packages", [core.path]);

        // A file by path; the same path in other case is not added again.
        verify(TestSupport.writeFile("apps/firefox", "") && TestSupport.writeFile("apps/FIREFOX", ""));
        const firefox = TestSupport.filePath("apps/firefox");
        chooseFile("mainList", firefox);
        expectStored("per_app_packages", [core.path, firefox]);
        chooseFile("mainList", TestSupport.filePath("apps/FIREFOX"));
        wait(TestWaits.scaled(300));
        compare(stored("per_app_packages"), [core.path, firefox]);
        compare(App.message, "", "no word for the selected apps");

        // The block list says so, and takes a path the other list has.
        chooseFile("blockList", firefox);
        expectStored("per_app_block", [firefox]);
        compare(App.message, "The app is added to the block list");

        // Details: matched by name now, then removed.
        const details = dialog("appDetails");
        for (const language of ["RUSSIAN", "ENGLISH"]) {
            App.settings.language = language;
            mouseClick(reveal(appRow("mainList", firefox)));
            opened(details);
            compare(named(details.contentItem, "pathRow").value, firefox);
            save("perapp-details-" + (language === "RUSSIAN" ? "ru" : "en"));
            if (language === "RUSSIAN") {
                details.close();
                closed(details);
            }
        }
        pick(named(details.contentItem, "matchRow"), "By name");
        expectStored("per_app_packages", [core.path, "firefox"]);
        compare(details.entry, "firefox");
        mouseClick(button(details, "Remove from list"));
        closed(details);
        expectStored("per_app_packages", [core.path]);

        // A by-name entry whose program runs finds its path (of whichever
        // core runs first on this machine).
        App.settings.per_app_packages = [core.path, "TAVRINE-CORE"];
        mouseClick(reveal(appRow("mainList", "")));
        opened(details);
        const found = details.path;
        verify(found.endsWith("/tavrine-core"), found);
        pick(named(details.contentItem, "matchRow"), "By path");
        expectStored("per_app_packages", [core.path, found]);
        details.close();
        closed(details);

        // Clearing empties the selected apps only.
        const more = reveal(named(screen.page, "moreButton"));
        mouseClick(more);
        mouseClick(menuEntry("Clear the list"));
        const question = opened(dialog("clearQuestion"));
        mouseClick(button(question, "Clear"));
        closed(question);
        expectStored("per_app_packages", []);
        compare(stored("per_app_block"), [firefox]);
        mouseClick(more);
        verify(!menuEntry("Clear the list").enabled, "nothing left to clear");
        keyClick(Qt.Key_Escape);
    }

    // ---- inbounds

    function lastConfig() {
        return String(TestSupport.readPath(TestSupport.logsDir() + "/last-config.json"));
    }

    // How many times the connection started again since `states` was
    // emptied: entries into Connecting, however often the status repeats.
    function restarts() {
        return states.filter((state, i) => state === 1 && (i === 0 || states[i - 1] !== 1)).length;
    }

    function test_2_inboundPortsAndAccount() {
        // This engine has no per-program rules.
        App.settings.per_app_packages = [];
        App.settings.per_app_block = [];
        App.settings.local_http = false;
        App.settings.socks_auth = "DISABLED";
        App.settings.local_proxy_user = "";
        App.settings.local_proxy_password = "";
        go("inbounds");
        const input = items(named(screen.page, "socksPortRow"), (i) => i.input !== undefined)[0].input;
        // The HTTP port is refused for SOCKS5 even while HTTP is off; the
        // numbers typed on the way there are stored.
        const httpPort = App.settings.local_http_port;
        typeInto(reveal(input), String(httpPort));
        input.focus = false;
        tryCompare(App, "message", "SOCKS5 and HTTP need different ports");
        wait(TestWaits.scaled(300));
        compare(stored("local_socks_port"), Math.floor(httpPort / 10));

        const socksPort = TestSupport.freePort();
        typeInto(input, String(socksPort));
        input.focus = false;
        expectStored("local_socks_port", socksPort);

        // Connected without an account through the loopback engine server.
        const port = TestSupport.startEngineServer(clientId);
        verify(port > 0, "the loopback engine server is up: " + TestSupport.engineServerProblem());
        App.importText("vless://" + clientId + "@127.0.0.1:" + port + "?type=tcp&security=none#Loopback");
        tryVerify(() => App.serverEntries().length >= 1, engineWait);
        App.select(App.serverEntries()[0].id);
        App.connection.connectSelected();
        tryVerify(() => App.connection.state === 2 || App.connection.error !== "", engineWait);
        compare(App.connection.error, "");
        const page = TestSupport.serve("/inbound", "through the account").replace(/127\.0\.0\.1:\d+/, "site.test");

        // The mode restarts the connection on its own; the account typed
        // next restarts it once more, when the fields let go of the keys.
        const auth = named(screen.page, "socksAuth");
        states = [];
        pick(named(auth, "authModeRow"), "Manual");
        test.forceActiveFocus();
        expectStored("socks_auth", "MANUAL");
        tryVerify(() => restarts() === 1 && App.connection.state === 2, engineWait, "restarted for the mode: " + states);
        const user = named(auth, "userRow");
        const password = named(auth, "passwordRow");
        tryVerify(() => password.height > 0 && password.parent.parent.height > 0);
        compare(user.value, "");
        compare(password.field.input.echoMode, TextInput.Password, "the password is masked");
        states = [];
        typeInto(reveal(user.field.input), "alice");
        typeInto(password.field.input, "s3cret-pw");
        expectStored("local_proxy_user", "alice");
        expectStored("local_proxy_password", "s3cret-pw");
        // Held while the field has the keys.
        wait(TestWaits.scaled(800));
        compare(restarts(), 0, "not restarted while typing: " + states);
        compare(App.connection.state, 2);
        verify(lastConfig().indexOf("s3cret-pw") < 0, "not restarted while typing");
        test.forceActiveFocus();
        tryVerify(() => lastConfig().indexOf("s3cret-pw") >= 0 && App.connection.state === 2, engineWait,
                  "restarted with the account and back up");
        compare(App.connection.error, "");
        // Both fields' changes in that one restart, and none comes after
        // it (the pause is twice the controller's gathering of changes).
        wait(TestWaits.scaled(1000));
        compare(restarts(), 1, "one restart for the account: " + states);
        compare(App.connection.state, 2);

        const before = TestSupport.fetchFailed();
        const count = TestSupport.fetched;
        TestSupport.fetchThroughProxy(socksPort, page, "alice", "s3cret-pw");
        tryCompare(TestSupport, "fetched", count + 1, 20000);
        compare(TestSupport.fetchFailed(), before, "the download with the account works");
        TestSupport.fetchThroughProxy(socksPort, page);
        tryCompare(TestSupport, "fetched", count + 2, 20000);
        compare(TestSupport.fetchFailed(), before + 1, "the download without it fails");

        App.connection.disconnectNow();
        tryCompare(App.connection, "state", 0, engineWait);

        // Generated: the stored pair shows, read only, masked.
        pick(named(auth, "authModeRow"), "Auto");
        expectStored("socks_auth", "AUTO");
        tryVerify(() => String(stored("auto_proxy_user")).startsWith("tavrine_"), 3000);
        tryCompare(user, "value", stored("auto_proxy_user"));
        compare(password.value, stored("auto_proxy_password"));
        verify(user.field.input.readOnly);
        compare(password.field.input.echoMode, TextInput.Password);
        reveal(password);
        for (const language of ["RUSSIAN", "ENGLISH"]) {
            App.settings.language = language;
            save("inbounds-generated-account-" + (language === "RUSSIAN" ? "ru" : "en"));
        }
        mouseClick(reveal(named(password, "revealButton")));
        compare(password.field.input.echoMode, TextInput.Normal);
    }

    // ---- advanced

    function test_3_modeSwitches_data() {
        return [
            { tag: "TUN + proxy", from: "TUN", click: "proxySwitch", want: "MIXED" },
            { tag: "MIXED - TUN", from: "MIXED", click: "tunSwitch", want: "SYSTEM_PROXY" },
            { tag: "SYSTEM_PROXY - proxy", from: "SYSTEM_PROXY", click: "proxySwitch", want: "PROXY_ONLY" },
            { tag: "PROXY_ONLY + TUN", from: "PROXY_ONLY", click: "tunSwitch", want: "TUN" }
        ];
    }

    function test_3_modeSwitches(data) {
        App.settings.desktop_tunnel_mode = data.from;
        go("advanced");
        mouseClick(reveal(named(screen.page, data.click)));
        expectStored("desktop_tunnel_mode", data.want);
        const tun = data.want === "TUN" || data.want === "MIXED";
        const proxy = data.want === "SYSTEM_PROXY" || data.want === "MIXED";
        // Folding takes as long as the machine lets its animation run.
        tryVerify(() => named(screen.page, "tunRows").visible === tun, engineWait, "TUN rows shown: " + tun);
        tryVerify(() => named(screen.page, "proxyRows").visible === proxy, engineWait, "proxy rows shown: " + proxy);
    }

    function test_4_customTunConfiguration() {
        App.setTunnelMode(true, false);
        App.settings.desktop_tun_provider = "SINGBOX";
        App.settings.desktop_tun_custom = "";
        go("advanced");
        const editor = dialog("tunEditor");
        const area = inPopup(editor, (i) => i.objectName === "editor")[0];
        for (const language of ["RUSSIAN", "ENGLISH"]) {
            App.settings.language = language;
            pick(named(screen.page, "tunConfigRow"), language === "RUSSIAN" ? "Пользовательская…" : "Custom…");
            opened(editor);
            verify(JSON.parse(area.text).inbounds[0].type === "tun", "the core's own template: " + area.text);
            save("advanced-tun-editor-" + (language === "RUSSIAN" ? "ru" : "en"));
            if (language === "RUSSIAN") {
                editor.close();
                closed(editor);
            }
        }
        const template = area.text;
        editor.close();
        closed(editor);

        const refused = [
            ["{\"inbounds\": [", "Not a JSON object: "],
            ["{\"inbounds\": [{\"type\": \"tun\"}, {\"type\": \"tun\"}]}", "Exactly one inbound, of type tun"],
            ["{\"inbounds\": [{\"type\": \"tun\"}], \"experimental\": {}}", "The experimental section isn't supported"]
        ];
        for (const [text, message] of refused) {
            App.consumeMessage();
            pick(named(screen.page, "tunConfigRow"), "Custom…");
            opened(editor);
            area.text = text;
            mouseClick(button(editor, "Save"));
            closed(editor);
            verify(App.message.startsWith(message), App.message);
            verify(message.endsWith(": ") ? App.message.length > message.length : App.message === message);
            compare(stored("desktop_tun_custom"), "");
        }
        pick(named(screen.page, "tunConfigRow"), "Custom…");
        opened(editor);
        area.text = "\n  " + template + "  \n";
        mouseClick(button(editor, "Save"));
        closed(editor);
        expectStored("desktop_tun_custom", template.trim());
        tryVerify(() => named(screen.page, "editTunRow").visible);

        // Default drops it without a question.
        pick(named(screen.page, "tunConfigRow"), "Default");
        expectStored("desktop_tun_custom", "");
        tryVerify(() => !named(screen.page, "editTunRow").visible);
    }

    function test_5_tunDns_data() {
        return [
            { tag: "half typed", text: "10.1.2.", stored: false },
            { tag: "address", text: " 10.1.2.3 ", stored: true },
            // Typed key by key, the address before the slash is stored on the way.
            { tag: "network", text: "10.0.0.0/8", stored: true, want: "10.0.0.0" },
            { tag: "IPv6 address", text: "2001:db8::1", stored: false },
            { tag: "another address", text: "9.9.9.9", stored: true }
        ];
    }

    function test_5_tunDns(data) {
        App.setTunnelMode(true, false);
        App.settings.desktop_tun_dns = true;
        go("advanced");
        const before = stored("vpn_dns");
        const input = items(named(screen.page, "tunDnsRow"), (i) => i.input !== undefined)[0].input;
        typeInto(reveal(input), data.text);
        input.focus = false;
        if (data.stored) {
            expectStored("vpn_dns", data.want || data.text.trim());
        } else {
            wait(TestWaits.scaled(300));
            compare(stored("vpn_dns"), before);
        }
    }

    // ---- excluded routes

    function addRoute(text) {
        const field = named(screen.page, "routeField");
        typeInto(reveal(field.input), text);
        if (text === "")
            mouseClick(named(screen.page, "addRouteButton"));
        else
            keyClick(Qt.Key_Return);
    }

    function routeError() {
        const line = named(screen.page, "routeError");
        return line.visible ? line.text : "";
    }

    // Each row starts from its own stored list: the default, or `start`.
    function test_6_excludedRoutes_data() {
        const invalid = "Invalid CIDR (expected 10.0.0.0/8 or 2001:db8::/32)";
        const messy = "  192.168.0.0/16 \n\n\t\n 172.16.0.0/12  ";
        return [
            { tag: "empty", text: "", error: invalid },
            { tag: "octet above 255", text: "300.1.1.1/8", error: invalid },
            { tag: "prefix above 32", text: "10.0.0.0/33", error: invalid },
            { tag: "three octets", text: "10.0.0/8", error: invalid },
            { tag: "empty prefix", text: "10.0.0.0/", error: invalid },
            { tag: "prefix above 128", text: "2001:db8::/129", error: invalid },
            { tag: "signed octet", text: "+10.0.0.1", error: invalid },
            { tag: "space in the address", text: "10. 0.0.1", error: invalid },
            { tag: "space in the prefix", text: "10.0.0.0/ 8", error: invalid },
            { tag: "signed IPv6 prefix", text: "2001:db8::/+32", error: invalid },
            { tag: "address", text: "10.0.0.1", want: "192.168.0.0/16\n10.0.0.1" },
            { tag: "host bits set", text: " 10.0.0.1/8 ", want: "192.168.0.0/16\n10.0.0.1/8" },
            { tag: "IPv6 network", text: "2001:db8::/32", want: "192.168.0.0/16\n2001:db8::/32" },
            { tag: "IPv6 address", text: "::1", want: "192.168.0.0/16\n::1" },
            { tag: "same network, other text", start: "10.0.0.0/8", text: "10.0.0.1/8", want: "10.0.0.0/8\n10.0.0.1/8" },
            { tag: "duplicate", start: "192.168.0.0/16\n10.0.0.0/8", text: "10.0.0.0/8", error: "Already in the list" },
            // Blank lines and spaces go at the first change, not before.
            { tag: "messy list, refused", start: messy, text: "10.0.0.0/33", error: invalid },
            { tag: "messy list, added", start: messy, text: "10.0.0.1", want: "192.168.0.0/16\n172.16.0.0/12\n10.0.0.1" }
        ];
    }

    function test_6_excludedRoutes(data) {
        const start = data.start !== undefined ? data.start : "192.168.0.0/16";
        App.settings.excluded_routes = start;
        expectStored("excluded_routes", start);
        go("excludedRoutes");
        addRoute(data.text);
        compare(routeError(), data.error || "");
        if (data.error) {
            wait(TestWaits.scaled(200));
            compare(stored("excluded_routes"), start);
            return;
        }
        expectStored("excluded_routes", data.want);
        compare(named(screen.page, "routeField").input.text, "");
    }

    function test_7_excludedRoutesRemovalAndCount() {
        App.settings.excluded_routes = "10.0.0.0/8\n\n 192.168.0.0/16 \n";
        go("advanced");
        compare(named(screen.page, "excludedRow").value, "2");
        mouseClick(reveal(named(screen.page, "excludedRow")));
        tryCompare(screen, "route", "excludedRoutes");
        go("excludedRoutes");

        // The error line and the hint in both languages, as drawn. The
        // hint says what the list does: it shapes the TUN's routes only.
        addRoute("300.1.1.1/8");
        const hint = named(screen.page, "routesHint");
        for (const [language, text, words] of [
                 ["RUSSIAN", "Неверный CIDR (ожидается 10.0.0.0/8 или 2001:db8::/32)",
                  "Эти сети не попадают в маршруты TUN и идут мимо туннеля. В режимах системного прокси и «Только прокси» список не действует."],
                 ["ENGLISH", "Invalid CIDR (expected 10.0.0.0/8 or 2001:db8::/32)",
                  "These networks are left out of the TUN's routes and bypass the tunnel. In the system proxy and proxy only modes the list has no effect."]]) {
            App.settings.language = language;
            compare(routeError(), text);
            compare(hint.text, words);
            verify(hint.visible);
            save("excluded-routes-error-" + (language === "RUSSIAN" ? "ru" : "en"));
        }
        // Typing clears the error.
        keyClick("1");
        compare(routeError(), "");

        for (const route of ["10.0.0.0/8", "192.168.0.0/16"]) {
            const remove = items(row(route), (i) => i.icon === "Trash")[0];
            mouseClick(reveal(remove));
        }
        expectStored("excluded_routes", "");
        go("advanced");
        compare(named(screen.page, "excludedRow").value, "");
    }

    // ---- advanced: texts stored trimmed

    function test_8_resolverFields_data() {
        return [
            { tag: "address", row: "DNS IP for resolving servers", key: "resolve_dns_ip",
              text: " 9.9.9.9 ", want: "9.9.9.9" },
            { tag: "domain", row: "DNS domain for resolving servers", key: "resolve_dns_domain",
              text: "  https://dns.test/dns-query ", want: "https://dns.test/dns-query" }
        ];
    }

    function test_8_resolverFields(data) {
        App.settings.resolve_server = true;
        go("advanced");
        const input = items(row(data.row), (i) => i.input !== undefined)[0].input;
        typeInto(reveal(input), data.text);
        expectStored(data.key, data.want);
        input.focus = false;
    }

    function test_9_proxyExceptions() {
        App.setTunnelMode(false, true);
        App.settings.desktop_proxy_exceptions = "";
        go("advanced");
        const editor = dialog("exceptionsEditor");
        const area = inPopup(editor, (i) => i.objectName === "editor")[0];
        const exceptions = named(screen.page, "exceptionsRow");

        // Cancel drops what was typed.
        mouseClick(reveal(exceptions));
        opened(editor);
        compare(area.text, "");
        for (const ch of "dropped.test")
            keyClick(ch);
        mouseClick(button(editor, "Cancel"));
        closed(editor);
        wait(TestWaits.scaled(200));
        compare(stored("desktop_proxy_exceptions"), "");

        // Save stores the text trimmed; the row and the next opening show it.
        mouseClick(reveal(exceptions));
        opened(editor);
        compare(area.text, "", "every opening starts from the setting");
        verify(area.activeFocus);
        for (const ch of " a.test; b.test ")
            keyClick(ch);
        keyClick(Qt.Key_Return);
        compare(area.text, " a.test; b.test \n");
        for (const language of ["RUSSIAN", "ENGLISH"]) {
            App.settings.language = language;
            save("advanced-exceptions-editor-" + (language === "RUSSIAN" ? "ru" : "en"));
        }
        mouseClick(button(editor, "Save"));
        closed(editor);
        expectStored("desktop_proxy_exceptions", "a.test; b.test");
        tryCompare(exceptions, "value", "a.test; b.test");
        mouseClick(reveal(exceptions));
        opened(editor);
        compare(area.text, "a.test; b.test");
        editor.close();
        closed(editor);
    }
}
