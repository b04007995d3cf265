import QtQuick
import QtQuick.Window
import QtTest
import Tavrine

// The add dialog and the first-launch card against the real controller:
// what they hand on really becomes stored servers and subscriptions, a
// refused form stores nothing, and a typed text that gives no server is the
// one its import error shows.
TestCase {
    id: test
    name: "Adding"
    when: windowShown
    visible: true
    width: 900
    height: 860

    readonly property string vlessLink: "vless://7f2c1f5e-6d8a-4c4e-9c1b-2b3a4d5e6f70@127.0.0.1:443?type=tcp&security=none#Paste%20one"
    readonly property int engineWait: 30000

    Component {
        id: dialogComponent

        // Hosted as the main window hosts it.
        AddConfigDialog {
            onAddSubscription: (url, name, hideSettings, allowInsecure) => App.addSubscription(url, name, hideSettings, allowInsecure)
            onAddConfig: (text) => App.importText(text)
        }
    }

    Component {
        id: cardComponent

        // The card over the window's background, as the window shows it.
        Rectangle {
            width: test.width
            height: test.height
            color: Theme.window

            AddScreen {
                anchors.fill: parent
                onSubmitted: (text) => App.importText(text)
            }
        }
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

    function openDialog() {
        const dialog = createTemporaryObject(dialogComponent, test);
        dialog.openAdd();
        tryCompare(dialog, "opened", true);
        return dialog;
    }

    // Scrolls a dialog's body so that the item can be clicked: a press
    // outside the card would close it.
    function reveal(item) {
        let flick = item.parent;
        while (flick && flick.objectName !== "dialogFlick")
            flick = flick.parent;
        if (!flick)
            return;
        const at = item.mapToItem(flick.contentItem, 0, 0);
        flick.contentY = Math.max(0, Math.min(at.y - 20, flick.contentHeight - flick.height));
        verify(TestWaits.frame(flick));
    }

    function typeInto(item, text) {
        // Fields that just appeared are placed on the next polish.
        waitForItemPolished(item.parent);
        reveal(item);
        mouseClick(item);
        verify(item.input.activeFocus, item.objectName);
        for (const ch of text)
            keyClick(ch);
    }

    function save(name) {
        const dir = TestSupport.pictureDir();
        if (dir === "")
            return;
        verify(TestWaits.still(test.Window.window.contentItem));
        grabImage(test.Window.window.contentItem).save(dir + "/" + name + ".png");
    }

    Component {
        id: importErrorComponent
        ImportErrorDialog {
            closeMs: 600000
        }
    }

    // What was typed into the dialog is what the import error shows, never
    // what the clipboard holds beside it.
    function test_typedTextIsWhatTheErrorShows_data() {
        return [{ tag: "en", language: "ENGLISH", reason: "Couldn't read the configuration" },
                { tag: "ru", language: "RUSSIAN", reason: "Не удалось разобрать конфигурацию" }];
    }

    function test_typedTextIsWhatTheErrorShows(data) {
        App.settings.language = data.language;
        const failure = createTemporaryObject(importErrorComponent, test);
        App.copyText(vlessLink);
        const dialog = openDialog();
        const field = child(dialog, "configText");
        mouseClick(field);
        verify(field.activeFocus);
        for (const ch of "not a server")
            keyClick(ch);
        mouseClick(child(dialog, "submitButton"));
        tryCompare(failure, "opened", true, engineWait);
        compare(failure.reason, data.reason);
        mouseClick(child(failure, "showButton"));
        tryCompare(failure.clipboardView, "opened", true);
        compare(child(failure.clipboardView, "pastedArea").text, "not a server");
        compare(App.clipboardText(), vlessLink);
        compare(TestSupport.servers().length, 0);
        save("import-typed-text-" + data.tag);
    }

    function test_pastedLinkAddsServer() {
        const dialog = openDialog();
        App.copyText(vlessLink);
        mouseClick(child(dialog, "pasteButton"));
        compare(child(dialog, "configText").text, vlessLink);
        mouseClick(child(dialog, "submitButton"));
        tryCompare(dialog, "visible", false);
        tryCompare(TestSupport.servers(), "length", 1);
        compare(TestSupport.servers()[0].name, "Paste one");
        compare(TestSupport.servers()[0].subscriptionId, "");
        compare(App.message, "Servers added: 1");
    }

    // The message after an add names what was left out and a link's request
    // to skip the certificate check, which the engine never honours.
    function test_addMessageSaysWhatIsNotUsed_data() {
        const tuic = "tuic://7f2c1f5e-6d8a-4c4e-9c1b-2b3a4d5e6f70:pw@127.0.0.1:8443#T";
        const insecure = "vless://7f2c1f5e-6d8a-4c4e-9c1b-2b3a4d5e6f70@127.0.0.1:8443?type=tcp&security=tls"
            + "&sni=example.test&allowInsecure=1#Insecure";
        const note = "Servers whose link turns off the certificate check (allowInsecure): 1. This program always "
            + "verifies certificates and doesn't use the link's setting";
        return [
            { tag: "a TUIC line beside a server", text: vlessLink + "\n" + tuic + "\nnot a link",
              message: "Servers added: 1. Entries left out: 2 (not supported — TUIC: 1; lines with no server link — 1)" },
            { tag: "an unreadable VLESS line", text: vlessLink + "\nvless://broken",
              message: "Servers added: 1. Entries left out: 1 (unreadable links — 1)" },
            { tag: "allowInsecure", text: insecure, message: "Servers added: 1. " + note },
            { tag: "allowInsecure with a pin is used as the pin", text: insecure.replace("#", "&pcs=" + "ab".repeat(32) + "#"),
              message: "Servers added: 1" },
            { tag: "in Russian", language: "RUSSIAN", text: insecure + "\n" + tuic,
              message: "Добавлено серверов: 1. Пропущено записей: 1 (не поддерживаются — TUIC: 1). Серверов, чья "
              + "ссылка отключает проверку сертификата (allowInsecure): 1. Программа всегда проверяет сертификаты "
              + "и эту настройку ссылки не использует" },
        ];
    }

    function test_addMessageSaysWhatIsNotUsed(data) {
        App.settings.language = data.language || "ENGLISH";
        const dialog = openDialog();
        App.copyText(data.text);
        mouseClick(child(dialog, "pasteButton"));
        mouseClick(child(dialog, "submitButton"));
        tryCompare(dialog, "visible", false);
        tryCompare(TestSupport.servers(), "length", 1);
        compare(App.message, data.message);
        App.settings.language = "ENGLISH";
    }

    function test_firstLaunchCardPastesAndSubmits() {
        const card = createTemporaryObject(cardComponent, test);
        App.copyText("  " + vlessLink + "\n");
        mouseClick(child(card, "pasteButton"));
        const field = child(card, "pasteField");
        compare(field.text, vlessLink);
        mouseClick(field);
        keyClick(Qt.Key_Return);
        tryVerify(() => TestSupport.servers().length === 1);
        compare(TestSupport.servers()[0].name, "Paste one");
    }

    function test_fileTextFillsTheField() {
        const dialog = openDialog();
        verify(TestSupport.writeFile("servers.txt", "\ufeff" + vlessLink + "\n"));
        dialog.takeFile("file://" + TestSupport.filePath("servers.txt"));
        compare(child(dialog, "configText").text, vlessLink + "\n");
        compare(TestSupport.servers().length, 0, "a picked file is only shown until it is added");
    }

    function test_subscriptionLinkDownloads() {
        const body = Qt.btoa(vlessLink + "\n"
                             + "trojan://secret@127.0.0.1:8443?security=tls&sni=example.com#Second");
        const url = TestSupport.serve("/sub/list", body);
        const dialog = openDialog();
        mouseClick(child(dialog, "tab_subscription"));
        typeInto(child(dialog, "urlField"), url);
        typeInto(child(dialog, "subscriptionName"), "Loopback");
        mouseClick(child(dialog, "submitButton"));
        tryCompare(dialog, "visible", false);
        tryVerify(() => TestSupport.subscriptionCount() === 1, engineWait);
        tryVerify(() => TestSupport.servers().length === 2, engineWait);
        verify(TestSupport.hits("/sub/list") >= 1);
        const servers = TestSupport.servers();
        verify(servers[0].subscriptionId !== "");
        compare(App.subscriptionInfo(servers[0].subscriptionId).title, "Loopback");
    }

    function test_brokenFieldShowsItsProblem_data() {
        const good = { protocol: "vless", address: "127.0.0.1", port: "443",
                       secret: "7f2c1f5e-6d8a-4c4e-9c1b-2b3a4d5e6f70" };
        return [
            { tag: "no address", values: Object.assign({}, good, { address: "  " }), key: "address",
              text: "Enter the server's address" },
            { tag: "port out of range", values: Object.assign({}, good, { port: "70000" }), key: "port",
              text: "The port is a number from 1 to 65535" },
            { tag: "no uuid", values: Object.assign({}, good, { secret: "" }), key: "secret",
              text: "Fill in the required field (UUID, password or key)" },
            { tag: "reality without key", values: Object.assign({}, good, { security: "reality" }), key: "publicKey",
              text: "Fill in the required field (UUID, password or key)" },
            { tag: "wireguard keys", values: { protocol: "wireguard", address: "127.0.0.1", port: "51820",
                                               secretKey: "a" }, key: "peerPublicKey",
              text: "Enter the WireGuard secret key and the peer's public key" },
            { tag: "wireguard reserved", values: { protocol: "wireguard", address: "127.0.0.1", port: "51820",
                                                   secretKey: "a", peerPublicKey: "b", reserved: "1, 300" },
              key: "reserved", text: "A number field holds something else" },
            { tag: "custom json", values: { protocol: "custom", customJson: "[1, 2]" }, key: "customJson",
              text: "Invalid JSON" },
        ];
    }

    function test_brokenFieldShowsItsProblem(data) {
        const dialog = openDialog();
        mouseClick(child(dialog, "tab_manual"));
        const form = child(dialog, "manualForm");
        // The protocol first: choosing one clears the fields it doesn't share.
        form.setValue("protocol", data.values.protocol);
        for (const key in data.values)
            form.setValue(key, data.values[key]);
        mouseClick(child(dialog, "submitButton"));
        const problem = child(dialog, data.key + "Problem");
        compare(problem.text, data.text);
        verify(dialog.visible, "a refused form stays open");
        verify(!dialog.adding, "a refused form asks nothing of the controller");
        wait(TestWaits.scaled(50));
        compare(TestSupport.servers().length, 0);
    }

    function test_problemIsShownInRussian() {
        App.settings.language = "RUSSIAN";
        const dialog = openDialog();
        mouseClick(child(dialog, "tab_manual"));
        mouseClick(child(dialog, "submitButton"));
        compare(child(dialog, "addressProblem").text, "Укажите адрес сервера");
        typeInto(child(dialog, "address"), "127.0.0.1");
        verify(!find(dialog, "addressProblem"), "typing in the field clears its problem");
    }

    function test_validFormAddsServerTheEngineAccepts() {
        const dialog = openDialog();
        mouseClick(child(dialog, "tab_manual"));
        typeInto(child(dialog, "name"), "Typed");
        typeInto(child(dialog, "address"), "127.0.0.1");
        const port = child(dialog, "port");
        reveal(port);
        mouseClick(port);
        keyClick(Qt.Key_End);
        for (let i = 0; i < 3; ++i)
            keyClick(Qt.Key_Backspace);
        for (const ch of "8443")
            keyClick(ch);
        typeInto(child(dialog, "secret"), "7f2c1f5e-6d8a-4c4e-9c1b-2b3a4d5e6f70");
        const form = child(dialog, "manualForm");
        form.setValue("network", "ws");
        typeInto(child(dialog, "path"), "/ws");
        form.setValue("security", "tls");
        typeInto(child(dialog, "sni"), "example.com");
        verify(dialog.visible);
        mouseClick(child(dialog, "submitButton"));
        tryVerify(() => !dialog.adding, engineWait);
        compare(form.problemText, "");
        tryCompare(dialog, "visible", false);
        const servers = TestSupport.servers();
        compare(servers.length, 1);
        compare(servers[0].name, "Typed");
        const config = JSON.parse(servers[0].json);
        compare(config.outbounds[0].settings.vnext[0].port, 8443);
        compare(config.outbounds[0].streamSettings.wsSettings.path, "/ws");
        verify(TestSupport.engineAccepts(servers[0].json), servers[0].json);
        compare(App.message, "Server added");
    }

    function test_engineRefusalIsShownAndNothingAdded() {
        const dialog = openDialog();
        mouseClick(child(dialog, "tab_manual"));
        const form = child(dialog, "manualForm");
        form.setValue("protocol", "custom");
        form.setValue("customJson", JSON.stringify({ protocol: "no-such-protocol", settings: {} }));
        mouseClick(child(dialog, "submitButton"));
        verify(dialog.adding, "a form without problems goes to the engine's check");
        tryVerify(() => !dialog.adding, engineWait);
        verify(child(dialog, "formProblem").text !== "");
        verify(dialog.visible);
        compare(TestSupport.servers().length, 0);
    }

    function test_grabs_data() {
        return [
            { tag: "en", language: "ENGLISH" },
            { tag: "ru", language: "RUSSIAN" },
        ];
    }

    function test_grabs(data) {
        App.settings.language = data.language;
        const dialog = openDialog();
        wait(TestWaits.scaled(400));
        save("add-text-" + data.tag);
        mouseClick(child(dialog, "tab_subscription"));
        save("add-subscription-" + data.tag);
        mouseClick(child(dialog, "tab_manual"));
        child(dialog, "manualForm").setValue("security", "reality");
        save("add-manual-" + data.tag);
        mouseClick(child(dialog, "submitButton"));
        save("add-manual-problem-" + data.tag);
        dialog.close();
        tryCompare(dialog, "visible", false);
        const card = createTemporaryObject(cardComponent, test);
        save("paste-card-" + data.tag);
        card.destroy();
    }
}
