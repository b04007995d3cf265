import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Window
import Tavrine

// The server list page: a tool row (search, delay test of every server and
// a menu), the promotion cards, the geo download strip, and every group of
// App.servers as one rounded card of a header and its server rows. With
// nothing stored an empty state with the device's HWID and two ways to add
// servers takes the list's place.
Page {
    id: list

    // The controller's own list: reading every delay here on each result
    // would cost the whole list per result.
    readonly property bool anyPinging: (App.pingingGroups || []).length > 0
    property alias view: view
    property alias moreMenu: moreMenu
    property alias search: search
    property alias geoBanner: geo
    property alias geoDialog: downloads

    signal addClicked()

    component CopyButton: IconButton {
        id: copy
        property string text
        iconSize: 16
        tooltip: Theme.tr("Копировать", "Copy")
        icon: copied.running ? "Check" : "Copy"
        iconColor: copied.running ? Theme.pingGood : Theme.inkMuted
        onClicked: {
            App.copyText(copy.text);
            copied.restart();
        }

        Timer {
            id: copied
            interval: 1500
        }
    }

    function pasteClipboard() {
        App.importText(String(App.clipboardText()).trim());
    }

    title: Theme.tr("Серверы", "Servers")
    scroll: false

    Row {
        id: tools
        width: list.contentWidth - 8
        height: Theme.controlHeight
        spacing: 6

        Item {
            width: tools.width - pingButton.width - moreButton.width - 12
            height: parent.height

            InlineField {
                id: search
                anchors.fill: parent
                placeholder: Theme.tr("Введите текст для поиска", "Search")
                text: App.servers.filter || ""
                onEdited: (value) => App.servers.filter = value
            }

            IconButton {
                objectName: "searchButton"
                width: 24
                height: 24
                anchors.right: parent.right
                anchors.rightMargin: 4
                anchors.verticalCenter: parent.verticalCenter
                iconSize: 16
                icon: search.input.text !== "" ? "X" : "Search"
                enabled: search.input.text !== ""
                onClicked: {
                    search.input.text = "";
                    App.servers.filter = "";
                }
            }
        }

        IconButton {
            id: pingButton
            objectName: "pingAllButton"
            tooltip: Theme.tr("Тест пинга всех серверов", "Test all servers")
            enabled: !list.anyPinging
            onClicked: App.pingAll()

            PingIcon {
                anchors.centerIn: parent
                width: 22
                height: 22
                icon: "Gauge"
                iconFraction: 0.82
                color: Theme.inkMuted
                active: list.anyPinging
            }
        }

        IconButton {
            id: moreButton
            icon: "MoreHorizontal"
            tooltip: Theme.tr("Ещё", "More")
            onClicked: moreMenu.toggle()

            AppMenu {
                id: moreMenu
                x: moreButton.width - width

                MenuEntry {
                    text: Theme.tr("Добавить URL", "Add URL")
                    icon: "SquarePlus"
                    onTriggered: { moreMenu.close(); list.addClicked(); }
                }
                MenuEntry {
                    text: Theme.tr("Вставить из буфера", "Paste from clipboard")
                    icon: "Clipboard"
                    onTriggered: { moreMenu.close(); list.pasteClipboard(); }
                }
                MenuEntry {
                    text: Theme.tr("Пинг всех", "Ping all")
                    icon: "Gauge"
                    enabled: !list.anyPinging
                    onTriggered: { moreMenu.close(); App.pingAll(); }
                }
                MenuDivider {}
                MenuEntry {
                    text: App.servers.allCollapsed ? Theme.tr("Развернуть все", "Expand all")
                                                   : Theme.tr("Свернуть все", "Collapse all")
                    icon: "ChevronsDownUp"
                    onTriggered: { moreMenu.close(); App.servers.toggleAll(); }
                }
            }
        }
    }

    Item {
        width: 1
        height: 12
    }

    PromoRow {
        id: promo
        width: list.contentWidth
    }

    Item {
        width: 1
        height: promo.visible ? 12 : 0
    }

    GeoBanner {
        id: geo
        width: list.contentWidth
        onClicked: downloads.open()
    }

    Item {
        width: 1
        height: geo.visible ? 12 : 0
    }

    GeoDownloadsDialog {
        id: downloads
    }

    Item {
        id: area
        objectName: "listArea"
        readonly property real pixelScale: Theme.uiScale * Screen.devicePixelRatio
        width: list.contentWidth
        height: Math.max(0, (parent ? parent.height : 0) - tools.height - 12 - 14
                                - (promo.visible ? promo.height + 12 : 0)
                                - (geo.visible ? geo.height + 12 : 0))

        // The cut along the cards' corners, so a card scrolling out at the
        // top or bottom is cut along a curve; square on the software
        // renderer, which has no layers.
        Item {
            id: clipper
            objectName: "clipper"
            anchors.fill: parent
            clip: true
            visible: !App.servers.empty
            layer.enabled: GraphicsInfo.api !== GraphicsInfo.Software
            layer.textureSize.width: Math.ceil(width * area.pixelScale)
            layer.textureSize.height: Math.ceil(height * area.pixelScale)
            layer.effect: ShaderEffect {
                property Item maskSource: cut
                fragmentShader: "qrc:/qt/qml/Tavrine/shaders/accentmask.frag.qsb"
            }

            ListView {
                id: view
                objectName: "serverView"
                property real keptY: 0
                anchors.fill: parent
                model: App.servers
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                cacheBuffer: 600
                reuseItems: false

                displaced: Transition {
                    NumberAnimation { property: "y"; duration: 300; easing.type: Easing.OutCubic }
                }

                delegate: Loader {
                    id: slot
                    required property var model
                    width: view.width
                    z: model.kind === "header" ? 0 : 1
                    sourceComponent: model.kind === "header" ? headerComponent : rowComponent

                    Component {
                        id: headerComponent
                        GroupHeader {
                            entry: slot.model
                        }
                    }

                    Component {
                        id: rowComponent
                        ServerRow {
                            entry: slot.model
                        }
                    }
                }

                Connections {
                    target: App.servers
                    function onModelAboutToBeReset() {
                        view.keptY = view.contentY - view.originY;
                    }
                    function onModelReset() {
                        restore.start();
                    }
                }

                // On the next turn of the event loop, once the new rows
                // have their heights: back where the user was, never past
                // the new end.
                Timer {
                    id: restore
                    interval: 0
                    onTriggered: view.contentY = Math.min(view.keptY, Math.max(0, view.contentHeight - view.height))
                                 + view.originY
                }
            }

            SmoothWheel {
                flickable: view
            }
        }

        Rectangle {
            id: cut
            anchors.fill: parent
            visible: false
            radius: Theme.cardRadius
            color: "black"
            layer.enabled: true
            layer.smooth: true
            layer.textureSize.width: Math.ceil(width * area.pixelScale)
            layer.textureSize.height: Math.ceil(height * area.pixelScale)
        }

        ScrollBar {
            id: bar
            objectName: "scrollBar"
            x: area.width + 22 - width
            height: area.height
            width: 14
            padding: 2
            minimumSize: 0.08
            policy: view.contentHeight > view.height + 1 ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            // The handle is drawn here, not by the style, so the policy
            // alone would not hide it.
            visible: !App.servers.empty && policy === ScrollBar.AlwaysOn
            orientation: Qt.Vertical
            size: view.visibleArea.heightRatio
            position: view.visibleArea.yPosition
            active: true
            onPositionChanged: {
                if (pressed)
                    view.contentY = position * view.contentHeight + view.originY;
            }

            contentItem: Item {
                implicitWidth: 10
                Rectangle {
                    anchors.horizontalCenter: parent.horizontalCenter
                    height: parent.height
                    width: bar.hovered || bar.pressed ? 6 : 3
                    radius: width / 2
                    color: Theme.alpha(Theme.ink, bar.pressed ? 0.55 : bar.hovered ? 0.4 : view.moving ? 0.3 : 0.16)

                    Behavior on width {
                        NumberAnimation { duration: 180; easing.type: Easing.OutCubic }
                    }
                    Behavior on color {
                        ColorAnimation { duration: 180 }
                    }
                }
            }

            background: Item {
                Rectangle {
                    anchors.horizontalCenter: parent.horizontalCenter
                    height: parent.height
                    width: 6
                    radius: 3
                    color: Theme.alpha(Theme.ink, 0.06)
                    opacity: bar.hovered || bar.pressed ? 1 : 0

                    Behavior on opacity {
                        NumberAnimation { duration: 200 }
                    }
                }
            }
        }

        Column {
            id: empty
            objectName: "emptyState"
            visible: App.servers.empty === true
            width: area.width
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 24
            spacing: 10

            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 2

                TText {
                    anchors.verticalCenter: parent.verticalCenter
                    color: Theme.inkMuted
                    text: "HWID: " + ((App.device && App.device.hwid) || "")
                }

                CopyButton {
                    text: (App.device && App.device.hwid) || ""
                }
            }

            TText {
                width: area.width - 48
                anchors.horizontalCenter: parent.horizontalCenter
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                elide: Text.ElideNone
                color: Theme.inkMuted
                text: Theme.tr("Чтобы использовать программу, необходимо добавить прокси-сервер и/или подписку на список серверов.",
                               "To use the app, add a proxy server and/or a subscription to a server list.")
            }

            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 12

                SecondaryButton {
                    width: 180
                    icon: "Clipboard"
                    text: Theme.tr("Из буфера", "From clipboard")
                    onClicked: list.pasteClipboard()
                }

                SecondaryButton {
                    width: 180
                    icon: "Plus"
                    text: Theme.tr("Добавить", "Add")
                    onClicked: list.addClicked()
                }
            }
        }
    }

}
