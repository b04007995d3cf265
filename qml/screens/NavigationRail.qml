import QtQuick
import Tavrine

// The rounded panel at the window's left that lists the sections and the
// add entry, folded (icons only) or unfolded (icons and labels) as the
// setting `desktop_rail_expanded` says. One highlight tile marks the open
// section and glides to the next one: the leading edge arrives first and
// the trailing edge follows, so the tile stretches and shrinks on its way.
Rectangle {
    id: rail

    property string current: "servers"
    readonly property bool expanded: App.settings.desktop_rail_expanded === true
    readonly property int itemHeight: 46

    property real targetTop: -100
    property real progress: 1
    property bool down: true
    property real topFrom: 0
    property real topTo: 0
    property real bottomFrom: 0
    property real bottomTo: 0
    // One clock for both edges, so the tile and its two ends always agree.
    readonly property real leadEase: ease(progress / 0.5)
    readonly property real trailEase: ease(progress)
    readonly property real barTop: topFrom + (topTo - topFrom) * (down ? trailEase : leadEase)
    readonly property real barBottom: bottomFrom + (bottomTo - bottomFrom) * (down ? leadEase : trailEase)

    signal selected(string section)
    signal addClicked()

    width: expanded ? 190 : 64
    radius: Theme.panelRadius
    color: Theme.panelOnWindow

    Behavior on width {
        SpringAnimation { spring: 4; damping: 0.5; epsilon: 0.3 }
    }

    function ease(t) {
        const rest = 1 - Math.min(1, Math.max(0, t));
        return 1 - rest * rest * rest;
    }

    function entryOf(section) {
        switch (section) {
        case "servers": return serversEntry;
        case "settings": return settingsEntry;
        case "statistics": return statisticsEntry;
        case "logs": return logsEntry;
        case "about": return aboutEntry;
        }
        return null;
    }

    function itemTop(section) {
        const entry = entryOf(section);
        return entry ? entry.mapToItem(rail, 0, 0).y : -100;
    }

    function place(animated) {
        const top = itemTop(current);
        if (Math.abs(top - targetTop) < 0.5)
            return;
        targetTop = top;
        if (!animated) {
            move.stop();
            progress = 1;
            topFrom = topTo = top + 3;
            bottomFrom = bottomTo = top + itemHeight - 3;
            return;
        }
        // From wherever the tile is now, also halfway through another glide.
        topFrom = barTop;
        bottomFrom = barBottom;
        topTo = top + 3;
        bottomTo = top + itemHeight - 3;
        down = topTo > topFrom;
        progress = 0;
        move.restart();
    }

    onCurrentChanged: place(true)
    Component.onCompleted: {
        place(false);
        settle.start();
    }

    // Once more on the next turn of the event loop, after the column has
    // laid out its entries.
    Timer {
        id: settle
        interval: 0
        onTriggered: rail.place(false)
    }

    NumberAnimation {
        id: move
        target: rail
        property: "progress"
        from: 0
        to: 1
        duration: 380
    }

    Rectangle {
        id: highlight
        x: 8
        y: rail.barTop
        width: rail.width - 16
        height: Math.max(0, rail.barBottom - rail.barTop)
        radius: 14
        color: Theme.tileSelected
    }

    Column {
        id: column
        x: 8
        y: 12
        width: rail.width - 16

        RailItem {
            id: arrowEntry
            icon: "ArrowRight"
            iconRotation: rail.expanded ? 180 : 0
            label: rail.expanded ? Theme.tr("Свернуть панель", "Collapse") : Theme.tr("Развернуть панель", "Expand")
            showLabel: false
            railExpanded: rail.expanded
            onClicked: App.settings.desktop_rail_expanded = !rail.expanded
        }

        Item {
            width: 1
            height: 6
        }

        RailItem {
            id: addEntry
            icon: "SquarePlus"
            label: Theme.tr("Добавить", "Add")
            railExpanded: rail.expanded
            onClicked: rail.addClicked()
        }

        RailItem {
            id: serversEntry
            icon: "Globe"
            label: Theme.tr("Серверы", "Servers")
            active: rail.current === "servers"
            railExpanded: rail.expanded
            onClicked: rail.selected("servers")
        }

        RailItem {
            id: settingsEntry
            icon: "Settings"
            label: Theme.tr("Настройки", "Settings")
            active: rail.current === "settings"
            railExpanded: rail.expanded
            onClicked: rail.selected("settings")
        }

        RailItem {
            id: statisticsEntry
            icon: "Activity"
            label: Theme.tr("Статистика", "Statistics")
            active: rail.current === "statistics"
            railExpanded: rail.expanded
            onClicked: rail.selected("statistics")
        }

        RailItem {
            id: logsEntry
            icon: "SquareTerminal"
            label: Theme.tr("Логи", "Logs")
            active: rail.current === "logs"
            railExpanded: rail.expanded
            onClicked: rail.selected("logs")
        }
    }

    // Keeps to the rail's foot whatever the window's height.
    RailItem {
        id: aboutEntry
        x: 8
        y: rail.height - 12 - height
        width: rail.width - 16
        icon: "Info"
        label: Theme.tr("О программе", "About")
        active: rail.current === "about"
        railExpanded: rail.expanded
        onClicked: rail.selected("about")
        // The tile follows the entry itself: when the rail's height changes,
        // this entry's y has not followed yet.
        onYChanged: rail.place(false)
    }

    component RailItem: Item {
        id: entry

        property string icon
        property string label
        property bool active: false
        property bool showLabel: true
        property real iconRotation: 0
        // The rail's form; inline components do not see the rail's ids.
        property bool railExpanded: false
        readonly property color tint: active || area.containsMouse ? Theme.ink : Theme.inkMuted

        signal clicked()

        width: parent ? parent.width : 0
        height: 46

        Rectangle {
            anchors.fill: parent
            anchors.topMargin: 3
            anchors.bottomMargin: 3
            radius: 14
            color: area.containsMouse && !entry.active ? Theme.alpha(Theme.ink, 0.06) : "transparent"
            Behavior on color {
                ColorAnimation { duration: 160 }
            }
        }

        MorphIcon {
            x: 14
            width: 20
            height: 20
            anchors.verticalCenter: parent.verticalCenter
            icon: entry.icon
            color: entry.tint
            rotation: entry.iconRotation
            Behavior on rotation {
                SpringAnimation { spring: 4; damping: 0.35; epsilon: 0.5 }
            }
            Behavior on color {
                ColorAnimation { duration: 180 }
            }
        }

        TText {
            x: entry.railExpanded ? 48 : 32
            width: entry.width - 48
            anchors.verticalCenter: parent.verticalCenter
            visible: entry.showLabel
            text: entry.label
            font.pixelSize: 14
            color: entry.tint
            opacity: entry.railExpanded ? 1 : 0
            // Labels slide out of the icons as the panel opens.
            Behavior on x {
                NumberAnimation { duration: 320; easing.type: Easing.OutQuint }
            }
            Behavior on opacity {
                NumberAnimation { duration: entry.railExpanded ? 220 : 100 }
            }
        }

        MouseArea {
            id: area
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: entry.clicked()
        }

        Tip {
            side: "right"
            text: entry.label
            shown: area.containsMouse && (!entry.railExpanded || !entry.showLabel)
        }
    }
}
