import QtQuick
import Tavrine

// One row of a menu: a plain item (with an optional icon), a choice (with
// an accent bar on the current one) or a destructive item.
Rectangle {
    id: entry

    property string text
    property string icon
    property bool danger: false
    // Takes the place of the item's own flag: dims the row, turns off its pointer.
    property bool enabled: true
    property var selected: undefined
    readonly property color content: !enabled ? Theme.alpha(Theme.ink, 0.38) : danger ? Theme.error : Theme.ink
    readonly property bool marked: selected !== undefined || icon !== ""

    signal triggered()

    width: parent ? parent.width : 180
    height: 32
    radius: Theme.controlRadius
    color: area.containsMouse && enabled ? Theme.alpha(Theme.ink, 0.08) : "transparent"

    Behavior on color {
        ColorAnimation { duration: 100 }
    }

    Rectangle {
        x: 10
        anchors.verticalCenter: parent.verticalCenter
        width: 3
        height: 14
        radius: 2
        visible: entry.selected !== undefined
        color: entry.selected === true ? Theme.primary : "transparent"
    }

    MorphIcon {
        x: 10
        anchors.verticalCenter: parent.verticalCenter
        width: 16
        height: 16
        visible: entry.selected === undefined && entry.icon !== ""
        icon: entry.icon
        color: entry.danger || !entry.enabled ? entry.content : Theme.inkMuted
    }

    TText {
        x: entry.marked ? 36 : 10
        width: entry.width - x - 10
        anchors.verticalCenter: parent.verticalCenter
        text: entry.text
        color: entry.content
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        enabled: entry.enabled
        acceptedButtons: Qt.LeftButton
        cursorShape: Qt.PointingHandCursor
        onClicked: entry.triggered()
    }
}
