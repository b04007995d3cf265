import QtQuick
import Tavrine

// Stands in for a section's page until the page itself is built: its
// title and a line saying what it will hold.
Item {
    id: placeholder

    property string title
    property string note

    clip: true

    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 56, 420)
        spacing: 8

        TText {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: placeholder.title
            font.pixelSize: 22
            font.weight: Font.DemiBold
        }

        TText {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: placeholder.note
            color: Theme.inkMuted
            wrapMode: Text.Wrap
            elide: Text.ElideNone
        }
    }
}
