import QtQuick
import QtQuick.Window
import QtTest
import Tavrine

// The colour picker worked by mouse and keys: where it starts, what the
// hex field takes, what the bars give at their ends and which handler runs
// when; the chip's checkerboard; the meme page's part colours and faces.
// Pictures of the picker and the meme page in both languages and themes.
TestCase {
    id: test
    name: "Colors"
    when: windowShown
    width: 900
    height: 760
    visible: true

    property var picks: []
    property int resets: 0
    property bool closedBeforeHandler: false

    // The window's own colour behind the pages, as the program shows them.
    Rectangle {
        anchors.fill: parent
        color: Theme.window
    }

    Component { id: pickerComponent; ColorPickerDialog {} }
    Component { id: memePage; MemeSettings { width: test.width; height: test.height } }
    Component { id: chipComponent; ColorChip { width: 40; height: 30 } }
    Component { id: clipboardSource; TextInput {} }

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

    function init() {
        App.settings.language = "ENGLISH";
        App.settings.theme = "DARK";
        App.settings.desktop_ui_scale = 100;
        picks = [];
        resets = 0;
        closedBeforeHandler = false;
    }

    function newPicker() {
        const picker = createTemporaryObject(pickerComponent, test);
        verify(picker);
        return picker;
    }

    function openPicker(picker, initial, withAlpha, defaultText, withReset) {
        picker.openFor("Pick", initial, withAlpha, defaultText, (c) => {
            test.closedBeforeHandler = !picker.opened;
            test.picks.push(c);
        }, withReset ? () => {
            test.closedBeforeHandler = !picker.opened;
            ++test.resets;
        } : undefined);
        tryCompare(picker, "opened", true);
        verify(TestWaits.frame(picker.contentItem));
    }

    function part(picker, name) {
        return byName(picker.contentItem.parent, name);
    }

    function typeHex(picker, text) {
        const input = part(picker, "hexField").input;
        mouseClick(input);
        verify(input.activeFocus);
        input.selectAll();
        keyClick(Qt.Key_Delete);
        for (const ch of text)
            keyClick(ch);
    }

    function saveButton(picker) {
        return part(picker, "saveButton");
    }

    // ---- the picker

    function test_startsFromTheColour_data() {
        return [
            { tag: "alpha", withAlpha: true, hex: "80FF0000", alpha: 128 / 255, max: 8 },
            { tag: "opaque", withAlpha: false, hex: "FF0000", alpha: 1, max: 6 }
        ];
    }

    function test_startsFromTheColour(data) {
        const picker = newPicker();
        openPicker(picker, "#80FF0000", data.withAlpha, "");
        compare(picker.hue, 0);
        compare(picker.sat, 1);
        compare(picker.val, 1);
        fuzzyCompare(picker.alpha, data.alpha, 1e-9);
        compare(picker.hexText, data.hex);
        compare(part(picker, "hexField").input.text, data.hex);
        compare(part(picker, "hexField").input.maximumLength, data.max);
        compare(part(picker, "alphaBar").visible, data.withAlpha);
        compare(part(picker, "alphaSpacer").visible, data.withAlpha);
        // The alpha thumb stands at the colour's alpha.
        const bar = part(picker, "alphaBar");
        if (data.withAlpha)
            fuzzyCompare(byName(bar, "thumb").x, bar.width * 128 / 255, 0.01);
        // No default given: neither the default chip nor its line.
        verify(!part(picker, "defaultChip").visible);
        verify(!part(picker, "defaultLine").visible);
        verify(!part(picker, "resetButton").visible);
    }

    function test_unreadableStartIsBlack() {
        const picker = newPicker();
        openPicker(picker, "not a colour", true, "#123456");
        compare(picker.hexText, "000000");
        verify(part(picker, "defaultChip").visible);
        compare(part(picker, "defaultLine").text, "Default: #123456");
    }

    function test_hexField_data() {
        return [
            { tag: "six digits", withAlpha: false, typed: "ff0000", kept: "ff0000", valid: true, saved: "#FF0000" },
            { tag: "seven digits", withAlpha: true, typed: "FF00001", kept: "FF00001", valid: false },
            // Without alpha the field takes no seventh character.
            { tag: "seven digits, six taken", withAlpha: false, typed: "FF00001", kept: "FF0000", valid: true, saved: "#FF0000" },
            { tag: "transparent red", withAlpha: true, typed: "00FF0000", kept: "00FF0000", valid: true, saved: "#00FF0000" },
            { tag: "empty", withAlpha: true, typed: "", kept: "", valid: false },
            // The limit counts every character typed, hex or not.
            { tag: "other characters dropped", withAlpha: false, typed: "#1zz234", kept: "123", valid: false },
            { tag: "lower case kept as typed", withAlpha: true, typed: "80aabbcc", kept: "80aabbcc", valid: true, saved: "#80AABBCC" }
        ];
    }

    function test_hexField(data) {
        const picker = newPicker();
        openPicker(picker, "#336699", data.withAlpha, "");
        typeHex(picker, data.typed);
        compare(picker.hexText, data.kept);
        compare(picker.valid, data.valid);
        compare(saveButton(picker).enabled, data.valid);
        const field = part(picker, "hexField");
        if (data.valid)
            tryVerify(() => Qt.colorEqual(field.border.color, Theme.alpha(Theme.primary, 0.6)));
        else
            tryCompare(field.border, "color", Theme.error);
        mouseClick(saveButton(picker));
        if (!data.valid) {
            // A disabled Save does nothing; the dialog stays.
            verify(picker.opened);
            compare(picks.length, 0);
            picker.close();
            return;
        }
        tryCompare(picker, "visible", false);
        compare(picks, [data.saved]);
        verify(closedBeforeHandler);
    }

    function test_invalidTextKeepsTheLastColour() {
        const picker = newPicker();
        openPicker(picker, "#00FF00", false, "");
        typeHex(picker, "12");
        compare(picker.current, "#00FF00");
        compare(picker.hue, 120);
        // A grey moves the hue to 0.
        typeHex(picker, "808080");
        compare(picker.hue, 0);
        compare(picker.sat, 0);
        picker.close();
    }

    function test_pasteTakesTheFieldsLimit_data() {
        return [
            { tag: "without alpha", withAlpha: false, text: "ff000", valid: false },
            { tag: "with alpha", withAlpha: true, text: "ff0000", valid: true }
        ];
    }

    function test_pasteTakesTheFieldsLimit(data) {
        const source = createTemporaryObject(clipboardSource, test, { text: "#ff0000" });
        source.selectAll();
        source.copy();
        const picker = newPicker();
        openPicker(picker, "#0000FF", data.withAlpha, "");
        const input = part(picker, "hexField").input;
        mouseClick(input);
        input.selectAll();
        keySequence(StandardKey.Paste);
        compare(picker.hexText, data.text);
        compare(picker.valid, data.valid);
        compare(saveButton(picker).enabled, data.valid);
        if (data.valid)
            compare(picker.current, "#FF0000");
        picker.close();
    }

    function test_barsAtTheirEnds() {
        const picker = newPicker();
        openPicker(picker, "#80FF0000", true, "");
        // The hue bar's right end (its pointer area reaches past it) gives
        // 359.9, still pure red.
        const hue = part(picker, "hueBar");
        mousePress(hue, hue.width / 2, hue.height / 2);
        mouseMove(hue, hue.width + 4, hue.height / 2);
        mouseRelease(hue, hue.width + 4, hue.height / 2);
        fuzzyCompare(picker.hue, 359.9, 1e-9);
        compare(picker.hexText, "80FF0000");
        // Alpha dragged to the right end: opaque, six digits.
        const alpha = part(picker, "alphaBar");
        mousePress(alpha, 2, alpha.height / 2);
        compare(picker.hexText.length, 8);
        mouseMove(alpha, alpha.width / 2, alpha.height / 2);
        mouseMove(alpha, alpha.width + 5, alpha.height / 2);
        mouseRelease(alpha, alpha.width + 5, alpha.height / 2);
        compare(picker.alpha, 1);
        compare(picker.hexText, "FF0000");
        // The square's bottom-left corner is black whatever the hue.
        const square = part(picker, "svSquare");
        mousePress(square, 1, square.height / 2);
        mouseMove(square, -10, square.height + 10);
        mouseRelease(square, -10, square.height + 10);
        compare(picker.hexText, "000000");
        // Grey: the hue moves the square's colour but not the text.
        mouseClick(square, 0, square.height / 2);
        const grey = picker.hexText;
        mouseClick(hue, hue.width / 3, hue.height / 2);
        compare(picker.hexText, grey);
        compare(square.color, Qt.color(Palette.hsv(picker.hue, 1, 1)));
        picker.close();
    }

    function test_handlers_data() {
        return [
            { tag: "escape", how: "escape", withReset: true },
            { tag: "cancel", how: "cancel", withReset: true },
            { tag: "outside", how: "outside", withReset: true },
            { tag: "reset", how: "reset", withReset: true, resets: 1 },
            { tag: "no reset offered", how: "none", withReset: false }
        ];
    }

    function test_handlers(data) {
        const picker = newPicker();
        openPicker(picker, "#112233", true, "#445566", data.withReset);
        compare(part(picker, "resetButton").visible, data.withReset);
        if (data.how === "escape")
            keyClick(Qt.Key_Escape);
        else if (data.how === "cancel")
            mouseClick(part(picker, "cancelButton"));
        else if (data.how === "outside")
            mouseClick(test, 5, 5);
        else if (data.how === "reset")
            mouseClick(part(picker, "resetButton"));
        else
            picker.close();
        tryCompare(picker, "visible", false);
        compare(picks.length, 0);
        compare(resets, data.resets || 0);
        if (data.resets)
            verify(closedBeforeHandler);
    }

    function test_handlerMayOpenTheDialogAgain() {
        const picker = newPicker();
        let second = "";
        picker.openFor("First", "#FF0000", false, "", (first) => {
            picker.openFor("Second", first, false, "", (c) => { second = c; }, null);
        }, null);
        tryCompare(picker, "opened", true);
        typeHex(picker, "00ff00");
        mouseClick(saveButton(picker));
        tryCompare(picker, "opened", true);
        compare(picker.title, "Second");
        compare(picker.hexText, "00FF00");
        mouseClick(saveButton(picker));
        tryCompare(picker, "visible", false);
        compare(second, "#00FF00");
    }

    // ---- the chip

    function test_chipCheckerOnlyWhileTranslucent() {
        const chip = createTemporaryObject(chipComponent, test, { color: "#FF0000" });
        compare(byName(chip, "checker").status, Loader.Null);
        chip.color = "#80FF0000";
        tryCompare(byName(chip, "checker"), "status", Loader.Ready);
        // Drawn at the zoom: a texture of the chip's size times the scale.
        App.settings.desktop_ui_scale = 150;
        const board = byName(chip, "checker").item;
        compare(board.width, Math.ceil(40 * 1.5 * Screen.devicePixelRatio));
        compare(board.height, Math.ceil(30 * 1.5 * Screen.devicePixelRatio));
        chip.color = "#FF0000";
        compare(byName(chip, "checker").status, Loader.Null);
    }

    // ---- the meme page

    // Scrolls the page until the item stands in its view, where clicks reach it.
    function reveal(page, item) {
        const flick = byName(page, "flick");
        const y = item.mapToItem(flick.contentItem, 0, 0).y;
        flick.contentY = Math.max(0, Math.min(y - 80, flick.contentHeight - flick.height));
        verify(TestWaits.frame(page));
        return item;
    }

    function memeRow(page, index) {
        return reveal(page, byName(page, "part" + index));
    }

    function backRow(page) {
        return reveal(page, byName(page, "backToOriginal"));
    }

    function test_memePartsStoreFiveOpaqueColours() {
        App.settings.meme_face_color = "CUSTOM";
        App.settings.meme_colors = "";
        const page = createTemporaryObject(memePage, test);
        verify(TestWaits.frame(page));
        const picker = popup(page, "colorPicker");
        verify(!byName(page, "backToOriginal").enabled);

        mouseClick(memeRow(page, 0));
        tryCompare(picker, "opened", true);
        compare(picker.title, "Face");
        compare(picker.hexText, "FFCB4C");
        verify(!picker.showAlpha);
        compare(picker.defaultColor, "#FFCB4C");
        compare(picker.resetHandler, null);
        typeHex(picker, "112233");
        mouseClick(saveButton(picker));
        tryCompare(picker, "visible", false);
        compare(App.settings.meme_colors, "#FF112233,#FF65471B,#FFF19020,#FF111A24,#FFD2D2D2");
        verify(page.changed);
        verify(byName(page, "backToOriginal").enabled);

        // Reset is offered for the changed part only and stores its default.
        mouseClick(memeRow(page, 1));
        tryCompare(picker, "opened", true);
        verify(!part(picker, "resetButton").visible);
        keyClick(Qt.Key_Escape);
        tryCompare(picker, "visible", false);
        mouseClick(memeRow(page, 0));
        tryCompare(picker, "opened", true);
        verify(part(picker, "resetButton").visible);
        mouseClick(part(picker, "resetButton"));
        tryCompare(picker, "visible", false);
        compare(App.settings.meme_colors, "#FFFFCB4C,#FF65471B,#FFF19020,#FF111A24,#FFD2D2D2");
        verify(!page.changed);

        App.settings.meme_colors = "#FF0000FF,#FF65471B,#FFF19020,#FF111A24,#FFD2D2D2";
        verify(byName(page, "backToOriginal").enabled);
        mouseClick(backRow(page));
        compare(App.settings.meme_colors, "");
        verify(!byName(page, "backToOriginal").enabled);
    }

    function test_unusableStoredColoursShowDefaults() {
        App.settings.meme_face_color = "CUSTOM";
        App.settings.meme_colors = "#FF0000,#00FF00";
        const page = createTemporaryObject(memePage, test);
        verify(TestWaits.frame(page));
        verify(!page.changed);
        verify(!byName(page, "backToOriginal").enabled);
        const chips = items(byName(page, "ownColours"), (i) => i.translucent !== undefined);
        compare(chips.length, 5);
        for (let i = 0; i < 5; ++i)
            compare(chips[i].color, Qt.color(Palette.MEME_ORIGINAL[i]));
        // Clicking the disabled row stores nothing.
        mouseClick(backRow(page));
        compare(App.settings.meme_colors, "#FF0000,#00FF00");
        // A part saved from here writes all five, the rest as shown.
        mouseClick(memeRow(page, 4));
        const picker = popup(page, "colorPicker");
        tryCompare(picker, "opened", true);
        mouseClick(saveButton(picker));
        tryCompare(picker, "visible", false);
        compare(App.settings.meme_colors, "#FFFFCB4C,#FF65471B,#FFF19020,#FF111A24,#FFD2D2D2");
    }

    function test_memeModeAndFaces() {
        App.settings.meme_face_color = "SOMETHING";
        App.settings.meme_colors = "";
        const page = createTemporaryObject(memePage, test);
        verify(TestWaits.frame(page));
        const radios = items(page, (i) => i.selected !== undefined && i.title !== undefined);
        compare(radios.map((r) => r.selected), [true, false, false]);
        verify(!byName(page, "ownColours").visible);
        const thinking = byName(page, "thinkingPreview");
        compare(thinking.colors, Palette.MEME_ORIGINAL);
        mouseClick(radios[1]);
        compare(App.settings.meme_face_color, "THEME");
        compare(thinking.colors, Theme.memeThemeColors);
        mouseClick(radios[2]);
        compare(App.settings.meme_face_color, "CUSTOM");
        verify(byName(page, "ownColours").visible);

        // The texture follows the zoom: 72 px at 150 % is 108 px.
        compare(thinking.textureSize, Qt.size(72, 72));
        App.settings.desktop_ui_scale = 150;
        compare(thinking.textureSize, Qt.size(108, 108));
        compare(byName(page, "coolPreview").textureSize, Qt.size(108, 108));

        // The clock runs while the face is shown and stands while hidden.
        tryVerify(() => thinking.time > 50);
        page.visible = false;
        wait(TestWaits.scaled(50));
        const stopped = thinking.time;
        wait(TestWaits.scaled(200));
        compare(thinking.time, stopped);
        page.visible = true;
        tryVerify(() => thinking.time > stopped);
    }

    // ---- pictures

    function test_pictures() {
        const dir = TestSupport.pictureDir();
        if (dir === "")
            skip("no picture folder");
        App.settings.meme_face_color = "CUSTOM";
        App.settings.meme_colors = "#FF3B82F6,#FF1B1B1B,#FFF19020,#FF111A24,#FFD2D2D2";
        for (const language of ["RUSSIAN", "ENGLISH"]) {
            for (const theme of ["DARK", "LIGHT"]) {
                App.settings.language = language;
                App.settings.theme = theme;
                const suffix = language.toLowerCase() + "-" + theme.toLowerCase();
                const page = createTemporaryObject(memePage, test);
                verify(TestWaits.frame(page));
                wait(TestWaits.scaled(1500));
                grabImage(test.Window.window.contentItem).save(dir + "/meme-" + suffix + ".png");
                const picker = popup(page, "colorPicker");
                for (const withAlpha of [true, false]) {
                    picker.openFor(Theme.tr("Фон окна", "Window background"), "#B03B82F6", withAlpha, "#1F1F1F",
                                   (c) => {}, () => {});
                    tryCompare(picker, "opened", true);
                    wait(TestWaits.scaled(400));
                    grabImage(test.Window.window.contentItem).save(dir + "/picker-" + (withAlpha ? "alpha-" : "opaque-")
                                                                  + suffix + ".png");
                    picker.close();
                    tryCompare(picker, "visible", false);
                }
                page.destroy();
                wait(0);
            }
        }
    }
}
