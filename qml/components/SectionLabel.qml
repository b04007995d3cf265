import QtQuick
import Tavrine

// A category's title above its card, in the accent gradient when the
// palette has one, with a slot at its right end for the category's own
// buttons (as a rule a "more" button with the category's menu).
Item {
    id: root

    property alias text: title.text
    default property alias trailing: trailingRow.data

    width: parent ? parent.width : 0
    implicitHeight: 50
    height: implicitHeight

    AccentText {
        id: title
        anchors.left: parent.left
        anchors.leftMargin: 4
        anchors.right: trailingRow.left
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 8
        font.pixelSize: 14
        font.weight: Font.DemiBold
    }

    Row {
        id: trailingRow
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.verticalCenterOffset: 6
    }
}
