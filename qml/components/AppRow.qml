import QtQuick
import Tavrine

// One program in the per-program lists: its icon, its name and under it
// its path or another note. With `glyph` set it draws that stroke icon
// instead (the add rows). Items declared inside become its children.
Rectangle {
    id: row

    property string name
    property string path
    property string subtitle: path
    property string glyph
    property bool muted: false

    signal clicked(real x)

    width: parent ? parent.width : 0
    implicitHeight: 52
    height: implicitHeight
    color: mouse.containsMouse ? Theme.tileHover : Theme.tile

    Behavior on color {
        ColorAnimation { duration: 160 }
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.LeftButton
        cursorShape: Qt.PointingHandCursor
        onClicked: (event) => row.clicked(event.x)
    }

    // Asked at 32 px whatever the icon file holds, off the interface's
    // thread; glyph rows ask for nothing.
    Image {
        objectName: "programIcon"
        x: 16
        anchors.verticalCenter: parent.verticalCenter
        width: 24
        height: 24
        visible: row.glyph === ""
        source: row.glyph === "" ? "image://appicon/" + encodeURIComponent(row.path) : ""
        sourceSize.width: 32
        sourceSize.height: 32
        asynchronous: true
        smooth: true
    }

    MorphIcon {
        x: 16
        anchors.verticalCenter: parent.verticalCenter
        width: 22
        height: 22
        visible: row.glyph !== ""
        icon: row.glyph
        color: Theme.ink
    }

    Column {
        x: 52
        width: Math.max(0, row.width - 16 - x)
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2

        TText {
            width: parent.width
            text: row.name
            font.pixelSize: 14
            color: row.muted ? Theme.inkMuted : Theme.ink
        }

        TText {
            width: parent.width
            visible: row.subtitle !== ""
            text: row.subtitle
            font.pixelSize: 11
            elide: Text.ElideMiddle
            color: Theme.inkMuted
        }
    }
}
