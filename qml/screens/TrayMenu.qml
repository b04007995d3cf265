import QtQuick
import QtQuick.Window
import Tavrine
import "../Format.js" as Format

// The tray's own menu: a frameless tool window of its own that grows out
// of the corner nearest the tray and stays inside the work area. It shows
// the connection, the server in use, the subscriptions or one of their
// server lists, and the actions; it closes when it loses activation.
Window {
    id: menu

    signal openApp()

    readonly property var connection: App.connection
    readonly property int state_: connection.state
    readonly property bool connected: state_ === 2
    readonly property bool busy: state_ === 1 || state_ === 3
    readonly property string mode: String(App.settings.desktop_tunnel_mode)
    readonly property bool usesTun: mode === "TUN" || mode === "MIXED"
    readonly property bool setsProxy: mode === "SYSTEM_PROXY" || mode === "MIXED"
    readonly property string providerName: Theme.tunProviderName(App.settings.desktop_tun_provider)
    property var groups: []
    property var servers: []
    property string groupId: ""
    property string groupTitle: ""
    property double now: Date.now()
    property point anchor
    property bool downwards: false

    function openAt(at) {
        // Qt 6.4 makes a window declared inside another its transient
        // child whatever the declaration says.
        transientParent = null;
        groups = App.serverGroups();
        groupId = "";
        servers = [];
        anchor = at;
        hideLater.stop();
        card.opacity = 0;
        card.scale = 0.92;
        place();
        show();
        raise();
        requestActivate();
        appear.restart();
        placeAgain.restart();
    }

    function place() {
        const s = Theme.uiScale;
        const r = Tray.workArea(anchor);
        const h = Math.min(640 * s, r.height);
        const w = Math.min(300 * s, r.width);
        downwards = anchor.y < r.y + r.height / 3;
        const left = Math.max(r.x, Math.min(anchor.x - w + 8, r.x + r.width - w));
        const top = downwards ? Math.max(r.y, Math.min(anchor.y + 4, r.y + r.height - h))
                              : Math.max(r.y, Math.min(anchor.y - h - 4, r.y + r.height - h));
        Tray.setGeometry(menu, Qt.rect(Math.round(left), Math.round(top), Math.round(w), Math.round(h)));
    }

    // The card is cleared first and the window hides a frame later, so
    // the next opening never flashes what was on screen.
    function dismiss() {
        if (!visible || hideLater.running)
            return;
        appear.stop();
        card.opacity = 0;
        hideLater.start();
    }

    function openGroup(id, title) {
        groupId = id;
        groupTitle = title;
        servers = App.serverEntries(id);
    }

    function goBack() {
        groupId = "";
        servers = [];
    }

    function modeLabel() {
        switch (mode) {
        case "TUN":
            return "TUN - " + providerName;
        case "MIXED":
            return Theme.tr("Смешанный", "Mixed");
        case "SYSTEM_PROXY":
            return Theme.tr("Прокси", "Proxy");
        }
        return Theme.tr("Только локальный прокси", "Local proxy only");
    }

    function stateLabel() {
        switch (state_) {
        case 2:
            return Theme.tr("Подключено", "Connected") + " · " + Format.duration(now - connection.since);
        case 1:
            return Theme.tr("Подключение…", "Connecting…");
        case 3:
            return Theme.tr("Отключение…", "Disconnecting…");
        }
        return Theme.tr("Не подключено", "Not connected");
    }

    // Puts the selected server third in view, or leaves the list at its
    // top when it is among the first three or not in this group.
    function scrollToSelected() {
        const at = servers.findIndex((s) => s.id === App.selectedId);
        serverList.forceLayout();
        if (at > 2)
            serverList.positionViewAtIndex(at - 2, ListView.Beginning);
        else
            serverList.positionViewAtBeginning();
    }

    // A transient window would be kept over its parent, the main window.
    transientParent: null
    // Without a window manager's say: one put it over the main window
    // whatever position was asked.
    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint | Qt.NoDropShadowWindowHint
           | (Qt.platform.pluginName === "xcb" ? Qt.X11BypassWindowManagerHint : 0)
    color: "transparent"
    width: 300 * Theme.uiScale
    height: 200

    // X11 may report a brief loss of focus right after a window is mapped
    // again; activation that comes back before the hide keeps it open.
    onActiveChanged: {
        if (!active) {
            dismiss();
        } else if (hideLater.running && visible) {
            hideLater.stop();
            appear.restart();
        }
    }
    // Once the list has taken the new servers.
    onServersChanged: scrollLater.restart()
    onGroupIdChanged: {
        slide.stop();
        const incoming = groupId !== "" ? groupPage : firstPage;
        if (!visible) {
            incoming.x = 0;
            incoming.opacity = 1;
            return;
        }
        incoming.opacity = 0;
        incoming.x = groupId !== "" ? 28 : -28;
        slideX.target = incoming;
        slideOpacity.target = incoming;
        slide.start();
    }

    Connections {
        target: Theme
        function onUiScaleChanged() {
            if (menu.visible)
                menu.place();
        }
    }

    // A window manager may put a newly shown window where it likes; once
    // shown, the window is moved back over the tray a few times.
    Timer {
        id: placeAgain

        property int count: 0

        interval: 30
        onTriggered: {
            menu.place();
            count += 1;
            if (count < 4)
                restart();
            else
                count = 0;
        }
    }

    Timer {
        id: scrollLater
        interval: 0
        onTriggered: menu.scrollToSelected()
    }

    Timer {
        id: hideLater
        interval: 40
        onTriggered: menu.hide()
    }

    Timer {
        interval: 1000
        repeat: true
        triggeredOnStart: true
        running: menu.visible && menu.connected
        onTriggered: menu.now = Date.now()
    }

    ParallelAnimation {
        id: appear
        NumberAnimation { target: card; property: "opacity"; to: 1; duration: 140 }
        NumberAnimation { target: card; property: "scale"; to: 1; duration: 300; easing.type: Easing.OutBack; easing.overshoot: 1.05 }
    }

    ParallelAnimation {
        id: slide
        NumberAnimation { id: slideX; property: "x"; to: 0; duration: 260; easing.type: Easing.OutCubic }
        NumberAnimation { id: slideOpacity; property: "opacity"; from: 0; to: 1; duration: 200; easing.type: Easing.OutCubic }
    }

    Item {
        id: viewport
        width: menu.width / Theme.uiScale
        height: menu.height / Theme.uiScale
        scale: Theme.uiScale
        transformOrigin: Item.TopLeft

        MouseArea {
            objectName: "clickCatcher"
            anchors.fill: parent
            onClicked: menu.dismiss()
        }

        Rectangle {
            id: card
            objectName: "trayCard"
            x: 6
            y: menu.downwards ? 6 : viewport.height - 6 - height
            width: viewport.width - 12
            height: Math.min(column.implicitHeight + 20, viewport.height - 12)
            radius: 12
            color: Qt.tint(Theme.surfaceContainerHigh, Theme.alpha(Theme.surfaceContainerLow, 0.5))
            border.width: 1
            border.color: Theme.outlineVariant
            transformOrigin: menu.downwards ? Item.TopRight : Item.BottomRight
            clip: true

            Behavior on height {
                enabled: menu.visible
                NumberAnimation { duration: 240; easing.type: Easing.OutCubic }
            }

            Flickable {
                anchors.fill: parent
                contentWidth: width
                contentHeight: column.implicitHeight + 20
                interactive: contentHeight > height
                boundsBehavior: Flickable.StopAtBounds
                clip: true

                Column {
                    id: column
                    x: 10
                    y: 10
                    width: card.width - 20
                    spacing: 0

                    Item {
                        objectName: "statusLine"
                        width: parent.width
                        height: 28

                        Rectangle {
                            id: dot
                            objectName: "stateDot"
                            x: 6
                            anchors.verticalCenter: parent.verticalCenter
                            width: 8
                            height: 8
                            radius: 4
                            color: menu.connected ? Theme.pingGood : Theme.outline

                            Behavior on color {
                                ColorAnimation { duration: 300 }
                            }
                        }

                        TText {
                            objectName: "stateText"
                            anchors.left: dot.right
                            anchors.leftMargin: 8
                            anchors.right: modeText.left
                            anchors.rightMargin: 8
                            anchors.verticalCenter: parent.verticalCenter
                            text: menu.stateLabel()
                            font.weight: Font.DemiBold
                        }

                        TText {
                            id: modeText
                            objectName: "modeText"
                            anchors.right: parent.right
                            anchors.rightMargin: 6
                            anchors.verticalCenter: parent.verticalCenter
                            text: menu.modeLabel()
                            font.pixelSize: 11
                            color: Theme.inkMuted
                        }
                    }

                    Item {
                        id: selection

                        readonly property bool inUse: (menu.connected || menu.busy) && App.selectedId !== ""
                        readonly property var ping: (App.pingRevision, App.pingOf(App.selectedId))

                        objectName: "selectionRow"
                        width: parent.width
                        height: 32

                        FlagBadge {
                            id: selectedFlag
                            x: 6
                            anchors.verticalCenter: parent.verticalCenter
                            size: 20
                            code: App.selectedFlag
                            visible: selection.inUse
                        }

                        TText {
                            objectName: "selectionText"
                            anchors.left: parent.left
                            anchors.leftMargin: selection.inUse ? selectedFlag.x + selectedFlag.width + 10 : 6
                            anchors.right: selectedPing.visible ? selectedPing.left : parent.right
                            anchors.rightMargin: 6
                            anchors.verticalCenter: parent.verticalCenter
                            text: selection.inUse ? App.selectedName : Theme.tr("Выберите сервер", "Choose a server")
                            color: selection.inUse ? Theme.ink : Theme.inkMuted
                        }

                        PingLabel {
                            id: selectedPing
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            profileId: App.selectedId
                            value: typeof selection.ping === "number" ? selection.ping : -1
                            visible: selection.inUse && selection.ping !== undefined && selection.ping !== -2
                        }
                    }

                    Item {
                        objectName: "disconnectButton"
                        width: parent.width
                        height: 44
                        visible: menu.groupId === "" && (menu.connected || menu.state_ === 3)

                        Rectangle {
                            y: 4
                            width: parent.width
                            height: 40
                            radius: 8
                            color: Theme.surfaceContainerHighest

                            Row {
                                anchors.centerIn: parent
                                spacing: 8

                                MorphIcon {
                                    width: 22
                                    height: 22
                                    icon: "ShieldCheck"
                                    iconFraction: 0.8
                                    active: menu.busy
                                    dots: 60
                                    dotScale: 2.2
                                    color: Theme.pingGood
                                }

                                TText {
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: Theme.tr("Отключить", "Disconnect")
                                    font.pixelSize: 14
                                }
                            }

                            MouseArea {
                                anchors.fill: parent
                                enabled: !menu.busy
                                cursorShape: Qt.PointingHandCursor
                                onClicked: App.connection.toggle()
                            }
                        }
                    }

                    Column {
                        id: firstPage
                        objectName: "firstPage"
                        width: parent.width
                        visible: menu.groupId === ""

                        TText {
                            objectName: "subscriptionsCaption"
                            leftPadding: 6
                            topPadding: 10
                            bottomPadding: 4
                            visible: menu.groups.length > 0
                            text: Theme.tr("Подписки", "Subscriptions")
                            font.pixelSize: 11
                            color: Theme.inkMuted
                        }

                        ListView {
                            id: groupList
                            objectName: "groupList"
                            width: parent.width
                            height: Math.min(count * 34, 238)
                            model: menu.groups
                            boundsBehavior: Flickable.StopAtBounds
                            clip: true
                            delegate: TrayRow {
                                required property var modelData

                                width: ListView.view.width
                                icon: "Layers"
                                text: modelData.title
                                trailingText: String(modelData.count)
                                opens: true
                                onClicked: menu.openGroup(modelData.id, modelData.title)
                            }
                        }
                    }

                    Column {
                        id: groupPage
                        objectName: "groupPage"
                        width: parent.width
                        visible: menu.groupId !== ""

                        TrayRow {
                            objectName: "backRow"
                            width: parent.width
                            icon: "ArrowLeft"
                            text: menu.groupTitle
                            bold: true
                            onClicked: menu.goBack()
                        }

                        Item {
                            width: 1
                            height: 6
                        }

                        TrayModeSwitch {
                            objectName: "modeSwitch"
                            width: parent.width
                            usesTun: menu.usesTun
                            setsProxy: menu.setsProxy
                            providerName: menu.providerName
                        }

                        Item {
                            width: 1
                            height: 8
                        }

                        Rectangle {
                            objectName: "connectButton"
                            width: parent.width
                            height: 40
                            radius: 8
                            color: menu.connected ? Theme.surfaceContainerHighest : Theme.primary

                            Row {
                                anchors.centerIn: parent
                                spacing: 8

                                Item {
                                    width: 22
                                    height: 22

                                    MorphIcon {
                                        objectName: "connectIcon"
                                        anchors.fill: parent
                                        icon: menu.connected ? "ShieldCheck" : "Power"
                                        iconFraction: 0.8
                                        active: menu.busy
                                        dots: 60
                                        dotScale: 2.2
                                        color: menu.connected ? Theme.pingGood : Theme.inkOnPrimary
                                        visible: !connectFace.visible
                                    }

                                    Loader {
                                        id: connectFace
                                        anchors.fill: parent
                                        active: visible
                                        visible: menu.connected && Theme.memes && App.settings.meme_connected_face === true
                                        sourceComponent: MemeFace {
                                            cool: true
                                        }
                                    }
                                }

                                TText {
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: menu.connected || menu.busy ? Theme.tr("Отключить", "Disconnect")
                                                                      : Theme.tr("Подключить", "Connect")
                                    font.pixelSize: 14
                                    color: menu.connected ? Theme.ink : Theme.inkOnPrimary
                                }
                            }

                            MouseArea {
                                anchors.fill: parent
                                enabled: !menu.busy
                                cursorShape: Qt.PointingHandCursor
                                onClicked: App.connection.toggle()
                            }
                        }

                        TText {
                            leftPadding: 6
                            topPadding: 10
                            bottomPadding: 4
                            text: Theme.tr("Серверы", "Servers")
                            font.pixelSize: 11
                            color: Theme.inkMuted
                        }

                        ListView {
                            id: serverList
                            objectName: "serverList"
                            width: parent.width
                            height: Math.min(count * 34, 238)
                            model: menu.servers
                            boundsBehavior: Flickable.StopAtBounds
                            clip: true
                            delegate: TrayRow {
                                required property var modelData

                                width: ListView.view.width
                                text: modelData.name
                                flag: modelData.flag
                                showFlag: true
                                chosen: modelData.id === App.selectedId
                                pingId: modelData.id
                                onClicked: App.select(modelData.id)
                            }
                        }
                    }

                    Item {
                        width: parent.width
                        height: 17

                        Rectangle {
                            y: 8
                            width: parent.width
                            height: 1
                            color: Theme.outlineVariant
                        }
                    }

                    TrayRow {
                        objectName: "pingRow"
                        width: parent.width
                        icon: "Gauge"
                        text: Theme.tr("Тест пинга", "Ping test")
                        onClicked: {
                            if (menu.groupId !== "")
                                App.pingGroup(menu.groupId);
                            else
                                App.pingAll();
                        }
                    }

                    TrayRow {
                        objectName: "openRow"
                        width: parent.width
                        icon: "Monitor"
                        text: Theme.tr("Открыть Tavrine", "Open Tavrine")
                        onClicked: {
                            menu.dismiss();
                            menu.openApp();
                        }
                    }

                    TrayRow {
                        objectName: "exitRow"
                        width: parent.width
                        icon: "X"
                        text: Theme.tr("Выход", "Exit")
                        danger: true
                        onClicked: App.quit()
                    }
                }
            }
        }
    }
}
