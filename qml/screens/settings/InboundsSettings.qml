import QtQuick
import Tavrine

// The two local proxies on this computer: the SOCKS5 inbound, always
// there, and the HTTP inbound, which the user switches on and the system
// proxy modes keep on without an account. Each has its port and its
// authorization.
Page {
    id: page

    readonly property string mode: String(App.settings.desktop_tunnel_mode)
    readonly property bool systemProxy: mode === "SYSTEM_PROXY" || mode === "MIXED"
    readonly property bool httpOn: App.settings.local_http === true || systemProxy

    // The two inbounds can never share a port, even while HTTP is off.
    function setPort(key, value, other) {
        if (value === Number(App.settings[other])) {
            App.showMessage(Theme.tr("У SOCKS5 и HTTP должны быть разные порты", "SOCKS5 and HTTP need different ports"));
            return;
        }
        App.settings[key] = value;
    }

    function authText(authMode, name, port) {
        switch (authMode) {
        case "AUTO":
            return Theme.tr("Пароль создаётся автоматически и применяется к " + name + " inbound с портом " + port
                            + ". Если конфигурация в формате JSON, inbound принудительно перезаписывается, чтобы включить авторизацию.",
                            "A password is generated and applied to the " + name + " inbound with port " + port
                            + ". For a JSON config the inbound is overwritten to enable authorization.");
        case "MANUAL":
            return Theme.tr("Логин и пароль из полей выше применяются к " + name + " inbound с портом " + port
                            + ". Если конфигурация в формате JSON, inbound принудительно перезаписывается, чтобы включить авторизацию.",
                            "The user and password above are applied to the " + name + " inbound with port " + port
                            + ". For a JSON config the inbound is overwritten to enable authorization.");
        case "FROM_JSON":
            return Theme.tr("Для JSON-конфигурации: если у " + name + " inbound с портом " + port
                            + " уже есть данные авторизации, он не меняется и они используются в туннеле. Для конфигураций из ссылок пароль создаётся автоматически.",
                            "For a JSON config: if the " + name + " inbound with port " + port
                            + " already has an account, it's kept and used for the tunnel. Configs from links get a generated password.");
        }
        return Theme.tr("Авторизация не применяется. Поэтому изменений в inbound не происходит.",
                        "Authorization isn't applied, so the inbounds are left as they are.");
    }

    title: "Inbounds"
    parentTitle: Theme.tr("Настройки", "Settings")

    SectionLabel { text: "SOCKS5" }
    Group {
        NumberRow {
            objectName: "socksPortRow"
            title: Theme.tr("Порт SOCKS5 прокси", "SOCKS5 proxy port")
            from: 1
            to: 65535
            value: App.settings.local_socks_port
            onChanged: (value) => page.setPort("local_socks_port", value, "local_http_port")
        }
        RowDivider {}
        AuthRows {
            objectName: "socksAuth"
            protocol: "socks"
            modeKey: "socks_auth"
            userKey: "local_proxy_user"
            passwordKey: "local_proxy_password"
        }
    }
    Hint {
        objectName: "socksHint"
        text: page.authText(String(App.settings.socks_auth), "SOCKS", App.settings.local_socks_port)
    }

    SectionLabel { text: "HTTP" }
    Group {
        SwitchRow {
            objectName: "httpSwitch"
            title: Theme.tr("Включить HTTP-inbound", "Enable HTTP inbound")
            checked: page.httpOn
            enabled: !page.systemProxy
            onToggled: (value) => {
                if (!page.systemProxy)
                    App.settings.local_http = value;
            }
        }
        Unfold {
            shown: page.httpOn

            RowDivider {}
            NumberRow {
                objectName: "httpPortRow"
                title: Theme.tr("Порт HTTP прокси", "HTTP proxy port")
                from: 1
                to: 65535
                value: App.settings.local_http_port
                onChanged: (value) => page.setPort("local_http_port", value, "local_socks_port")
            }
            RowDivider {}
            AuthRows {
                objectName: "httpAuth"
                protocol: "http"
                modeKey: "http_auth"
                userKey: "http_user"
                passwordKey: "http_password"
                enabled: !page.systemProxy
            }
        }
    }
    Hint {
        objectName: "httpHint"
        visible: page.httpOn
        text: page.systemProxy
              ? Theme.tr("Пока включён системный прокси, HTTP-inbound остаётся включённым и не защищён авторизацией.",
                         "While the system proxy is on, the HTTP inbound stays on without authorization.")
              : page.authText(String(App.settings.http_auth), "HTTP", App.settings.local_http_port)
    }
}
