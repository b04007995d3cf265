import QtQuick
import Tavrine

// A line of a settings card: a title with an optional subtitle at the left
// and the row's controls at the right, stacked under the texts when the
// row is too narrow. It paints the card colour itself, tinted while the
// pointer is over a clickable row.
Rectangle {
    id: row

    property string title
    property string subtitle
    property bool danger: false
    // Takes the place of the item's own flag: it changes the row's look and
    // click signal only; the row and its controls stay enabled.
    property bool enabled: true
    property bool clickable: false
    default property alias controls: controlsRow.data
    readonly property bool stacked: controlsRow.implicitWidth > 0 && width < controlsRow.implicitWidth + 220

    signal clicked()
    signal disabledClicked()

    width: parent ? parent.width : 0
    implicitHeight: Math.max(Theme.rowHeight, texts.height + 16 + (stacked ? controlsRow.height + 8 : 0))
    height: implicitHeight
    color: mouse.containsMouse && clickable && enabled ? Theme.tileHover : Theme.tile

    Behavior on color {
        ColorAnimation { duration: 160 }
    }

    MouseArea {
        id: mouse
        objectName: "mouse"
        anchors.fill: parent
        enabled: row.clickable
        hoverEnabled: true
        acceptedButtons: Qt.LeftButton
        cursorShape: row.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: {
            if (row.enabled)
                row.clicked();
            else
                row.disabledClicked();
        }
    }

    Column {
        id: texts
        objectName: "texts"
        x: 16
        y: row.stacked ? 8 : Math.round((row.height - height) / 2)
        width: Math.max(0, (row.stacked ? row.width - 16 : controlsRow.x - 12) - x)
        spacing: 2

        TText {
            width: parent.width
            text: row.title
            font.pixelSize: 14
            wrapMode: Text.Wrap
            elide: Text.ElideNone
            color: row.danger ? Theme.error : row.enabled ? Theme.ink : Theme.alpha(Theme.ink, 0.45)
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
        id: controlsRow
        objectName: "controlsRow"
        x: row.width - 16 - width
        y: row.stacked ? texts.y + texts.height + 8 : Math.round((row.height - height) / 2)
        spacing: 8
    }
}
