import QtQuick
import QtQuick.Controls.Basic
import Tavrine

// The servers section: the server list on the left and the connection
// panel on the right; when the section is too small for both side by side
// the panel stands above the list and the whole section scrolls.
Flickable {
    id: screen

    readonly property bool compact: width < 760 || height < 540
    property alias list: list
    property alias panel: panel

    signal addClicked()

    clip: true
    boundsBehavior: Flickable.StopAtBounds
    interactive: compact
    contentWidth: width
    contentHeight: compact ? panel.height + Theme.panelGap + list.height : height

    ScrollBar.vertical: ScrollBar {
        policy: screen.compact ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff
    }

    Rectangle {
        objectName: "listPanel"
        x: list.x
        y: list.y
        width: list.width
        height: list.height
        radius: Theme.panelRadius
        color: Theme.panelOnWindow
    }

    ServerList {
        id: list
        x: 0
        y: screen.compact ? panel.height + Theme.panelGap : 0
        width: screen.compact ? screen.width : (screen.width - Theme.panelGap) / 1.9
        height: screen.compact ? Math.max(320, screen.height) : screen.height
        onAddClicked: screen.addClicked()
    }

    ConnectionPanel {
        id: panel
        y: 0
        x: screen.compact ? 0 : list.width + Theme.panelGap
        width: screen.compact ? screen.width : screen.width - x
        height: screen.compact ? 540 : screen.height
    }
}
