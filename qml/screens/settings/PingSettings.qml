import QtQuick
import Tavrine

// How a server's delay is measured and shown: the kind of test, its mode,
// time-out and parallelism, the address a proxy test asks for, and the
// form and colour of the result in the server list.
Page {
    id: page

    readonly property bool proxyTest: App.settings.ping_type === "PROXY_GET" || App.settings.ping_type === "PROXY_HEAD"

    // An http or https address with a host. Half-typed text ("httpbin",
    // "http:/x") would make every proxy test fail, so it is not stored.
    function usableUrl(text) {
        return /^https?:\/\/([^\/?#@\s]*@)?(\[[0-9A-Fa-f:.]+\]|[^\/?#:@\s\[\]]+)(:[0-9]{1,5})?([\/?#]\S*)?$/i.test(text);
    }

    function editUrl(text) {
        const url = String(text).trim();
        if (usableUrl(url))
            App.settings.ping_url = url;
    }

    title: Theme.tr("Пинг", "Ping")
    parentTitle: Theme.tr("Настройки", "Settings")

    SectionLabel { text: Theme.tr("Тип пинга", "Ping type") }
    Group {
        Repeater {
            model: [
                { value: "PROXY_GET", title: "via Proxy GET" },
                { value: "PROXY_HEAD", title: "via Proxy HEAD" },
                { value: "TCP", title: "TCP" },
                { value: "ICMP", title: "ICMP" }
            ]

            Column {
                id: typeChoice
                required property var modelData
                required property int index

                width: parent ? parent.width : 0

                RowDivider { visible: typeChoice.index > 0 }
                RadioRow {
                    title: typeChoice.modelData.title
                    selected: App.settings.ping_type === typeChoice.modelData.value
                    onClicked: App.settings.ping_type = typeChoice.modelData.value
                }
            }
        }
        RowDivider {}
        DropdownRow {
            objectName: "modeRow"
            title: Theme.tr("Режим (via Proxy)", "Mode (via Proxy)")
            enabled: page.proxyTest
            options: ["SINGLE", "DOUBLE", "KEEP_ALIVE"]
            current: App.settings.ping_mode
            labelOf: (v) => v === "SINGLE" ? "default" : v === "DOUBLE" ? "double" : v === "KEEP_ALIVE" ? "keepalive" : v
            onPicked: (value) => App.settings.ping_mode = value
        }
        RowDivider {}
        NumberRow {
            objectName: "timeoutRow"
            title: Theme.tr("Таймаут (секунды)", "Timeout (seconds)")
            from: 1
            to: 60
            value: App.settings.ping_timeout
            onChanged: (value) => App.settings.ping_timeout = value
        }
        RowDivider {}
        NumberRow {
            objectName: "concurrencyRow"
            title: Theme.tr("Серверов в пинге одновременно", "Servers pinged at once")
            from: 1
            to: 32
            value: App.settings.ping_concurrency
            onChanged: (value) => App.settings.ping_concurrency = value
        }
    }
    Hint {
        text: Theme.tr("TCP и ICMP проверяют сервер напрямую, мимо VPN, и при подключении тоже. Пинг через прокси проверяет каждый IP-адрес сервера и показывает лучший.",
                       "TCP and ICMP reach the server directly, past the VPN, connected or not. A proxy ping tries every IP address of the server and shows the best.")
    }
    Hint {
        text: Theme.tr("Чем больше серверов в пинге одновременно, тем быстрее проверка, но тем больше памяти и соединений нужно на время пинга.",
                       "More servers at once finish sooner but take more memory and connections while pinging.")
    }
    Hint {
        text: Theme.tr("Применяется только к режимам пинга через прокси. Берётся лучший результат из 2 выполненных запросов.",
                       "Applies to proxy pings only; the better of two requests counts.")
    }
    Hint {
        text: Theme.tr("double — запросы отправляются в рамках одной сессии ядра с отключённым Keep-Alive. Второй запрос выполняется быстрее за счёт кэширования DNS.",
                       "double: two requests in one core session without keep-alive; the second one gains from cached DNS.")
    }
    Hint {
        text: Theme.tr("keepalive — запросы отправляются в рамках одной сессии ядра и одного соединения. Второй запрос замеряет чистую скорость ответа через уже установленное TLS-соединение.",
                       "keepalive: two requests over one connection; the second times the reply through an established TLS connection.")
    }

    SectionLabel { text: Theme.tr("Тестовый URL (via Proxy)", "Test URL (via Proxy)") }
    InlineField {
        objectName: "urlField"
        width: parent ? parent.width : 0
        enabled: page.proxyTest
        text: App.settings.ping_url
        onEdited: (value) => page.editUrl(value)
    }

    SectionLabel { text: Theme.tr("Настройки интерфейса", "Display") }
    Group {
        DropdownRow {
            title: Theme.tr("Результат пинга", "Ping result")
            options: ["PROVIDER", "TIME", "ICON"]
            current: App.settings.ping_result_user
            labelOf: (v) => v === "PROVIDER" ? Theme.tr("Как у провайдера", "As the provider sets")
                                             : v === "TIME" ? Theme.tr("Время", "Time")
                                                            : v === "ICON" ? Theme.tr("Значок", "Icon") : v
            onPicked: (value) => App.settings.ping_result_user = value
        }
        RowDivider {}
        DropdownRow {
            title: Theme.tr("Цвет пинга", "Ping color")
            options: ["PROVIDER", "LATENCY", "AVAILABILITY"]
            current: App.settings.ping_color_user
            labelOf: (v) => v === "PROVIDER" ? Theme.tr("Как у провайдера", "As the provider sets")
                                             : v === "LATENCY" ? Theme.tr("По задержке", "By delay")
                                                               : v === "AVAILABILITY" ? Theme.tr("По доступности", "By availability") : v
            onPicked: (value) => App.settings.ping_color_user = value
        }
    }
}
