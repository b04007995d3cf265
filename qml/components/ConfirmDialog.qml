import QtQuick
import Tavrine

// A question with its explanation, Cancel and a confirming button.
Dialog {
    id: dialog

    property string text
    property string confirmText: Theme.tr("Удалить", "Delete")

    signal confirmed()

    TText {
        width: parent ? parent.width : 0
        text: dialog.text
        font.pixelSize: 14
        color: Theme.inkMuted
        wrapMode: Text.Wrap
        elide: Text.ElideNone
    }

    buttons: [
        TextAction {
            text: Theme.tr("Отмена", "Cancel")
            onClicked: dialog.close()
        },
        PrimaryButton {
            text: dialog.confirmText
            onClicked: {
                dialog.close();
                dialog.confirmed();
            }
        }
    ]
}
