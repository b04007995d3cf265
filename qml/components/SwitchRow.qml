import QtQuick
import Tavrine

// A row with a state label and a switch; a click anywhere on it asks for
// the opposite state. It never sets `checked`: the page stores the value
// and the binding brings it back.
SettingRow {
    id: row

    property bool checked: false

    signal toggled(bool value)

    clickable: true
    onClicked: toggled(!checked)

    TText {
        anchors.verticalCenter: parent.verticalCenter
        rightPadding: 2
        text: row.checked ? Theme.tr("Вкл.", "On") : Theme.tr("Выкл.", "Off")
        color: Theme.inkMuted
    }

    TSwitch {
        anchors.verticalCenter: parent.verticalCenter
        checked: row.checked
        enabled: row.enabled
        onToggled: (value) => row.toggled(value)
    }
}
