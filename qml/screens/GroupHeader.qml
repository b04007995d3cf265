import QtQuick
import Tavrine

// The top of one group's card in the server list: a provider subscription
// or the servers added by hand. It shows the title, the last update, the
// traffic band, expiry and provider notices, and offers the group's
// actions. Its rounded background reaches down under the group's rows and
// follows the group's one fold progress, so header and rows move as one.
Item {
    id: header

    required property var entry
    readonly property bool isSubscription: entry.isSubscription === true
    readonly property string groupId: entry.groupId || ""
    readonly property bool refreshing: (App.refreshing || []).indexOf(groupId) >= 0
    readonly property bool pinging: (App.pingingGroups || []).indexOf(groupId) >= 0
    readonly property real used: Number(entry.used) || 0
    readonly property real total: Number(entry.total) || 0
    readonly property real expire: Number(entry.expire) || 0
    readonly property string supportUrl: entry.supportUrl || ""
    readonly property bool hasBand: isSubscription && (used > 0 || total > 0 || expire > 0 || supportUrl !== "")
    property real now: Date.now()
    readonly property string expiresIn: Format.expiresIn(expire, now, Theme.ru)
    property bool wasRefreshing: false
    readonly property real progress: entry.progress === undefined ? 1 : entry.progress
    readonly property bool hasRows: entry.hasRows === true
    // The menu and the delete question are made when first needed.
    readonly property var menu: menuLoader.item
    readonly property var confirm: confirmLoader.item

    component Notice: Item {
        id: notice
        property color tone: Theme.primary
        property string text
        property string button
        property string url

        width: parent ? parent.width : 0
        height: visible ? Math.max(34, noticeText.implicitHeight + 14) : 0

        Rectangle {
            anchors.fill: parent
            anchors.leftMargin: 8
            anchors.rightMargin: 8
            anchors.topMargin: 3
            anchors.bottomMargin: 3
            radius: 8
            color: Theme.alpha(notice.tone, 0.14)

            TText {
                id: noticeText
                x: 12
                width: noticeButton.x - 8 - x
                anchors.verticalCenter: parent.verticalCenter
                font.pixelSize: 12
                wrapMode: Text.Wrap
                elide: Text.ElideNone
                text: notice.text
            }

            TextAction {
                id: noticeButton
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                visible: notice.button !== ""
                width: visible ? implicitWidth : 0
                text: notice.button
                onClicked: App.openUrl(notice.url)
            }
        }
    }

    width: parent ? parent.width : 0
    height: card.height + (hasRows ? 1 : 16)

    onRefreshingChanged: {
        if (wasRefreshing && !refreshing)
            tick.restart();
        wasRefreshing = refreshing;
    }

    Timer {
        id: tick
        interval: 1500
    }

    // Only visible subscription headers with an expiry count down, once a
    // minute; a header shown again keeps its last tick until the next.
    Timer {
        objectName: "countdown"
        interval: 60000
        repeat: true
        running: header.isSubscription && header.expire > 0 && header.visible
        onTriggered: header.now = Date.now()
    }

    Rectangle {
        objectName: "cardBackground"
        width: header.width
        height: card.height + header.progress * (Number(header.entry.shown) || 0) * 55
        radius: Theme.cardRadius
        color: Theme.tile
    }

    Item {
        id: card
        width: header.width
        height: Math.round(column.implicitHeight)
        clip: true

        Column {
            id: column
            width: parent.width

            Item {
                id: topRow
                width: parent.width
                height: Math.max(52, titles.implicitHeight + 12)

                IconButton {
                    id: foldArrow
                    objectName: "foldArrow"
                    x: 8
                    anchors.verticalCenter: parent.verticalCenter
                    iconSize: 16
                    icon: header.entry.folded === true ? "ChevronRight" : "ChevronDown"
                    tooltip: Theme.tr("Свернуть", "Collapse")
                    onClicked: App.servers.toggleGroup(header.groupId)
                }

                Column {
                    id: titles
                    anchors.left: foldArrow.right
                    anchors.leftMargin: 4
                    anchors.right: buttons.left
                    anchors.rightMargin: 4
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2

                    Row {
                        id: titleRow
                        width: parent.width
                        spacing: 4

                        MorphIcon {
                            objectName: "pinIcon"
                            width: 12
                            height: 12
                            anchors.verticalCenter: parent.verticalCenter
                            visible: header.isSubscription && header.entry.pinned === true
                            icon: "Pin"
                            color: Theme.inkMuted
                        }

                        TText {
                            objectName: "title"
                            width: Math.min(implicitWidth, titleRow.width - 40)
                            font.pixelSize: 15
                            font.weight: Font.DemiBold
                            text: header.isSubscription ? (header.entry.title || "") : Theme.tr("Мои серверы", "My servers")
                        }

                        TText {
                            objectName: "count"
                            anchors.verticalCenter: parent.verticalCenter
                            visible: !header.isSubscription
                            font.pixelSize: 12
                            color: Theme.inkMuted
                            text: "  " + (header.entry.count || 0)
                        }
                    }

                    TText {
                        objectName: "updated"
                        width: parent.width
                        visible: header.isSubscription && Number(header.entry.updatedAt) > 0
                        font.pixelSize: 11
                        color: Theme.inkMuted
                        readonly property int hours: Number(header.entry.autoUpdateHours) || 0
                        text: Format.dateTime(header.entry.updatedAt)
                              + (hours > 0 ? " | " + Theme.tr("Автообновление - " + hours + "ч.", "Auto update - " + hours + "h") : "")
                    }
                }

                Row {
                    id: buttons
                    anchors.right: parent.right
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter

                    IconButton {
                        objectName: "refreshButton"
                        visible: header.isSubscription
                        enabled: !header.refreshing
                        tooltip: Theme.tr("Обновить", "Update")
                        onClicked: App.refresh(header.groupId)

                        MorphIcon {
                            id: refreshIcon
                            objectName: "refreshIcon"
                            anchors.centerIn: parent
                            width: 17
                            height: 17
                            icon: header.refreshing ? "LoaderCircle" : tick.running ? "Check" : "Refresh"
                            color: tick.running ? Theme.pingGood : Theme.inkMuted

                            Behavior on color {
                                ColorAnimation { duration: 200 }
                            }

                            // The spin; when it ends the icon turns back
                            // upright clockwise.
                            RotationAnimation on rotation {
                                running: header.refreshing
                                loops: Animation.Infinite
                                from: 0
                                to: 360
                                duration: 900
                                onRunningChanged: {
                                    if (!running)
                                        refreshIcon.rotation = 0;
                                }
                            }

                            Behavior on rotation {
                                enabled: !header.refreshing
                                RotationAnimation { duration: 350; direction: RotationAnimation.Clockwise; easing.type: Easing.OutCubic }
                            }
                        }
                    }

                    IconButton {
                        objectName: "pingButton"
                        enabled: !header.pinging
                        tooltip: Theme.tr("Тест пинга", "Ping test")
                        onClicked: App.pingGroup(header.groupId)

                        PingIcon {
                            anchors.centerIn: parent
                            width: 20
                            height: 20
                            icon: "Gauge"
                            iconFraction: 0.85
                            color: Theme.inkMuted
                            active: header.pinging
                        }
                    }

                    IconButton {
                        id: more
                        objectName: "moreButton"
                        icon: "MoreHorizontal"
                        tooltip: Theme.tr("Ещё", "More")
                        onClicked: header.toggleMenu()

                        // Made on the first click: the list holds a header
                        // per group and menus are rarely opened.
                        Loader {
                            id: menuLoader
                            anchors.fill: parent
                            active: false
                            sourceComponent: AppMenu {
                                id: menu
                                x: more.width - width

                                MenuEntry {
                                    visible: header.isSubscription
                                    height: visible ? 32 : 0
                                    text: Theme.tr("Обновить", "Update")
                                    icon: "Refresh"
                                    onTriggered: { menu.close(); App.refresh(header.groupId); }
                                }
                                MenuEntry {
                                    text: Theme.tr("Тест пинга", "Ping test")
                                    icon: "Gauge"
                                    onTriggered: { menu.close(); App.pingGroup(header.groupId); }
                                }
                                MenuEntry {
                                    text: Theme.tr("Маршрутизация", "Routing")
                                    icon: "Route"
                                    onTriggered: { menu.close(); App.openSubscription(header.groupId, "routing"); }
                                }
                                MenuEntry {
                                    visible: header.isSubscription
                                    height: visible ? 32 : 0
                                    text: Theme.tr("Настройки", "Settings")
                                    icon: "Sliders"
                                    onTriggered: { menu.close(); App.openSubscription(header.groupId, "settings"); }
                                }
                                MenuEntry {
                                    visible: header.isSubscription && App.settings.advanced_settings === true
                                    height: visible ? 32 : 0
                                    text: Theme.tr("Устройство", "Device")
                                    icon: "Monitor"
                                    onTriggered: { menu.close(); header.openDevice(); }
                                }
                                MenuEntry {
                                    visible: header.isSubscription
                                    height: visible ? 32 : 0
                                    text: Theme.tr("Редактировать", "Edit")
                                    icon: "Pencil"
                                    onTriggered: { menu.close(); App.openSubscription(header.groupId, "edit"); }
                                }
                                MenuEntry {
                                    visible: header.isSubscription
                                    height: visible ? 32 : 0
                                    text: header.entry.pinned === true ? Theme.tr("Открепить", "Unpin") : Theme.tr("Закрепить", "Pin")
                                    icon: header.entry.pinned === true ? "PinOff" : "Pin"
                                    onTriggered: { menu.close(); App.togglePin(header.groupId); }
                                }
                                MenuEntry {
                                    visible: header.isSubscription && header.entry.urlHidden !== true
                                    height: visible ? 32 : 0
                                    text: Theme.tr("Копировать ссылку", "Copy URL")
                                    icon: "Copy"
                                    onTriggered: { menu.close(); App.copyText(App.subscriptionUrl(header.groupId)); }
                                }
                                MenuDivider {}
                                MenuEntry {
                                    text: header.isSubscription ? Theme.tr("Удалить", "Delete") : Theme.tr("Удалить все", "Delete all")
                                    icon: "Trash"
                                    danger: true
                                    onTriggered: { menu.close(); header.askToDelete(); }
                                }
                            }
                        }
                    }
                }
            }

            Item {
                id: band
                objectName: "band"
                visible: header.hasBand
                width: parent.width
                height: visible ? 30 : 0

                Rectangle {
                    id: bar
                    objectName: "trafficBar"
                    x: 12
                    anchors.verticalCenter: parent.verticalCenter
                    width: (band.width - 44) * 0.53
                    height: 18
                    radius: 9
                    color: Theme.alpha(Theme.ink, 0.07)
                    clip: true

                    Rectangle {
                        objectName: "trafficFill"
                        x: 1
                        y: 1
                        height: 16
                        radius: 8
                        color: Theme.alpha(Theme.ink, 0.2)
                        width: header.total > 0 ? Math.min(1, header.used / header.total) * (bar.width - 2) : 0
                    }

                    TText {
                        objectName: "trafficText"
                        anchors.centerIn: parent
                        font.pixelSize: 11
                        text: Format.gb(header.used) + " / " + (header.total > 0 ? Format.gb(header.total) : "∞")
                    }
                }

                TText {
                    id: expiryText
                    objectName: "expiryText"
                    readonly property real spanLeft: bar.x + bar.width
                    readonly property real spanRight: band.width - 12 - 24
                    x: spanLeft + Math.max(0, (spanRight - spanLeft - width) / 2)
                    width: Math.min(implicitWidth, spanRight - spanLeft)
                    anchors.verticalCenter: parent.verticalCenter
                    font.pixelSize: 11
                    text: header.expire <= 0 ? ""
                          : header.expiresIn !== "" ? Theme.tr("Истекает ", "Expires ") + header.expiresIn
                          : Theme.tr("Истекла", "Expired")

                    MouseArea {
                        id: expiryHover
                        anchors.fill: parent
                        hoverEnabled: true
                        acceptedButtons: Qt.NoButton
                    }

                    Tip {
                        text: Theme.tr("Истекает: ", "Expires: ") + Format.date(header.expire)
                        shown: header.expire > 0 && expiryHover.containsMouse
                    }
                }

                IconButton {
                    objectName: "supportButton"
                    width: 24
                    height: 24
                    anchors.right: parent.right
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    visible: header.supportUrl !== ""
                    icon: "Send"
                    iconSize: 14
                    iconColor: Theme.ink
                    tooltip: Theme.tr("Поддержка", "Support")
                    onClicked: App.openUrl(header.supportUrl)
                }
            }

            Notice {
                objectName: "expiryNotice"
                readonly property real remaining: header.expire * 1000 - header.now
                visible: header.isSubscription && header.entry.expireAlert === true && remaining < 345600000
                tone: Theme.pingBad
                text: remaining <= 0 ? Theme.tr("Срок действия подписки истёк.", "Your subscription has expired.")
                      : Theme.tr("Подписка истекает " + header.expiresIn, "Your subscription expires " + header.expiresIn + ".")
                button: header.entry.renewUrl ? Theme.tr("Продлить", "Renew") : ""
                url: header.entry.renewUrl || ""
            }

            Notice {
                objectName: "infoNotice"
                visible: header.isSubscription && (header.entry.infoText || "") !== ""
                tone: header.entry.infoColor === "red" ? Theme.pingBad
                      : header.entry.infoColor === "green" ? Theme.pingGood
                      : Theme.primary
                text: header.entry.infoText || ""
                button: header.entry.infoButtonUrl ? (header.entry.infoButtonText || "") : ""
                url: header.entry.infoButtonUrl || ""
            }

            Item {
                objectName: "announce"
                visible: header.isSubscription && (header.entry.announce || "") !== ""
                width: parent.width
                height: visible ? announceText.implicitHeight + 8 : 0

                TText {
                    id: announceText
                    anchors.centerIn: parent
                    width: parent.width - 24
                    font.pixelSize: 11
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    elide: Text.ElideNone
                    text: header.entry.announce || ""
                }
            }

            Item {
                width: 1
                height: header.hasBand ? 6 : 0
            }
        }
    }

    Rectangle {
        objectName: "divider"
        x: 16
        y: card.height
        width: header.width - 32
        height: 1
        color: Qt.tint(Theme.tile, Theme.alpha(Theme.outlineVariant, 0.6))
        opacity: header.hasRows && header.entry.settled === true ? 1 : 0

        Behavior on opacity {
            NumberAnimation { duration: 160 }
        }
    }

    function toggleMenu() {
        menuLoader.active = true;
        header.menu.toggle();
    }

    function askToDelete() {
        confirmLoader.active = true;
        header.confirm.endsConnection = App.deleteEndsConnection(header.groupId);
        header.confirm.open();
    }

    function openDevice() {
        deviceLoader.active = true;
        if (deviceLoader.item) {
            deviceLoader.item.subscriptionId = header.groupId;
            deviceLoader.item.open();
        }
    }

    // The device dialog comes with the adding and editing dialogs; it is
    // made only when asked for.
    Loader {
        id: deviceLoader
        active: false
        source: Qt.resolvedUrl("DeviceDialog.qml")
    }

    // The delete question, made when first asked.
    Loader {
        id: confirmLoader
        active: false
        sourceComponent: ConfirmDialog {
            id: confirm
            // Read when the question is asked: the running connection goes
            // through one of these servers and ends with them.
            property bool endsConnection: false
            title: header.isSubscription ? Theme.tr("Удалить подписку?", "Delete subscription?")
                                         : Theme.tr("Удалить все свои серверы?", "Delete all your servers?")
            text: (header.isSubscription ? (header.entry.title || "")
                                         : Theme.tr("Серверы, добавленные ссылкой, JSON или вручную. Подписки останутся.",
                                                    "Servers added by link, JSON or by hand. Subscriptions stay."))
                  + (endsConnection ? "\n\n" + Theme.tr("Вы подключены через один из этих серверов: подключение прервётся.",
                                                         "You're connected through one of these servers: the connection will end.")
                                    : "")
            onConfirmed: {
                if (header.isSubscription)
                    App.deleteSubscription(header.groupId);
                else
                    App.deleteManualServers();
            }
        }
    }
}
