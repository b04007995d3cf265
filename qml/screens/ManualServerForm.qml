import QtQuick
import QtQuick.Controls.Basic
import Tavrine

// The hand-entry server form: only the fields that the chosen protocol,
// transport and security use are shown, but `values` always holds every
// field, which is the map the controller turns into a server. A refused
// form shows its reason under the field that caused it.
Column {
    id: form

    readonly property var options: App.manualOptions()
    property var values: defaults()
    // The field that holds the problem, or "" when it is shown below the form.
    property string problemKey
    property string problemText

    readonly property string protocol: values.protocol
    readonly property bool custom: protocol === "custom"
    readonly property bool hasTransport: oneOf(protocol, ["vless", "vmess", "trojan", "shadowsocks", "socks"])
    readonly property bool hasSecurity: hasTransport || protocol === "hysteria"
    readonly property string network: values.network
    readonly property string security: protocol === "hysteria" ? "tls" : values.security
    readonly property bool httpHeader: network === "tcp" && values.headerType === "http"
    readonly property bool hostAndPath: hasTransport
                                        && (httpHeader || oneOf(network, ["ws", "httpupgrade", "xhttp"]))

    function oneOf(value, list) {
        return list.indexOf(value) >= 0;
    }

    function defaults() {
        return {
            protocol: "vless", name: "", address: "", port: "443", secret: "", flow: "", encryption: "",
            user: "", uot: false, secretKey: "", localAddress: "10.0.0.2/32", peerPublicKey: "",
            preSharedKey: "", reserved: "", wgMtu: "1420", allowedIps: "0.0.0.0/0, ::/0", obfsPassword: "",
            hopPorts: "", hopInterval: "30", udpIdleTimeout: "", network: "tcp", headerType: "none",
            host: "", path: "", xhttpMode: "auto", xhttpExtra: "", serviceName: "", authority: "",
            multiMode: false, security: "none", sni: "", fingerprint: "", alpn: "", allowInsecure: false,
            pinnedPeerCertSha256: "", publicKey: "", shortId: "", spiderX: "", customJson: ""
        };
    }

    function reset() {
        values = defaults();
        clearProblem();
    }

    function clearProblem() {
        problemKey = "";
        problemText = "";
    }

    function setValue(key, value) {
        const next = Object.assign({}, values);
        next[key] = value;
        // The two header lists differ, and a protocol's encryption names
        // mean nothing to another one.
        if (key === "network")
            next.headerType = "none";
        if (key === "protocol")
            next.encryption = "";
        values = next;
        clearProblem();
    }

    function secretLabel() {
        switch (protocol) {
        case "vless":
        case "vmess":
            return "UUID";
        case "hysteria":
            return Theme.tr("Пароль (auth)", "Password (auth)");
        default:
            return Theme.tr("Пароль", "Password");
        }
    }

    function isNumber(text, low, high) {
        const t = text.trim();
        if (!/^[+-]?[0-9]+$/.test(t))
            return false;
        const n = parseInt(t, 10);
        return n >= low && n <= high;
    }

    // Which shown field a problem code of the controller belongs to.
    function fieldOf(code) {
        const v = values;
        switch (code) {
        case 1:
            return "address";
        case 2:
            return "port";
        case 3:
            if (oneOf(protocol, ["vless", "vmess", "trojan", "shadowsocks", "hysteria"]) && v.secret.trim() === "")
                return "secret";
            return security === "reality" && v.publicKey.trim() === "" ? "publicKey" : "";
        case 4:
            return v.secretKey.trim() === "" ? "secretKey" : "peerPublicKey";
        case 5:
            if (protocol === "wireguard") {
                if (v.wgMtu.trim() !== "" && !isNumber(v.wgMtu, -2147483648, 2147483647))
                    return "wgMtu";
                return "reserved";
            }
            return protocol === "hysteria" ? "udpIdleTimeout" : "";
        case 6:
            return custom ? "customJson" : (network === "xhttp" ? "xhttpExtra" : "");
        }
        return "";
    }

    // Shows the form's problem at its field; false when there is one.
    function check() {
        const problem = App.manualProblem(values);
        if (problem.code === 0) {
            clearProblem();
            return true;
        }
        showProblem(fieldOf(problem.code), problem.text);
        return false;
    }

    function showProblem(key, text) {
        problemKey = key;
        problemText = text;
    }

    component FieldLabel: TText {
        color: Theme.inkMuted
        font.pixelSize: 12
    }

    component ProblemText: TText {
        id: problemItem

        property var host
        property string key

        objectName: problemItem.key === "" ? "formProblem" : problemItem.key + "Problem"
        width: parent ? parent.width : 0
        visible: problemItem.host?.problemText !== "" && problemItem.host?.problemKey === problemItem.key
        text: problemItem.host?.problemText ?? ""
        color: Theme.error
        font.pixelSize: 12
        wrapMode: Text.Wrap
        elide: Text.ElideNone
    }

    // A labelled one-line text field bound to one key.
    component Field: Column {
        id: fieldItem

        property var host
        property string key
        property string label
        property string placeholder
        property bool mono: false

        width: parent ? parent.width : 0
        spacing: 4

        FieldLabel {
            text: fieldItem.label
        }

        InlineField {
            id: box
            objectName: fieldItem.key
            width: parent.width
            mono: fieldItem.mono
            text: fieldItem.host?.values[fieldItem.key] ?? ""
            placeholder: fieldItem.placeholder
            border.color: fieldItem.host?.problemKey === fieldItem.key && fieldItem.host?.problemText !== "" ? Theme.error
                          : box.input.activeFocus ? Theme.alpha(Theme.primary, 0.6) : Theme.outlineVariant
            onEdited: (value) => fieldItem.host?.setValue(fieldItem.key, value)
        }

        ProblemText {
            host: fieldItem.host
            key: fieldItem.key
        }
    }

    // A labelled drop-down bound to one key.
    component Choice: Column {
        id: choiceItem

        property var host
        property string key
        property string label
        property var choices: []
        property var labelOf: (value) => value

        width: parent ? parent.width : 0
        spacing: 4

        FieldLabel {
            text: choiceItem.label
        }

        Dropdown {
            objectName: choiceItem.key
            width: parent.width
            options: choiceItem.choices
            current: choiceItem.host?.values[choiceItem.key]
            labelOf: choiceItem.labelOf
            onPicked: (value) => choiceItem.host?.setValue(choiceItem.key, value)
        }
    }

    // A switch row bound to one boolean key.
    component Toggle: Group {
        id: toggleItem

        property var host
        property string key
        property string title

        SwitchRow {
            objectName: toggleItem.key
            title: toggleItem.title
            checked: !!toggleItem.host?.values[toggleItem.key]
            onToggled: (value) => toggleItem.host?.setValue(toggleItem.key, value)
        }
    }

    spacing: 10

    Choice {
        host: form
        key: "protocol"
        label: Theme.tr("Протокол", "Protocol")
        choices: form.options.protocols
        labelOf: (value) => value === "custom" ? Theme.tr("Свой JSON", "Custom JSON") : form.options.labels[value]
    }

    Field {
        host: form
        key: "name"
        label: Theme.tr("Название", "Name")
        placeholder: Theme.tr("Необязательно", "Optional")
    }

    Row {
        width: parent.width
        spacing: 10
        visible: !form.custom

        Field {
            host: form
            width: parent.width - 130
            key: "address"
            label: Theme.tr("Адрес", "Address")
            placeholder: "example.com"
        }

        Field {
            host: form
            width: 120
            key: "port"
            label: Theme.tr("Порт", "Port")
        }
    }

    Field {
        host: form
        visible: form.oneOf(form.protocol, ["vless", "vmess", "trojan", "shadowsocks", "socks", "hysteria"])
        key: "secret"
        label: form.secretLabel()
        mono: form.protocol === "vless" || form.protocol === "vmess"
        placeholder: form.protocol === "socks" ? Theme.tr("Необязательно", "Optional") : ""
    }

    Field {
        host: form
        visible: form.protocol === "socks"
        key: "user"
        label: Theme.tr("Пользователь", "User")
        placeholder: Theme.tr("Необязательно", "Optional")
    }

    Choice {
        host: form
        visible: form.protocol === "vless"
        key: "flow"
        label: "Flow"
        choices: form.options.flows
        labelOf: (value) => value === "" ? Theme.tr("Нет", "None") : value
    }

    Field {
        host: form
        visible: form.protocol === "vless"
        key: "encryption"
        label: Theme.tr("Шифрование", "Encryption")
        placeholder: "none"
    }

    Choice {
        host: form
        visible: form.protocol === "vmess"
        key: "encryption"
        label: Theme.tr("Шифрование", "Encryption")
        choices: form.options.vmessSecurity
        labelOf: (value) => value === "" ? "auto" : value
    }

    Choice {
        host: form
        visible: form.protocol === "shadowsocks"
        key: "encryption"
        label: Theme.tr("Метод", "Method")
        choices: form.options.ssMethods
        labelOf: (value) => value === "" ? form.options.ssMethods[0] : value
    }

    Toggle {
        host: form
        visible: form.protocol === "shadowsocks"
        key: "uot"
        title: "UDP over TCP"
    }

    // WireGuard.
    Column {
        width: parent.width
        spacing: 10
        visible: form.protocol === "wireguard"

        Field { host: form; key: "secretKey"; label: Theme.tr("Секретный ключ", "Secret key"); mono: true }
        Field { host: form; key: "peerPublicKey"; label: Theme.tr("Публичный ключ пира", "Peer public key"); mono: true }
        Field {
            host: form
            key: "preSharedKey"
            label: Theme.tr("Общий ключ", "Pre-shared key")
            placeholder: Theme.tr("Необязательно", "Optional")
            mono: true
        }
        Field { host: form; key: "localAddress"; label: Theme.tr("Адреса интерфейса", "Interface addresses") }
        Field { host: form; key: "allowedIps"; label: Theme.tr("Разрешённые адреса", "Allowed IPs") }
        Field { host: form; key: "reserved"; label: "Reserved"; placeholder: "0, 0, 0" }
        Field { host: form; key: "wgMtu"; label: "MTU" }
    }

    // Hysteria2.
    Column {
        width: parent.width
        spacing: 10
        visible: form.protocol === "hysteria"

        Field {
            host: form
            key: "obfsPassword"
            label: Theme.tr("Пароль обфускации (Salamander)", "Obfuscation password (Salamander)")
            placeholder: Theme.tr("Необязательно", "Optional")
        }
        Field { host: form; key: "hopPorts"; label: Theme.tr("Порты для смены", "Hopping ports"); placeholder: "20000-50000" }
        Field { host: form; key: "hopInterval"; label: Theme.tr("Интервал смены порта (сек.)", "Hop interval (s)") }
        Field {
            host: form
            key: "udpIdleTimeout"
            label: Theme.tr("Таймаут простоя UDP (сек.)", "UDP idle time-out (s)")
            placeholder: "2–600"
        }
    }

    // Transport.
    Column {
        width: parent.width
        spacing: 10
        visible: form.hasTransport

        SectionLabel {
            text: Theme.tr("Транспорт", "Transport")
        }

        Choice {
            host: form
            key: "network"
            label: Theme.tr("Транспорт", "Transport")
            choices: form.options.networks
        }

        Choice {
            host: form
            visible: form.network === "tcp" || form.network === "kcp"
            key: "headerType"
            label: Theme.tr("Заголовок", "Header")
            choices: form.network === "kcp" ? form.options.kcpHeaderTypes : form.options.headerTypes
        }

        Field {
            host: form
            visible: form.hostAndPath || (form.network === "kcp" && form.values.headerType === "dns")
            key: "host"
            label: form.network === "kcp" ? Theme.tr("Домен", "Domain") : "Host"
        }

        Field {
            host: form
            visible: form.hostAndPath
            key: "path"
            label: Theme.tr("Путь", "Path")
            placeholder: "/"
        }

        Choice {
            host: form
            visible: form.network === "xhttp"
            key: "xhttpMode"
            label: Theme.tr("Режим XHTTP", "XHTTP mode")
            choices: form.options.xhttpModes
        }

        Field {
            host: form
            visible: form.network === "xhttp"
            key: "xhttpExtra"
            label: Theme.tr("Дополнительно (JSON)", "Extra (JSON)")
            placeholder: "{}"
            mono: true
        }

        Field {
            host: form
            visible: form.network === "grpc"
            key: "serviceName"
            label: Theme.tr("Имя сервиса", "Service name")
        }

        Field {
            host: form
            visible: form.network === "grpc"
            key: "authority"
            label: "Authority"
            placeholder: Theme.tr("Необязательно", "Optional")
        }

        Toggle {
            host: form
            visible: form.network === "grpc"
            key: "multiMode"
            title: "Multi mode"
        }
    }

    // Security.
    Column {
        width: parent.width
        spacing: 10
        visible: form.hasSecurity

        SectionLabel {
            text: Theme.tr("Безопасность", "Security")
        }

        Choice {
            host: form
            visible: form.protocol !== "hysteria"
            key: "security"
            label: Theme.tr("Безопасность", "Security")
            choices: form.options.securities
        }

        Field {
            host: form
            visible: form.security !== "none"
            key: "sni"
            label: "SNI"
        }

        Choice {
            host: form
            visible: form.security !== "none"
            key: "fingerprint"
            label: Theme.tr("Отпечаток", "Fingerprint")
            choices: form.options.fingerprints
            labelOf: (value) => value === "" ? Theme.tr("Нет", "None") : value
        }

        Choice {
            host: form
            visible: form.security === "tls"
            key: "alpn"
            label: "ALPN"
            choices: form.options.alpns
            labelOf: (value) => value === "" ? Theme.tr("По умолчанию", "Default") : value
        }

        Field {
            host: form
            visible: form.security === "tls"
            key: "pinnedPeerCertSha256"
            label: Theme.tr("SHA-256 сертификата", "Certificate SHA-256")
            placeholder: Theme.tr("Необязательно", "Optional")
            mono: true
        }

        Toggle {
            host: form
            visible: form.security === "tls"
            key: "allowInsecure"
            title: Theme.tr("Разрешить небезопасное соединение", "Allow an insecure connection")
        }

        Field { host: form; visible: form.security === "reality"; key: "publicKey"; label: Theme.tr("Публичный ключ", "Public key"); mono: true }
        Field { host: form; visible: form.security === "reality"; key: "shortId"; label: "Short ID"; mono: true }
        Field { host: form; visible: form.security === "reality"; key: "spiderX"; label: "SpiderX"; placeholder: "/" }
    }

    // Custom: one outbound or a whole configuration.
    Column {
        width: parent.width
        spacing: 4
        visible: form.custom

        FieldLabel {
            text: Theme.tr("Исходящее подключение или вся конфигурация (JSON)",
                           "One outbound or a whole configuration (JSON)")
        }

        Rectangle {
            width: parent.width
            height: 180
            radius: Theme.controlRadius
            color: Theme.surfaceContainerLowest
            border.width: 1
            border.color: form.problemKey === "customJson" && form.problemText !== "" ? Theme.error
                          : customArea.activeFocus ? Theme.alpha(Theme.primary, 0.6) : Theme.outlineVariant

            ScrollView {
                anchors.fill: parent
                anchors.margins: 2

                TextArea {
                    id: customArea
                    objectName: "customJson"
                    wrapMode: TextEdit.WrapAnywhere
                    color: Theme.ink
                    font.family: Theme.mono
                    font.pixelSize: 12
                    background: null
                    onTextChanged: {
                        if (text !== form.values.customJson)
                            form.setValue("customJson", text);
                    }
                }
            }
        }

        ProblemText {
            host: form
            key: "customJson"
        }
    }

    // A problem with no field of its own (the engine's check, a duplicate).
    ProblemText {
        host: form
        key: ""
    }

    onValuesChanged: {
        if (customArea.text !== values.customJson)
            customArea.text = values.customJson;
    }
}
