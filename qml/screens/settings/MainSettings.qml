import QtQuick
import Tavrine

// The root of the settings tree: the common settings, changed in place,
// and the rows that open the other pages or leave for another section.
// Every row reads its key live and writes it the moment it changes; the
// controller, not the page, reconnects where a key needs it.
Page {
    id: page

    readonly property string faqRu: "https://tavrine.app/ru/faq/"
    readonly property string faqEn: "https://tavrine.app/en/faq/"

    // The LAN addresses, asked for again only when what the rows show changes.
    readonly property var lanAddresses: App.settings.allow_lan === true && App.settings.local_socks_port !== undefined
                                        && App.settings.local_http_port !== undefined ? App.localAddresses() : []
    readonly property string lanHost: lanAddresses.length > 0 ? lanAddresses[0] : "0.0.0.0"
    readonly property string perAppLimit: App.perAppLimit(App.settings.desktop_tunnel_mode,
                                                          App.settings.desktop_tun_provider,
                                                          App.settings.desktop_tun_custom)

    signal navigate(string route)
    signal leave(string section)

    function set(key, value) {
        App.settings[key] = value;
    }

    function setText(key, value) {
        App.settings[key] = String(value).trim();
    }

    // The stored packets as one line; blank lines are not packets.
    function packetsLine(text) {
        return packetLines(text).join(", ");
    }

    function packetLines(text) {
        return String(text === undefined ? "" : text).split("\n").map((line) => line.trim())
            .filter((line) => line !== "");
    }

    function perAppSubtitle(limit) {
        switch (limit) {
        case "provider":
            return Theme.tr("Недоступно для выбранного провайдера TUN (tun2proxy)",
                            "Unavailable with the chosen TUN provider (tun2proxy)");
        case "custom":
            return Theme.tr("Недоступно при пользовательской конфигурации TUN",
                            "Unavailable with a custom TUN configuration");
        case "systemProxy":
            return Theme.tr("В режиме системного прокси — только для приложений, которые им пользуются",
                            "In system proxy mode only for apps that use it");
        case "proxyOnly":
            return Theme.tr("В режиме «Только прокси» — только для приложений, настроенных на локальный прокси",
                            "In proxy only mode only for apps set to the local proxy");
        }
        return "";
    }

    title: Theme.tr("Настройки", "Settings")

    SectionLabel { text: Theme.tr("Настройки интерфейса", "Interface") }
    Group {
        DropdownRow {
            title: Theme.tr("Язык", "Language")
            options: ["AUTO", "ENGLISH", "RUSSIAN"]
            current: App.settings.language
            labelOf: (v) => v === "AUTO" ? Theme.tr("Системный", "System") : v === "ENGLISH" ? "English"
                                                                                              : v === "RUSSIAN" ? "Русский" : v
            onPicked: (value) => page.set("language", value)
        }
        RowDivider {}
        DropdownRow {
            title: Theme.tr("Тема", "Theme")
            options: ["SYSTEM", "DARK", "LIGHT"]
            current: App.settings.theme
            labelOf: (v) => v === "SYSTEM" ? Theme.tr("Системная", "System") : v === "DARK" ? Theme.tr("Тёмная", "Dark")
                                                                                              : v === "LIGHT" ? Theme.tr("Светлая", "Light") : v
            onPicked: (value) => page.set("theme", value)
        }
        RowDivider {}
        NavRow {
            title: Theme.tr("Цвета", "Colors")
            onClicked: page.navigate("colors")
        }
        RowDivider {}
        NavRow {
            title: Theme.tr("Настройки интерфейса", "Interface settings")
            onClicked: page.navigate("interface")
        }
        RowDivider { visible: Theme.memes }
        NavRow {
            visible: Theme.memes
            title: Theme.tr("Мем-настройки", "Meme settings")
            onClicked: page.navigate("meme")
        }
    }

    SectionLabel { text: Theme.tr("Настройки туннеля", "Tunnel") }
    Group {
        NavRow {
            title: Theme.tr("Правила маршрутизации", "Routing rules")
            value: App.activeRoutingName
            onClicked: page.navigate("routing")
        }
        RowDivider {}
        NavRow {
            objectName: "perAppRow"
            title: Theme.tr("Настройки прокси для приложений", "Per-app proxy")
            subtitle: page.perAppSubtitle(page.perAppLimit)
            onClicked: page.navigate("perApp")
        }
        RowDivider {}
        SwitchRow {
            title: Theme.tr("Включить фрагментацию", "Fragmentation")
            checked: App.settings.fragment_enabled === true
            onToggled: (value) => page.set("fragment_enabled", value)
        }
        Unfold {
            shown: App.settings.fragment_enabled === true
            RowDivider {}
            DropdownRow {
                title: Theme.tr("Пакеты фрагментации", "Packets")
                options: ["tlshello", "1-1", "1-2", "1-3", "1-5"]
                current: App.settings.fragment_packets
                onPicked: (value) => page.set("fragment_packets", value)
            }
            RowDivider {}
            TextRow {
                title: Theme.tr("Длина фрагмента (мин-макс)", "Length (min-max)")
                fieldWidth: 110
                value: App.settings.fragment_length
                onEdited: (value) => page.setText("fragment_length", value)
            }
            RowDivider {}
            TextRow {
                title: Theme.tr("Задержка фрагментации (мин-макс)", "Interval (min-max)")
                fieldWidth: 110
                value: App.settings.fragment_interval
                onEdited: (value) => page.setText("fragment_interval", value)
            }
            RowDivider {}
            TextRow {
                title: Theme.tr("Максимальное разделение фрагмента (мин-макс)", "Max split (min-max)")
                fieldWidth: 110
                value: App.settings.fragment_max_split
                onEdited: (value) => page.setText("fragment_max_split", value)
            }
            RowDivider {}
            SwitchRow {
                title: Theme.tr("Включить шумы", "Noise")
                checked: App.settings.fragment_noises === true
                onToggled: (value) => page.set("fragment_noises", value)
            }
            Unfold {
                shown: App.settings.fragment_noises === true
                RowDivider {}
                DropdownRow {
                    title: Theme.tr("Тип шума", "Noise type")
                    options: ["rand", "randrange", "str", "hex", "base64"]
                    current: App.settings.noise_type
                    onPicked: (value) => page.set("noise_type", value)
                }
                RowDivider {}
                NavRow {
                    objectName: "noisePacketsRow"
                    title: App.settings.noise_type === "rand" || App.settings.noise_type === "randrange"
                           ? Theme.tr("Длина пакета (мин-макс), по одной на строку", "Packet length (min-max), one per line")
                           : Theme.tr("Пакет (по одному на строку)", "Packet (one per line)")
                    value: page.packetsLine(App.settings.noise_packet)
                    onClicked: {
                        noiseEditor.initial = App.settings.noise_packet;
                        noiseEditor.open();
                    }
                }
                Unfold {
                    shown: App.settings.noise_type === "randrange"
                    RowDivider {}
                    TextRow {
                        title: Theme.tr("Диапазон байтов (0-255)", "Byte range (0-255)")
                        fieldWidth: 110
                        value: App.settings.noise_range
                        onEdited: (value) => page.setText("noise_range", value)
                    }
                }
                RowDivider {}
                TextRow {
                    title: Theme.tr("Задержка шума (мин-макс)", "Noise delay (min-max)")
                    fieldWidth: 110
                    value: App.settings.noise_delay
                    onEdited: (value) => page.setText("noise_delay", value)
                }
            }
        }
        RowDivider {}
        SwitchRow {
            title: Theme.tr("Включить мультиплексор", "Multiplexing (mux)")
            checked: App.settings.mux === true
            onToggled: (value) => page.set("mux", value)
        }
        Unfold {
            shown: App.settings.mux === true
            RowDivider {}
            NumberRow {
                title: Theme.tr("TCP соединения (диапазон от -1 до 1024)", "TCP connections (-1…1024)")
                from: -1
                to: 1024
                value: App.settings.mux_concurrency
                onChanged: (value) => page.set("mux_concurrency", value)
            }
            RowDivider {}
            NumberRow {
                title: Theme.tr("XUDP соединения (диапазон от -1 до 1024)", "XUDP connections (-1…1024)")
                from: -1
                to: 1024
                value: App.settings.mux_xudp
                onChanged: (value) => page.set("mux_xudp", value)
            }
            RowDivider {}
            DropdownRow {
                title: Theme.tr("Обработка QUIC", "QUIC handling")
                options: ["reject", "allow", "skip"]
                current: App.settings.mux_quic
                labelOf: (v) => v === "reject" ? Theme.tr("Отклонять", "Reject") : v === "allow" ? Theme.tr("Разрешать", "Allow")
                                                                                                  : v === "skip" ? Theme.tr("Пропускать мимо mux", "Skip mux") : v
                onPicked: (value) => page.set("mux_quic", value)
            }
        }
        RowDivider {}
        DropdownRow {
            title: Theme.tr("Предпочитаемый тип IP", "Preferred IP")
            options: ["IPV4", "IPV6", "IPV4_IPV6"]
            current: App.settings.ip_mode
            labelOf: (v) => v === "IPV4" ? "IPv4" : v === "IPV6" ? "IPv6" : v === "IPV4_IPV6" ? "Auto" : v
            onPicked: (value) => page.set("ip_mode", value)
        }
        RowDivider {}
        NavRow {
            title: "Inbounds"
            value: App.settings.socks_auth === "DISABLED" && App.settings.local_http !== true
                   ? Theme.tr("Отключено", "Off") : Theme.tr("Включено", "On")
            onClicked: page.navigate("inbounds")
        }
    }

    SectionLabel { text: Theme.tr("Дополнительные настройки", "More") }
    Group {
        NavRow {
            title: Theme.tr("Дополнительные настройки", "Advanced settings")
            onClicked: page.navigate("advanced")
        }
        RowDivider {}
        NavRow {
            title: Theme.tr("Подписки", "Subscriptions")
            onClicked: page.navigate("subscriptions")
        }
        RowDivider {}
        NavRow {
            title: Theme.tr("Пинг", "Ping")
            onClicked: page.navigate("ping")
        }
        RowDivider {}
        SwitchRow {
            title: Theme.tr("Разрешить подключения из LAN", "Allow LAN connections")
            checked: App.settings.allow_lan === true
            onToggled: (value) => page.set("allow_lan", value)
        }
        Unfold {
            shown: App.settings.allow_lan === true
            RowDivider {}
            NavRow {
                objectName: "currentIpRow"
                title: Theme.tr("Текущий IP", "Current IP")
                clickable: false
                value: page.lanAddresses.join(", ")
            }
            RowDivider {}
            NavRow {
                objectName: "socksRow"
                title: Theme.tr("SOCKS5 прокси", "SOCKS5 proxy")
                clickable: false
                value: page.lanHost + ":" + App.settings.local_socks_port
            }
            RowDivider {}
            NavRow {
                objectName: "httpRow"
                title: Theme.tr("HTTP прокси", "HTTP proxy")
                clickable: false
                value: page.lanHost + ":" + App.settings.local_http_port
            }
        }
    }

    SectionLabel { text: Theme.tr("Другие", "Other") }
    Group {
        NavRow {
            title: Theme.tr("Логи", "Logs")
            onClicked: page.leave("logs")
        }
        RowDivider {}
        NavRow {
            title: Theme.tr("Создать отчёт", "Create a report")
            subtitle: Theme.tr("Логи и сводка в zip в папке «Загрузки»", "Logs and a summary in a zip in Downloads")
            onClicked: App.createReport()
        }
        RowDivider {}
        DropdownRow {
            objectName: "errorReportsRow"
            visible: App.telemetryEnabled
            title: Theme.tr("Отчёты об ошибках", "Error reports")
            subtitle: Theme.tr("Падения и ошибки подключения с концом лога, без адресов, ссылок и ключей",
                               "Crashes and connection errors with the end of the log, without addresses, links or keys")
            options: ["ASK", "ALWAYS", "NEVER"]
            current: App.settings.telemetry_errors
            labelOf: (v) => v === "ASK" ? Theme.tr("Спрашивать", "Ask") : v === "ALWAYS" ? Theme.tr("Отправлять сами", "Send automatically")
                                                                                         : v === "NEVER" ? Theme.tr("Не отправлять", "Don't send") : v
            onPicked: (value) => page.set("telemetry_errors", value)
        }
        RowDivider { visible: App.telemetryEnabled }
        NavRow {
            title: Theme.tr("Сброс", "Reset")
            danger: true
            onClicked: page.navigate("reset")
        }
    }

    SectionLabel { text: Theme.tr("О программе", "About") }
    Group {
        NavRow {
            title: Theme.tr("Часто задаваемые вопросы", "FAQ")
            onClicked: App.openUrl(Theme.ru ? page.faqRu : page.faqEn)
        }
        RowDivider {}
        NavRow {
            title: Theme.tr("URL-схемы", "URL schemes")
            onClicked: page.navigate("urlSchemes")
        }
        RowDivider {}
        NavRow {
            title: Theme.tr("О программе", "About")
            onClicked: page.leave("about")
        }
    }

    TextAreaDialog {
        id: noiseEditor
        objectName: "noiseEditor"
        title: Theme.tr("Пакеты шума", "Noise packets")
        hint: Theme.tr("По одному на строку: каждая строка — отдельный пакет шума.",
                       "One per line: each line is a noise packet of its own.")
        onSaved: (text) => page.set("noise_packet", page.packetLines(text).join("\n"))
    }
}
