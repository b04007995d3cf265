import QtQuick
import Tavrine

// The main action: a filled pill in the accent colour.
Rectangle {
    id: button

    property string text
    property string icon
    // Takes the place of the item's own flag: the look dims and the pointer
    // area turns off, while the item itself stays enabled.
    property bool enabled: true
    readonly property color labelColor: enabled ? Theme.inkOnPrimary : Theme.alpha(Theme.ink, 0.38)

    signal clicked()

    implicitWidth: Math.max(120, label.implicitWidth + (icon !== "" ? 24 : 0) + 44)
    implicitHeight: Theme.buttonHeight
    radius: height / 2
    color: !enabled ? Theme.alpha(Theme.ink, 0.12)
         : area.pressed ? Qt.darker(Theme.primary, 1.15)
         : area.containsMouse ? Qt.darker(Theme.primary, 1.07)
         : Theme.primary
    scale: enabled && area.pressed ? 0.97 : 1

    Behavior on color {
        ColorAnimation { duration: 120 }
    }
    Behavior on scale {
        NumberAnimation { duration: 120 }
    }

    Row {
        anchors.centerIn: parent
        width: Math.min(implicitWidth, Math.max(0, button.width - 32))
        spacing: 8

        MorphIcon {
            width: 16
            height: 16
            anchors.verticalCenter: parent.verticalCenter
            visible: button.icon !== ""
            icon: button.icon
            color: button.labelColor
        }

        TText {
            id: label
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(0, Math.min(implicitWidth, button.width - 32 - (button.icon !== "" ? 24 : 0)))
            text: button.text
            font.pixelSize: 14
            font.weight: Font.Medium
            color: button.labelColor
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
