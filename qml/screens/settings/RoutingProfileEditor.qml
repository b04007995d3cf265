import QtQuick
import Tavrine

// One routing profile: its geo files (the URL edited in place, the last
// download, a refresh), the way to its rules, Fake DNS, the domain
// strategy, the remote and local DNS, export and delete. Every change is
// stored at once. A profile of a JSON subscription shows only its geo files
// and its tunnel DNS, read-only.
Page {
    id: page

    property string from: "lib"
    property string ownerId
    property string profileName
    readonly property var info: {
        App.routingRevision;
        return App.routingProfileInfo(ownerId, profileName);
    }
    readonly property bool restricted: info.restricted === true
    readonly property var resolvers: App.dnsPlaceholders()

    signal navigate(string route)

    // The error the controller answers, shown; empty on success.
    function set(key, value) {
        const error = App.setRoutingField(ownerId, profileName, key, value);
        if (error !== "")
            App.showMessage(error);
        return error;
    }

    function back() {
        navigate(from === "owner" ? Routing.route("routingOwner", [ownerId]) : "routing");
    }

    function exportProfile(asLink) {
        App.copyText(App.exportRoutingProfile(ownerId, profileName, asLink));
        App.showMessage(Theme.tr("Скопировано в буфер обмена", "Copied to the clipboard"));
    }

    title: profileName
    parentTitle: from === "owner" ? (info.ownerName || "") : Theme.tr("Правила маршрутизации", "Routing rules")
    onParentClicked: back()

    actions: [
        IconButton {
            id: moreButton
            objectName: "profileMenuButton"
            icon: "MoreHorizontal"
            tooltip: Theme.tr("Ещё", "More")
            onClicked: menu.toggle()

            AppMenu {
                id: menu
                objectName: "profileEditorMenu"
                x: moreButton.width - width

                MenuEntry {
                    text: Theme.tr("Экспортировать профиль в буфер обмена", "Export the profile to the clipboard")
                    icon: "Link"
                    onTriggered: {
                        menu.close();
                        page.exportProfile(true);
                    }
                }
                MenuEntry {
                    text: Theme.tr("Экспортировать в JSON", "Export as JSON")
                    icon: "Braces"
                    onTriggered: {
                        menu.close();
                        page.exportProfile(false);
                    }
                }
            }
        }
    ]

    Item {
        width: 1
        height: 8
    }

    Group {
        NavRow {
            title: Theme.tr("Заголовок", "Title")
            value: page.profileName
            clickable: false
        }
    }

    Unfold {
        objectName: "geoErrorStrip"
        shown: page.info.error === true && page.info.downloading !== true

        Item {
            width: 1
            height: 10
        }
        Rectangle {
            width: parent ? parent.width : 0
            height: errorText.height + 20
            radius: Theme.cardRadius
            color: Theme.alpha(Theme.error, 0.14)

            MorphIcon {
                id: errorIcon
                x: 16
                anchors.verticalCenter: parent.verticalCenter
                width: 18
                height: 18
                icon: "Info"
                color: Theme.error
            }
            TText {
                id: errorText
                x: errorIcon.x + errorIcon.width + 10
                width: Math.max(0, parent.width - x - 16)
                anchors.verticalCenter: parent.verticalCenter
                wrapMode: Text.Wrap
                elide: Text.ElideNone
                text: Theme.tr("Geo файлы повреждены или отсутствуют. Попробуйте загрузить их снова.",
                               "The geo files are damaged or missing. Try downloading them again.")
            }
        }
    }

    SectionLabel { text: "geoip" }
    GeoFileCard { kind: "geoip" }
    SectionLabel { text: "geosite" }
    GeoFileCard { kind: "geosite" }

    SectionLabel {
        visible: !page.restricted
        text: Theme.tr("Пользовательские", "Custom")
    }
    Group {
        visible: !page.restricted
        NavRow {
            objectName: "editRulesRow"
            title: Theme.tr("Редактировать правила", "Edit rules")
            onClicked: page.navigate(Routing.route("routingRules", [page.from, page.ownerId, page.profileName]))
        }
    }
    SectionLabel {
        visible: !page.restricted
        text: Theme.tr("Настройки домена", "Domain settings")
    }
    Group {
        visible: !page.restricted
        SwitchRow {
            objectName: "fakeDnsRow"
            title: Theme.tr("Включить Fake DNS", "Enable Fake DNS")
            checked: page.info.fakeDns === true
            onToggled: (value) => page.set("fakeDns", value)
        }
        RowDivider {}
        DropdownRow {
            objectName: "strategyRow"
            title: Theme.tr("Стратегия доменов", "Domain strategy")
            options: App.domainStrategies()
            current: page.info.domainStrategy || ""
            onPicked: (value) => page.set("domainStrategy", value)
        }
    }

    SectionLabel { text: page.restricted ? "Tunnel DNS" : Theme.tr("Удалённый DNS", "Remote DNS") }
    DnsGroup { prefix: "remote" }

    SectionLabel {
        visible: !page.restricted
        text: Theme.tr("Локальный DNS", "Local DNS")
    }
    DnsGroup {
        visible: !page.restricted
        prefix: "domestic"
    }
    Item {
        visible: !page.restricted
        width: 1
        height: 16
    }
    Group {
        visible: !page.restricted
        SettingRow {
            objectName: "deleteProfileRow"
            title: Theme.tr("Удалить конфигурацию", "Delete the configuration")
            danger: true
            clickable: true
            onClicked: {
                App.deleteRoutingProfile(page.ownerId, page.profileName);
                page.back();
            }
        }
    }

    component GeoFileCard: Group {
        id: card

        property string kind
        readonly property string url: page.info[kind + "Url"] || ""
        readonly property real time: page.info[kind + "Time"] || 0
        property bool editing: false

        function startEditing() {
            if (page.restricted) {
                App.showMessage(Theme.tr("Запрещено изменение геофайлов в JSON подписке, так как это может привести к конфликтам с геотэгами в роутинг секции json конфигурации",
                                         "Geo files of a JSON subscription can't be changed: that could conflict with the geo tags in the JSON config's routing section"),
                                3000);
                return;
            }
            field.input.text = url;
            editing = true;
            field.input.forceActiveFocus();
        }

        function saveUrl() {
            if (page.set(kind + "Url", field.input.text) === "")
                editing = false;
        }

        Rectangle {
            width: parent ? parent.width : 0
            height: Math.max(64, texts.height + 20)
            color: Theme.tile

            Column {
                id: texts
                x: 16
                width: Math.max(0, refresh.x - 8 - x)
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4

                TText {
                    id: urlText
                    width: Math.min(implicitWidth, parent.width)
                    visible: !card.editing
                    text: card.url !== "" ? card.url : Theme.tr("Встроенный файл Tavrine", "Tavrine's bundled file")
                    color: page.restricted ? Theme.inkMuted : Theme.ink

                    MouseArea {
                        objectName: "geoUrl"
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: card.startEditing()
                    }
                }

                Row {
                    width: parent.width
                    height: Theme.controlHeight
                    visible: card.editing
                    spacing: 4

                    InlineField {
                        id: field
                        objectName: "geoUrlField"
                        width: Math.max(0, parent.width - 2 * Theme.iconButton - 8)
                        mono: true
                        onAccepted: card.saveUrl()
                    }
                    IconButton {
                        icon: "X"
                        tooltip: Theme.tr("Отмена", "Cancel")
                        onClicked: card.editing = false
                    }
                    IconButton {
                        icon: "Check"
                        tooltip: Theme.tr("Сохранить", "Save")
                        onClicked: card.saveUrl()
                    }
                }

                TText {
                    width: parent.width
                    font.pixelSize: 12
                    color: Theme.inkMuted
                    text: page.info.downloading === true
                          ? Theme.tr("Загрузка: ", "Downloading: ") + (page.info.progress || 0) + "%"
                          : Theme.tr("Последнее обновление: ", "Last updated: ")
                            + (card.time > 0 ? Routing.fileState(card.time, page.info[card.kind + "Size"] || 0, Theme.ru)
                                             : Theme.tr("Никогда", "Never"))
                }
            }

            IconButton {
                id: refresh
                anchors.right: parent.right
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                tooltip: Theme.tr("Обновить", "Update")
                enabled: page.info.downloading !== true
                onClicked: App.refreshRoutingGeo(page.ownerId, page.profileName)

                MorphIcon {
                    anchors.centerIn: parent
                    width: 17
                    height: 17
                    icon: page.info.downloading === true ? "LoaderCircle" : "Refresh"
                    color: Theme.inkMuted

                    RotationAnimation on rotation {
                        running: page.info.downloading === true
                        from: 0
                        to: 360
                        duration: 900
                        loops: Animation.Infinite
                    }
                }
            }
        }
    }

    component DnsGroup: Group {
        id: dns

        property string prefix
        readonly property bool remote: prefix === "remote"
        readonly property bool doh: page.info[prefix + "DnsType"] === "DoH"

        DropdownRow {
            title: page.restricted ? "Tunnel DNS Type"
                                   : dns.remote ? Theme.tr("Тип удалённого DNS", "Remote DNS type")
                                                : Theme.tr("Тип локального DNS", "Local DNS type")
            enabled: !page.restricted
            options: ["DoH", "DoU"]
            current: page.info[dns.prefix + "DnsType"] || ""
            onPicked: (value) => page.set(dns.prefix + "DnsType", value)
        }
        Unfold {
            shown: dns.doh

            RowDivider {}
            TextRow {
                title: page.restricted ? "Tunnel Domain" : "URL"
                enabled: !page.restricted
                fieldWidth: 320
                value: page.info[dns.prefix + "DnsDomain"] || ""
                placeholder: dns.remote ? page.resolvers.remoteDoh : page.resolvers.domesticDoh
                onEdited: (value) => page.set(dns.prefix + "DnsDomain", value)
            }
        }
        RowDivider {}
        TextRow {
            title: page.restricted ? "Tunnel IP" : "IP"
            enabled: !page.restricted
            fieldWidth: 180
            value: page.info[dns.prefix + "DnsIp"] || ""
            placeholder: dns.remote ? page.resolvers.remoteIp : page.resolvers.domesticIp
            onEdited: (value) => page.set(dns.prefix + "DnsIp", value)
        }
    }
}
