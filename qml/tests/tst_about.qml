import QtQuick
import QtQuick.Window
import QtTest
import Tavrine

// The about screen on the stand-in controller: the update row by the
// updater's state, the seven-click counter, the channel menu, the device
// rows and which values can be selected.
Rectangle {
    id: root
    width: 1000
    height: 760
    color: Theme.window

    property var page: null

    Component {
        id: pageComponent
        AboutScreen {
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

    TestCase {
        name: "AboutScreen"
        when: windowShown

        function row(name) {
            return byName(root.page, name);
        }

        function value(name) {
            return byName(row(name), "value");
        }

        function newPage() {
            if (root.page)
                root.page.destroy();
            root.page = pageComponent.createObject(root);
            verify(root.page);
            verify(TestWaits.frame(root.page));
        }

        function save(name) {
            const dir = TestSupport.pictureDir();
            if (dir === "")
                return;
            verify(TestWaits.frame(root));
            grabImage(root.Window.window.contentItem).save(dir + "/" + name + ".png");
        }

        function init() {
            App.settings.language = "ENGLISH";
            App.settings.advanced_settings = false;
            App.settings.update_channel = "STABLE";
            App.updater.put("state", "idle");
            App.updater.put("progress", 0);
            App.core.put("engineVersion", "26.3.27");
            App.core.put("viaService", false);
            App.put("device", { hwid: "a1b2c3d4e5f6", os: "Linux", osVersion: "", model: "Deck" });
            App.showMessage("", 0);
            App.clearCalls();
            newPage();
        }

        function cleanup() {
            root.page.destroy();
            root.page = null;
            wait(0);
        }

        function test_rowsAreAboutRows() {
            const rows = findAll(root.page, (i) => i.label !== undefined && i.quiet !== undefined);
            compare(rows.length, 9);
            verify(rows.every((r) => String(r).indexOf("AboutRow") >= 0), String(rows[0]));
            compare(rows.map((r) => r.label).slice(0, 8),
                    ["Check for updates", "Build date", "Update channel", "Xray version", "Tun version", "HWID",
                     "Device", "Third-Party Licenses"]);
            compare(value("engineRow").text, "26.3.27");
            compare(value("tunRow").text, "Xray TUN (lwIP)");
            compare(value("buildDateRow").text, "12.12.2026");
            // Empty parts keep their spaces.
            compare(value("deviceRow").text, "Linux  Deck");
            App.core.put("viaService", true);
            App.core.put("engineVersion", "");
            compare(value("tunRow").text, "Xray TUN (lwIP), Tavrine service");
            compare(value("engineRow").text, "-");
            App.settings.language = "RUSSIAN";
            compare(value("tunRow").text, "Xray TUN (lwIP), служба Tavrine");
            compare(row("engineRow").label, "Версия Xray");
        }

        function test_updateRow_data() {
            return [
                { tag: "checking", state: "checking", progress: 0, text: "Checking…", colour: Theme.ink, clickable: false },
                { tag: "downloading rounds half up", state: "downloading", progress: 0.125, text: "Downloading… 13%",
                  colour: Theme.ink, clickable: false },
                { tag: "upToDate", state: "upToDate", progress: 0, text: "Latest, 1.4.2", colour: Theme.pingGood,
                  clickable: true },
                { tag: "failed", state: "failed", progress: 0, text: "Failed, retry", colour: Theme.pingBad, clickable: true },
                { tag: "idle", state: "idle", progress: 0, text: "1.4.2", colour: Theme.ink, clickable: true },
                { tag: "available", state: "available", progress: 0, text: "1.4.2", colour: Theme.ink, clickable: true },
            ];
        }

        function test_updateRow(data) {
            App.updater.put("progress", data.progress);
            App.updater.put("state", data.state);
            compare(value("updateRow").text, data.text);
            compare(Qt.colorEqual(value("updateRow").color, data.colour), true);
            compare(row("updateRow").clickable, data.clickable);
            mouseClick(row("updateRow"), 30, 20);
            compare(App.calls, data.clickable ? ["checkUpdates"] : []);
        }

        function test_counter() {
            const engine = row("engineRow");
            const seen = [];
            for (let i = 1; i <= 7; ++i) {
                App.showMessage("", 0);
                mouseClick(engine, 30, 20);
                seen.push(App.message + (App.message !== "" ? "@" + App.messageMs : ""));
            }
            compare(seen, ["", "", "", "3 more@1200", "2 more@1200", "1 more@1200", "Advanced settings are on@3500"]);
            compare(App.settings.advanced_settings, true);
            compare(root.page.taps, 0);
            // The advanced section shows and the device rows take clicks.
            verify(byName(root.page, "advancedSwitch").visible);
            verify(row("hwidRow").clickable);
            mouseClick(engine, 30, 20);
            compare(App.message, "Advanced settings are already on");
            compare(root.page.taps, 0);
            save("about-advanced-en");
            App.settings.language = "RUSSIAN";
            save("about-advanced-ru");
        }

        function test_counterRestartsWithTheSection() {
            for (let i = 0; i < 6; ++i)
                mouseClick(row("engineRow"), 30, 20);
            compare(App.message, "1 more");
            newPage();
            App.showMessage("", 0);
            mouseClick(row("engineRow"), 30, 20);
            compare(App.message, "");
            compare(App.settings.advanced_settings, false);
        }

        function test_counterInRussian() {
            App.settings.language = "RUSSIAN";
            for (let i = 0; i < 4; ++i)
                mouseClick(row("engineRow"), 30, 20);
            compare(App.message, "Ещё 3");
        }

        function test_advancedSwitchTurnsItOff() {
            App.settings.advanced_settings = true;
            const sw = byName(root.page, "advancedSwitch");
            verify(sw.visible);
            compare(sw.checked, true);
            mouseClick(sw);
            compare(App.settings.advanced_settings, false);
            compare(sw.visible, false);
            compare(row("hwidRow").clickable, false);
            // Seven more clicks are needed after turning it off.
            for (let i = 0; i < 6; ++i)
                mouseClick(row("engineRow"), 30, 20);
            compare(App.settings.advanced_settings, false);
        }

        function test_channelMenu() {
            const menu = root.page.channelMenu;
            compare(value("channelRow").text, "Stable");
            mouseClick(row("channelRow"), 30, 20);
            tryCompare(menu, "opened", true);
            compare(byName(menu.contentItem, "stableEntry").selected, true);
            compare(byName(menu.contentItem, "betaEntry").selected, false);
            mouseClick(byName(menu.contentItem, "betaEntry"));
            tryCompare(menu, "opened", false);
            compare(App.settings.update_channel, "BETA");
            compare(App.message, "Beta versions may be unstable");
            compare(value("channelRow").text, "Beta");

            // Beta again only closes the menu.
            App.showMessage("", 0);
            wait(TestWaits.scaled(350));
            mouseClick(row("channelRow"), 30, 20);
            tryCompare(menu, "opened", true);
            compare(byName(menu.contentItem, "betaEntry").selected, true);
            mouseClick(byName(menu.contentItem, "betaEntry"));
            tryCompare(menu, "opened", false);
            compare(App.message, "");
            compare(App.settings.update_channel, "BETA");

            wait(TestWaits.scaled(350));
            mouseClick(row("channelRow"), 30, 20);
            tryCompare(menu, "opened", true);
            mouseClick(byName(menu.contentItem, "stableEntry"));
            compare(App.settings.update_channel, "STABLE");
            compare(App.message, "");
        }

        function test_deviceRowsOpenTheDialogOnlyWhileAdvanced_data() {
            return [
                { tag: "hwid, off", name: "hwidRow", advanced: false },
                { tag: "device, off", name: "deviceRow", advanced: false },
                { tag: "hwid, on", name: "hwidRow", advanced: true },
                { tag: "device, on", name: "deviceRow", advanced: true },
            ];
        }

        function test_deviceRowsOpenTheDialogOnlyWhileAdvanced(data) {
            App.settings.advanced_settings = data.advanced;
            mouseClick(row(data.name), 30, 20);
            if (!data.advanced) {
                wait(TestWaits.scaled(50));
                verify(!root.page.deviceDialog.visible);
            } else {
                tryCompare(root.page.deviceDialog, "visible", true);
                root.page.deviceDialog.close();
                tryCompare(root.page.deviceDialog, "visible", false);
            }
        }

        // Only a value that takes no click can be selected with the mouse.
        function test_selectable_data() {
            return [
                { tag: "build date", name: "buildDateRow", advanced: false, selectable: true },
                { tag: "tun", name: "tunRow", advanced: false, selectable: true },
                { tag: "hwid while off", name: "hwidRow", advanced: false, selectable: true },
                { tag: "hwid while on", name: "hwidRow", advanced: true, selectable: false },
                { tag: "engine (quiet)", name: "engineRow", advanced: false, selectable: false },
                { tag: "update", name: "updateRow", advanced: false, selectable: false },
                { tag: "licences", name: "licencesRow", advanced: false, selectable: false },
            ];
        }

        function test_selectable(data) {
            App.settings.advanced_settings = data.advanced;
            const edit = value(data.name);
            compare(edit.enabled, data.selectable);
            edit.deselect();
            mouseDrag(row(data.name), row(data.name).width / 2 + 2, 20, 60, 0);
            compare(edit.selectedText !== "", data.selectable);
        }

        function test_licences() {
            mouseClick(row("licencesRow"), 30, 20);
            const dialog = root.page.licencesDialog;
            tryCompare(dialog, "opened", true);
            compare(dialog.title, "Third-Party Licenses");
            compare(dialog.width, 520);
            const lines = findAll(dialog.contentItem, (i) => i.text !== undefined && String(i.text).startsWith("• "))
                .map((i) => i.text);
            verify(lines.indexOf("• Xray — Mozilla Public License 2.0 (github.com/XTLS/Xray-core)") >= 0, lines.join("\n"));
            verify(lines.some((l) => l.startsWith("• lwIP — ")));
            verify(lines.some((l) => l.startsWith("• libzip — ")));
            verify(lines.some((l) => l.startsWith("• gRPC — ")));
            verify(lines.some((l) => l.startsWith("• Protocol Buffers — ")));
            verify(lines.some((l) => l.startsWith("• ZXing-C++ — ")));
            verify(lines.some((l) => l.startsWith("• QR Code generator library — ")));
            verify(lines.some((l) => l.startsWith("• Inter — ")));
            // The shipped geoip.dat's ranges, with the attribution their data asks for.
            verify(lines.indexOf("• ip-location-db (country ranges of geoip.dat) — CC0 1.0, from NRO data under CC BY 4.0 "
                                 + "(github.com/sapics/ip-location-db)") >= 0, lines.join("\n"));
            // This build carries no Windows TUN driver.
            verify(!lines.some((l) => l.indexOf("Wintun") >= 0));
            verify(byName(dialog.contentItem, "iconSetNotice").text.indexOf(App.iconSetNotice) >= 0);
            save("about-licences-en");
            App.settings.language = "RUSSIAN";
            save("about-licences-ru");
            dialog.close();
            tryCompare(dialog, "visible", false);
        }

        function test_contactsOpenTheirLinks() {
            const rows = findAll(root.page, (i) => i.objectName === "contactRow");
            verify(rows.length > 0);
            verify(rows[rows.length - 1].last);
            mouseClick(rows[rows.length - 1], 30, 20);
            compare(App.calls, ["openUrl|https://tavrine.app"]);
        }
    }
}
