import QtQuick
import Tavrine

// Shares a server as a QR code; the window opens it with openFor().
Dialog {
    id: dialog

    property string profileId

    function openFor(id, name) {
        profileId = id;
        title = name;
        open();
    }

    cardWidth: 420

    buttons: [
        TextAction {
            text: Theme.tr("Закрыть", "Close")
            onClicked: dialog.close()
        }
    ]
}
