import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Tavrine

// The dialog frame, the confirmation dialog and the text-field menu.
Item {
    id: root
    width: 800
    height: 600

    Component {
        id: confirmComponent
        ConfirmDialog {
            title: "Delete it?"
            text: "It goes for good."
        }
    }

    Component {
        id: dialogComponent
        Dialog {}
    }

    Component {
        id: tallComponent
        Dialog {
            title: "Tall"
            Repeater {
                model: 40
                Rectangle {
                    width: 100
                    height: 40
                }
            }
            buttons: [
                TextAction {
                    text: "Close"
                }
            ]
        }
    }

    Component {
        id: fieldComponent
        TextField {
            text: "secret"
        }
    }

    Component {
        id: menuComponent
        TextEditMenu {}
    }

    Component {
        id: iconComponent
        MorphIcon {}
    }

    SignalSpy {
        id: confirmedSpy
        signalName: "confirmed"
    }

    TestCase {
        name: "Controls"
        when: windowShown

        function init() {
            App.settings.language = "ENGLISH";
            confirmedSpy.clear();
        }

        function test_confirmDialog() {
            const dialog = createTemporaryObject(confirmComponent, root);
            confirmedSpy.target = dialog;
            compare(dialog.confirmText, "Delete");
            dialog.open();
            tryCompare(dialog, "opened", true);
            keyClick(Qt.Key_Escape);
            tryCompare(dialog, "visible", false);
            compare(confirmedSpy.count, 0);

            dialog.open();
            tryCompare(dialog, "opened", true);
            const confirm = findButton(dialog.contentItem, "Delete");
            mouseClick(confirm);
            compare(confirmedSpy.count, 1);
            tryCompare(dialog, "visible", false);

            dialog.open();
            tryCompare(dialog, "opened", true);
            mouseClick(findButton(dialog.contentItem, "Cancel"));
            tryCompare(dialog, "visible", false);
            compare(confirmedSpy.count, 1);
        }

        function findButton(item, text) {
            if (item.text === text && item.clicked !== undefined)
                return item;
            for (let i = 0; i < item.children.length; ++i) {
                const found = findButton(item.children[i], text);
                if (found)
                    return found;
            }
            return null;
        }

        function test_emptyDialogClosesUp() {
            const dialog = createTemporaryObject(dialogComponent, root);
            dialog.open();
            tryCompare(dialog, "opened", true);
            compare(dialog.width, 460);
            compare(dialog.height, 48); // paddings only: no title, body or buttons
        }

        function test_tallBodyScrollsAndKeepsTitleAndButtons() {
            const dialog = createTemporaryObject(tallComponent, root);
            dialog.open();
            tryCompare(dialog, "opened", true);
            const overlay = dialog.parent;
            compare(dialog.height, overlay.height - 32);
            const button = findButton(dialog.contentItem, "Close");
            const bottom = button.mapToItem(overlay, 0, button.height).y;
            verify(bottom <= overlay.height - 16, "the buttons stay on the card");
        }

        function test_narrowWindowNarrowsTheCard() {
            const dialog = createTemporaryObject(dialogComponent, root, { cardWidth: 2000 });
            dialog.open();
            tryCompare(dialog, "opened", true);
            compare(dialog.width, dialog.parent.width - 32);
        }

        function rows(menu) {
            const found = [];
            const visit = item => {
                for (let i = 0; i < item.children.length; ++i) {
                    const c = item.children[i];
                    if (c.triggered !== undefined) {
                        if (c.visible && c.height > 0)
                            found.push(c.text + (c.enabled ? "" : " (off)"));
                    } else {
                        visit(c);
                    }
                }
            };
            visit(menu.contentItem);
            return found;
        }

        function test_textMenuRows_data() {
            return [
                { tag: "editable, nothing selected", readOnly: false, password: false, select: false,
                  rows: ["Cut (off)", "Copy (off)", "Paste", "Select all"] },
                { tag: "editable, selected", readOnly: false, password: false, select: true,
                  rows: ["Cut", "Copy", "Paste", "Select all"] },
                { tag: "read-only", readOnly: true, password: false, select: true,
                  rows: ["Copy", "Select all"] },
                { tag: "password", readOnly: false, password: true, select: true,
                  rows: ["Cut (off)", "Copy (off)", "Paste", "Select all"] }
            ];
        }

        function test_textMenuRows(data) {
            const field = createTemporaryObject(fieldComponent, root);
            field.readOnly = data.readOnly;
            if (data.password)
                field.echoMode = TextInput.Password;
            if (data.select)
                field.selectAll();
            const menu = menuComponent.createObject(field, { target: field }) as TextEditMenu;
            // Paste depends on the clipboard; give it something to paste.
            const withPaste = data.rows.map(r => r === "Paste" && !field.canPaste ? "Paste (off)" : r);
            menu.open();
            tryCompare(menu, "opened", true);
            compare(rows(menu), withPaste);
            menu.close();
        }

        function test_iconTextureFollowsTheZoom_data() {
            return [
                { tag: "16 at 100", side: 16, scale: 100, texture: 16 },
                { tag: "16 at 125", side: 16, scale: 125, texture: 20 },
                { tag: "16 at 150", side: 16, scale: 150, texture: 24 },
                { tag: "16 at 50", side: 16, scale: 50, texture: 8 },
                { tag: "17 at 110 rounds up", side: 17, scale: 110, texture: 19 },
                { tag: "13.64 at 100", side: 13.64, scale: 100, texture: 14 },
                { tag: "empty", side: 0, scale: 150, texture: 0 }
            ];
        }

        function test_iconTextureFollowsTheZoom(data) {
            App.settings.desktop_ui_scale = data.scale;
            const icon = createTemporaryObject(iconComponent, root, { width: data.side, height: data.side });
            compare(icon.textureSize, Qt.size(data.texture, data.texture));
            App.settings.desktop_ui_scale = 100;
        }

        function test_textMenuCopiesAndPastes() {
            const field = createTemporaryObject(fieldComponent, root, { text: "alpha" });
            field.selectAll();
            let menu = menuComponent.createObject(field, { target: field }) as TextEditMenu;
            menu.open();
            menu.act(t => t.copy());
            field.text = "";
            menu = menuComponent.createObject(field, { target: field }) as TextEditMenu;
            menu.open();
            menu.act(t => t.paste());
            compare(field.text, "alpha");
            verify(field.activeFocus);
        }
    }
}
