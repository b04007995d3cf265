import QtQuick
import QtQuick.Controls.Basic
import Tavrine

// Adds a subscription or a configuration from pasted text. The window
// opens it with openAdd() (or openEdit() for a subscription) and moves to
// the servers section when it submits.
Dialog {
    id: dialog

    property string editId

    signal addSubscription(string url, string name, bool hideSettings, bool allowInsecure)
    signal addConfig(string text)

    function openAdd() {
        editId = "";
        field.text = "";
        open();
    }

    function openEdit(id) {
        editId = id;
        open();
    }

    function submit() {
        const text = field.text.trim();
        if (text === "")
            return;
        close();
        if (/^https?:\/\//i.test(text) && text.indexOf("\n") < 0)
            addSubscription(text, "", false, false);
        else
            addConfig(text);
    }

    title: Theme.tr("Добавить конфигурацию", "Add configuration")

    TText {
        width: parent ? parent.width : 0
        text: Theme.tr("Ссылка на подписку, ссылки на серверы или конфигурация JSON.",
                       "A subscription link, server links or a JSON configuration.")
        color: Theme.inkMuted
        wrapMode: Text.Wrap
        elide: Text.ElideNone
    }

    Rectangle {
        width: parent ? parent.width : 0
        height: 120
        radius: Theme.controlRadius
        color: Theme.surfaceContainerLowest
        border.width: 1
        border.color: field.activeFocus ? Theme.alpha(Theme.primary, 0.6) : Theme.outlineVariant

        ScrollView {
            anchors.fill: parent
            anchors.margins: 2

            TextArea {
                id: field
                wrapMode: TextEdit.WrapAnywhere
                color: Theme.ink
                font.family: Theme.mono
                font.pixelSize: 13
                background: null
            }
        }
    }

    buttons: [
        TextAction {
            text: Theme.tr("Отмена", "Cancel")
            onClicked: dialog.close()
        },
        PrimaryButton {
            text: Theme.tr("Добавить", "Add")
            enabled: field.text.trim() !== ""
            onClicked: dialog.submit()
        }
    ]
}
