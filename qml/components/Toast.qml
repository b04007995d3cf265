import QtQuick
import Tavrine

// The window's one transient notice: the controller's message on a card
// in the inverse colours that springs up from the bottom and sinks back
// when the message is cleared, keeping its last text while it sinks.
Item {
    id: toast

    readonly property string message: App.message
    property string shown
    readonly property bool visibleNow: message !== ""

    onMessageChanged: {
        if (message !== "")
            shown = message;
    }

    width: card.width
    height: card.height
    visible: card.opacity > 0

    Rectangle {
        id: card
        width: Math.min(560, label.implicitWidth + 40)
        height: label.implicitHeight + 22
        radius: 10
        color: Theme.inverseSurface
        y: toast.visibleNow ? 0 : 90
        opacity: toast.visibleNow ? 1 : 0

        Behavior on y {
            SpringAnimation { spring: 3.2; damping: 0.28; epsilon: 0.2 }
        }
        Behavior on opacity {
            NumberAnimation { duration: 180 }
        }

        TText {
            id: label
            anchors.centerIn: parent
            width: Math.min(implicitWidth, 520)
            text: toast.shown
            color: Theme.inverseInk
            wrapMode: Text.Wrap
            elide: Text.ElideNone
            horizontalAlignment: Text.AlignHCenter
        }

        MouseArea {
            anchors.fill: parent
            enabled: toast.visibleNow
            onClicked: App.consumeMessage()
        }
    }
}
