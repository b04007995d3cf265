import QtQuick
import Tavrine

// A square button, transparent until hovered, holding one stroke icon or
// any content (a spinning icon, a delay orb, the menu it opens), with a
// hover tip. A click anywhere on it is the button's.
Item {
    id: button

    property string icon
    property string tooltip
    // Takes the place of the item's own flag: the icon fades and the
    // pointer area turns off, while the item and its content stay enabled.
    property bool enabled: true
    property color iconColor: Theme.inkMuted
    property int iconSize: Theme.iconSize
    readonly property bool hovered: area.containsMouse
    default property alias content: contentItem.data

    signal clicked()

    onTooltipChanged: {
        if (hovered && tooltip !== "")
            tipLoader.active = true;
    }

    implicitWidth: Theme.iconButton
    implicitHeight: Theme.iconButton

    Rectangle {
        anchors.fill: parent
        radius: Theme.controlRadius
        color: button.hovered && button.enabled ? Theme.alpha(Theme.ink, 0.08) : "transparent"

        Behavior on color {
            ColorAnimation { duration: 120 }
        }
    }

    MorphIcon {
        anchors.centerIn: parent
        width: button.iconSize
        height: button.iconSize
        visible: button.icon !== ""
        icon: button.icon
        color: button.enabled ? button.iconColor : Theme.alpha(button.iconColor, 0.4)
    }

    Item {
        id: contentItem
        anchors.fill: parent
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        enabled: button.enabled
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
        onContainsMouseChanged: {
            if (containsMouse && button.tooltip !== "")
                tipLoader.active = true;
        }
    }

    // Made on the first hover and kept: a list holds many buttons, and few
    // are ever pointed at. It turns visible only once made, so it waits
    // its delay like any tip.
    Loader {
        id: tipLoader
        objectName: "tipLoader"
        anchors.fill: parent
        active: false
        sourceComponent: Tip {
            text: button.tooltip
            shown: tipLoader.status === Loader.Ready && button.tooltip !== "" && button.hovered
        }
    }
}
