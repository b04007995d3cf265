import QtQuick
import Tavrine

// Edits a server's engine configuration; the window opens it with openFor().
Dialog {
    id: dialog

    property string profileId

    function openFor(id) {
        profileId = id;
        open();
    }

    title: Theme.tr("Редактор сервера", "Server editor")

    buttons: [
        TextAction {
            text: Theme.tr("Закрыть", "Close")
            onClicked: dialog.close()
        }
    ]
}
