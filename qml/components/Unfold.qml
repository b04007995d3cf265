import QtQuick

// Rows shown only while `shown` is true (as a rule under the switch that
// reveals them): the block grows and its rows fade in, or the reverse.
// What it is at creation is set without animation.
Item {
    id: unfold

    property bool shown: false
    default property alias rows: column.data
    // True until the height has reached what `shown` asks for: the rows
    // below are still being pushed.
    readonly property bool moving: height !== (shown ? column.height : 0)

    width: parent ? parent.width : 0
    height: shown ? column.height : 0
    clip: true
    visible: height > 0

    // The curves follow the new state. Reading targetValue makes them
    // re-evaluate as the Behavior takes the new value, before it starts,
    // whichever of the bindings on `shown` runs first.
    Behavior on height {
        id: heightMove
        NumberAnimation {
            duration: (heightMove.targetValue, unfold.shown) ? 320 : 220
            easing.type: (heightMove.targetValue, unfold.shown) ? Easing.OutQuint : Easing.InCubic
        }
    }

    Column {
        id: column
        width: parent.width
        opacity: unfold.shown ? 1 : 0

        Behavior on opacity {
            id: fade
            NumberAnimation {
                duration: (fade.targetValue, unfold.shown) ? 220 : 120
            }
        }
    }
}
