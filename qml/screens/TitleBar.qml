import QtQuick
import Tavrine

// The program's own title strip across the top of the frameless window:
// icon and name at the left, minimise, maximise or restore and close at
// the right; the empty stretch moves the window and maximises it on a
// double click. Its sizes are window pixels, not scaled by the zoom.
Item {
    id: bar

    readonly property var win: Window.window
    readonly property bool maximized: win !== null && win.visibility === Window.Maximized
    readonly property string nameFamily: hasFamily("Segoe UI Variable Display") ? "Segoe UI Variable Display" : Theme.font

    function hasFamily(name) {
        const families = Qt.fontFamilies();
        for (let i = 0; i < families.length; ++i) {
            if (families[i] === name)
                return true;
        }
        return false;
    }

    height: Chrome.titleHeight

    // Beneath the icon, the name and the buttons.
    Item {
        id: stretch
        anchors.fill: parent
        enabled: !App.gameMode

        DragHandler {
            target: null
            grabPermissions: PointerHandler.CanTakeOverFromAnything
            onActiveChanged: {
                if (active && bar.win)
                    bar.win.startSystemMove();
            }
        }

        TapHandler {
            gesturePolicy: TapHandler.DragThreshold
            onDoubleTapped: Chrome.toggleMaximized()
        }
    }

    Row {
        x: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 9

        Image {
            width: 20
            height: 20
            anchors.verticalCenter: parent.verticalCenter
            source: "qrc:/qt/qml/Tavrine/resources/tavrine.png"
            sourceSize.width: 64
            sourceSize.height: 64
            mipmap: true
            smooth: true
        }

        TText {
            id: nameLabel
            anchors.verticalCenter: parent.verticalCenter
            text: "Tavrine"
            font.family: bar.nameFamily
            font.pixelSize: 13
            font.weight: Font.DemiBold
            font.letterSpacing: 0.4
        }
    }

    Row {
        anchors.right: parent.right
        height: parent.height

        WindowButton {
            glyph: "minimize"
            visible: !App.gameMode
            onClicked: Chrome.minimize()
        }

        WindowButton {
            glyph: bar.maximized ? "restore" : "maximize"
            visible: !App.gameMode
            onClicked: Chrome.toggleMaximized()
        }

        // Closing goes through the window's closing handler: tray or quit.
        WindowButton {
            glyph: "close"
            onClicked: {
                if (bar.win)
                    bar.win.close();
            }
        }
    }

    component WindowButton: Item {
        id: button

        property string glyph
        readonly property bool danger: glyph === "close"
        readonly property color ink: danger && area.containsMouse ? "#FFFFFF" : Theme.ink

        signal clicked()

        width: Chrome.buttonWidth
        height: Chrome.titleHeight

        Rectangle {
            id: background
            anchors.fill: parent
            color: area.pressed ? (button.danger ? "#A52A1D" : Theme.alpha(Theme.ink, 0.14))
                 : area.containsMouse ? (button.danger ? "#C42B1C" : Theme.alpha(Theme.ink, 0.08))
                 : "transparent"
            Behavior on color {
                ColorAnimation { duration: 120 }
            }
        }

        Item {
            id: box
            width: 10
            height: 10
            anchors.centerIn: parent

            Rectangle {
                visible: button.glyph === "minimize"
                y: 5
                width: 10
                height: 1
                color: button.ink
            }

            Rectangle {
                visible: button.glyph === "maximize"
                width: 10
                height: 10
                radius: 1.5
                color: "transparent"
                border.width: 1
                border.color: button.ink
            }

            Rectangle {
                visible: button.glyph === "restore"
                x: 2
                width: 8
                height: 8
                radius: 1.5
                color: "transparent"
                border.width: 1
                border.color: button.ink
            }

            // Hides the back square's lines: the window colour with the
            // button's present background blended over it.
            Rectangle {
                visible: button.glyph === "restore"
                y: 2
                width: 8
                height: 8
                radius: 1.5
                color: button.blend(Theme.window, background.color)
                border.width: 1
                border.color: button.ink
            }

            Repeater {
                model: button.glyph === "close" ? [45, -45] : []
                Rectangle {
                    required property int modelData
                    anchors.centerIn: parent
                    width: 13
                    height: 1
                    antialiasing: true
                    rotation: modelData
                    color: button.ink
                }
            }
        }

        MouseArea {
            id: area
            anchors.fill: parent
            hoverEnabled: true
            // The strip's drag may take over from anything but a button:
            // a press on a button never moves the window.
            preventStealing: true
            onClicked: button.clicked()
        }

        function blend(under, over) {
            const a = over.a;
            return Qt.rgba(over.r * a + under.r * (1 - a), over.g * a + under.g * (1 - a),
                           over.b * a + under.b * (1 - a), 1);
        }
    }
}
