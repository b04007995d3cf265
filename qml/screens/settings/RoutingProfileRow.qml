import QtQuick
import Tavrine

// One routing profile in a list: its name, a spinner while its geo files
// download, a red mark when their download failed, and optionally the radio
// that makes it its owner's profile. It acts on nothing itself: the page
// that holds it answers its requests.
Rectangle {
    id: row

    property string title
    property bool radio: false
    property bool selected: false
    property bool selectable: true
    property bool downloading: false
    property bool failed: false
    property bool deletable: true

    signal openRequested()
    signal selectRequested()
    signal deleteRequested()

    width: parent ? parent.width : 0
    height: Theme.rowHeight
    color: area.containsMouse ? Theme.tileHover : Theme.tile

    Behavior on color {
        ColorAnimation { duration: 160 }
    }

    MouseArea {
        id: area
        objectName: "profileRowArea"
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        cursorShape: Qt.PointingHandCursor
        onClicked: (mouse) => {
            if (mouse.button !== Qt.RightButton) {
                row.openRequested();
            } else if (row.deletable) {
                menu.x = mouse.x;
                menu.y = mouse.y;
                menu.open();
            }
        }
    }

    Item {
        id: radioArea
        objectName: "profileRadio"
        visible: row.radio
        width: row.radio ? 46 : 0
        height: row.height
        opacity: row.selectable ? 1 : 0.5

        RadioMark {
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            selected: row.selected
        }

        // Above the row's area: a click on a working radio selects and
        // does not open; a dead one lets the click through to the row.
        MouseArea {
            anchors.fill: parent
            enabled: row.selectable
            acceptedButtons: Qt.LeftButton
            cursorShape: Qt.PointingHandCursor
            onClicked: row.selectRequested()
        }
    }

    TText {
        x: row.radio ? radioArea.width : 16
        width: Math.max(0, icons.x - 8 - x)
        anchors.verticalCenter: parent.verticalCenter
        text: row.title
        font.pixelSize: 14
        opacity: row.radio && !row.selectable ? 0.5 : 1
    }

    Row {
        id: icons
        x: row.width - 16 - width
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8

        MorphIcon {
            width: 16
            height: 16
            visible: row.downloading
            icon: "LoaderCircle"
            color: Theme.inkMuted

            RotationAnimation on rotation {
                running: row.downloading
                from: 0
                to: 360
                duration: 900
                loops: Animation.Infinite
            }
        }
        MorphIcon {
            objectName: "failedMark"
            width: 16
            height: 16
            visible: row.failed && !row.downloading
            icon: "Info"
            color: Theme.error
        }
        MorphIcon {
            width: 16
            height: 16
            icon: "ChevronRight"
            color: Theme.inkMuted
        }
    }

    AppMenu {
        id: menu
        objectName: "profileMenu"

        MenuEntry {
            text: Theme.tr("Удалить", "Delete")
            icon: "Trash"
            danger: true
            onTriggered: {
                menu.close();
                row.deleteRequested();
            }
        }
    }
}
