import QtQuick
import QtQuick.Controls.Basic
import Tavrine

// The hover hint: a small card in the inverse colours under its parent
// item, or beside it when `side` is "right". Users bind `shown` to the
// pointer resting on what the hint explains; the hint opens `wait` ms later
// while its parent is in a window.
ToolTip {
    id: tip

    property string side: "below"
    property bool shown: false
    property int wait: 450
    property bool waited: false

    // The wait is a timer of the hint's own, not the popup's delay: a page
    // swapped out stops its bindings and handlers at once but is deleted
    // only once events run again, and the popup's own timer could end in
    // between and open the hint outside any window. This one's handler
    // stops with the page's.
    delay: 0
    // A page taken out of the window under a resting pointer sends no
    // leave event: the hint also needs its parent in a window.
    visible: shown && waited && parent !== null && parent.Window.window !== null
    onShownChanged: waited = false

    Timer {
        interval: tip.wait
        running: tip.shown && !tip.waited
        onTriggered: tip.waited = true
    }
    margins: 6
    leftPadding: 10
    rightPadding: 10
    topPadding: 6
    bottomPadding: 6

    x: parent ? (side === "right" ? parent.width + 8 : Math.round((parent.width - implicitWidth) / 2)) : 0
    y: parent ? (side === "right" ? Math.round((parent.height - implicitHeight) / 2) : parent.height + 6) : 0

    contentItem: TText {
        text: tip.text
        font.pixelSize: 12
        color: Theme.inverseInk
        elide: Text.ElideNone
    }

    background: Rectangle {
        radius: 8
        color: Theme.inverseSurface
    }

    enter: Transition {
        ParallelAnimation {
            NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 260; easing.type: Easing.OutCubic }
            NumberAnimation { property: "scale"; from: 0.88; to: 1; duration: 340; easing.type: Easing.OutBack; easing.overshoot: 1.2 }
        }
    }

    exit: Transition {
        NumberAnimation { property: "opacity"; to: 0; duration: 160; easing.type: Easing.InCubic }
    }
}
