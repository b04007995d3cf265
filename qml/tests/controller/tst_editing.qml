import QtQuick
import QtQuick.Window
import QtTest
import Tavrine

// The dialogs that change or show a stored server or subscription, against
// the real controller: the share code reads back as the server's link, the
// JSON editor stores only what the engine accepts, and the option and
// device dialogs reach the stored subscription.
TestCase {
    id: test
    name: "Editing"
    when: windowShown
    visible: true
    width: 900
    height: 860

    readonly property string vlessLink: "vless://7f2c1f5e-6d8a-4c4e-9c1b-2b3a4d5e6f70@127.0.0.1:443?type=ws&path=%2Fws&security=tls&sni=example.com#Shared%20one"
    readonly property int engineWait: 30000

    Component {
        id: qrComponent
        ShareQrDialog {}
    }

    Component {
        id: editorComponent
        ServerEditorDialog {}
    }

    Component {
        id: optionsComponent
        SubscriptionOptionsDialog {}
    }

    Component {
        id: deviceComponent
        DeviceDialog {}
    }

    function init() {
        App.settings.language = "ENGLISH";
        TestSupport.clearData();
        App.consumeMessage();
    }

    function find(object, name) {
        if (!object)
            return null;
        if (object.objectName === name && (object.visible === undefined || object.visible))
            return object;
        // A popup's items hang off its content item; anything else's off
        // its data, which holds its children too.
        for (const list of [object.contentItem ? [object.contentItem] : [], object.data || object.children]) {
            if (!list)
                continue;
            for (let i = 0; i < list.length; ++i) {
                const found = find(list[i], name);
                if (found)
                    return found;
            }
        }
        return null;
    }

    function child(root, name) {
        const found = find(root, name);
        verify(found, name);
        return found;
    }

    function save(name) {
        const dir = TestSupport.pictureDir();
        if (dir === "")
            return;
        verify(TestWaits.still(test.Window.window.contentItem));
        grabImage(test.Window.window.contentItem).save(dir + "/" + name + ".png");
    }

    function importServer(text) {
        App.importText(text);
        tryVerify(() => TestSupport.servers().length === 1);
        return TestSupport.servers()[0];
    }

    function subscription() {
        const url = TestSupport.serve("/sub/options", Qt.btoa(vlessLink));
        App.addSubscription(url, "Options", false, false);
        const owned = () => TestSupport.servers().filter((server) => server.subscriptionId !== "");
        tryVerify(() => owned().length === 1, engineWait);
        return owned()[0].subscriptionId;
    }

    function test_qrPictureReadsBackAsTheShareLink() {
        const server = importServer(vlessLink);
        const dialog = createTemporaryObject(qrComponent, test);
        dialog.openFor(server.id, server.name);
        tryCompare(dialog, "opened", true);
        const link = App.shareText(server.id);
        verify(link.indexOf("vless://") === 0, link);
        compare(dialog.title, "Shared one");

        const picture = child(dialog, "qrPicture");
        tryCompare(child(dialog, "qrImage"), "status", Image.Ready);
        verify(TestWaits.frame(picture));
        // The item as drawn, rendered on its own.
        const path = TestSupport.filePath("grabbed-qr.png");
        let grabbed = false;
        verify(picture.grabToImage((result) => grabbed = result.saveToFile(path)));
        tryVerify(() => grabbed);
        compare(TestSupport.readQrFile(path), [link]);

        mouseClick(child(dialog, "copyButton"));
        compare(App.clipboardText(), link);
        compare(App.message, "Copied");

        // Saving writes the same code to the chosen file.
        const saved = TestSupport.filePath("saved-qr.png");
        dialog.saveTo("file://" + saved);
        tryVerify(() => App.message === "Saved");
        compare(TestSupport.readQrFile(saved), [link]);
        save("share-qr-en");
    }

    function test_editorRefusesInvalidJsonAndKeepsTheServer_data() {
        return [
            { tag: "not json", text: "{ \"outbounds\": [", local: true },
            { tag: "not an object", text: "[1, 2, 3]", local: true },
            { tag: "engine refuses", local: false,
              text: JSON.stringify({ remarks: "Broken", outbounds: [{ tag: "proxy", protocol: "no-such-protocol", settings: {} }] }) },
        ];
    }

    function test_editorRefusesInvalidJsonAndKeepsTheServer(data) {
        const server = importServer(vlessLink);
        const before = App.editableJson(server.id);
        const dialog = createTemporaryObject(editorComponent, test);
        dialog.openFor(server.id);
        tryCompare(dialog, "opened", true);
        const editor = child(dialog, "jsonEditor");
        compare(editor.text, before);
        editor.text = data.text;
        mouseClick(child(dialog, "saveButton"));
        if (data.local) {
            compare(child(dialog, "problem").text, "Invalid JSON");
            verify(!dialog.saving, "invalid JSON never reaches the engine");
        } else {
            verify(dialog.saving, "the engine checks the edit");
            tryVerify(() => !dialog.saving, engineWait);
            const problem = child(dialog, "problem");
            verify(problem.text !== "" && problem.text !== "Invalid JSON", problem.text);
        }
        verify(dialog.visible, "a refused edit keeps the editor open");
        compare(App.editableJson(server.id), before);
        compare(TestSupport.servers()[0].name, "Shared one");
    }

    function test_editorStoresWhatTheEngineAccepts() {
        const server = importServer(vlessLink);
        const dialog = createTemporaryObject(editorComponent, test);
        dialog.openFor(server.id);
        tryCompare(dialog, "opened", true);
        const config = JSON.parse(child(dialog, "jsonEditor").text);
        config.outbounds[0].streamSettings.wsSettings.path = "/edited";
        child(dialog, "jsonEditor").text = JSON.stringify(config, null, 2);
        const name = child(dialog, "nameField");
        name.input.text = "Edited name";
        save("server-editor-en");
        mouseClick(child(dialog, "saveButton"));
        tryCompare(dialog, "visible", false, engineWait);
        const stored = TestSupport.servers()[0];
        compare(stored.name, "Edited name");
        compare(JSON.parse(stored.json).outbounds[0].streamSettings.wsSettings.path, "/edited");
        verify(TestSupport.engineAccepts(stored.json));
    }

    function test_optionsReachTheSubscription() {
        const id = subscription();
        const dialog = createTemporaryObject(optionsComponent, test);
        dialog.openFor(id, "settings");
        tryCompare(dialog, "opened", true);
        compare(dialog.title, "Options");

        const autoUpdate = child(dialog, "autoUpdate");
        verify(autoUpdate.checked);
        mouseClick(autoUpdate);
        compare(App.subscriptionInfo(id).autoUpdate, false);
        verify(!autoUpdate.checked);

        mouseClick(child(dialog, "pingOnOpen"));
        compare(App.subscriptionInfo(id).pingOnOpen, true);

        const sort = child(dialog, "sort");
        sort.picked("NAME");
        compare(App.subscriptionInfo(id).sort, "NAME");
        sort.picked("");
        compare(App.subscriptionInfo(id).sort, "", "the empty choice falls back to the common setting");
        save("subscription-options-en");
    }

    function test_deviceDialogs_data() {
        return [
            { tag: "program-wide", own: false },
            { tag: "one subscription", own: true },
        ];
    }

    function test_deviceDialogs(data) {
        const id = data.own ? subscription() : "";
        const dialog = createTemporaryObject(deviceComponent, test, { subscriptionId: id });
        dialog.open();
        tryCompare(dialog, "opened", true);
        compare(dialog.title, data.own ? "Device" : "Device data");
        const hwid = child(dialog, "hwidField");
        mouseClick(child(dialog, "randomHwid"));
        const random = hwid.input.text;
        verify(/^[0-9a-f]{16}$/.test(random), random);

        // A value a request header can't carry blocks saving.
        child(dialog, "modelField").input.text = "Модель";
        verify(!dialog.valid);
        mouseClick(child(dialog, "saveButton"));
        verify(dialog.visible);

        child(dialog, "modelField").input.text = "  Desk 1  ";
        verify(dialog.valid);
        save("device-" + (data.own ? "subscription" : "program") + "-en");
        mouseClick(child(dialog, "saveButton"));
        tryCompare(dialog, "visible", false);
        if (data.own) {
            const info = App.subscriptionInfo(id);
            compare(info.deviceHwid, random);
            compare(info.deviceModel, "Desk 1");
            compare(App.settings.device_hwid, "");
        } else {
            compare(App.settings.device_hwid, random);
            compare(App.device.hwid, random);
            compare(App.device.model, "Desk 1");
            App.setDevice("", "", "", "");
        }
    }

    function test_grabsInRussian() {
        App.settings.language = "RUSSIAN";
        const server = importServer(vlessLink);
        const qr = createTemporaryObject(qrComponent, test);
        qr.openFor(server.id, server.name);
        tryCompare(qr, "opened", true);
        wait(TestWaits.scaled(400));
        save("share-qr-ru");
        qr.close();
        tryCompare(qr, "visible", false);
        const editor = createTemporaryObject(editorComponent, test);
        editor.openFor(server.id);
        tryCompare(editor, "opened", true);
        save("server-editor-ru");
        editor.close();
        tryCompare(editor, "visible", false);
        const id = subscription();
        const options = createTemporaryObject(optionsComponent, test);
        options.openFor(id, "settings");
        tryCompare(options, "opened", true);
        save("subscription-options-ru");
        options.close();
        tryCompare(options, "visible", false);
        const device = createTemporaryObject(deviceComponent, test, { subscriptionId: id });
        device.open();
        tryCompare(device, "opened", true);
        save("device-subscription-ru");
        device.close();
        tryCompare(device, "visible", false);
        const wide = createTemporaryObject(deviceComponent, test);
        wide.open();
        tryCompare(wide, "opened", true);
        save("device-program-ru");
    }
}
