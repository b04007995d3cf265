import QtQuick
import QtQuick.Window
import QtTest
import Tavrine

// The update and gate dialogs on the stand-in updater: when each opens and
// closes, what the download and its failure show, which buttons answer,
// and pictures of both in both languages and both themes.
Rectangle {
    id: root
    width: 900
    height: 700
    color: Theme.window

    property var dialog: null
    property var gate: null

    Component {
        id: updateComponent
        UpdateDialog {}
    }

    Component {
        id: gateComponent
        UpdateGateDialog {}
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

    // The shown buttons of a dialog by their label, left to right.
    function buttonTexts(popup) {
        const row = byName(popup.contentItem, "buttonsRow");
        return findAll(row, (i) => i !== row && i.text !== undefined && i.visible && i.parent === row)
            .map((b) => b.text);
    }

    function button(popup, text) {
        const row = byName(popup.contentItem, "buttonsRow");
        return findAll(row, (i) => i.text === text && i.visible)[0] || null;
    }

    TestCase {
        name: "UpdateDialogs"
        when: windowShown

        function setUpdater(values) {
            for (const key in values)
                App.updater.put(key, values[key]);
        }

        function init() {
            App.settings.language = "ENGLISH";
            App.settings.theme = "DARK";
            setUpdater({ state: "idle", gate: "", progress: 0, version: "2.8.0", error: "",
                         notes: { en: "Faster start.", ru: "Быстрее запуск." } });
            App.connection.put("error", "");
            App.clearCalls();
            root.dialog = updateComponent.createObject(root);
            root.gate = gateComponent.createObject(root);
        }

        function cleanup() {
            root.dialog.destroy();
            root.gate.destroy();
            root.dialog = null;
            root.gate = null;
            wait(0);
        }

        function waitOpened(popup) {
            tryVerify(() => popup.opened, 2000, "opened");
        }

        function waitClosed(popup) {
            tryVerify(() => !popup.visible, 2000, "closed");
        }

        function status() {
            return byName(root.dialog.contentItem, "updateStatus");
        }

        function test_aFailedCheckDoesNotOpenIt() {
            setUpdater({ state: "checking" });
            setUpdater({ state: "failed", error: "timed out" });
            wait(TestWaits.scaled(100));
            verify(!root.dialog.visible);
        }

        function test_downloadThenFailureInPlace() {
            setUpdater({ state: "downloading" });
            waitOpened(root.dialog);
            compare(root.dialog.title, "Update 2.8.0");
            compare(buttonTexts(root.dialog), ["Hide"]);
            keyClick(Qt.Key_Escape);
            verify(root.dialog.visible, "Escape doesn't stop a download");

            setUpdater({ state: "failed", error: "checksum mismatch" });
            verify(!byName(root.dialog.contentItem, "updateTrack").visible);
            compare(status().text, "Couldn't update: checksum mismatch");
            compare(status().color, Theme.error);
            compare(buttonTexts(root.dialog), ["Close", "Retry"]);
            mouseClick(button(root.dialog, "Retry"));
            compare(App.updater.state, "failed");
            verify(root.dialog.visible);
            keyClick(Qt.Key_Escape);
            waitClosed(root.dialog);
        }

        function test_retryCallsInstall() {
            let installs = 0;
            const count = () => ++installs;
            App.updater.called.connect(count);
            setUpdater({ state: "downloading" });
            waitOpened(root.dialog);
            setUpdater({ state: "failed", error: "x" });
            mouseClick(button(root.dialog, "Retry"));
            App.updater.called.disconnect(count);
            compare(installs, 1);
        }

        function test_hideThenFail() {
            setUpdater({ state: "downloading" });
            waitOpened(root.dialog);
            mouseClick(button(root.dialog, "Hide"));
            waitClosed(root.dialog);
            for (let p = 0.1; p < 0.9; p += 0.2)
                setUpdater({ progress: p });
            wait(TestWaits.scaled(100));
            verify(!root.dialog.visible, "progress steps don't reopen a hidden download");
            setUpdater({ state: "failed", error: "no connection" });
            waitOpened(root.dialog);
            compare(status().text, "Couldn't update: no connection");
            verify(!root.dialog.hidden);
        }

        function test_percent_data() {
            return [
                { tag: "37 %", progress: 0.374, text: "Downloading… 37% Tavrine restarts once it's downloaded." },
                { tag: "half up", progress: 0.375, text: "Downloading… 38% Tavrine restarts once it's downloaded." },
                { tag: "over 100 %", progress: 1.25, text: "Downloading… 125% Tavrine restarts once it's downloaded." },
            ];
        }

        function test_percent(data) {
            setUpdater({ state: "downloading", progress: data.progress });
            waitOpened(root.dialog);
            compare(status().text, data.text);
            const track = byName(root.dialog.contentItem, "updateTrack");
            const fill = byName(root.dialog.contentItem, "updateFill");
            tryCompare(fill, "width", track.width * data.progress, 1000);
            compare(track.height, 4);
            compare(track.color, Theme.surfaceContainerHighest);
            compare(fill.color, Theme.primary);
        }

        function test_notes_data() {
            return [
                { tag: "own language", language: "RUSSIAN", notes: { en: "New", ru: "Новое" }, shown: "Новое" },
                { tag: "ru empty", language: "RUSSIAN", notes: { en: "New", ru: "" }, shown: "New" },
                { tag: "en only", language: "ENGLISH", notes: { ru: "Новое" }, shown: "" },
                { tag: "none", language: "ENGLISH", notes: {}, shown: "" },
            ];
        }

        function test_notes(data) {
            App.settings.language = data.language;
            setUpdater({ notes: data.notes, state: "downloading" });
            waitOpened(root.dialog);
            compare(root.dialog.notes, data.shown);
            compare(byName(root.dialog.contentItem, "updateNotes").visible, data.shown !== "");
        }

        function test_longNotesScroll() {
            setUpdater({ notes: { en: "A change.\n".repeat(80) }, state: "downloading" });
            waitOpened(root.dialog);
            const notes = byName(root.dialog.contentItem, "updateNotes");
            compare(notes.height, 260);
            verify(notes.contentHeight > 260);
        }

        function test_aCheckOverAFailureLeavesAWayOut() {
            setUpdater({ state: "downloading" });
            waitOpened(root.dialog);
            setUpdater({ state: "failed", error: "x" });
            setUpdater({ state: "checking" });
            compare(buttonTexts(root.dialog), ["Close"]);
            setUpdater({ state: "upToDate" });
            keyClick(Qt.Key_Escape);
            waitClosed(root.dialog);
        }

        function gateText() {
            return byName(root.gate.contentItem, "updateGateText").text;
        }

        function test_gateRestoredAtStart() {
            root.gate.destroy();
            setUpdater({ gate: "required", state: "idle", version: "" });
            root.gate = gateComponent.createObject(root);
            waitOpened(root.gate);
            compare(root.gate.title, "Update required");
            compare(gateText(), "This version of Tavrine can no longer connect. Update to continue.");
            verify(!button(root.gate, "Download").enabled);
            keyClick(Qt.Key_Escape);
            verify(root.gate.visible, "nothing but its buttons closes it");

            setUpdater({ state: "checking" });
            verify(!button(root.gate, "Download").enabled);
            setUpdater({ version: "2.8.0", state: "available" });
            compare(gateText(), "This version of Tavrine can no longer connect. Update to continue: version 2.8.0 is available.");
            verify(button(root.gate, "Download").enabled);

            setUpdater({ state: "downloading" });
            waitClosed(root.gate);
            waitOpened(root.dialog);
        }

        function test_blockedOffersQuitAndSupport() {
            setUpdater({ gate: "blocked", state: "upToDate" });
            waitOpened(root.gate);
            compare(root.gate.title, "This version is blocked");
            compare(buttonTexts(root.gate), ["Quit", "Support", "Download"]);
            verify(!button(root.gate, "Download").enabled);
            mouseClick(button(root.gate, "Support"));
            mouseClick(button(root.gate, "Quit"));
            compare(App.calls.filter((c) => c.startsWith("openUrl") || c.startsWith("quit")),
                    ["openUrl|mailto:help@tavrine.test", "quit"]);
            verify(root.gate.visible);
        }

        function test_downloadFromTheGateAndAFailure() {
            setUpdater({ gate: "required", state: "available" });
            waitOpened(root.gate);
            mouseClick(button(root.gate, "Download"));
            waitClosed(root.gate);
            // An installation that fails at once reopens it alone.
            setUpdater({ state: "failed", error: "no file for this system in update.json" });
            waitOpened(root.gate);
            verify(!root.dialog.visible);
            verify(button(root.gate, "Download").enabled);
        }

        function test_aRefusedConnectionDuringADownloadChangesNothing() {
            setUpdater({ state: "downloading", gate: "blocked" });
            wait(TestWaits.scaled(100));
            verify(!root.gate.visible);
            App.connection.put("error", "version-blocked");
            wait(TestWaits.scaled(100));
            verify(!root.gate.visible);
            setUpdater({ state: "failed", error: "x" });
            waitOpened(root.gate);
        }

        function test_aDroppedGateDoesNotCloseIt() {
            setUpdater({ gate: "required", state: "available" });
            waitOpened(root.gate);
            setUpdater({ gate: "", state: "upToDate" });
            wait(TestWaits.scaled(100));
            verify(root.gate.visible);
            mouseClick(button(root.gate, "Quit"));
        }

        function test_pictures_data() {
            return [
                { tag: "en-dark", language: "ENGLISH", theme: "DARK" },
                { tag: "en-light", language: "ENGLISH", theme: "LIGHT" },
                { tag: "ru-dark", language: "RUSSIAN", theme: "DARK" },
                { tag: "ru-light", language: "RUSSIAN", theme: "LIGHT" },
            ];
        }

        // The card sizes and colours of the kit, and pictures to look at.
        function test_pictures(data) {
            App.settings.language = data.language;
            App.settings.theme = data.theme;
            setUpdater({ state: "downloading", progress: 0.374 });
            waitOpened(root.dialog);
            compare(root.dialog.width, 480);
            compare(status().color, Theme.inkMuted);
            wait(TestWaits.scaled(300));
            const dir = TestSupport.pictureDir();
            if (dir !== "")
                grabImage(root).save(dir + "/update-" + data.tag + ".png");
            setUpdater({ state: "failed", error: "checksum mismatch" });
            wait(TestWaits.scaled(300));
            if (dir !== "")
                grabImage(root).save(dir + "/update-failed-" + data.tag + ".png");
            root.dialog.close();
            waitClosed(root.dialog);

            setUpdater({ gate: "blocked", state: "available" });
            waitOpened(root.gate);
            compare(root.gate.width, 460);
            wait(TestWaits.scaled(300));
            if (dir !== "")
                grabImage(root).save(dir + "/gate-blocked-" + data.tag + ".png");
            setUpdater({ gate: "required" });
            wait(TestWaits.scaled(100));
            if (dir !== "")
                grabImage(root).save(dir + "/gate-required-" + data.tag + ".png");
        }
    }
}
