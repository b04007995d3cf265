import QtQuick
import Tavrine

// Sends the logs to the developer with an optional note, then shows the
// support code that comes back. Nothing leaves before "Send"; the answer
// is taken whenever it comes, also while closed or for an upload that
// another way started.
Dialog {
    id: dialog

    property bool sending: false
    property string code
    property string error
    readonly property bool sent: code !== ""

    function send() {
        sending = true;
        error = "";
        App.sendLogs(note.input.text);
    }

    cardWidth: 480
    title: Theme.tr("Отправить логи разработчику", "Send logs to the developer")

    onAboutToShow: {
        note.text = "";
        note.input.text = "";
        sending = false;
        code = "";
        error = "";
    }

    Connections {
        target: App

        function onLogsSent(code, error) {
            dialog.sending = false;
            dialog.code = code;
            dialog.error = error;
        }
    }

    TText {
        objectName: "intro"
        width: parent ? parent.width : 0
        visible: !dialog.sent
        text: Theme.tr("Адреса, ссылки, имена серверов, ключи и HWID вырезаются перед отправкой. Вы получите код для поддержки.",
                       "Addresses, links, server names, keys and the HWID are removed before sending. You'll get a code to give to support.")
        color: Theme.inkMuted
        wrapMode: Text.Wrap
        elide: Text.ElideNone
    }

    InlineField {
        id: note
        objectName: "note"
        width: parent ? parent.width : 0
        visible: !dialog.sent
        enabled: !dialog.sending
        placeholder: Theme.tr("Что случилось (необязательно)", "What went wrong (optional)")
    }

    TText {
        objectName: "errorLine"
        width: parent ? parent.width : 0
        visible: dialog.error !== ""
        text: Theme.tr("Не отправлено: %1", "Not sent: %1").arg(dialog.error)
        color: Theme.error
        font.pixelSize: 12
        wrapMode: Text.Wrap
        elide: Text.ElideNone
    }

    TText {
        objectName: "code"
        visible: dialog.sent
        text: dialog.code
        font.family: Theme.mono
        font.pixelSize: 30
        font.weight: Font.DemiBold
    }

    TText {
        objectName: "codeHint"
        width: parent ? parent.width : 0
        visible: dialog.sent
        text: Theme.tr("Сообщите этот код в поддержку: по нему найдут ваши логи.",
                       "Give this code to support: it finds your logs.")
        color: Theme.inkMuted
        wrapMode: Text.Wrap
        elide: Text.ElideNone
    }

    buttons: [
        TextAction {
            objectName: "closeButton"
            text: dialog.sent ? Theme.tr("Закрыть", "Close") : Theme.tr("Отмена", "Cancel")
            onClicked: dialog.close()
        },
        PrimaryButton {
            objectName: "sendButton"
            visible: !dialog.sent
            enabled: !dialog.sending
            text: dialog.sending ? Theme.tr("Отправка…", "Sending…") : Theme.tr("Отправить", "Send")
            onClicked: dialog.send()
        },
        PrimaryButton {
            objectName: "copyButton"
            visible: dialog.sent
            text: Theme.tr("Копировать код", "Copy the code")
            onClicked: App.copyText(dialog.code)
        }
    ]
}
