import QtQuick
import Tavrine

// A further action: a pill in the card colour with a thin outline, most
// with an icon in the muted colour.
Rectangle {
    id: button

    property string text
    property string icon
    // Takes the place of the item's own flag: the button fades and its
    // pointer area turns off, while the item itself stays enabled.
    property bool enabled: true
    readonly property int iconRoom: icon !== "" ? 26 : 0

    signal clicked()

    implicitWidth: label.implicitWidth + iconRoom + 36
    implicitHeight: Theme.buttonHeight
    radius: height / 2
    color: area.containsMouse ? Theme.tileHover : Theme.tile
    border.width: 1
    border.color: Theme.outlineVariant
    opacity: enabled ? 1 : 0.5

    Behavior on color {
        ColorAnimation { duration: 120 }
    }

    Row {
        anchors.centerIn: parent
        width: Math.min(implicitWidth, Math.max(0, button.width - 32))
        spacing: 10

        MorphIcon {
            width: 16
            height: 16
            anchors.verticalCenter: parent.verticalCenter
            visible: button.icon !== ""
            icon: button.icon
            color: Theme.inkMuted
        }

        TText {
            id: label
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(0, Math.min(implicitWidth, button.width - 32 - button.iconRoom))
            text: button.text
            font.pixelSize: 14
        }
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        enabled: button.enabled
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
