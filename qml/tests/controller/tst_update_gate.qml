import QtQuick
import QtQuick.Window
import QtTest
import Tavrine

// The real controller started over the gate a previous run of this version
// stored: the gate dialog stands over the main window from the start and
// every connection is refused. Grabbed in both languages.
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

    function cleanup() {
        if (window)
            window.destroy();
        window = null;
        wait(0);
    }

    function test_gate_data() {
        return [
            { tag: "en", language: "ENGLISH",
              text: "This version of Tavrine is blocked and can't connect. Install the new version or write to support." },
            { tag: "ru", language: "RUSSIAN",
              text: "Эта версия Tavrine заблокирована: подключиться с ней нельзя. Установите новую версию или напишите в поддержку." },
        ];
    }

    function test_gate(data) {
        compare(App.updater.gate, "blocked");
        App.settings.desktop_onboarded = true;
        App.settings.language = data.language;
        window = mainComponent.createObject(test);
        verify(window);
        waitForRendering(window.contentItem);
        tryVerify(() => gateText() !== null, 3000, "the gate dialog is up at start");
        compare(gateText().text, data.text);
        wait(400);
        const dir = TestSupport.pictureDir();
        if (dir !== "")
            grabImage(window.contentItem.parent || window.contentItem).save(dir + "/update-gate-start-" + data.tag + ".png");

        App.connection.connectSelected();
        tryCompare(App.connection, "error", "version-blocked", 10000);
        compare(App.connection.state, 0);
        verify(gateText() !== null);
    }
}
