import QtQuick
import Tavrine

// One account value in a row: a field, a copy button and, for a secret,
// a button that shows it. A secret stays masked until asked for, typed or
// generated alike; copying takes the value either way.
SettingRow {
    id: row

    property string value
    property bool editable: false
    property bool secret: false
    property bool revealed: false
    readonly property alias field: field

    signal edited(string value)

    InlineField {
        id: field
        objectName: "credentialField"
        anchors.verticalCenter: parent.verticalCenter
        implicitWidth: 190
        text: row.value
        input.readOnly: !row.editable
        input.echoMode: row.secret && !row.revealed ? TextInput.Password : TextInput.Normal
        // A small dot, so a generated password's twenty fit the field.
        input.passwordCharacter: "•"
        onEdited: (value) => row.edited(value)
    }

    IconButton {
        objectName: "revealButton"
        anchors.verticalCenter: parent.verticalCenter
        visible: row.secret
        icon: "Eye"
        iconSize: 16
        iconColor: row.revealed ? Theme.primary : Theme.inkMuted
        tooltip: row.revealed ? Theme.tr("Скрыть", "Hide") : Theme.tr("Показать", "Show")
        onClicked: row.revealed = !row.revealed
    }

    IconButton {
        id: copy
        objectName: "copyButton"
        anchors.verticalCenter: parent.verticalCenter
        icon: copied.running ? "Check" : "Copy"
        iconSize: 16
        iconColor: copied.running ? Theme.pingGood : Theme.inkMuted
        tooltip: Theme.tr("Копировать", "Copy")
        onClicked: {
            App.copyText(row.value);
            copied.restart();
        }

        Timer {
            id: copied
            interval: 1500
        }
    }
}
