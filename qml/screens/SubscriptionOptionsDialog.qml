import QtQuick
import Tavrine

// One subscription's own settings; the window opens it with openFor().
Dialog {
    id: dialog

    property string subscriptionId
    property string which

    function openFor(id, mode) {
        subscriptionId = id;
        which = mode;
        open();
    }

    cardWidth: 600
    title: Theme.tr("Настройки подписки", "Subscription settings")

    buttons: [
        TextAction {
            text: Theme.tr("Закрыть", "Close")
            onClicked: dialog.close()
        }
    ]
}
