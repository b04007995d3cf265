import QtQuick
import QtQuick.Window
import QtTest
import Tavrine

// The colours page in the settings section against the real controller:
// each action by mouse, its palettes read back from settings.json on disk;
// export and import through the controller's clipboard. Pictures of the
// page in both languages and themes.
TestCase {
    id: test
    name: "ColorsPage"
    when: windowShown
    visible: true
    width: 1000
    height: 760

    property var screen: null

    // The window's own colour behind the section, as the program shows it.
    Rectangle {
        anchors.fill: parent
        color: Theme.window
    }

    Component {
        id: screenComponent
        SettingsScreen {
            width: test.width
            height: test.height
            onNavigate: (next) => route = next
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

    function byName(root, name) {
        const found = items(root, (i) => i.objectName === name);
        verify(found.length > 0, name);
        return found[0];
    }

    // Popups are a page's data but not its children.
    function popup(root, name) {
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
        const found = search(root);
        verify(found, name);
        return found;
    }

    function all(name) {
        return items(screen.page, (i) => i.objectName === name);
    }

    function page() {
        return screen.page;
    }

    function go(route) {
        screen.route = route;
        verify(TestWaits.frame(screen));
        tryCompare(items(screen, (i) => i.objectName === "pageLoader")[0], "x", 0);
    }

    // Leaves and comes back: a fresh page, as a new visit makes it.
    function reopen() {
        go("main");
        go("colors");
    }

    // The palettes as settings.json on disk holds them.
    function stored() {
        const text = TestSupport.storedSetting("theme_colors");
        return Palette.read(text === undefined || text === null ? "" : text);
    }

    function expectStored(check, what) {
        tryVerify(() => {
            const colors = stored();
            return colors !== null && check(colors);
        }, 3000, what + ": " + JSON.stringify(TestSupport.storedSetting("theme_colors")));
    }

    function reveal(item) {
        wait(TestWaits.scaled(350));
        const flick = items(screen.page, (i) => i.objectName === "flick")[0];
        const y = item.mapToItem(flick.contentItem, 0, 0).y;
        flick.contentY = Math.max(0, Math.min(y - 80, flick.contentHeight - flick.height));
        let lastY = NaN;
        tryVerify(() => {
            const now = item.mapToItem(null, 0, 0).y;
            const still = now === lastY && now >= 0 && now + item.height <= test.height;
            lastY = now;
            wait(TestWaits.scaled(50));
            return still;
        }, 5000, "the item stands still in view");
        return item;
    }

    function click(item) {
        mouseClick(reveal(item));
    }

    // How many colours a picture of the window has where the text's
    // letters stand: the plain background behind them has one or two.
    function inkColours(text) {
        const image = grabImage(test.Window.window.contentItem);
        const scale = image.width / test.Window.window.contentItem.width;
        const at = text.mapToItem(null, 0, 0);
        const seen = new Set();
        for (let y = Math.ceil(at.y * scale); y < (at.y + text.height) * scale; ++y) {
            for (let x = Math.ceil(at.x * scale); x < (at.x + text.implicitWidth) * scale; ++x)
                seen.add(image.pixel(x, y).toString());
        }
        return seen.size;
    }

    function picker() {
        return popup(screen.page, "colorPicker");
    }

    function pickerPart(name) {
        return byName(picker().contentItem.parent, name);
    }

    // Types six or eight hex digits into the open picker's field.
    function typeHex(digits) {
        const input = pickerPart("hexField").input;
        mouseClick(input);
        input.selectAll();
        keyClick(Qt.Key_Delete);
        for (const ch of digits)
            keyClick(ch);
    }

    function seedSwatch(colour) {
        return all("seedSwatch").filter((s) => s.fill === colour)[0];
    }

    function save(name) {
        const dir = TestSupport.pictureDir();
        if (dir === "")
            return;
        verify(TestWaits.still(test.Window.window.contentItem));
        grabImage(test.Window.window.contentItem).save(dir + "/" + name + ".png");
    }

    function init() {
        App.settings.language = "ENGLISH";
        App.settings.theme = "DARK";
        App.settings.theme_colors = "";
        App.showMessage("", 0);
        reopen();
    }

    function initTestCase() {
        screen = screenComponent.createObject(test);
        verify(screen);
        verify(TestWaits.frame(screen));
    }

    function cleanupTestCase() {
        if (screen)
            screen.destroy();
    }

    function test_selectorFollowsTheThemeUntilPicked() {
        App.settings.theme = "LIGHT";
        reopen();
        verify(!page().editDark);
        const selector = byName(page(), "themeSelector");
        tryCompare(byName(selector, "selectorHighlight"), "x", selector.width / 2);
        compare(byName(page(), "themeHint").text, "The settings below change the light theme only.");
        // The window's theme changes: the page goes with it.
        App.settings.theme = "DARK";
        verify(page().editDark);
        // Picked by hand, it stays.
        mouseClick(reveal(selector), selector.width * 3 / 4, selector.height / 2);
        verify(!page().editDark);
        App.settings.theme = "LIGHT";
        App.settings.theme = "DARK";
        verify(!page().editDark);
        tryCompare(byName(selector, "selectorHighlight"), "x", selector.width / 2);
        // Only the edited theme changes; nothing was written by the picking.
        compare(App.settings.theme_colors, "");
        click(seedSwatch("#22C55E"));
        expectStored((c) => c.light.seed === "#22C55E" && c.light.base === "TINTED" && c.dark.base === "NEUTRAL",
                     "light tinted, dark untouched");
    }

    function test_swatchesAndMixes() {
        click(seedSwatch("#22C55E"));
        expectStored((c) => c.dark.base === "TINTED" && c.dark.seed === "#22C55E", "accent stored");
        compare(byName(page(), "paletteCard").caption, "Accent #22C55E");
        verify(seedSwatch("#22C55E").selected);
        verify(!byName(page(), "accentGradientRow").visible);

        // A first mix turns both gradients on.
        const mixes = all("mixSwatch");
        click(mixes[0]);
        expectStored((c) => c.dark.seed2 === "#EC4899" && c.dark.gradientAccent && c.dark.gradientBackground,
                     "first mix turns both gradients on");
        compare(byName(page(), "mixCard").caption, "#F97316 → #EC4899");
        compare(byName(page(), "paletteCard").caption, "Two-color mix");
        verify(mixes[0].selected);
        // The titles shown and the preview's name turn to the gradient at once.
        const title = items(page(), (i) => i.masked !== undefined && i.text === "Gradients")[0];
        const name = byName(page(), "previewName");
        for (const text of [title, name]) {
            tryVerify(() => text.masked, 3000, text.text + " in the gradient");
            reveal(text);
            tryVerify(() => inkColours(text) >= 24, 3000, text.text + " shows in the window");
        }
        tryCompare(byName(page(), "angleUnfold"), "height", byName(page(), "angleUnfold").children[0].height);

        // Another mix keeps the switches as they are.
        click(byName(page(), "accentGradientRow"));
        expectStored((c) => !c.dark.gradientAccent, "accent gradient off");
        click(mixes[1]);
        expectStored((c) => c.dark.seed === "#06B6D4" && !c.dark.gradientAccent && c.dark.gradientBackground,
                     "second mix keeps the switches");

        // A ready accent ends the mix, keeps the background gradient.
        click(byName(page(), "accentGradientRow"));
        expectStored((c) => c.dark.gradientAccent, "accent gradient on");
        click(seedSwatch("#EF4444"));
        expectStored((c) => c.dark.seed2 === "" && !c.dark.gradientAccent && c.dark.gradientBackground,
                     "the accent ends the mix");

        // The angle: every step is written.
        const angle = byName(page(), "angleRow");
        angle.changed(90);
        expectStored((c) => c.dark.backgroundAngle === 90, "angle 90");
        compare(items(byName(page(), "angleDisc"), (i) => i.icon === "ArrowUp")[0].rotation, 90);

        // Neutral again.
        click(byName(page(), "neutralSwatch"));
        expectStored((c) => c.dark.base === "NEUTRAL" && c.dark.gradientBackground, "neutral keeps the background");
    }

    function test_ownAccentAndOwnMixThroughThePicker() {
        click(byName(page(), "ownAccentSwatch"));
        tryCompare(picker(), "opened", true);
        compare(picker().title, "Accent color");
        verify(!picker().showAlpha);
        typeHex("3b82f6");
        mouseClick(pickerPart("saveButton"));
        // An own accent equal to a ready one selects the ready swatch.
        expectStored((c) => c.dark.base === "TINTED" && c.dark.seed === "#3B82F6", "own accent stored");
        tryVerify(() => seedSwatch("#3B82F6").selected);
        verify(!byName(page(), "ownAccentSwatch").selected);
        compare(byName(page(), "paletteCard").caption, "Accent #3B82F6");

        // Two pickers in a row; the first colour is the second's start.
        click(byName(page(), "ownMixSwatch"));
        tryCompare(picker(), "opened", true);
        compare(picker().title, "First color");
        typeHex("123456");
        mouseClick(pickerPart("saveButton"));
        tryVerify(() => picker().opened && picker().title === "Second color");
        compare(picker().hexText, "123456");
        compare(App.settings.theme_colors.indexOf("seed2"), -1);
        mouseClick(pickerPart("saveButton"));
        expectStored((c) => c.dark.seed === "#123456" && c.dark.seed2 === "#123456", "own mix stored");
        tryVerify(() => byName(page(), "ownMixSwatch").selected);

        // Cancel on the second picker writes nothing.
        const before = App.settings.theme_colors;
        click(byName(page(), "ownMixSwatch"));
        tryCompare(picker(), "opened", true);
        mouseClick(pickerPart("saveButton"));
        tryVerify(() => picker().opened && picker().title === "Second color");
        keyClick(Qt.Key_Escape);
        tryCompare(picker(), "visible", false);
        compare(App.settings.theme_colors, before);
    }

    function test_roleSavedUnchangedBecomesOwn() {
        const row = byName(page(), "role_SURFACE");
        compare(row.subtitle, "#161616");
        click(row);
        tryCompare(picker(), "opened", true);
        compare(picker().title, "Panels");
        verify(picker().showAlpha);
        compare(picker().defaultColor, "#161616");
        verify(!pickerPart("resetButton").visible);
        mouseClick(pickerPart("saveButton"));
        expectStored((c) => c.dark.overrides.SURFACE === "#161616", "unchanged colour stored as own");
        tryCompare(row, "subtitle", "#161616  ·  changed");
        verify(byName(row, "changedDot").visible);

        // A translucent own colour: eight digits, over a checkerboard.
        click(row);
        tryCompare(picker(), "opened", true);
        verify(pickerPart("resetButton").visible);
        picker().typed("80161616");
        mouseClick(pickerPart("saveButton"));
        tryCompare(row, "subtitle", "#80161616  ·  changed");
        const chip = items(row, (i) => i.translucent !== undefined)[0];
        verify(chip.translucent);

        // The own colour outlives a change of palette; Reset removes it.
        // A click while the picker still fades out lands on its overlay.
        tryCompare(picker(), "visible", false);
        click(seedSwatch("#8B5CF6"));
        expectStored((c) => c.dark.seed === "#8B5CF6" && c.dark.overrides.SURFACE === "#80161616", "own colour kept");
        click(row);
        tryCompare(picker(), "opened", true);
        mouseClick(pickerPart("resetButton"));
        expectStored((c) => c.dark.overrides.SURFACE === undefined, "own colour removed");
        tryVerify(() => !byName(row, "changedDot").visible);
    }

    function test_copyExportImportAndReset() {
        click(all("mixSwatch")[2]);
        expectStored((c) => c.dark.seed2 === "#06B6D4", "dark mix");
        // Copy to the light theme: the whole palette, the dark one unchanged.
        click(byName(page(), "copyRow"));
        expectStored((c) => c.light.seed === "#8B5CF6" && c.light.seed2 === "#06B6D4" && c.dark.seed2 === "#06B6D4",
                     "copied to light");
        tryCompare(App, "message", "Copied");

        // Reset this theme twice over: both at their defaults write "".
        click(byName(page(), "resetThemeRow"));
        expectStored((c) => c.dark.base === "NEUTRAL" && c.light.seed2 === "#06B6D4", "dark reset");
        page().editDark = false;
        click(byName(page(), "resetThemeRow"));
        tryVerify(() => TestSupport.storedSetting("theme_colors") === "", 3000, "both at defaults");

        // Export of the defaults is {}.
        click(byName(page(), "exportRow"));
        compare(App.clipboardText(), "{}");

        // An import of only a dark theme resets the light one.
        App.settings.theme_colors = JSON.stringify({ light: { base: "TINTED", seed: 0xFFEF4444 | 0 } });
        App.copyText(JSON.stringify({ dark: { base: "TINTED", seed: 0xFF22C55E | 0, unknown: 1 } }));
        App.showMessage("", 0);
        click(byName(page(), "importRow"));
        tryCompare(App, "message", "Colors imported");
        expectStored((c) => c.dark.seed === "#22C55E" && c.light.base === "NEUTRAL", "dark imported, light default");

        // No palette in the clipboard: nothing changes.
        const before = App.settings.theme_colors;
        for (const text of ["", "  ", "[1]", "{\"other\": {}}", "not json"]) {
            App.copyText(text);
            App.showMessage("", 0);
            click(byName(page(), "importRow"));
            tryCompare(App, "message", "There's no color palette in the clipboard");
            compare(App.settings.theme_colors, before);
        }

        // Reset all, confirmed, writes "".
        click(byName(page(), "resetAllRow"));
        const dialog = popup(screen.page, "resetColorsDialog");
        tryCompare(dialog, "opened", true);
        compare(dialog.title, "Reset the colors of both themes?");
        const confirm = items(dialog.contentItem.parent, (i) => i.text === "Reset" && i.clicked !== undefined)[0];
        mouseClick(confirm);
        tryVerify(() => TestSupport.storedSetting("theme_colors") === "", 3000, "reset all");
        compare(App.settings.theme_colors, "");
    }

    function test_previewFollowsTheEditedPalette() {
        const preview = byName(page(), "preview");
        verify(!byName(preview, "previewFill").visible);
        compare(byName(page(), "angleUnfold").height, 0);
        click(byName(page(), "backgroundGradientRow"));
        expectStored((c) => c.dark.gradientBackground, "background gradient");
        verify(byName(preview, "previewFill").visible);
        compare(byName(preview, "previewFill").tint, 0.16);
        tryVerify(() => byName(page(), "angleUnfold").height > 0);
        // The accent gradient shows on the name only with a mix.
        const name = byName(preview, "previewName");
        page().changed({ gradientAccent: true });
        verify(!name.gradient);
        click(all("mixSwatch")[3]);
        tryVerify(() => name.gradient);
        // Editing the light theme tints less.
        page().editDark = false;
        page().changed({ gradientBackground: true });
        tryCompare(byName(preview, "previewFill"), "tint", 0.12);
    }

    // The desktop's accent as the controller reads it from the desktop's
    // settings, and as the window takes it at start. Without one, a palette
    // that follows it keeps its caption, offers no swatch for it and draws
    // the neutral colours.
    function test_systemAccent_data() {
        return [
            { tag: "the desktop names one", kdeglobals: "[General]\nAccentColor=61,174,233\n", accent: "#3DAEE9" },
            { tag: "none", kdeglobals: "[General]\nColorScheme=Breeze\n", accent: "" }
        ];
    }

    function test_systemAccent(data) {
        const settings = TestSupport.dataDir() + "/../config/kdeglobals";
        verify(TestSupport.writePath(settings, data.kdeglobals));
        compare(App.systemAccent(), data.accent);
        Theme.systemAccent = App.systemAccent();
        App.settings.theme_colors = JSON.stringify({ dark: { base: "DYNAMIC" } });
        reopen();
        const system = byName(page(), "systemSwatch");
        compare(system.visible, data.accent !== "");
        compare(byName(page(), "paletteCard").caption, "System accent color");
        verify(!byName(page(), "neutralSwatch").selected);
        verify(!byName(page(), "ownAccentSwatch").selected);
        compare(all("seedSwatch").filter((s) => s.selected).length, 0);
        if (data.accent !== "") {
            verify(system.selected);
            compare(system.fill, data.accent);
            compare(String(Theme.primary), String(Qt.color(Palette.scheme(Palette.plain(Palette.defaultPalette(),
                { base: "TINTED", seed: data.accent }), true, "").PRIMARY)));
        } else {
            compare(String(Theme.primary), String(Qt.color(Palette.scheme(Palette.defaultPalette(), true, "").PRIMARY)));
        }
        verify(TestSupport.writePath(settings, ""));
        Theme.systemAccent = App.systemAccent();
    }

    // The faces' page, which nothing leads to while the faces are switched
    // off, opened by its route: a part saved and the way back, on disk.
    function test_memeColoursOnTheRealStore() {
        App.settings.meme_face_color = "CUSTOM";
        App.settings.meme_colors = "";
        go("meme");
        const back = byName(page(), "backToOriginal");
        verify(!back.enabled);
        click(byName(page(), "part0"));
        tryCompare(picker(), "opened", true);
        compare(picker().title, "Face");
        verify(!picker().showAlpha);
        typeHex("112233");
        mouseClick(pickerPart("saveButton"));
        tryVerify(() => TestSupport.storedSetting("meme_colors") === "#FF112233,#FF65471B,#FFF19020,#FF111A24,#FFD2D2D2",
                  3000, "five opaque colours: " + TestSupport.storedSetting("meme_colors"));
        compare(TestSupport.storedSetting("meme_face_color"), "CUSTOM");
        tryVerify(() => back.enabled);

        click(back);
        tryVerify(() => TestSupport.storedSetting("meme_colors") === "", 3000, "the stock colours back");
        verify(!back.enabled);
        const chips = items(byName(page(), "ownColours"), (i) => i.translucent !== undefined);
        compare(chips.length, 5);
        for (let i = 0; i < 5; ++i)
            compare(chips[i].color, Qt.color(Palette.MEME_ORIGINAL[i]));
    }

    function test_pictures() {
        if (TestSupport.pictureDir() === "")
            skip("no picture folder");
        const dark = Palette.withMix(Palette.defaultPalette(), "#8B5CF6", "#06B6D4");
        dark.overrides.SECONDARY = "#80EC4899";
        const light = Palette.plain(Palette.defaultPalette(), { base: "TINTED", seed: "#F97316" });
        light.overrides.SECONDARY = "#8006B6D4";
        App.settings.theme_colors = Palette.write({ dark: dark, light: light }, false);
        for (const language of ["RUSSIAN", "ENGLISH"]) {
            for (const theme of ["DARK", "LIGHT"]) {
                App.settings.language = language;
                App.settings.theme = theme;
                reopen();
                wait(TestWaits.scaled(500));
                save("colors-" + language.toLowerCase() + "-" + theme.toLowerCase());
                reveal(byName(page(), "role_PRIMARY"));
                save("colors-roles-" + language.toLowerCase() + "-" + theme.toLowerCase());
                reveal(byName(page(), "resetAllRow"));
                save("colors-end-" + language.toLowerCase() + "-" + theme.toLowerCase());
            }
        }
    }
}
