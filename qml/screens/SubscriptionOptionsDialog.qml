import QtQuick
import Tavrine

// One subscription's own settings; the window opens it with openFor().
// Every change goes to the subscription at once; the rows show what the
// controller then reports, so a refused change springs back.
Dialog {
    id: dialog

    property string subscriptionId
    property string which
    property var info: ({})

    function openFor(id, mode) {
        subscriptionId = id;
        which = mode;
        reload();
        open();
    }

    function reload() {
        info = subscriptionId !== "" ? App.subscriptionInfo(subscriptionId) : ({});
    }

    function set(key, value) {
        App.setSubscriptionOption(subscriptionId, key, value);
        reload();
    }

    cardWidth: 600
    title: info.title ? info.title : Theme.tr("Настройки подписки", "Subscription settings")

    Connections {
        target: App
        function onDataRevisionChanged() {
            if (dialog.opened)
                dialog.reload();
        }
    }

    SectionLabel {
        text: Theme.tr("Обновление", "Updates")
    }

    Group {
        width: parent ? parent.width : 0

        SwitchRow {
            objectName: "autoUpdate"
            title: Theme.tr("Автоматическое обновление", "Update automatically")
            checked: !!dialog.info.autoUpdate
            onToggled: (value) => dialog.set("autoUpdate", value)
        }
        NumberRow {
            objectName: "autoUpdateHours"
            title: Theme.tr("Интервал обновления (часы)", "Update interval (hours)")
            subtitle: Theme.tr("0 — как в общих настройках", "0: as in the common settings")
            from: 0
            to: 720
            value: dialog.info.autoUpdateHours || 0
            enabled: !!dialog.info.autoUpdate
            onChanged: (value) => dialog.set("autoUpdateHours", value)
        }
        SwitchRow {
            objectName: "updateOnOpen"
            title: Theme.tr("Обновить при открытии", "Update on start")
            checked: !!dialog.info.updateOnOpen
            onToggled: (value) => dialog.set("updateOnOpen", value)
        }
        SwitchRow {
            objectName: "notifyUpdates"
            title: Theme.tr("Уведомление обновления", "Update notifications")
            checked: !!dialog.info.notifyUpdates
            onToggled: (value) => dialog.set("notifyUpdates", value)
        }
        NumberRow {
            objectName: "timeout"
            title: Theme.tr("Таймаут запроса (сек.)", "Request timeout (s)")
            subtitle: Theme.tr("0 — как в общих настройках", "0: as in the common settings")
            from: 0
            to: 60
            value: dialog.info.timeout || 0
            onChanged: (value) => dialog.set("timeout", value)
        }
    }

    SectionLabel {
        text: Theme.tr("Серверы", "Servers")
    }

    Group {
        width: parent ? parent.width : 0

        SwitchRow {
            objectName: "pingOnOpen"
            title: Theme.tr("Пинг при открытии", "Ping on start")
            checked: !!dialog.info.pingOnOpen
            onToggled: (value) => dialog.set("pingOnOpen", value)
        }
        DropdownRow {
            objectName: "sort"
            title: Theme.tr("Сортировка серверов", "Server order")
            options: ["", "NONE", "PING", "NAME"]
            current: dialog.info.sort || ""
            labelOf: (value) => {
                switch (value) {
                case "NONE": return Theme.tr("Без сортировки", "As sent");
                case "PING": return Theme.tr("По пингу", "By delay");
                case "NAME": return Theme.tr("По алфавиту", "By name");
                default: return Theme.tr("Как в общих настройках", "As in the common settings");
                }
            }
            onPicked: (value) => dialog.set("sort", value)
        }
        SwitchRow {
            objectName: "autoConnect"
            title: Theme.tr("Подключаться при открытии", "Connect on start")
            checked: !!dialog.info.autoConnect
            onToggled: (value) => dialog.set("autoConnect", value)
        }
        DropdownRow {
            objectName: "autoConnectType"
            visible: !!dialog.info.autoConnect
            title: Theme.tr("Подключаться к", "Connect to")
            options: ["LAST_USED", "LOWEST_DELAY", "RANDOM"]
            current: dialog.info.autoConnectType || "LAST_USED"
            labelOf: (value) => {
                switch (value) {
                case "LOWEST_DELAY": return Theme.tr("С наименьшим пингом", "Lowest delay");
                case "RANDOM": return Theme.tr("Случайному", "Random");
                default: return Theme.tr("Последнему", "Last used");
                }
            }
            onPicked: (value) => dialog.set("autoConnectType", value)
        }
    }

    SectionLabel {
        text: Theme.tr("Отправка данных", "Device data")
    }

    Group {
        width: parent ? parent.width : 0

        SwitchRow {
            objectName: "sendHwid"
            title: Theme.tr("Передавать HWID", "Send HWID")
            subtitle: dialog.info.hwidRequired ? Theme.tr("Провайдер требует HWID", "The provider requires the HWID") : ""
            checked: !!dialog.info.sendHwid
            enabled: !dialog.info.hwidRequired
            onToggled: (value) => dialog.set("sendHwid", value)
        }
        TextRow {
            objectName: "userAgent"
            title: "User-Agent"
            subtitle: dialog.info.userAgentByProvider ? Theme.tr("Задан провайдером", "Set by the provider") : ""
            fieldWidth: 260
            value: dialog.info.userAgent || ""
            placeholder: dialog.info.defaultUserAgent || ""
            enabled: !dialog.info.userAgentByProvider
            onEdited: (value) => App.setSubscriptionOption(dialog.subscriptionId, "userAgent", value)
        }
    }

    buttons: [
        TextAction {
            text: Theme.tr("Закрыть", "Close")
            onClicked: dialog.close()
        }
    ]
}
