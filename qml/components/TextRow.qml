import QtQuick
import Tavrine

// A row with a field for a short text or number.
SettingRow {
    id: row

    property alias value: field.text
    property alias placeholder: field.placeholder
    property alias numeric: field.numeric
    property alias fieldWidth: field.implicitWidth

    signal edited(string value)

    InlineField {
        id: field
        anchors.verticalCenter: parent.verticalCenter
        enabled: row.enabled
        onEdited: (value) => row.edited(value)
    }
}
