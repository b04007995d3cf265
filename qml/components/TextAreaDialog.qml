import QtQuick
import QtQuick.Controls.Basic
import Tavrine

// One multi-line value edited in a monospace box, with Cancel and Save.
// Every opening starts from `initial`; Save hands the text on as typed.
Dialog {
    id: dialog

    property string initial
    property string hint

    signal saved(string text)

    cardWidth: 520

    onAboutToShow: area.text = initial
    onOpened: area.forceActiveFocus()

    TText {
        width: parent ? parent.width : 0
        visible: dialog.hint !== ""
        text: dialog.hint
        color: Theme.inkMuted
        wrapMode: Text.Wrap
        elide: Text.ElideNone
    }

    Rectangle {
        objectName: "editBox"
        width: parent ? parent.width : 0
        height: 200
        radius: Theme.controlRadius
        color: Theme.surfaceContainerLowest
        border.width: 1
        border.color: area.activeFocus ? Theme.alpha(Theme.primary, 0.6) : Theme.outlineVariant

        ScrollView {
            anchors.fill: parent
            anchors.margins: 2

            TextArea {
                id: area
                objectName: "editor"
                wrapMode: TextEdit.Wrap
                color: Theme.ink
                selectionColor: Theme.alpha(Theme.primary, 0.35)
                font.family: Theme.mono
                font.pixelSize: 13
                background: null
            }
        }
    }

    buttons: [
        TextAction {
            text: Theme.tr("Отмена", "Cancel")
            onClicked: dialog.close()
        },
        PrimaryButton {
            text: Theme.tr("Сохранить", "Save")
            onClicked: {
                dialog.close();
                dialog.saved(area.text);
            }
        }
    ]
}
