import QtQuick
import Tavrine

// Asks whether a held report may go to the developer: once, always, or not.
// Its users open and close it as their report is held or answered. A build
// with no telemetry address can send nothing: then it only tells what
// happened (`localText`) and closes, which forgets the report.
Dialog {
    id: dialog

    property string text
    property string localText
    readonly property bool canSend: App.telemetryEnabled

    signal declineAsked()
    signal sendAsked(bool always)

    function follow(pending) {
        if (pending)
            dialog.open();
        else
            dialog.close();
    }

    cardWidth: 480

    TText {
        objectName: "reportText"
        width: parent ? parent.width : 0
        text: dialog.canSend ? dialog.text : dialog.localText
        color: Theme.inkMuted
        wrapMode: Text.WordWrap
        elide: Text.ElideNone
    }

    buttons: [
        TextAction {
            objectName: "declineButton"
            visible: dialog.canSend
            text: Theme.tr("Не отправлять", "Don't send")
            onClicked: dialog.declineAsked()
        },
        TextAction {
            objectName: "alwaysButton"
            visible: dialog.canSend
            text: Theme.tr("Всегда отправлять", "Always send")
            onClicked: dialog.sendAsked(true)
        },
        PrimaryButton {
            objectName: "sendButton"
            visible: dialog.canSend
            text: Theme.tr("Отправить", "Send")
            onClicked: dialog.sendAsked(false)
        },
        PrimaryButton {
            objectName: "closeButton"
            visible: !dialog.canSend
            text: Theme.tr("Закрыть", "Close")
            onClicked: dialog.declineAsked()
        }
    ]
}
