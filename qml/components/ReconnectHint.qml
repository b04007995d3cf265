import QtQuick
import Tavrine

// Says that routing changes wait for the next connection, with a button
// that reconnects now; shown while such changes wait and the connection
// is up. Hidden, it takes no room.
Rectangle {
    id: hint

    readonly property bool shown: App.pendingReconnect && App.connection.state === 2

    width: parent ? parent.width : 300
    implicitHeight: shown ? content.height + 20 : 0
    height: implicitHeight
    visible: shown
    radius: Theme.tileRadius
    color: Theme.tile

    Column {
        id: content
        x: 12
        y: 10
        width: hint.width - 24
        spacing: 8

        TText {
            width: parent.width
            text: Theme.tr("Изменения вступят в силу при следующем подключении.", "Changes apply on the next connection.")
            wrapMode: Text.Wrap
            elide: Text.ElideNone
            color: Theme.inkMuted
        }

        SecondaryButton {
            icon: "Refresh"
            text: Theme.tr("Переподключиться сейчас", "Reconnect now")
            onClicked: App.reconnectNow()
        }
    }
}
