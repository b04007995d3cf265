import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Dialogs
import Tavrine

// Adds servers: pasted or picked text (links, a list or JSON), a
// subscription link, or a server typed in by hand. openEdit() reuses the
// subscription page to edit a stored subscription. The window opens it and
// moves to the servers section when it submits.
Dialog {
    id: dialog

    property string editId
    // "text", "subscription" or "manual".
    property string mode: "text"
    property var editInfo: ({})
    property bool adding: false
    readonly property bool editing: editId !== ""

    signal addSubscription(string url, string name, bool hideSettings, bool allowInsecure)
    signal addConfig(string text)

    function openAdd() {
        editId = "";
        editInfo = {};
        mode = "text";
        adding = false;
        field.text = "";
        setSubscriptionFields("", "", false, false, false, false);
        form.reset();
        open();
    }

    function openEdit(id) {
        const info = App.subscriptionInfo(id);
        if (!info.id)
            return;
        editId = id;
        editInfo = info;
        mode = "subscription";
        adding = false;
        setSubscriptionFields(info.url || "", info.title || "", !!info.hideSettings, !!info.allowInsecure,
                              !!info.encrypted, !!info.hwidInCookie);
        open();
    }

    function setSubscriptionFields(url, name, hide, insecure, encrypted, cookie) {
        urlField.text = url;
        urlField.input.text = url;
        nameField.text = name;
        nameField.input.text = name;
        hideSwitch.checked = hide;
        insecureSwitch.checked = insecure;
        encryptedSwitch.checked = encrypted;
        cookieSwitch.checked = cookie;
    }

    // Text from a picked or dropped file goes where the current page takes it.
    function takeFile(url) {
        const text = App.importFile(url);
        if (text.trim() === "")
            return;
        if (mode === "subscription" && !editing) {
            urlField.text = text.trim();
            urlField.input.text = text.trim();
        } else {
            mode = "text";
            field.text = text;
        }
    }

    function paste() {
        const text = App.clipboardText();
        if (mode === "subscription") {
            urlField.text = text.trim();
            urlField.input.text = text.trim();
        } else {
            field.text = text;
        }
    }

    readonly property bool canSubmit: {
        if (adding)
            return false;
        if (mode === "text")
            return field.text.trim() !== "";
        if (mode === "subscription")
            return editing || urlField.input.text.trim() !== "";
        return true;
    }

    function submit() {
        if (!canSubmit)
            return;
        if (mode === "manual") {
            if (!form.check())
                return;
            adding = true;
            App.addManualServer(form.values);
            return;
        }
        if (editing) {
            App.editSubscription(editId, nameField.input.text, urlField.input.text, hideSwitch.checked,
                                 encryptedSwitch.checked, insecureSwitch.checked, cookieSwitch.checked);
            close();
            return;
        }
        if (mode === "subscription") {
            const url = urlField.input.text.trim();
            const name = nameField.input.text.trim();
            const hide = hideSwitch.checked;
            const insecure = insecureSwitch.checked;
            close();
            addSubscription(url, name, hide, insecure);
            return;
        }
        const text = field.text.trim();
        close();
        if (/^https?:\/\/\S+$/i.test(text))
            addSubscription(text, "", false, false);
        else
            addConfig(text);
    }

    cardWidth: 600
    title: editing ? Theme.tr("Редактировать подписку", "Edit subscription")
                   : Theme.tr("Добавить конфигурацию", "Add configuration")
    closePolicy: adding ? Popup.NoAutoClose : (Popup.CloseOnEscape | Popup.CloseOnPressOutside)

    Connections {
        target: App
        function onManualServerAdded(error) {
            if (!dialog.adding)
                return;
            dialog.adding = false;
            if (error !== "") {
                form.showProblem("", error);
                return;
            }
            dialog.close();
        }
    }

    FileDialog {
        id: fileDialog
        fileMode: FileDialog.OpenFile
        nameFilters: [Theme.tr("Конфигурации и картинки (*.json *.txt *.conf *.png *.jpg *.jpeg *.webp *.bmp)",
                               "Configurations and pictures (*.json *.txt *.conf *.png *.jpg *.jpeg *.webp *.bmp)"),
                      Theme.tr("Все файлы (*)", "All files (*)")]
        onAccepted: dialog.takeFile(selectedFile)
    }

    // The three ways in; editing a subscription has only its own page.
    Row {
        id: tabs
        visible: !dialog.editing
        spacing: 6

        Repeater {
            model: [
                { key: "text", label: Theme.tr("Текст", "Text") },
                { key: "subscription", label: Theme.tr("Подписка", "Subscription") },
                { key: "manual", label: Theme.tr("Вручную", "By hand") }
            ]

            Rectangle {
                required property var modelData
                readonly property bool current: dialog.mode === modelData.key

                objectName: "tab_" + modelData.key
                width: tabLabel.implicitWidth + 28
                height: 32
                radius: 16
                color: current ? Theme.primaryContainer
                               : tabArea.containsMouse ? Theme.alpha(Theme.ink, 0.06) : "transparent"
                border.width: current ? 0 : 1
                border.color: Theme.outlineVariant

                TText {
                    id: tabLabel
                    anchors.centerIn: parent
                    text: modelData.label
                    color: parent.current ? Theme.inkOnPrimaryContainer : Theme.inkMuted
                    font.weight: parent.current ? Font.DemiBold : Font.Normal
                }

                MouseArea {
                    id: tabArea
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: dialog.mode = modelData.key
                }
            }
        }
    }

    // Pasted text.
    Column {
        width: parent ? parent.width : 0
        spacing: 8
        visible: dialog.mode === "text"

        TText {
            width: parent.width
            text: Theme.tr("Ссылка на подписку, ссылки на серверы или конфигурация JSON. Можно перетащить файл или картинку с QR-кодом.",
                           "A subscription link, server links or a JSON configuration. You can also drop a file or a picture with a QR code.")
            color: Theme.inkMuted
            wrapMode: Text.Wrap
            elide: Text.ElideNone
        }

        Rectangle {
            width: parent.width
            height: 160
            radius: Theme.controlRadius
            color: Theme.surfaceContainerLowest
            border.width: 1
            border.color: field.activeFocus || drop.containsDrag ? Theme.alpha(Theme.primary, 0.6) : Theme.outlineVariant

            ScrollView {
                anchors.fill: parent
                anchors.margins: 2

                TextArea {
                    id: field
                    objectName: "configText"
                    wrapMode: TextEdit.WrapAnywhere
                    color: Theme.ink
                    selectionColor: Theme.alpha(Theme.primary, 0.35)
                    font.family: Theme.mono
                    font.pixelSize: 13
                    placeholderText: "vless://…  https://…  { \"outbounds\": … }"
                    placeholderTextColor: Theme.alpha(Theme.inkMuted, 0.7)
                    background: null
                }
            }

            DropArea {
                id: drop
                anchors.fill: parent
                keys: ["text/uri-list"]
                onDropped: (event) => {
                    if (event.hasUrls && event.urls.length > 0) {
                        dialog.takeFile(event.urls[0]);
                        event.acceptProposedAction();
                    }
                }
            }
        }

        Row {
            spacing: 8

            SecondaryButton {
                objectName: "pasteButton"
                text: Theme.tr("Вставить", "Paste")
                icon: "Clipboard"
                onClicked: dialog.paste()
            }

            SecondaryButton {
                objectName: "fileButton"
                text: Theme.tr("Из файла", "From a file")
                icon: "FileText"
                onClicked: fileDialog.open()
            }
        }
    }

    // A subscription link, or the subscription being edited.
    Column {
        width: parent ? parent.width : 0
        spacing: 8
        visible: dialog.mode === "subscription"

        TText {
            text: Theme.tr("Ссылка на подписку", "Subscription link")
            color: Theme.inkMuted
            font.pixelSize: 12
        }

        Row {
            width: parent.width
            spacing: 8

            InlineField {
                id: urlField
                objectName: "urlField"
                width: parent.width - (urlPaste.visible ? urlPaste.width + 8 : 0)
                mono: true
                placeholder: dialog.editing && dialog.editInfo.encrypted
                             ? Theme.tr("Ссылка скрыта", "The link is hidden") : "https://…"
                enabled: !(dialog.editing && dialog.editInfo.encrypted)
                onAccepted: dialog.submit()
            }

            SecondaryButton {
                id: urlPaste
                visible: !dialog.editing
                text: Theme.tr("Вставить", "Paste")
                onClicked: dialog.paste()
            }
        }

        TText {
            text: Theme.tr("Название", "Name")
            color: Theme.inkMuted
            font.pixelSize: 12
        }

        InlineField {
            id: nameField
            objectName: "subscriptionName"
            width: parent.width
            placeholder: dialog.editing ? "" : Theme.tr("Необязательно: название от провайдера",
                                                        "Optional: the provider's name")
            onAccepted: dialog.submit()
        }

        Item {
            width: 1
            height: 4
        }

        Group {
            SwitchRow {
                id: hideSwitch
                objectName: "hideSettings"
                title: Theme.tr("Скрыть настройки подписки", "Hide the subscription's settings")
                onToggled: (value) => checked = value
            }
            SwitchRow {
                id: insecureSwitch
                objectName: "allowInsecure"
                title: Theme.tr("Разрешить небезопасное соединение", "Allow an insecure connection")
                subtitle: Theme.tr("Принимать недействительный сертификат сервера подписки",
                                   "Accept an invalid certificate of the subscription's server")
                onToggled: (value) => checked = value
            }
            SwitchRow {
                id: encryptedSwitch
                objectName: "encrypted"
                visible: dialog.editing
                title: Theme.tr("Скрыть ссылку", "Hide the link")
                onToggled: (value) => checked = value
            }
            SwitchRow {
                id: cookieSwitch
                objectName: "hwidInCookie"
                visible: dialog.editing
                title: Theme.tr("HWID в cookie", "HWID in a cookie")
                onToggled: (value) => checked = value
            }
        }
    }

    ManualServerForm {
        id: form
        objectName: "manualForm"
        width: parent ? parent.width : 0
        visible: dialog.mode === "manual"
    }

    buttons: [
        TextAction {
            text: Theme.tr("Отмена", "Cancel")
            onClicked: dialog.close()
        },
        PrimaryButton {
            objectName: "submitButton"
            text: dialog.editing ? Theme.tr("Сохранить", "Save")
                  : dialog.adding ? Theme.tr("Проверка…", "Checking…") : Theme.tr("Добавить", "Add")
            enabled: dialog.canSubmit
            onClicked: dialog.submit()
        }
    ]
}
