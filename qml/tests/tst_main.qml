import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Window
import QtTest
import Tavrine

TestCase {
    id: test
    name: "Main"
    when: windowShown

    property var window: null

    Component {
        id: mainComponent
        Main {}
    }

    Component {
        id: fieldWindow
        Window {
            width: 320
            height: 320
            visible: true
            property alias field: field
            TextField {
                id: field
                x: 10
                y: 10
                width: 200
                text: "hello world"
            }
        }
    }

    function init() {
        App.settings.language = "ENGLISH";
        App.settings.desktop_onboarded = true;
        App.settings.desktop_close_to_tray = true;
        App.settings.desktop_ui_scale = 100;
        App.put("hasData", true);
        App.put("gameMode", false);
        App.connection.put("state", 0);
        App.clearCalls();
        TestSupport.setStartHidden(false);
        Tray.testPresent = true;
        TestSupport.setSystemFrame(false);
        TestSupport.setKitGallery(false);
    }

    function open() {
        window = createTemporaryObject(mainComponent, test);
        verify(window);
        TestSupport.attachChrome(window);
        // A window started hidden has no frame to draw.
        if (window.visible)
            verify(TestWaits.frame(window.contentItem));
        return window;
    }

    // Searches items and the objects they hold (popups are not items).
    function search(object, name) {
        if (object.objectName === name)
            return object;
        const lists = [object.data, object.contentData];
        for (const list of lists) {
            if (!list)
                continue;
            for (let i = 0; i < list.length; ++i) {
                const found = search(list[i], name);
                if (found)
                    return found;
            }
        }
        return null;
    }

    function child(name) {
        const found = search(window.contentItem, name);
        verify(found, name);
        return found;
    }

    function settle() {
        // Long enough for a slide (360 ms) and the leaving page's animation.
        wait(TestWaits.scaled(450));
    }

    function pagesAlive() {
        return (child("slotA").visible ? 1 : 0) + (child("slotB").visible ? 1 : 0);
    }

    function test_windowDefaults() {
        open();
        compare([window.width, window.height], [1120, 740]);
        compare([window.minimumWidth, window.minimumHeight], [900, 600]);
        compare(window.title, "Tavrine");
        compare(window.sections, ["servers", "settings", "statistics", "logs", "about"]);
        compare(window.section, "servers");
        compare(window.settingsRoute, "main");
        compare(window.flags & Qt.FramelessWindowHint, Qt.FramelessWindowHint);
        compare(window.topInset, 34);
        verify(App.calls.indexOf("setDarkTitleBar|" + Theme.dark) >= 0);
        compare(pagesAlive(), 1);
    }

    function test_go_data() {
        return [
            { tag: "down the rail", from: "servers", to: "about", direction: 1 },
            { tag: "up the rail", from: "about", to: "settings", direction: -1 },
            { tag: "unknown names count as before", from: "logs", to: "routing", direction: -1 }
        ];
    }

    function test_go(data) {
        open();
        window.go(data.from);
        settle();
        window.go(data.to);
        compare(window.section, data.to);
        compare(window.direction, data.direction);
        settle();
        compare(pagesAlive(), 1);
    }

    function test_secondSettingsClickReturnsToMain() {
        open();
        window.openSettings("interface");
        compare(window.section, "settings");
        compare(window.settingsRoute, "interface");
        settle();
        const slot = child("slotA").visible ? child("slotA") : child("slotB");
        window.go("settings");
        compare(window.settingsRoute, "main");
        compare(slot.visible, true);
        compare(pagesAlive(), 1);

        // openSettings on the open section keeps it and changes the route.
        window.openSettings("colors");
        compare(window.section, "settings");
        compare(window.settingsRoute, "colors");
    }

    function test_slideInterruptedKeepsOnePage() {
        open();
        window.go("logs");
        wait(80); // mid-slide, so not stretched
        window.go("servers");
        wait(80);
        window.go("about");
        settle();
        settle();
        compare(window.section, "about");
        compare(pagesAlive(), 1);
    }

    function test_showWindow() {
        TestSupport.setStartHidden(true);
        open();
        compare(window.visible, false);
        App.showRequested();
        compare(window.visible, true);
    }

    function test_gameModeOpensFullScreenEvenHidden() {
        TestSupport.setStartHidden(true);
        App.put("gameMode", true);
        open();
        compare(window.visible, true);
        compare(window.visibility, Window.FullScreen);
        compare(findChild(window.contentItem, "resizeEdge"), null);
    }

    function test_onboarding() {
        App.settings.desktop_onboarded = false;
        App.put("hasData", false);
        open();
        compare(window.onboarding, true);
        compare(App.settings.desktop_onboarded, true);   // written at once
        compare(child("pasteCard").visible, true);
        compare(child("appLayer").visible, false);

        child("pasteCard").submitted("vless://example");
        compare(window.onboarding, false);
        verify(App.calls.indexOf("importText|vless://example") >= 0);
        tryCompare(child("appLayer"), "opacity", 1);
        tryCompare(child("pasteCard"), "visible", false);
    }

    function test_onboardingOnlyOnTheVeryFirstLaunch() {
        App.settings.desktop_onboarded = false;
        App.put("hasData", true);
        open();
        compare(window.onboarding, false);
        compare(App.settings.desktop_onboarded, false); // left as it was
        window.destroy();
        wait(0);

        App.put("hasData", false);
        open();
        compare(window.onboarding, true);
        App.put("hasData", true); // servers arrived from a link: no answer needed
        compare(window.onboarding, false);
        tryCompare(child("appLayer"), "opacity", 1);
        window.destroy();
        wait(0);

        App.put("hasData", false);
        open(); // the next launch
        compare(window.onboarding, false);
    }

    function test_skipEndsOnboardingForGood() {
        App.settings.desktop_onboarded = false;
        App.put("hasData", false);
        open();
        child("pasteCard").skipped();
        compare(window.onboarding, false);
        App.put("hasData", true);
        App.put("hasData", false);
        compare(window.onboarding, false);
    }

    function test_closing_data() {
        return [
            { tag: "to the tray", tray: true, game: false, present: true, outcome: "hidden" },
            { tag: "quit", tray: false, game: false, present: true, outcome: "quit" },
            { tag: "game mode quits", tray: true, game: true, present: true, outcome: "quit" },
            { tag: "no tray: to the taskbar", tray: true, game: false, present: false, outcome: "minimized" },
            { tag: "no tray, quit", tray: false, game: false, present: false, outcome: "quit" }
        ];
    }

    function test_closing(data) {
        App.settings.desktop_close_to_tray = data.tray;
        App.put("gameMode", data.game);
        Tray.testPresent = data.present;
        open();
        window.close();
        compare(window.visible, data.outcome !== "hidden");
        compare(App.calls.indexOf("quit") >= 0, data.outcome === "quit");
        if (data.outcome === "minimized")
            tryCompare(window, "visibility", Window.Minimized);
        if (data.outcome !== "quit") {
            App.showRequested();
            compare(window.visible, true);
            tryVerify(() => window.visibility !== Window.Minimized);
        }
    }

    function test_activationReadsTheDesktopTheme() {
        App.settings.theme = "SYSTEM";
        TestSupport.setStartHidden(true);
        open();
        Theme.systemDark = true;
        Theme.systemAccent = "";
        App.darkAnswer = false;
        App.accentAnswer = "#3B82F6";
        window.showWindow();
        // The activation arrives as an event of its own.
        tryCompare(Theme, "systemDark", false);
        compare(Theme.systemAccent, "#3B82F6");
        compare(Theme.dark, false);
        verify(App.calls.indexOf("setDarkTitleBar|false") >= 0);
        App.darkAnswer = true;
        App.accentAnswer = "";
    }

    function test_gameModeKeyboard_data() {
        return [
            { tag: "text field in game mode", game: true, readOnly: false, asks: true },
            { tag: "read-only field", game: true, readOnly: true, asks: false },
            { tag: "outside game mode", game: false, readOnly: false, asks: false }
        ];
    }

    function test_gameModeKeyboard(data) {
        App.put("gameMode", data.game);
        open();
        window.requestActivate();
        tryCompare(window, "active", true);
        const field = Qt.createQmlObject("import QtQuick; TextInput { width: 100; height: 20 }", window.contentItem);
        field.readOnly = data.readOnly;
        App.clearCalls();
        field.forceActiveFocus();
        compare(App.calls.indexOf("showKeyboard") >= 0, data.asks);
        field.destroy();
    }

    function test_dialogsOpenOnTheirSignals() {
        open();
        App.shareQrRequested("p1", "Amsterdam");
        const share = child("shareQr");
        tryCompare(share, "opened", true);
        compare(share.title, "Amsterdam");
        compare(share.profileId, "p1");
        share.close();

        App.editRequested("p2");
        compare(child("editor").profileId, "p2");
        child("editor").close();

        App.subscriptionRequested("sub1", "edit");
        compare(child("addConfigDialog").editId, "sub1");
        compare(child("addConfigDialog").visible, true);
        child("addConfigDialog").close();

        App.subscriptionRequested("sub1", "settings");
        compare(child("subscriptionOptions").subscriptionId, "sub1");
        compare(child("subscriptionOptions").which, "settings");
        child("subscriptionOptions").close();
    }

    function test_routingRequests() {
        open();
        App.subscriptionRequested("manual", "routing");
        compare(window.section, "settings");
        compare(window.settingsRoute, "routingOwner:0");
        // From an owner's page the profile opens with "owner".
        App.routingOpened("0", "My rules");
        compare(window.settingsRoute, "routingProfile:owner/0/My%20rules");

        App.subscriptionRequested("sub/1", "routing");
        compare(window.settingsRoute, "routingOwner:sub%2F1");
        window.go("servers");
        App.routingOpened("sub/1", "A");
        compare(window.section, "settings");
        compare(window.settingsRoute, "routingProfile:lib/sub%2F1/A");
    }

    function test_resetDemand() {
        open();
        const dialog = child("resetDemandDialog");
        App.subscriptionResetRequested("https://example.test/s", "Provider", true, false);
        tryCompare(dialog, "opened", true);
        compare(dialog.title, "The subscription asks for a reset");
        compare(dialog.confirmText, "Reset and add");
        keyClick(Qt.Key_Escape);
        tryCompare(dialog, "visible", false);
        verify(App.calls.every(c => c.indexOf("resetAndAddSubscription") !== 0));

        App.subscriptionResetRequested("https://example.test/s", "Provider", true, false);
        tryCompare(dialog, "opened", true);
        dialog.confirmed();
        verify(App.calls.indexOf("resetAndAddSubscription|https://example.test/s|Provider|true|false") >= 0);
    }

    function test_addDialogMovesToServersFirst() {
        open();
        window.go("logs");
        const add = child("addConfigDialog");
        add.addConfig("trojan://x");
        compare(window.section, "servers");
        verify(App.calls.indexOf("importText|trojan://x") >= 0);
        window.go("about");
        add.addSubscription("https://example.test/sub", "Name", false, true);
        compare(window.section, "servers");
        verify(App.calls.indexOf("addSubscription|https://example.test/sub|Name|false|true") >= 0);
    }

    function test_trayFollowsTheConnection() {
        open();
        App.connection.put("profileName", "🇳🇱 Amsterdam");
        const states = [[0, "Tavrine", false], [1, "Tavrine", false], [2, "Tavrine — 🇳🇱 Amsterdam", true],
                        [3, "Tavrine", false]];
        for (const s of states) {
            App.connection.put("state", s[0]);
            compare(Tray.tooltip, s[1], "state " + s[0]);
            compare(Tray.connected, s[2]);
        }
        compare(Tray.memeFace, false);

        const tray = findChild(window, "trayMenu");
        Tray.menuRequested(Qt.point(400, 400));
        tryCompare(tray, "visible", true);
        window.hide();
        tray.openApp();
        compare(window.visible, true);
    }

    function test_reportShortcut() {
        open();
        window.requestActivate();
        tryCompare(window, "active", true);
        for (const section of ["servers", "logs"]) {
            window.go(section);
            App.clearCalls();
            keyClick(Qt.Key_R, Qt.ControlModifier);
            verify(App.calls.indexOf("createReport") >= 0, section);
        }
    }

    // The kit's gallery is a settings page only where the program allows
    // it; elsewhere neither its shortcut nor its route shows it.
    function test_kitGallery_data() {
        return [
            { tag: "allowed", allowed: true },
            { tag: "not allowed", allowed: false }
        ];
    }

    function test_kitGallery(data) {
        TestSupport.setKitGallery(data.allowed);
        open();
        window.requestActivate();
        tryCompare(window, "active", true);
        keyClick(Qt.Key_K, Qt.ControlModifier | Qt.ShiftModifier);
        compare(window.section, data.allowed ? "settings" : "servers");
        compare(window.settingsRoute, data.allowed ? "kit" : "main");
        window.openSettings("kit");
        settle();
        const slot = child("slotA").visible ? child("slotA") : child("slotB");
        const loader = search(slot, "kitGallery");
        verify(loader);
        compare(loader.status, data.allowed ? Loader.Ready : Loader.Null);
        if (!data.allowed)
            return;
        const gallery = loader.item;
        compare(search(gallery, "titleLabel").text, "Interface kit");
        // Its breadcrumb leads back to the settings' main page.
        mouseClick(search(gallery, "parentLabel"));
        compare(window.settingsRoute, "main");
        compare(loader.status, Loader.Null);
    }

    function test_textFieldMenu() {
        open();
        const other = createTemporaryObject(fieldWindow, test);
        verify(TestWaits.frame(other.contentItem));
        const field = other.field;
        field.select(0, 5);
        mouseClick(field, 30, 10, Qt.RightButton);
        // The menu's rows appear in the field's window, its card at the click.
        const entryOf = text => {
            const visit = item => {
                if (item.text === text && item.triggered !== undefined && item.visible)
                    return item;
                for (let i = 0; i < item.children.length; ++i) {
                    const found = visit(item.children[i]);
                    if (found)
                        return found;
                }
                return null;
            };
            return visit(other.contentItem);
        };
        tryVerify(() => entryOf("Select all") !== null, 2000, "the menu opened");
        compare(field.selectedText, "hello");   // the press never reached the field
        verify(entryOf("Cut") !== null && entryOf("Paste") !== null);
        let card = entryOf("Select all");
        while (card.parent !== other.contentItem && card.parent.parent !== other.contentItem)
            card = card.parent;
        wait(TestWaits.scaled(200)); // the card's entrance
        const at = card.mapToItem(field, 0, 0);
        compare([Math.round(at.x), Math.round(at.y)], [30, 10]);
        mouseClick(entryOf("Select all"));
        compare(field.selectedText, "hello world");
        compare(field.activeFocus, true);
        tryVerify(() => entryOf("Select all") === null, 2000, "gone once closed");
    }

    // The about entry keeps to the rail's foot; the tile must stay on it
    // through every resize of the window, not lag one resize behind.
    function test_railTileFollowsTheAboutEntry() {
        open();
        window.go("about");
        const rail = child("rail");
        tryCompare(rail, "progress", 1);
        for (const size of [[900, 600], [1120, 740], [1000, 650]]) {
            window.width = size[0];
            window.height = size[1];
            // The platform applies the new size on a later turn.
            tryCompare(rail, "height", size[1] - window.topInset - Theme.panelGap);
            const about = rail.height - 12 - 46;
            compare([rail.barTop, rail.barBottom], [about + 3, about + 46 - 3], size.join("×"));
        }
    }

    function test_resizeEdges() {
        open();
        const edges = () => {
            const found = [];
            for (let i = 0; i < window.contentItem.children.length; ++i) {
                const c = window.contentItem.children[i];
                if (c.objectName === "resizeEdge" && c.visible)
                    found.push([c.x, c.y, c.width, c.height]);
            }
            return found;
        };
        compare(edges().length, 8);
        const w = window.width, h = window.height;
        compare(edges(), [[0, 8, 6, h - 16], [w - 6, 8, 6, h - 16], [8, h - 6, w - 16, 6], [8, 0, w - 16, 4],
                          [0, 0, 8, 8], [w - 8, 0, 8, 8], [0, h - 8, 8, 8], [w - 8, h - 8, 8, 8]]);
        // The window's state changes arrive as events of their own.
        window.showMaximized();
        tryVerify(() => edges().length === 0);
        window.showNormal();
        tryVerify(() => edges().length === 8);
        window.showFullScreen();
        tryVerify(() => edges().length === 0);
        window.showNormal();
        tryVerify(() => edges().length === 8);

        TestSupport.setSystemFrame(true);
        compare(edges().length, 0);
        compare(child("titleBar").visible, false);
        compare(window.topInset, Theme.panelGap);
        compare(child("rail").y, 10);
        compare(window.flags & Qt.FramelessWindowHint, 0);
    }

    function test_zoomChip() {
        open();
        const chip = child("zoomOverlay");
        chip.restMs = 100;
        App.settings.desktop_ui_scale = 80;
        App.zoomRequested(1);
        compare(App.settings.desktop_ui_scale, 110);
        App.settings.desktop_ui_scale = 80;
        App.zoomRequested(-1);
        compare(App.settings.desktop_ui_scale, 90);
        App.settings.desktop_ui_scale = 200;
        App.zoomRequested(1);
        compare(App.settings.desktop_ui_scale, 200);
        for (let i = 0; i < 9; ++i)
            App.zoomRequested(-1);
        compare(App.settings.desktop_ui_scale, 75);
        compare(Theme.uiScale, 0.75);
    }

    function test_toast() {
        open();
        const toast = child("toast");
        compare(toast.visible, false);
        App.showMessage("Copied");
        tryCompare(toast, "visible", true);
        compare(toast.shown, "Copied");
        const card = toast.children[0];
        tryVerify(() => Math.abs(card.y) < 0.5 && card.opacity === 1, 3000, "the card has risen");
        mouseClick(card);
        verify(App.calls.indexOf("consumeMessage") >= 0);
        compare(toast.shown, "Copied"); // kept while it sinks
        tryCompare(toast, "visible", false);
    }
}
