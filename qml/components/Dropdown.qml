import QtQuick
import Tavrine

// A box that shows the current value and opens a menu of the values on
// offer. It never changes `current` itself: a choice comes out as
// picked(value), and the owner's binding brings it back.
Rectangle {
    id: box

    property var options: []
    property var current
    property var labelOf: (value) => value
    // Takes the place of the item's own flag: it sets the look and the
    // mouse area only.
    property bool enabled: true
    readonly property bool menuOpen: menu.opened

    signal picked(var value)

    function labelText(value) {
        const toText = labelOf;
        const label = toText(value);
        return label === null || label === undefined ? "" : String(label);
    }

    implicitWidth: 210
    implicitHeight: Theme.controlHeight
    radius: Theme.controlRadius
    color: Theme.alpha(Theme.surfaceContainerHighest, enabled ? 1 : 0.5)

    TText {
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.right: chevron.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        text: box.labelText(box.current)
        color: box.enabled ? Theme.ink : Theme.inkMuted
    }

    MorphIcon {
        id: chevron
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        width: 14
        height: 14
        color: Theme.inkMuted
        icon: menu.opened ? "ChevronUp" : "ChevronDown"
    }

    MouseArea {
        anchors.fill: parent
        enabled: box.enabled
        cursorShape: Qt.PointingHandCursor
        onClicked: menu.toggle()
    }

    AppMenu {
        id: menu
        minWidth: Math.max(160, Math.floor(box.width))

        Repeater {
            model: box.options

            MenuEntry {
                required property var modelData

                text: box.labelText(modelData)
                selected: modelData === box.current
                onTriggered: {
                    menu.close();
                    box.picked(modelData);
                }
            }
        }
    }
}
