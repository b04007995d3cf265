import QtQuick
import Tavrine

// A row with a drop-down box; a narrow row stacks it under the texts and,
// narrower still, shrinks it to the row less its margins.
SettingRow {
    id: row

    property alias options: dropdown.options
    property alias current: dropdown.current
    property alias labelOf: dropdown.labelOf
    property alias boxWidth: dropdown.implicitWidth

    signal picked(var value)

    Dropdown {
        id: dropdown
        anchors.verticalCenter: parent.verticalCenter
        width: Math.min(implicitWidth, Math.max(0, row.width - 32))
        enabled: row.enabled
        onPicked: (value) => row.picked(value)
    }
}
