import QtQuick
import Tavrine

// Asks whether a held report may go to the developer: once, always, or not.
// Its users open and close it as their report is held or answered.
Dialog {
    id: dialog

    property string text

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
        text: dialog.text
        color: Theme.inkMuted
        wrapMode: Text.WordWrap
        elide: Text.ElideNone
    }

    buttons: [
        TextAction {
            objectName: "declineButton"
            text: Theme.tr("Не отправлять", "Don't send")
            onClicked: dialog.declineAsked()
        },
        TextAction {
            objectName: "alwaysButton"
            text: Theme.tr("Всегда отправлять", "Always send")
            onClicked: dialog.sendAsked(true)
        },
        PrimaryButton {
            objectName: "sendButton"
            text: Theme.tr("Отправить", "Send")
            onClicked: dialog.sendAsked(false)
        }
    ]
}
