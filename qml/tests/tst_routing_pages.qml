import QtQuick
import QtQuick.Templates as T
import QtTest
import Tavrine

// The profile row's geometry, marks and clicks, the routing questions'
// answers (one answer per question, never a stray "no" after a choice)
// and the library's User-Agent row, against the stand-in controller.
TestCase {
    id: test
    name: "RoutingPages"
    when: windowShown
    width: 700
    height: 600
    visible: true

    Component {
        id: rowComponent
        RoutingProfileRow {
            width: 500
            title: "Grab"
        }
    }

    Component {
        id: dialogsComponent
        RoutingDialogs {}
    }

    Component {
        id: libraryComponent
        RoutingSettings {
            width: test.width
            height: test.height
        }
    }

    SignalSpy { id: opened; signalName: "openRequested" }
    SignalSpy { id: selected; signalName: "selectRequested" }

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

    function shown(item) {
        for (let i = item; i; i = i.parent) {
            if (!i.visible || i.opacity < 0.05)
                return false;
        }
        return item.width > 1 && item.height > 1;
    }

    function init() {
        App.settings.language = "ENGLISH";
        App.clearCalls();
    }

    function makeRow(properties) {
        const row = createTemporaryObject(rowComponent, test, properties);
        opened.target = row;
        selected.target = row;
        opened.clear();
        selected.clear();
        verify(TestWaits.frame(row));
        return row;
    }

    function titleOf(row) {
        return items(row, (i) => i.text === "Grab")[0];
    }

    function test_rowLayout_data() {
        return [
            { tag: "no radio", radio: false, titleX: 16 },
            { tag: "radio", radio: true, titleX: 46 },
        ];
    }

    function test_rowLayout(data) {
        const row = makeRow({ radio: data.radio });
        compare(titleOf(row).x, data.titleX);
        compare(shown(items(row, (i) => i.objectName === "profileRadio")[0]), data.radio);
    }

    function test_rowMarks_data() {
        return [
            { tag: "idle", downloading: false, failed: false, spinner: false, mark: false },
            { tag: "failed", downloading: false, failed: true, spinner: false, mark: true },
            { tag: "downloading after a failure", downloading: true, failed: true, spinner: true, mark: false },
        ];
    }

    function test_rowMarks(data) {
        const row = makeRow({ downloading: data.downloading, failed: data.failed });
        compare(items(row, (i) => i.icon === "LoaderCircle" && shown(i)).length === 1, data.spinner);
        compare(items(row, (i) => i.icon === "Info" && shown(i)).length === 1, data.mark);
        compare(items(row, (i) => i.icon === "ChevronRight" && shown(i)).length, 1);
    }

    // A working radio selects and does not open; a dead one lets the click
    // through to the row, which opens.
    function test_rowRadioClicks_data() {
        return [
            { tag: "selectable", selectable: true, selects: 1, opens: 0, opacity: 1 },
            { tag: "not selectable", selectable: false, selects: 0, opens: 1, opacity: 0.5 },
        ];
    }

    function test_rowRadioClicks(data) {
        const row = makeRow({ radio: true, selectable: data.selectable });
        const radio = items(row, (i) => i.objectName === "profileRadio")[0];
        compare(radio.opacity, data.opacity);
        mouseClick(radio, 25, row.height / 2);
        compare(selected.count, data.selects);
        compare(opened.count, data.opens);
        mouseClick(row, 300, row.height / 2);
        compare(opened.count, data.opens + 1);
    }

    function test_rowDot() {
        const row = makeRow({ radio: true });
        const dot = items(row, (i) => i.objectName === "radioDot")[0];
        compare(dot.width, 0);
        row.selected = true;
        let most = 0;
        tryVerify(() => {
            most = Math.max(most, dot.width);
            return Math.abs(dot.width - 9) < 0.05 && most > 9.2;
        }, 3000, "the dot springs past 9 px and settles");
        row.selected = false;
        tryCompare(dot, "width", 0, 3000);
    }

    function test_rowMenu_data() {
        return [
            { tag: "deletable", deletable: true, entries: ["Delete"] },
            { tag: "not deletable", deletable: false, entries: [] },
        ];
    }

    function test_rowMenu(data) {
        const row = makeRow({ deletable: data.deletable });
        const spy = createTemporaryQmlObject("import QtTest; SignalSpy { signalName: \"deleteRequested\" }", test);
        spy.target = row;
        mouseClick(row, 120, 20, Qt.RightButton);
        wait(TestWaits.scaled(200));
        const entries = items(T.Overlay.overlay, (i) => i.triggered !== undefined && shown(i));
        compare(entries.map((e) => e.text), data.entries);
        if (entries.length === 0)
            return;
        const at = entries[0].mapToItem(row, 0, 0);
        verify(Math.abs(at.x - 120) < 12 && Math.abs(at.y - 20) < 12, "at the pointer: " + at.x + "," + at.y);
        mouseClick(entries[0]);
        compare(spy.count, 1);
        compare(opened.count, 0);
    }

    // Each question gets exactly one answer from the way it was closed.
    function test_answers_data() {
        return [
            { tag: "replace", kind: "replace", args: {}, name: "routingReplaceDialog", button: "Replace",
              calls: ["confirmRoutingReplace|true"] },
            { tag: "replace cancelled", kind: "replace", args: {}, name: "routingReplaceDialog", button: "Cancel",
              calls: ["confirmRoutingReplace|false"] },
            { tag: "replace closed by Escape", kind: "replace", args: {}, name: "routingReplaceDialog",
              button: "", calls: ["confirmRoutingReplace|false"] },
            { tag: "import placed", kind: "owner", args: {}, name: "routingOwnerPicker", button: "Server List",
              calls: ["chooseRoutingOwner|0"] },
            { tag: "import dropped", kind: "owner", args: {}, name: "routingOwnerPicker", button: "Cancel",
              calls: ["confirmRoutingReplace|false"] },
            { tag: "create dropped", kind: "owner", args: { purpose: "create" }, name: "routingOwnerPicker",
              button: "Cancel", calls: [] },
            { tag: "geo update", kind: "geoError", args: { text: "x" }, name: "routingGeoDialog", button: "Update",
              calls: ["updateFailedGeo"] },
            { tag: "geo start", kind: "geoError", args: { text: "x" }, name: "routingGeoDialog", button: "Start",
              calls: ["connectWithoutRouting"] },
        ];
    }

    function test_answers(data) {
        const dialogs = createTemporaryObject(dialogsComponent, test);
        App.askRouting(data.kind, data.args);
        let dialog = null;
        for (let i = 0; i < dialogs.data.length; ++i) {
            if (dialogs.data[i].objectName === data.name)
                dialog = dialogs.data[i];
        }
        tryCompare(dialog, "opened", true);
        if (data.button === "") {
            keyClick(Qt.Key_Escape);
        } else {
            const found = items(dialog.contentItem.parent, (i) => (i.text === data.button || i.title === data.button)
                                                                   && i.clicked !== undefined && shown(i));
            verify(found.length === 1, data.button);
            mouseClick(found[0]);
        }
        tryCompare(dialog, "visible", false);
        wait(TestWaits.scaled(100));
        compare(App.calls.filter((c) => c !== "connection.connectSelected"), data.calls);
    }

    function test_userAgent() {
        App.settings.geo_user_agent = "tavrine";
        const page = createTemporaryObject(libraryComponent, test);
        verify(TestWaits.frame(page));
        const row = items(page, (i) => i.objectName === "agentRow")[0];
        const box = items(row, (i) => i.menuOpen !== undefined)[0];
        compare(box.labelText(box.current), "Tavrine");
        mouseClick(box);
        tryCompare(box, "menuOpen", true);
        const choices = items(T.Overlay.overlay, (i) => i.triggered !== undefined && shown(i));
        compare(choices.map((c) => c.text), ["Chrome (Windows)", "Safari (macOS)", "Safari (iOS)", "Firefox (Windows)",
                                             "Chrome (Android)"]);
        mouseClick(choices[2]);
        compare(App.settings.geo_user_agent, "safari-ios");
        App.settings.geo_user_agent = "chrome-win";
    }
}
