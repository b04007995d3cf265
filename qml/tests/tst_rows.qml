import QtQuick
import QtTest
import Tavrine

// Settings rows and their inputs: layout and stacking, the one-way value
// flow (a request signal, never a write of the bound value), locking,
// keyboard use and the typed-number rules.
Item {
    id: root
    width: 800
    height: 600

    Component {
        id: rowComponent
        SettingRow {
            title: "Title"
            Rectangle {
                objectName: "control"
                width: 100
                height: 20
            }
        }
    }

    Component {
        id: navComponent
        NavRow {
            title: "Routing"
        }
    }

    // A page that stores what its switch asks for (or not).
    Component {
        id: switchComponent
        SwitchRow {
            id: sw
            property bool stores: true
            title: "Fragmentation"
            onToggled: (value) => {
                if (stores)
                    checked = value;
            }
        }
    }

    Component {
        id: switchAloneComponent
        Item {
            property alias control: control
            enabled: true
            width: 100
            height: 40
            TSwitch {
                id: control
                onToggled: (value) => checked = value
            }
        }
    }

    Component {
        id: dropdownComponent
        Dropdown {
            options: [0, 1, 6, 24]
            current: 6
            labelOf: (v) => v === 0 ? "As in Settings" : v + " h"
        }
    }

    Component {
        id: fieldComponent
        InlineField {
            text: "bound"
        }
    }

    Component {
        id: numberComponent
        NumberRow {
            title: "Port"
            property bool stores: true
            onChanged: (v) => {
                if (stores)
                    value = v;
            }
        }
    }

    Component {
        id: sliderComponent
        SliderRow {
            title: "Timeout"
            from: 3
            to: 30
            value: 10
            suffix: "s"
            onChanged: (v) => value = v
        }
    }

    Component {
        id: radioListComponent
        Group {
            id: group
            property string choice: "PING"
            Repeater {
                model: ["NONE", "PING", "NAME"]
                RadioRow {
                    required property string modelData
                    title: modelData
                    selected: group.choice === modelData
                    onClicked: group.choice = modelData
                }
            }
        }
    }

    Component {
        id: cardComponent
        Column {
            width: 500
            property alias unfold: unfold
            property alias group: group
            SectionLabel {
                text: "Tunnel"
            }
            Group {
                id: group
                SettingRow {
                    title: "First"
                }
                RowDivider {
                    objectName: "divider"
                }
                SettingRow {
                    title: "Second"
                }
                Unfold {
                    id: unfold
                    RowDivider {}
                    SettingRow {
                        title: "Revealed"
                    }
                }
            }
        }
    }

    SignalSpy {
        id: spy
    }

    SignalSpy {
        id: spy2
    }

    function findChild(item, name) {
        if (!item)
            return null;
        if (item.objectName === name)
            return item;
        const kids = item.children || [];
        for (let i = 0; i < kids.length; ++i) {
            const found = findChild(kids[i], name);
            if (found)
                return found;
        }
        return null;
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

    function listen(target, name) {
        spy.clear();
        spy.target = target;
        spy.signalName = name;
    }

    TestCase {
        name: "Rows"
        when: windowShown

        function init() {
            App.settings.language = "ENGLISH";
            spy.clear();
            spy2.clear();
        }

        function test_stacking_data() {
            return [
                { tag: "wide enough", width: 320, hidden: false, stacked: false },
                { tag: "one pixel short", width: 319, hidden: false, stacked: true },
                { tag: "no visible controls", width: 40, hidden: true, stacked: false },
            ];
        }

        function test_stacking(data) {
            const row = createTemporaryObject(rowComponent, root);
            row.width = data.width;
            findChild(row, "control").visible = !data.hidden;
            // The controls' row lays out on the next polish.
            tryCompare(row, "stacked", data.stacked);
            const texts = findChild(row, "texts");
            const controls = findChild(row, "controlsRow");
            if (data.stacked) {
                compare(texts.y, 8);
                compare(controls.y, texts.y + texts.height + 8);
                compare(row.height, 8 + texts.height + 8 + controls.height + 8);
            } else {
                compare(row.height, Theme.rowHeight);
            }
            if (!data.hidden)
                compare(controls.x + controls.width, row.width - 16);
        }

        function test_withoutParentIsZeroWideAndStacked() {
            const row = createTemporaryObject(rowComponent, null);
            compare(row.width, 0);
            verify(row.stacked);
        }

        function test_clicks_data() {
            return [
                { tag: "clickable", clickable: true, locked: false, clicked: 1, disabled: 0 },
                { tag: "clickable and locked", clickable: true, locked: true, clicked: 0, disabled: 1 },
                { tag: "not clickable", clickable: false, locked: false, clicked: 0, disabled: 0 },
                { tag: "not clickable and locked", clickable: false, locked: true, clicked: 0, disabled: 0 },
            ];
        }

        function test_clicks(data) {
            const row = createTemporaryObject(rowComponent, root, { clickable: data.clickable, enabled: !data.locked });
            listen(row, "clicked");
            spy2.target = row;
            spy2.signalName = "disabledClicked";
            mouseClick(row, 20, row.height / 2);
            compare(spy.count, data.clicked);
            compare(spy2.count, data.disabled);
        }

        function test_titleColours() {
            const row = createTemporaryObject(rowComponent, root, { width: 400 });
            const title = findType(row, (i) => i.text === "Title");
            compare(title.color, Theme.ink);
            row.enabled = false;
            compare(String(title.color), String(Theme.alpha(Theme.ink, 0.45)));
            row.danger = true;
            compare(title.color, Theme.error);
        }

        function test_hoverTintOnlyWhenClickableAndUnlocked_data() {
            return [
                { tag: "clickable", clickable: true, enabled: true, tinted: true },
                { tag: "locked", clickable: true, enabled: false, tinted: false },
                { tag: "plain", clickable: false, enabled: true, tinted: false },
            ];
        }

        function test_hoverTintOnlyWhenClickableAndUnlocked(data) {
            const row = createTemporaryObject(rowComponent, root, { width: 400, clickable: data.clickable, enabled: data.enabled });
            mouseMove(row, 30, 20);
            tryCompare(row, "color", data.tinted ? Theme.tileHover : Theme.tile, 1000);
            mouseMove(root, 790, 590);
        }

        function test_navRowValueForms() {
            const row = createTemporaryObject(navComponent, root, { width: 500, value: "Default" });
            const chevron = findType(row, (i) => i.icon === "ChevronRight");
            verify(chevron.visible);
            const plain = findType(row, (i) => i.text === "Default" && i.elide !== undefined);
            verify(plain.visible);
            listen(row, "clicked");
            mouseClick(row, 20, row.height / 2);
            compare(spy.count, 1);
            // An information row: no chevron, the value selectable instead.
            row.clickable = false;
            verify(!chevron.visible);
            verify(!plain.visible);
            const selectable = findType(row, (i) => i.text === "Default" && i.selectByMouse !== undefined);
            verify(selectable.visible);
            // Neither value shown and no chevron: never stacked.
            row.value = "";
            row.width = 30;
            tryCompare(row, "stacked", false);
        }

        function test_switchRowAsksForTheOpposite() {
            const row = createTemporaryObject(switchComponent, root, { width: 500 });
            listen(row, "toggled");
            const label = findType(row, (i) => i.text === "Off");
            verify(label);
            mouseClick(row, 30, row.height / 2);
            compare(spy.signalArguments[0][0], true);
            verify(row.checked);
            compare(label.text, "On");
            // A page that ignores the request: both clicks ask for the same value.
            row.stores = false;
            mouseClick(row, 30, row.height / 2);
            mouseClick(row, 30, row.height / 2);
            compare(spy.count, 3);
            compare(spy.signalArguments[1][0], false);
            compare(spy.signalArguments[2][0], false);
            verify(row.checked);
            App.settings.language = "RUSSIAN";
            compare(label.text, "Вкл.");
        }

        function test_lockedSwitchRowReportsTheLock() {
            const row = createTemporaryObject(switchComponent, root, { width: 500, enabled: false });
            const control = findType(row, (i) => i.progress !== undefined);
            compare(control.opacity, 0.4);
            listen(row, "toggled");
            spy2.target = row;
            spy2.signalName = "disabledClicked";
            // On the faded switch too.
            mouseClick(control, control.width / 2, control.height / 2);
            mouseClick(row, 30, row.height / 2);
            compare(spy.count, 0);
            compare(spy2.count, 2);
        }

        function test_switchKeyboardAndThumb() {
            const holder = createTemporaryObject(switchAloneComponent, root);
            const control = holder.control;
            const thumb = findChild(control, "switchThumb");
            // At rest: centred half the height from the left when off.
            fuzzyCompare(thumb.x + thumb.width / 2, 9, 0.01);
            fuzzyCompare(thumb.y + thumb.height / 2, 9, 0.01);
            listen(control, "toggled");
            control.forceActiveFocus(Qt.TabFocusReason);
            keyClick(Qt.Key_Space);
            compare(spy.count, 1);
            verify(control.checked);
            // The centre comes within 0.01 of its place a little before the
            // width reaches 14: both have to settle.
            tryVerify(() => Math.abs(thumb.x + thumb.width / 2 - 23) < 0.01 && Math.abs(thumb.width - 14) < 0.01, 1000);
            // Disabled through an ancestor: Space does nothing.
            holder.enabled = false;
            compare(control.opacity, 0.4);
            keyClick(Qt.Key_Space);
            mouseClick(control, 16, 9);
            compare(spy.count, 1);
        }

        function test_dropdownPicksWithoutWriting() {
            const box = createTemporaryObject(dropdownComponent, root, { x: 20, y: 20 });
            const label = findType(box, (i) => i.text === "6 h");
            verify(label);
            listen(box, "picked");
            mouseClick(box);
            tryCompare(box, "menuOpen", true);
            const entries = [];
            const menu = findType(box, (i) => i.toggle !== undefined && i.minWidth !== undefined);
            const menuColumn = findType(menu.contentItem, (i) => i.children !== undefined && i.children.length === 5);
            for (let i = 0; i < menuColumn.children.length; ++i) {
                if (menuColumn.children[i].triggered !== undefined)
                    entries.push(menuColumn.children[i]);
            }
            compare(entries.map((e) => e.text), ["As in Settings", "1 h", "6 h", "24 h"]);
            compare(entries.map((e) => e.selected), [false, false, true, false]);
            mouseClick(entries[3]);
            compare(spy.count, 1);
            compare(spy.signalArguments[0][0], 24);
            compare(box.current, 6);
            tryCompare(box, "menuOpen", false);
            // Matched by strict equality: the text "6" is not the number 6.
            box.current = "6";
            compare(entries[2].selected, false);
        }

        function test_dropdownLockedAndWidths() {
            const box = createTemporaryObject(dropdownComponent, root, { enabled: false, width: 100 });
            compare(box.color, Theme.alpha(Theme.surfaceContainerHighest, 0.5));
            mouseClick(box);
            wait(TestWaits.scaled(300));
            verify(!box.menuOpen);
            const menu = findType(box, (i) => i.toggle !== undefined && i.minWidth !== undefined);
            compare(menu.minWidth, 160);
            box.width = 240.6;
            compare(menu.minWidth, 240);
        }

        function test_fieldFollowsItsTextOnlyUnfocused() {
            const field = createTemporaryObject(fieldComponent, root, { x: 10, y: 10 });
            listen(field, "edited");
            compare(field.input.text, "bound");
            // Code edits are not the user's.
            field.input.text = "set";
            compare(spy.count, 0);
            mouseClick(field.input);
            verify(field.input.activeFocus);
            field.input.selectAll();
            keyClick(Qt.Key_Delete);
            keyClick(Qt.Key_A);
            compare(spy.count, 2);
            compare(spy.signalArguments[1][0], "a");
            // The owner's value does not overwrite what is being typed ...
            field.text = "from owner";
            compare(field.input.text, "a");
            spy2.target = field;
            spy2.signalName = "accepted";
            keyClick(Qt.Key_Return);
            compare(spy2.count, 1);
            // ... and leaving keeps the typed text until the next change.
            field.input.focus = false;
            root.forceActiveFocus();
            compare(field.input.text, "a");
            field.text = "next";
            compare(field.input.text, "next");
        }

        function test_numericFieldRefusesOtherText() {
            const field = createTemporaryObject(fieldComponent, root, { text: "", numeric: true });
            listen(field, "edited");
            mouseClick(field.input);
            keyClick(Qt.Key_X);
            compare(spy.count, 0);
            keyClick(Qt.Key_Minus);
            compare(spy.count, 1);
            compare(spy.signalArguments[0][0], "-");
            keyClick(Qt.Key_4);
            compare(field.input.text, "-4");
        }

        function test_typedNumbers_data() {
            return [
                { tag: "leading zeros", from: 1, to: 65535, keys: "007", sent: [7] },
                { tag: "minus in range", from: -1, to: 1024, keys: "-1", sent: [-1] },
                { tag: "minus below range", from: 1, to: 65535, keys: "-1", sent: [] },
                { tag: "past the top", from: 1, to: 65535, keys: "70000", sent: [7, 70, 700, 7000] },
                { tag: "a port", from: 0, to: 65535, keys: "443", sent: [4, 44, 443] },
            ];
        }

        function test_typedNumbers(data) {
            const row = createTemporaryObject(numberComponent, root, { width: 500, from: data.from, to: data.to, value: data.from });
            listen(row, "changed");
            const field = findType(row, (i) => i.input !== undefined && i.numeric === true);
            mouseClick(field.input);
            field.input.selectAll();
            keyClick(Qt.Key_Delete);
            for (const ch of data.keys)
                keyClick(ch);
            compare(spy.signalArguments.map((a) => a[0]), data.sent);
            // What was typed stays in the field while it has focus.
            compare(field.input.text, data.keys);
        }

        function test_steppers_data() {
            return [
                { tag: "at the top", value: 10, to: 10, up: false, down: true, locked: false },
                { tag: "at the bottom", value: 0, to: 65535, up: true, down: false, locked: false },
                { tag: "locked", value: 5, to: 10, up: false, down: false, locked: true },
            ];
        }

        function test_steppers(data) {
            const row = createTemporaryObject(numberComponent, root, { width: 500, value: data.value, to: data.to, enabled: !data.locked, stores: false });
            const up = findType(row, (i) => i.icon === "ChevronUp");
            const down = findType(row, (i) => i.icon === "ChevronDown");
            compare(up.opacity, data.up ? 1 : 0.35);
            compare(down.opacity, data.down ? 1 : 0.35);
            listen(row, "changed");
            mouseClick(up);
            mouseClick(up);
            mouseClick(down);
            const expected = [];
            if (data.up)
                expected.push(data.value + 1, data.value + 1);
            if (data.down)
                expected.push(data.value - 1);
            compare(spy.signalArguments.map((a) => a[0]), expected);
            compare(row.value, data.value);
        }

        // A step replaces what is in a focused field by the number stepped
        // to; a step the page does not store puts the kept number back.
        function test_stepsShowInAFocusedField_data() {
            return [
                { tag: "focused, stored", typed: "", stores: true, clicks: ["up"], shown: "6" },
                { tag: "typed, then up", typed: "9", stores: true, clicks: ["up"], shown: "10" },
                { tag: "up, up, down", typed: "", stores: true, clicks: ["up", "up", "down"], shown: "6" },
                { tag: "typed, refused", typed: "7", stores: false, clicks: ["down"], shown: "5" },
            ];
        }

        function test_stepsShowInAFocusedField(data) {
            const row = createTemporaryObject(numberComponent, root, { width: 500, from: 1, to: 60, value: 5, stores: data.stores });
            const field = findType(row, (i) => i.input !== undefined && i.numeric === true);
            const buttons = { up: findType(row, (i) => i.icon === "ChevronUp"), down: findType(row, (i) => i.icon === "ChevronDown") };
            mouseClick(field.input);
            verify(field.input.activeFocus);
            if (data.typed !== "") {
                field.input.selectAll();
                keyClick(Qt.Key_Delete);
                for (const ch of data.typed)
                    keyClick(ch);
            }
            for (const name of data.clicks)
                mouseClick(buttons[name]);
            verify(field.input.activeFocus, "the chevrons take no focus");
            compare(field.input.text, data.shown);
            compare(String(row.value), data.stores ? data.shown : "5");
        }

        function test_sliderSteps() {
            const row = createTemporaryObject(sliderComponent, root, { width: 600 });
            const label = findType(row, (i) => i.text === "10 s");
            verify(label);
            listen(row, "changed");
            const slider = findChild(row, "slider");
            slider.forceActiveFocus();
            keyClick(Qt.Key_Right);
            keyClick(Qt.Key_Right);
            compare(spy.signalArguments.map((a) => a[0]), [11, 12]);
            compare(label.text, "12 s");
            // The page's own change sends nothing.
            row.value = 30;
            compare(spy.count, 2);
            compare(slider.value, 30);
            keyClick(Qt.Key_Right);
            compare(spy.count, 2);
            row.suffix = "";
            compare(label.text, "30 ");
            // Dragging sends whole numbers within range.
            spy.clear();
            mousePress(slider, slider.leftPadding + 2, slider.height / 2);
            mouseMove(slider, slider.width / 2, slider.height / 2);
            mouseMove(slider, slider.width + 50, slider.height / 2);
            mouseRelease(slider, slider.width + 50, slider.height / 2);
            verify(spy.count > 0);
            for (const args of spy.signalArguments)
                verify(Number.isInteger(args[0]) && args[0] >= 3 && args[0] <= 30, args[0]);
            compare(row.value, 30);
        }

        function test_radioListIsExclusive() {
            const group = createTemporaryObject(radioListComponent, root, { width: 400 });
            const rows = [];
            const column = group.children[0];
            for (let i = 0; i < column.children.length; ++i) {
                if (column.children[i].selected !== undefined)
                    rows.push(column.children[i]);
            }
            compare(rows.length, 3);
            compare(rows.map((r) => r.selected), [false, true, false]);
            const dot = findChild(rows[1], "radioDot");
            // Selected at creation: the dot is whole at once.
            compare(dot.width, 9);
            mouseClick(rows[2], 100, rows[2].height / 2);
            compare(rows.map((r) => r.selected), [false, false, true]);
            // The dot stays centred on the ring through the spring.
            const ring = findChild(rows[0], "radioRing");
            const moving = findChild(rows[0], "radioDot");
            rows[0].forceActiveFocus(Qt.TabFocusReason);
            keyClick(Qt.Key_Space);
            compare(group.choice, "NONE");
            for (let i = 0; i < 10; ++i) {
                fuzzyCompare(moving.x + moving.width / 2, ring.width / 2, 0.01);
                fuzzyCompare(moving.y + moving.height / 2, ring.height / 2, 0.01);
                wait(16);
            }
            // Disabled: no clicks, no keys; the ring fades unless selected.
            rows[1].enabled = false;
            mouseClick(rows[1], 100, rows[1].height / 2);
            compare(group.choice, "NONE");
            compare(findChild(rows[1], "radioRing").border.color, Theme.alpha(Theme.outline, 0.4));
        }

        function test_cardAndUnfold() {
            const card = createTemporaryObject(cardComponent, root);
            const unfold = card.unfold;
            // Closed at creation: invisible and no room.
            compare(unfold.height, 0);
            verify(!unfold.visible);
            compare(card.group.height, 48 + 1 + 48);
            const line = findChild(card, "divider").children[0];
            compare(line.x, 16);
            compare(line.width, 500 - 32);
            unfold.shown = true;
            tryVerify(() => unfold.visible, 1000);
            tryCompare(unfold, "height", 49, 1000);
            tryCompare(card.group, "height", 48 + 1 + 48 + 49);
            unfold.shown = false;
            tryCompare(unfold, "visible", false, 1000);
            tryCompare(card.group, "height", 97);
        }
    }
}
