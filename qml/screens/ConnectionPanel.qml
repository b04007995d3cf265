import QtQuick
import Tavrine

// Everything about the one connection: the transport picker, the power
// button with the state line (a clock while connected), live speeds, the
// optional traffic, memory and exit-address lines, the connection error
// with the service notices, and the selected server above "Ping test".
// Every value is a binding to App; only the clock's last tick is kept.
Rectangle {
    id: panel

    readonly property var connection: App.connection
    readonly property int state_: connection.state
    readonly property bool connected: state_ === 2
    readonly property string error: connection.error || ""
    readonly property bool needsService: error === "needs-service" || error === "service-outdated"
    property real now: Date.now()

    component StatLine: TText {
        font.family: Theme.mono
        font.pixelSize: 12
        color: Theme.inkMuted
    }

    component Speed: Row {
        property string icon
        property real value: 0
        spacing: 4

        MorphIcon {
            width: 14
            height: 14
            anchors.verticalCenter: parent.verticalCenter
            icon: parent.icon
            color: Theme.inkMuted
        }

        TText {
            objectName: "speedText"
            anchors.verticalCenter: parent.verticalCenter
            font.family: Theme.mono
            color: Theme.inkMuted
            text: Format.speed(parent.value, Theme.ru)
        }
    }

    // A missing key counts as nothing.
    function n(map, key) {
        const v = map ? Number(map[key]) : 0;
        return isFinite(v) ? v : 0;
    }

    function stateText() {
        switch (state_) {
        case 1:
            return Theme.tr("Подключение…", "Connecting…");
        case 2:
            return Format.duration(now - connection.since);
        case 3:
            return Theme.tr("Отключение…", "Disconnecting…");
        default:
            return Theme.tr("Не подключено", "Not connected");
        }
    }

    function errorText() {
        if (error === "service-outdated")
            return Theme.tr("Службу Tavrine нужно обновить до версии приложения. ",
                            "The Tavrine service needs updating to this app's version. ") + Theme.adminPrompt;
        if (error === "needs-service" && App.gameMode)
            return Theme.tr("Для режима TUN нужна служба Tavrine. Установите её один раз в режиме рабочего стола: в игровом режиме пароль не запросить.",
                            "TUN mode needs the Tavrine service. Install it once in Desktop Mode: Game Mode can't ask for a password.");
        if (error === "needs-service")
            return Theme.tr("Для режима TUN нужна служба Tavrine. Она устанавливается один раз. ",
                            "TUN mode needs the Tavrine service. It's installed once. ") + Theme.adminPrompt;
        // The update-gate codes have their own dialog; the line says why
        // nothing connected in words rather than as a code.
        if (error === "update-required")
            return Theme.tr("Нужно обновить приложение.", "This version of the app needs updating.");
        if (error === "version-blocked")
            return Theme.tr("Эта версия приложения заблокирована.", "This version of the app is blocked.");
        return error;
    }

    radius: Theme.panelRadius
    color: Theme.panelOnWindow

    // Runs only while connected; fires at once so the clock never shows
    // the time of an earlier connection.
    Timer {
        objectName: "clock"
        interval: 1000
        repeat: true
        triggeredOnStart: true
        running: panel.connected
        onTriggered: panel.now = Date.now()
    }

    TransportDropdown {
        id: picker
        y: 22
        anchors.right: parent.right
        anchors.rightMargin: 24
        width: Math.min(260, panel.width - 48)
    }

    ReconnectHint {
        anchors.top: picker.bottom
        anchors.topMargin: 10
        anchors.right: picker.right
        width: picker.width
        z: 1
    }

    Column {
        id: central
        width: panel.width - 48
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.verticalCenter: parent.verticalCenter
        anchors.verticalCenterOffset: -45

        PowerButton {
            id: power
            anchors.horizontalCenter: parent.horizontalCenter
            state_: panel.state_
            onClicked: App.connection.toggle()
        }

        Item {
            width: 1
            height: 20
        }

        TText {
            id: status
            objectName: "status"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: 16
            font.family: panel.connected ? Theme.mono : Theme.font
            color: Theme.inkMuted
            // A first frame before the clock's first tick reads 00:00:00:
            // Format.duration floors a negative time to zero.
            text: panel.stateText()
        }

        Item {
            id: speeds
            objectName: "speeds"
            width: parent.width
            height: panel.connected ? 34 : 0
            clip: true

            Behavior on height {
                NumberAnimation { duration: 260; easing.type: Easing.OutQuint }
            }

            Row {
                anchors.bottom: parent.bottom
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 20
                opacity: panel.connected ? 1 : 0

                Behavior on opacity {
                    NumberAnimation { duration: 260 }
                }

                Speed {
                    icon: "ArrowDown"
                    value: panel.n(panel.connection.traffic, "proxyDown") + panel.n(panel.connection.traffic, "directDown")
                }

                Speed {
                    icon: "ArrowUp"
                    value: panel.n(panel.connection.traffic, "proxyUp") + panel.n(panel.connection.traffic, "directUp")
                }
            }
        }

        Item {
            id: statsBox
            objectName: "statsBox"
            readonly property bool shown: panel.connected && App.settings.main_stats === true
            readonly property var t: panel.connection.traffic || ({})
            readonly property var ip: panel.connection.exitIp || ({})
            width: parent.width
            height: shown ? stats.implicitHeight + 14 : 0
            clip: true

            Behavior on height {
                NumberAnimation { duration: 260; easing.type: Easing.OutQuint }
            }

            Column {
                id: stats
                width: parent.width
                anchors.bottom: parent.bottom
                spacing: 4
                opacity: statsBox.shown ? 1 : 0

                Behavior on opacity {
                    NumberAnimation { duration: 260 }
                }

                StatLine {
                    objectName: "trafficLine"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: Theme.tr("Загружено ", "Down ")
                          + Format.bytes(panel.n(statsBox.t, "proxyDownTotal") + panel.n(statsBox.t, "directDownTotal"), Theme.ru)
                          + Theme.tr(" · отдано ", " · up ")
                          + Format.bytes(panel.n(statsBox.t, "proxyUpTotal") + panel.n(statsBox.t, "directUpTotal"), Theme.ru)
                }

                StatLine {
                    objectName: "memoryLine"
                    anchors.horizontalCenter: parent.horizontalCenter
                    readonly property real app: panel.n(statsBox.t, "appMemory")
                    readonly property real core: panel.n(statsBox.t, "coreMemory")
                    text: Theme.tr("Память ", "Memory ") + Format.bytes(app + core, Theme.ru)
                          + (core > 0 ? Theme.tr(" (приложение ", " (app ") + Format.bytes(app, Theme.ru)
                                        + Theme.tr(", ядро ", ", core ") + Format.bytes(core, Theme.ru) + ")"
                                      : "")
                }

                Row {
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 6

                    FlagBadge {
                        size: 14
                        anchors.verticalCenter: parent.verticalCenter
                        code: statsBox.ip.country || ""
                        visible: code !== ""
                    }

                    StatLine {
                        objectName: "ipLine"
                        anchors.verticalCenter: parent.verticalCenter
                        text: "IP " + (statsBox.ip.ip ? statsBox.ip.ip : "…")
                    }
                }
            }
        }

        Item {
            id: errorBox
            objectName: "errorBox"
            width: parent.width
            height: panel.error !== "" ? errorColumn.implicitHeight + 16 : 0
            clip: true

            Behavior on height {
                NumberAnimation { duration: 300; easing.type: Easing.OutQuint }
            }

            Column {
                id: errorColumn
                y: 16
                width: parent.width
                spacing: 10
                opacity: panel.error !== "" ? 1 : 0

                Behavior on opacity {
                    NumberAnimation { duration: 200 }
                }

                TText {
                    objectName: "errorText"
                    width: Math.min(parent.width, 340)
                    anchors.horizontalCenter: parent.horizontalCenter
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    elide: Text.ElideNone
                    maximumLineCount: 5
                    color: panel.needsService ? Theme.inkMuted : Theme.error
                    text: panel.errorText()
                }

                SecondaryButton {
                    objectName: "installButton"
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: panel.needsService
                    icon: "Shield"
                    text: App.serviceBusy ? Theme.tr("Установка…", "Installing…")
                          : panel.error === "service-outdated" ? Theme.tr("Обновить службу", "Update the service")
                          : Theme.tr("Установить службу", "Install the service")
                    onClicked: {
                        if (App.serviceBusy)
                            return;
                        App.connection.clearError();
                        App.installService(true);
                    }
                }
            }
        }
    }

    Rectangle {
        objectName: "selectedTile"
        x: selectedBox.x - 16
        y: selectedBox.y - 16
        width: selectedBox.width + 32
        height: selectedBox.height + 32
        color: Theme.tile
        radius: Theme.tileRadius
    }

    Column {
        id: selectedBox
        objectName: "selectedBox"
        readonly property string selected: App.selectedId || ""
        readonly property var pingValue: (App.pingRevision, App.pingOf(selected))
        readonly property bool measured: pingValue !== undefined
        readonly property int ping: measured ? pingValue : -1
        width: panel.width - 60
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 28
        spacing: 10

        FlagBadge {
            anchors.horizontalCenter: parent.horizontalCenter
            size: 34
            code: App.selectedFlag || ""
            visible: selectedBox.selected !== ""
        }

        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 8
            visible: selectedBox.selected !== ""

            TText {
                objectName: "selectedName"
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, panel.width - 140)
                font.pixelSize: 14
                text: App.selectedName || ""
            }

            Item {
                objectName: "selectedSlot"
                visible: selectedBox.measured
                anchors.verticalCenter: parent.verticalCenter
                height: 20
                width: selectedPing.asIcon ? 20 : Math.max(20, Theme.pingSlot)

                PingIcon {
                    anchors.centerIn: parent
                    width: 20
                    height: 20
                    dots: 60
                    dotScale: 2.4
                    color: Theme.ink
                    active: selectedBox.ping === -2
                }

                PingLabel {
                    id: selectedPing
                    anchors.centerIn: parent
                    profileId: selectedBox.selected
                    value: selectedBox.ping
                    visible: selectedBox.ping !== -2
                }
            }
        }

        Item {
            width: 1
            height: 2
        }

        PrimaryButton {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 200
            text: Theme.tr("Тест пинга", "Ping test")
            enabled: selectedBox.selected !== ""
            onClicked: App.pingProfiles([selectedBox.selected])
        }
    }
}
