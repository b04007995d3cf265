import QtQuick
import Tavrine

// DNS, sniffing, torrents, launch at login, the two halves of the tunnel
// mode with their own options, the TUN provider and its configuration,
// and the way to the excluded routes. Each row writes one setting; the
// tunnel mode changes only through App.setTunnelMode, launch at login
// only through App.launchAtLogin.
Page {
    id: page

    readonly property string mode: String(App.settings.desktop_tunnel_mode)
    readonly property bool usesTun: mode === "TUN" || mode === "MIXED"
    readonly property bool setsProxy: mode === "SYSTEM_PROXY" || mode === "MIXED"
    readonly property string provider: String(App.settings.desktop_tun_provider)
    readonly property bool customTun: String(App.settings.desktop_tun_custom) !== ""
    readonly property int excludedCount: String(App.settings.excluded_routes).split("\n")
                                         .filter((line) => line.trim() !== "").length

    signal navigate(string route)

    function set(key, value) {
        App.settings[key] = value;
    }

    function setText(key, value) {
        App.settings[key] = String(value).trim();
    }

    // The connection takes the TUN's DNS server only as one IPv4 address;
    // a network or an IPv6 address would be dropped for the built-in one
    // without a word, so neither is stored.
    function setTunDns(value) {
        const text = String(value).trim();
        if (text.indexOf("/") < 0 && text.indexOf(":") < 0 && App.validCidr(text))
            App.settings.vpn_dns = text;
    }

    // An existing configuration is edited as it is; otherwise the core's
    // own for the current options is the starting point.
    function editTun() {
        if (customTun) {
            tunEditor.initial = App.settings.desktop_tun_custom;
            tunEditor.open();
            return;
        }
        App.requestTunTemplate();
    }

    function saveTun(text) {
        const problem = App.tunCustomProblem(text);
        if (problem !== "") {
            App.showMessage(problem, 6000);
            return;
        }
        App.settings.desktop_tun_custom = text.trim();
    }

    title: Theme.tr("Дополнительные настройки", "Advanced settings")
    parentTitle: Theme.tr("Настройки", "Settings")

    Connections {
        target: App

        function onTunTemplateReady(config, error) {
            if (error !== "") {
                App.showMessage(error);
                return;
            }
            tunEditor.initial = config;
            tunEditor.open();
        }
    }

    SectionLabel { text: Theme.tr("Другие настройки", "Other settings") }
    Group {
        SwitchRow {
            title: Theme.tr("DNS через VPN", "DNS through VPN")
            subtitle: Theme.tr("Заменяет DNS подписки. Запросы и резервный DNS идут через VPN; адрес VPN-сервера определяется отдельно через DoH.",
                               "Overrides subscription DNS. Queries and fallback DNS use the VPN; VPN server addresses use separate DoH bootstrap.")
            checked: App.settings.dns_through_vpn === true
            onToggled: (value) => page.set("dns_through_vpn", value)
        }
        RowDivider {}
        SwitchRow {
            title: Theme.tr("Использовать локальный DNS", "Use local DNS")
            checked: App.settings.local_dns === true
            onToggled: (value) => page.set("local_dns", value)
        }
        RowDivider {}
        SwitchRow {
            title: Theme.tr("Использовать DNS из JSON", "Use DNS from JSON")
            checked: App.settings.dns_from_json === true
            onToggled: (value) => page.set("dns_from_json", value)
        }
        RowDivider {}
        SwitchRow {
            title: Theme.tr("Включить резолвинг сервера", "Resolve server addresses")
            checked: App.settings.resolve_server === true
            onToggled: (value) => page.set("resolve_server", value)
        }
        Unfold {
            shown: App.settings.resolve_server === true
            RowDivider {}
            TextRow {
                title: Theme.tr("DNS IP для резолвинга сервера", "DNS IP for resolving servers")
                fieldWidth: 180
                value: App.settings.resolve_dns_ip
                onEdited: (value) => page.setText("resolve_dns_ip", value)
            }
            RowDivider {}
            TextRow {
                title: Theme.tr("DNS домен для резолвинга сервера", "DNS domain for resolving servers")
                fieldWidth: 280
                value: App.settings.resolve_dns_domain
                onEdited: (value) => page.setText("resolve_dns_domain", value)
            }
        }
        RowDivider {}
        SwitchRow {
            title: Theme.tr("Анализ пакетов", "Packet sniffing")
            checked: App.settings.sniffing === true
            onToggled: (value) => page.set("sniffing", value)
        }
        RowDivider {}
        SwitchRow {
            title: Theme.tr("Торренты в обход VPN", "Bypass torrents")
            subtitle: Theme.tr("BitTorrent идёт напрямую, мимо сервера: провайдер VPN не видит торренты",
                               "BitTorrent goes direct, not through the server, so the VPN provider doesn't see torrents")
            checked: App.settings.torrent_bypass === true
            onToggled: (value) => page.set("torrent_bypass", value)
        }
        RowDivider {}
        SwitchRow {
            objectName: "launchRow"
            title: Theme.tr("Автозапуск", "Launch at login")
            subtitle: App.isPackaged ? "" : Theme.tr("Доступно в установленной версии", "Available in the installed app")
            enabled: App.isPackaged
            checked: App.launchAtLogin
            onToggled: (value) => {
                if (App.isPackaged)
                    App.launchAtLogin = value;
            }
        }
        Unfold {
            shown: App.launchAtLogin
            RowDivider {}
            SwitchRow {
                title: Theme.tr("Запуск в свернутом режиме (только при автозапуске)", "Start minimized (at login only)")
                checked: App.settings.desktop_start_minimized === true
                onToggled: (value) => page.set("desktop_start_minimized", value)
            }
        }
        RowDivider {}
        SwitchRow {
            objectName: "proxySwitch"
            title: Theme.tr("Системный прокси", "System proxy")
            checked: page.setsProxy
            onToggled: (value) => App.setTunnelMode(page.usesTun, value)
        }
        Unfold {
            objectName: "proxyRows"
            shown: page.setsProxy
            RowDivider {}
            SwitchRow {
                title: Theme.tr("Не использовать системный прокси для локальных адресов",
                                "Bypass the system proxy for local addresses")
                checked: App.settings.desktop_bypass_local === true
                onToggled: (value) => page.set("desktop_bypass_local", value)
            }
            RowDivider {}
            NavRow {
                objectName: "exceptionsRow"
                title: Theme.tr("Исключения системного прокси", "System proxy exceptions")
                value: App.settings.desktop_proxy_exceptions
                onClicked: {
                    exceptionsEditor.initial = App.settings.desktop_proxy_exceptions;
                    exceptionsEditor.open();
                }
            }
        }
        RowDivider {}
        SwitchRow {
            objectName: "tunSwitch"
            title: "TUN"
            checked: page.usesTun
            onToggled: (value) => App.setTunnelMode(value, page.setsProxy)
        }
        Unfold {
            objectName: "tunRows"
            shown: page.usesTun
            RowDivider {}
            DropdownRow {
                objectName: "providerRow"
                title: Theme.tr("Провайдер TUN", "TUN provider")
                subtitle: page.provider === "TUN2PROXY" && App.settings.per_app_mode !== "OFF"
                          ? Theme.tr("Прокси для приложений с tun2proxy не работает", "Per-app proxy doesn't work with tun2proxy")
                          : ""
                options: Theme.tunProviders
                current: page.provider
                labelOf: (v) => Theme.tunProviderName(v)
                onPicked: (value) => page.set("desktop_tun_provider", value)
            }
            Unfold {
                objectName: "singboxRows"
                shown: page.provider === "SINGBOX"
                RowDivider {}
                DropdownRow {
                    title: Theme.tr("Режим TUN", "TUN mode")
                    options: ["SYSTEM", "GVISOR", "MIXED"]
                    current: App.settings.desktop_tun_stack
                    labelOf: (v) => v === "GVISOR" ? "gVisor" : v === "MIXED" ? "Mixed" : "System"
                    onPicked: (value) => page.set("desktop_tun_stack", value)
                }
                RowDivider {}
                DropdownRow {
                    objectName: "tunConfigRow"
                    title: Theme.tr("Конфигурация TUN", "TUN configuration")
                    subtitle: page.customTun
                              ? Theme.tr("Прокси для приложений недоступен при пользовательской конфигурации",
                                         "Per-app proxy is unavailable with a custom configuration")
                              : ""
                    options: ["DEFAULT", "CUSTOM"]
                    current: page.customTun ? "CUSTOM" : "DEFAULT"
                    labelOf: (v) => v === "CUSTOM" ? Theme.tr("Пользовательская…", "Custom…")
                                                   : Theme.tr("По умолчанию", "Default")
                    onPicked: (value) => {
                        if (value === "CUSTOM")
                            page.editTun();
                        else
                            page.set("desktop_tun_custom", "");
                    }
                }
                RowDivider { visible: page.customTun }
                NavRow {
                    objectName: "editTunRow"
                    visible: page.customTun
                    title: Theme.tr("Изменить конфигурацию TUN", "Edit the TUN configuration")
                    onClicked: page.editTun()
                }
            }
            RowDivider {}
            SwitchRow {
                title: Theme.tr("Включить DNS для TUN", "DNS for the TUN")
                checked: App.settings.desktop_tun_dns === true
                onToggled: (value) => page.set("desktop_tun_dns", value)
            }
            Unfold {
                shown: App.settings.desktop_tun_dns === true
                RowDivider {}
                TextRow {
                    objectName: "tunDnsRow"
                    title: Theme.tr("Адрес DNS для TUN", "TUN DNS address")
                    subtitle: Theme.tr("Если в активном профиле маршрутизации задан удалённый DNS, используется он",
                                       "The active routing profile's remote DNS takes precedence")
                    fieldWidth: 160
                    value: App.settings.vpn_dns
                    onEdited: (value) => page.setTunDns(value)
                }
            }
        }
        RowDivider {}
        NavRow {
            objectName: "excludedRow"
            title: Theme.tr("Исключённые маршруты", "Excluded routes")
            value: page.excludedCount > 0 ? String(page.excludedCount) : ""
            onClicked: page.navigate("excludedRoutes")
        }
    }

    TextAreaDialog {
        id: exceptionsEditor
        objectName: "exceptionsEditor"
        title: Theme.tr("Исключения системного прокси", "System proxy exceptions")
        hint: Theme.tr("Адреса разделяются точкой с запятой (;)", "Separate addresses with a semicolon (;)")
        onSaved: (text) => page.setText("desktop_proxy_exceptions", text)
    }

    TextAreaDialog {
        id: tunEditor
        objectName: "tunEditor"
        title: Theme.tr("Конфигурация TUN (sing-box)", "TUN configuration (sing-box)")
        hint: Theme.tr("Конфигурация sing-box для провайдера TUN. Выход «proxy» (сервер Tavrine), выход «direct» и первые правила маршрутизации Tavrine заполняет сам; файлы и раздел experimental не принимаются.",
                       "A sing-box configuration for the TUN provider. Tavrine fills the \"proxy\" outbound (its server), the \"direct\" outbound and the first routing rules itself; files and the experimental section aren't accepted.")
        onSaved: (text) => page.saveTun(text)
    }
}
