import QtQuick
import QtQuick.Controls.Basic
import Tavrine

// The hover hint: a small card in the inverse colours under its parent
// item, or beside it when `side` is "right". Users bind `visible`.
ToolTip {
    id: tip

    property string side: "below"

    delay: 450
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
