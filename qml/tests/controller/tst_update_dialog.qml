import QtQuick
import QtQuick.Window
import QtTest
import Tavrine

// The update dialog over the real controller and its real updater, whose
// update folder is a loopback HTTPS server: a newer version that the
// controller downloads by itself, whose file doesn't match its digest.
// Grabbed in both languages and both themes.
TestCase {
    id: test
    name: "UpdateDialog"
    when: windowShown

    readonly property string file: "/updates/linux/Tavrine-2.8.0.AppImage"
    property var window: null

    Component {
        id: mainComponent
        Main {}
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

    // Dialogs live in the popup layer, outside the window's content.
    function popupLayer() {
        return items(window.contentItem, (i) => i.objectName === "uiViewport")[0].popupLayer;
    }

    function shown(name) {
        return items(popupLayer(), (i) => i.objectName === name && i.visible)[0] || null;
    }

    // The open update dialog's column: heading, body and buttons.
    function card() {
        let item = shown("updateIntro");
        while (item && item.objectName !== "contentColumn")
            item = item.parent;
        return item;
    }

    function status() {
        const text = shown("updateStatus");
        return text ? text.text : null;
    }

    function buttons() {
        return items(card(), (i) => i.parent && i.parent.objectName === "buttonsRow" && i.visible);
    }

    function button(text) {
        return buttons().filter((b) => b.text === text)[0] || null;
    }

    function manifest() {
        return JSON.stringify({ version: "2.8.0", file: "Tavrine-2.8.0.AppImage",
                                sha256: "0".repeat(64), size: 11,
                                notes: { en: "Faster start.", ru: "Быстрее запуск." } });
    }

    function initTestCase() {
        // Only outside the self-test does the controller install by itself.
        TestSupport.restartApp(false);
        App.settings.desktop_onboarded = true;
        window = mainComponent.createObject(test);
        verify(window);
        verify(TestWaits.frame(window.contentItem));
    }

    function cleanupTestCase() {
        if (window)
            window.destroy();
        window = null;
    }

    function init() {
        App.settings.language = "ENGLISH";
        App.settings.theme = "DARK";
    }

    // Checks and waits for the download the controller starts to fail.
    function checkUntilFailed() {
        const before = TestSupport.updateRequests(test.file);
        App.checkUpdates();
        tryVerify(() => card() !== null, 10000, "the download opens the dialog");
        tryCompare(App.updater, "state", "failed", 10000);
        compare(TestSupport.updateRequests(test.file), before + 1);
    }

    function test_aFailedCheckLeavesItClosed() {
        TestSupport.serveUpdates({});
        App.checkUpdates();
        tryCompare(App.updater, "state", "failed", 10000);
        verify(App.updater.error.indexOf("update.json") >= 0, App.updater.error);
        wait(TestWaits.scaled(300));
        compare(card(), null, "a check that failed downloads nothing to show");
    }

    function test_checksumMismatch_data() {
        return [
            { tag: "en-dark", language: "ENGLISH", theme: "DARK", title: "Update 2.8.0",
              status: "Couldn't update: checksum mismatch", close: "Close", retry: "Retry" },
            { tag: "en-light", language: "ENGLISH", theme: "LIGHT", title: "Update 2.8.0",
              status: "Couldn't update: checksum mismatch", close: "Close", retry: "Retry" },
            { tag: "ru-dark", language: "RUSSIAN", theme: "DARK", title: "Обновление 2.8.0",
              status: "Не удалось обновить: checksum mismatch", close: "Закрыть", retry: "Повторить" },
            { tag: "ru-light", language: "RUSSIAN", theme: "LIGHT", title: "Обновление 2.8.0",
              status: "Не удалось обновить: checksum mismatch", close: "Закрыть", retry: "Повторить" },
        ];
    }

    function test_checksumMismatch(data) {
        App.settings.language = data.language;
        App.settings.theme = data.theme;
        TestSupport.serveUpdates({ "/updates/linux/update.json": manifest(), [test.file]: "new program" });
        checkUntilFailed();

        tryVerify(() => status() === data.status, 3000, "the failure shows");
        compare(shown("updateStatus").color, Theme.error);
        compare(shown("updateTrack"), null, "no bar after the failure");
        compare(items(card(), (i) => i.objectName === "heading")[0].text, data.title);
        compare(card().width, Math.min(480, popupLayer().width - 32) - 48);
        compare(buttons().map((b) => b.text), [data.close, data.retry]);
        wait(TestWaits.scaled(400));
        const dir = TestSupport.pictureDir();
        if (dir !== "")
            grabImage(window.contentItem.parent || window.contentItem)
                .save(dir + "/update-dialog-failed-" + data.tag + ".png");

        // Retry downloads again; the dialog stays and shows the new outcome.
        const before = TestSupport.updateRequests(test.file);
        mouseClick(button(data.retry));
        tryCompare(App.updater, "state", "failed", 10000);
        compare(TestSupport.updateRequests(test.file), before + 1);
        verify(card() !== null, "open after Retry");
        tryVerify(() => status() === data.status, 3000, "the new failure shows");

        mouseClick(button(data.close));
        tryVerify(() => card() === null, 3000, "closed by Close");
        compare(App.updater.state, "failed");
    }

    function test_escapeClosesAFailure() {
        // Keys go to the focused window: the main window, not the test's.
        window.requestActivate();
        tryVerify(() => window.active, 3000, "the main window has the focus");
        TestSupport.serveUpdates({ "/updates/linux/update.json": manifest(), [test.file]: "new program" });
        checkUntilFailed();
        tryVerify(() => button("Retry") !== null, 3000);
        keyClick(Qt.Key_Escape);
        tryVerify(() => card() === null, 3000, "closed by Escape");
    }
}
