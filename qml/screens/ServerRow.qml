import QtQuick
import Tavrine

// One server of the list: flag, name, summary and delay, with an arrow to
// the server editor where the server's settings may be shown. A left click
// selects the server; a right click opens its menu at the pointer. The
// group's header paints the card under the rows; a row paints its own
// tile only while its group is open and at rest.
Item {
    id: row

    required property var entry
    readonly property string profileId: entry.profileId || ""
    readonly property bool selected: App.selectedId === profileId
    readonly property var pingValue: (App.pingRevision, App.pingOf(profileId))
    readonly property bool measured: pingValue !== undefined
    readonly property int ping: measured ? pingValue : -1
    readonly property real progress: entry.progress === undefined ? 1 : entry.progress
    readonly property bool settled: entry.settled === undefined ? true : entry.settled
    readonly property bool last: entry.last === true
    // The menu is made on the first right click: a list holds many rows.
    readonly property var menu: menuLoader.item
    // Set once the row is made: a result it is made with shows at once, only
    // one that arrives later pops in. Views make rows again and again.
    property bool made: false

    function openMenu(x, y) {
        menuLoader.active = true;
        menuLoader.item.x = x;
        menuLoader.item.y = y;
        menuLoader.item.open();
    }

    width: parent ? parent.width : 0
    height: progress * 55 + (last ? 15 : 0)
    opacity: Math.max(0, Math.min(1, progress * 2 - 1))
    clip: true

    Component.onCompleted: made = true

    // Only the last row rounds its bottom corners; the body is drawn as a
    // square top and a rounded bottom strip that never overlap, so a
    // translucent colour stays even.
    Item {
        id: body
        objectName: "body"
        readonly property int corner: row.last ? Theme.cardRadius : 0
        property color color: !row.settled ? Theme.alpha(Theme.tile, 0)
                              : row.selected ? Theme.tileSelected
                              : area.containsMouse ? Theme.tileHover
                              : Theme.tile
        width: row.width
        height: 54

        Behavior on color {
            ColorAnimation { duration: row.settled && row.selected ? 260 : 160 }
        }

        Rectangle {
            width: parent.width
            height: parent.height - body.corner
            color: body.color
        }

        Item {
            y: parent.height - body.corner
            width: parent.width
            height: body.corner
            clip: true

            Rectangle {
                y: -(body.height - body.corner)
                width: parent.width
                height: body.height
                radius: body.corner
                color: body.color
            }
        }

        MouseArea {
            id: area
            anchors.fill: parent
            hoverEnabled: true
            acceptedButtons: Qt.LeftButton | Qt.RightButton
            cursorShape: Qt.PointingHandCursor
            onClicked: (mouse) => {
                if (mouse.button === Qt.RightButton)
                    row.openMenu(mouse.x, mouse.y);
                else
                    App.select(row.profileId);
            }
        }

        FlagBadge {
            id: flag
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            size: 22
            code: row.entry.flag || ""
        }

        Column {
            anchors.left: flag.right
            anchors.leftMargin: 12
            anchors.right: pingBox.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter

            TText {
                objectName: "name"
                width: parent.width
                text: row.entry.name || ""
            }

            TText {
                objectName: "summary"
                width: parent.width
                visible: text !== ""
                font.pixelSize: 10
                color: Theme.inkMuted
                text: row.entry.summary || ""
            }
        }

        Item {
            id: pingBox
            objectName: "pingBox"
            readonly property var result: resultLoader.item
            height: 24
            width: row.measured && !(result && result.asIcon) ? Math.max(28, Theme.pingSlot) : 28
            anchors.verticalCenter: parent.verticalCenter
            anchors.right: edit.visible ? edit.left : parent.right
            anchors.rightMargin: edit.visible ? 4 : 14

            // The orb and the result are made once the server has a delay
            // value: a never measured server shows neither, and a list of
            // many rows need not make them.
            Loader {
                anchors.centerIn: parent
                width: 22
                height: 22
                active: row.measured
                sourceComponent: PingIcon {
                    objectName: "orb"
                    dots: 60
                    dotScale: 2.4
                    color: Theme.ink
                    active: row.measured && row.ping === -2
                }
            }

            Loader {
                id: resultLoader
                anchors.centerIn: parent
                active: row.measured
                sourceComponent: PingLabel {
                    id: result
                    objectName: "result"
                    readonly property bool showing: row.measured && row.ping !== -2
                    profileId: row.profileId
                    value: row.ping
                    visible: opacity > 0
                    opacity: 0
                    scale: 0.7

                    // A new result pops in after the orb has shrunk; a new
                    // test takes the old one away at once.
                    states: State {
                        name: "shown"
                        when: result.showing
                        PropertyChanges { result.opacity: 1; result.scale: 1 }
                    }
                    transitions: [
                        Transition {
                            to: "shown"
                            enabled: row.made
                            SequentialAnimation {
                                PauseAnimation { duration: 380 }
                                ParallelAnimation {
                                    NumberAnimation { property: "opacity"; duration: 220 }
                                    NumberAnimation { property: "scale"; duration: 260; easing.type: Easing.OutBack }
                                }
                            }
                        },
                        Transition {
                            from: "shown"
                            ParallelAnimation {
                                NumberAnimation { property: "opacity"; duration: 120 }
                                NumberAnimation { property: "scale"; duration: 260; easing.type: Easing.OutBack }
                            }
                        }
                    ]
                }
            }
        }

        IconButton {
            id: edit
            objectName: "edit"
            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            visible: row.entry.editable === true
            icon: "ChevronRight"
            iconSize: 16
            tooltip: Theme.tr("Редактировать", "Edit")
            onClicked: App.editProfile(row.profileId)
        }

        Loader {
            id: menuLoader
            active: false
            sourceComponent: Component {
                AppMenu {
                    id: menu
                    minWidth: 220

                    Item {
                        objectName: "menuHead"
                        width: parent ? parent.width : 0
                        height: 40

                        Rectangle {
                            width: parent.width
                            height: 36
                            radius: Theme.controlRadius
                            border.width: 1
                            border.color: Theme.outlineVariant
                            color: headArea.containsMouse ? Theme.alpha(Theme.ink, 0.06) : "transparent"

                            Row {
                                x: 10
                                spacing: 10
                                anchors.verticalCenter: parent.verticalCenter

                                FlagBadge {
                                    size: 18
                                    anchors.verticalCenter: parent.verticalCenter
                                    code: row.entry.flag || ""
                                }

                                TText {
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: Math.min(implicitWidth, menu.width - 60)
                                    text: row.entry.name || ""
                                }
                            }

                            MouseArea {
                                id: headArea
                                anchors.fill: parent
                                hoverEnabled: true
                                cursorShape: Qt.PointingHandCursor
                                onClicked: {
                                    menu.close();
                                    App.connectTo(row.profileId);
                                }
                            }
                        }
                    }

                    MenuEntry {
                        text: Theme.tr("Тест пинга", "Ping test")
                        icon: "Gauge"
                        onTriggered: {
                            menu.close();
                            App.pingProfiles([row.profileId]);
                        }
                    }

                    MenuEntry {
                        visible: row.entry.editable === true
                        height: visible ? 32 : 0
                        text: Theme.tr("Поделиться конфигурацией", "Share the configuration")
                        icon: "Link"
                        onTriggered: {
                            menu.close();
                            App.copyText(App.shareText(row.profileId));
                            App.showMessage(Theme.tr("Конфигурация скопирована", "Configuration copied"));
                        }
                    }

                    MenuEntry {
                        visible: row.entry.editable === true
                        height: visible ? 32 : 0
                        text: Theme.tr("Поделиться QR-кодом", "Share as a QR code")
                        icon: "QrCode"
                        onTriggered: {
                            menu.close();
                            App.shareQrRequested(row.profileId, row.entry.name);
                        }
                    }

                    MenuEntry {
                        visible: row.entry.editable === true
                        height: visible ? 32 : 0
                        text: Theme.tr("Копировать JSON", "Copy JSON")
                        icon: "FileText"
                        onTriggered: {
                            menu.close();
                            App.copyText(App.editableJson(row.profileId));
                            App.showMessage(Theme.tr("JSON скопирован", "JSON copied"));
                        }
                    }

                    MenuEntry {
                        visible: row.entry.editable === true
                        height: visible ? 32 : 0
                        text: Theme.tr("Редактировать", "Edit")
                        icon: "Sliders"
                        onTriggered: {
                            menu.close();
                            App.editProfile(row.profileId);
                        }
                    }

                    MenuDivider {}

                    MenuEntry {
                        text: Theme.tr("Удалить", "Delete")
                        icon: "Trash"
                        danger: true
                        onTriggered: {
                            menu.close();
                            App.deleteProfile(row.profileId);
                        }
                    }
                }
            }
        }
    }

    RowDivider {
        y: 54
        visible: !row.last
    }
}
