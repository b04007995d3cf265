import QtQuick
import Tavrine

// One choice of a radio list: a ring that fills from its middle while the
// choice is the current one, a title, an optional subtitle and a slot for
// extra items at the right. It never sets `selected`; the page binds it,
// which alone makes the choices of a list exclusive.
Rectangle {
    id: row

    property string title
    property string subtitle
    property bool selected: false
    default property alias trailing: trailingRow.data

    signal clicked()

    function request() {
        if (enabled)
            clicked();
    }

    width: parent ? parent.width : 0
    implicitHeight: Math.max(Theme.rowHeight, textColumn.height + 12)
    height: implicitHeight
    color: mouse.containsMouse && enabled ? Theme.tileHover : Theme.tile
    activeFocusOnTab: true

    Accessible.role: Accessible.RadioButton
    Accessible.name: title
    Accessible.checkable: true
    Accessible.checked: selected
    Accessible.onPressAction: request()

    Keys.onSpacePressed: (event) => {
        event.accepted = true;
        request();
    }

    Behavior on color {
        ColorAnimation { duration: 160 }
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        enabled: row.enabled
        hoverEnabled: true
        acceptedButtons: Qt.LeftButton
        cursorShape: Qt.PointingHandCursor
        onClicked: row.clicked()
    }

    RadioMark {
        x: 16
        anchors.verticalCenter: parent.verticalCenter
        selected: row.selected
        active: row.enabled
    }

    Column {
        id: textColumn
        x: 46
        width: Math.max(0, trailingRow.x - 8 - x)
        anchors.verticalCenter: parent.verticalCenter

        TText {
            width: parent.width
            text: row.title
            font.pixelSize: 14
            wrapMode: Text.Wrap
            elide: Text.ElideNone
            color: row.enabled ? Theme.ink : Theme.inkMuted
        }

        TText {
            width: parent.width
            visible: row.subtitle !== ""
            text: row.subtitle
            font.pixelSize: 12
            wrapMode: Text.Wrap
            elide: Text.ElideNone
            color: Theme.inkMuted
        }
    }

    Row {
        id: trailingRow
        x: row.width - 8 - width
        anchors.verticalCenter: parent.verticalCenter
    }
}
