import QtQuick
import Tavrine

// Every control of the kit in its states on one scrolling page, so the
// whole kit can be looked at and grabbed at once. Values are kept here, so
// the controls can be worked as on a real page.
Page {
    id: gallery

    property bool switchOn: true
    property string choice: "PING"
    property int port: 1080
    property int timeout: 10
    property var interval: 6
    property string agent: "tavrine"

    title: Theme.tr("Элементы интерфейса", "Interface kit")
    parentTitle: Theme.tr("Настройки", "Settings")

    actions: [
        IconButton {
            icon: "MoreHorizontal"
            tooltip: Theme.tr("Ещё", "More")
        }
    ]

    SectionLabel {
        text: Theme.tr("Строки", "Rows")

        IconButton {
            anchors.verticalCenter: parent.verticalCenter
            icon: "MoreHorizontal"
        }
    }

    Group {
        NavRow {
            title: Theme.tr("Правила маршрутизации", "Routing rules")
            value: "Default"
        }
        RowDivider {}
        NavRow {
            title: Theme.tr("Текущий IP", "Current IP")
            subtitle: Theme.tr("Строка только для чтения", "A read-only row")
            clickable: false
            value: "203.0.113.7"
        }
        RowDivider {}
        SwitchRow {
            title: Theme.tr("Включить фрагментацию", "Fragmentation")
            checked: gallery.switchOn
            onToggled: (value) => gallery.switchOn = value
        }
        Unfold {
            shown: gallery.switchOn
            RowDivider {}
            DropdownRow {
                title: Theme.tr("Интервал обновления", "Update interval")
                options: [0, 1, 6, 24]
                current: gallery.interval
                labelOf: (v) => v === 0 ? Theme.tr("Как в настройках", "As in Settings") : v + Theme.tr(" ч", " h")
                boxWidth: 170
                onPicked: (value) => gallery.interval = value
            }
            RowDivider {}
            TextRow {
                title: "User-Agent"
                value: gallery.agent
                fieldWidth: 230
                onEdited: (value) => gallery.agent = value
            }
        }
        RowDivider {}
        SwitchRow {
            title: Theme.tr("Заблокированный переключатель", "A locked switch")
            enabled: false
        }
        RowDivider {}
        NumberRow {
            title: Theme.tr("Порт", "Port")
            from: 1
            value: gallery.port
            onChanged: (value) => gallery.port = value
        }
        RowDivider {}
        SliderRow {
            title: Theme.tr("Таймаут", "Timeout")
            from: 3
            to: 30
            suffix: Theme.tr("с", "s")
            value: gallery.timeout
            onChanged: (value) => gallery.timeout = value
        }
        RowDivider {}
        SettingRow {
            title: Theme.tr("Удалить конфигурацию", "Delete the configuration")
            danger: true
            clickable: true
        }
    }

    Hint {
        width: parent.width
        text: Theme.tr("Заметка под карточкой: приглушённый текст, который переносится по словам.",
                       "A note under a card: muted text that wraps at word boundaries.")
    }

    SectionLabel {
        text: Theme.tr("Заблокированные строки", "Locked rows")
    }

    Group {
        DropdownRow {
            title: Theme.tr("Интервал обновления", "Update interval")
            enabled: false
            options: [0, 1, 6, 24]
            current: gallery.interval
            labelOf: (v) => v === 0 ? Theme.tr("Как в настройках", "As in Settings") : v + Theme.tr(" ч", " h")
            boxWidth: 170
        }
        RowDivider {}
        TextRow {
            title: "User-Agent"
            enabled: false
            value: gallery.agent
            fieldWidth: 230
        }
        RowDivider {}
        NumberRow {
            title: Theme.tr("Порт", "Port")
            enabled: false
            from: 1
            value: gallery.port
        }
    }

    SectionLabel {
        text: Theme.tr("Выбор", "Choices")
    }

    Group {
        Repeater {
            model: ["NONE", "PING", "NAME"]

            Column {
                id: radioEntry

                required property string modelData
                required property int index

                width: parent.width

                RowDivider {
                    visible: radioEntry.index > 0
                }
                RadioRow {
                    title: radioEntry.modelData
                    subtitle: radioEntry.index === 2 ? Theme.tr("С пояснением", "With a note") : ""
                    selected: gallery.choice === radioEntry.modelData
                    onClicked: gallery.choice = radioEntry.modelData
                }
            }
        }
        RowDivider {}
        RadioRow {
            title: Theme.tr("Недоступный выбор", "An unavailable choice")
            enabled: false
        }
        RowDivider {}
        AppRow {
            name: "firefox"
            path: "/usr/bin/firefox"
        }
        RowDivider {}
        AppRow {
            name: Theme.tr("Добавить…", "Add…")
            glyph: "SquarePlus"
            muted: true
        }
    }

    SectionLabel {
        text: Theme.tr("Кнопки и значки", "Buttons and badges")
    }

    Group {
        SettingRow {
            title: Theme.tr("Кнопки", "Buttons")

            PrimaryButton {
                anchors.verticalCenter: parent.verticalCenter
                text: "OK"
            }
            PrimaryButton {
                anchors.verticalCenter: parent.verticalCenter
                text: Theme.tr("Нельзя", "Disabled")
                enabled: false
            }
            SecondaryButton {
                anchors.verticalCenter: parent.verticalCenter
                icon: "Refresh"
                text: Theme.tr("Обновить", "Refresh")
            }
            TextAction {
                anchors.verticalCenter: parent.verticalCenter
                text: Theme.tr("Отмена", "Cancel")
            }
        }
        RowDivider {}
        SettingRow {
            title: Theme.tr("Заблокированные кнопки", "Locked buttons")

            SecondaryButton {
                anchors.verticalCenter: parent.verticalCenter
                icon: "Refresh"
                text: Theme.tr("Обновить", "Refresh")
                enabled: false
            }
            IconButton {
                anchors.verticalCenter: parent.verticalCenter
                icon: "Gauge"
                tooltip: Theme.tr("Проверить задержку", "Test the delay")
            }
            IconButton {
                anchors.verticalCenter: parent.verticalCenter
                icon: "Gauge"
                enabled: false
            }
        }
        RowDivider {}
        SettingRow {
            title: Theme.tr("Задержка", "Delay")

            PingLabel {
                anchors.verticalCenter: parent.verticalCenter
                value: 84
            }
            PingLabel {
                anchors.verticalCenter: parent.verticalCenter
                value: 540
            }
            PingLabel {
                anchors.verticalCenter: parent.verticalCenter
                value: 1500
            }
            PingLabel {
                anchors.verticalCenter: parent.verticalCenter
                value: -1
            }
            PingIcon {
                anchors.verticalCenter: parent.verticalCenter
                width: 22
                height: 22
                icon: "Gauge"
                color: Theme.inkMuted
                active: true
            }
        }
        RowDivider {}
        SettingRow {
            title: Theme.tr("Значки", "Badges")

            FlagBadge {
                anchors.verticalCenter: parent.verticalCenter
                code: "DE"
            }
            FlagBadge {
                anchors.verticalCenter: parent.verticalCenter
                code: "??"
            }
            PromoBadge {
                anchors.verticalCenter: parent.verticalCenter
                mark: "telegram"
            }
            PromoBadge {
                anchors.verticalCenter: parent.verticalCenter
                mark: "youtube"
                colors: ["#7B1FA2", "#1976D2"]
            }
            PromoBadge {
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }

    SectionLabel {
        text: Theme.tr("Меню и диалоги", "Menus and dialogs")
    }

    Group {
        SettingRow {
            title: Theme.tr("Меню", "Menu")

            SecondaryButton {
                anchors.verticalCenter: parent.verticalCenter
                text: Theme.tr("Открыть", "Open")
                onClicked: galleryMenu.toggle()

                AppMenu {
                    id: galleryMenu
                    objectName: "galleryMenu"

                    MenuLabel {
                        text: Theme.tr("Сортировка", "Sorting")
                    }
                    MenuEntry {
                        text: Theme.tr("По задержке", "By delay")
                        selected: true
                        onTriggered: galleryMenu.close()
                    }
                    MenuEntry {
                        text: Theme.tr("По имени", "By name")
                        selected: false
                        onTriggered: galleryMenu.close()
                    }
                    MenuDivider {}
                    MenuEntry {
                        text: Theme.tr("Проверить задержку", "Test the delay")
                        icon: "Gauge"
                        onTriggered: galleryMenu.close()
                    }
                    MenuEntry {
                        text: Theme.tr("Недоступно", "Unavailable")
                        enabled: false
                    }
                    MenuEntry {
                        text: Theme.tr("Удалить", "Delete")
                        danger: true
                        onTriggered: galleryMenu.close()
                    }
                }
            }
        }
        RowDivider {}
        SettingRow {
            title: Theme.tr("Подтверждение", "Confirmation")

            SecondaryButton {
                anchors.verticalCenter: parent.verticalCenter
                text: Theme.tr("Открыть", "Open")
                onClicked: galleryConfirm.open()
            }
        }
        RowDivider {}
        SettingRow {
            title: Theme.tr("Правка текста", "Text editing")

            SecondaryButton {
                anchors.verticalCenter: parent.verticalCenter
                text: Theme.tr("Открыть", "Open")
                onClicked: galleryText.open()
            }
        }
        RowDivider {}
        SettingRow {
            title: Theme.tr("Уведомление", "Notice")

            SecondaryButton {
                anchors.verticalCenter: parent.verticalCenter
                text: Theme.tr("Показать", "Show")
                onClicked: App.showMessage(Theme.tr("Уведомление внизу окна", "A notice at the bottom of the window"))
            }
        }
    }

    ReconnectHint {
        width: parent.width
    }

    ConfirmDialog {
        id: galleryConfirm
        objectName: "galleryConfirm"
        title: Theme.tr("Удалить подписку?", "Delete the subscription?")
        text: Theme.tr("Серверы этой подписки будут удалены вместе с ней.",
                       "The servers of this subscription are deleted with it.")
    }

    TextAreaDialog {
        id: galleryText
        objectName: "galleryText"
        title: Theme.tr("Исключённые адреса", "Excluded addresses")
        hint: Theme.tr("Один адрес или подсеть в строке.", "One address or subnet per line.")
        initial: "10.0.0.0/8\n192.168.0.0/16"
    }
}
