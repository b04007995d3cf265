import QtQuick
import Tavrine

// The about section: the version with a check for updates by hand, the
// build date, the update channel, the engine and TUN in use, the device
// identity providers receive, the licences of what this build ships and
// the maker's contacts. Seven clicks on the engine row turn the advanced
// settings on; while they are on, the device rows open the device dialog.
Page {
    id: page

    readonly property bool advanced: App.settings.advanced_settings === true
    property int taps: 0
    readonly property string updateState: String(App.updater.state)
    readonly property bool beta: App.settings.update_channel === "BETA"
    property alias channelMenu: channelMenu
    property alias deviceDialog: deviceDialog
    property alias licencesDialog: licencesDialog

    // What this build carries, as shipped: component, licence, source.
    readonly property var licences: [
        [Theme.engineName, "Mozilla Public License 2.0", "github.com/XTLS/Xray-core"],
        ["lwIP", "BSD 3-Clause License", "savannah.nongnu.org/projects/lwip"],
        ["Qt 6", "LGPL 3.0", "qt.io"],
        ["gRPC", "Apache License 2.0", "grpc.io"],
        ["Protocol Buffers", "BSD 3-Clause License", "github.com/protocolbuffers/protobuf"],
        ["libzip", "BSD 3-Clause License", "libzip.org"],
        ["QR Code generator library", "MIT License", "github.com/nayuki/QR-Code-generator"],
        ["ZXing-C++", "Apache License 2.0", "github.com/zxing-cpp/zxing-cpp"],
        ["Inter", "SIL Open Font License 1.1", "rsms.me/inter"],
        ["Noto Color Emoji", "SIL Open Font License 1.1", "github.com/googlefonts/noto-emoji"],
        ["flag-icons", "MIT", "github.com/lipis/flag-icons"],
        ["Lucide icons", "ISC", "lucide.dev"],
        ["ip-location-db (country ranges of geoip.dat)", "CC0 1.0, from NRO data under CC BY 4.0",
         "github.com/sapics/ip-location-db"],
        ["russia-v2ray-rules-dat", "GPL-3.0", "geo data"]
    ]

    // The maker's contacts as the owner gives them; a row shows only for
    // a contact that has a value.
    readonly property var contacts: [
        { label: Theme.tr("Написать разработчику", "Message the developer"), value: "", link: "" },
        { label: Theme.tr("Telegram-канал", "Telegram channel"), value: "", link: "" },
        { label: Theme.tr("Почта поддержки", "Support email"), value: "", link: "" },
        { label: Theme.tr("Сайт", "Website"), value: "tavrine.app", link: "https://tavrine.app" }
    ]
    readonly property var shownContacts: contacts.filter((c) => c.value !== "")

    function updateValue() {
        switch (updateState) {
        case "checking":
            return Theme.tr("Проверяю…", "Checking…");
        case "downloading": {
            const percent = Math.floor(Number(App.updater.progress) * 100 + 0.5);
            return Theme.tr("Загрузка… ", "Downloading… ") + percent + "%";
        }
        case "upToDate":
            return Theme.tr("Последняя версия, ", "Latest, ") + App.version;
        case "failed":
            return Theme.tr("Не удалось, повторить", "Failed, retry");
        }
        return App.version;
    }

    function tap() {
        if (advanced) {
            App.showMessage(Theme.tr("Расширенные настройки уже включены", "Advanced settings are already on"), 3500);
            return;
        }
        taps += 1;
        const left = 7 - taps;
        if (left <= 0) {
            taps = 0;
            App.settings.advanced_settings = true;
            App.showMessage(Theme.tr("Расширенные настройки включены", "Advanced settings are on"), 3500);
        } else if (left <= 3) {
            App.showMessage(Theme.tr("Ещё " + left, left + " more"), 1200);
        }
    }

    function chooseBeta() {
        channelMenu.close();
        if (beta)
            return;
        App.settings.update_channel = "BETA";
        App.showMessage(Theme.tr("Бета-версии могут работать нестабильно", "Beta versions may be unstable"), 3500);
    }

    component AboutRow: Item {
        id: row

        property string label
        property string value
        property bool link: false
        property color valueColor: link ? Theme.primary : Theme.ink
        property bool last: false
        property bool clickable: false
        property bool quiet: false
        readonly property alias valueText: valueEdit

        signal clicked()

        width: parent ? parent.width : 0
        height: 40

        Rectangle {
            anchors.fill: parent
            color: mouse.containsMouse && row.clickable && !row.quiet ? Theme.tileHover : Theme.tile

            Behavior on color {
                ColorAnimation { duration: 160 }
            }
        }

        TText {
            x: 16
            width: row.width / 2 - 16
            anchors.verticalCenter: parent.verticalCenter
            text: row.label
            font.pixelSize: 14
        }

        TextEdit {
            id: valueEdit
            objectName: "value"
            x: row.width / 2
            width: row.width / 2 - 16
            anchors.verticalCenter: parent.verticalCenter
            text: row.value
            readOnly: true
            enabled: !row.clickable
            selectByMouse: true
            wrapMode: TextEdit.NoWrap
            clip: true
            font.family: Theme.font
            font.pixelSize: 13
            color: row.valueColor
            selectionColor: Theme.alpha(Theme.primary, 0.35)
        }

        MouseArea {
            id: mouse
            anchors.fill: parent
            enabled: row.clickable
            hoverEnabled: true
            acceptedButtons: Qt.LeftButton
            cursorShape: !row.quiet ? Qt.PointingHandCursor
                       : mouseX >= row.width / 2 ? Qt.IBeamCursor : Qt.ArrowCursor
            onClicked: row.clicked()
        }

        RowDivider {
            anchors.bottom: parent.bottom
            visible: !row.last
        }
    }

    title: Theme.tr("О программе", "About")

    DeviceDialog {
        id: deviceDialog
    }

    Dialog {
        id: licencesDialog
        objectName: "licencesDialog"
        cardWidth: 520
        title: "Third-Party Licenses"

        Repeater {
            model: page.licences

            TText {
                required property var modelData
                width: licencesDialog.availableWidth
                text: "• " + modelData[0] + " — " + modelData[1] + " (" + modelData[2] + ")"
                wrapMode: Text.Wrap
                elide: Text.ElideNone
            }
        }

        TText {
            objectName: "iconSetNotice"
            topPadding: 8
            width: licencesDialog.availableWidth
            text: "Lucide icons:\n" + App.iconSetNotice
            color: Theme.inkMuted
            font.pixelSize: 11
            wrapMode: Text.Wrap
            elide: Text.ElideNone
        }

        buttons: [
            TextAction {
                text: Theme.tr("Закрыть", "Close")
                onClicked: licencesDialog.close()
            }
        ]
    }

    Item {
        width: 1
        height: 4
    }

    Group {
        AboutRow {
            objectName: "updateRow"
            label: Theme.tr("Проверить обновления", "Check for updates")
            value: page.updateValue()
            valueColor: page.updateState === "upToDate" ? Theme.pingGood
                      : page.updateState === "failed" ? Theme.pingBad : Theme.ink
            clickable: page.updateState !== "checking" && page.updateState !== "downloading"
            onClicked: App.checkUpdates()
        }
        AboutRow {
            objectName: "buildDateRow"
            visible: App.buildDate !== ""
            label: Theme.tr("Сборка от", "Build date")
            value: App.buildDate
        }
        AboutRow {
            id: channelRow
            objectName: "channelRow"
            label: Theme.tr("Канал обновлений", "Update channel")
            value: page.beta ? Theme.tr("Бета", "Beta") : Theme.tr("Стабильный", "Stable")
            link: true
            clickable: true
            onClicked: channelMenu.toggle()

            AppMenu {
                id: channelMenu
                objectName: "channelMenu"
                x: channelRow.width / 2 - 12
                y: channelRow.height - 4

                MenuEntry {
                    objectName: "stableEntry"
                    text: Theme.tr("Стабильный", "Stable")
                    selected: !page.beta
                    onTriggered: {
                        channelMenu.close();
                        App.settings.update_channel = "STABLE";
                    }
                }
                MenuEntry {
                    objectName: "betaEntry"
                    text: Theme.tr("Бета — новые версии раньше", "Beta: new versions first")
                    selected: page.beta
                    onTriggered: page.chooseBeta()
                }
            }
        }
        AboutRow {
            objectName: "engineRow"
            label: Theme.tr("Версия " + Theme.engineName, Theme.engineName + " version")
            value: App.core.engineVersion !== "" ? App.core.engineVersion : "-"
            clickable: true
            quiet: true
            onClicked: page.tap()
        }
        AboutRow {
            objectName: "tunRow"
            label: Theme.tr("Версия Tun", "Tun version")
            value: Theme.engineTun + " (lwIP)" + (App.core.viaService ? Theme.tr(", служба Tavrine", ", Tavrine service") : "")
        }
        AboutRow {
            objectName: "hwidRow"
            label: "HWID"
            value: App.device.hwid || ""
            clickable: page.advanced
            onClicked: deviceDialog.open()
        }
        AboutRow {
            objectName: "deviceRow"
            label: Theme.tr("Об устройстве", "Device")
            value: [App.device.os || "", App.device.osVersion || "", App.device.model || ""].join(" ")
            clickable: page.advanced
            onClicked: deviceDialog.open()
        }
        AboutRow {
            objectName: "licencesRow"
            label: "Third-Party Licenses"
            value: Theme.tr("Показать", "Show")
            link: true
            last: true
            clickable: true
            onClicked: licencesDialog.open()
        }
    }

    SectionLabel {
        visible: page.shownContacts.length > 0
        text: Theme.tr("Контакты", "Contacts")
    }
    Group {
        Repeater {
            model: page.shownContacts

            AboutRow {
                required property var modelData
                required property int index
                objectName: "contactRow"
                label: modelData.label
                value: modelData.value
                link: true
                clickable: true
                last: index === page.shownContacts.length - 1
                onClicked: App.openUrl(modelData.link)
            }
        }
    }

    SectionLabel {
        visible: page.advanced
        text: Theme.tr("Расширенные настройки", "Advanced settings")
    }
    Group {
        visible: page.advanced

        SwitchRow {
            objectName: "advancedSwitch"
            title: Theme.tr("Расширенные настройки", "Advanced settings")
            subtitle: Theme.tr("HWID и данные устройства: нажмите на них выше; у подписки — в её меню «Устройство»",
                               "HWID and device data: click them above; a subscription's own in its menu → Device")
            checked: true
            onToggled: (value) => App.settings.advanced_settings = value
        }
    }
}
