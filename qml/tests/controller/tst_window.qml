import QtQuick
import QtQuick.Window
import QtTest
import Tavrine

// The main window against the real controller, in both languages: a
// server row's edit arrow and menu open the server editor, a group's menu
// opens the subscription's dialogs and routing page, and a right click on
// the window's text fields opens their edit menu. Every step is grabbed.
TestCase {
    id: test
    name: "Window"
    when: windowShown

    readonly property string clientId: "5d3e1f0a-7b2c-4e8d-9a61-0c4b2e7f9d13"
    readonly property int engineWait: 30000
    property var window: null

    Component {
        id: mainComponent
        Main {}
    }

    function link(name, port) {
        return "vless://" + clientId + "@127.0.0.1:" + port + "?type=tcp&security=none#" + encodeURIComponent(name);
    }

    function subscriptionId() {
        const owned = TestSupport.servers().filter((s) => s.subscriptionId !== "");
        return owned.length > 0 ? owned[0].subscriptionId : "";
    }

    // One subscription of two servers and one server added by hand.
    function ensureData() {
        if (subscriptionId() === "") {
            const url = TestSupport.serve("/window", Qt.btoa([link("🇳🇱 Amsterdam", 9001), link("🇫🇮 Helsinki", 9002)].join("\n")));
            App.addSubscription(url, "Provider", false, false);
            tryVerify(() => subscriptionId() !== "", engineWait);
        }
        if (!TestSupport.servers().some((s) => s.subscriptionId === "")) {
            App.importText(link("🇩🇪 By hand", 9003));
            tryVerify(() => TestSupport.servers().some((s) => s.subscriptionId === ""), engineWait);
        }
    }

    function init() {
        App.settings.desktop_onboarded = true;
        App.settings.desktop_ui_scale = 100;
        ensureData();
    }

    function cleanup() {
        if (window)
            window.destroy();
        window = null;
        wait(0);
    }

    function open(language) {
        App.settings.language = language;
        // A toast of the set-up, written in the language before.
        App.consumeMessage();
        window = mainComponent.createObject(test);
        verify(window);
        verify(TestWaits.frame(window.contentItem));
        return window;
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

    // Items and the popups they hold (popups are not items).
    function search(object, name) {
        if (!object)
            return null;
        if (object.objectName === name)
            return object;
        for (const list of [object.data, object.contentData]) {
            if (!list)
                continue;
            for (let i = 0; i < list.length; ++i) {
                const found = search(list[i], name);
                if (found)
                    return found;
            }
        }
        return null;
    }

    function child(name) {
        const found = search(window.contentItem, name);
        verify(found, name);
        return found;
    }

    function popupLayer() {
        return child("uiViewport").popupLayer;
    }

    // A visible menu entry with this text anywhere in the popup layer.
    function entry(text) {
        const found = items(popupLayer(), (i) => i.text === text && i.triggered !== undefined && i.visible);
        return found.length > 0 ? found[0] : null;
    }

    function serverView() {
        return items(window.contentItem, (i) => i.objectName === "serverView")[0];
    }

    function row(profileId) {
        const found = items(serverView().contentItem, (i) => i.profileId === profileId && i.measured !== undefined
                                                             && i.height > 16);
        return found.length > 0 ? found[0] : null;
    }

    function header(groupId) {
        const found = items(serverView().contentItem, (i) => i.groupId === groupId && i.hasBand !== undefined);
        return found.length > 0 ? found[0] : null;
    }

    function grab(name) {
        const dir = TestSupport.pictureDir();
        if (dir === "")
            return;
        wait(TestWaits.scaled(300)); // popups' entrance
        verify(TestWaits.frame(window.contentItem));
        grabImage(window.contentItem).save(dir + "/window-" + name + ".png");
    }

    function languages() {
        return [
            { tag: "en", language: "ENGLISH", edit: "Edit", settings: "Settings", routing: "Routing", cut: "Cut",
              selectAll: "Select all" },
            { tag: "ru", language: "RUSSIAN", edit: "Редактировать", settings: "Настройки", routing: "Маршрутизация",
              cut: "Вырезать", selectAll: "Выделить всё" },
        ];
    }

    function test_rowOpensTheServerEditor_data() {
        return languages();
    }

    function test_rowOpensTheServerEditor(data) {
        open(data.language);
        const server = TestSupport.servers().find((s) => s.subscriptionId === "");
        tryVerify(() => row(server.id) !== null, 5000);
        const editor = child("editor");

        mouseClick(search(row(server.id), "edit"));
        tryCompare(editor, "opened", true);
        compare(editor.profileId, server.id);
        grab("editor-from-arrow-" + data.tag);
        editor.close();
        tryCompare(editor, "visible", false);

        mouseClick(row(server.id), 100, 27, Qt.RightButton);
        tryVerify(() => entry(data.edit) !== null, 2000, "the row's menu");
        mouseClick(entry(data.edit));
        tryCompare(editor, "opened", true);
        compare(editor.profileId, server.id);
        grab("editor-from-menu-" + data.tag);
    }

    function test_groupMenuOpensItsDialogs_data() {
        return languages();
    }

    function test_groupMenuOpensItsDialogs(data) {
        open(data.language);
        const id = subscriptionId();
        tryVerify(() => header(id) !== null, 5000);
        const choose = (groupId, text) => {
            tryVerify(() => header(groupId) !== null && search(header(groupId), "moreButton").visible, 5000);
            mouseClick(search(header(groupId), "moreButton"));
            tryVerify(() => header(groupId).menu && header(groupId).menu.opened, 2000, "the group's menu");
            wait(TestWaits.scaled(300)); // its entrance
            mouseClick(entry(text));
        };

        choose(id, data.settings);
        const options = child("subscriptionOptions");
        tryCompare(options, "opened", true);
        compare([options.subscriptionId, options.which], [id, "settings"]);
        grab("subscription-settings-" + data.tag);
        options.close();
        tryCompare(options, "visible", false);

        choose(id, data.edit);
        const add = child("addConfigDialog");
        tryCompare(add, "opened", true);
        compare(add.editId, id);
        grab("subscription-edit-" + data.tag);
        add.close();
        tryCompare(add, "visible", false);

        choose(id, data.routing);
        compare(window.section, "settings");
        compare(window.settingsRoute, "routingOwner:" + encodeURIComponent(id));
        wait(TestWaits.scaled(450)); // the page's slide
        grab("routing-owner-" + data.tag);
    }

    // The field's edit menu opens at the click and acts on that field.
    function rightClickOpensTheMenu(field, data) {
        field.forceActiveFocus();
        field.text = "Tokyo";
        field.deselect();
        mouseClick(field, 20, field.height / 2, Qt.RightButton);
        tryVerify(() => entry(data.selectAll) !== null, 2000, "the edit menu opened");
        verify(entry(data.cut) !== null);
        compare(field.selectedText, "", "the press never reached the field");
    }

    function selectAllFromTheMenu(field, data) {
        mouseClick(entry(data.selectAll));
        compare(field.selectedText, "Tokyo");
        tryVerify(() => entry(data.selectAll) === null, 2000, "gone once closed");
    }

    function test_textMenuInTheWindow_data() {
        return languages();
    }

    function test_textMenuInTheWindow(data) {
        open(data.language);
        const searchField = items(window.contentItem, (i) => i.placeholder !== undefined && i.input !== undefined
                                                             && i.visible)[0];
        verify(searchField, "the search field");
        rightClickOpensTheMenu(searchField.input, data);
        grab("search-menu-" + data.tag);
        selectAllFromTheMenu(searchField.input, data);

        window.openAdd();
        const add = child("addConfigDialog");
        tryCompare(add, "opened", true);
        const text = items(popupLayer(), (i) => i.objectName === "configText" && i.visible)[0];
        verify(text, "the add dialog's text area");
        rightClickOpensTheMenu(text, data);
        grab("add-dialog-menu-" + data.tag);
        selectAllFromTheMenu(text, data);
    }

    function test_textMenuOnThePasteCard_data() {
        return languages();
    }

    // The first launch's card shows only without data.
    function test_textMenuOnThePasteCard(data) {
        TestSupport.clearData();
        App.settings.desktop_onboarded = false;
        open(data.language);
        tryCompare(child("pasteCard"), "visible", true);
        const field = child("pasteField");
        rightClickOpensTheMenu(field, data);
        grab("paste-card-menu-" + data.tag);
        selectAllFromTheMenu(field, data);
    }
}
