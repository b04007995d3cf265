import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Window
import Tavrine

// The frame of a page in a section panel: the title (with the parent's
// title as a clickable breadcrumb and room for action buttons) and under
// it a content column that scrolls, cut along the cards' rounded corners
// where it leaves the view. The host sizes the page.
Item {
    id: page

    property string title
    property string parentTitle
    property bool scroll: true
    default property alias content: column.data
    property alias actions: actionsRow.data
    readonly property real contentWidth: width - 56

    signal parentClicked()

    // Layers are sized in device pixels so that the cut stays sharp at
    // every interface zoom and screen scale.
    readonly property real pixelScale: Theme.uiScale * Screen.devicePixelRatio
    readonly property bool rounded: scroll && GraphicsInfo.api !== GraphicsInfo.Software

    Item {
        id: header
        objectName: "header"

        readonly property bool stacked: width < 700 && parentLabel.visible

        x: 28
        y: 22
        width: page.width - 56
        height: Math.max(40, titleLabel.y + titleLabel.implicitHeight, actionsRow.implicitHeight)

        TText {
            id: parentLabel
            objectName: "parentLabel"
            visible: page.parentTitle !== ""
            x: 0
            y: header.stacked ? 0 : 4
            width: Math.min(implicitWidth, header.stacked ? header.width : header.width / 2)
            text: page.parentTitle
            font.pixelSize: header.stacked ? 14 : 26
            font.weight: Font.DemiBold

            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.LeftButton
                cursorShape: Qt.PointingHandCursor
                onClicked: page.parentClicked()
            }
        }

        TText {
            id: separator
            objectName: "separator"
            visible: parentLabel.visible && !header.stacked
            x: parentLabel.width
            y: 4
            text: "  \u203A  "
            font.pixelSize: 24
            color: Theme.inkMuted
        }

        TText {
            id: titleLabel
            objectName: "titleLabel"
            x: parentLabel.visible && !header.stacked ? parentLabel.width + separator.implicitWidth : 0
            y: header.stacked ? parentLabel.height + 6 : 4
            width: Math.max(0, header.width - x - actionsRow.width)
            text: page.title
            font.pixelSize: 26
            font.weight: Font.DemiBold
            wrapMode: Text.Wrap
            elide: Text.ElideNone
            color: parentLabel.visible ? Theme.inkMuted : Theme.ink
        }

        Row {
            id: actionsRow
            objectName: "actionsRow"
            anchors.top: parent.top
            anchors.right: parent.right
            spacing: 4
        }
    }

    Item {
        id: viewport
        objectName: "viewport"

        y: header.y + header.height + 14
        width: page.width
        height: Math.max(0, page.height - y - (page.scroll ? 14 : 0))

        layer.enabled: page.rounded
        layer.textureSize.width: Math.ceil(width * page.pixelScale)
        layer.textureSize.height: Math.ceil(height * page.pixelScale)
        layer.effect: ShaderEffect {
            property Item maskSource: viewportShape
            fragmentShader: "qrc:/qt/qml/Tavrine/shaders/accentmask.frag.qsb"
        }

        // The cut: the content column's extent with the cards' corner
        // radius at its top and bottom. Only its coverage counts.
        Item {
            id: viewportShape
            objectName: "viewportShape"
            anchors.fill: parent
            visible: false
            layer.enabled: true
            layer.smooth: true
            layer.textureSize.width: Math.ceil(width * page.pixelScale)
            layer.textureSize.height: Math.ceil(height * page.pixelScale)

            Rectangle {
                x: 28
                width: viewport.width - 56
                height: viewport.height
                radius: Theme.cardRadius
                color: "black"
            }
        }

        Flickable {
            id: flick
            objectName: "flick"
            anchors.fill: parent
            clip: true
            contentWidth: width
            contentHeight: page.scroll ? column.implicitHeight + 10 : height
            boundsBehavior: Flickable.StopAtBounds
            interactive: page.scroll

            ScrollBar.vertical: ScrollBar {
                id: bar
                objectName: "scrollBar"
                // Outside the rounded cut, along the page's right edge.
                parent: page
                x: page.width - width - 4
                y: viewport.y
                height: viewport.height
                policy: page.scroll && flick.contentHeight > flick.height ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff

                contentItem: Rectangle {
                    implicitWidth: 4
                    radius: 2
                    color: Theme.alpha(Theme.ink, bar.hovered || bar.pressed ? 0.4 : 0.22)
                    opacity: bar.active || bar.hovered || wheel.moving ? 1 : 0

                    Behavior on opacity {
                        NumberAnimation { duration: 250 }
                    }
                }
            }

            SmoothWheel {
                id: wheel
                flickable: flick
            }

            Column {
                id: column
                objectName: "column"
                x: 28
                width: flick.width - 56
                height: page.scroll ? implicitHeight : flick.height

                NumberAnimation on opacity {
                    from: 0
                    to: 1
                    duration: 260
                    easing.type: Easing.OutCubic
                }
            }
        }
    }
}
