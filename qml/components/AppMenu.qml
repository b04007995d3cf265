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
    // The least distance from the window's edges.
    readonly property int edge: 8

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
    // The toolkit keeps popups inside the unzoomed window size, which the
    // zoomed popup layer does not have; `keepInside` does it instead.
    margins: -1
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    implicitWidth: Math.min(Math.max(minWidth, column.implicitWidth + 8),
                            T.Overlay.overlay ? T.Overlay.overlay.width - 16 : 10000)
    implicitHeight: column.implicitHeight + topPadding + bottomPadding
    // Set, not left to the toolkit: it would squeeze a menu that runs
    // past the window's edge, where `keepInside` moves it instead.
    width: implicitWidth
    height: T.Overlay.overlay ? Math.min(implicitHeight, T.Overlay.overlay.height - 16) : implicitHeight
    y: parent ? parent.height + 4 : 0

    onAboutToHide: closedAt = Date.now()

    // Moves the card, as placed, back inside the popup layer's logical
    // size (near the right edge it moves left, near the bottom up; never
    // flipped); x and y keep their users' bindings.
    property Translate keepInside: Translate {
        readonly property Item card: menu.background ? menu.background.parent : null
        readonly property Item layer: card ? card.parent : null

        x: card && layer ? Math.max(menu.edge, Math.min(card.x, layer.width - menu.edge - card.width)) - card.x : 0
        y: card && layer ? Math.max(menu.edge, Math.min(card.y, layer.height - menu.edge - card.height)) - card.y : 0
    }

    // The popup's own item is made by the toolkit, so its transform can
    // only be set from here.
    // qmllint disable property
    Component.onCompleted: background.parent.transform = [keepInside]
    // qmllint enable property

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
            id: rowsFlick
            objectName: "rowsFlick"
            anchors.fill: parent
            contentWidth: width
            contentHeight: column.implicitHeight
            boundsBehavior: Flickable.StopAtBounds
            interactive: contentHeight > height
            clip: true
            // Shown for as long as the rows do not fit.
            ScrollBar.vertical: ScrollBar {
                policy: rowsFlick.interactive ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
            }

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
