import QtQuick
import QtQuick.Window
import QtTest
import Tavrine

// The real controller started over the gate a previous run of this version
// stored: the gate dialog stands over the main window from the start and
// every connection is refused. This build has no support address, so the
// dialog offers only Quit and a Download that waits for a check. Grabbed in
// both languages and both themes.
TestCase {
    id: test
    name: "UpdateGate"
    when: windowShown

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
    function gateText() {
        const viewport = items(window.contentItem, (i) => i.objectName === "uiViewport")[0];
        return items(viewport.popupLayer, (i) => i.objectName === "updateGateText" && i.visible)[0] || null;
    }

    // The gate dialog's shown buttons, left to right.
    function gateButtons() {
        let item = gateText();
        while (item && item.objectName !== "contentColumn")
            item = item.parent;
        return items(item, (i) => i.parent && i.parent.objectName === "buttonsRow" && i.visible);
    }

    function cleanup() {
        if (window)
            window.destroy();
        window = null;
        wait(0);
    }

    function test_gate_data() {
        const en = { language: "ENGLISH", buttons: ["Quit", "Download"],
                     text: "This version of Tavrine is blocked and can't connect. Install the new version or write to support." };
        const ru = { language: "RUSSIAN", buttons: ["Выход", "Скачать"],
                     text: "Эта версия Tavrine заблокирована: подключиться с ней нельзя. Установите новую версию или напишите в поддержку." };
        return [
            Object.assign({ tag: "en-dark", theme: "DARK" }, en),
            Object.assign({ tag: "ru-dark", theme: "DARK" }, ru),
            Object.assign({ tag: "en-light", theme: "LIGHT" }, en),
            Object.assign({ tag: "ru-light", theme: "LIGHT" }, ru),
        ];
    }

    function test_gate(data) {
        compare(App.updater.gate, "blocked");
        App.settings.desktop_onboarded = true;
        App.settings.language = data.language;
        App.settings.theme = data.theme;
        window = mainComponent.createObject(test);
        verify(window);
        verify(TestWaits.frame(window.contentItem));
        tryVerify(() => gateText() !== null, 3000, "the gate dialog is up at start");
        compare(gateText().text, data.text);
        // No support address in this build: nowhere for Support to send.
        compare(App.supportMail, "");
        const shown = gateButtons();
        compare(shown.map((b) => b.text), data.buttons);
        compare(App.updater.state, "idle");
        verify(!shown[1].enabled, "nothing to download before a check");
        wait(TestWaits.scaled(400));
        const dir = TestSupport.pictureDir();
        if (dir !== "")
            grabImage(window.contentItem.parent || window.contentItem).save(dir + "/update-gate-start-" + data.tag + ".png");

        App.connection.connectSelected();
        tryCompare(App.connection, "error", "version-blocked", 10000);
        compare(App.connection.state, 0);
        verify(gateText() !== null);
    }
}
