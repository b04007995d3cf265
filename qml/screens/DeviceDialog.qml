import QtQuick
import Tavrine

// The device data that providers receive: program-wide when
// subscriptionId is empty, else that subscription's own. An empty field
// sends the real value (program-wide) or the program-wide one.
Dialog {
    id: dialog

    property string subscriptionId
    readonly property bool valid: hwid.valid && os.valid && osVersion.valid && model.valid

    function load() {
        let values;
        if (subscriptionId === "") {
            values = [App.settings.device_hwid, App.settings.device_os, App.settings.device_os_version,
                      App.settings.device_model];
        } else {
            const info = App.subscriptionInfo(subscriptionId);
            values = [info.deviceHwid, info.deviceOs, info.deviceOsVersion, info.deviceModel];
        }
        const fields = [hwid, os, osVersion, model];
        for (let i = 0; i < fields.length; ++i)
            fields[i].reset(values[i] || "");
    }

    function save() {
        if (!valid)
            return;
        if (subscriptionId === "")
            App.setDevice(hwid.value, os.value, osVersion.value, model.value);
        else
            App.setSubscriptionDevice(subscriptionId, hwid.value, os.value, osVersion.value, model.value);
        close();
    }

    // What an empty field stands for.
    function fallback(key) {
        return subscriptionId === "" ? (App.realDevice[key] || "") : (App.device[key] || "");
    }

    component DeviceField: Column {
        id: fieldRoot

        property var host
        property string label
        property string key
        readonly property string value: input.input.text.trim()
        readonly property bool valid: App.validDeviceValue(input.input.text)
        default property alias trailing: line.data

        function reset(text) {
            input.text = text;
            input.input.text = text;
        }

        width: parent ? parent.width : 0
        spacing: 4

        TText {
            text: fieldRoot.label
            color: Theme.inkMuted
            font.pixelSize: 12
        }

        Row {
            id: line
            width: parent.width
            spacing: 8

            InlineField {
                id: input
                objectName: fieldRoot.key + "Field"
                width: line.width - (line.children.length > 1 ? 8 + line.children[1].width : 0)
                mono: fieldRoot.key === "hwid"
                placeholder: fieldRoot.host ? fieldRoot.host.fallback(fieldRoot.key) : ""
                border.color: fieldRoot.valid ? (input.input.activeFocus ? Theme.alpha(Theme.primary, 0.6)
                                                                         : Theme.outlineVariant)
                                              : Theme.error
            }
        }

        TText {
            visible: !fieldRoot.valid
            text: Theme.tr("Только латинские буквы, цифры и знаки", "Latin letters, digits and symbols only")
            color: Theme.error
            font.pixelSize: 12
        }
    }

    cardWidth: 480
    title: subscriptionId === "" ? Theme.tr("Данные устройства", "Device data") : Theme.tr("Устройство", "Device")

    onAboutToShow: load()

    TText {
        width: parent ? parent.width : 0
        text: dialog.subscriptionId === ""
              ? Theme.tr("Эти данные получают все подписки. Пустое поле — настоящее значение.",
                         "Every subscription receives these values. An empty field sends the real value.")
              : Theme.tr("Эти данные получает только эта подписка. Пустое поле — общее значение.",
                         "Only this subscription receives these values. An empty field sends the program-wide value.")
        color: Theme.inkMuted
        wrapMode: Text.Wrap
        elide: Text.ElideNone
    }

    DeviceField {
        id: hwid
        host: dialog
        key: "hwid"
        label: "HWID"

        SecondaryButton {
            objectName: "randomHwid"
            text: Theme.tr("Случайный", "Random")
            onClicked: hwid.reset(App.randomHwid())
        }
    }

    DeviceField {
        id: os
        host: dialog
        key: "os"
        label: Theme.tr("Система", "System")
    }

    DeviceField {
        id: osVersion
        host: dialog
        key: "osVersion"
        label: Theme.tr("Версия системы", "System version")
    }

    DeviceField {
        id: model
        host: dialog
        key: "model"
        label: Theme.tr("Модель", "Model")
    }

    buttons: [
        TextAction {
            text: Theme.tr("Отмена", "Cancel")
            onClicked: dialog.close()
        },
        PrimaryButton {
            objectName: "saveButton"
            text: Theme.tr("Сохранить", "Save")
            enabled: dialog.valid
            onClicked: dialog.save()
        }
    ]
}
