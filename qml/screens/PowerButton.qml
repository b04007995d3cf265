import QtQuick
import QtQuick.Window
import Tavrine

// The round connect button: rings around a disc with a morphing icon. It
// breathes while the connection comes up or goes down, sends waves out
// while connected, and reports a click on the disc unless it is busy; its
// user decides what the click does.
Item {
    id: button

    property int state_: 0
    readonly property bool connected: state_ === 2
    readonly property bool busy: state_ === 1 || state_ === 3
    readonly property bool accent: Theme.accentGradient
    readonly property color glow: accent ? Theme.primary : Theme.pingGood
    readonly property color ring: connected ? Theme.alpha(glow, 0.6) : Theme.outlineVariant
    property real wave: 0
    readonly property int windowState: Window.window ? Window.window.visibility : Window.Windowed
    property real waves: connected ? 1 : 0

    signal clicked()

    width: 260
    height: 260

    Behavior on waves {
        NumberAnimation { duration: 600 }
    }

    // Steps from the clock, so a stopped timer resumes in phase.
    Timer {
        id: waveTimer
        objectName: "waveTimer"
        interval: 33
        repeat: true
        running: button.connected && button.visible && button.windowState !== Window.Hidden
                 && button.windowState !== Window.Minimized
        onTriggered: button.wave = (Date.now() % 2600) / 2600
    }

    Repeater {
        model: 2

        Rectangle {
            required property int index
            readonly property real t: (button.wave + 0.5 * index) % 1
            anchors.centerIn: parent
            width: 2 * (70 + 60 * t)
            height: width
            radius: width / 2
            color: "transparent"
            border.width: 1.5
            border.color: Theme.alpha(button.glow, (1 - t) * 0.35 * button.waves)
            visible: button.waves > 0
        }
    }

    Rectangle {
        id: outerRing
        objectName: "outerRing"
        anchors.centerIn: parent
        width: 230
        height: 230
        radius: width / 2
        color: "transparent"
        border.width: 1
        border.color: button.ring

        Behavior on border.color {
            ColorAnimation { duration: 400 }
        }

        SequentialAnimation on scale {
            id: breath
            running: button.busy
            loops: Animation.Infinite
            NumberAnimation { from: 0.96; to: 1.04; duration: 1400; easing.type: Easing.InOutSine }
            NumberAnimation { from: 1.04; to: 0.96; duration: 1400; easing.type: Easing.InOutSine }
            onRunningChanged: {
                if (!running)
                    outerRing.scale = 1;
            }
        }
    }

    Rectangle {
        objectName: "bezel"
        anchors.centerIn: parent
        width: 186
        height: 186
        radius: width / 2
        border.width: 1
        border.color: Theme.alpha(Theme.outlineVariant, 0.6)
        gradient: Gradient {
            GradientStop { position: 0; color: Theme.surfaceContainerHighest }
            GradientStop { position: 1; color: Theme.surfaceContainerLow }
        }
    }

    Rectangle {
        id: disc
        objectName: "disc"
        anchors.centerIn: parent
        width: 140
        height: 140
        radius: width / 2
        border.width: 1.5
        border.color: button.connected ? button.ring : Theme.alpha(Theme.outline, 0.35)
        scale: press.pressed ? 0.94 : 1
        gradient: Gradient {
            GradientStop { position: 0; color: Theme.surfaceContainerHigh }
            GradientStop {
                position: 1
                color: Qt.tint(Theme.surfaceContainerHigh, Theme.alpha(Theme.surfaceContainerLow, 0.5))
            }
        }

        Behavior on scale {
            SpringAnimation { spring: 6; damping: 0.3; epsilon: 0.005 }
        }

        Rectangle {
            objectName: "accentFill"
            anchors.fill: parent
            radius: width / 2
            rotation: 45
            opacity: button.accent && button.connected ? 1 : 0
            visible: opacity > 0
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: Theme.primary }
                GradientStop { position: 1; color: Theme.tertiary }
            }

            Behavior on opacity {
                NumberAnimation { duration: 400 }
            }
        }

        MorphIcon {
            id: icon
            objectName: "powerIcon"
            anchors.centerIn: parent
            width: 76
            height: 76
            iconFraction: 0.74
            dots: 144
            dotScale: 1.4
            icon: button.connected ? "ShieldCheck" : "Power"
            active: button.busy
            visible: !face.visible
            color: button.connected ? (button.accent ? Theme.inkOnPrimary : Theme.pingGood) : Theme.inkMuted

            Behavior on color {
                ColorAnimation { duration: 400 }
            }
        }

        Loader {
            id: face
            anchors.centerIn: parent
            width: 76
            height: 76
            active: visible
            visible: button.connected && Theme.memes && App.settings.meme_connected_face === true
            sourceComponent: MemeFace {
                cool: true
            }
        }

        MouseArea {
            id: press
            objectName: "pressArea"
            anchors.fill: parent
            enabled: !button.busy
            cursorShape: Qt.PointingHandCursor
            onClicked: button.clicked()
        }
    }
}
