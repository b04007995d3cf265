import QtQuick
import Tavrine

// Takes each Ctrl+wheel notch, moves the interface zoom one step along
// the list and shows the new value for a moment in a chip in the middle.
Item {
    id: overlay

    readonly property var steps: [75, 90, 100, 110, 125, 150, 175, 200]
    readonly property int current: App.settings.desktop_ui_scale
    // How long the chip stays after the last notch.
    property int restMs: 1200

    function step(direction) {
        let place = steps.indexOf(current);
        if (place < 0)
            place = steps.indexOf(100);
        place = Math.max(0, Math.min(steps.length - 1, place + direction));
        App.settings.desktop_ui_scale = steps[place];
        chip.opacity = 1;
        rest.restart();
    }

    Connections {
        target: App
        function onZoomRequested(direction) { overlay.step(direction); }
    }

    Timer {
        id: rest
        interval: overlay.restMs
        onTriggered: chip.opacity = 0
    }

    Rectangle {
        id: chip
        anchors.centerIn: parent
        width: label.implicitWidth + 40
        height: label.implicitHeight + 24
        radius: height / 2
        color: Theme.inverseSurface
        opacity: 0
        visible: opacity > 0

        Behavior on opacity {
            NumberAnimation { duration: 160 }
        }

        TText {
            id: label
            anchors.centerIn: parent
            text: overlay.current + "%"
            color: Theme.inverseInk
            font.pixelSize: 22
            font.weight: Font.DemiBold
        }
    }
}
