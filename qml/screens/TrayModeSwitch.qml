import QtQuick
import Tavrine

// The tunnel mode as two halves that switch the system proxy and the TUN
// independently (both on is MIXED). The mode is written only through
// App.setTunnelMode, which also restarts a running connection.
Rectangle {
    id: modeSwitch

    property bool usesTun: false
    property bool setsProxy: false
    property string providerName

    component Half: Rectangle {
        id: half

        property string label
        property bool on: false

        signal clicked()

        width: (modeSwitch.width - 6 - 3) / 2
        height: 30
        radius: 6
        color: on ? Theme.surfaceContainerHighest : "transparent"

        Behavior on color {
            ColorAnimation { duration: 180 }
        }

        TText {
            anchors.centerIn: parent
            text: half.label
            font.pixelSize: 12
            color: half.on ? Theme.ink : Theme.inkMuted
        }

        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: half.clicked()
        }
    }

    height: 36
    radius: 8
    color: Theme.surfaceContainerLow

    Row {
        x: 3
        y: 3
        spacing: 3

        Half {
            objectName: "proxyHalf"
            label: Theme.tr("Прокси", "Proxy")
            on: modeSwitch.setsProxy
            onClicked: App.setTunnelMode(modeSwitch.usesTun, !modeSwitch.setsProxy)
        }

        Half {
            objectName: "tunHalf"
            label: modeSwitch.providerName
            on: modeSwitch.usesTun
            onClicked: App.setTunnelMode(!modeSwitch.usesTun, modeSwitch.setsProxy)
        }
    }
}
