import QtQuick
import QtQuick.Templates as T
import QtTest
import Tavrine

// Buttons, tips, the toast and the reconnect hint, delay labels, badges,
// the program row and a menu opened at the window's edge when zoomed.
Item {
    id: root
    width: 800
    height: 600

    Component {
        id: primaryComponent
        PrimaryButton {}
    }

    Component {
        id: secondaryComponent
        SecondaryButton {}
    }

    Component {
        id: iconButtonComponent
        IconButton {
            icon: "MoreHorizontal"
        }
    }

    Component {
        id: actionComponent
        TextAction {}
    }

    Component {
        id: textComponent
        TText {}
    }

    Component {
        id: toastComponent
        Toast {}
    }

    Component {
        id: hintComponent
        ReconnectHint {}
    }

    Component {
        id: pingComponent
        PingLabel {}
    }

    Component {
        id: flagComponent
        FlagBadge {}
    }

    Component {
        id: promoComponent
        PromoBadge {}
    }

    Component {
        id: appRowComponent
        AppRow {}
    }

    // A zoomed view with a menu button at its right edge.
    Component {
        id: zoomedMenuComponent
        Item {
            id: view
            property alias menu: edgeMenu
            property alias opener: edgeOpener
            property real zoom: 1
            width: root.width / zoom
            height: root.height / zoom
            scale: zoom
            transformOrigin: Item.TopLeft
            IconButton {
                id: edgeOpener
                x: view.width - width - 4
                y: 20
                icon: "MoreHorizontal"
                onClicked: edgeMenu.toggle()
                AppMenu {
                    id: edgeMenu
                    MenuEntry {
                        text: "A rather long entry of the menu"
                    }
                }
            }
        }
    }

    Component {
        id: tipPageComponent
        Item {
            property alias button: pageButton
            width: 300
            height: 200
            IconButton {
                id: pageButton
                x: 100
                y: 100
                icon: "Plus"
                tooltip: "Add"
            }
        }
    }

    // A section's page slot: the page it shows is swapped for another one.
    Component {
        id: pageSlotComponent
        Loader {
            width: 300
            height: 200
            sourceComponent: tipPageComponent
        }
    }

    Component {
        id: menuButtonComponent
        IconButton {
            id: opener
            property alias menu: menu
            icon: "MoreHorizontal"
            onClicked: menu.toggle()
            AppMenu {
                id: menu
                MenuEntry {
                    text: "A rather long entry of the menu"
                }
                MenuEntry {
                    text: "Second"
                }
            }
        }
    }

    SignalSpy {
        id: spy
    }

    // Searches items and the popups declared among them.
    function findType(item, test) {
        if (!item)
            return null;
        if (test(item))
            return item;
        let kids = item.data || item.children || [];
        if (item.contentItem && item.background !== undefined && item.children === undefined)
            kids = [item.contentItem, item.background];
        for (let i = 0; i < kids.length; ++i) {
            const found = findType(kids[i], test);
            if (found)
                return found;
        }
        return null;
    }

    function labelOf(button) {
        return findType(button, (i) => i.text === button.text && i.elide !== undefined);
    }

    TestCase {
        name: "Buttons"
        when: windowShown

        function init() {
            App.settings.language = "ENGLISH";
            App.settings.ping_result_user = "PROVIDER";
            App.settings.ping_color_user = "PROVIDER";
            spy.clear();
        }

        function test_pillSizes_data() {
            return [
                { tag: "primary short", component: primaryComponent, text: "OK", icon: "", least: 120, room: 44 },
                { tag: "primary long with icon", component: primaryComponent, text: "Reconnect through another server", icon: "Refresh", least: 0, room: 24 + 44 },
                { tag: "secondary", component: secondaryComponent, text: "OK", icon: "", least: 0, room: 36 },
                { tag: "secondary with icon", component: secondaryComponent, text: "Import", icon: "Refresh", least: 0, room: 26 + 36 },
            ];
        }

        function test_pillSizes(data) {
            const button = createTemporaryObject(data.component, root, { text: data.text, icon: data.icon });
            const label = labelOf(button);
            compare(button.implicitWidth, Math.max(data.least, label.implicitWidth + data.room));
            compare(button.height, Theme.buttonHeight);
            compare(button.radius, button.height / 2);
            // A fixed narrow width cuts the label and keeps 16 px free at each side.
            button.width = 90;
            verify(label.width < label.implicitWidth || label.implicitWidth <= 90 - 32);
            const row = label.parent;
            verify(row.x >= 16 - 0.5, row.x);
        }

        function test_buttonsClickOnlyWhenEnabled_data() {
            return [
                { tag: "primary", component: primaryComponent },
                { tag: "secondary", component: secondaryComponent },
                { tag: "icon", component: iconButtonComponent },
                { tag: "text action", component: actionComponent },
            ];
        }

        function test_buttonsClickOnlyWhenEnabled(data) {
            const button = createTemporaryObject(data.component, root, { x: 50, y: 50 });
            if (button.text !== undefined)
                button.text = "Go";
            spy.target = button;
            spy.signalName = "clicked";
            mouseClick(button);
            compare(spy.count, 1);
            // A press released outside is no click.
            mousePress(button);
            mouseMove(root, 5, 5);
            mouseRelease(root, 5, 5);
            compare(spy.count, 1);
            button.enabled = false;
            mouseClick(button);
            compare(spy.count, 1);
        }

        function test_disabledPrimaryLook() {
            mouseMove(root, 790, 590);
            const button = createTemporaryObject(primaryComponent, root, { text: "Save", enabled: false });
            compare(String(button.color), String(Theme.alpha(Theme.ink, 0.12)));
            compare(String(labelOf(button).color), String(Theme.alpha(Theme.ink, 0.38)));
            button.enabled = true;
            tryCompare(button, "color", Theme.primary, 1000);
            compare(labelOf(button).color, Theme.inkOnPrimary);
        }

        function test_iconButtonTipShowsAfterItsDelay() {
            const button = createTemporaryObject(iconButtonComponent, root, { tooltip: "More", x: 100, y: 100 });
            compare(button.width, Theme.iconButton);
            // Nothing is made for the tip until the pointer comes.
            const loader = findType(button, (i) => i.objectName === "tipLoader");
            compare(loader.item, null);
            mouseMove(button, 16, 16);
            const tip = loader.item;
            compare(tip.text, "More");
            verify(!tip.visible, "a tip made on hover still waits its delay");
            verify(!tip.opened);
            tryCompare(tip, "opened", true, 2000);
            // Below, centred, on whole pixels.
            compare(tip.y, button.height + 6);
            compare(tip.x, Math.round((button.width - tip.implicitWidth) / 2));
            mouseMove(root, 700, 500);
            tryCompare(tip, "visible", false, 2000);
            // An empty tooltip never shows a tip.
            button.tooltip = "";
            mouseMove(button, 16, 16);
            wait(TestWaits.scaled(700));
            verify(!tip.opened);
            mouseMove(root, 700, 500);
        }

        // A page leaves the window under a resting pointer (the settings
        // screen swaps pages) while the tip of a just-pressed button waits.
        function test_iconButtonTipWaitsNoLongerOutsideTheWindow() {
            failOnWarning(/cannot find any window/);
            const page = createTemporaryObject(tipPageComponent, root);
            mouseClick(page.button, 16, 16);
            page.parent = null;
            wait(TestWaits.scaled(700));
            verify(page.button.hovered, "no leave event reaches a button out of the window");
            mouseMove(root, 700, 500);
        }

        // A page swapped out stops its bindings at once but goes only once
        // events run again, after any timer due by then: a tip whose delay
        // ends just as its page is swapped must not try to open.
        function test_iconButtonTipWaitsNoLongerOnASwappedPage() {
            failOnWarning(/cannot find any window/);
            const slot = createTemporaryObject(pageSlotComponent, root);
            mouseClick(slot.item.button, 16, 16);
            // Busy past the delay, as a slow page swap is.
            const until = Date.now() + 600;
            while (Date.now() < until) {}
            slot.sourceComponent = iconButtonComponent;
            wait(TestWaits.scaled(100));
            mouseMove(root, 700, 500);
        }

        function test_textIsPlainAndElided() {
            const text = createTemporaryObject(textComponent, root, { text: "<b>bold</b> &amp;" });
            compare(text.textFormat, Text.PlainText);
            compare(text.color, Theme.ink);
            compare(text.font.family, Theme.font);
            compare(text.font.pixelSize, 13);
            const full = text.implicitWidth;
            text.width = 30;
            verify(text.truncated);
            verify(full > 30);
        }

        function test_toastShowsTheMessageUntilClicked() {
            const toast = createTemporaryObject(toastComponent, root, { x: 200, y: 400 });
            App.showMessage("Copied", 3500);
            tryVerify(() => toast.visible && toast.opacity > 0.99, 2000);
            verify(findType(toast, (i) => i.text === "Copied"));
            // The card springs up into place first.
            const card = findType(toast, (i) => i.radius === 10);
            tryVerify(() => Math.abs(card.y) < 0.5, 3000);
            App.clearCalls();
            mouseClick(toast);
            verify(App.calls.indexOf("consumeMessage") >= 0, App.calls);
            compare(App.message, "");
            tryCompare(toast, "visible", false, 2000);
        }

        function test_reconnectHintOnlyWhileConnectedWithChanges() {
            const hint = createTemporaryObject(hintComponent, root, { width: 400 });
            App.connection.put("state", 2);
            App.put("pendingReconnect", false);
            verify(!hint.visible);
            compare(hint.height, 0);
            App.put("pendingReconnect", true);
            verify(hint.visible);
            verify(hint.height > 0);
            App.connection.put("state", 1);
            verify(!hint.visible);
            App.connection.put("state", 2);
            App.clearCalls();
            const button = findType(hint, (i) => i.text === "Reconnect now");
            mouseClick(button);
            verify(App.calls.indexOf("reconnectNow") >= 0, App.calls);
            verify(!hint.visible);
            App.connection.put("state", 0);
        }

        function test_pingLabel_data() {
            return [
                { tag: "fast", value: 120, result: "TIME", colour: "LATENCY", text: "120 ms", tone: "pingGood" },
                { tag: "medium", value: 450, result: "TIME", colour: "LATENCY", text: "450 ms", tone: "pingMedium" },
                { tag: "slow", value: 1200, result: "TIME", colour: "LATENCY", text: "1200 ms", tone: "pingBad" },
                { tag: "failed", value: -1, result: "TIME", colour: "LATENCY", text: "Timeout", tone: "pingBad" },
                { tag: "certificate refused", value: -3, result: "TIME", colour: "LATENCY", text: "Certificate", tone: "pingBad" },
                { tag: "refused", value: -4, result: "TIME", colour: "LATENCY", text: "Refused", tone: "pingBad" },
                { tag: "reset", value: -5, result: "TIME", colour: "LATENCY", text: "Reset", tone: "pingBad" },
                { tag: "name not resolved", value: -7, result: "TIME", colour: "AVAILABILITY", text: "DNS", tone: "pingBad" },
                { tag: "other error", value: -8, result: "TIME", colour: "LATENCY", text: "Error", tone: "pingBad" },
                { tag: "unknown code", value: -40, result: "TIME", colour: "LATENCY", text: "Error", tone: "pingBad" },
                { tag: "slow by availability", value: 5000, result: "TIME", colour: "AVAILABILITY", text: "5000 ms", tone: "pingGood" },
                { tag: "failed by availability", value: -1, result: "TIME", colour: "AVAILABILITY", text: "Timeout", tone: "pingBad" },
                { tag: "dot", value: 120, result: "ICON", colour: "LATENCY", text: "", tone: "pingGood" },
            ];
        }

        function test_pingLabel(data) {
            App.settings.ping_result_user = data.result;
            App.settings.ping_color_user = data.colour;
            const label = createTemporaryObject(pingComponent, root, { value: data.value, profileId: "p1" });
            const text = findType(label, (i) => i.objectName === "pingText");
            compare(label.tone, Theme[data.tone]);
            if (data.result === "ICON") {
                compare(label.width, 10);
                compare(label.height, 10);
                compare(label.color, Theme[data.tone]);
                verify(!text.visible);
            } else {
                compare(text.text, data.text);
                compare(label.color, Theme.alpha(Theme[data.tone], 0.15));
                compare(label.width, text.implicitWidth + 12);
            }
        }

        function test_pingLabelFollowsTheProviderAndLanguage() {
            const label = createTemporaryObject(pingComponent, root, { value: -1, profileId: "p2" });
            verify(!label.asIcon);
            // The provider's choice reaches open labels with the next data change.
            App.providers = { p2: { result: "ICON", color: "LATENCY" } };
            App.put("dataRevision", App.dataRevision + 1);
            verify(label.asIcon);
            App.providers = {};
            App.put("dataRevision", App.dataRevision + 1);
            verify(!label.asIcon);
            App.settings.language = "RUSSIAN";
            const text = findType(label, (i) => i.text === "Таймаут");
            verify(text);
        }

        function test_flagBadgeFallsBackToTheGlobe_data() {
            return [
                { tag: "empty", code: "" },
                { tag: "one letter", code: "d" },
                { tag: "three letters", code: "deu" },
                { tag: "no such flag", code: "qq" },
            ];
        }

        function test_flagBadgeFallsBackToTheGlobe(data) {
            const badge = createTemporaryObject(flagComponent, root, { code: data.code, size: 22 });
            const disc = findType(badge, (i) => i.objectName === "globeDisc");
            verify(disc.visible);
            compare(disc.color, Theme.surfaceContainerHighest);
            const globe = findType(disc, (i) => i.icon === "Globe");
            fuzzyCompare(globe.width, 0.62 * 22, 0.001);
        }

        function test_flagTextureFollowsTheZoom() {
            const badge = createTemporaryObject(flagComponent, root, { code: "de", size: 22 });
            const flag = findType(badge, (i) => i.valid !== undefined && i.code !== undefined && i !== badge);
            App.settings.desktop_ui_scale = 150;
            compare(flag.textureSize, Qt.size(33, 33));
            App.settings.desktop_ui_scale = 125;
            compare(flag.textureSize, Qt.size(28, 28));
            App.settings.desktop_ui_scale = 100;
        }

        function test_markOf_data() {
            return [
                { tag: "tg scheme", url: "tg://resolve?domain=x", mark: "telegram" },
                { tag: "short link", url: "https://t.me/channel", mark: "telegram" },
                { tag: "upper case", url: "HTTPS://WWW.YOUTUBE.COM/watch", mark: "youtube" },
                { tag: "subdomain", url: "https://m.vk.com/page", mark: "vk" },
                { tag: "with a port", url: "https://instagram.com:443/p", mark: "instagram" },
                { tag: "only the ending", url: "https://notwa.me/x", mark: "globe" },
                { tag: "no scheme", url: "youtube.com/watch", mark: "globe" },
                { tag: "empty", url: "", mark: "globe" },
                { tag: "whatsapp", url: "https://wa.me/123", mark: "whatsapp" },
            ];
        }

        function test_markOf(data) {
            const badge = createTemporaryObject(promoComponent, root);
            compare(badge.markOf(data.url), data.mark);
        }

        function test_promoDisc_data() {
            return [
                { tag: "one colour", colors: ["#336699"], stops: ["#336699", "#336699", "#336699", "#336699", "#336699"] },
                { tag: "two colours", colors: ["#000000", "#FFFFFF"], stops: ["#000000", "#404040", "#808080", "#BFBFBF", "#FFFFFF"] },
                { tag: "three colours", colors: ["#000000", "#FFFFFF", "#000000"], stops: ["#000000", "#808080", "#FFFFFF", "#808080", "#000000"] },
                { tag: "a broken colour", colors: ["nonsense", "#FFFFFF"], stops: ["nonsense", "nonsense", "nonsense", "nonsense", "nonsense"] },
            ];
        }

        function test_promoDisc(data) {
            const badge = createTemporaryObject(promoComponent, root, { mark: "telegram", colors: data.colors });
            compare([0, 0.25, 0.5, 0.75, 1].map((t) => String(badge.colorAt(t)).toUpperCase()), data.stops.map((s) => s.toUpperCase()));
            compare(badge.ink, "#ffffff");
        }

        function test_promoGlobeTakesTheAccent() {
            const badge = createTemporaryObject(promoComponent, root);
            verify(!badge.brand);
            compare(badge.ink, Theme.inkOnPrimary);
            compare(badge.fill.length, 2);
        }

        function test_appRow() {
            const row = createTemporaryObject(appRowComponent, root, { width: 400, name: "firefox", path: "/usr/bin/firefox-esr" });
            const icon = findType(row, (i) => i.objectName === "programIcon");
            compare(String(icon.source), "image://appicon/%2Fusr%2Fbin%2Ffirefox-esr");
            // The subtitle follows the path until set.
            compare(row.subtitle, "/usr/bin/firefox-esr");
            row.path = "/opt/x";
            compare(row.subtitle, "/opt/x");
            row.subtitle = "By name";
            row.path = "/opt/y";
            compare(row.subtitle, "By name");
            spy.target = row;
            spy.signalName = "clicked";
            mouseClick(row, 390, 26);
            mouseClick(row, 100, 26, Qt.RightButton);
            compare(spy.count, 1);
            compare(spy.signalArguments[0][0], 390);
            // A glyph row asks for no image.
            row.glyph = "SquarePlus";
            compare(String(icon.source), "");
        }

        // The toolkit would squeeze a menu that runs past the window's
        // edge; it keeps its width and moves left instead.
        function test_menuAtTheRightEdgeKeepsItsWidth_data() {
            return [
                { tag: "100 %", zoom: 100 },
                { tag: "200 %", zoom: 200 },
            ];
        }

        function test_menuAtTheRightEdgeKeepsItsWidth(data) {
            const layer = T.Overlay.overlay;
            const zoom = data.zoom / 100;
            App.settings.desktop_ui_scale = data.zoom;
            layer.transformOrigin = Item.TopLeft;
            layer.scale = zoom;
            layer.width = root.width / zoom;
            layer.height = root.height / zoom;
            const view = createTemporaryObject(zoomedMenuComponent, root, { zoom: zoom });
            for (let i = 0; i < 2; ++i) {
                mouseClick(view.opener);
                tryCompare(view.menu, "opened", true);
                const card = view.menu.background.parent;
                compare(card.width, 180);
                const right = card.mapToItem(null, card.width, 0).x;
                fuzzyCompare(right, root.width - 8 * zoom, 1);
                view.menu.close();
                tryCompare(view.menu, "visible", false);
                wait(TestWaits.scaled(320));
            }
            layer.scale = 1;
            layer.width = root.width;
            layer.height = root.height;
            App.settings.desktop_ui_scale = 100;
        }

        function test_menuAtTheEdgeStaysInsideWhenZoomed() {
            const layer = T.Overlay.overlay;
            App.settings.desktop_ui_scale = 200;
            layer.transformOrigin = Item.TopLeft;
            layer.scale = 2;
            layer.width = root.width / 2;
            layer.height = root.height / 2;
            // The opener near the bottom right corner of the zoomed window.
            const opener = createTemporaryObject(menuButtonComponent, root, { x: root.width / 2 - 40, y: root.height / 2 - 36 });
            mouseClick(opener);
            tryCompare(opener.menu, "opened", true);
            const card = opener.menu.background.parent;
            const topLeft = card.mapToItem(null, 0, 0);
            const bottomRight = card.mapToItem(null, card.width, card.height);
            verify(topLeft.x >= -1 && topLeft.y >= -1, JSON.stringify(topLeft));
            verify(bottomRight.x <= root.width + 1, bottomRight.x);
            verify(bottomRight.y <= root.height + 1, bottomRight.y);
            opener.menu.close();
            tryCompare(opener.menu, "visible", false);
            layer.scale = 1;
            layer.width = root.width;
            layer.height = root.height;
            App.settings.desktop_ui_scale = 100;
        }
    }
}
