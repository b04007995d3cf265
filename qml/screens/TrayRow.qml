import QtQuick
import Tavrine

// One row of the tray menu: a leading flag or icon, the label, an optional
// count and chevron, and the server's delay at the end.
Item {
    id: row

    property string text
    property string icon
    property string flag
    property bool showFlag: false
    property bool chosen: false
    property bool danger: false
    property bool bold: false
    property bool opens: false
    property string trailingText
    property string pingId
    readonly property var ping: (App.pingRevision, pingId !== "" ? App.pingOf(pingId) : undefined)
    readonly property bool measured: pingId !== "" && ping !== undefined

    signal clicked()

    implicitHeight: 34
    height: 34

    Rectangle {
        anchors.fill: parent
        radius: 6
        // At once: a fade left a trail of lit rows behind the pointer.
        color: row.chosen ? Theme.surfaceContainerHighest
                          : hover.containsMouse ? Theme.surfaceContainerHigh : "transparent"
    }

    FlagBadge {
        x: 8
        anchors.verticalCenter: parent.verticalCenter
        size: 18
        code: row.flag
        visible: row.showFlag
    }

    MorphIcon {
        x: 8
        anchors.verticalCenter: parent.verticalCenter
        width: 16
        height: 16
        icon: row.icon
        color: row.danger ? Theme.error : Theme.inkMuted
        visible: !row.showFlag
    }

    TText {
        objectName: "rowLabel"
        anchors.left: parent.left
        anchors.leftMargin: 36
        anchors.right: trailing.left
        anchors.rightMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        text: row.text
        font.weight: row.bold ? Font.DemiBold : Font.Normal
        color: row.danger ? Theme.error : Theme.ink
    }

    Row {
        id: trailing
        anchors.right: slot.left
        anchors.rightMargin: row.opens ? 4 : 0
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4

        TText {
            anchors.verticalCenter: parent.verticalCenter
            visible: row.trailingText !== ""
            text: row.trailingText
            font.pixelSize: 11
            color: Theme.inkMuted
        }

        MorphIcon {
            anchors.verticalCenter: parent.verticalCenter
            width: 14
            height: 14
            visible: row.opens
            icon: "ChevronRight"
            color: Theme.inkMuted
        }
    }

    Item {
        id: slot
        objectName: "delaySlot"
        anchors.right: parent.right
        anchors.rightMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        height: 18
        width: !row.measured ? 0 : delay.asIcon ? 18 : Math.max(18, Theme.pingSlot)

        PingIcon {
            anchors.centerIn: parent
            width: 18
            height: 18
            dots: 48
            dotScale: 2.4
            color: Theme.ink
            active: row.measured && row.ping === -2
        }

        PingLabel {
            id: delay
            anchors.centerIn: parent
            profileId: row.pingId
            value: typeof row.ping === "number" ? row.ping : -1
            visible: row.measured && row.ping !== -2
        }
    }

    MouseArea {
        id: hover
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: row.clicked()
    }
}
