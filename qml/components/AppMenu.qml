import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Tavrine

// A compact card of 32 px rows that floats above the page, opens under its
// parent item (or where its user placed it) and stays inside the window.
Popup {
    id: menu

    default property alias entries: column.data
    property int minWidth: 180
    property real closedAt: 0

    // Closes an open menu; opens a closed one unless it only just closed,
    // so a click on the opener of an open menu leaves it closed.
    function toggle() {
        if (opened)
            close();
        else if (Date.now() - closedAt > 300)
            open();
    }

    padding: 4
    modal: false
    margins: 8
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    implicitWidth: Math.min(Math.max(minWidth, column.implicitWidth + 8),
                            T.Overlay.overlay ? T.Overlay.overlay.width - 16 : 10000)
    implicitHeight: column.implicitHeight + topPadding + bottomPadding
    height: T.Overlay.overlay ? Math.min(implicitHeight, T.Overlay.overlay.height - 16) : implicitHeight
    y: parent ? parent.height + 4 : 0

    onAboutToHide: closedAt = Date.now()

    background: Rectangle {
        radius: 14
        color: Theme.surfaceContainerHigh
        border.width: 1
        border.color: Theme.outlineVariant
    }

    // Declared as the content rather than as contentItem, which the
    // toolkit would create late and which may not hold ids.
    contentData: [
        Flickable {
            anchors.fill: parent
            contentWidth: width
            contentHeight: column.implicitHeight
            boundsBehavior: Flickable.StopAtBounds
            interactive: contentHeight > height
            clip: true
            ScrollBar.vertical: ScrollBar {}

            Column {
                id: column
                width: menu.availableWidth
            }
        }
    ]

    enter: Transition {
        ParallelAnimation {
            NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 120 }
            NumberAnimation { property: "scale"; from: 0.94; to: 1; duration: 160; easing.type: Easing.OutCubic }
        }
    }

    exit: Transition {
        NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 100 }
    }
}
