import QtQuick
import QtQuick.Controls.Basic
import Tavrine

// Edits a server's engine configuration; the window opens it with
// openFor(). Nothing is stored until the engine has accepted the text, so
// a refused edit keeps the server as it was.
Dialog {
    id: dialog

    property string profileId
    property string problem
    property bool saving: false

    function openFor(id) {
        profileId = id;
        problem = "";
        saving = false;
        nameField.text = App.profileName(id);
        nameField.input.text = nameField.text;
        area.text = App.editableJson(id);
        open();
    }

    function save() {
        const text = area.text.trim();
        try {
            const parsed = JSON.parse(text);
            if (parsed === null || typeof parsed !== "object" || Array.isArray(parsed))
                throw new Error("not an object");
        } catch (e) {
            problem = Theme.tr("Неверный JSON", "Invalid JSON");
            return;
        }
        problem = "";
        saving = true;
        App.saveProfileJson(profileId, nameField.input.text.trim(), text);
    }

    cardWidth: 640
    title: Theme.tr("Редактор сервера", "Server editor")
    closePolicy: saving ? Popup.NoAutoClose : (Popup.CloseOnEscape | Popup.CloseOnPressOutside)

    Connections {
        target: App
        function onProfileSaved(id, error) {
            if (id !== dialog.profileId || !dialog.saving)
                return;
            dialog.saving = false;
            if (error !== "") {
                dialog.problem = error;
                return;
            }
            App.showMessage(Theme.tr("Сервер сохранён", "Server saved"));
            dialog.close();
        }
    }

    TText {
        text: Theme.tr("Название", "Name")
        color: Theme.inkMuted
        font.pixelSize: 12
    }

    InlineField {
        id: nameField
        objectName: "nameField"
        width: parent ? parent.width : 0
    }

    TText {
        text: Theme.tr("Конфигурация JSON", "JSON configuration")
        color: Theme.inkMuted
        font.pixelSize: 12
    }

    Rectangle {
        width: parent ? parent.width : 0
        height: 340
        radius: Theme.controlRadius
        color: Theme.surfaceContainerLowest
        border.width: 1
        border.color: dialog.problem !== "" ? Theme.error
                      : area.activeFocus ? Theme.alpha(Theme.primary, 0.6) : Theme.outlineVariant

        ScrollView {
            anchors.fill: parent
            anchors.margins: 2

            TextArea {
                id: area
                objectName: "jsonEditor"
                wrapMode: TextEdit.NoWrap
                color: Theme.ink
                selectionColor: Theme.alpha(Theme.primary, 0.35)
                font.family: Theme.mono
                font.pixelSize: 12
                background: null
                onTextChanged: dialog.problem = ""
            }
        }
    }

    TText {
        objectName: "problem"
        width: parent ? parent.width : 0
        visible: dialog.problem !== ""
        text: dialog.problem
        color: Theme.error
        wrapMode: Text.Wrap
        elide: Text.ElideNone
    }

    buttons: [
        TextAction {
            text: Theme.tr("Отмена", "Cancel")
            onClicked: dialog.close()
        },
        PrimaryButton {
            objectName: "saveButton"
            text: dialog.saving ? Theme.tr("Проверка…", "Checking…") : Theme.tr("Сохранить", "Save")
            enabled: !dialog.saving && area.text.trim() !== ""
            onClicked: dialog.save()
        }
    ]
}
