import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Tavrine

// The dialog card: centred over the dimmed window, an optional title, a
// body that scrolls when the card would not fit and a row of buttons at
// the bottom right. Everything declared inside goes into the body.
Popup {
    id: dialog

    property string title
    default property alias content: body.data
    property alias buttons: buttonsRow.data
    property int cardWidth: 460
    readonly property real maxCardHeight: parent ? Math.max(0, parent.height - 32) : 600

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    modal: true
    focus: true
    padding: 24
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    width: parent ? Math.min(cardWidth, Math.max(0, parent.width - 32)) : cardWidth
    height: Math.min(maxCardHeight, contentColumn.implicitHeight + topPadding + bottomPadding)

    T.Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, 0.55)
    }

    background: Rectangle {
        radius: 28
        color: Theme.panel
        border.width: 1
        border.color: Theme.outlineVariant
    }

    // Declared as the content rather than as contentItem, which the
    // toolkit would create late and which may not hold ids.
    contentData: [
        Column {
            id: contentColumn
            objectName: "contentColumn"
            width: dialog.availableWidth
            spacing: 16

            TText {
                id: heading
                objectName: "heading"
                width: parent.width
                visible: dialog.title !== ""
                text: dialog.title
                font.pixelSize: 20
                font.weight: Font.DemiBold
                wrapMode: Text.Wrap
                elide: Text.ElideNone
            }

            Flickable {
                id: dialogFlick
                objectName: "dialogFlick"
                width: parent.width
                height: Math.min(body.implicitHeight,
                                 Math.max(0, dialog.maxCardHeight - dialog.topPadding - dialog.bottomPadding
                                             - (heading.visible ? heading.implicitHeight + 16 : 0)
                                             - (buttonsRow.visible ? buttonsRow.implicitHeight + 16 : 0)))
                clip: true
                contentWidth: width
                contentHeight: body.implicitHeight
                interactive: contentHeight > height
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}

                SmoothWheel {
                    flickable: dialogFlick
                }

                Column {
                    id: body
                    objectName: "body"
                    width: dialogFlick.width
                    spacing: 8
                }
            }

            Row {
                id: buttonsRow
                objectName: "buttonsRow"
                anchors.right: parent.right
                spacing: 8
                visible: children.length > 0
            }
        }
    ]

    enter: Transition {
        ParallelAnimation {
            NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 180 }
            NumberAnimation { property: "scale"; from: 0.94; to: 1; duration: 320; easing.type: Easing.OutBack; easing.overshoot: 1.1 }
        }
    }

    exit: Transition {
        ParallelAnimation {
            NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 140 }
            NumberAnimation { property: "scale"; from: 1; to: 0.96; duration: 160 }
        }
    }
}
