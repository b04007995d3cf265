import QtQuick
import Tavrine

// A row that opens a page, runs an action or shows a value: the value at
// the right, and a chevron while it opens something. The value is
// selectable only on a row that takes no clicks (a text cursor over a
// clickable row would fight the row's pointing hand).
SettingRow {
    id: row

    property string value
    property bool opens: clickable

    clickable: true

    TextEdit {
        anchors.verticalCenter: parent.verticalCenter
        width: Math.min(implicitWidth, 420)
        visible: row.value !== "" && !row.clickable
        text: row.value
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.NoWrap
        clip: true
        font.family: Theme.font
        font.pixelSize: 13
        color: Theme.inkMuted
        selectionColor: Theme.alpha(Theme.primary, 0.3)
    }

    TText {
        anchors.verticalCenter: parent.verticalCenter
        width: Math.min(implicitWidth, 420)
        visible: row.value !== "" && row.clickable
        text: row.value
        color: Theme.inkMuted
    }

    MorphIcon {
        anchors.verticalCenter: parent.verticalCenter
        width: 16
        height: 16
        visible: row.opens
        icon: "ChevronRight"
        color: Theme.inkMuted
    }
}
