import QtQuick
import Tavrine

// What applies to every subscription: background updates, what runs at
// start, duplicates, folding in the server list, the device data sent to
// providers and the order of a subscription's servers. A subscription's
// own options, which win over these, live in its menu on the servers screen.
Page {
    id: page

    readonly property bool advanced: App.settings.advanced_settings === true
    readonly property string hwid: App.settings.device_hwid === undefined ? "" : String(App.settings.device_hwid)

    title: Theme.tr("Подписки", "Subscriptions")
    parentTitle: Theme.tr("Настройки", "Settings")

    Hint {
        text: Theme.tr("Здесь — общие настройки всех подписок. Настройки одной подписки (своё автообновление, User-Agent, подключение при открытии…) — в её меню «⋯ → Настройки» на экране серверов.",
                       "These settings are for all subscriptions. One subscription's own settings (its auto-update, User-Agent, connect on open…) are in its «⋯ → Settings» menu on the servers screen.")
    }

    SectionLabel { text: Theme.tr("Обновить", "Updates") }
    Group {
        SwitchRow {
            title: Theme.tr("Автоматическое обновление подписок", "Update subscriptions automatically")
            checked: App.settings.sub_auto_update === true
            onToggled: (value) => App.settings.sub_auto_update = value
        }
        RowDivider {}
        NumberRow {
            objectName: "intervalRow"
            title: Theme.tr("Интервал обновления (часы)", "Update interval (hours)")
            from: 1
            to: 720
            // 0 leaves it to the provider; the row starts from 1 hour.
            value: App.settings.sub_interval_hours > 0 ? App.settings.sub_interval_hours : 1
            onChanged: (value) => App.settings.sub_interval_hours = value
        }
        RowDivider {}
        SwitchRow {
            title: Theme.tr("Уведомление обновления", "Update notifications")
            checked: App.settings.sub_update_notifications === true
            onToggled: (value) => App.settings.sub_update_notifications = value
        }
        RowDivider {}
        SliderRow {
            objectName: "timeoutRow"
            title: Theme.tr("Таймаут запроса", "Request timeout")
            from: 3
            to: 30
            suffix: Theme.tr("сек.", "s")
            value: Math.max(3, Math.min(30, App.settings.sub_timeout))
            onChanged: (value) => App.settings.sub_timeout = value
        }
    }
    Hint {
        text: Theme.tr("Установите интервал обновления подписки во время работы приложения в часах.",
                       "How often subscriptions update while the app runs.")
    }

    Item { width: 1; height: 8 }
    Group {
        SwitchRow {
            title: Theme.tr("Обновить при открытии", "Update on start")
            checked: App.settings.sub_update_on_start === true
            onToggled: (value) => App.settings.sub_update_on_start = value
        }
        RowDivider {}
        SwitchRow {
            title: Theme.tr("Пинг при открытии", "Ping on start")
            checked: App.settings.ping_on_open === true
            onToggled: (value) => App.settings.ping_on_open = value
        }
        RowDivider {}
        SwitchRow {
            title: Theme.tr("Подключаться при открытии", "Connect on start")
            checked: App.settings.connect_on_open === true
            onToggled: (value) => App.settings.connect_on_open = value
        }
        Unfold {
            shown: App.settings.connect_on_open === true
            RowDivider {}
            DropdownRow {
                objectName: "connectToRow"
                title: Theme.tr("Подключаться к", "Connect to")
                options: ["LAST_USED", "LOWEST_DELAY", "RANDOM"]
                current: App.settings.connect_to
                labelOf: (v) => v === "LAST_USED" ? Theme.tr("Последнему", "Last used")
                                                  : v === "LOWEST_DELAY" ? Theme.tr("С наименьшим пингом", "Lowest delay")
                                                                         : v === "RANDOM" ? Theme.tr("Случайному", "Random") : v
                onPicked: (value) => App.settings.connect_to = value
            }
        }
    }
    Hint {
        text: Theme.tr("Проверки обновления подписки, соединения и/или пинга будут запускаться при каждом запуске программы.",
                       "These run every time the app starts.")
    }

    Item { width: 1; height: 8 }
    Group {
        SwitchRow {
            title: Theme.tr("Запретить добавление дубликатов", "Reject duplicates")
            checked: App.settings.reject_duplicates === true
            onToggled: (value) => App.settings.reject_duplicates = value
        }
    }
    Hint {
        text: Theme.tr("Если эта опция включена, программа не будет добавлять серверы и подписки, которые уже есть в списке.",
                       "Servers and subscriptions already in the list aren't added again.")
    }

    Item { width: 1; height: 8 }
    Group {
        SwitchRow {
            title: Theme.tr("Сворачивание подписок", "Collapsible subscriptions")
            checked: App.settings.subscriptions_collapse === true
            onToggled: (value) => App.settings.subscriptions_collapse = value
        }
    }
    Hint {
        text: Theme.tr("Позволяет сворачивать подписки в списке серверов. При отключении все подписки будут развёрнуты и не могут быть свёрнуты.",
                       "Subscriptions can be collapsed in the server list; off keeps them all open.")
    }

    SectionLabel { text: Theme.tr("Отправка данных", "Device data") }
    Group {
        SwitchRow {
            title: Theme.tr("Передавать HWID", "Send HWID")
            checked: App.settings.sub_send_hwid === true
            onToggled: (value) => App.settings.sub_send_hwid = value
        }
        RowDivider { visible: page.advanced }
        SwitchRow {
            objectName: "alternativeHwidRow"
            visible: page.advanced
            title: Theme.tr("Альтернативный HWID", "Alternative HWID")
            subtitle: page.hwid
            checked: page.hwid !== ""
            // A new value every time it is turned on.
            onToggled: (value) => App.settings.device_hwid = value ? App.randomHwid() : ""
        }
    }
    Hint {
        text: page.advanced
              ? Theme.tr("При обращении к адресу подписки устройство передаёт версию ОС и HWID; ни то, ни другое не содержит персональных данных. Альтернативный HWID панели считают другим устройством.",
                         "Subscription requests carry the OS version and a HWID, neither of them personal. Panels count an alternative HWID as another device.")
              : Theme.tr("При обращении к адресу подписки устройство передаёт версию ОС и HWID; ни то, ни другое не содержит персональных данных.",
                         "Subscription requests carry the OS version and a HWID, neither of them personal.")
    }

    SectionLabel { text: Theme.tr("Сортировка серверов в подписке", "Server order") }
    Group {
        Repeater {
            model: [
                { value: "NONE", title: Theme.tr("Без сортировки", "As sent") },
                { value: "PING", title: Theme.tr("Сортировка по пингу", "By delay") },
                { value: "NAME", title: Theme.tr("Сортировка по алфавиту", "By name") }
            ]

            Column {
                id: sortChoice
                required property var modelData
                required property int index

                width: parent ? parent.width : 0

                RowDivider { visible: sortChoice.index > 0 }
                RadioRow {
                    title: sortChoice.modelData.title
                    selected: App.settings.sub_sort === sortChoice.modelData.value
                    onClicked: App.settings.sub_sort = sortChoice.modelData.value
                }
            }
        }
    }
}
