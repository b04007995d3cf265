import QtQuick
import Tavrine

// The authorization of one local inbound: its mode and, for a generated
// or typed account, the user and password. Generated accounts are only
// read; typed ones are written at each change.
Column {
    id: rows

    property string protocol: "socks"
    property string modeKey
    property string userKey
    property string passwordKey
    property bool enabled: true
    readonly property string mode: String(App.settings[modeKey])
    // Read only in AUTO: reading makes the account when there is none yet.
    readonly property var generated: mode !== "AUTO" ? ["", ""]
                                     : protocol === "http" ? App.autoHttpCredentials : App.autoCredentials
    readonly property bool shown: mode === "AUTO" || mode === "MANUAL"
    readonly property bool manual: mode === "MANUAL"

    function label(value) {
        switch (value) {
        case "AUTO": return Theme.tr("Авто", "Auto");
        case "MANUAL": return Theme.tr("Вручную", "Manual");
        case "FROM_JSON": return Theme.tr("Из JSON", "From JSON");
        }
        return Theme.tr("Отключено", "Disabled");
    }

    width: parent ? parent.width : 0

    DropdownRow {
        objectName: "authModeRow"
        title: Theme.tr("Режим авторизации", "Authorization mode")
        enabled: rows.enabled
        options: ["DISABLED", "AUTO", "MANUAL", "FROM_JSON"]
        current: rows.mode
        labelOf: (v) => rows.label(v)
        onPicked: (value) => App.settings[rows.modeKey] = value
    }
    Unfold {
        shown: rows.shown && rows.enabled

        RowDivider {}
        Credential {
            objectName: "userRow"
            title: Theme.tr("Пользователь", "User")
            editable: rows.manual
            value: rows.manual ? String(App.settings[rows.userKey]) : String(rows.generated[0] || "")
            onEdited: (value) => App.settings[rows.userKey] = value
        }
        RowDivider {}
        Credential {
            objectName: "passwordRow"
            title: Theme.tr("Пароль", "Password")
            editable: rows.manual
            secret: true
            value: rows.manual ? String(App.settings[rows.passwordKey]) : String(rows.generated[1] || "")
            onEdited: (value) => App.settings[rows.passwordKey] = value
        }
    }
}
